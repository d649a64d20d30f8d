// Every row of the op table checked field by field against a separately written
// table of expected rows. Long texts are checked by byte length and a 64-bit
// FNV-1a fingerprint of their UTF-8 bytes; a few texts with non-ASCII
// characters are compared whole, written with byte escapes so the check does
// not depend on how this file is encoded.

#include "kivel/dsp_ir/op_catalog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivel::dsp_ir {
namespace {

// Holds the op catalog to four hand-kept tables: kRows for the ops, kArgs for their numeric
// arguments, kStructArgs for the arguments without a range, and kWholeTexts for selected texts.
// The row test reaches ops by index; the two argument tests walk the catalog, let expected_of pick
// the entries of the current op and compare them place by place; the text test goes through
// Op::from_name. Small helpers turn enum values into the words used in the tables, and fnv1a
// condenses long texts. The tests keep no state between them, so their order does not matter, but
// a catalog edit must be mirrored in every table that covers it.
constexpr std::optional<double> kNone = std::nullopt;

// Expected values for one op. Enum fields are held as words, not enum values, so a failed
// comparison prints two readable strings. The initializers in kRows are positional: a field added,
// removed or moved here shifts the meaning of every column after it, and neighbours of the same
// type, such as inputs and outputs, would swap without a compile error.
struct Row {
  // Index into op_catalog(), written out in each row instead of taken from the loop. Moving an op
  // in the catalog therefore fails here even if none of its fields changed.
  std::size_t position;
  std::string_view name;
  std::string_view display_name;
  // Category, kind and emits are compared through the catalog's own enum_name, so their spelling
  // is under test too. Placement, alias_class, dc and source_family go through the helpers further
  // down, whose spelling matters only inside this test.
  std::string_view category;
  std::string_view kind;
  // Zero in every row of kind source or constant. Two inputs appear only for reverb_stereo and
  // mid_side.
  std::uint32_t inputs;
  std::uint32_t outputs;
  std::string_view placement;
  std::string_view alias_class;
  std::string_view emits;
  // Checked apart from idle_follows_input because neither flag gives the other: gain_computer,
  // lin_to_db, db_to_lin and curve_shape have this one true and the next one false, while gain_db,
  // vca, scale and pass have both true.
  bool audio_inlet_any;
  bool idle_follows_input;
  std::string_view dc;
  std::string_view idle;  // "" for none, "zero", "one", "note_pitch", "constant <x>"
  // Empty means the op states no threshold, which is not the same as a threshold of 0. The numbers
  // lie within the op's own q range in kArgs: 8.0 inside 0.1 to 10 for lowpass_hz, 0.9 inside 0 to
  // 1 for moog_hz. They can't be compared between ops with different q ranges.
  std::optional<double> self_oscillation_threshold;
  // Signed so that -1 can stand for an empty optional. A latency of 0 would count as a stated
  // value, so writing 0 here for an op that has none makes the test fail.
  long latency_samples;  // -1 for none
  std::string_view source_family;
  // Bytes, not characters. The reverb description has 47 characters, but its arrow takes three
  // bytes in UTF-8, so the row says 49.
  std::size_t description_bytes;
  std::uint64_t description_fnv;
};

// Expected values for one numeric argument. There is no field for whether it is required: the test
// derives that from default_value, so an argument that is both required and defaulted, or neither,
// can't be described here.
struct Arg {
  // Key used by expected_of, matched as a whole string. Entries for reverb are not picked up for
  // reverb_stereo, and the other way round.
  std::string_view op;
  std::string_view name;
  std::string_view label;
  // Either "float" or "int". The bounds and the default are doubles in both cases, so the int
  // argument octave is written as -4.0 to 4.0 with default 0.0.
  std::string_view kind;
  double min;
  double max;
  // kNone says that the argument has no default, and the test then expects it to be required. A
  // default of 0.0 is a real value: oscillator.freq_hz has kNone and must be required,
  // oscillator.detune has 0.0 and must not be.
  std::optional<double> default_value;
  std::string_view binding;
  // Only "rate" and "time" mark a sync role. The name of the argument does not settle it:
  // phasor.rate_hz expects "rate", while ensemble.rate_hz and flanger.rate_hz expect "none".
  std::string_view sync_role;
  std::string_view unit;
  // Independent of the argument's name and unit as well. The gain_db argument has role "gain_db"
  // on the op gain_db but "generic" on bell_hz and both shelves, and time_s is "delay_time" on
  // delay but "generic" on ping_pong.
  std::string_view role;
  std::size_t doc_bytes;
  std::uint64_t doc_fnv;
};

// Expected values for an argument that selects or refers to something instead of holding a number
// in a range. Here required is a column of its own, because there is no default value to derive it
// from.
struct StructArg {
  std::string_view op;
  std::string_view name;
  std::string_view kind;
  bool required;
  // Order counts, since the test joins the allowed values in catalog order and compares one
  // string. Kinds other than "enum" expect an empty list. No choice may contain a comma, or two
  // different lists could join to the same string.
  std::string_view choices;  // comma-joined
};

// A text compared in full, so that a mismatch shows which bytes differ and not just two unequal
// fingerprints.
struct WholeText {
  std::string_view op;
  // The empty string works as a marker because it selects the description branch before any
  // argument lookup takes place.
  std::string_view arg;  // "" for the op's description
  std::string_view text;
};

// One row per catalog entry, with positions running from 0 to 61. The size check in the row test,
// together with each position being used once, is what makes the test cover the whole catalog. A
// new op needs a row here, and one inserted in the middle also needs every later position raised
// by one. The literal for lin_to_db is split after \x92 because a hex escape takes as many hex
// digits as follow, and the d of dB is one; db_to_lin needs no split, since L is not a hex digit.
constexpr Row kRows[] = {
    {0, "noise", "White Noise", "noise", "source", 0, 1, "voice", "linear", "audio", false, false, "none", "", kNone, -1, "none", 31u, 0xa8d8d4348f07c9edull},
    {1, "oscillator", "Oscillator", "oscillator", "source", 0, 1, "voice", "linear", "audio", false, false, "none", "", kNone, -1, "oscillator", 655u, 0xadceeec508ab1f1aull},
    {2, "sample", "Sampler", "oscillator", "source", 0, 1, "voice", "linear", "audio", false, false, "none", "", kNone, -1, "sample", 328u, 0x68afed7c557ce5c5ull},
    {3, "granular", "Granular", "oscillator", "source", 0, 1, "voice", "linear", "audio", false, false, "none", "", kNone, -1, "sample", 148u, 0x00fdc173c0c4f6daull},
    {4, "convolve", "Convolution", "effect", "effect", 1, 1, "master", "linear", "audio", false, false, "none", "", kNone, -1, "sample", 203u, 0x1d0a70d6b5fc1b6cull},
    {5, "pink_noise", "Pink Noise", "noise", "source", 0, 1, "voice", "linear", "audio", false, false, "none", "", kNone, -1, "none", 64u, 0xa6e45ace4fec4131ull},
    {6, "brown_noise", "Brown Noise", "noise", "source", 0, 1, "voice", "linear", "audio", false, false, "none", "", kNone, -1, "none", 46u, 0x1127c10cab16a97bull},
    {7, "dc", "Constant", "utility", "constant", 0, 1, "either", "linear", "control", false, false, "none", "constant 0", kNone, -1, "none", 108u, 0x64797bcffa0d36f7ull},
    {8, "phasor", "Phasor", "modulator", "source", 0, 1, "either", "linear", "control", false, false, "none", "one", kNone, -1, "none", 299u, 0x6d6102fcde8d9b54ull},
    {9, "lfo", "LFO", "modulator", "source", 0, 1, "either", "linear", "control", false, false, "none", "one", kNone, -1, "none", 411u, 0xdbe344479daf1fbeull},
    {10, "env", "Envelope Follower", "modulator", "filter", 1, 1, "either", "linear", "control", false, false, "none", "", kNone, -1, "none", 316u, 0xbdc92ef99d18a5a4ull},
    {11, "curve", "Curve LFO", "modulator", "source", 0, 1, "either", "linear", "control", false, false, "none", "constant 0", kNone, -1, "none", 445u, 0x36b6cdb75aa1b5f6ull},
    {12, "note_hz", "Note Pitch", "utility", "source", 0, 1, "voice", "linear", "pitch", false, false, "none", "note_pitch", kNone, -1, "none", 233u, 0xee33afaa4ea6513cull},
    {13, "ext_in", "Ext In", "utility", "source", 0, 1, "either", "linear", "audio", false, false, "none", "", kNone, -1, "none", 542u, 0xaaca7fec3c9f98a3ull},
    {14, "adsr", "ADSR", "envelope", "source", 0, 1, "voice", "linear", "control", false, false, "none", "zero", kNone, -1, "none", 562u, 0xcd0a62e13c1901caull},
    {15, "lowpass_hz", "Lowpass", "filter", "filter", 1, 1, "voice", "linear", "audio", false, false, "none", "", 8.0, -1, "none", 44u, 0x741bb45e8743e4a3ull},
    {16, "highpass_hz", "Highpass", "filter", "filter", 1, 1, "voice", "linear", "audio", false, false, "blocks", "", 8.0, -1, "none", 45u, 0xa34373b92ad7247full},
    {17, "bandpass_hz", "Bandpass", "filter", "filter", 1, 1, "voice", "linear", "audio", false, false, "none", "", 8.0, -1, "none", 36u, 0xd65aee1399f0c741ull},
    {18, "notch_hz", "Notch", "filter", "filter", 1, 1, "voice", "linear", "audio", false, false, "none", "", kNone, -1, "none", 44u, 0xdbfdd338a86b1661ull},
    {19, "peak_hz", "Peak", "filter", "filter", 1, 1, "voice", "linear", "audio", false, false, "none", "", kNone, -1, "none", 42u, 0x2425c4f5f1656d0eull},
    {20, "bell_hz", "Bell EQ", "filter", "filter", 1, 1, "either", "linear", "audio", false, false, "none", "", kNone, -1, "none", 141u, 0xe6baec47d9b8db02ull},
    {21, "lowshelf_hz", "Low Shelf", "filter", "filter", 1, 1, "either", "linear", "audio", false, false, "none", "", kNone, -1, "none", 65u, 0x2919511535a8a773ull},
    {22, "highshelf_hz", "High Shelf", "filter", "filter", 1, 1, "either", "linear", "audio", false, false, "none", "", kNone, -1, "none", 66u, 0xb4f848c5ee2bc117ull},
    {23, "morph_hz", "Morph Filter", "filter", "filter", 1, 1, "voice", "linear", "audio", false, false, "none", "", kNone, -1, "none", 93u, 0xa75552a79eac91a5ull},
    {24, "dcblock_hz", "DC Blocker", "filter", "filter", 1, 1, "either", "linear", "audio", false, false, "blocks", "", kNone, -1, "none", 62u, 0x9e4742cf5cbf580bull},
    {25, "delay", "Delay", "effect", "filter", 1, 1, "master", "linear", "audio", false, false, "none", "", kNone, -1, "none", 125u, 0x288631b7fbbdd019ull},
    {26, "follow", "Smoother", "modulator", "filter", 1, 1, "either", "linear", "control", false, false, "none", "", kNone, -1, "none", 320u, 0x5626c46ad4c56b04ull},
    {27, "gain_computer", "Gain Computer", "modulator", "filter", 1, 1, "either", "linear", "control", true, false, "none", "", kNone, -1, "none", 422u, 0x2e5c4a8087ef98aaull},
    {28, "lin_to_db", "Lin\xE2\x86\x92" "dB", "modulator", "filter", 1, 1, "either", "linear", "control", true, false, "none", "", kNone, -1, "none", 131u, 0x504e3cb784ddd1ccull},
    {29, "db_to_lin", "dB\xE2\x86\x92Lin", "modulator", "filter", 1, 1, "either", "linear", "control", true, false, "none", "", kNone, -1, "none", 65u, 0x20269843d8ebede8ull},
    {30, "gain_db", "Gain", "amp", "filter", 1, 1, "either", "linear", "passthrough", true, true, "none", "", kNone, -1, "none", 38u, 0xa908c83194485c51ull},
    {31, "clip", "Clip", "effect", "effect", 1, 1, "either", "nonlinear", "audio", false, false, "none", "", kNone, -1, "none", 64u, 0x1ea0569133ed9a3bull},
    {32, "saturate", "Saturate", "effect", "effect", 1, 1, "either", "nonlinear", "audio", false, false, "none", "", kNone, -1, "none", 244u, 0x5c3852e226fd02feull},
    {33, "exciter", "Exciter", "effect", "effect", 1, 1, "either", "nonlinear", "audio", false, false, "none", "", kNone, -1, "none", 238u, 0x94e5d4bccac3df8bull},
    {34, "bitcrush", "Bitcrush", "effect", "effect", 1, 1, "either", "aliased", "audio", false, false, "none", "", kNone, -1, "none", 270u, 0xe1946c0b8c37bbcaull},
    {35, "wavefolder", "Wavefolder", "effect", "effect", 1, 1, "either", "linear", "audio", false, false, "none", "", kNone, -1, "none", 252u, 0x55015e265ee43b17ull},
    {36, "normalize", "Normalize", "amp", "effect", 1, 1, "either", "linear", "audio", false, false, "none", "", kNone, -1, "none", 304u, 0x385e2bbf5e8d2749ull},
    {37, "drywet", "Dry/Wet", "effect", "effect", 1, 1, "either", "linear", "audio", false, false, "none", "", kNone, -1, "none", 689u, 0x5e89fbac18a7c1caull},
    {38, "vca", "VCA", "amp", "effect", 1, 1, "either", "linear", "passthrough", true, true, "none", "", kNone, -1, "none", 88u, 0xda938c629cf56588ull},
    {39, "scale", "Scale", "utility", "filter", 1, 1, "either", "linear", "passthrough", true, true, "none", "", kNone, -1, "none", 378u, 0x49c580c94707af87ull},
    {40, "fm_op", "FM Operator", "oscillator", "source", 0, 1, "voice", "linear", "audio", false, false, "none", "", kNone, -1, "none", 486u, 0x9614e21e0a5370e1ull},
    {41, "curve_shape", "Curve Shaper", "modulator", "effect", 1, 1, "either", "linear", "passthrough", true, false, "none", "", kNone, -1, "none", 294u, 0x9258efc3c7244bbdull},
    {42, "spectral", "Spectral", "effect", "effect", 1, 1, "master", "linear", "audio", false, false, "none", "", kNone, 1024, "none", 162u, 0x621be0c522df15c2ull},
    {43, "autotune", "Auto-Tune", "effect", "effect", 1, 1, "either", "linear", "audio", false, false, "none", "", kNone, 1024, "none", 138u, 0xf9f4ecc66c11935eull},
    {44, "compressor", "Compressor", "effect", "effect", 1, 1, "either", "linear", "audio", false, false, "none", "", kNone, -1, "none", 155u, 0x7beb52f89b640065ull},
    {45, "upward_compressor", "Upward Compressor", "effect", "effect", 1, 1, "either", "linear", "audio", false, false, "none", "", kNone, -1, "none", 166u, 0x5292366150c99756ull},
    {46, "moog_hz", "Ladder", "filter", "filter", 1, 1, "voice", "nonlinear", "audio", false, false, "none", "", 0.9, -1, "none", 419u, 0x64f35a2a87b234e0ull},
    {47, "allpass_hz", "Allpass", "filter", "filter", 1, 1, "voice", "linear", "audio", false, false, "none", "", kNone, -1, "none", 99u, 0xcb3edc00ae6f706eull},
    {48, "limiter", "Limiter", "effect", "effect", 1, 1, "either", "linear", "audio", false, false, "none", "", kNone, -1, "none", 68u, 0x91cf8a0861320ec6ull},
    {49, "glue", "Glue", "effect", "effect", 1, 1, "master", "nonlinear", "audio", false, false, "none", "", kNone, -1, "none", 244u, 0x66f7e86c01dc32cfull},
    {50, "chorus", "Chorus", "effect", "effect", 1, 1, "master", "linear", "audio", false, false, "none", "", kNone, -1, "none", 67u, 0xaef183ceea27dfcfull},
    {51, "ensemble", "Ensemble", "effect", "effect", 1, 2, "master", "linear", "audio", false, false, "none", "", kNone, -1, "none", 228u, 0xeed698b3d30eceaaull},
    {52, "reverb", "Reverb", "effect", "effect", 1, 1, "master", "linear", "audio", false, false, "none", "", kNone, -1, "none", 49u, 0x94cc6cc1206e9479ull},
    {53, "reverb_stereo", "Stereo Reverb", "effect", "effect", 2, 2, "master", "linear", "audio", false, false, "none", "", kNone, -1, "none", 198u, 0x355d7ca71388f6a0ull},
    {54, "pan", "Pan", "effect", "effect", 1, 2, "either", "linear", "audio", false, false, "none", "", kNone, -1, "none", 75u, 0x4cf565850d0a88a5ull},
    {55, "widener", "Widener", "effect", "effect", 1, 2, "master", "linear", "audio", false, false, "none", "", kNone, -1, "none", 76u, 0x76acffeba5a9df20ull},
    {56, "ping_pong", "Ping-Pong Delay", "effect", "effect", 1, 2, "master", "linear", "audio", false, false, "none", "", kNone, -1, "none", 241u, 0xa0f352a333af13b5ull},
    {57, "mid_side", "Mid/Side", "effect", "effect", 2, 2, "master", "linear", "audio", false, false, "none", "", kNone, -1, "none", 114u, 0xb5bbb9e766fbc0ffull},
    {58, "pluck", "Pluck", "effect", "effect", 1, 1, "voice", "linear", "audio", false, false, "accumulates", "", kNone, -1, "none", 73u, 0xedcf07fc87c4b89dull},
    {59, "flanger", "Flanger", "effect", "effect", 1, 1, "master", "linear", "audio", false, false, "none", "", kNone, -1, "none", 57u, 0x7af818d0da65ae83ull},
    {60, "phaser", "Phaser", "effect", "effect", 1, 1, "master", "linear", "audio", false, false, "none", "", kNone, -1, "none", 47u, 0xee98673ac495cd88ull},
    {61, "pass", "Pass", "utility", "passthrough", 1, 1, "either", "linear", "passthrough", true, true, "none", "", kNone, -1, "none", 66u, 0x84196c5171bd0e78ull},
};

// Groups may stand in any order, and do: convolve comes after curve_shape here but before it in
// the catalog. Inside a group the order is the argument order and is compared by index. Some texts
// are shared: the phase arguments of phasor, lfo, curve and curve_shape all expect 133 bytes and
// the same fingerprint, so rewording that text in the catalog means updating four entries. The
// phase of oscillator has its own text of 150 bytes.
constexpr Arg kArgs[] = {
    {"oscillator", "freq_hz", "Freq", "float", 0.0, 20000.0, kNone, "macro", "none", "Hz", "frequency", 27u, 0x71a56140ec85153full},
    {"oscillator", "width", "Width", "float", 0.01, 0.99, 0.5, "macro", "none", "Plain", "generic", 131u, 0xa0be9871c3ba5a7bull},
    {"oscillator", "position", "Position", "float", 0.0, 1.0, 0.0, "macro", "none", "Plain", "generic", 124u, 0xc8f9b4a05f24e6dfull},
    {"oscillator", "octave", "Octave", "int", -4.0, 4.0, 0.0, "setting", "none", "Plain", "generic", 111u, 0x74ce5a7d35ed0a9cull},
    {"oscillator", "detune", "Detune", "float", -100.0, 100.0, 0.0, "live", "none", "Cents", "generic", 203u, 0x40f04301942776d5ull},
    {"oscillator", "unison", "Unison", "int", 1.0, 16.0, 1.0, "setting", "none", "Plain", "generic", 355u, 0xb8477b400e100217ull},
    {"oscillator", "unison_detune", "Unison Detune", "float", 0.0, 50.0, 0.0, "live", "none", "Cents", "generic", 179u, 0x6c816f566f783075ull},
    {"oscillator", "unison_width", "Unison Width", "float", 0.0, 1.0, 0.0, "live", "none", "Plain", "generic", 154u, 0x3a3529813796bab0ull},
    {"oscillator", "phase", "Phase", "float", 0.0, 360.0, 0.0, "setting", "none", "Degrees", "generic", 150u, 0x6076a9518baae365ull},
    {"oscillator", "phase_mod", "Phase Mod", "float", -10000.0, 10000.0, 0.0, "live", "none", "Radians", "signal_inlet", 264u, 0xc505deed77e5c0c8ull},
    {"sample", "speed", "Speed", "float", 0.01, 8.0, 1.0, "setting", "none", "Plain", "generic", 243u, 0x50bcca8152aec234ull},
    {"granular", "position", "Position", "float", 0.0, 1.0, 0.0, "macro", "none", "Plain", "generic", 80u, 0x5383845f721b3d93ull},
    {"granular", "grain_size_ms", "Grain Size", "float", 1.0, 500.0, kNone, "live", "none", "Seconds", "generic", 117u, 0x5dad8a066ca73f7cull},
    {"granular", "density_hz", "Density", "float", 1.0, 200.0, kNone, "live", "none", "Hz", "generic", 116u, 0xc06c3da64ccc755cull},
    {"granular", "pitch", "Pitch", "float", 0.0, 4.0, kNone, "live", "none", "Plain", "generic", 172u, 0x1286f149cd2f8e89ull},
    {"granular", "jitter", "Jitter", "float", 0.0, 1.0, 0.0, "live", "none", "Plain", "generic", 82u, 0x8dc5b0480b130084ull},
    {"dc", "value", "Value", "float", -10.0, 10.0, kNone, "macro", "none", "Plain", "dc_value", 41u, 0x7cd7014a059d7e11ull},
    {"phasor", "rate_hz", "Rate", "float", 0.01, 20.0, kNone, "live", "rate", "Hz", "generic", 138u, 0x7e4763b272e0be5full},
    {"phasor", "phase", "Phase", "float", 0.0, 360.0, 0.0, "setting", "none", "Degrees", "generic", 133u, 0xcd5cc8bbce8d50e5ull},
    {"lfo", "rate_hz", "Rate", "float", 0.01, 20.0, kNone, "live", "rate", "Hz", "generic", 62u, 0x4ef74d09ac33ea40ull},
    {"lfo", "phase", "Phase", "float", 0.0, 360.0, 0.0, "setting", "none", "Degrees", "generic", 133u, 0xcd5cc8bbce8d50e5ull},
    {"env", "attack_s", "Attack", "float", 0.0, 1.0, kNone, "live", "none", "Seconds", "generic", 100u, 0x0fa2e0bfa22fe00cull},
    {"env", "release_s", "Release", "float", 0.0, 2.0, kNone, "live", "none", "Seconds", "generic", 88u, 0x527bfde6418c76a4ull},
    {"curve", "rate_hz", "Rate", "float", 0.01, 20.0, kNone, "live", "rate", "Hz", "generic", 64u, 0x6de40b131149aca7ull},
    {"curve", "phase", "Phase", "float", 0.0, 360.0, 0.0, "setting", "none", "Degrees", "generic", 133u, 0xcd5cc8bbce8d50e5ull},
    {"ext_in", "bus", "Bus", "int", 0.0, 7.0, 0.0, "setting", "none", "Plain", "generic", 154u, 0x5d248a3203f56c9aull},
    {"adsr", "attack_s", "Attack", "float", 0.0, 10.0, kNone, "live", "none", "Seconds", "generic", 97u, 0xf936d9f1c592d81dull},
    {"adsr", "decay_s", "Decay", "float", 0.0, 10.0, kNone, "live", "none", "Seconds", "generic", 68u, 0xf0b5d4201aa1ddd3ull},
    {"adsr", "sustain", "Sustain", "float", 0.0, 1.0, kNone, "live", "none", "Plain", "generic", 67u, 0x84aa45e5f502fbbeull},
    {"adsr", "release_s", "Release", "float", 0.0, 10.0, kNone, "live", "none", "Seconds", "generic", 64u, 0x0936bf50df15dc71ull},
    {"adsr", "attack_curve", "Attack Curve", "float", -8.0, 8.0, 0.0, "live", "none", "Plain", "generic", 188u, 0xd0a114466fea5ecfull},
    {"adsr", "decay_curve", "Decay Curve", "float", -8.0, 8.0, 3.5, "live", "none", "Plain", "generic", 200u, 0xf935ce8364eeaa89ull},
    {"adsr", "release_curve", "Release Curve", "float", -8.0, 8.0, 3.5, "live", "none", "Plain", "generic", 160u, 0x09c561f62db7c8a4ull},
    {"follow", "time_s", "Time", "float", 0.0001, 5.0, kNone, "live", "none", "Seconds", "smoothing_time", 64u, 0x7938757f9a122563ull},
    {"gain_computer", "threshold_db", "Threshold", "float", -60.0, 0.0, -20.0, "macro", "none", "Decibels", "generic", 60u, 0x8b747a397f17b923ull},
    {"gain_computer", "ratio", "Ratio", "float", 1.0, 20.0, 4.0, "macro", "none", "Ratio", "generic", 78u, 0x059044d3ec41b28bull},
    {"gain_computer", "knee_db", "Knee", "float", 0.0, 24.0, 6.0, "macro", "none", "Decibels", "generic", 75u, 0x3795f21df424aeceull},
    {"lin_to_db", "floor_db", "Floor", "float", -120.0, 0.0, -120.0, "setting", "none", "Decibels", "generic", 73u, 0xe60212528af98ff5ull},
    {"scale", "factor", "Factor", "float", -10000.0, 10000.0, 1.0, "macro", "none", "Multiplier", "gain", 249u, 0x2fcecf81d1c6aad1ull},
    {"scale", "offset", "Offset", "float", -20000.0, 20000.0, 0.0, "macro", "none", "Plain", "generic", 122u, 0xe2ceed2cf4f30957ull},
    {"fm_op", "freq_hz", "Freq", "float", 0.0, 20000.0, kNone, "macro", "none", "Hz", "frequency", 109u, 0x376e129b0fda8addull},
    {"fm_op", "phase_mod", "Phase Mod", "float", -10000.0, 10000.0, 0.0, "live", "none", "Radians", "signal_inlet", 259u, 0x0a82a3a90900fc4cull},
    {"fm_op", "feedback", "Feedback", "float", 0.0, 8.0, 0.0, "live", "none", "Percent", "signal_inlet", 186u, 0x79136e078bfd767cull},
    {"curve_shape", "phase", "Phase", "float", 0.0, 360.0, 0.0, "setting", "none", "Degrees", "generic", 133u, 0xcd5cc8bbce8d50e5ull},
    {"convolve", "mix", "Mix", "float", 0.0, 1.0, 1.0, "macro", "none", "Plain", "generic", 92u, 0x9de100bedf08d94aull},
    {"lowpass_hz", "cutoff_hz", "Cutoff", "float", 20.0, 20000.0, kNone, "macro", "none", "Hz", "cutoff", 25u, 0x55119092ac2c2b87ull},
    {"lowpass_hz", "q", "Q", "float", 0.1, 10.0, kNone, "macro", "none", "Plain", "resonance", 14u, 0x79da86e05d13acd5ull},
    {"highpass_hz", "cutoff_hz", "Cutoff", "float", 20.0, 20000.0, kNone, "macro", "none", "Hz", "cutoff", 26u, 0xc0386a39d25d4bcbull},
    {"highpass_hz", "q", "Q", "float", 0.1, 10.0, kNone, "macro", "none", "Plain", "resonance", 14u, 0x79da86e05d13acd5ull},
    {"bandpass_hz", "cutoff_hz", "Cutoff", "float", 20.0, 20000.0, kNone, "macro", "none", "Hz", "cutoff", 26u, 0xadd36d6734c4d5eeull},
    {"bandpass_hz", "q", "Q", "float", 0.1, 10.0, kNone, "macro", "none", "Plain", "resonance", 35u, 0x0fdfd64741959439ull},
    {"notch_hz", "cutoff_hz", "Cutoff", "float", 20.0, 20000.0, kNone, "macro", "none", "Hz", "cutoff", 23u, 0x35d59220ad41c5f8ull},
    {"notch_hz", "q", "Q", "float", 0.1, 10.0, kNone, "macro", "none", "Plain", "resonance", 14u, 0x79da86e05d13acd5ull},
    {"peak_hz", "cutoff_hz", "Cutoff", "float", 20.0, 20000.0, kNone, "macro", "none", "Hz", "cutoff", 22u, 0xed6cbb1965781453ull},
    {"peak_hz", "q", "Q", "float", 0.1, 10.0, kNone, "macro", "none", "Plain", "resonance", 14u, 0x79da86e05d13acd5ull},
    {"bell_hz", "cutoff_hz", "Cutoff", "float", 20.0, 20000.0, kNone, "macro", "none", "Hz", "cutoff", 50u, 0x97fe506b2ab50416ull},
    {"bell_hz", "q", "Q", "float", 0.1, 10.0, kNone, "macro", "none", "Plain", "resonance", 34u, 0x868ae1477a47d6efull},
    {"bell_hz", "gain_db", "Gain", "float", -24.0, 24.0, kNone, "macro", "none", "Decibels", "generic", 42u, 0xdde4b8b4f2835618ull},
    {"lowshelf_hz", "cutoff_hz", "Cutoff", "float", 20.0, 20000.0, kNone, "macro", "none", "Hz", "cutoff", 50u, 0x97fe506b2ab50416ull},
    {"lowshelf_hz", "q", "Q", "float", 0.1, 10.0, kNone, "macro", "none", "Plain", "resonance", 34u, 0x868ae1477a47d6efull},
    {"lowshelf_hz", "gain_db", "Gain", "float", -24.0, 24.0, kNone, "macro", "none", "Decibels", "generic", 42u, 0xdde4b8b4f2835618ull},
    {"highshelf_hz", "cutoff_hz", "Cutoff", "float", 20.0, 20000.0, kNone, "macro", "none", "Hz", "cutoff", 50u, 0x97fe506b2ab50416ull},
    {"highshelf_hz", "q", "Q", "float", 0.1, 10.0, kNone, "macro", "none", "Plain", "resonance", 34u, 0x868ae1477a47d6efull},
    {"highshelf_hz", "gain_db", "Gain", "float", -24.0, 24.0, kNone, "macro", "none", "Decibels", "generic", 42u, 0xdde4b8b4f2835618ull},
    {"morph_hz", "cutoff_hz", "Cutoff", "float", 20.0, 20000.0, kNone, "macro", "none", "Hz", "cutoff", 17u, 0x88087c0d22f8419cull},
    {"morph_hz", "q", "Q", "float", 0.1, 10.0, kNone, "macro", "none", "Plain", "resonance", 14u, 0x79da86e05d13acd5ull},
    {"morph_hz", "morph", "Morph", "float", -1.0, 1.0, kNone, "macro", "none", "Plain", "generic", 86u, 0x611969767ca1b100ull},
    {"dcblock_hz", "cutoff_hz", "Cutoff", "float", 1.0, 500.0, kNone, "live", "none", "Hz", "cutoff", 63u, 0xc994185f8b6fbc54ull},
    {"delay", "time_s", "Time", "float", 0.0, 2.0, kNone, "macro", "time", "Seconds", "delay_time", 121u, 0xe3049617bedb8771ull},
    {"gain_db", "gain_db", "Gain", "float", -48.0, 48.0, kNone, "macro", "none", "Decibels", "gain_db", 17u, 0x73e599fa23723a8aull},
    {"saturate", "drive", "Drive", "float", 0.1, 100.0, kNone, "macro", "none", "Multiplier", "generic", 71u, 0xeb4da6f0bc68fd0bull},
    {"exciter", "amount", "Amount", "float", 0.0, 1.0, kNone, "macro", "none", "Plain", "generic", 78u, 0x9877052c754d90deull},
    {"exciter", "freq_hz", "Freq", "float", 1000.0, 12000.0, kNone, "setting", "none", "Hz", "generic", 75u, 0xc9d0c717bffca11aull},
    {"bitcrush", "bits", "Bits", "float", 1.0, 16.0, kNone, "live", "none", "Plain", "generic", 121u, 0x847211d0c9ee24abull},
    {"bitcrush", "downsample", "Downsample", "float", 1.0, 64.0, 1.0, "setting", "none", "Plain", "generic", 172u, 0x7248bb55f7a09048ull},
    {"wavefolder", "drive", "Drive", "float", 0.1, 20.0, kNone, "macro", "none", "Multiplier", "generic", 192u, 0x8a0c67d68fb2c3daull},
    {"normalize", "target", "Target", "float", 0.0, 1.0, 0.3, "live", "none", "Plain", "generic", 126u, 0xf992a55d4208bf6bull},
    {"normalize", "time_s", "Time", "float", 0.01, 2.0, 0.3, "live", "none", "Seconds", "generic", 147u, 0x36fa673b8bd3b99eull},
    {"drywet", "wet", "Wet", "float", -10.0, 10.0, 0.0, "live", "none", "Plain", "signal_inlet", 276u, 0x2e81682e854a26a2ull},
    {"drywet", "mix", "Mix", "float", 0.0, 1.0, 0.5, "macro", "none", "Plain", "generic", 112u, 0xac871f9043e5d6ffull},
    {"vca", "gain", "Gain", "float", 0.0, 1.0, 0.0, "macro", "none", "Gain", "gain", 255u, 0xa0e0ebb5b82e7bf9ull},
    {"autotune", "strength", "Strength", "float", 0.0, 1.0, 1.0, "live", "none", "Percent", "generic", 48u, 0x1a32fdedeaeb4c6aull},
    {"autotune", "retune_s", "Retune", "float", 0.0, 0.25, 0.03, "live", "none", "Seconds", "generic", 53u, 0xf1548f94d4d180a7ull},
    {"compressor", "threshold_db", "Threshold", "float", -60.0, 0.0, kNone, "macro", "none", "Decibels", "generic", 41u, 0x7c173b8bbc9433c6ull},
    {"compressor", "ratio", "Ratio", "float", 1.0, 20.0, kNone, "macro", "none", "Ratio", "generic", 84u, 0x1fc260704067512eull},
    {"compressor", "attack_s", "Attack", "float", 0.0, 1.0, kNone, "live", "none", "Seconds", "generic", 43u, 0xb43270243e2cac51ull},
    {"compressor", "release_s", "Release", "float", 0.0, 2.0, kNone, "live", "none", "Seconds", "generic", 44u, 0x8c0fcc79111f6046ull},
    {"compressor", "makeup_db", "Makeup", "float", 0.0, 24.0, kNone, "macro", "none", "Decibels", "generic", 25u, 0xf89b799f4fed325aull},
    {"compressor", "key", "Key", "float", 0.0, 1.0, 0.0, "setting", "none", "Plain", "signal_inlet", 227u, 0x3c1adcf83abccab4ull},
    {"upward_compressor", "threshold_db", "Threshold", "float", -60.0, 0.0, kNone, "macro", "none", "Decibels", "generic", 41u, 0x7c173b8bbc9433c6ull},
    {"upward_compressor", "ratio", "Ratio", "float", 1.0, 20.0, kNone, "macro", "none", "Ratio", "generic", 84u, 0x1fc260704067512eull},
    {"upward_compressor", "attack_s", "Attack", "float", 0.0, 1.0, kNone, "live", "none", "Seconds", "generic", 43u, 0xb43270243e2cac51ull},
    {"upward_compressor", "release_s", "Release", "float", 0.0, 2.0, kNone, "live", "none", "Seconds", "generic", 44u, 0x8c0fcc79111f6046ull},
    {"upward_compressor", "makeup_db", "Makeup", "float", 0.0, 24.0, kNone, "macro", "none", "Decibels", "generic", 25u, 0xf89b799f4fed325aull},
    {"upward_compressor", "key", "Key", "float", 0.0, 1.0, 0.0, "setting", "none", "Plain", "signal_inlet", 227u, 0x3c1adcf83abccab4ull},
    {"moog_hz", "cutoff_hz", "Cutoff", "float", 20.0, 20000.0, kNone, "macro", "none", "Hz", "cutoff", 32u, 0x6b24ae886f6c33ddull},
    {"moog_hz", "q", "Q", "float", 0.0, 1.0, kNone, "macro", "none", "Plain", "resonance", 69u, 0x4065f2c19a2ffcbdull},
    {"allpass_hz", "cutoff_hz", "Cutoff", "float", 20.0, 20000.0, kNone, "macro", "none", "Hz", "cutoff", 25u, 0x97517f836388ab2cull},
    {"allpass_hz", "q", "Q", "float", 0.1, 10.0, kNone, "macro", "none", "Plain", "resonance", 10u, 0xf5e63d7b60ce87e4ull},
    {"limiter", "attack_s", "Attack", "float", 0.0, 1.0, kNone, "live", "none", "Seconds", "generic", 64u, 0xfb978a0b82ec6e1cull},
    {"limiter", "release_s", "Release", "float", 0.0, 5.0, kNone, "live", "none", "Seconds", "generic", 62u, 0x653233285946eea0ull},
    {"glue", "amount", "Amount", "float", 0.0, 1.0, kNone, "macro", "none", "Plain", "generic", 89u, 0xdd6ce12e6bbc59d8ull},
    {"chorus", "separation_s", "Separation", "float", 0.0, 0.05, kNone, "live", "none", "Seconds", "generic", 66u, 0x01888d9ad9ac9fcaull},
    {"chorus", "variation_s", "Variation", "float", 0.0, 0.05, kNone, "live", "none", "Seconds", "generic", 45u, 0xdb16666da58fa680ull},
    {"chorus", "mod_hz", "Mod", "float", 0.0, 10.0, kNone, "macro", "none", "Hz", "generic", 47u, 0x6984e052d69930e8ull},
    {"ensemble", "rate_hz", "Rate", "float", 0.05, 8.0, kNone, "macro", "none", "Hz", "generic", 49u, 0xf448c92423a72a60ull},
    {"ensemble", "depth", "Depth", "float", 0.0, 1.0, kNone, "macro", "none", "Plain", "generic", 69u, 0xc748192f1fbdcd58ull},
    {"ensemble", "mix", "Mix", "float", 0.0, 1.0, 0.5, "macro", "none", "Plain", "generic", 52u, 0x2fdbdfc2677f7f5dull},
    {"reverb", "room_size", "Room Size", "float", 10.0, 30.0, kNone, "live", "none", "Metres", "generic", 79u, 0xf9bda08e8c8cc0eeull},
    {"reverb", "time_s", "Time", "float", 0.3, 12.0, kNone, "macro", "none", "Seconds", "generic", 36u, 0x430ebd4adb62530bull},
    {"reverb", "damping", "Damping", "float", 0.0, 1.0, kNone, "macro", "none", "Percent", "generic", 51u, 0xc74342ee212d3ddcull},
    {"reverb", "mix", "Mix", "float", 0.0, 1.0, 1.0, "macro", "none", "Plain", "generic", 124u, 0xbcf337d77bf29074ull},
    {"reverb_stereo", "room_size", "Room Size", "float", 10.0, 30.0, kNone, "live", "none", "Metres", "generic", 79u, 0xf9bda08e8c8cc0eeull},
    {"reverb_stereo", "time_s", "Time", "float", 0.3, 12.0, kNone, "live", "none", "Seconds", "generic", 54u, 0xd2a97a7b4ac3b574ull},
    {"reverb_stereo", "damping", "Damping", "float", 0.0, 1.0, kNone, "live", "none", "Percent", "generic", 69u, 0x76e20c4fdd422d87ull},
    {"reverb_stereo", "mix", "Mix", "float", 0.0, 1.0, 1.0, "macro", "none", "Plain", "generic", 125u, 0xd21876fe26834929ull},
    {"pan", "pan", "Pan", "float", -1.0, 1.0, kNone, "live", "none", "Plain", "generic", 68u, 0x098e37eb21c01bb8ull},
    {"widener", "width", "Width", "float", 0.0, 1.0, kNone, "live", "none", "Plain", "generic", 71u, 0x35e54a5e2643b93aull},
    {"ping_pong", "time_s", "Time", "float", 0.02, 2.0, kNone, "live", "time", "Seconds", "generic", 130u, 0x94dc61db6ae44fe6ull},
    {"ping_pong", "feedback", "Feedback", "float", 0.0, 0.95, kNone, "live", "none", "Percent", "generic", 53u, 0x41041df5e1965813ull},
    {"mid_side", "width", "Width", "float", 0.0, 2.0, kNone, "live", "none", "Plain", "generic", 86u, 0xe9e57623fea2a5f7ull},
    {"pluck", "freq_hz", "Freq", "float", 20.0, 5000.0, kNone, "macro", "none", "Hz", "frequency", 19u, 0xe15cb121764be119ull},
    {"pluck", "decay_per_s", "Decay Per", "float", 0.0, 1.0, kNone, "macro", "none", "Percent", "generic", 52u, 0x1459df5809e67189ull},
    {"pluck", "damping", "Damping", "float", 0.0, 1.0, kNone, "macro", "none", "Percent", "generic", 43u, 0xbdd2c7a63cc45022ull},
    {"flanger", "rate_hz", "Rate", "float", 0.01, 10.0, kNone, "macro", "none", "Hz", "generic", 20u, 0x3ee13e63a883424bull},
    {"flanger", "feedback", "Feedback", "float", -0.95, 0.95, kNone, "macro", "none", "Percent", "generic", 57u, 0xea86d3fdbed076deull},
    {"flanger", "min_delay_s", "Min Delay", "float", 0.0, 0.02, kNone, "live", "none", "Seconds", "generic", 67u, 0xbcf884568cb5d29aull},
    {"flanger", "max_delay_s", "Max Delay", "float", 0.0, 0.02, kNone, "live", "none", "Seconds", "generic", 65u, 0x79215f4ab535bfe0ull},
    {"phaser", "rate_hz", "Rate", "float", 0.01, 10.0, kNone, "macro", "none", "Hz", "generic", 20u, 0x3ee13e63a883424bull},
    {"phaser", "feedback", "Feedback", "float", 0.0, 0.95, kNone, "macro", "none", "Percent", "generic", 57u, 0x4243cb91b00eabe5ull},
};

// Same grouping rule as kArgs: order matters only among entries of one op, such as content, sync
// and direction for lfo. An op with no entry here is expected to have no struct arguments at all,
// so leaving one out is a failure and not a gap in coverage. The choices of autotune.key must
// follow the catalog's order, starting at c.
constexpr StructArg kStructArgs[] = {
    {"oscillator", "source", "source", false, ""},
    {"sample", "sample", "sample", true, ""},
    {"granular", "sample", "sample", true, ""},
    {"phasor", "sync", "sync_mode", false, ""},
    {"phasor", "direction", "direction", false, ""},
    {"lfo", "content", "content", false, ""},
    {"lfo", "sync", "sync_mode", false, ""},
    {"lfo", "direction", "direction", false, ""},
    {"curve", "content", "content", false, ""},
    {"curve", "sync", "sync_mode", false, ""},
    {"curve", "direction", "direction", false, ""},
    {"curve_shape", "points", "points", true, ""},
    {"convolve", "ir", "sample", true, ""},
    {"delay", "sync", "sync_mode", false, ""},
    {"spectral", "mode", "spectral_mode", true, ""},
    {"autotune", "key", "enum", true, "c,c_sharp,d,d_sharp,e,f,f_sharp,g,g_sharp,a,a_sharp,b"},
    {"autotune", "scale", "enum", true, "chromatic,major,natural_minor"},
    {"ping_pong", "sync", "sync_mode", false, ""},
};

// Each text here is also covered by a byte count and fingerprint in kRows or kArgs, so a wording
// change has to be made in both places. Literals are split wherever a byte escape is followed by a
// character that could be read as another hex digit: "\xB1" "1.0" stays two pieces, because \xB11
// would be a single escape too large for a char. Adjacent literals are joined after escapes are
// read, so the split adds no bytes.
constexpr WholeText kWholeTexts[] = {
    {"brown_noise", "", "Brown (1/f\xC2\xB2) noise \xE2\x80\x94 even darker, rumbling."},
    {"lin_to_db", "", "Linear amplitude \xE2\x86\x92 decibels: 20\xC2\xB7log10(max(|x|, floor)). Modulator math in the domain engineers think in; inverse of `db_to_lin`."},
    {"clip", "", "Hard-clipper at \xC2\xB1" "1.0. Use after a gain stage to add distortion."},
    {"pink_noise", "", "Pink (1/f) noise \xE2\x80\x94 equal energy per octave; darker than white."},
    {"db_to_lin", "", "Decibels \xE2\x86\x92 linear amplitude: 10^(x/20). Inverse of `lin_to_db`."},
    {"reverb", "", "FDN reverb (1\xE2\x86\x92" "1) with a built-in dry/wet `mix`."},
    {"pan", "", "Equal-power mono\xE2\x86\x92stereo pan \xE2\x80\x94 places a mono signal in the stereo field."},
    {"ping_pong", "", "Ping-pong delay \xE2\x80\x94 mono in, echoes bounce L\xE2\x86\x92R\xE2\x86\x92L across the stereo field. Its output already carries the DRY signal (on both channels) plus the echoes, so it needs no drywet: wire it in series. The bounce period is in seconds (`time_s`)."},
    {"oscillator", "octave", "Whole-octave transpose of this oscillator (\xE2\x88\x92" "4..+4; 0 = as played). Multiplies the note frequency by 2^octave."},
    {"convolve", "mix", "Dry\xE2\x86\x94wet blend: 1.0 = fully wet (cab/amp IR), lower for a reverb send (e.g. 0.3). Bindable."},
    {"bell_hz", "gain_db", "Boost (+) or cut (\xE2\x88\x92) at the band, in dB."},
    {"morph_hz", "morph", "Filter morph: \xE2\x88\x92" "1 lowpass \xE2\x86\x92 0 peak \xE2\x86\x92 1 highpass. Modulate for filter-type sweeps."},
    {"dcblock_hz", "cutoff_hz", "DC-block highpass cutoff (usually 5\xE2\x80\x93" "50 Hz). Automatable live."},
    {"saturate", "drive", "Pre-gain into the tanh shaper. Higher = more overdrive. 1.0 \xE2\x89\x88 gentle."},
    {"chorus", "mod_hz", "Modulation rate (Hz). ~0.2\xE2\x80\x93" "2 for lush chorus."},
    {"pan", "pan", "Pan position: \xE2\x88\x92" "1 hard left, 0 centre, +1 hard right (equal power)."},
    {"ping_pong", "time_s",
     "Bounce period in seconds (the L\xE2\x86\x94R echo spacing). From a tempo: seconds = 60 / bpm \xC3\x97 beats (an eighth "
     "note at 120 bpm = 0.25 s)."},
};

// Hashes the bytes in order with 64-bit FNV-1a, so swapping two different characters normally
// changes the result even though the length stays the same. Empty text returns the starting value.
// The expected fingerprints in the tables depend on both constants and on the order of the two
// steps in the loop; changing any of these would invalidate all of them.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : text) {
    // The cast keeps the upper 56 bits untouched. Where char is signed, the byte 0xE2 would
    // otherwise widen to 0xFFFFFFFFFFFFFFE2 and flip all of them, and fingerprints of non-ASCII
    // texts would differ between platforms.
    h ^= static_cast<unsigned char>(c);
    // The product is meant to overflow. Unsigned arithmetic wraps modulo 2^64, which is part of
    // the hash and well defined in C++. XOR before multiply is what makes this the 1a variant; the
    // reverse order gives other values.
    h *= 0x100000001b3ull;
  }
  return h;
}

