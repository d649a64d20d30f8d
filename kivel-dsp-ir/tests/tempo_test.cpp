/*
 * Pins down musical timing values and their JSON forms: note divisions, playback direction, pitch
 * keys and scales, and the tagged objects for sync and spectral modes. The first tests check the
 * arithmetic; the later ones feed text through the readers and compare values or whole messages,
 * then send values through the writers and back. The readers can be given a json::Origin, and the
 * buffered one accepts more spellings, such as a mode given by index. Calls without an origin
 * check the stricter reading of a plain value.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "kivel/dsp_ir/tempo.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace kivel::dsp_ir {
namespace {

using ND = NoteDivision;
json::Value parse(std::string_view text) { return *json::parse(text); }

TEST(NoteDivisions, LengthsFallWithIndex) {
  // One beat is a quarter note, so a whole note lasts 4. Three half triplets fill those 4 beats,
  // hence 4 / 3.
  EXPECT_DOUBLE_EQ(note_division_beats(ND::Whole), 4.0);
  EXPECT_DOUBLE_EQ(note_division_beats(ND::HalfTriplet), 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(note_division_beats(ND::SixtyFourth), 1.0 / 16.0);
  // Index order runs from longest to shortest with no equal lengths: half (2) comes before half
  // triplet (1.333), which comes before quarter (1).
  for (unsigned i = 1; i < kNoteDivisionCount; ++i) {
    EXPECT_LT(note_division_beats(note_division_from_index(i)), note_division_beats(note_division_from_index(i - 1)));
  }
  for (std::uint64_t i = 0; i < 12; ++i) EXPECT_EQ(note_division_index(note_division_from_index(i)), i);
  // Indexes past the last entry clamp to the shortest division; they do not wrap, so 12 gives the
  // same as 11.
  for (std::uint64_t i : {std::uint64_t{11}, std::uint64_t{12}, std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_EQ(note_division_from_index(i), ND::SixtyFourth);
  }
}

TEST(NoteDivisions, NearestSnapsAndKeepsTheLongerOnTies) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double beats;
    ND expected;
  };
  // The smallest distance in beats wins: 0.75 is 0.083 from a quarter triplet but 0.25 from a
  // quarter, and 3.0 lies 1 from both 4 and 2, so the longer one is kept. An infinite input is
  // equally far from all divisions and gives Whole, even for -inf, while -1.0 is finite and gives
  // the shortest. NaN gives Whole too.
  const Case cases[] = {
      {3.0, ND::Whole},        {1.5, ND::HalfTriplet}, {0.75, ND::QuarterTriplet}, {0.1, ND::ThirtySecondTriplet},
      {0.0, ND::SixtyFourth},  {-1.0, ND::SixtyFourth}, {std::nan(""), ND::Whole}, {inf, ND::Whole},
      {-inf, ND::Whole},       {1e9, ND::Whole},        {1.0, ND::Quarter},       {0.26, ND::Sixteenth},
  };
  for (const auto& c : cases) EXPECT_EQ(note_division_nearest(c.beats), c.expected) << c.beats;
}

TEST(DirectionAndScale, Meaning) {
  EXPECT_DOUBLE_EQ(apply_direction(Direction::Forward, 0.25), 0.25);
  EXPECT_DOUBLE_EQ(apply_direction(Direction::Reverse, 0.25), 0.75);
  // PingPong climbs at double speed to 1 at phase 0.5 and comes back down: 0.25 gives 2 * 0.25 =
  // 0.5, and 0.75 gives 2 - 1.5 = 0.5.
  EXPECT_DOUBLE_EQ(apply_direction(Direction::PingPong, 0.25), 0.5);
  EXPECT_DOUBLE_EQ(apply_direction(Direction::PingPong, 0.75), 0.5);
  EXPECT_DOUBLE_EQ(apply_direction(Direction::PingPong, 0.5), 1.0);
  int major = 0;
  int minor = 0;
  for (unsigned pc = 0; pc < 12; ++pc) {
    major += pitch_scale_contains(PitchScale::Major, pc) ? 1 : 0;
    minor += pitch_scale_contains(PitchScale::NaturalMinor, pc) ? 1 : 0;
    EXPECT_TRUE(pitch_scale_contains(PitchScale::Chromatic, pc));
  }
  EXPECT_EQ(major, 7);
  EXPECT_EQ(minor, 7);
  // Four semitones is the major third and three the minor third, which tells the two scales apart
  // where their equal counts cannot.
  EXPECT_TRUE(pitch_scale_contains(PitchScale::Major, 4));
  EXPECT_FALSE(pitch_scale_contains(PitchScale::Major, 3));
  EXPECT_TRUE(pitch_scale_contains(PitchScale::NaturalMinor, 15));  // 3 mod 12
}

std::string sync_error(std::string_view text) {
  auto r = read_sync_mode(parse(text));
  return r ? std::string("<read>") : r.error().message();
}

TEST(SyncModeJson, Forms) {
  struct Case {
    const char* text;
    SyncMode expected;
  };
  // The free mode ignores a division in the object form, even an invalid 12. Key order does not
  // matter, so division may come before mode. A division inside the object may be written with an
  // empty object as its content even for a plain value, where read_direction on its own refuses
  // that.
  const Case cases[] = {
      {R"({"mode": "free"})", SyncMode::free()},
      {R"(["free"])", SyncMode::free()},
      {R"({"mode": "free", "division": "quarter"})", SyncMode::free()},
      {R"({"mode": "free", "division": 12})", SyncMode::free()},
      {R"({"mode": "locked", "division": "eighth_triplet"})", SyncMode::locked(ND::EighthTriplet)},
      {R"({"division": {"quarter": null}, "mode": "locked"})", SyncMode::locked(ND::Quarter)},
      {R"({"division": {"quarter": {}}, "mode": "locked"})", SyncMode::locked(ND::Quarter)},
      {R"(["locked", "sixteenth"])", SyncMode::locked(ND::Sixteenth)},
  };
  for (const auto& c : cases) {
    auto r = read_sync_mode(parse(c.text));
    ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    EXPECT_EQ(*r, c.expected) << c.text;
  }
  // Inside an expression the tag may also be the variant's index.
  EXPECT_EQ(*read_sync_mode(parse(R"({"mode": 0})"), json::Origin::buffered), SyncMode::free());
  EXPECT_EQ(*read_sync_mode(parse(R"({"mode": 1, "division": "half"})"), json::Origin::buffered),
            SyncMode::locked(ND::Half));
  // Two variants leave 0 and 1 as the valid indexes, so 2 fails on its range and not on its type.
  EXPECT_EQ(read_sync_mode(parse(R"({"mode": 2, "division": "half"})"), json::Origin::buffered).error().message(),
            "invalid value: integer `2`, expected variant index 0 <= i < 2");
  // Index 2 is blur, counting pitch_shift and freeze first.
  EXPECT_EQ(*read_spectral_mode(parse(R"({"type": 2, "width": 0.5})"), json::Origin::buffered),
            (SpectralMode{SpectralModeKind::Blur, 0.5}));
}

TEST(SyncModeJson, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // For arrays the reported length counts the elements after the tag: free followed by quarter has
  // length 1 where 0 are allowed, and locked alone has length 0. Thus the array form refuses the
  // extra division that the object form ignores. A division given as an object must have exactly
  // one key; none and two give the same error.
  const Case cases[] = {
      {R"("free")", "invalid type: string \"free\", expected internally tagged enum SyncMode"},
      {"null", "invalid type: null, expected internally tagged enum SyncMode"},
      {R"({"division": "half"})", "missing field `mode`"},
      {"[]", "missing field `mode`"},
      {R"({"mode": "Locked"})", "unknown variant `Locked`, expected `free` or `locked`"},
      {R"({"mode": true})", "invalid type: boolean `true`, expected variant identifier"},
      // A plain JSON value (a struct argument) names its variant only by string.
      {R"({"mode": 1, "division": "half"})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"mode": 2, "division": "half"})", "invalid type: integer `2`, expected variant identifier"},
      {R"([0])", "invalid type: integer `0`, expected variant identifier"},
      {R"({"mode": "locked"})", "missing field `division`"},
      {R"(["free", "quarter"])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["locked"])", "invalid length 0, expected struct variant SyncMode::Locked with 1 element"},
      {R"(["locked", "half", "quarter"])", "invalid length 2, expected 1 element in sequence"},
      {R"({"mode": "locked", "division": "1/4"})",
       "unknown variant `1/4`, expected one of `whole`, `half`, `half_triplet`, `quarter`, `quarter_triplet`, "
       "`eighth`, `eighth_triplet`, `sixteenth`, `sixteenth_triplet`, `thirty_second`, `thirty_second_triplet`, "
       "`sixty_fourth`"},
      {R"({"mode": "locked", "division": 4})", "invalid type: integer `4`, expected string or map"},
      {R"({"mode": "locked", "division": ["quarter"]})", "invalid type: sequence, expected string or map"},
      {R"({"mode": "locked", "division": {"quarter": null, "half": null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"mode": "locked", "division": {}})", "invalid value: map, expected map with a single key"},
      {R"({"mode": "locked", "division": {"quarter": 1}})", "invalid type: integer `1`, expected unit"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_error(c.text), c.message) << c.text;
}

TEST(SpectralModeJson, FormsAndErrors) {
  auto blur = read_spectral_mode(parse(R"({"type": "blur", "width": 3})"));
  ASSERT_TRUE(blur);
  EXPECT_EQ(*blur, (SpectralMode{SpectralModeKind::Blur, 3.0}));
  // Numbers are taken as they are, with no clamping of a negative threshold or an amount above 1.
  EXPECT_EQ(*read_spectral_mode(parse(R"({"type": "gate", "threshold": -2})")), (SpectralMode{SpectralModeKind::Gate, -2.0}));
  // The type decides which field is read, here amount; semitones belongs to pitch_shift and is
  // skipped.
  EXPECT_EQ(*read_spectral_mode(parse(R"({"type": "freeze", "amount": 1.5, "semitones": 3})")),
            (SpectralMode{SpectralModeKind::Freeze, 1.5}));
  EXPECT_EQ(*read_spectral_mode(parse(R"(["pitch_shift", 7])")), (SpectralMode{SpectralModeKind::PitchShift, 7.0}));
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"("blur")", "invalid type: string \"blur\", expected internally tagged enum SpectralMode"},
      {R"({"width": 3})", "missing field `type`"},
      {R"({"type": "smear"})", "unknown variant `smear`, expected one of `pitch_shift`, `freeze`, `blur`, `gate`"},
      {R"({"type": "freeze"})", "missing field `amount`"},
      {R"({"type": "pitch_shift", "semitones": null})", "invalid type: null, expected f64"},
      {R"(["gate"])", "invalid length 0, expected struct variant SpectralMode::Gate with 1 element"},
      {R"(["blur", 1, 2])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type": 2, "width": 0.5})", "invalid type: integer `2`, expected variant identifier"},
  };
  for (const auto& c : cases) {
    auto r = read_spectral_mode(parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(NamedValueJson, DirectionKeyScale) {
  EXPECT_EQ(*read_direction(parse(R"("ping_pong")")), Direction::PingPong);
  EXPECT_EQ(*read_direction(parse(R"({"reverse": null})")), Direction::Reverse);
  // A struct argument takes null only; inside an expression an empty object too.
  EXPECT_EQ(read_direction(parse(R"({"reverse": {}})")).error().message(), "invalid type: map, expected unit");
  EXPECT_EQ(*read_direction(parse(R"({"reverse": {}})"), json::Origin::buffered), Direction::Reverse);
  EXPECT_EQ(read_direction(parse("1")).error().message(), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(read_direction(parse(R"("Forward")")).error().message(),
            "unknown variant `Forward`, expected one of `forward`, `reverse`, `ping_pong`");
  EXPECT_EQ(*read_pitch_key(parse(R"("f_sharp")")), PitchKey::FSharp);
  EXPECT_EQ(*read_pitch_scale(parse(R"({"natural_minor": {}})"), json::Origin::buffered), PitchScale::NaturalMinor);
  EXPECT_EQ(read_pitch_scale(parse(R"("minor")")).error().message(),
            "unknown variant `minor`, expected one of `chromatic`, `major`, `natural_minor`");
}

TEST(TempoJson, WritersRoundTrip) {
  EXPECT_EQ(json::to_text(sync_mode_to_json(SyncMode::locked(ND::Quarter))), R"({"division":"quarter","mode":"locked"})");
  EXPECT_EQ(json::to_text(sync_mode_to_json(SyncMode::free())), R"({"mode":"free"})");
  EXPECT_EQ(json::to_text(spectral_mode_to_json(SpectralMode{SpectralModeKind::PitchShift, 7})),
            R"({"semitones":7.0,"type":"pitch_shift"})");
  for (unsigned i = 0; i < kNoteDivisionCount; ++i) {
    const auto d = note_division_from_index(i);
    // Walks all the divisions both alone and inside a locked sync, so a name spelled differently
    // in reader and writer shows up at once.
    EXPECT_EQ(*read_note_division(note_division_to_json(d)), d);
    EXPECT_EQ(*read_sync_mode(sync_mode_to_json(SyncMode::locked(d))), SyncMode::locked(d));
  }
  for (auto dir : {Direction::Forward, Direction::Reverse, Direction::PingPong}) {
    EXPECT_EQ(*read_direction(direction_to_json(dir)), dir);
  }
  // The casts rely on the keys being numbered 0 to 11 without gaps, as the next loop relies on 0
  // to 3 for the spectral kinds.
  for (unsigned k = 0; k < 12; ++k) EXPECT_EQ(*read_pitch_key(pitch_key_to_json(static_cast<PitchKey>(k))), static_cast<PitchKey>(k));
  for (unsigned k = 0; k < 4; ++k) {
    // Multiples of 0.5 are exact in binary, so the comparison needs no tolerance.
    const SpectralMode m{static_cast<SpectralModeKind>(k), 0.5 * k};
    EXPECT_EQ(*read_spectral_mode(spectral_mode_to_json(m)), m);
  }
  // JSON has no infinity: the writer emits null, which the reader refuses, so this value does not
  // survive a round trip.
  const SpectralMode inf{SpectralModeKind::Blur, std::numeric_limits<double>::infinity()};
  EXPECT_EQ(read_spectral_mode(spectral_mode_to_json(inf)).error().message(), "invalid type: null, expected f64");
}

}  // namespace
}  // namespace kivel::dsp_ir
