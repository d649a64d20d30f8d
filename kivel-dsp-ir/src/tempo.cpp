// Note-division arithmetic and the names of the tempo, direction, spectral
// and pitch-correction values.

#include "kivel/dsp_ir/tempo.hpp"

#include <array>
#include <cmath>

#include "kivel/json/read.hpp"
#include "kivel/json/record.hpp"

namespace kivel::dsp_ir {
namespace {

// Holds the tables and arithmetic for note divisions, playback directions, spectral modes, pitch
// keys and scales, and reads and writes them as JSON. Each name table is indexed by its enum's
// numeric value, and the same table serves both directions: writers look up a name, and readers
// cast the matched position back to the enum. Tagged values go through read_tagged_enum first,
// which yields a variant index and the remaining members, and a record table then reads those.
// Reordering an enum or a table alone would therefore change both the arithmetic and the JSON.
constexpr std::array<double, kNoteDivisionCount> kBeats = {
    4.0, 2.0, 4.0 / 3.0, 1.0, 2.0 / 3.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125, 1.0 / 12.0, 0.0625,
};

// Runs parallel to kBeats: a quarter is 1 beat, and a triplet lasts two thirds of its straight
// note, so quarter_triplet stands at 2/3.
constexpr std::array<std::string_view, kNoteDivisionCount> kDivisionNames = {
    "whole",     "half",      "half_triplet",      "quarter",       "quarter_triplet",       "eighth",
    "eighth_triplet", "sixteenth", "sixteenth_triplet", "thirty_second", "thirty_second_triplet", "sixty_fourth",
};

constexpr std::array<std::string_view, 3> kDirectionNames = {"forward", "reverse", "ping_pong"};
// The order is shared with kSpectralRecords, because read_spectral_mode uses the matched position
// as an index there and as the SpectralModeKind.
constexpr std::array<std::string_view, 4> kSpectralNames = {"pitch_shift", "freeze", "blur", "gate"};
constexpr std::array<std::string_view, 12> kPitchKeyNames = {
    "c", "c_sharp", "d", "d_sharp", "e", "f", "f_sharp", "g", "g_sharp", "a", "a_sharp", "b",
};
constexpr std::array<std::string_view, 3> kPitchScaleNames = {"chromatic", "major", "natural_minor"};

// The name of an enum value from its table; the first name for a value out of range.
template <class E, std::size_t N>
std::string_view name_in(const std::array<std::string_view, N>& names, E value) noexcept {
  const auto i = static_cast<std::size_t>(value);
  return i < N ? names[i] : names[0];
}

}  // namespace

double note_division_beats(NoteDivision division) noexcept {
  const auto i = static_cast<std::size_t>(division);
  return i < kNoteDivisionCount ? kBeats[i] : kBeats[0];
}

unsigned note_division_index(NoteDivision division) noexcept {
  const auto i = static_cast<unsigned>(division);
  // An out-of-range enum value falls back to the first division, which keeps the name lookup
  // inside its table.
  return i < kNoteDivisionCount ? i : 0;
}

NoteDivision note_division_from_index(std::uint64_t i) noexcept {
  // Here an index past the end clamps to the last, shortest division, unlike the enum-to-index
  // direction, which falls back to the first.
  return static_cast<NoteDivision>(i < kNoteDivisionCount ? i : kNoteDivisionCount - 1);
}

// Nearest by plain difference in beats, not by ratio: 1.5 is 0.5 from both half and quarter but
// about 0.17 from half_triplet, which wins.
NoteDivision note_division_nearest(double beats) noexcept {
  std::size_t best = 0;
  for (std::size_t i = 1; i < kNoteDivisionCount; ++i) {
    // The strict comparison lets the earlier, longer division keep a tie: 3 beats is 1 away from
    // both whole and half and gives whole. With NaN no comparison holds, so the result is also
    // whole.
    if (std::fabs(kBeats[i] - beats) < std::fabs(kBeats[best] - beats)) best = i;
  }
  return static_cast<NoteDivision>(best);
}

std::string_view note_division_name(NoteDivision division) noexcept {
  return kDivisionNames[note_division_index(division)];
}

double apply_direction(Direction direction, double phase) noexcept {
  switch (direction) {
    case Direction::Forward: return phase;
    case Direction::Reverse: return 1.0 - phase;
    // A triangle over a phase from 0 to 1: 0 gives 0, 0.25 gives 0.5, 0.5 gives 1, 0.75 gives 0.5
    // and 1 gives 0 again.
    case Direction::PingPong: return 1.0 - std::fabs(2.0 * phase - 1.0);
  }
  return phase;
}

std::string_view direction_name(Direction direction) noexcept { return name_in(kDirectionNames, direction); }

std::string_view spectral_mode_tag(SpectralModeKind kind) noexcept { return name_in(kSpectralNames, kind); }

// The writer's member name for the mode's single number. It has to agree with the field tables
// below, or a written mode would not read back.
std::string_view spectral_mode_param(SpectralModeKind kind) noexcept {
  switch (kind) {
    case SpectralModeKind::PitchShift: return "semitones";
    case SpectralModeKind::Freeze: return "amount";
    case SpectralModeKind::Blur: return "width";
    case SpectralModeKind::Gate: return "threshold";
  }
  return "semitones";
}

std::string_view pitch_key_name(PitchKey key) noexcept { return name_in(kPitchKeyNames, key); }

std::string_view pitch_scale_name(PitchScale scale) noexcept { return name_in(kPitchScaleNames, scale); }

bool pitch_scale_contains(PitchScale scale, unsigned semitones_above_key) noexcept {
  // Folds octaves onto one: 16 semitones above the key becomes 4, which is in the major mask and
  // not in the natural minor one.
  const unsigned pc = semitones_above_key % 12;
  // Bit k set: pitch class k semitones above the key is in the scale.
  constexpr unsigned kMajor = 0b1010'1011'0101;         // 0 2 4 5 7 9 11
  constexpr unsigned kNaturalMinor = 0b0101'1010'1101;  // 0 2 3 5 7 8 10
  switch (scale) {
    case PitchScale::Chromatic: return true;
    case PitchScale::Major: return (kMajor >> pc) & 1u;
    case PitchScale::NaturalMinor: return (kNaturalMinor >> pc) & 1u;
  }
  return true;
}

// ---- JSON ----

namespace {

using json::Origin;
using json::Result;
using json::Value;

constexpr std::string_view kSyncNames[] = {"free", "locked"};
// The tag member is "mode" for a sync but "type" for a spectral mode. Position 0, "free", is what
// read_sync_mode tests for.
constexpr json::TaggedEnum kSyncEnum{"SyncMode", "mode", kSyncNames};
constexpr json::TaggedEnum kSpectralEnum{"SpectralMode", "type", kSpectralNames};

// Casts the matched position straight to the enum, so it is correct just as long as the names
// stand in enumerator order.
template <class E>
Result<E> unit_enum(json::Names names, Value&& v, Origin origin) {
  auto i = json::read_unit_enum(names, std::move(v), origin);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<E>(*i);
}

// The division of a locked sync is read as part of a tagged value, where an
// empty object stands for null whatever the outer origin.
Result<NoteDivision> division_in_tagged(Value&& v) { return read_note_division(std::move(v), Origin::buffered); }

// Receives the one member of a locked sync, since SyncMode itself is built through its free and
// locked functions.
struct LockedFields {
  NoteDivision division = NoteDivision::Quarter;
};
constexpr json::Field<LockedFields> kLockedFields[] = {
    json::field<&LockedFields::division, division_in_tagged>("division"),
};
constexpr json::Record<LockedFields> kLocked{"SyncMode::Locked", kLockedFields, json::UnknownFields::skip, true};

// All four modes store their number in the same SpectralMode::value, and the tables differ just in
// the member name they read it from.
constexpr json::Field<SpectralMode> kPitchShiftFields[] = {json::field<&SpectralMode::value>("semitones")};
constexpr json::Field<SpectralMode> kFreezeFields[] = {json::field<&SpectralMode::value>("amount")};
constexpr json::Field<SpectralMode> kBlurFields[] = {json::field<&SpectralMode::value>("width")};
constexpr json::Field<SpectralMode> kGateFields[] = {json::field<&SpectralMode::value>("threshold")};
constexpr json::Record<SpectralMode> kSpectralRecords[] = {
    {"SpectralMode::PitchShift", kPitchShiftFields, json::UnknownFields::skip, true},
    {"SpectralMode::Freeze", kFreezeFields, json::UnknownFields::skip, true},
    {"SpectralMode::Blur", kBlurFields, json::UnknownFields::skip, true},
    {"SpectralMode::Gate", kGateFields, json::UnknownFields::skip, true},
};

}  // namespace

Result<NoteDivision> read_note_division(Value&& v, Origin origin) {
  return unit_enum<NoteDivision>(kDivisionNames, std::move(v), origin);
}

Result<Direction> read_direction(Value&& v, Origin origin) {
  return unit_enum<Direction>(kDirectionNames, std::move(v), origin);
}

Result<PitchKey> read_pitch_key(Value&& v, Origin origin) {
  return unit_enum<PitchKey>(kPitchKeyNames, std::move(v), origin);
}

Result<PitchScale> read_pitch_scale(Value&& v, Origin origin) {
  return unit_enum<PitchScale>(kPitchScaleNames, std::move(v), origin);
}

// Only a value read inside an expression may name its variant by index; a
// plain JSON value needs the tag as a string.
Result<SyncMode> read_sync_mode(Value&& v, Origin origin) {
  auto t = json::read_tagged_enum(kSyncEnum, std::move(v), origin == Origin::buffered);
  if (!t) return std::unexpected(std::move(t.error()));
  if (t->index == 0) {
    // A free sync has no members of its own, so whatever remains beside the tag is passed on for
    // checking and an error there refuses the sync.
    if (auto st = json::read_tagged_unit_rest(t->rest); !st) return std::unexpected(std::move(st.error()));
    return SyncMode::free();
  }
  // The remaining members are read as buffered whatever the caller's origin, the same rule
  // division_in_tagged applies to the division inside them.
  auto locked = json::read_record(kLocked, std::move(t->rest), Origin::buffered);
  if (!locked) return std::unexpected(std::move(locked.error()));
  return SyncMode::locked(locked->division);
}

Result<SpectralMode> read_spectral_mode(Value&& v, Origin origin) {
  auto t = json::read_tagged_enum(kSpectralEnum, std::move(v), origin == Origin::buffered);
  if (!t) return std::unexpected(std::move(t.error()));
  auto mode = json::read_record(kSpectralRecords[t->index], std::move(t->rest), Origin::buffered);
  if (!mode) return std::unexpected(std::move(mode.error()));
  // The record fills in the number alone, so the kind has to be set from the tag. For
  // {"type":"blur","width":0.3} the index is 2 and the value 0.3.
  mode->kind = static_cast<SpectralModeKind>(t->index);
  return mode;
}

Value note_division_to_json(NoteDivision division) { return Value(note_division_name(division)); }
Value direction_to_json(Direction direction) { return Value(direction_name(direction)); }
Value pitch_key_to_json(PitchKey key) { return Value(pitch_key_name(key)); }
Value pitch_scale_to_json(PitchScale scale) { return Value(pitch_scale_name(scale)); }

Value sync_mode_to_json(const SyncMode& sync) {
  // An empty division is what marks a sync as free; there is no separate mode flag to consult.
  if (!sync.division) return json::make_object({{"mode", Value("free")}});
  return json::make_object({{"division", note_division_to_json(*sync.division)}, {"mode", Value("locked")}});
}

Value spectral_mode_to_json(const SpectralMode& mode) {
  json::Object o;
  o.insert(std::string(spectral_mode_param(mode.kind)), Value(mode.value));
  o.insert("type", Value(spectral_mode_tag(mode.kind)));
  return Value(std::move(o));
}

}  // namespace kivel::dsp_ir
