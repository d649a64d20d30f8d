#pragma once
// The declarative member table of every expression variant: one row per
// variant, one entry per member in declared order. The readers, the writer,
// the positional form and the error name lists are all driven from it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kivel/dsp_ir/expr.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"

namespace kivel::dsp_ir::expr_table {

enum class MemberKind : std::uint8_t {
  Leaf,          // a LeafArg
  ExprList,      // a list of expressions (stages, branches)
  Expr,          // one expression (feedback body)
  Source,        // OscSource
  Sample,        // sample payload
  Sync,          // SyncMode
  Direction,     // Direction
  Content,       // WavetableContent
  Points,        // list of curve points
  SpectralMode,  // SpectralMode
  PitchKey,      // PitchKey
  PitchScale,    // PitchScale
};

enum class MemberDefault : std::uint8_t {
  Required,  // missing-field error when absent
  Catalog,   // the op catalogue's default for the argument
  Fixed,     // a fixed value of the struct field's type (see fixed_default)
};

struct MemberSpec {
  std::string_view name;
  std::string_view alias;  // a further accepted key, or empty
  MemberKind kind;
  MemberDefault missing;
};

struct VariantSpec {
  ExprKind kind;
  std::string_view tag;
  std::string_view variant_name;
  std::span<const MemberSpec> members;  // empty for the field-less variants
  bool field_less;
};

// Row of one variant; every ExprKind has one.
const VariantSpec& variant_spec(ExprKind kind) noexcept;
std::span<const VariantSpec> all_variants() noexcept;

// Where a leaf member lives in a LeafExpr: the index into args() for a leaf
// argument, into structs() for a struct field. `ok` is false when the member
// table and the catalogue disagree (names or counts).
struct MemberSlot {
  std::size_t index = 0;
  bool is_arg = false;
};
struct ResolvedVariant {
  bool ok = false;
  std::string_view problem_arg;  // the argument the catalogue lacks, when not ok
  std::size_t arg_count = 0;     // numeric catalogue arguments
  std::size_t struct_count = 0;  // struct fields
  std::vector<MemberSlot> slots;  // one per member
};
const ResolvedVariant& resolved(ExprKind kind) noexcept;

// Position of a numeric argument in the op's catalogue row, by name.
std::optional<std::size_t> catalog_arg_index(const OpSpec& row, std::string_view name) noexcept;

// The default of a struct field whose missing-rule is Fixed.
StructField fixed_default(MemberKind kind);

}  // namespace kivel::dsp_ir::expr_table
