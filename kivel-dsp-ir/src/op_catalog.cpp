// Lookups over the constant op table (the rows live in op_catalog_table.cpp).
// The table is small, so every lookup is a linear scan in table order.

#include "kivel/dsp_ir/op_catalog.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <system_error>

#include "kivel/json/error.hpp"

namespace kivel::dsp_ir {

namespace {

// Returns the address of the catalogue's own row, not of a copy, which Op::position needs for its
// pointer subtraction. Null means the name is unknown; matching is exact and case-sensitive.
const OpSpec* find_op(std::string_view op_name) noexcept {
  for (const OpSpec& row : op_catalog()) {
    if (row.name == op_name) return &row;
  }
  return nullptr;
}

// Null covers both an unknown op and an unknown argument, so arg_label and arg_range can't tell
// their callers which of the two was missing.
const ArgSpec* find_arg(std::string_view op_name, std::string_view arg_name) noexcept {
  const OpSpec* row = find_op(op_name);
  return row == nullptr ? nullptr : row->arg(arg_name);
}

// Arguments that take part in the swap signature: a swap keeps the node's
// values, so two ops swap only when these match pairwise.
bool in_swap_signature(const ArgSpec& arg) noexcept {
  // Optional arguments with any other binding are left out, so two ops may differ in those and
  // still be swappable.
  return arg.required || arg.binding == ArgBinding::setting;
}

// Walks both lists in step and skips arguments outside the signature. With a = (freq required,
// drift optional non-setting, q required) and b = (freq required, q required), the pairs are
// freq/freq and q/q, and both walks end together, so they match. Order counts: the same arguments
// in another order don't match.
bool same_swap_signature(const OpSpec& a, const OpSpec& b) noexcept {
  // Gives the first index at or after i that belongs to the signature, or args.size() when none is
  // left.
  auto next = [](std::span<const ArgSpec> args, std::size_t i) {
    while (i < args.size() && !in_swap_signature(args[i])) ++i;
    return i;
  };
  std::size_t i = next(a.args, 0);
  std::size_t j = next(b.args, 0);
  while (i < a.args.size() && j < b.args.size()) {
    if (a.args[i].name != b.args[j].name) return false;
    // Only the names of the kinds are compared here, so a difference in range alone doesn't
    // prevent a swap.
    if (a.args[i].kind.name() != b.args[j].kind.name()) return false;
    i = next(a.args, i + 1);
    j = next(b.args, j + 1);
  }
  // If one list still has a signature argument left, the other op lacks a partner for it and the
  // signatures differ.
  return i == a.args.size() && j == b.args.size();
}

// Envelope, amp, effect and utility ops are never offered for swapping, whatever their arguments.
bool swappable_category(OpCategory category) noexcept {
  switch (category) {
    case OpCategory::oscillator:
    case OpCategory::noise:
    case OpCategory::filter:
    case OpCategory::modulator:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The enum_name switches have no default case, so a compiler that warns about unhandled
// enumerators can point to one left out. A value outside the enum falls through to the empty
// string.
std::string_view enum_name(OpCategory value) noexcept {
  switch (value) {
    case OpCategory::oscillator: return "oscillator";
    case OpCategory::noise: return "noise";
    case OpCategory::filter: return "filter";
    case OpCategory::envelope: return "envelope";
    case OpCategory::modulator: return "modulator";
    case OpCategory::amp: return "amp";
    case OpCategory::effect: return "effect";
    case OpCategory::utility: return "utility";
  }
  return "";
}

std::string_view enum_name(OpKind value) noexcept {
  switch (value) {
    case OpKind::source: return "source";
    case OpKind::filter: return "filter";
    case OpKind::effect: return "effect";
    case OpKind::passthrough: return "passthrough";
    case OpKind::constant: return "constant";
  }
  return "";
}

std::string_view enum_name(SignalDomain value) noexcept {
  switch (value) {
    case SignalDomain::audio: return "audio";
    case SignalDomain::control: return "control";
    case SignalDomain::gate: return "gate";
    case SignalDomain::pitch: return "pitch";
    case SignalDomain::passthrough: return "passthrough";
  }
  return "";
}

std::string_view enum_name(StructArgKind value) noexcept {
  switch (value) {
    case StructArgKind::points: return "points";
    case StructArgKind::formula: return "formula";
    case StructArgKind::recipe: return "recipe";
    case StructArgKind::table: return "table";
    // The underscore in enum_ and bool_ only avoids the C++ keywords; the text form goes without
    // it.
    case StructArgKind::enum_: return "enum";
    case StructArgKind::spectral_mode: return "spectral_mode";
    case StructArgKind::sample: return "sample";
    case StructArgKind::sync_mode: return "sync_mode";
    case StructArgKind::direction: return "direction";
    case StructArgKind::bool_: return "bool";
    case StructArgKind::source: return "source";
    case StructArgKind::content: return "content";
  }
  return "";
}

// Zero, one and note_pitch have fixed texts and ignore the value field; only a constant formats
// it.
std::string IdleValue::text() const {
  switch (kind) {
    case Kind::zero: return "0";
    case Kind::one: return "1";
    case Kind::note_pitch: return "note_pitch";
    case Kind::constant: break;
  }
  // Shortest decimal form that reads back to the same double.
  std::array<char, 64> buffer{};
  // std::to_chars writes no terminating null, so the string is built from the range up to end. For
  // example, 0.5 gives "0.5" and 440.0 gives "440".
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (ec != std::errc{}) return "0";
  return std::string(buffer.data(), end);
}

// The pointer refers to the element inside args, and catalog_arg_index subtracts args.data() from
// it to get the position, so a pointer to a copy would break that.
const ArgSpec* OpSpec::arg(std::string_view arg_name) const noexcept {
  for (const ArgSpec& a : args) {
    if (a.name == arg_name) return &a;
  }
  return nullptr;
}

const StructArgSpec* OpSpec::struct_arg(std::string_view arg_name) const noexcept {
  for (const StructArgSpec& s : struct_args) {
    if (s.name == arg_name) return &s;
  }
  return nullptr;
}

// When several struct arguments share the kind, the first in row order wins.
const StructArgSpec* OpSpec::struct_arg_of_kind(StructArgKind arg_kind) const noexcept {
  for (const StructArgSpec& s : struct_args) {
    if (s.kind == arg_kind) return &s;
  }
  return nullptr;
}

// Both conditions are needed: a points or formula argument on an op of another category doesn't
// count.
bool OpSpec::is_curve_shaper() const noexcept {
  if (category != OpCategory::modulator) return false;
  for (const StructArgSpec& s : struct_args) {
    if (s.kind == StructArgKind::points || s.kind == StructArgKind::formula) return true;
  }
  return false;
}

// The Op refers to the catalogue row and doesn't copy it; an unknown name gives nullopt.
std::optional<Op> Op::from_name(std::string_view name) noexcept {
  const OpSpec* row = find_op(name);
  if (row == nullptr) return std::nullopt;
  return Op(row);
}

// Valid because spec_ points into the same contiguous table: the first row gives 0.
std::size_t Op::position() const noexcept {
  return static_cast<std::size_t>(spec_ - op_catalog().data());
}

// Catalogue names are plain ASCII, so the shared quoting shows them as typed.
std::string Op::debug() const { return "Op(" + json::debug_quote(spec_->name) + ")"; }

// Returns the enumerator's numeric value as a byte. Compare the result with kUnknownByte before
// casting it back; op_alias_class and op_placement follow the same rule.
std::uint8_t op_category(std::string_view op_name) noexcept {
  const OpSpec* row = find_op(op_name);
  return row == nullptr ? kUnknownByte : static_cast<std::uint8_t>(row->category);
}

std::uint8_t op_alias_class(std::string_view op_name) noexcept {
  const OpSpec* row = find_op(op_name);
  return row == nullptr ? kUnknownByte : static_cast<std::uint8_t>(row->alias_class);
}

std::uint8_t op_placement(std::string_view op_name) noexcept {
  const OpSpec* row = find_op(op_name);
  return row == nullptr ? kUnknownByte : static_cast<std::uint8_t>(row->placement);
}

std::optional<std::string_view> op_display_name(std::string_view op_name) noexcept {
  const OpSpec* row = find_op(op_name);
  if (row == nullptr) return std::nullopt;
  return row->display_name;
}

std::optional<std::string_view> arg_label(std::string_view op_name, std::string_view arg_name) noexcept {
  const ArgSpec* a = find_arg(op_name, arg_name);
  if (a == nullptr) return std::nullopt;
  return a->label;
}

// Both names must match one listed pair, so ("follow", "time_s") is true and ("delay", "time_s")
// is false. The list is separate from the catalogue: renaming an op or argument there means
// changing it here too, or the answer silently becomes false.
bool bound_arg_changes_design(std::string_view op_name, std::string_view arg_name) noexcept {
  // The builders that pick a fixed form while these arguments are numbers.
  static constexpr std::pair<std::string_view, std::string_view> kChanging[] = {
      {"compressor", "attack_s"},        {"compressor", "release_s"},  {"env", "attack_s"},
      {"env", "release_s"},              {"follow", "time_s"},          {"limiter", "attack_s"},
      {"limiter", "release_s"},          {"normalize", "target"},       {"normalize", "time_s"},
      {"oscillator", "phase_mod"},       {"reverb", "room_size"},       {"reverb_stereo", "damping"},
      {"reverb_stereo", "room_size"},    {"reverb_stereo", "time_s"},   {"upward_compressor", "attack_s"},
      {"upward_compressor", "release_s"},
  };
  return std::any_of(std::begin(kChanging), std::end(kChanging),
                     [&](const auto& row) { return row.first == op_name && row.second == arg_name; });
}

std::optional<std::pair<double, double>> arg_range(std::string_view op_name,
                                                   std::string_view arg_name) noexcept {
  const ArgSpec* a = find_arg(op_name, arg_name);
  if (a == nullptr) return std::nullopt;
  return a->kind.range();
}

// Looks up by argument name alone and takes the first row in table order that has it. The answer
// fits every op only as long as ops sharing an argument name also share its display unit.
std::uint8_t arg_display_unit(std::string_view arg_name) noexcept {
  for (const OpSpec& row : op_catalog()) {
    if (const ArgSpec* a = row.arg(arg_name)) return static_cast<std::uint8_t>(a->display_unit);
  }
  return kUnknownByte;
}

// Nullopt means the op is unknown or its category can't be swapped. Otherwise the list is in table
// order and includes the op itself, because its signature matches its own, so a list of one name
// means there is no alternative.
std::optional<std::vector<std::string_view>> swap_candidates(std::string_view op_name) {
  const OpSpec* row = find_op(op_name);
  if (row == nullptr || !swappable_category(row->category)) return std::nullopt;
  std::vector<std::string_view> names;
  for (const OpSpec& other : op_catalog()) {
    if (other.category == row->category && same_swap_signature(*row, other)) {
      names.push_back(other.name);
    }
  }
  return names;
}

}  // namespace kivel::dsp_ir