// Like the other helpers, this has no default label, so a compiler that checks enum switches can
// point out an enumerator added later. A value that matches no case falls through to "?", a word
// no table uses, and so the comparison fails instead of passing by chance.
std::string_view placement_name(Placement p) {
  switch (p) {
    case Placement::voice: return "voice";
    case Placement::either: return "either";
    case Placement::master: return "master";
  }
  return "?";
}

// The words must equal the alias_class column of kRows letter for letter. The value aliased is
// expected by one row only, bitcrush, so that case rests on a single comparison.
std::string_view alias_name(AliasClass a) {
  switch (a) {
    case AliasClass::linear: return "linear";
    case AliasClass::nonlinear: return "nonlinear";
    case AliasClass::aliased: return "aliased";
  }
  return "?";
}

// Maps to the dc column of kRows. Nearly every row expects "none"; "blocks" is used by highpass_hz
// and dcblock_hz, and "accumulates" by pluck.
std::string_view dc_name(DcClass d) {
  switch (d) {
    case DcClass::none: return "none";
    case DcClass::accumulates: return "accumulates";
    case DcClass::blocks: return "blocks";
  }
  return "?";
}

// Maps to the source_family column. The value sample is shared by three ops, sample, granular and
// convolve, so the word names a family and not the op that carries it.
std::string_view family_name(SourceFamily f) {
  switch (f) {
    case SourceFamily::none: return "none";
    case SourceFamily::oscillator: return "oscillator";
    case SourceFamily::sample: return "sample";
  }
  return "?";
}

