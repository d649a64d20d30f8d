#pragma once

// The op catalogue: the fixed vocabulary of the DSP language, one constant row
// per leaf op. Everything else learns what an op is from its row (defaults,
// ranges, bindability, signal domains, DC behaviour, aliasing, latency, texts
// shown to the AI model).
//
// The table is constant data in table order; every lookup is a linear scan
// that answers the first exact (byte-wise, case-sensitive) match. Lookups
// never fail: an unknown name answers none (std::nullopt or nullptr), or 255
// for the byte-valued lookups. Only swap_candidates allocates. Everything here
// is immutable and safe to read from any thread without locks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivel::dsp_ir {

// Answer of the byte-valued lookups for an unknown op or argument name.
inline constexpr std::uint8_t kUnknownByte = 255;

// Family of an op: grouping, faceplate sections and swapping.
enum class OpCategory : std::uint8_t {
  oscillator = 0,
  noise = 1,
  filter = 2,
  envelope = 3,
  modulator = 4,
  amp = 5,
  effect = 6,
  utility = 7,
};

// Shape of an op in a signal chain. Exactly source and constant have no audio
// input; a node of either kind is an audio source (not rackable).
enum class OpKind : std::uint8_t {
  source = 0,
  filter = 1,
  effect = 2,
  passthrough = 3,
  constant = 4,
};

// The kind of signal an output carries. `passthrough` (255) is only used by
// OpSpec::emits: the output has the domain of whatever feeds the audio input.
enum class SignalDomain : std::uint8_t {
  audio = 0,
  control = 1,
  gate = 2,
  pitch = 3,
  passthrough = 255,
};

// How an op treats a DC offset; read by the DC repair pass and feedback rules.
enum class DcClass : std::uint8_t {
  none = 0,
  accumulates = 1,
  blocks = 2,
};

// Whether oversampling should remove the op's aliasing: only nonlinear ops are
// wrapped in an oversampler; aliased ops keep their aliasing as their sound.
enum class AliasClass : std::uint8_t {
  linear = 0,
  nonlinear = 1,
  aliased = 2,
};

// Where an op belongs in an instrument; only master changes behaviour (the
// lint warns about a master op in the per-note voice graph).
enum class Placement : std::uint8_t {
  voice = 0,
  either = 1,
  master = 2,
};

// Kind of sound source for the faceplate; 4 marks ops that play an embedded
// sample. The values 2 and 3 are unused.
enum class SourceFamily : std::uint8_t {
  none = 0,
  oscillator = 1,
  sample = 4,
};

// How an argument may be driven while the sound runs. `setting` is a
// construction-time value and can't be bound to a host slot.
enum class ArgBinding : std::uint8_t {
  macro = 0,
  live = 1,
  setting = 2,
};

// What a tempo-synced op replaces an argument with: the rate (Hz) or the
// length (s) of its note division.
enum class SyncRole : std::uint8_t {
  rate = 0,
  time = 1,
  none = 2,
};

// How a value is shown and typed in; `gain` is a linear amplitude shown in dB. `plain` stays
// last: readers take any byte above it as plain.
enum class DisplayUnit : std::uint8_t {
  hz = 0,
  seconds = 1,
  decibels = 2,
  gain = 3,
  percent = 4,
  ratio = 5,
  multiplier = 6,
  metres = 7,
  beats = 8,
  cents = 9,
  degrees = 10,
  radians = 11,
  plain = 12,
};

// What an argument means to the rest of the system (amp-gate rule, faceplate
// envelope labels, tunable kinds, feedback delay, raw signal inlets).
enum class ArgRole : std::uint8_t {
  gain = 0,
  gain_db = 1,
  cutoff = 2,
  resonance = 3,
  frequency = 4,
  delay_time = 5,
  smoothing_time = 6,
  dc_value = 7,
  signal_inlet = 8,
  generic = 9,
};

