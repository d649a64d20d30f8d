#pragma once
// Struct arguments: the typed values of an op's structured arguments (curves,
// samples, sync modes, sources ...), parsed from JSON by their declared kind
// and written back. Parse failures are values naming the kind that failed.

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivel/dsp_ir/curve.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/dsp_ir/osc_source.hpp"
#include "kivel/dsp_ir/sample.hpp"
#include "kivel/dsp_ir/tempo.hpp"
#include "kivel/json/value.hpp"
#include "kivel/wavetable/catalogue.hpp"
#include "kivel/wavetable/recipe.hpp"

namespace kivel::dsp_ir {

struct StructArg {
  struct Points {
    std::vector<CurvePoint> points;
    bool operator==(const Points&) const = default;
  };
  struct Formula {
    std::string text;  // kept as given, not parsed here
    bool operator==(const Formula&) const = default;
  };
  struct Enum {
    std::string text;  // one of the argument's choices
    bool operator==(const Enum&) const = default;
  };
  struct Bool {
    bool value = false;
    bool operator==(const Bool&) const = default;
  };
  struct Table {
    const wavetable::WavetablePreset* preset = nullptr;  // entry of the process-wide catalogue
    bool operator==(const Table& other) const { return preset == other.preset; }
  };
  using Value = std::variant<Points, Formula, Enum, SpectralMode, SampleData, SyncMode, Direction, Bool,
                             wavetable::Recipe, Table, OscSource, WavetableContent>;
  Value value = Points{};

  StructArgKind kind() const noexcept;
  // Never fails; a value without a JSON form (a table without an entry) writes null.
  json::Value to_json() const;

  bool operator==(const StructArg&) const = default;
};

// "not a valid {kind}: {message}".
struct StructArgError {
  std::string detail;     // the failing reader's text
  std::string_view kind;  // the kind's name
  std::string message() const;
  bool operator==(const StructArgError&) const = default;
};

// Parses a JSON value (consumed) as a value of `kind`; `choices` are the
// allowed texts of the enum kind. Never stops the program, whatever the JSON.
std::expected<StructArg, StructArgError> parse_struct_value(StructArgKind kind, json::Value&& value,
                                                            std::span<const std::string_view> choices = {});
// The same with the kind and choices of a catalogue struct-argument spec.
std::expected<StructArg, StructArgError> parse_struct_value(const StructArgSpec& spec, json::Value&& value);

}  // namespace kivel::dsp_ir