// Folds an optional value with a payload into one string, so the test needs a single comparison
// for presence, kind and number. Returns std::string and not a view like its neighbours, because
// the constant case builds a new string that a view would outlive.
std::string idle_name(const std::optional<IdleValue>& idle) {
  // Has to come before the switch, which dereferences the optional. The empty string it returns is
  // what the rows without an idle value expect, and it stays distinct from "zero", which adsr
  // expects.
  if (!idle) return "";
  switch (idle->kind) {
    case IdleValue::Kind::zero: return "zero";
    case IdleValue::Kind::one: return "one";
    case IdleValue::Kind::note_pitch: return "note_pitch";
    // The number is compared as text, so its formatting counts: the dc and curve rows pass only if
    // text() gives "0", as "constant " + "0" equals "constant 0" while "0.0" would not.
    case IdleValue::Kind::constant: return "constant " + idle->text();
  }
  return "?";
}

// Maps to the binding column of kArgs. All three words occur there, and even one op can use all of
// them: the oscillator has macro for width, live for detune and setting for octave.
std::string_view binding_name(ArgBinding b) {
  switch (b) {
    case ArgBinding::macro: return "macro";
    case ArgBinding::live: return "live";
    case ArgBinding::setting: return "setting";
  }
  return "?";
}

// Here none is an ordinary enumerator with its own word, so an argument without a sync role is
// checked just like the others and does not end in the "?" fallback.
std::string_view sync_name(SyncRole s) {
  switch (s) {
    case SyncRole::rate: return "rate";
    case SyncRole::time: return "time";
    case SyncRole::none: return "none";
  }
  return "?";
}