// Kind of a structured argument; the trailing underscore only avoids keywords
// (the names are "enum" and "bool").
enum class StructArgKind : std::uint8_t {
  points = 0,
  formula = 1,
  recipe = 2,
  table = 3,
  enum_ = 4,
  spectral_mode = 5,
  sample = 6,
  sync_mode = 7,
  direction = 8,
  bool_ = 9,
  source = 10,
  content = 11,
};

// Names as written in op listings, JSON and error texts ("oscillator",
// "passthrough", "sync_mode" ...).
std::string_view enum_name(OpCategory value) noexcept;
std::string_view enum_name(OpKind value) noexcept;
std::string_view enum_name(SignalDomain value) noexcept;
std::string_view enum_name(StructArgKind value) noexcept;

// The value an op's output holds at idle, before any note or movement.
struct IdleValue {
  enum class Kind : std::uint8_t { zero, one, note_pitch, constant };

  Kind kind = Kind::zero;
  double value = 0.0;  // meaningful for Kind::constant only

  static constexpr IdleValue make_zero() noexcept { return {Kind::zero, 0.0}; }
  static constexpr IdleValue make_one() noexcept { return {Kind::one, 0.0}; }
  static constexpr IdleValue make_note_pitch() noexcept { return {Kind::note_pitch, 0.0}; }
  static constexpr IdleValue make_constant(double x) noexcept { return {Kind::constant, x}; }

  // "0", "1", "note_pitch", or the constant in its shortest round-trip form.
  std::string text() const;

  friend constexpr bool operator==(const IdleValue&, const IdleValue&) = default;
};

// Value type and range of a numeric argument. Int bounds are stored as the
// exact 64-bit float of the signed 32-bit bound; enum kinds have no range.
struct ArgKind {
  enum class Tag : std::uint8_t { float_, int_, enum_ };

  Tag tag = Tag::float_;
  double min = 0.0;
  double max = 0.0;
  std::span<const std::string_view> allowed{};  // enum kind only

  static constexpr ArgKind real(double lo, double hi) noexcept { return {Tag::float_, lo, hi, {}}; }
  static constexpr ArgKind integer(std::int32_t lo, std::int32_t hi) noexcept {
    return {Tag::int_, static_cast<double>(lo), static_cast<double>(hi), {}};
  }
  static constexpr ArgKind choice(std::span<const std::string_view> names) noexcept {
    return {Tag::enum_, 0.0, 0.0, names};
  }

  // "float", "int" or "enum".
  constexpr std::string_view name() const noexcept {
    switch (tag) {
      case Tag::float_: return "float";
      case Tag::int_: return "int";
      case Tag::enum_: return "enum";
    }
    return "float";
  }

  // (min, max) for float and int kinds, none for enum.
  constexpr std::optional<std::pair<double, double>> range() const noexcept {
    if (tag == Tag::enum_) return std::nullopt;
    return std::pair{min, max};
  }
};

// One numeric argument of an op.
struct ArgSpec {
  std::string_view name;   // unique within its op; carries its unit suffix
  std::string_view label;  // short knob label ("Freq", "Cutoff")
  std::string_view doc;    // documentation for the AI model
  std::optional<double> default_value;  // absent exactly when required
  ArgKind kind;
  bool required = false;
  ArgBinding binding = ArgBinding::macro;
  SyncRole sync_role = SyncRole::none;
  DisplayUnit display_unit = DisplayUnit::plain;
  ArgRole role = ArgRole::generic;

  // A construction-time setting can't be bound to a host slot.
  constexpr bool bindable() const noexcept { return binding != ArgBinding::setting; }
};

// One structured argument (curve, sample, sync mode, enum choice ...).
struct StructArgSpec {
  StructArgKind kind = StructArgKind::points;
  std::string_view name;
  bool required = false;
  std::span<const std::string_view> allowed{};  // choice names of an enum kind
};

