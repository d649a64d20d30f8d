#pragma once
// Tempo sync, note divisions, playback direction, spectral modes and the key
// and scale of pitch correction: small plain values that ops carry as
// structural arguments.

#include <cstdint>
#include <optional>
#include <string_view>

#include "kivel/json/enum.hpp"
#include "kivel/json/value.hpp"

namespace kivel::dsp_ir {

// Note lengths, longest first; the index is the position in this order.
enum class NoteDivision : std::uint8_t {
  Whole,
  Half,
  HalfTriplet,
  Quarter,
  QuarterTriplet,
  Eighth,
  EighthTriplet,
  Sixteenth,
  SixteenthTriplet,
  ThirtySecond,
  ThirtySecondTriplet,
  SixtyFourth,
};
inline constexpr unsigned kNoteDivisionCount = 12;

// Length in quarter-note beats.
double note_division_beats(NoteDivision division) noexcept;
unsigned note_division_index(NoteDivision division) noexcept;
// The division at min(i, 11).
NoteDivision note_division_from_index(std::uint64_t i) noexcept;
// The division closest to `beats`; ties keep the longer one, NaN and
// infinities give whole, zero and negatives give sixty_fourth.
NoteDivision note_division_nearest(double beats) noexcept;
std::string_view note_division_name(NoteDivision division) noexcept;

// Free-running (no division) or locked to a note division at the host tempo.
struct SyncMode {
  std::optional<NoteDivision> division;  // none = free

  static constexpr SyncMode free() { return SyncMode{}; }
  static constexpr SyncMode locked(NoteDivision d) { return SyncMode{d}; }
  constexpr bool is_locked() const { return division.has_value(); }

  bool operator==(const SyncMode&) const = default;
};

enum class Direction : std::uint8_t { Forward, Reverse, PingPong };

// Phase p in [0, 1) as played in the direction: p, 1 - p, or 1 - |2p - 1|.
double apply_direction(Direction direction, double phase) noexcept;
std::string_view direction_name(Direction direction) noexcept;

enum class SpectralModeKind : std::uint8_t { PitchShift, Freeze, Blur, Gate };

// Processing mode of the `spectral` op with its one parameter (semitones,
// amount, width in bins or threshold, by kind); not range-checked here.
struct SpectralMode {
  SpectralModeKind kind = SpectralModeKind::PitchShift;
  double value = 0.0;

  bool operator==(const SpectralMode&) const = default;
};

// "pitch_shift", "freeze", "blur", "gate".
std::string_view spectral_mode_tag(SpectralModeKind kind) noexcept;
// "semitones", "amount", "width", "threshold".
std::string_view spectral_mode_param(SpectralModeKind kind) noexcept;

// Key of pitch correction; the value is the number of semitones above C.
enum class PitchKey : std::uint8_t { C, CSharp, D, DSharp, E, F, FSharp, G, GSharp, A, ASharp, B };
enum class PitchScale : std::uint8_t { Chromatic, Major, NaturalMinor };

std::string_view pitch_key_name(PitchKey key) noexcept;
std::string_view pitch_scale_name(PitchScale scale) noexcept;
// Whether a pitch class, counted in semitones up from the key (mod 12), is in the scale.
bool pitch_scale_contains(PitchScale scale, unsigned semitones_above_key) noexcept;

// JSON. Names are strings; SyncMode is tagged by `mode` and SpectralMode by
// `type`. Readers accept the string or single-key object of a name, and the
// object or array of a tagged value; origin json::Origin::buffered marks a
// value inside a DSP expression, where an empty object also stands for null.
json::Result<NoteDivision> read_note_division(json::Value&& v, json::Origin origin = json::Origin::value);
json::Result<Direction> read_direction(json::Value&& v, json::Origin origin = json::Origin::value);
json::Result<PitchKey> read_pitch_key(json::Value&& v, json::Origin origin = json::Origin::value);
json::Result<PitchScale> read_pitch_scale(json::Value&& v, json::Origin origin = json::Origin::value);
json::Result<SyncMode> read_sync_mode(json::Value&& v, json::Origin origin = json::Origin::value);
json::Result<SpectralMode> read_spectral_mode(json::Value&& v, json::Origin origin = json::Origin::value);

json::Value note_division_to_json(NoteDivision division);
json::Value direction_to_json(Direction direction);
json::Value pitch_key_to_json(PitchKey key);
json::Value pitch_scale_to_json(PitchScale scale);
json::Value sync_mode_to_json(const SyncMode& sync);
json::Value spectral_mode_to_json(const SpectralMode& mode);

}  // namespace kivel::dsp_ir