// The words are capitalised as in the unit column of kArgs, unlike those of the other helpers, and
// the comparison is case-sensitive. Gain, Multiplier, Decibels and Ratio are separate units:
// vca.gain expects "Gain" while scale.factor expects "Multiplier", though both have the role
// "gain".
std::string_view unit_name(DisplayUnit u) {
  switch (u) {
    case DisplayUnit::hz: return "Hz";
    case DisplayUnit::seconds: return "Seconds";
    case DisplayUnit::decibels: return "Decibels";
    case DisplayUnit::gain: return "Gain";
    case DisplayUnit::percent: return "Percent";
    case DisplayUnit::ratio: return "Ratio";
    case DisplayUnit::multiplier: return "Multiplier";
    case DisplayUnit::metres: return "Metres";
    // No entry of kArgs expects this word. The case is there so that the switch covers the
    // enumerator; an argument that took this unit would show up as "Beats" in the failure message
    // and not as "?".
    case DisplayUnit::beats: return "Beats";
    case DisplayUnit::cents: return "Cents";
    case DisplayUnit::degrees: return "Degrees";
    case DisplayUnit::radians: return "Radians";
    case DisplayUnit::plain: return "Plain";
  }
  return "?";
}

// Maps to the role column of kArgs. The words gain and gain_db must stay distinct, because they
// separate a factor such as vca.gain from a level in decibels such as the argument of the op
// gain_db.
std::string_view role_name(ArgRole r) {
  switch (r) {
    case ArgRole::gain: return "gain";
    case ArgRole::gain_db: return "gain_db";
    case ArgRole::cutoff: return "cutoff";
    case ArgRole::resonance: return "resonance";
    case ArgRole::frequency: return "frequency";
    case ArgRole::delay_time: return "delay_time";
    case ArgRole::smoothing_time: return "smoothing_time";
    case ArgRole::dc_value: return "dc_value";
    case ArgRole::signal_inlet: return "signal_inlet";
    case ArgRole::generic: return "generic";
  }
  return "?";
}

