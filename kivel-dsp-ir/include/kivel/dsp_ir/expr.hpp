#pragma once
// DSP expressions: a leaf op of the catalogue with its arguments, or a
// structural combinator over further expressions. A graph node becomes one
// leaf expression before the leaf factory builds its unit; spec documents and
// tool inputs carry expressions as JSON (readers in expr_json.hpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kivel/dsp_ir/expr_fields.hpp"
#include "kivel/json/parse.hpp"

namespace kivel::dsp_ir {

// The 67 variants in their fixed order; the underlying value is the variant
// index (also the integer form of the `op` tag in nested JSON).
enum class ExprKind : std::uint8_t {
  Chain, Parallel, Bus, Branch, Feedback,
  Noise, Oscillator, Sample, Granular, Convolve, PinkNoise, BrownNoise, Dc, NoteHz, ExtIn,
  Adsr, Phasor, Lfo, Env, Curve,
  LowpassHz, HighpassHz, BandpassHz, NotchHz, PeakHz, BellHz, LowshelfHz, HighshelfHz,
  MorphHz, DcblockHz,
  Delay, Follow, GainComputer, LinToDb, DbToLin, GainDb, Clip, Saturate, Exciter, Bitcrush,
  Wavefolder, Normalize, Drywet, Vca, Scale, FmOp, CurveShape, Spectral, Autotune,
  Compressor, UpwardCompressor, MoogHz, AllpassHz, Limiter, Glue, Chorus, Ensemble,
  Reverb, ReverbStereo, Pan, Widener, PingPong, MidSide, Pluck, Flanger, Phaser, Pass,
};

inline constexpr std::size_t kExprKindCount = 67;

// Deepest nesting of expressions that readers accept and walks descend into:
// the JSON text reader's own nesting bound, so any parsed document fits, and a
// deeper hand-built value is refused instead of exhausting the stack.
inline constexpr std::size_t kMaxExprDepth = json::kMaxDepth;

// The tag ("lowpass_hz", "chain"); equals the catalogue name for leaf kinds.
std::string_view expr_kind_tag(ExprKind kind) noexcept;
// The CamelCase variant name used in reader texts ("DcblockHz").
std::string_view expr_kind_variant_name(ExprKind kind) noexcept;
// Exact, case-sensitive lookup of a tag; none for any other text.
std::optional<ExprKind> expr_kind_from_tag(std::string_view tag) noexcept;
// None for 67 and above.
std::optional<ExprKind> expr_kind_from_index(std::uint64_t index) noexcept;
bool is_structural(ExprKind kind) noexcept;

// An owning pointer with value semantics: copies are deep, so an expression
// tree copies as a whole. Only a moved-from box is empty (get() is null);
// copying one gives another empty box.
template <class T>
class Box {
 public:
  explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) ptr_ = other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;
  ~Box() = default;

  const T& operator*() const noexcept { return *ptr_; }
  T& operator*() noexcept { return *ptr_; }
  const T* operator->() const noexcept { return ptr_.get(); }
  T* operator->() noexcept { return ptr_.get(); }
  const T* get() const noexcept { return ptr_.get(); }

 private:
  std::unique_ptr<T> ptr_;
};

// Tunable-argument listing.
enum class TunableKind : std::uint8_t {
  FilterCutoff = 0,
  FilterQ = 1,
  FeedbackGain = 2,
  OutputGain = 3,
  OscillatorFreq = 4,
  DelayTime = 5,
  FeedbackDelayTime = 6,
  DcValue = 7,
  EnvelopeTime = 8,
  Generic = 9,
};
std::string_view tunable_kind_name(TunableKind kind) noexcept;  // "filter_cutoff" ...

enum class ControlClass : std::uint8_t { Macro = 0, Setting = 1 };
std::string_view control_class_name(ControlClass cls) noexcept;  // "macro", "setting"

// A path step: a stage or branch position (0 for a feedback body), or the
// name of the argument whose nested expression holds the leaf.
using PathStep = std::variant<std::size_t, std::string_view>;

struct TunableLeafArg {
  std::vector<PathStep> path;
  std::string_view op;
  std::string_view arg;
  double current_value = 0.0;
  double min = 0.0;
  double max = 0.0;
  bool bindable = false;
  ControlClass control_class = ControlClass::Macro;
  TunableKind kind = TunableKind::Generic;
  bool operator==(const TunableLeafArg&) const = default;
};

class DspExpr;

// A binding of an argument to a live host-slot wire, by the wire's name.
struct Bind {
  std::string bind;
  bool operator==(const Bind&) const = default;
};

// The value of one numeric argument: a number, a bound wire, or a nested
// expression (tried in this order when read).
class LeafArg {
 public:
  LeafArg(double number) noexcept;  // NOLINT: a number is the common case
  LeafArg(Bind bind);
  LeafArg(DspExpr expr);
  LeafArg(const LeafArg&);
  LeafArg(LeafArg&&) noexcept;
  LeafArg& operator=(const LeafArg&);
  LeafArg& operator=(LeafArg&&) noexcept;
  ~LeafArg();

  const double* number() const noexcept;
  const Bind* bind() const noexcept;
  const DspExpr* expr() const noexcept;

  bool operator==(const LeafArg& other) const;

 private:
  std::variant<double, Bind, Box<DspExpr>> value_;
};

