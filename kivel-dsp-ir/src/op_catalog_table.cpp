// The op catalogue rows: constant data in table order (lookup order, listing
// order and swap-candidate order all follow it). Generated once from the op
// reference tables; edit rows here with care: tests cross-check every field.

#include "kivel/dsp_ir/op_catalog.hpp"

namespace kivel::dsp_ir {

namespace {

using B = ArgBinding;
using K = ArgKind;
using R = ArgRole;
using S = SyncRole;
using U = DisplayUnit;
using SK = StructArgKind;

// Every ArgSpec row in this file is positional: key, label and help text, then default, range, a
// flag, binding, sync role, unit and role. The flag is true exactly where the default is
// std::nullopt, so change the two together. Key, label and help are all plain text, and the
// compiler won't notice if they're swapped. Tuning stacks by multiplication: octave 1 with detune
// 100 turns 440 Hz into 880, then about 932.3 Hz, because 100 cents is a factor of 2^(1/12). Only
// `freq_hz` lacks a default here.
constexpr ArgSpec kOscillatorArgs[] = {
    {"freq_hz", "Freq",
     "Fundamental frequency (Hz).",
     std::nullopt, K::real(0.0, 20000.0), true, B::macro, S::none, U::hz, R::frequency},
    {"width", "Width",
     "Pulse width / duty cycle (0..1) — read by the analog `pulse` source. 0.5 = square; modulate it for PWM. Ignored by other sources.",
     0.5, K::real(0.01, 0.99), false, B::macro, S::none, U::plain, R::generic},
    {"position", "Position",
     "Morph position (0..1) into a moving wavetable / uploaded table. Modulate it for evolving timbres. Ignored by static sources.",
     0.0, K::real(0.0, 1.0), false, B::macro, S::none, U::plain, R::generic},
    {"octave", "Octave",
     "Whole-octave transpose of this oscillator (−4..+4; 0 = as played). Multiplies the note frequency by 2^octave.",
     0.0, K::integer(-4, 4), false, B::setting, S::none, U::plain, R::generic},
    {"detune", "Detune",
     "Fine-tune of this oscillator in cents (−100..+100; 0 = none). Multiplies the note frequency by 2^(cents/1200), stacking with `octave`. Automatable live — sweep it for drift/vibrato-style pitch moves.",
     0.0, K::real(-100.0, 100.0), false, B::live, S::none, U::cents, R::generic},
    {"unison", "Unison",
     "Unison voices for THIS oscillator (1 = off, up to 16). Stacks detuned copies for a fat/supersaw tone; pair with `unison_detune` + `unison_width`. NOTE: unison is WIDTH, not body — it's phasey and hollow in the center and weak in mono. Establish a solid centered fundamental first; add unison for character/width on top, don't use it to fix a thin patch.",
     1.0, K::integer(1, 16), false, B::setting, S::none, U::plain, R::generic},
    {"unison_detune", "Unison Detune",
     "How far the unison copies spread in pitch, in cents (0..50). No effect when `unison` is 1. Automatable live (clamped per lane) — sweep it to breathe the stack tighter and wider.",
     0.0, K::real(0.0, 50.0), false, B::live, S::none, U::cents, R::generic},
    {"unison_width", "Unison Width",
     "How far the unison copies spread in STEREO (0..1). 0 = centered/mono; >0 pans the copies across the field. No effect when `unison` is 1. Automatable live.",
     0.0, K::real(0.0, 1.0), false, B::live, S::none, U::plain, R::generic},
    {"phase", "Phase",
     "Start PHASE of this oscillator in degrees (0–360). Deterministic retrigger phase; aligns/opposes oscillators. Unison copies spread evenly around it.",
     0.0, K::real(0.0, 360.0), false, B::setting, S::none, U::degrees, R::generic},
    {"phase_mod", "Phase Mod",
     "Phase-modulation input in RADIANS (default 0). Wire any oscillator (or other audio) here — scale by the modulation index first. True phase modulation: stable at depth, carrier pitch does not drift. Works for every oscillator source (analog / wavetable / loaded).",
     0.0, K::real(-10000.0, 10000.0), false, B::live, S::none, U::radians, R::signal_inlet},
};

// The sound choice is structured data rather than a number, so it sits beside the ArgSpec list
// instead of in it. The false flag leaves it optional, unlike the buffers of the sampling ops. The
// source picks which numeric args matter: `width` only acts on the analog pulse and `position`
// only on a moving table.
constexpr StructArgSpec kOscillatorStructArgs[] = {
    {SK::source, "source", false},
};

// The range covers three octaves up (8.0 = 2^3) and roughly six and a half down. Its lower end
// stays above zero, so playback can't be set to stand still. Because the binding is a setting, a
// macro or live automation isn't the route for pitch moves; the `pitch` arg of the granular op is
// live and serves that use.
constexpr ArgSpec kSampleArgs[] = {
    {"speed", "Speed",
     "Playback-rate multiplier: 1.0 = native pitch (rate-corrected), 2.0 = an octave up. A construction-time Setting (not host-automatable). Pitched samples track the keyboard via the buffer's root_hz at compile time; this arg is a fine-tune on top.",
     1.0, K::real(0.01, 8.0), false, B::setting, S::none, U::plain, R::generic},
};

// The buffer is mandatory, as the true flag says, since without it there is nothing to play. Rows
// that hold an SK::sample entry are also the ones marked SourceFamily::sample in the op table:
// `sample`, `granular` and `convolve`. Keep that pairing when adding another buffer-based op.
constexpr StructArgSpec kSampleStructArgs[] = {
    {SK::sample, "sample", true},
};

// Overlap is grain length times density: 50 ms grains at 40 per second give 0.05 × 40 = 2 grains
// sounding at once, while 10 ms at 20 per second gives 0.2, which leaves gaps. Size and pitch are
// read when a grain spawns, so grains already sounding keep their old values and a change takes
// effect with the next spawn. `pitch` has no default although 1.0 is the neutral value, so a patch
// has to state it.
constexpr ArgSpec kGranularArgs[] = {
    {"position", "Position",
     "Scrub position into the buffer (0..1). Bindable — sweep it for a moving cloud.",
     0.0, K::real(0.0, 1.0), false, B::macro, S::none, U::plain, R::generic},
    {"grain_size_ms", "Grain Size",
     "Grain length in ms (short = textural/clicky, long = smooth). Automatable live — sampled when each new grain spawns.",
     std::nullopt, K::real(1.0, 500.0), true, B::live, S::none, U::seconds, R::generic},
    {"density_hz", "Density",
     "Grains per second (higher = denser, more overlap). Automatable live — the spawn rate follows the knob immediately.",
     std::nullopt, K::real(1.0, 200.0), true, B::live, S::none, U::hz, R::generic},
    {"pitch", "Pitch",
     "Grain playback-rate multiplier (1.0 = native, 2.0 = octave up). Automatable live — sampled per grain at spawn, so a sweep re-pitches the cloud grain by grain, click-free.",
     std::nullopt, K::real(0.0, 4.0), true, B::live, S::none, U::plain, R::generic},
    {"jitter", "Jitter",
     "Position randomisation 0..1 — sprays grains around `position`. Automatable live.",
     0.0, K::real(0.0, 1.0), false, B::live, S::none, U::plain, R::generic},
};

// Same entry as the one for the plain sampler, under the same key and just as mandatory.
// `position` is a fraction of this buffer: 0.25 points a quarter of the way in, whatever the
// length of the recording.
constexpr StructArgSpec kGranularStructArgs[] = {
    {SK::sample, "sample", true},
};

// The default of 1.0 drops the dry signal entirely, which suits a cabinet response placed in
// series. For a room reverb the value has to be lowered by hand, or the direct sound vanishes: at
// 0.3 the output is mostly dry with the space mixed under it.
constexpr ArgSpec kConvolveArgs[] = {
    {"mix", "Mix",
     "Dry↔wet blend: 1.0 = fully wet (cab/amp IR), lower for a reverb send (e.g. 0.3). Bindable.",
     1.0, K::real(0.0, 1.0), false, B::macro, S::none, U::plain, R::generic},
};

// The kind is SK::sample, as for the samplers, but the key is `ir`. Code that looks for the
// embedded buffer must go by the kind and not by the name "sample", or it will miss this op.
constexpr StructArgSpec kConvolveStructArgs[] = {
    {SK::sample, "ir", true},
};

// The span stops at ±10, which is small beside the Hz ranges used by cutoff args. To reach such a
// target, follow it with a `scale` node: 5 through a factor of 200 gives 1000. The role dc_value
// appears on this arg alone, so the constant can be told apart from ordinary generic knobs.
constexpr ArgSpec kDcArgs[] = {
    {"value", "Value",
     "Constant DC value emitted from this leaf.",
     std::nullopt, K::real(-10.0, 10.0), true, B::macro, S::none, U::plain, R::dc_value},
};

// At 0.01 Hz one ramp lasts 100 seconds and at 20 Hz it lasts 50 ms. The phase is given in degrees
// while the output runs 0..1, so 90 degrees means a quarter of the ramp and 360 lands on the same
// point as 0. S::rate marks the arg that tempo sync replaces; it goes with the sync_mode entry in
// the struct args below.
constexpr ArgSpec kPhasorArgs[] = {
    {"rate_hz", "Rate",
     "Ramp speed in Hz — a value knob that can also be macro-bound; the tempo-sync toggle locks it to a beat division (1/4, 1/8, …) instead.",
     std::nullopt, K::real(0.01, 20.0), true, B::live, S::rate, U::hz, R::generic},
    {"phase", "Phase",
     "Phase offset of the LFO cycle, in DEGREES (0–360). Shifts where in its drawn shape the LFO starts/fires (an offset); 0 = no offset.",
     0.0, K::real(0.0, 360.0), false, B::setting, S::none, U::degrees, R::generic},
};

// Both entries are optional, so a bare phasor needs only its rate. Across this catalogue, an arg
// with a sync role other than S::none and an SK::sync_mode struct arg occur together: in `phasor`,
// `lfo`, `curve`, `delay` and `ping_pong`. Adding one without the other leaves a sync toggle with
// nothing to act on, or a syncable arg with no toggle.
constexpr StructArgSpec kPhasorStructArgs[] = {
    {SK::sync_mode, "sync", false},
    {SK::direction, "direction", false},
};

// Ranges, bindings and units match those of the phasor and the curve LFO, so a rate or phase that
// is legal in one is legal in the other two. Change the three tables together if that should stay
// true. Phase is a setting while rate is live: the starting offset is fixed when the patch is
// built, but the speed can move while it plays.
constexpr ArgSpec kLfoArgs[] = {
    {"rate_hz", "Rate",
     "LFO speed in Hz — a value knob that can also be macro-bound.",
     std::nullopt, K::real(0.01, 20.0), true, B::live, S::rate, U::hz, R::generic},
    {"phase", "Phase",
     "Phase offset of the LFO cycle, in DEGREES (0–360). Shifts where in its drawn shape the LFO starts/fires (an offset); 0 = no offset.",
     0.0, K::real(0.0, 360.0), false, B::setting, S::none, U::degrees, R::generic},
};

// `content` is optional because the op falls back to a sine. The LFO family differs in this one
// entry: the phasor has no content since its ramp is fixed, while `curve` takes the same entry but
// falls back to a triangle.
constexpr StructArgSpec kLfoStructArgs[] = {
    {SK::content, "content", false},
    {SK::sync_mode, "sync", false},
    {SK::direction, "direction", false},
};

// Neither time has a default, so a patch must give both. Zero is a legal value for each, which
// means code that turns a time into a smoothing coefficient has to cope with 0 and can't simply
// divide by it. Release may run twice as long as attack, 2 s against 1 s. Unlike `follow`, this op
// rectifies first, so it can track the level of audio.
constexpr ArgSpec kEnvArgs[] = {
    {"attack_s", "Attack",
     "Envelope attack time (s) — how fast it rises to a transient. ~1–20 ms typical. Automatable live.",
     std::nullopt, K::real(0.0, 1.0), true, B::live, S::none, U::seconds, R::generic},
    {"release_s", "Release",
     "Envelope release time (s) — how fast it falls. ~50–300 ms typical. Automatable live.",
     std::nullopt, K::real(0.0, 2.0), true, B::live, S::none, U::seconds, R::generic},
};

// The numbers are the same as for `lfo`, yet the two ops aren't interchangeable when idle: the
// `curve` row gives a constant 0.0 as its idle value, while `lfo` and `phasor` give one. Swapping
// them can therefore change what a target sees while the modulator is at rest.
constexpr ArgSpec kCurveArgs[] = {
    {"rate_hz", "Rate",
     "Cycle speed in Hz — a value knob that can also be macro-bound.",
     std::nullopt, K::real(0.01, 20.0), true, B::live, S::rate, U::hz, R::generic},
    {"phase", "Phase",
     "Phase offset of the LFO cycle, in DEGREES (0–360). Shifts where in its drawn shape the LFO starts/fires (an offset); 0 = no offset.",
     0.0, K::real(0.0, 360.0), false, B::setting, S::none, U::degrees, R::generic},
};

// The list has the same kinds, keys and flags as the one for `lfo`, so structured data written for
// one fits the other. Leaving out `content` is allowed, but the default shape then becomes a
// triangle and not a sine.
constexpr StructArgSpec kCurveStructArgs[] = {
    {SK::content, "content", false},
    {SK::sync_mode, "sync", false},
    {SK::direction, "direction", false},
};

// K::integer limits the value to whole bus numbers, 0 through 7, so eight buses can be addressed.
// Default 0 works in hosts that offer only a single side chain. The bus is a setting because it
// picks a route and isn't a quantity to sweep. An unrouted bus reads as silence, so a wrong number
// looks like a dead key signal.
constexpr ArgSpec kExtInArgs[] = {
    {"bus", "Bus",
     "Which external input bus to read (0 = the first — the DAW's Side Chain slot in Logic). Hosts with multiple aux inputs (CLAP) can route a source per bus.",
     0.0, K::integer(0, 7), false, B::setting, S::none, U::plain, R::generic},
};

// The four main stages have no defaults, while the three curve args do, so {attack_s, decay_s,
// sustain, release_s} is enough for a complete envelope. The curve defaults aren't equal: attack
// is 0, a straight line, while decay and release are 3.5, a fast start. A patch that wants
// straight segments throughout must set both of the latter to 0. Sustain is a level and the other
// three stages are times, so it alone has the plain unit and a ceiling of 1.0.
constexpr ArgSpec kAdsrArgs[] = {
    {"attack_s", "Attack",
     "Attack time (s) — note-on to peak. ~1–50 ms snappy, up to seconds for pads. Automatable live.",
     std::nullopt, K::real(0.0, 10.0), true, B::live, S::none, U::seconds, R::generic},
    {"decay_s", "Decay",
     "Decay time (s) — peak down to the sustain level. Automatable live.",
     std::nullopt, K::real(0.0, 10.0), true, B::live, S::none, U::seconds, R::generic},
    {"sustain", "Sustain",
     "Sustain level (0..1) held while the note is down. Automatable live.",
     std::nullopt, K::real(0.0, 1.0), true, B::live, S::none, U::plain, R::generic},
    {"release_s", "Release",
     "Release time (s) — note-off back to silence. Automatable live.",
     std::nullopt, K::real(0.0, 10.0), true, B::live, S::none, U::seconds, R::generic},
    {"attack_curve", "Attack Curve",
     "Attack segment curve. 0 = linear; >0 = fast-start (convex); <0 = slow-start. Defaults to 0 (linear) — attacks are short, a straight rise is the safe click-free neutral. Automatable live.",
     0.0, K::real(-8.0, 8.0), false, B::live, S::none, U::plain, R::generic},
    {"decay_curve", "Decay Curve",
     "Decay segment curve. 0 = linear; >0 = fast-start exponential (the analog RC-discharge shape that makes plucks/stabs decay snappy). Defaults to 3.5 — set 0 for the old linear decay. Automatable live.",
     3.5, K::real(-8.0, 8.0), false, B::live, S::none, U::plain, R::generic},
    {"release_curve", "Release Curve",
     "Release segment curve. 0 = linear; >0 = fast-start exponential (natural analog release). Defaults to 3.5 — set 0 for the old linear release. Automatable live.",
     3.5, K::real(-8.0, 8.0), false, B::live, S::none, U::plain, R::generic},
};

// The roles cutoff and resonance mark these args for code that works across filters without
// matching names. The range tops out at 20 kHz, which is under half of a 44.1 kHz sample rate
// (22.05 kHz) but not under half of a 32 kHz one. Q starts at 0.1 and not 0, since biquad designs
// divide by it. Both args have to be supplied.
constexpr ArgSpec kLowpassHzArgs[] = {
    {"cutoff_hz", "Cutoff",
     "Lowpass cutoff frequency.",
     std::nullopt, K::real(20.0, 20000.0), true, B::macro, S::none, U::hz, R::cutoff},
    {"q", "Q",
     "Resonance / Q.",
     std::nullopt, K::real(0.1, 10.0), true, B::macro, S::none, U::plain, R::resonance},
};

// Apart from the help text this equals the lowpass list, so changing one filter into the other
// keeps every cutoff and Q value legal. The rows differ in DC handling: `highpass_hz` is marked
// DcClass::blocks, as zero frequency always lies below its cutoff, while `lowpass_hz` lets DC
// through and is marked none.
constexpr ArgSpec kHighpassHzArgs[] = {
    {"cutoff_hz", "Cutoff",
     "Highpass cutoff frequency.",
     std::nullopt, K::real(20.0, 20000.0), true, B::macro, S::none, U::hz, R::cutoff},
    {"q", "Q",
     "Resonance / Q.",
     std::nullopt, K::real(0.1, 10.0), true, B::macro, S::none, U::plain, R::resonance},
};

// Here Q sets the width of the band: roughly centre divided by Q. At 1000 Hz a Q of 10 leaves
// about 100 Hz, and a Q of 0.5 about 2000 Hz. The key is still `cutoff_hz`, although the value is
// a centre, which lets name-based wiring carry over from the other filters.
constexpr ArgSpec kBandpassHzArgs[] = {
    {"cutoff_hz", "Cutoff",
     "Bandpass centre frequency.",
     std::nullopt, K::real(20.0, 20000.0), true, B::macro, S::none, U::hz, R::cutoff},
    {"q", "Q",
     "Resonance / Q (controls bandwidth).",
     std::nullopt, K::real(0.1, 10.0), true, B::macro, S::none, U::plain, R::resonance},
};

// Q works in the opposite sense to what a knob labelled resonance suggests: raising it narrows the
// rejected band, so less of the signal is removed. With a centre of 1000 Hz, Q 10 cuts a band
// about 100 Hz wide and Q 1 one about 1000 Hz wide.
constexpr ArgSpec kNotchHzArgs[] = {
    {"cutoff_hz", "Cutoff",
     "Notch centre frequency.",
     std::nullopt, K::real(20.0, 20000.0), true, B::macro, S::none, U::hz, R::cutoff},
    {"q", "Q",
     "Resonance / Q.",
     std::nullopt, K::real(0.1, 10.0), true, B::macro, S::none, U::plain, R::resonance},
};

// There is no gain arg, so the boost can't be set apart from Q. When a band needs a chosen amount
// of boost or any cut, the op to use is `bell_hz`, which adds `gain_db` to the same two args.
constexpr ArgSpec kPeakHzArgs[] = {
    {"cutoff_hz", "Cutoff",
     "Peak centre frequency.",
     std::nullopt, K::real(20.0, 20000.0), true, B::macro, S::none, U::hz, R::cutoff},
    {"q", "Q",
     "Resonance / Q.",
     std::nullopt, K::real(0.1, 10.0), true, B::macro, S::none, U::plain, R::resonance},
};

// The gain is symmetric in dB but not as a factor: +24 dB multiplies the band by about 15.8 and
// −24 dB by about 0.063. The value stays in dB in this table, and conversion to amplitude happens
// when the patch is compiled, so don't enter a linear gain here. A gain of 0 dB leaves the signal
// unchanged, but it must be written out because there is no default.
constexpr ArgSpec kBellHzArgs[] = {
    {"cutoff_hz", "Cutoff",
     "Centre frequency (bell) or shelf corner frequency.",
     std::nullopt, K::real(20.0, 20000.0), true, B::macro, S::none, U::hz, R::cutoff},
    {"q", "Q",
     "Bandwidth / Q (higher = narrower).",
     std::nullopt, K::real(0.1, 10.0), true, B::macro, S::none, U::plain, R::resonance},
    {"gain_db", "Gain",
     "Boost (+) or cut (−) at the band, in dB.",
     std::nullopt, K::real(-24.0, 24.0), true, B::macro, S::none, U::decibels, R::generic},
};

// All three args, including their help texts, equal those of the bell filter, which is why the
// wording speaks of both bell and shelf. An edit to a range in one of the three EQ tables needs
// the same edit in the other two, or replacing a bell with a shelf could make a stored value
// illegal.
constexpr ArgSpec kLowshelfHzArgs[] = {
    {"cutoff_hz", "Cutoff",
     "Centre frequency (bell) or shelf corner frequency.",
     std::nullopt, K::real(20.0, 20000.0), true, B::macro, S::none, U::hz, R::cutoff},
    {"q", "Q",
     "Bandwidth / Q (higher = narrower).",
     std::nullopt, K::real(0.1, 10.0), true, B::macro, S::none, U::plain, R::resonance},
    {"gain_db", "Gain",
     "Boost (+) or cut (−) at the band, in dB.",
     std::nullopt, K::real(-24.0, 24.0), true, B::macro, S::none, U::decibels, R::generic},
};

// Repeats the low shelf list exactly; only the op row tells the two shelves apart. The side being
// boosted follows from the op name, not from the sign of the gain: +6 dB here roughly doubles the
// amplitude above the corner, while −6 dB roughly halves it.
constexpr ArgSpec kHighshelfHzArgs[] = {
    {"cutoff_hz", "Cutoff",
     "Centre frequency (bell) or shelf corner frequency.",
     std::nullopt, K::real(20.0, 20000.0), true, B::macro, S::none, U::hz, R::cutoff},
    {"q", "Q",
     "Bandwidth / Q (higher = narrower).",
     std::nullopt, K::real(0.1, 10.0), true, B::macro, S::none, U::plain, R::resonance},
    {"gain_db", "Gain",
     "Boost (+) or cut (−) at the band, in dB.",
     std::nullopt, K::real(-24.0, 24.0), true, B::macro, S::none, U::decibels, R::generic},
};

// Morph is bipolar with the peak in the middle, so a 0..1 modulator starting from a base of 0
// reaches only the half from peak to highpass. To sweep the full span, start from −1 and cover a
// distance of 2. There is no default, so the filter type is always an explicit choice.
constexpr ArgSpec kMorphHzArgs[] = {
    {"cutoff_hz", "Cutoff",
     "Center frequency.",
     std::nullopt, K::real(20.0, 20000.0), true, B::macro, S::none, U::hz, R::cutoff},
    {"q", "Q",
     "Resonance / Q.",
     std::nullopt, K::real(0.1, 10.0), true, B::macro, S::none, U::plain, R::resonance},
    {"morph", "Morph",
     "Filter morph: −1 lowpass → 0 peak → 1 highpass. Modulate for filter-type sweeps.",
     std::nullopt, K::real(-1.0, 1.0), true, B::macro, S::none, U::plain, R::generic},
};

// The range runs 1..500 Hz, far lower than for the tone filters, because a higher corner would eat
// into the bass. There is no Q, as a one-pole filter has no resonance. It is bound live rather
// than to a macro, so code that treats cutoff args alike mustn't assume one binding for all. Like
// `highpass_hz`, its row is marked DcClass::blocks.
constexpr ArgSpec kDcblockHzArgs[] = {
    {"cutoff_hz", "Cutoff",
     "DC-block highpass cutoff (usually 5–50 Hz). Automatable live.",
     std::nullopt, K::real(1.0, 500.0), true, B::live, S::none, U::hz, R::cutoff},
};

// The ceiling of 2 s limits which beat lengths fit: a whole note at 120 bpm is 60 / 120 × 4 = 2 s
// and just fits, but at 60 bpm the same note would need 4 s. This arg alone has the role
// delay_time; the time of `ping_pong` is generic, although both carry S::time.
constexpr ArgSpec kDelayArgs[] = {
    {"time_s", "Time",
     "Delay time in seconds. From a tempo: seconds = 60 / bpm × beats (a quarter note at 120 bpm = 0.5 s, an eighth = 0.25 s).",
     std::nullopt, K::real(0.0, 2.0), true, B::macro, S::time, U::seconds, R::delay_time},
};

// Optional, so a plain delay in seconds needs no structured data. It is the partner of S::time in
// the list above, where syncing replaces a length; for the LFOs the same kind of entry replaces a
// rate, so longer beat divisions mean larger values here and smaller ones there.
constexpr StructArgSpec kDelayStructArgs[] = {
    {SK::sync_mode, "sync", false},
};

// For a one-pole smoother the output covers about 63% of a step after one time constant and about
// 95% after three: with 0.01 s that is 10 ms and 30 ms. The range starts at 0.0001 rather than 0,
// which keeps the time constant usable as a divisor. The role smoothing_time is used by this arg
// alone.
constexpr ArgSpec kFollowArgs[] = {
    {"time_s", "Time",
     "Smoothing time constant (typical: 1–100 ms). Automatable live.",
     std::nullopt, K::real(0.0001, 5.0), true, B::live, S::none, U::seconds, R::smoothing_time},
};

constexpr ArgSpec kGainComputerArgs[] = {
    {"threshold_db", "Threshold",
     "Level (dBFS) above which gain reduction begins. Default -20.",
     -20.0, K::real(-60.0, 0.0), false, B::macro, S::none, U::decibels, R::generic},
    {"ratio", "Ratio",
     "Compression ratio above threshold. 4 = 4:1; 20 approaches limiting. Default 4.",
     4.0, K::real(1.0, 20.0), false, B::macro, S::none, U::ratio, R::generic},
    {"knee_db", "Knee",
     "Soft-knee width (dB) centred on the threshold — 0 = hard knee. Default 6.",
     6.0, K::real(0.0, 24.0), false, B::macro, S::none, U::decibels, R::generic},
};

// The floor keeps the logarithm finite for a zero input: −120 dB equals an amplitude of 0.000001,
// so silence gives −120. An amplitude of 0.5 gives about −6.02 dB. Raising the floor hides quiet
// detail, and at 0 dB everything below full scale reads as 0. It is a setting, so it isn't meant
// to be modulated.
constexpr ArgSpec kLinToDbArgs[] = {
    {"floor_db", "Floor",
     "Lowest emitted level — silence maps here instead of -inf. Default -120.",
     -120.0, K::real(-120.0, 0.0), false, B::setting, S::none, U::decibels, R::generic},
};

// Don't mix this up with the gain of `vca`: the role here is gain_db and the value is logarithmic,
// with 0 as the neutral point, where `vca.gain` is a linear factor with 0 as silence. +48 dB is a
// factor of about 251 and −48 dB about 0.004, so even the lowest setting isn't full silence.
constexpr ArgSpec kGainDbArgs[] = {
    {"gain_db", "Gain",
     "Gain in decibels.",
     std::nullopt, K::real(-48.0, 48.0), true, B::macro, S::none, U::decibels, R::gain_db},
};

// Drive multiplies the signal before tanh: a sample of 0.5 gives tanh(0.5) ≈ 0.46 at drive 1 and
// tanh(2) ≈ 0.96 at drive 4. The output approaches ±1 but doesn't pass it, so more drive raises
// density rather than peak level. The lower bound of 0.1 stops short of zero, which would mute the
// op.
constexpr ArgSpec kSaturateArgs[] = {
    {"drive", "Drive",
     "Pre-gain into the tanh shaper. Higher = more overdrive. 1.0 ≈ gentle.",
     std::nullopt, K::real(0.1, 100.0), true, B::macro, S::none, U::multiplier, R::generic},
};

// Only `amount` can be bound to a macro; the crossover is a setting and stays put during playback.
// Zero is a true bypass because the shaped band is added to the untouched signal rather than
// replacing it. The crossover can't go below 1000 Hz, which keeps the lows out of the shaper.
constexpr ArgSpec kExciterArgs[] = {
    {"amount", "Amount",
     "How much excited high-band harmonics to add (0 = bypass). ~0.2-0.5 is musical.",
     std::nullopt, K::real(0.0, 1.0), true, B::macro, S::none, U::plain, R::generic},
    {"freq_hz", "Freq",
     "Crossover: only content ABOVE this is excited (the 'air' band). ~3000-6000.",
     std::nullopt, K::real(1000.0, 12000.0), true, B::setting, S::none, U::hz, R::generic},
};

// Each bit doubles the number of amplitude steps: 4 bits give 16 levels and 8 bits give 256. Bits
// is a real number, so automation can glide between whole values. At 48 kHz a downsample of 8
// leaves an effective rate of 6 kHz, and content above 3 kHz folds back. That foldover is wanted,
// hence AliasClass::aliased on the row; don't change it to a class that invites oversampling.
constexpr ArgSpec kBitcrushArgs[] = {
    {"bits", "Bits",
     "Amplitude resolution in bits. Lower = coarser quantization steps (grittier). ~4–8 for classic lo-fi, 1–2 for extreme.",
     std::nullopt, K::real(1.0, 16.0), true, B::live, S::none, U::plain, R::generic},
    {"downsample", "Downsample",
     "Sample-rate division (default 1 = none). Holds each sample for N output samples, dropping the effective rate and adding aliasing/foldover. 2–16 for vintage-digital grime.",
     1.0, K::real(1.0, 64.0), false, B::setting, S::none, U::plain, R::generic},
};

// The output is sin(input × drive), so folding starts once the product passes π/2, about 1.57. For
// a full-scale peak of 1.0, drive 1 gives sin(1) ≈ 0.84 with no fold, and drive 3.14 brings the
// peak back to about 0. At drive 20 the peak has passed through more than six half cycles. Quiet
// input folds less at the same drive, so the level ahead of this op shapes the tone.
constexpr ArgSpec kWavefolderArgs[] = {
    {"drive", "Drive",
     "Pre-gain into the folder. As it rises the signal folds back on itself repeatedly — 1.0 ≈ a gentle sine shape, higher = more folds / brighter, metallic harmonics. Bindable for a swept fold.",
     std::nullopt, K::real(0.1, 20.0), true, B::macro, S::none, U::multiplier, R::generic},
};

constexpr ArgSpec kNormalizeArgs[] = {
    {"target", "Target",
     "Target output level (default 0.3). The AGC pushes the smoothed signal level toward this — higher = louder. Automatable live.",
     0.3, K::real(0.0, 1.0), false, B::live, S::none, U::plain, R::generic},
    {"time_s", "Time",
     "AGC tracking time in seconds (default 0.3). Longer = slower, gentler leveling that won't pump; shorter = faster, more aggressive. Automatable live.",
     0.3, K::real(0.01, 2.0), false, B::live, S::none, U::seconds, R::generic},
};

// Example: dry 0.8, wet 0.4 and mix 0.25 give 0.8 × 0.75 + 0.4 × 0.25 = 0.7. `wet` has the role
// signal_inlet and a default of 0, so when nothing is wired the default mix of 0.5 just halves the
// dry signal. The row counts a single input because the wet path enters through an arg, which is
// also why it is mono.
constexpr ArgSpec kDrywetArgs[] = {
    {"wet", "Wet",
     "The wet signal — WIRE a MONO effect's output into this inlet (graph_connect ... inlet:\"wet\"). It is a mono control inlet: a stereo source wired here is summed to mono. The `audio` inlet carries the dry signal. (A baked value is just a constant; you almost always wire this.)",
     0.0, K::real(-10.0, 10.0), false, B::live, S::none, U::plain, R::signal_inlet},
    {"mix", "Mix",
     "Dry/wet blend: 0 = all dry (the audio inlet), 1 = all wet (the wired inlet). Default 0.5. Bind it to a Mix knob.",
     0.5, K::real(0.0, 1.0), false, B::macro, S::none, U::plain, R::generic},
};

// The default of 0 means a bare `vca` is silent. That is on purpose: an envelope adds to the base,
// so 0 plus a 0..1 contour spans the whole range and closes fully on release, while a base above 0
// would let sound leak between notes. It also fits `gain_computer`, whose unity output then gives
// a gain of exactly 1.
constexpr ArgSpec kVcaArgs[] = {
    {"gain", "Gain",
     "Linear amplitude 0..1 (unity max — boosts belong to gain_db). Wire an adsr/lfo into it as a mod route for amp envelopes / tremolo; a FULL-amount route sweeps the whole 0..1 span. Defaults to 0.0 (silent base) when omitted — the envelope owns the gain.",
     0.0, K::real(0.0, 1.0), false, B::macro, S::none, U::gain, R::gain},
};

// The factor applies first and the offset after it. A ±1 modulator with factor 200 and offset 440
// swings from 240 to 640; swapping the steps would scale the offset as well. The defaults, 1.0 and
// 0.0, make the node an identity. Negative factors invert, which turns a rising envelope into a
// duck. The wide ranges allow Hz-sized values, unlike `vca`, which stops at 1.
constexpr ArgSpec kScaleArgs[] = {
    {"factor", "Factor",
     "Signed multiplier (default 1.0). Set an FM depth (e.g. 200 to turn a ±1 modulator into ±200 Hz), a note ratio (2.0 = octave up, 3.0 = 3rd partial), or a negative slope (ducking). Wire it to a second signal for ring modulation (output = in*factor).",
     1.0, K::real(-10000.0, 10000.0), false, B::macro, S::none, U::multiplier, R::gain},
    {"offset", "Offset",
     "Added after scaling (default 0.0). Shifts a modulator's center — e.g. offset a ±depth FM signal up to a base frequency.",
     0.0, K::real(-20000.0, 20000.0), false, B::macro, S::none, U::plain, R::generic},
};

// The phase input counts in radians, so the depth is set before the wire: a ±1 operator through a
// `scale` factor of 2 swings the phase by ±2 rad, about ±115 degrees. The row counts zero audio
// inputs although operators modulate each other, because that signal arrives through the
// `phase_mod` arg. Only the frequency must be given; with the other two at their 0 defaults the op
// is a plain sine.
constexpr ArgSpec kFmOpArgs[] = {
    {"freq_hz", "Freq",
     "Carrier frequency in Hz. Wire `note_hz` (optionally through a `scale` ratio) for a pitch-tracked FM operator.",
     std::nullopt, K::real(0.0, 20000.0), true, B::macro, S::none, U::hz, R::frequency},
    {"phase_mod", "Phase Mod",
     "Phase-modulation input in RADIANS (default 0). Wire another operator's output here — scale it by the modulation index first (`scale` factor ≈ the index). This is true phase modulation: stable at any depth, the carrier pitch never drifts. Automatable live.",
     0.0, K::real(-10000.0, 10000.0), false, B::live, S::none, U::radians, R::signal_inlet},
    {"feedback", "Feedback",
     "Self-feedback amount (default 0). The operator feeds its own output back into its phase (DX7-style), brightening toward a saw as it rises. Automatable live (clamped to 0..8 in the node).",
     0.0, K::real(0.0, 8.0), false, B::live, S::none, U::percent, R::signal_inlet},
};

// The phase matters when a 0..1 ramp drives the shaper, where 180 degrees shifts the shape by half
// a cycle. When the input is audio there is no cycle, so leave it at 0. It is a setting, so the
// offset can't be swept during playback. There is no rate, since the speed comes from whatever
// feeds the op.
constexpr ArgSpec kCurveShapeArgs[] = {
    {"phase", "Phase",
     "Phase offset of the LFO cycle, in DEGREES (0–360). Shifts where in its drawn shape the LFO starts/fires (an offset); 0 = no offset.",
     0.0, K::real(0.0, 360.0), false, B::setting, S::none, U::degrees, R::generic},
};

// Mandatory, because without points there is no transfer function. Values between points are
// interpolated in a straight line: with [[0,0],[0.5,0.8],[1,1]] an input of 0.25 gives 0.4 and
// 0.75 gives 0.9. In the LFO ops drawn points are one variant inside the optional `content`; here
// they are a field of their own.
constexpr StructArgSpec kCurveShapeStructArgs[] = {
    {SK::points, "points", true},
};

// This op has no ArgSpec list; its row passes an empty one. The parameters live inside the chosen
// mode, for instance the semitones of pitch_shift, so they have no binding, range or unit in this
// catalogue. Code that finds knobs by walking the ArgSpec list will find none for `spectral`.
constexpr StructArgSpec kSpectralStructArgs[] = {
    {SK::spectral_mode, "mode", true},
};

// Strength scales the measured error: a note 40 cents off with strength 0.5 is moved by 20 cents,
// and with 0 it isn't moved at all. A retune of 0.03 s covers about 63% of a change in 30 ms. Zero
// is inside the range, so the smoothing code has to treat it as a jump rather than divide by it.
constexpr ArgSpec kAutotuneArgs[] = {
    {"strength", "Strength",
     "Fraction of the measured pitch error to correct.",
     1.0, K::real(0.0, 1.0), false, B::live, S::none, U::percent, R::generic},
    {"retune_s", "Retune",
     "One-pole smoothing time for pitch correction changes.",
     0.03, K::real(0.0, 0.25), false, B::live, S::none, U::seconds, R::generic},
};

// Twelve names in semitone order from c, so a position in the array equals the distance above c:
// `a` sits at index 9. Keep that order. Only sharps are listed, so a flat key has to be written as
// its sharp equal: B flat is `a_sharp`. The strings are the accepted spellings, and a rename would
// break patches that use them.
constexpr std::string_view kAutotuneKeyChoices[] = {
    "c", "c_sharp", "d", "d_sharp", "e", "f", "f_sharp", "g", "g_sharp", "a", "a_sharp", "b",
};

// With `chromatic` all twelve notes are allowed, so the key makes no difference to the set of
// targets, yet it must still be given. `major` and `natural_minor` hold seven notes each, and
// relative pairs share them: c major and a natural_minor allow the same pitches.
constexpr std::string_view kAutotuneScaleChoices[] = {
    "chromatic", "major", "natural_minor",
};

// These are the only entries with a fourth field, the list of allowed strings, which goes with the
// enum_ kind. The choice arrays must stay above this table and keep static storage, because the
// entries refer to them in a constant expression. Both selectors are mandatory, so no key or scale
// is assumed in silence.
constexpr StructArgSpec kAutotuneStructArgs[] = {
    {SK::enum_, "key", true, kAutotuneKeyChoices},
    {SK::enum_, "scale", true, kAutotuneScaleChoices},
};

// Downward example: threshold −20 dB, ratio 4 and a level of −8 dB give −17 dB before make-up.
// Make-up runs from 0 to 24 dB, so it can only raise the result. `key` isn't a knob: its role is
// signal_inlet, and a number typed there is ignored; only a wire changes what the detector reads.
// Unlike `gain_computer`, the five real controls have no defaults and there is no knee arg.
constexpr ArgSpec kCompressorArgs[] = {
    {"threshold_db", "Threshold",
     "Level at which gain change begins (dBFS).",
     std::nullopt, K::real(-60.0, 0.0), true, B::macro, S::none, U::decibels, R::generic},
    {"ratio", "Ratio",
     "Ratio. 4 = 4:1; high ratios approach limiting (down) or full lift to threshold (up).",
     std::nullopt, K::real(1.0, 20.0), true, B::macro, S::none, U::ratio, R::generic},
    {"attack_s", "Attack",
     "Envelope attack time (s). Automatable live.",
     std::nullopt, K::real(0.0, 1.0), true, B::live, S::none, U::seconds, R::generic},
    {"release_s", "Release",
     "Envelope release time (s). Automatable live.",
     std::nullopt, K::real(0.0, 2.0), true, B::live, S::none, U::seconds, R::generic},
    {"makeup_db", "Makeup",
     "Output make-up gain (dB).",
     std::nullopt, K::real(0.0, 24.0), true, B::macro, S::none, U::decibels, R::generic},
    {"key", "Key",
     "Sidechain KEY input — wire a signal here (e.g. `ext_in`) and the detector reads IT instead of the audio being processed: \"compress this by that\" in one node. Unwired, the op keys off its own input (a static value is ignored).",
     0.0, K::real(0.0, 1.0), false, B::setting, S::none, U::plain, R::signal_inlet},
};

// The list matches that of `compressor` field for field, so the two can be exchanged, but the
// maths runs the other way. With threshold −20 dB and ratio 4, a level of −40 dB is 20 dB below,
// ends up 5 dB below at −25 dB, and so gains 15 dB. At ratio 20 it would reach −21 dB. Noise in
// quiet passages is lifted too. Keep both tables in step when editing.
constexpr ArgSpec kUpwardCompressorArgs[] = {
    {"threshold_db", "Threshold",
     "Level at which gain change begins (dBFS).",
     std::nullopt, K::real(-60.0, 0.0), true, B::macro, S::none, U::decibels, R::generic},
    {"ratio", "Ratio",
     "Ratio. 4 = 4:1; high ratios approach limiting (down) or full lift to threshold (up).",
     std::nullopt, K::real(1.0, 20.0), true, B::macro, S::none, U::ratio, R::generic},
    {"attack_s", "Attack",
     "Envelope attack time (s). Automatable live.",
     std::nullopt, K::real(0.0, 1.0), true, B::live, S::none, U::seconds, R::generic},
    {"release_s", "Release",
     "Envelope release time (s). Automatable live.",
     std::nullopt, K::real(0.0, 2.0), true, B::live, S::none, U::seconds, R::generic},
    {"makeup_db", "Makeup",
     "Output make-up gain (dB).",
     std::nullopt, K::real(0.0, 24.0), true, B::macro, S::none, U::decibels, R::generic},
    {"key", "Key",
     "Sidechain KEY input — wire a signal here (e.g. `ext_in`) and the detector reads IT instead of the audio being processed: \"compress this by that\" in one node. Unwired, the op keys off its own input (a static value is ignored).",
     0.0, K::real(0.0, 1.0), false, B::setting, S::none, U::plain, R::signal_inlet},
};

// Q is on a different scale from the biquad filters: 0..1 here against 0.1..10 there. A Q of 4
// taken from `lowpass_hz` is out of range, and a Q of 0.9, mild in a biquad, is close to
// self-oscillation here. Any swap between the two has to convert Q, although key, role and label
// are the same.
constexpr ArgSpec kMoogHzArgs[] = {
    {"cutoff_hz", "Cutoff",
     "Ladder lowpass cutoff frequency.",
     std::nullopt, K::real(20.0, 20000.0), true, B::macro, S::none, U::hz, R::cutoff},
    {"q", "Q",
     "Resonance, 0..1. Near 1.0 self-oscillates — the classic Moog growl.",
     std::nullopt, K::real(0.0, 1.0), true, B::macro, S::none, U::plain, R::resonance},
};

// Q doesn't change the level of any frequency; it sets how quickly the phase turns around the
// centre, with a higher value packing the turn into a narrower band. The effect is therefore hard
// to hear on its own and shows up when the result is mixed with the dry signal or fed back.
constexpr ArgSpec kAllpassHzArgs[] = {
    {"cutoff_hz", "Cutoff",
     "Allpass centre frequency.",
     std::nullopt, K::real(20.0, 20000.0), true, B::macro, S::none, U::hz, R::cutoff},
    {"q", "Q",
     "Allpass Q.",
     std::nullopt, K::real(0.1, 10.0), true, B::macro, S::none, U::plain, R::resonance},
};

// There is no threshold arg because the ceiling is fixed at ±1.0, so how hard the limiter works is
// decided by the level ahead of it, for instance through `gain_db`. Release may last up to 5 s,
// longer than the 2 s of the compressors. Neither time has a default.
constexpr ArgSpec kLimiterArgs[] = {
    {"attack_s", "Attack",
     "Attack time (s) — how fast it clamps a peak. Automatable live.",
     std::nullopt, K::real(0.0, 1.0), true, B::live, S::none, U::seconds, R::generic},
    {"release_s", "Release",
     "Release time (s) — how fast gain recovers. Automatable live.",
     std::nullopt, K::real(0.0, 5.0), true, B::live, S::none, U::seconds, R::generic},
};

// One knob moves compression, drive and make-up together, so they can't be balanced separately
// here; for that, use `compressor` and `saturate`. The tanh stage is the reason why the row is
// marked AliasClass::nonlinear, and Placement::master reflects that it is meant for a summed mix
// and not for single voices.
constexpr ArgSpec kGlueArgs[] = {
    {"amount", "Amount",
     "Glue intensity 0..1 (soft compression + subtle drive + makeup). ~0.3-0.5 on a master bus.",
     std::nullopt, K::real(0.0, 1.0), true, B::macro, S::none, U::plain, R::generic},
};

// There is no mix arg, as the dry signal is always part of the output; putting a `drywet` after it
// would add dry signal a second time. Separation and variation share one range, 0 to 50 ms. A
// variation or a modulation rate of 0 is legal and leaves the delays standing still. Rate is bound
// to a macro while the two delay args are live.
constexpr ArgSpec kChorusArgs[] = {
    {"separation_s", "Separation",
     "Base delay between voices (s). ~0.01 is typical. Automatable live.",
     std::nullopt, K::real(0.0, 0.05), true, B::live, S::none, U::seconds, R::generic},
    {"variation_s", "Variation",
     "Delay modulation depth (s). Automatable live.",
     std::nullopt, K::real(0.0, 0.05), true, B::live, S::none, U::seconds, R::generic},
    {"mod_hz", "Mod",
     "Modulation rate (Hz). ~0.2–2 for lush chorus.",
     std::nullopt, K::real(0.0, 10.0), true, B::macro, S::none, U::hz, R::generic},
};

// The row goes from one input to two outputs, so whatever follows must accept stereo or the width
// is lost. Mix defaults to an even 0.5, whereas the reverbs default to 1.0, so inserting this op
// keeps half of the dry signal without further settings. The rate starts at 0.05 Hz, one sweep in
// 20 seconds, and can't be stopped entirely.
constexpr ArgSpec kEnsembleArgs[] = {
    {"rate_hz", "Rate",
     "Modulation rate (Hz). ~0.3-1 for a lush ensemble.",
     std::nullopt, K::real(0.05, 8.0), true, B::macro, S::none, U::hz, R::generic},
    {"depth", "Depth",
     "Modulation depth 0..1 (delay sweep + stereo width). ~0.4-0.7 is lush.",
     std::nullopt, K::real(0.0, 1.0), true, B::macro, S::none, U::plain, R::generic},
    {"mix", "Mix",
     "Dry-wet blend (0 = dry, 1 = fully wet). Default 0.5.",
     0.5, K::real(0.0, 1.0), false, B::macro, S::none, U::plain, R::generic},
};

// RT60 is the time for the tail to fall by 60 dB, so 3 s means about 20 dB per second. The room
// size is live, but time and damping are macro-bound, unlike in the stereo version. With the
// default mix of 1.0 only the tail comes out; an insert needs a lower value to keep the direct
// sound.
constexpr ArgSpec kReverbArgs[] = {
    {"room_size", "Room Size",
     "Room size in metres (10–30). Bigger = longer, more diffuse. Automatable live.",
     std::nullopt, K::real(10.0, 30.0), true, B::live, S::none, U::metres, R::generic},
    {"time_s", "Time",
     "Reverb decay time (RT60) in seconds.",
     std::nullopt, K::real(0.3, 12.0), true, B::macro, S::none, U::seconds, R::generic},
    {"damping", "Damping",
     "High-frequency damping, 0..1. Higher = darker tail.",
     std::nullopt, K::real(0.0, 1.0), true, B::macro, S::none, U::percent, R::generic},
    {"mix", "Mix",
     "Dry↔wet blend: 1.0 = fully wet, lower to keep the dry (e.g. 0.3 as a send/insert). Bindable — a live reverb-amount knob.",
     1.0, K::real(0.0, 1.0), false, B::macro, S::none, U::plain, R::generic},
};

// Ranges and defaults equal those of the mono reverb, but time and damping are live here rather
// than macro-bound. Copying a row from one table to the other would quietly change how these knobs
// can be driven. The op takes two channels in and gives two out, so it can sit late in a stereo
// chain without folding it to mono.
constexpr ArgSpec kReverbStereoArgs[] = {
    {"room_size", "Room Size",
     "Room size in metres (10–30). Bigger = longer, more diffuse. Automatable live.",
     std::nullopt, K::real(10.0, 30.0), true, B::live, S::none, U::metres, R::generic},
    {"time_s", "Time",
     "Reverb decay time (RT60) in seconds. Automatable live.",
     std::nullopt, K::real(0.3, 12.0), true, B::live, S::none, U::seconds, R::generic},
    {"damping", "Damping",
     "High-frequency damping, 0..1. Higher = darker tail. Automatable live.",
     std::nullopt, K::real(0.0, 1.0), true, B::live, S::none, U::percent, R::generic},
    {"mix", "Mix",
     "Dry↔wet blend: 1.0 = fully wet, lower to keep the dry (e.g. 0.3 on a synth master). Bindable — a live reverb-amount knob.",
     1.0, K::real(0.0, 1.0), false, B::macro, S::none, U::plain, R::generic},
};

// Equal power means the squares of the two channel gains add up to 1: at 0 each side gets about
// 0.707, or −3 dB, and not 0.5. That keeps loudness steady while a sound moves across the field.
// The price is that a centred signal summed back to mono comes out about 3 dB louder.
constexpr ArgSpec kPanArgs[] = {
    {"pan", "Pan",
     "Pan position: −1 hard left, 0 centre, +1 hard right (equal power).",
     std::nullopt, K::real(-1.0, 1.0), true, B::live, S::none, U::plain, R::generic},
};

// Width is a normalised amount and not a delay time. It doesn't share a scale with the `width` of
// `mid_side`, where 1 means unchanged and the range runs to 2; here 1 is the widest. Since the
// right channel is a delayed copy of the left, summing to mono causes comb filtering, which is
// worth checking on bass-heavy material.
constexpr ArgSpec kWidenerArgs[] = {
    {"width", "Width",
     "Stereo width 0..1 (Haas inter-channel delay; 0 ≈ mono, 1 ≈ widest).",
     std::nullopt, K::real(0.0, 1.0), true, B::live, S::none, U::plain, R::generic},
};

// Feedback stays below 1, so each repeat is quieter than the last: at 0.5 the echoes are 60 dB
// down after about 10 repeats, at 0.95 only after about 135. The time starts at 0.02 s, whereas
// `delay` allows 0. An eighth note at 90 bpm is 60 / 90 × 0.5, about 0.33 s.
constexpr ArgSpec kPingPongArgs[] = {
    {"time_s", "Time",
     "Bounce period in seconds (the L↔R echo spacing). From a tempo: seconds = 60 / bpm × beats (an eighth note at 120 bpm = 0.25 s).",
     std::nullopt, K::real(0.02, 2.0), true, B::live, S::time, U::seconds, R::generic},
    {"feedback", "Feedback",
     "Feedback 0..0.95 — tail length (echoes per bounce).",
     std::nullopt, K::real(0.0, 0.95), true, B::live, S::none, U::percent, R::generic},
};

// Same optional entry as for `delay`, paired with S::time on the bounce period. The synced length
// is the spacing between one side and the other, so a full trip from left to right and back to
// left takes two of them.
constexpr StructArgSpec kPingPongStructArgs[] = {
    {SK::sync_mode, "sync", false},
};

// The neutral value is 1, in the middle of the range, and not 0, which removes the stereo
// difference altogether. As there is no default, a patch has to write 1 to leave the image alone.
// The op needs real stereo at its two inputs: equal channels have no side signal, so changing the
// width then does nothing.
constexpr ArgSpec kMidSideArgs[] = {
    {"width", "Width",
     "Stereo width: 0 = mono (collapse to mid), 1 = unchanged, 2 = widest. Automatable live.",
     std::nullopt, K::real(0.0, 2.0), true, B::live, S::none, U::plain, R::generic},
};

// `decay_per_s` is the share left after each second: 0.5 leaves half after one second and a
// quarter after two, while 0 dies at once. The string is a loop whose length is the sample rate
// divided by the pitch: at 48 kHz, 20 Hz needs 2400 samples and 5000 Hz fewer than 10. The row is
// marked DcClass::accumulates because an offset in the excitation keeps circulating, so feed it a
// burst without DC.
constexpr ArgSpec kPluckArgs[] = {
    {"freq_hz", "Freq",
     "String pitch in Hz.",
     std::nullopt, K::real(20.0, 5000.0), true, B::macro, S::none, U::hz, R::frequency},
    {"decay_per_s", "Decay Per",
     "Loop gain per second, 0..1. Near 1.0 = long sustain.",
     std::nullopt, K::real(0.0, 1.0), true, B::macro, S::none, U::percent, R::generic},
    {"damping", "Damping",
     "High-frequency damping of the string, 0..1.",
     std::nullopt, K::real(0.0, 1.0), true, B::macro, S::none, U::percent, R::generic},
};

// Feedback may be negative but stays within ±0.95, so the loop gain keeps below 1 and the
// resonance dies away. Mixed with the dry signal, a delay of d puts the first notch at 1 / (2d):
// 0.0005 s gives 1000 Hz and 0.005 s gives 100 Hz, which is the span of a typical sweep. Both
// delay limits share one range, so choose them as a pair with the minimum below the maximum.
constexpr ArgSpec kFlangerArgs[] = {
    {"rate_hz", "Rate",
     "LFO sweep rate (Hz).",
     std::nullopt, K::real(0.01, 10.0), true, B::macro, S::none, U::hz, R::generic},
    {"feedback", "Feedback",
     "Feedback, -0.95..0.95. Negative = through-zero character.",
     std::nullopt, K::real(-0.95, 0.95), true, B::macro, S::none, U::percent, R::generic},
    {"min_delay_s", "Min Delay",
     "Shortest delay in the sweep (s). ~0.0005 typical. Automatable live.",
     std::nullopt, K::real(0.0, 0.02), true, B::live, S::none, U::seconds, R::generic},
    {"max_delay_s", "Max Delay",
     "Longest delay in the sweep (s). ~0.005 typical. Automatable live.",
     std::nullopt, K::real(0.0, 0.02), true, B::live, S::none, U::seconds, R::generic},
};

// Feedback is one-sided here: a value of −0.5 is fine for `flanger` but out of range for this op.
// Rate has the same range in both, and in neither does it carry a sync role, so tempo sync isn't
// offered. There are no delay times to set, because the notches come from allpass stages.
constexpr ArgSpec kPhaserArgs[] = {
    {"rate_hz", "Rate",
     "LFO sweep rate (Hz).",
     std::nullopt, K::real(0.01, 10.0), true, B::macro, S::none, U::hz, R::generic},
    {"feedback", "Feedback",
     "Feedback amount, 0..0.95. Higher = more resonant notches.",
     std::nullopt, K::real(0.0, 0.95), true, B::macro, S::none, U::percent, R::generic},
};

// Rows are positional as well, so the neighbouring bools and optionals are easy to swap unnoticed.
// The two counts are audio inputs and outputs; wires into args such as `phase_mod` aren't
// included. Each op with no input whose domain is control or pitch has an idle value, and no other
// row does. The second bool is true only where the first is too. The arg tables must be defined
// above this array. The numbered comments give each row's index, so inserting in the middle shifts
// every later one and changes the lookup and listing order.
constexpr OpSpec kRows[] = {
    // 0
    {"noise", "White Noise",
     "White noise generator. No args.",
     {}, {}, 0, 1, OpCategory::noise, OpKind::source,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::none},
    // 1
    {"oscillator", "Oscillator",
     "The oscillator — one voice source whose SOUND is set by its `source`: an analog waveform (`{\"analog\":{\"shape\":\"saw\"}}` — sine/saw/square/pulse/triangle/soft_saw), a wavetable (`{\"wavetable\":{\"table\":\"…\"}}` from `list_wavetables`, or a `recipe`/`formula`/`points`), or an uploaded table (`{\"loaded\":{…}}`, via `import_sample`). Shared tuning (octave/detune/unison/phase) applies to every source; `width` drives the pulse PWM and `position` sweeps a moving wavetable. Wire any audio into `phase_mod` (radians) for DX-style FM/PM between arbitrary oscillators. START HERE with a `table` for a characterful main voice rather than a stock analog shape.",
     kOscillatorArgs, kOscillatorStructArgs, 0, 1, OpCategory::oscillator, OpKind::source,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::oscillator},
    // 2
    {"sample", "Sampler",
     "Embedded PCM sample playback — a 0→1 source. The audio is carried in the spec (import a WAV to fill it), so the patch is self-contained. Rate-corrected + pitchable via `speed`. If the sample has a loop region it SUSTAINS under a held note (loops its body, then plays the release tail on note-off); otherwise it's a one-shot.",
     kSampleArgs, kSampleStructArgs, 0, 1, OpCategory::oscillator, OpKind::source,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::sample},
    // 3
    {"granular", "Granular",
     "Granular sampler — overlapping windowed grains over the embedded buffer (self-contained). Scrub `position` for clouds, textures, and time-stretch.",
     kGranularArgs, kGranularStructArgs, 0, 1, OpCategory::oscillator, OpKind::source,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::sample},
    // 4
    {"convolve", "Convolution",
     "Convolution — convolves the input with an embedded impulse response (`ir`, import a WAV). Convolution reverb (a recorded space) + faithful guitar-cab / amp IR. Built-in dry/wet `mix` (1.0 = fully wet).",
     kConvolveArgs, kConvolveStructArgs, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::master, SourceFamily::sample},
    // 5
    {"pink_noise", "Pink Noise",
     "Pink (1/f) noise — equal energy per octave; darker than white.",
     {}, {}, 0, 1, OpCategory::noise, OpKind::source,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::none},
    // 6
    {"brown_noise", "Brown Noise",
     "Brown (1/f²) noise — even darker, rumbling.",
     {}, {}, 0, 1, OpCategory::noise, OpKind::source,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::none},
    // 7
    {"dc", "Constant",
     "Constant DC source. Useful for feeding cutoff/q control inputs of filters that accept audio-rate parameters.",
     kDcArgs, {}, 0, 1, OpCategory::utility, OpKind::constant,
     SignalDomain::control, false, false, DcClass::none, IdleValue::make_constant(0.0), std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 8
    {"phasor", "Phasor",
     "A 0..1 ramp (sawtooth phasor). Free-running at `rate_hz`, or tempo-synced (the sync toggle) to a beat division. `phase` (0–360°) offsets where the ramp starts; `direction` plays it forward, reversed, or ping-pong. Feed → curve_shape → vca for a pump / synced LFO shape (Kickstart / LFO Tool).",
     kPhasorArgs, kPhasorStructArgs, 0, 1, OpCategory::modulator, OpKind::source,
     SignalDomain::control, false, false, DcClass::none, IdleValue::make_one(), std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 9
    {"lfo", "LFO",
     "LFO source. Defaults to sine, or set `content` to a factory wavetable (`{\"table\":\"…\"}`), recipe, formula, or drawn points. The bipolar cycle is mapped into normalized 0..1 modulation. `phase` (0–360°) offsets where the cycle starts; `direction` plays the cycle forward, reversed, or ping-pong. `rate_hz` is tempo-syncable: the sync toggle locks it to a beat division (1/4, 1/8, …) for beat-locked wobble.",
     kLfoArgs, kLfoStructArgs, 0, 1, OpCategory::modulator, OpKind::source,
     SignalDomain::control, false, false, DcClass::none, IdleValue::make_one(), std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 10
    {"env", "Envelope Follower",
     "Envelope follower mapped to [low, high]. Tracks the input signal's amplitude and outputs a value swinging between `low` (quiet) and `high` (loud) — drop into a filter cutoff for an envelope auto-wah / dynamic filter that responds to picking. Reads the same signal it modulates; attack/release are automatable live.",
     kEnvArgs, {}, 1, 1, OpCategory::modulator, OpKind::filter,
     SignalDomain::control, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 11
    {"curve", "Curve LFO",
     "Free-running LFO with a user-drawable or factory-library shape. Set `content` to drawn points (`{\"points\":[[x,y],…]}`), a factory `table`, a `recipe`, or a `formula` — the variant is the choice (no precedence). Absent content falls back to a triangle. The shape cycles at `rate_hz`; `phase` (0–360°) offsets where the cycle starts; `direction` plays it forward, reversed, or ping-pong. The route amount at the target owns the sweep range.",
     kCurveArgs, kCurveStructArgs, 0, 1, OpCategory::modulator, OpKind::source,
     SignalDomain::control, false, false, DcClass::none, IdleValue::make_constant(0.0), std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 12
    {"note_hz", "Note Pitch",
     "Synth voice pitch in Hz — emits the frequency of the note this voice is playing (with glide/portamento already applied). Feed an oscillator's frequency via an expr, e.g. {op:\"oscillator\", freq_hz:{op:\"note_hz\"}}. SYNTH VOICES ONLY.",
     {}, {}, 0, 1, OpCategory::utility, OpKind::source,
     SignalDomain::pitch, false, false, DcClass::none, IdleValue::make_note_pitch(), std::nullopt, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::none},
    // 13
    {"ext_in", "Ext In",
     "EXTERNAL audio input — the audio the DAW routes into this plugin from another track (Logic's Side Chain slot; a CLAP host's aux input ports), mono-folded, at full audio rate. A SOURCE node named for the mechanism, not one use: key a duck (ext_in → follow → mod-route into vca.gain with a NEGATIVE amount — the kick pushes the gain down), build a de-esser key (ext_in → highpass_hz → follow), or use it as a signal to process/mix outright. With nothing routed (or offline) it emits silence — a duck keyed on silence does nothing.",
     kExtInArgs, {}, 0, 1, OpCategory::utility, OpKind::source,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 14
    {"adsr", "ADSR",
     "Gate-triggered ADSR envelope driven by the voice's note gate: attack→decay→sustain while held, release on note-off. Segments are exponential by default (attack_curve/decay_curve/release_curve set the per-segment power; set them to 0 for linear). The ADSR emits a normalized 0..1 contour — so for the amp envelope just use {op:\"vca\", gain:{op:\"adsr\", attack_s, decay_s, sustain, release_s}}. For a FILTER envelope (the classic acid/synth sweep), wire it into a filter cutoff with a route amount so the route maps the 0..1 contour into Hz. SYNTH VOICES ONLY.",
     kAdsrArgs, {}, 0, 1, OpCategory::envelope, OpKind::source,
     SignalDomain::control, false, false, DcClass::none, IdleValue::make_zero(), std::nullopt, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::none},
    // 15
    {"lowpass_hz", "Lowpass",
     "Biquad lowpass filter with fixed cutoff + Q.",
     kLowpassHzArgs, {}, 1, 1, OpCategory::filter, OpKind::filter,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, 8.0, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::none},
    // 16
    {"highpass_hz", "Highpass",
     "Biquad highpass filter with fixed cutoff + Q.",
     kHighpassHzArgs, {}, 1, 1, OpCategory::filter, OpKind::filter,
     SignalDomain::audio, false, false, DcClass::blocks, std::nullopt, 8.0, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::none},
    // 17
    {"bandpass_hz", "Bandpass",
     "Biquad bandpass filter (centre + Q).",
     kBandpassHzArgs, {}, 1, 1, OpCategory::filter, OpKind::filter,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, 8.0, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::none},
    // 18
    {"notch_hz", "Notch",
     "Biquad notch filter (rejects a narrow band).",
     kNotchHzArgs, {}, 1, 1, OpCategory::filter, OpKind::filter,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::none},
    // 19
    {"peak_hz", "Peak",
     "Biquad peak filter (boosts a narrow band).",
     kPeakHzArgs, {}, 1, 1, OpCategory::filter, OpKind::filter,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::none},
    // 20
    {"bell_hz", "Bell EQ",
     "Parametric peaking (bell) EQ band — boost/cut a band around cutoff_hz by gain_db. The dB→amplitude conversion is handled at compile time.",
     kBellHzArgs, {}, 1, 1, OpCategory::filter, OpKind::filter,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 21
    {"lowshelf_hz", "Low Shelf",
     "Low-shelf EQ — boost/cut everything below cutoff_hz by gain_db.",
     kLowshelfHzArgs, {}, 1, 1, OpCategory::filter, OpKind::filter,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 22
    {"highshelf_hz", "High Shelf",
     "High-shelf EQ — boost/cut everything above cutoff_hz by gain_db.",
     kHighshelfHzArgs, {}, 1, 1, OpCategory::filter, OpKind::filter,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 23
    {"morph_hz", "Morph Filter",
     "Morphing state-variable filter — continuously morphs lowpass↔peak↔highpass via `morph`.",
     kMorphHzArgs, {}, 1, 1, OpCategory::filter, OpKind::filter,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::none},
    // 24
    {"dcblock_hz", "DC Blocker",
     "One-pole DC blocker. Use to remove DC bias from a signal path.",
     kDcblockHzArgs, {}, 1, 1, OpCategory::filter, OpKind::filter,
     SignalDomain::audio, false, false, DcClass::blocks, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 25
    {"delay", "Delay",
     "Fixed-time delay line; its time is in seconds (`time_s`). Combine with feedback() for echoes / comb filters / Karplus-Strong.",
     kDelayArgs, kDelayStructArgs, 1, 1, OpCategory::effect, OpKind::filter,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::master, SourceFamily::none},
    // 26
    {"follow", "Smoother",
     "Value SMOOTHER (one-pole lowpass on the raw SIGNED signal) — NOT an envelope detector: zero-mean audio (any oscillator, a kick, a mix) averages to ~0, so `follow` on audio emits near-silence. Use `env` to track an audio signal's LEVEL (it rectifies first); use `follow` to de-zipper an already-unipolar control signal.",
     kFollowArgs, {}, 1, 1, OpCategory::modulator, OpKind::filter,
     SignalDomain::control, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 27
    {"gain_computer", "Gain Computer",
     "Dynamics GAIN COMPUTER: maps a detector LEVEL (wire an `env` in) to a linear GAIN multiplier — unity below threshold, reduced by `ratio` above it, smoothed over a `knee_db` soft knee (dB math inside). Wire its output into a ZERO-base `vca.gain` at full amount for a compressor/ducker gain path: `ext_in → env → gain_computer → vca.gain` is a complete sidechain compressor. With no key it emits unity (never mutes).",
     kGainComputerArgs, {}, 1, 1, OpCategory::modulator, OpKind::filter,
     SignalDomain::control, true, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 28
    {"lin_to_db", "Lin→dB",
     "Linear amplitude → decibels: 20·log10(max(|x|, floor)). Modulator math in the domain engineers think in; inverse of `db_to_lin`.",
     kLinToDbArgs, {}, 1, 1, OpCategory::modulator, OpKind::filter,
     SignalDomain::control, true, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 29
    {"db_to_lin", "dB→Lin",
     "Decibels → linear amplitude: 10^(x/20). Inverse of `lin_to_db`.",
     {}, {}, 1, 1, OpCategory::modulator, OpKind::filter,
     SignalDomain::control, true, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 30
    {"gain_db", "Gain",
     "Fixed-gain attenuator/amplifier in dB.",
     kGainDbArgs, {}, 1, 1, OpCategory::amp, OpKind::filter,
     SignalDomain::passthrough, true, true, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 31
    {"clip", "Clip",
     "Hard-clipper at ±1.0. Use after a gain stage to add distortion.",
     {}, {}, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::nonlinear, Placement::either, SourceFamily::none},
    // 32
    {"saturate", "Saturate",
     "Soft `tanh` saturation / overdrive — smoother than `clip`. Thickens material that ALREADY has body; it adds harmonics/edge, it does not create a missing fundamental. Driving a thin signal harder just makes it brighter and harsher, not fuller.",
     kSaturateArgs, {}, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::nonlinear, Placement::either, SourceFamily::none},
    // 33
    {"exciter", "Exciter",
     "Harmonic exciter: high-passes at `freq_hz`, generates harmonics on that high band with a soft shaper, and mixes `amount` of it back — adds air / sheen / presence and perceived brightness without a broadband distortion. Auto-oversampled.",
     kExciterArgs, {}, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::nonlinear, Placement::either, SourceFamily::none},
    // 34
    {"bitcrush", "Bitcrush",
     "Lo-fi bit + sample-rate crusher: quantizes amplitude to `bits` and decimates the rate by `downsample`. Deliberately NOT oversampled — the quantization steps and the aliasing are the sound. `bits` is automatable live; `downsample` is a Setting (changing it recompiles).",
     kBitcrushArgs, {}, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::aliased, Placement::either, SourceFamily::none},
    // 35
    {"wavefolder", "Wavefolder",
     "Sine wavefolder: output = sin(input * drive). Pushes the signal past the sine's turning points so it folds, generating rich West-Coast/Buchla harmonics. Oversampled to tame aliasing. Great on simple oscillators for evolving, harmonically-dense timbres.",
     kWavefolderArgs, {}, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 36
    {"normalize", "Normalize",
     "Auto-gain / normalize: a slow AGC that levels the signal toward `target` loudness (output = input * clamp(target / smoothed-level)). Drop it at the end of a patch so loud and quiet sounds come out at a consistent level; the gain is ceilinged so it can't pump silence up. Target/time are automatable live.",
     kNormalizeArgs, {}, 1, 1, OpCategory::amp, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 37
    {"drywet", "Dry/Wet",
     "Per-effect dry/wet crossfader for a MONO effect: output = dry*(1-mix) + wet*mix. The `audio` inlet is the DRY signal; wire the effect's output into the `wet` inlet, a mono control inlet (a stereo effect wired there collapses to mono). Lets one effect sit partially in a chain (e.g. 30% distortion) without hand-building a dry tap + summing VCA. Wire: input → audio (dry); input → saturate → wet; set mix. To mix a STEREO effect, keep its stereo output on an `audio` path: use its own `mix` arg where it has one (reverb_stereo), or wire the dry signal and the effect (through a `gain_db` for its level) into one `audio` inlet, which sums them. ping_pong already passes the dry signal.",
     kDrywetArgs, {}, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 38
    {"vca", "VCA",
     "Voltage-controlled amplifier: output = input * gain. The amplitude-modulation primitive.",
     kVcaArgs, {}, 1, 1, OpCategory::amp, OpKind::effect,
     SignalDomain::passthrough, true, true, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 39
    {"scale", "Scale",
     "Affine modulator-math node: output = input * gain + offset. The workhorse for FM/additive synthesis — scale a modulator to a depth, multiply note_hz by a ratio for FM operators/partials, or shift a signal's center. To ADD two signals, wire both into the same inlet (inlets sum); to MULTIPLY two signals, wire one into `gain` (ring mod). Both gain/offset are bindable to knobs.",
     kScaleArgs, {}, 1, 1, OpCategory::utility, OpKind::filter,
     SignalDomain::passthrough, true, true, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 40
    {"fm_op", "FM Operator",
     "A DX7/Operator-style FM/PM operator: a sine whose PHASE is modulated by a wired signal plus an internal self-feedback path. Build FM synths by wiring operators into each other's `phase_mod` inlets (any algorithm); a carrier's `freq_hz` tracks `note_hz`, a modulator's pitch is note_hz × a `scale` ratio, and its depth is set by a `scale` (the modulation index, in radians) before the `phase_mod` wire. Phase modulation (not frequency modulation) keeps tuning rock-stable at high depth.",
     kFmOpArgs, {}, 0, 1, OpCategory::oscillator, OpKind::source,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::none},
    // 41
    {"curve_shape", "Curve Shaper",
     "Map the input through a piecewise-linear curve (a custom transfer function). REQUIRES a structural `points` field: an array of [x,y] pairs, both axes 0..1, e.g. \"points\": [[0,0],[0.5,0.8],[1,1]]. After a phasor → a drawable LFO shape (`phase` 0–360° offsets it); on audio → a waveshaper.",
     kCurveShapeArgs, kCurveShapeStructArgs, 1, 1, OpCategory::modulator, OpKind::effect,
     SignalDomain::passthrough, true, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 42
    {"spectral", "Spectral",
     "FFT-based spectral processor. `mode` is one of: pitch_shift {semitones}, freeze {amount 0..1}, blur {width bins}, gate {threshold}. Adds ~1 FFT window of latency.",
     {}, kSpectralStructArgs, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::uint32_t{1024},
     AliasClass::linear, Placement::master, SourceFamily::none},
    // 43
    {"autotune", "Auto-Tune",
     "Monophonic pitch correction with explicit key and scale selectors. Host DAW key metadata is not wired yet. Adds one FFT window of latency.",
     kAutotuneArgs, kAutotuneStructArgs, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::uint32_t{1024},
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 44
    {"compressor", "Compressor",
     "Downward compressor — reduces signal ABOVE threshold. Per-band dynamics for OTT-style multiband (split with filters, process each, recombine with a bus).",
     kCompressorArgs, {}, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 45
    {"upward_compressor", "Upward Compressor",
     "Upward compressor — BOOSTS signal BELOW threshold toward it (the quiet-lifting half of OTT). Stack with `compressor` per band for full OTT-style multiband dynamics.",
     kUpwardCompressorArgs, {}, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 46
    {"moog_hz", "Ladder",
     "Moog-style resonant 4-pole lowpass. Warmer/steeper than `lowpass_hz`. CAUTION for a 'plucky'/'fat' lead: a resonant DOWNWARD cutoff envelope sweep per note (high Q + an adsr sweeping cutoff down) is exactly how you synthesize a laser 'pew' — get pluck from the AMP envelope (fast attack, short decay) plus layering, and keep the filter fairly open/static with low resonance unless a filter sweep is the actual intent.",
     kMoogHzArgs, {}, 1, 1, OpCategory::filter, OpKind::filter,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, 0.9, std::nullopt,
     AliasClass::nonlinear, Placement::voice, SourceFamily::none},
    // 47
    {"allpass_hz", "Allpass",
     "Allpass filter — rotates phase without changing magnitude. Stack in a feedback path for a phaser.",
     kAllpassHzArgs, {}, 1, 1, OpCategory::filter, OpKind::filter,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::none},
    // 48
    {"limiter", "Limiter",
     "Look-ahead peak limiter to ±1.0. Transparent ceiling at the output.",
     kLimiterArgs, {}, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 49
    {"glue", "Glue",
     "Bus 'glue': one knob for gentle soft-knee compression + a little tanh saturation + makeup gain — evens the dynamics and adds harmonic density/loudness so a mix or master sits together and fuller. Put it last on a master/bus. Auto-oversampled.",
     kGlueArgs, {}, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::nonlinear, Placement::master, SourceFamily::none},
    // 50
    {"chorus", "Chorus",
     "Multi-voice modulated-delay chorus; output includes the dry signal.",
     kChorusArgs, {}, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::master, SourceFamily::none},
    // 51
    {"ensemble", "Ensemble",
     "Stereo ensemble / dimension chorus: mono in -> wide decorrelated stereo out. Multiple detuned modulated-delay voices with the two sides driven in opposite phase for a lush, wide chorus -- fatter and wider than the mono `chorus`.",
     kEnsembleArgs, {}, 1, 2, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::master, SourceFamily::none},
    // 52
    {"reverb", "Reverb",
     "FDN reverb (1→1) with a built-in dry/wet `mix`.",
     kReverbArgs, {}, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::master, SourceFamily::none},
    // 53
    {"reverb_stereo", "Stereo Reverb",
     "Stereo FDN reverb (2→2) — a wide, DECORRELATED tail over the real L/R, with a built-in dry/wet `mix`. A mono source is lifted to both channels first, so it also works as a mono→stereo widener.",
     kReverbStereoArgs, {}, 2, 2, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::master, SourceFamily::none},
    // 54
    {"pan", "Pan",
     "Equal-power mono→stereo pan — places a mono signal in the stereo field.",
     kPanArgs, {}, 1, 2, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
    // 55
    {"widener", "Widener",
     "Haas widener — mono in, a wide stereo image out (left dry, right delayed).",
     kWidenerArgs, {}, 1, 2, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::master, SourceFamily::none},
    // 56
    {"ping_pong", "Ping-Pong Delay",
     "Ping-pong delay — mono in, echoes bounce L→R→L across the stereo field. Its output already carries the DRY signal (on both channels) plus the echoes, so it needs no drywet: wire it in series. The bounce period is in seconds (`time_s`).",
     kPingPongArgs, kPingPongStructArgs, 1, 2, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::master, SourceFamily::none},
    // 57
    {"mid_side", "Mid/Side",
     "Mid/side width — processes the host's real stereo L/R, widening or collapsing the image. A stereo-IN op (2→2).",
     kMidSideArgs, {}, 2, 2, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::master, SourceFamily::none},
    // 58
    {"pluck", "Pluck",
     "Karplus-Strong plucked string. Feed an impulse/noise burst as excitation.",
     kPluckArgs, {}, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::accumulates, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::voice, SourceFamily::none},
    // 59
    {"flanger", "Flanger",
     "Through-zero flanger — short swept delay with feedback.",
     kFlangerArgs, {}, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::master, SourceFamily::none},
    // 60
    {"phaser", "Phaser",
     "Phaser — swept allpass notches with feedback.",
     kPhaserArgs, {}, 1, 1, OpCategory::effect, OpKind::effect,
     SignalDomain::audio, false, false, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::master, SourceFamily::none},
    // 61
    {"pass", "Pass",
     "Identity. Useful inside a `bus` combinator to keep the dry signal.",
     {}, {}, 1, 1, OpCategory::utility, OpKind::passthrough,
     SignalDomain::passthrough, true, true, DcClass::none, std::nullopt, std::nullopt, std::nullopt,
     AliasClass::linear, Placement::either, SourceFamily::none},
};

// The array takes its size from the rows, so this is what stops the build when one is added or
// dropped by accident; the last index, 61, plus one makes 62. It checks the count only: reordered
// rows, repeated names or swapped fields still compile. Update the number along with any intended
// change.
static_assert(std::size(kRows) == 62);

}  // namespace

// Hands out a view and not a copy. The array is constexpr at namespace scope, so the span stays
// valid for the whole run, needs no setup call and can be read from several threads at once. Rows
// are const, and their order is the table order, so an index taken here matches the number in the
// table's comments. Ask this function rather than storing indices, as they move when rows are
// inserted.
std::span<const OpSpec> op_catalog() noexcept { return kRows; }

}  // namespace kivel::dsp_ir