// Drives from the expected rows into the catalog. Field checks use EXPECT, so one run lists every
// wrong field of every row; ASSERT is kept for the conditions that indexing depends on, and a
// failed one ends the whole test.
TEST(OpCatalogRows, EveryRowMatchesItsExpectedFields) {
  const auto table = op_catalog();
  // Comes first so that an added or removed op is reported once, as a size mismatch, and not as a
  // long run of shifted rows. It also catches an op added at the end, which the loop over kRows
  // would never reach.
  ASSERT_EQ(table.size(), std::size(kRows));
  for (const Row& want : kRows) {
    // Adds the op name to each failure inside this pass of the loop. Without it, a message such as
    // an unequal input count would not say which op it belongs to.
    SCOPED_TRACE(std::string(want.name));
    // The size check above says nothing about the numbers written in the position column. This
    // stops a mistyped one from reading past the end of the catalog.
    ASSERT_LT(want.position, table.size());
    const OpSpec& got = table[want.position];
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.display_name, want.display_name);
    EXPECT_EQ(enum_name(got.category), want.category);
    EXPECT_EQ(enum_name(got.kind), want.kind);
    EXPECT_EQ(got.inputs, want.inputs);
    EXPECT_EQ(got.outputs, want.outputs);
    EXPECT_EQ(placement_name(got.placement), want.placement);
    EXPECT_EQ(alias_name(got.alias_class), want.alias_class);
    EXPECT_EQ(enum_name(got.emits), want.emits);
    EXPECT_EQ(got.audio_inlet_any, want.audio_inlet_any);
    EXPECT_EQ(got.idle_follows_input, want.idle_follows_input);
    EXPECT_EQ(dc_name(got.dc), want.dc);
    EXPECT_EQ(idle_name(got.idle), want.idle);
    // Compares the optionals as a whole: two empty ones are equal, and an empty one never equals a
    // number. Values are compared with no tolerance, so the catalog must hold exactly the double
    // that 0.9 converts to.
    EXPECT_EQ(got.self_oscillation_threshold, want.self_oscillation_threshold);
    // Checks presence on its own, turning the sentinel into a bool: -1 gives false and 1024 gives
    // true. A catalog value where the row says -1 fails here, and so does a missing one where the
    // row gives a number.
    EXPECT_EQ(got.latency_samples.has_value(), want.latency_samples >= 0);
    // Prevents reading an empty optional when the presence check above has failed, as EXPECT does
    // not stop the test. The cast gives both sides the same signed type.
    if (got.latency_samples) {
      EXPECT_EQ(static_cast<long>(*got.latency_samples), want.latency_samples);
    }
    EXPECT_EQ(family_name(got.source_family), want.source_family);
    EXPECT_EQ(got.description.size(), want.description_bytes);
    // Catches edits that keep the length. The real text is streamed because two unequal hashes say
    // nothing about what changed. After an intended rewording, both the byte count and the
    // fingerprint in the row have to be replaced.
    EXPECT_EQ(fnv1a(got.description), want.description_fnv) << got.description;
  }
}