// One catalogue row.
struct OpSpec {
  std::string_view name;          // tag in DSP expression JSON, unique
  std::string_view display_name;  // faceplate and listing name, unique
  std::string_view description;   // documentation for the AI model
  std::span<const ArgSpec> args;  // numeric arguments in declaration order
  std::span<const StructArgSpec> struct_args;
  std::uint32_t inputs = 0;
  std::uint32_t outputs = 1;
  OpCategory category = OpCategory::utility;
  OpKind kind = OpKind::source;
  SignalDomain emits = SignalDomain::audio;
  bool audio_inlet_any = false;     // the audio input accepts any domain
  bool idle_follows_input = false;  // passes on the idleness of its input
  DcClass dc = DcClass::none;
  std::optional<IdleValue> idle;
  std::optional<double> self_oscillation_threshold;  // value of `q`
  std::optional<std::uint32_t> latency_samples;
  AliasClass alias_class = AliasClass::linear;
  Placement placement = Placement::either;
  SourceFamily source_family = SourceFamily::none;

  // First numeric argument with that name, or nullptr.
  const ArgSpec* arg(std::string_view arg_name) const noexcept;
  // First structured argument with that name, or nullptr.
  const StructArgSpec* struct_arg(std::string_view arg_name) const noexcept;
  // First structured argument of that kind, or nullptr.
  const StructArgSpec* struct_arg_of_kind(StructArgKind arg_kind) const noexcept;
  // A modulator that maps its input through a drawn or formula curve.
  bool is_curve_shaper() const noexcept;
};

// The whole table, in table order. It lives for the whole process.
std::span<const OpSpec> op_catalog() noexcept;

// Handle to one catalogue row. The only way to get one is a successful lookup
// by name, so an Op always denotes a row of the table.
class Op {
 public:
  // The Op of the first row with that name, or none.
  static std::optional<Op> from_name(std::string_view name) noexcept;

  const OpSpec& spec() const noexcept { return *spec_; }
  const OpSpec* operator->() const noexcept { return spec_; }
  // The textual form of an op is its name.
  std::string_view name() const noexcept { return spec_->name; }
  // Position of the row in the table, counted from 0.
  std::size_t position() const noexcept;
  // Op("lowpass_hz"): the name quoted and escaped.
  std::string debug() const;

  friend bool operator==(const Op& a, const Op& b) noexcept { return a.spec_ == b.spec_; }

 private:
  explicit Op(const OpSpec* spec) noexcept : spec_(spec) {}
  const OpSpec* spec_;
};

// Lookups by op name (byte-valued ones answer kUnknownByte when unknown).
std::uint8_t op_category(std::string_view op_name) noexcept;
std::uint8_t op_alias_class(std::string_view op_name) noexcept;
std::uint8_t op_placement(std::string_view op_name) noexcept;
std::optional<std::string_view> op_display_name(std::string_view op_name) noexcept;

// Lookups by op and argument name; none when either is unknown.
std::optional<std::string_view> arg_label(std::string_view op_name, std::string_view arg_name) noexcept;
// Whether a host lane on the argument makes the op run another design than its fixed one (the
// look-ahead limiter and the three-stage followers become one-pole ones, the reverb's rooms
// become variable ones, the unison stack a single phase-modulated voice): such a lane changes
// the sound even where it rests. False for unknown names.
bool bound_arg_changes_design(std::string_view op_name, std::string_view arg_name) noexcept;
// The float range, or the int range converted exactly; none for enum kinds.
std::optional<std::pair<double, double>> arg_range(std::string_view op_name,
                                                   std::string_view arg_name) noexcept;

// Display unit byte of the first numeric argument with that name anywhere in
// the table (an argument name has one display unit across the table), or
// kUnknownByte.
std::uint8_t arg_display_unit(std::string_view arg_name) noexcept;

// Ops a node of this op can be swapped for in place, keeping wiring and
// values: every row, in table order, of the same category whose required and
// setting arguments have the same names and kinds in the same order. None for
// an unknown op and for the envelope, amp, effect and utility categories.
std::optional<std::vector<std::string_view>> swap_candidates(std::string_view op_name);

}  // namespace kivel::dsp_ir
