// The exemplar catalogue: names, families, tags and character texts, in catalogue order.
// Made once from the catalogue's own texts; the documents are embedded from exemplars/.

#include <array>
#include <span>
#include <string_view>

#include "kivel/frontier_builder/exemplars.hpp"

namespace kivel::frontier_builder {

// Defined by the source generated from exemplars/ at build time, in catalogue order.
std::span<const std::string_view> embedded_exemplar_documents();

namespace {

// The number in each kTags name is the position of its row in kRows, counted from 1. The arrays
// stand at namespace scope because a Row keeps only a span onto them, which needs storage that
// lasts as long as the program. The search tries tags by substring before it looks at the name and
// the character text.
constexpr std::string_view kTags1[] = {"pad", "warm", "lush", "poly", "pwm", "wide", "chorus", "sub", "morph", "analog", "juno", "soft"};
// The query "pwm" finds this list and the one above with one point each, and the tie leaves "Soul
// Pad" first, as in the catalogue.
constexpr std::string_view kTags2[] = {"stab", "juno", "house", "pluck", "pwm", "warm", "analog", "sub", "chorus", "bouncy"};
constexpr std::string_view kTags3[] = {"bell", "fm", "metallic", "glassy", "mallet", "digital", "pluck", "dx"};
// The query "pluck bass" scores 2 here from two tags, while the two lists above hold only "pluck"
// and score 1.
constexpr std::string_view kTags4[] = {"bass", "pluck", "tight", "sub", "punchy", "mono"};
// "saw" is found inside "supersaw", so it needs no tag of its own.
constexpr std::string_view kTags5[] = {"lead", "supersaw", "wide", "trance", "bright", "anthem", "detune"};
// The query "detune" meets both this list and the one above, since "detuned" contains it. The
// reverse does not hold for tags: "detuned" reaches the supersaw row only through its character
// text.
constexpr std::string_view kTags6[] = {"bass", "reese", "dnb", "detuned", "growl", "dark", "wide", "wobble"};
constexpr std::string_view kTags7[] = {"drive", "overdrive", "distortion", "dirt", "saturation", "warm", "gain"};
constexpr std::string_view kTags8[] = {"fuzz", "distortion", "vintage", "wooly", "sustain", "thick"};
constexpr std::string_view kTags9[] = {"chorus", "ensemble", "modulation", "analog", "wide", "lush", "stereo"};
constexpr std::string_view kTags10[] = {"delay", "echo", "tape", "feedback", "dub", "ambient"};
// Query words hold letters and digits only, so "envelope filter" is looked up as two words. Both
// lie inside the tag "envelope-filter", giving 2 points, and the separate "filter" tag adds
// nothing more.
constexpr std::string_view kTags11[] = {"envelope-filter", "auto-wah", "funk", "dynamic", "filter", "wah"};
constexpr std::string_view kTags12[] = {"phaser", "modulation", "sweep", "psychedelic", "movement"};
// The query "reverb" gives this row, the next one and "FM Bell" one point each, the last because
// its character text mentions reverb. Tags, names and texts weigh the same.
constexpr std::string_view kTags13[] = {"reverb", "hall", "room", "space", "ambient"};
constexpr std::string_view kTags14[] = {"reverb", "shimmer", "spectral", "octave", "ambient", "pitch"};
constexpr std::string_view kTags15[] = {"compressor", "dynamics", "bus", "squash", "level"};
// The underscore in "ext_in" separates words, so a query reaches this tag through "ext" or "in",
// not through the whole string.
constexpr std::string_view kTags16[] = {"sidechain", "duck", "dynamics", "ext_in", "pump", "key"};
// With "ping" and "pong" as separate tags, the query "ping-pong" scores 2. "ping" alone also
// matches the fuzz row, whose text says "clipping".
constexpr std::string_view kTags17[] = {"delay", "ping", "pong", "stereo", "bounce", "echo"};
// Short tags match widely: the query "eq" also hits "freq_hz" in the text of the bell row.
constexpr std::string_view kTags18[] = {"eq", "tone", "filter", "highpass", "lowpass", "utility"};
constexpr std::string_view kTags19[] = {"delay", "slapback", "echo", "short", "rockabilly"};
constexpr std::string_view kTags20[] = {"bass", "ladder", "moog", "analog", "mono", "saw", "rich"};
constexpr std::string_view kTags21[] = {"bass", "acid", "303", "squelch", "resonant", "mono"};
// Begins with the six tags of kTags21, so a query such as "acid bass" ties the two rows and the
// earlier one is listed first. The further tags set this row apart: "acid evolving" scores 2 here
// and 1 there.
constexpr std::string_view kTags22[] = {"bass", "acid", "303", "squelch", "resonant", "mono", "wavetable", "morph", "evolving", "moving", "motion", "animated", "modern"};

// The hand-written part of a record. The document is not held here; exemplars() joins it to the
// row by position.
struct Row {
  std::string_view name;
  // Compared with the family filter of the search. Opening a draft over a stored one goes by the
  // decoded spec instead.
  ExemplarFamily family;
  // A view, not a copy: it refers to one of the arrays above.
  std::span<const std::string_view> tags;
  // Both shown in answers and searched, so rewording a text can change which queries find the
  // record.
  std::string_view character;
};

// Position is the only link between a row and its embedded document, so inserting, removing or
// moving a row needs the same change in the document order, and a change in their number needs
// kExemplarCount to follow. Families are not grouped: rows 1 to 6 are synths, 7 to 19 effects and
// 20 to 22 synths again, so select by the family field and not by a range.
constexpr Row kRows[] = {
    {"Soul Pad", ExemplarFamily::synth, kTags1,
     "Warm lush PWM poly pad: a morphing wavetable voice (pwm_slow_wide) with a slow position LFO, a triangle SUB an octave down for centered body, a moog filter, and a chorus + widener master ending in dcblock → limiter. A model of a solid centered fundamental carrying wide, slow motion — body first, width on top."},
    {"Juno Stab", ExemplarFamily::synth, kTags2,
     "Bouncy Juno-style house stab: a CENTERED juno_pwm oscillator (unison off — width comes from the master chorus, not detune) over a square SUB an octave down and a sine BODY at the played octave, into an open low-Q moog (no per-note resonant sweep) and light saturation. The 'bounce' is the snappy amp env (low sustain), NOT a filter sweep; a slow LFO drifts the PWM position for analog movement; master is chorus → dcblock → limiter. Model of body-first layering + amp-env pluck."},
    {"FM Bell", ExemplarFamily::synth, kTags3,
     "DX-style FM bell: a sine carrier phase-modulated by a sine at a 3.5:1 INHARMONIC ratio, with a fast-decaying FM-INDEX envelope for the bright metallic strike over a long amp decay (bell tail). A model of FM: modulator → index-VCA → carrier.freq_hz; brightness lives in the index envelope, not a filter. Dry master (dcblock → limiter) — add reverb on a DAW send."},
    {"Pluck Bass", ExemplarFamily::synth, kTags4,
     "Tight plucked bass: a fast-decay saw with a clean sine SUB an octave down for weight, into a mostly-open low-Q moog and light saturation. The pluck is the AMP envelope (short decay, low sustain), NOT a resonant filter sweep. Mono voice with short glide. Model of amp-env pluck + a real fundamental under it."},
    {"Supersaw Lead", ExemplarFamily::synth, kTags5,
     "Wide supersaw lead WITH an octave-down body layer so it isn't a thin hi-fizz: 7-voice detuned saw for width, a saw an octave down ~10 dB under for weight, open low-Q moog, chorus → dcblock → limiter master. Model of 'width from unison, body from the sub' — the two are separate jobs."},
    {"Reese Bass", ExemplarFamily::synth, kTags6,
     "Detuned-saw Reese: two saws beating a few cents apart (the Reese growl) over a sine sub for solid low end, low-passed dark with a slow LFO drifting the cutoff for movement, plus saturation grit. Mono with glide. Model of beating-detune timbre + slow filter motion; watch the sub stays above ~40 Hz."},
    {"Grit", ExemplarFamily::fx, kTags7,
     "Overdrive kivel: clean gain into soft tanh saturation with a high-pass to tighten the low mud and a tone lowpass tilt; dcblock → limiter terminator. Model of a musical dirt stage — harmonics rise with Drive, tone shaped after the clip."},
    {"Wooly Fuzz", ExemplarFamily::fx, kTags8,
     "Thick vintage fuzz: hard clipping into a dark lowpass with a low-mid body bell for chest — the wooly germanium vibe. dcblock → limiter keeps the DC that hard clipping generates in check. Model of aggressive clipping tamed with post-EQ + safe termination."},
    {"Ensemble", ExemplarFamily::fx, kTags9,
     "Lush mono→wide dimension chorus using the `ensemble` op (opposite-phase modulated delays per side → decorrelated L/R), a high-shelf for sparkle, dry/wet blend, dcblock → limiter. Model of real stereo width from a mono source (L ≠ R)."},
    {"Echo", ExemplarFamily::fx, kTags10,
     "Warm tape echo: repeats that darken as they decay (a lowpass in the feedback path = tape roll-off), bounded feedback, dry/wet blend, dcblock → limiter. Model of a SAFE feedback effect — one bounded loop, terminated in a limiter, repeats decay rather than build."},
    {"Quack", ExemplarFamily::fx, kTags11,
     "Dynamic auto-wah: an envelope follower on the input drives a moog cutoff, so the filter opens with your picking dynamics (louder = brighter). dcblock → limiter. Model of touch-responsive modulation — the control source is the signal's own envelope, not an LFO."},
    {"Sweep", ExemplarFamily::fx, kTags12,
     "Four-stage phaser: cascaded allpass stages swept by a shared LFO with a dry/wet blend, so notches glide up and down for swirly movement. dcblock → limiter. Model of allpass-based modulation + LFO-swept stages."},
    {"Hall Reverb", ExemplarFamily::fx, kTags13,
     "Medium hall FDN reverb with built-in mix (room~20, time~2.5s) ending in dcblock → limiter. Model of a simple space insert — one reverb op, safe out."},
    {"Shimmer Reverb", ExemplarFamily::fx, kTags14,
     "Octave-up spectral pitch into reverb on the wet bus of a drywet (mix~0.4), terminated safely. Model of shimmer: pitch-shift lives on the wet path only."},
    {"Compressor", ExemplarFamily::fx, kTags15,
     "Gentle bus compressor (−18 dB threshold, 3:1, +3 dB makeup) with dcblock → limiter. Model of a dynamics insert — one compressor op, safe out."},
    {"Sidechain Duck", ExemplarFamily::fx, kTags16,
     "Live ext_in key → env → scale → (−1)·vca.gain ducker with makeup and safe out. Model of keyed ducking: the sidechain bus modulates gain, not the audio path."},
    {"Ping-Pong Delay", ExemplarFamily::fx, kTags17,
     "Stereo bounce delay into a drywet wet inlet (mix~0.35), safe terminated. Model of ping-pong as wet-bus delay rather than a mono feedback loop."},
    {"Tone Stack", ExemplarFamily::fx, kTags18,
     "Simple highpass → lowpass tone stack for mud and air control, safe out. Model of a minimal EQ insert without shelves."},
    {"Slapback Delay", ExemplarFamily::fx, kTags19,
     "Short slap echo (0.12 s) with a −12 dB feedback loop summed dry+wet, safe out. Model of a bounded slap — shorter and simpler than the tape Echo exemplar."},
    {"Rich Ladder Bass", ExemplarFamily::synth, kTags20,
     "Detuned saw into a warm moog ladder with light saturate; mono with short glide. Model of a classic ladder bass voice without a filter envelope."},
    {"Acid Bass", ExemplarFamily::synth, kTags21,
     "303-style saw into a resonant moog with a filter envelope and mono glide. Model of acid: the squelch is the filter ADSR into cutoff, not amp alone."},
    {"Morph Acid Bass", ExemplarFamily::synth, kTags22,
     "303 acid squelch (filter ADSR into a resonant moog) on a MOVING wavetable (`wobble_ready`, harmonics opening 3→16) whose position is swept by a slow LFO. Model of wavetable-position modulation: the timbre EVOLVES independently of the filter — reach for this whenever a patch should move/breathe, not just when it's 'acid'. The two motions are separate mod routes: LFO→oscillator `position`, filter-env→`cutoff_hz`."},
};

}  // namespace

// Builds the records on the first call and returns the same storage on each later one. Search
// hits, lookups and the address test in catalogue_texts rely on these fixed addresses.
std::span<const Exemplar> exemplars() {
  static const std::array<Exemplar, kExemplarCount> kCatalogue = [] {
    std::array<Exemplar, kExemplarCount> records{};
    const std::span<const std::string_view> documents = embedded_exemplar_documents();
    // The bound is the size of the record array, not of kRows, so the table must have at least
    // kExemplarCount rows.
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Row& row = kRows[i];
      // The fields are filled by position, and family comes last here though it is second in Row.
      // Name, character and document are all string views, so swapping them would still compile.
      // If there are fewer documents than records, the later ones get an empty view: they can
      // still be listed and searched, but exemplar_spec_value returns an error for them.
      records[i] = Exemplar{row.name, row.tags, row.character, i < documents.size() ? documents[i] : std::string_view{},
                            row.family};
    }
    return records;
  }();
  // The array converts to a span without copying, and being static it outlives the caller's view.
  return kCatalogue;
}

}  // namespace kivel::frontier_builder