// The expected lists are grouped by op; within an op they keep declaration order.
template <typename Expected, std::size_t N>
std::vector<const Expected*> expected_of(const Expected (&list)[N], std::string_view op) {
  // Holds pointers into the caller's array, not copies. They stay valid here because the tables
  // have static storage; an array local to a caller would have to outlive the result. The template
  // accepts any entry type with an op field, which is how kArgs and kStructArgs share it.
  std::vector<const Expected*> out;
  for (const Expected& e : list) {
    // Scans the whole table and keeps its order, so entries of one op would still be found if they
    // were not adjacent. An op with no entries, such as noise, yields an empty vector, and the
    // callers then require the catalog to list no arguments for it.
    if (e.op == op) out.push_back(&e);
  }
  return out;
}

// Drives from the catalog into the table, the opposite direction to the row test. That way an op
// whose arguments are missing from kArgs is noticed through the size check, and table entries that
// no op claims are noticed through the running total.
TEST(OpCatalogRows, EveryArgumentMatchesInOrder) {
  std::size_t total = 0;
  for (const OpSpec& row : op_catalog()) {
    const auto wanted = expected_of(kArgs, row.name);
    // Must hold before the inner loop, which uses one index for both lists and would otherwise
    // read past the shorter catalog list or skip its extra arguments. The op name is streamed by
    // hand because the trace is only set up further in.
    ASSERT_EQ(row.args.size(), wanted.size()) << row.name;
    // Counts the table entries claimed by ops so far, for the comparison after the loop.
    total += wanted.size();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const Arg& want = *wanted[i];
      // Pairs by place and not by name, so two swapped arguments fail on their names and most
      // likely on their ranges too. This is what makes declaration order part of the check.
      const ArgSpec& got = row.args[i];
      SCOPED_TRACE(std::string(want.op) + "." + std::string(want.name));
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(got.label, want.label);
      EXPECT_EQ(got.kind.name(), want.kind);
      // Exact comparison of doubles, which works because both sides are written as constants and
      // not computed. A bound such as 0.0001 for follow.time_s has to be the same double in the
      // catalog.
      EXPECT_EQ(got.kind.min, want.min);
      EXPECT_EQ(got.kind.max, want.max);
      EXPECT_EQ(got.default_value, want.default_value);
      // Ties two catalog fields together: an argument must be required exactly when it has no
      // default. For oscillator.width the table gives 0.5, so required must be false; for
      // lfo.rate_hz it gives kNone, so required must be true.
      EXPECT_EQ(got.required, !want.default_value.has_value());
      EXPECT_EQ(binding_name(got.binding), want.binding);
      EXPECT_EQ(sync_name(got.sync_role), want.sync_role);
      EXPECT_EQ(unit_name(got.display_unit), want.unit);
      EXPECT_EQ(role_name(got.role), want.role);
      EXPECT_EQ(got.doc.size(), want.doc_bytes);
      EXPECT_EQ(fnv1a(got.doc), want.doc_fnv) << got.doc;
      // The lookups by name answer the same argument.
      EXPECT_EQ(arg_label(want.op, want.name), want.label);
      // Asks by op and argument name for what was just read by index. Since names like q, mix and
      // rate_hz recur across ops, this also shows that the lookup takes the op into account: q
      // must give 0.1 to 10 for lowpass_hz but 0 to 1 for moog_hz.
      EXPECT_EQ(arg_range(want.op, want.name), std::pair(want.min, want.max));
    }
  }
  EXPECT_EQ(total, std::size(kArgs));  // no expected argument belongs to an unknown op
}