// Structural variants. A feedback body is always present.
struct Chain {
  std::vector<DspExpr> stages;
  friend bool operator==(const Chain&, const Chain&);
};
struct Parallel {
  std::vector<DspExpr> branches;
  friend bool operator==(const Parallel&, const Parallel&);
};
struct Bus {
  std::vector<DspExpr> branches;
  friend bool operator==(const Bus&, const Bus&);
};
struct Branch {
  std::vector<DspExpr> branches;
  friend bool operator==(const Branch&, const Branch&);
};
struct Feedback {
  Box<DspExpr> body;
  friend bool operator==(const Feedback&, const Feedback&);
};

// A leaf op: one LeafArg per numeric catalogue argument, in the catalogue's
// argument order, then the op's typed struct fields in their declared order
// (`LeafExpr::struct_names`). Build one with `make_leaf` or the readers, which
// keep both lists complete.
class LeafExpr {
 public:
  ExprKind kind() const noexcept { return kind_; }
  std::string_view op_name() const noexcept { return expr_kind_tag(kind_); }

  const std::vector<LeafArg>& args() const noexcept { return args_; }
  const std::vector<StructField>& structs() const noexcept { return structs_; }

  // The numeric argument of that exact catalogue name, or none (also for a
  // struct-argument name).
  const LeafArg* arg(std::string_view name) const noexcept;
  LeafArg* arg(std::string_view name) noexcept;
  // The typed struct field of that name, or none.
  const StructField* struct_field(std::string_view name) const noexcept;
  StructField* struct_field(std::string_view name) noexcept;
  template <class T>
  const T* struct_as(std::string_view name) const noexcept {
    const StructField* field = struct_field(name);
    return field ? std::get_if<T>(field) : nullptr;
  }

  // Names of the struct fields of a leaf kind, in declared order.
  static std::vector<std::string_view> struct_names(ExprKind kind);

  bool operator==(const LeafExpr&) const;

 private:
  friend class LeafExprAccess;
  ExprKind kind_ = ExprKind::Pass;
  std::vector<LeafArg> args_;
  std::vector<StructField> structs_;
};

class DspExpr {
 public:
  using Node = std::variant<Chain, Parallel, Bus, Branch, Feedback, LeafExpr>;

  DspExpr(Chain v) : node_(std::move(v)) {}
  DspExpr(Parallel v) : node_(std::move(v)) {}
  DspExpr(Bus v) : node_(std::move(v)) {}
  DspExpr(Branch v) : node_(std::move(v)) {}
  DspExpr(Feedback v) : node_(std::move(v)) {}
  DspExpr(LeafExpr v) : node_(std::move(v)) {}

  // A feedback loop around `body`.
  static DspExpr feedback(DspExpr body);

  ExprKind kind() const noexcept;
  // The variant's tag as static text; never fails.
  std::string_view op_name() const noexcept { return expr_kind_tag(kind()); }
  // The numeric argument of a leaf by exact catalogue name; none for a
  // structural variant, an unknown name or a struct-argument name. `scale`
  // answers `factor` and `offset` only: the reading alias `gain` is not a name.
  const LeafArg* leaf_arg(std::string_view name) const noexcept;
  // The bindable-argument records of the expression: tunable_leaf_args.
  std::vector<TunableLeafArg> bindable_args() const;

  const Node& node() const noexcept { return node_; }
  Node& node() noexcept { return node_; }
  const LeafExpr* leaf() const noexcept { return std::get_if<LeafExpr>(&node_); }
  LeafExpr* leaf() noexcept { return std::get_if<LeafExpr>(&node_); }

  bool operator==(const DspExpr& other) const;

 private:
  Node node_;
};

// Why a leaf could not be built: the op is not a leaf, or the catalogue and
// the expression type disagree (a build inconsistency, never an input fault).
struct ExprError {
  std::string text;
  const std::string& message() const noexcept { return text; }
  bool operator==(const ExprError&) const = default;
};

// A leaf with every numeric argument at its catalogue default and every
// struct field at its fixed default; a required argument or struct field
// that has no default is taken from `given` (by name) and otherwise makes
// the build fail with "missing field `{}`". Arguments in `given` override
// defaults; an unknown name fails with the reader's unknown-field text.
struct NamedArg {
  std::string_view name;
  LeafArg value;
};
struct NamedStruct {
  std::string_view name;
  StructField value;
};
std::expected<DspExpr, ExprError> make_leaf(ExprKind kind, std::vector<NamedArg> args,
                                            std::vector<NamedStruct> structs = {});

// The catalogue default of one argument as a number argument. A miss means
// the catalogue lacks a default that the expression type declares optional:
// "catalog is missing default for {}.{}".
std::expected<LeafArg, ExprError> catalog_default(std::string_view op, std::string_view arg);

// Every numeric argument set to a number, depth first: a leaf's own numbers,
// then those of its nested expressions argument by argument; stages and
// branches in order. Bound arguments give no entry. Never fails.
std::vector<TunableLeafArg> tunable_leaf_args(const DspExpr& expr);
// The same walk, under the name the graph's bindable-argument listing uses.
inline std::vector<TunableLeafArg> bindable_args(const DspExpr& expr) { return tunable_leaf_args(expr); }
inline std::vector<TunableLeafArg> DspExpr::bindable_args() const { return tunable_leaf_args(*this); }

}  // namespace kivel::dsp_ir