// Follows the same scheme as the numeric arguments: filter by op, compare the counts, then compare
// entry by entry in order.
TEST(OpCatalogRows, EveryStructArgumentMatchesInOrder) {
  std::size_t total = 0;
  for (const OpSpec& row : op_catalog()) {
    const auto wanted = expected_of(kStructArgs, row.name);
    // Also the check that ops without struct arguments really have none, since wanted is empty for
    // them and the loop below then does nothing.
    ASSERT_EQ(row.struct_args.size(), wanted.size()) << row.name;
    total += wanted.size();
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      const StructArg& want = *wanted[i];
      const StructArgSpec& got = row.struct_args[i];
      SCOPED_TRACE(std::string(want.op) + "." + std::string(want.name));
      EXPECT_EQ(got.name, want.name);
      EXPECT_EQ(enum_name(got.kind), want.kind);
      EXPECT_EQ(got.required, want.required);
      // Rebuilds the comma-joined form used in the table. For autotune.scale it grows from
      // "chromatic" to "chromatic,major" to "chromatic,major,natural_minor". An argument with no
      // allowed values leaves it empty, which is what the kinds other than enum expect.
      std::string choices;
      for (std::string_view c : got.allowed) {
        // Puts the comma before each value except the first, so there is no trailing one to strip
        // before the comparison.
        if (!choices.empty()) choices += ',';
        choices += c;
      }
      EXPECT_EQ(choices, want.choices);
    }
  }
  // Entries whose op name is not in the catalog are never returned by expected_of. With 18 entries
  // in the table, one such entry would leave the total at 17 and fail here, while the loop itself
  // would not notice it.
  EXPECT_EQ(total, std::size(kStructArgs));
}

// Compares selected texts in full and reaches them by name, so Op::from_name and the op's arg
// lookup are exercised along the way.
TEST(OpCatalogRows, TextsWithNonAsciiCharactersSurviveByteForByte) {
  for (const WholeText& want : kWholeTexts) {
    SCOPED_TRACE(std::string(want.op) + " " + std::string(want.arg));
    const auto op = Op::from_name(want.op);
    // Both branches below dereference the optional, so an unknown op name has to stop the test
    // here. The trace set above tells which entry it was.
    ASSERT_TRUE(op.has_value());
    // An empty arg means the text belongs to the op itself. It must be tested before the lookup,
    // since "" is a marker and not the name of an argument.
    if (want.arg.empty()) {
      EXPECT_EQ((*op)->description, want.text);
    } else {
      // Returns a pointer that may be null, unlike the lookup by index in the argument test. The
      // assertion after it turns a misspelled argument name into a failure message and not a null
      // dereference.
      const ArgSpec* a = (*op)->arg(want.arg);
      ASSERT_NE(a, nullptr);
      EXPECT_EQ(a->doc, want.text);
    }
  }
}

}  // namespace
}  // namespace kivel::dsp_ir
