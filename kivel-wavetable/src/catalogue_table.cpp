// The factory wavetable table: 100 named recipes in catalogue order. Every
// value is a literal; nothing is computed while building.

#include "kivel/wavetable/catalogue.hpp"

namespace kivel::wavetable {

// Lists the factory presets as recipes with three slots: a base waveform, spectral mods that
// reshape its harmonics, and shape mods that act on the waveform itself. An empty list leaves its
// slot unused, so a plain wave is a base followed by two empty lists. Sweep::fixed holds one value
// across the table, while Sweep::keyed_between takes the value at the first position and then at
// the last, so argument order sets the direction. Rows are appended in source order, which
// presets() exposes as is. Categories may be mixed freely because presets_by_category() gathers
// them.
std::vector<WavetablePreset> build_preset_catalogue() {
  std::vector<WavetablePreset> list;
  // Matches the number of add calls below, so the vector allocates once. A row beyond 100 would
  // still be stored, at the cost of a reallocation.
  list.reserve(100);
  // Names must stay unique: preset_by_name() returns the first match, so a later row with the same
  // name could not be reached by name. Name and character are views of string literals, which have
  // static storage and outlive the list. The recipe is taken by value and moved, which avoids
  // copying its mod lists, and it goes first because the braces follow the member order of
  // WavetablePreset.
  auto add = [&list](std::string_view name, PresetCategory category, std::string_view character, Recipe recipe) {
    list.push_back(WavetablePreset{std::move(recipe), name, character, category});
  };
  add("analog_saw", PresetCategory::Analog, "the classic full-series saw",
      Recipe{Base{Base::Saw{}}, {}, {}});
  // The window narrows from 0.95 to 0.18 as position rises. WindowShape::Rect gives hard pulse
  // edges; juno_pwm uses Cosine for smooth ones.
  add("pwm_sweep", PresetCategory::Analog, "square with moving pulse width — the classic analog width motion",
      Recipe{Base{Base::Square{}}, {}, {ShapeMod{ShapeMod::Window{Sweep::keyed_between(0.95, 0.18), WindowShape::Rect}}}});
  // For HarmonicFilter the first sweep is counted in harmonics and the second is a width, so this
  // lowpass has its edge at the 14th harmonic with a width of 6. Both are fixed, so the tone does
  // not change with position.
  add("rounded_saw", PresetCategory::Analog, "saw with the top rolled off — warm, vintage-poly flavored",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Lowpass, Sweep::fixed(14.0), Sweep::fixed(6.0)}}}, {}});
  // A warp of 0.0 leaves the phase alone, so the table opens on the plain saw and reaches its
  // strongest warp, 0.85, at the last position.
  add("sync_sweep", PresetCategory::Analog, "saw with a hard phase-warp sweep — oscillator-sync flavored motion",
      Recipe{Base{Base::Saw{}}, {}, {ShapeMod{ShapeMod::Warp{Sweep::keyed_between(0.0, 0.85)}}}});
  // Fold amounts in this table stay between 0.0 and 1.0, and hard_fold marks the top of that
  // range. Starting at 0.05 keeps the first position close to a pure sine.
  add("folded_sine", PresetCategory::Digital, "sine driven through a wavefolder — clean fundamental to snarling",
      Recipe{Base{Base::Sine{}}, {}, {ShapeMod{ShapeMod::Fold{Sweep::keyed_between(0.05, 0.9)}}}});
  add("dirty_saw", PresetCategory::Digital, "saw with static fold grit — instantly aggressive",
      Recipe{Base{Base::Saw{}}, {}, {ShapeMod{ShapeMod::Fold{Sweep::fixed(0.45)}}}});
  // In Comb mode the first sweep is the spacing, widening here from 3 to 7 harmonics, and the
  // second is the width. Spacing need not be a whole number: growl_mid ends at 5.5.
  add("metal_comb", PresetCategory::Spectral, "combed saw — metallic, bell-adjacent partial clusters",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Comb, Sweep::keyed_between(3.0, 7.0), Sweep::fixed(2.0)}}}, {}});
  // Entry k of a HarmonicStack, counted from zero, is the level of harmonic k + 1. The nonzero
  // entries at 0, 3, 7 and 12 are therefore the fundamental and harmonics 4, 8 and 13. The zeros
  // hold the gaps open, so deleting one would shift each later partial down by a harmonic.
  add("glass_bell", PresetCategory::Spectral, "sparse high partials — glassy, FM-bell adjacent",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.0, 0.0, 0.45, 0.0, 0.0, 0.0, 0.3, 0.0, 0.0, 0.0, 0.0, 0.18}}}, {}, {}});
  // Formant takes two centres and then one width shared by both. The first centre falls from 8 to
  // 3 and the second from 14 to 6, so the vowel darkens as position rises.
  add("vowel_aa_oo", PresetCategory::Vowel, "talking table — sweeps 'ah' toward 'oo' as position moves",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::Formant{Sweep::keyed_between(8.0, 3.0), Sweep::keyed_between(14.0, 6.0), Sweep::fixed(2.5)}}}, {}});
  add("deep_sub", PresetCategory::Bass, "fundamental + a whisper of 2nd — the clean sub layer",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.18}}}, {}, {}});
  // The comb and the fixed tilt of -2.0 thin out and darken the saw, while the fold, rising from
  // 0.1 to 0.7, brings in new harmonics. That is why the sound opens although the tilt stays put.
  add("growl_open", PresetCategory::Bass, "dark combed bass that folds open as position rises — the growl",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Comb, Sweep::keyed_between(2.0, 4.0), Sweep::fixed(1.5)}}, SpectralMod{SpectralMod::Tilt{Sweep::fixed(-2.0)}}}, {ShapeMod{ShapeMod::Fold{Sweep::keyed_between(0.1, 0.7)}}}});
  add("sine", PresetCategory::Analog, "the pure fundamental",
      Recipe{Base{Base::Sine{}}, {}, {}});
  // Repeats the analog_saw recipe in full instead of referring to it, so a change to one row must
  // be made in the other for the alias to hold.
  add("saw", PresetCategory::Analog, "full-series saw (alias of analog_saw)",
      Recipe{Base{Base::Saw{}}, {}, {}});
  add("square", PresetCategory::Analog, "hollow odd-harmonic square",
      Recipe{Base{Base::Square{}}, {}, {}});
  add("triangle", PresetCategory::Analog, "soft odd harmonics, fast roll-off",
      Recipe{Base{Base::Triangle{}}, {}, {}});
  // The number is the pulse width as a fraction of the cycle. Harmonic n of a pulse scales with
  // sin(pi * n * width), which is zero at n = 4, 8, 12 for a width of 0.25, and those gaps give
  // the nasal colour.
  add("pulse25", PresetCategory::Analog, "25% pulse — nasal, reedy",
      Recipe{Base{Base::Pulse{0.25}}, {}, {}});
  add("pulse10", PresetCategory::Analog, "10% pulse — thin, buzzy",
      Recipe{Base{Base::Pulse{0.1}}, {}, {}});
  // These are the 1/n levels of a saw, cut off after the 4th harmonic.
  add("organ", PresetCategory::Spectral, "drawbar-style first four harmonics",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.5, 0.33, 0.25}}}, {}, {}});
  // The zeros sit on the even harmonics: entries 0, 2, 4 and 6 are harmonics 1, 3, 5 and 7.
  add("hollow", PresetCategory::Spectral, "odd harmonics only — clarinet-adjacent",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.0, 0.3, 0.0, 0.15, 0.0, 0.08}}}, {}, {}});
  add("reed", PresetCategory::Spectral, "dense low harmonics — reedy, vocal-adjacent",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.7, 0.5, 0.3, 0.2}}}, {}, {}});
  // The 3rd harmonic leads at 1.0 and the 4th follows at 0.6, while the fundamental stays at 0.4
  // and the 2nd is silent.
  add("nasal", PresetCategory::Vowel, "suppressed fundamental, strong 3rd/4th — pinched",
      Recipe{Base{Base::HarmonicStack{{0.4, 0.0, 1.0, 0.6, 0.3}}}, {}, {}});
  add("vocal", PresetCategory::Vowel, "vowel-ish static formant cluster",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.8, 0.2, 0.0, 0.5}}}, {}, {}});
  add("sub", PresetCategory::Bass, "fundamental + gentle 2nd (alias of deep_sub voicing)",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.25}}}, {}, {}});
  add("buzz", PresetCategory::Spectral, "six equal-weight harmonics — raspy",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.5, 0.5, 0.5, 0.5, 0.5}}}, {}, {}});
  // A Formula is a string to the C++ compiler, so a misspelt function inside it will not stop the
  // build. saw(2*phase) runs twice per cycle, which places the second saw an octave up, on
  // harmonics 2, 4, 6 and so on.
  add("double_saw", PresetCategory::Analog, "saw + an octave-up saw",
      Recipe{Base{Base::Formula{"0.7*saw(phase) + 0.4*saw(2*phase)"}}, {}, {}});
  // Phase is counted in cycles, which is why the sine needs the factor tau while square(phase)
  // takes it directly. The weights add up to 1.0, as they do in bright and vintage_tri.
  add("soft_square", PresetCategory::Analog, "square rounded by a sine underlay",
      Recipe{Base{Base::Formula{"0.8*square(phase) + 0.2*sin(tau*phase)"}}, {}, {}});
  add("bright", PresetCategory::Analog, "saw blended with a reinforced fundamental",
      Recipe{Base{Base::Formula{"0.6*saw(phase) + 0.4*sin(tau*phase)"}}, {}, {}});
  add("glass", PresetCategory::Spectral, "sparse octaves — glassy shimmer",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.0, 0.0, 0.4, 0.0, 0.0, 0.0, 0.2}}}, {}, {}});
  add("juno_pwm", PresetCategory::Analog, "smooth-edged PWM — the chorused-poly width motion",
      Recipe{Base{Base::Square{}}, {}, {ShapeMod{ShapeMod::Window{Sweep::keyed_between(0.9, 0.3), WindowShape::Cosine}}}});
  // Starts at 0.4, where pwm_sweep starts at 0.95, so the whole sweep stays on the thin side.
  add("pwm_narrow", PresetCategory::Analog, "already-thin pulse squeezing thinner — wiry, cutting",
      Recipe{Base{Base::Square{}}, {}, {ShapeMod{ShapeMod::Window{Sweep::keyed_between(0.4, 0.1), WindowShape::Rect}}}});
  add("pulse_15", PresetCategory::Analog, "15% pulse — thin and reedy",
      Recipe{Base{Base::Pulse{0.15}}, {}, {}});
  // The first harmonic to vanish is the lowest n for which n * 0.35 is a whole number: n = 20,
  // giving 7. The same holds for pulse_15, where 20 * 0.15 is 3.
  add("pulse_35", PresetCategory::Analog, "35% pulse — between square and thin",
      Recipe{Base{Base::Pulse{0.35}}, {}, {}});
  add("saw_pwm", PresetCategory::Analog, "PWM applied to a SAW — brighter take on width motion",
      Recipe{Base{Base::Saw{}}, {}, {ShapeMod{ShapeMod::Window{Sweep::keyed_between(1.0, 0.35), WindowShape::Cosine}}}});
  // A negative tilt favours the low harmonics and a positive one the high, as bright_saw does with
  // 1.5. Here the tilt of -1.0 darkens what the lowpass at harmonic 20 lets through.
  add("mini_saw", PresetCategory::Analog, "dark ladder-flavored saw — rounded top, warm mids",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Lowpass, Sweep::fixed(20.0), Sweep::fixed(8.0)}}, SpectralMod{SpectralMod::Tilt{Sweep::fixed(-1.0)}}}, {}});
  add("bright_saw", PresetCategory::Analog, "saw with a top-end lift — modern trance brightness",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::Tilt{Sweep::fixed(1.5)}}}, {}});
  add("sweep_20", PresetCategory::Analog, "saw opening from 4 to 20 harmonics — a baked filter sweep",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Lowpass, Sweep::keyed_between(4.0, 20.0), Sweep::fixed(3.0)}}}, {}});
  // The larger value comes first on purpose: the edge is at harmonic 40 at the first position and
  // at 5 at the last. Swapping the two would make an opening sweep like sweep_20.
  add("dark_sweep", PresetCategory::Analog, "bright saw closing DOWN as position rises — reverse filter motion",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Lowpass, Sweep::keyed_between(40.0, 5.0), Sweep::fixed(5.0)}}}, {}});
  add("fat_square", PresetCategory::Analog, "square with a touch of fold — thicker than it should be",
      Recipe{Base{Base::Square{}}, {}, {ShapeMod{ShapeMod::Fold{Sweep::fixed(0.18)}}}});
  add("soft_sync", PresetCategory::Analog, "gentle sync flavor — mild phase warp on a saw",
      Recipe{Base{Base::Saw{}}, {}, {ShapeMod{ShapeMod::Warp{Sweep::fixed(0.35)}}}});
  add("square_sync", PresetCategory::Analog, "square through a hard warp sweep — hollow sync scream",
      Recipe{Base{Base::Square{}}, {}, {ShapeMod{ShapeMod::Warp{Sweep::keyed_between(0.1, 0.8)}}}});
  add("tri_fold", PresetCategory::Analog, "triangle warmed up by light folding — soft but present",
      Recipe{Base{Base::Triangle{}}, {}, {ShapeMod{ShapeMod::Fold{Sweep::fixed(0.3)}}}});
  // The sign of a warp gives its direction. This sweep leaves 0.0 like sync_sweep but heads for
  // -0.8 instead of 0.85.
  add("reverse_sync", PresetCategory::Analog, "warp pulling the cycle BACKWARD — inverted sync motion",
      Recipe{Base{Base::Saw{}}, {}, {ShapeMod{ShapeMod::Warp{Sweep::keyed_between(0.0, -0.8)}}}});
  add("hard_fold", PresetCategory::Digital, "sine at maximum fold — screaming odd-harmonic stack",
      Recipe{Base{Base::Sine{}}, {}, {ShapeMod{ShapeMod::Fold{Sweep::fixed(1.0)}}}});
  add("fold_sweep", PresetCategory::Digital, "square folding open across the table — digital snarl ramp",
      Recipe{Base{Base::Square{}}, {}, {ShapeMod{ShapeMod::Fold{Sweep::keyed_between(0.0, 0.85)}}}});
  add("folded_triangle", PresetCategory::Digital, "triangle folded into metallic brightness",
      Recipe{Base{Base::Triangle{}}, {}, {ShapeMod{ShapeMod::Fold{Sweep::keyed_between(0.2, 0.7)}}}});
  add("rip_saw", PresetCategory::Digital, "tilted-up saw with grit — tearing top end",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::Tilt{Sweep::fixed(2.0)}}}, {ShapeMod{ShapeMod::Fold{Sweep::fixed(0.3)}}}});
  // Rows with both shape mods list Warp before Fold, as do warp_grind, gnarl and throat_growl.
  // Both amounts are fixed here, so the shape is the same at each position.
  add("fwap", PresetCategory::Digital, "backward warp + fold — the rubbery 'fwap' attack shape",
      Recipe{Base{Base::Saw{}}, {}, {ShapeMod{ShapeMod::Warp{Sweep::fixed(-0.6)}}, ShapeMod{ShapeMod::Fold{Sweep::fixed(0.35)}}}});
  // A saw drops to 1/12 of its fundamental by the 12th harmonic; here that harmonic is as strong
  // as the fundamental, which makes the sound flat and raspy.
  add("bit_buzz", PresetCategory::Digital, "twelve equal harmonics — flat, raspy, 8-bit adjacent",
      Recipe{Base{Base::HarmonicStack{{1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0}}}, {}, {}});
  add("digi_comb", PresetCategory::Digital, "combed square — hollow digital resonance",
      Recipe{Base{Base::Square{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Comb, Sweep::fixed(4.0), Sweep::fixed(1.5)}}}, {}});
  // The lowpass stays at harmonic 6, so all the motion comes from the fold, which rises from 0.1
  // to 0.9 and creates harmonics of its own.
  add("crush_wub", PresetCategory::Digital, "dark low-passed core folding open — instant wub material",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Lowpass, Sweep::fixed(6.0), Sweep::fixed(2.0)}}}, {ShapeMod{ShapeMod::Fold{Sweep::keyed_between(0.1, 0.9)}}}});
  add("warp_grind", PresetCategory::Digital, "warp and fold sweeping together — grinding digital motion",
      Recipe{Base{Base::Square{}}, {}, {ShapeMod{ShapeMod::Warp{Sweep::keyed_between(0.2, 0.7)}}, ShapeMod{ShapeMod::Fold{Sweep::keyed_between(0.1, 0.5)}}}});
  add("dist_sub", PresetCategory::Digital, "sine with fold grit and a dark tilt — distorted low energy",
      Recipe{Base{Base::Sine{}}, {SpectralMod{SpectralMod::Tilt{Sweep::fixed(0.0)}}}, {ShapeMod{ShapeMod::Fold{Sweep::fixed(0.4)}}}});
  // A repeating single cycle can hold only whole-number harmonics, so the uneven partials of a
  // bell are approximated with harmonics 1, 3, 6, 10 and 13.
  add("bell", PresetCategory::Spectral, "clean bell partials — strike a note and let it ring",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.0, 0.6, 0.0, 0.0, 0.35, 0.0, 0.0, 0.0, 0.25, 0.0, 0.0, 0.15}}}, {}, {}});
  // The strongest partial is the 4th harmonic, two octaves above the fundamental, which is held at
  // 0.6. The others are harmonics 9 and 15.
  add("chime", PresetCategory::Spectral, "high sparse partials — music-box chime",
      Recipe{Base{Base::HarmonicStack{{0.6, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.3}}}, {}, {}});
  add("organ_full", PresetCategory::Spectral, "full drawbar stack — 16'+8'+4' church body",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.9, 0.4, 0.7, 0.2, 0.4, 0.0, 0.3}}}, {}, {}});
  add("organ_jazz", PresetCategory::Spectral, "percussive drawbar voicing — first three drawbars out",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.8, 0.6, 0.0, 0.3}}}, {}, {}});
  add("pipe", PresetCategory::Spectral, "odd-heavy flue-pipe spectrum — airy and pure",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.15, 0.5, 0.1, 0.25, 0.05, 0.1}}}, {}, {}});
  add("metal_sweep", PresetCategory::Spectral, "comb spacing widening across the table — evolving metal",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Comb, Sweep::keyed_between(2.0, 9.0), Sweep::fixed(1.5)}}}, {}});
  // The stack holds harmonics 1, 2, 4, 8 and 16. The highpass edge climbs from 1 to 5, so the
  // three lowest are weakened on the way and the last positions rest mainly on 8 and 16.
  add("glass_morph", PresetCategory::Spectral, "glassy stack losing its floor — rises into pure shimmer",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.5, 0.0, 0.6, 0.0, 0.0, 0.0, 0.45, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.3}}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Highpass, Sweep::keyed_between(1.0, 5.0), Sweep::fixed(2.0)}}}, {}});
  // The band keeps its width of 3 while its centre climbs from harmonic 3 to 14, so a single peak
  // moves through the saw series.
  add("peak_talk", PresetCategory::Spectral, "narrow band sweeping the series — resonant talk without vowels",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Bandpass, Sweep::keyed_between(3.0, 14.0), Sweep::fixed(3.0)}}}, {}});
  add("shimmer", PresetCategory::Spectral, "octave ladder with a bright tilt — sparkling pad top",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.6, 0.0, 0.45, 0.0, 0.0, 0.0, 0.35, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.25}}}, {SpectralMod{SpectralMod::Tilt{Sweep::fixed(1.0)}}}, {}});
  add("airy", PresetCategory::Spectral, "fundamental removed — hollow overtone cloud",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Highpass, Sweep::fixed(3.0), Sweep::fixed(1.5)}}}, {}});
  add("bell_fold", PresetCategory::Spectral, "bell partials warmed by a light fold — struck metal",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.0, 0.6, 0.0, 0.0, 0.35, 0.0, 0.0, 0.0, 0.25}}}, {}, {ShapeMod{ShapeMod::Fold{Sweep::fixed(0.2)}}}});
  add("hollow_comb", PresetCategory::Spectral, "square through a wide comb — tuned-pipe resonance",
      Recipe{Base{Base::Square{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Comb, Sweep::fixed(6.0), Sweep::fixed(2.5)}}}, {}});
  // The second centre does most of the work, dropping from 22 to 7 while the first only moves from
  // 5 to 3.
  add("vowel_ee_oo", PresetCategory::Vowel, "bright 'ee' closing to 'oo' — the classic talk sweep",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::Formant{Sweep::keyed_between(5.0, 3.0), Sweep::keyed_between(22.0, 7.0), Sweep::fixed(2.0)}}}, {}});
  // The centres move apart: the first falls from 7 to 4 and the second rises from 11 to 20, so the
  // gap between them grows from 4 to 16 harmonics.
  add("vowel_ah_ee", PresetCategory::Vowel, "'ah' opening into 'ee' — rising vowel brightness",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::Formant{Sweep::keyed_between(7.0, 4.0), Sweep::keyed_between(11.0, 20.0), Sweep::fixed(2.5)}}}, {}});
  add("vowel_oh", PresetCategory::Vowel, "static warm 'oh' — a vowel color without motion",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::Formant{Sweep::fixed(4.0), Sweep::fixed(8.0), Sweep::fixed(2.0)}}}, {}});
  add("choir_ahh", PresetCategory::Vowel, "wide soft 'ahh' — pad-friendly choir color",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::Formant{Sweep::fixed(6.0), Sweep::fixed(10.0), Sweep::fixed(4.0)}}}, {}});
  // Both centres climb by 6 harmonics, 3 to 9 and 9 to 15, so their distance is the same at both
  // ends. The width of 1.2 is the smallest of the Formant rows, which gives the pinched sound.
  add("talkbox", PresetCategory::Vowel, "narrow pinched formants sweeping — talkbox squeeze",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::Formant{Sweep::keyed_between(3.0, 9.0), Sweep::keyed_between(9.0, 15.0), Sweep::fixed(1.2)}}}, {}});
  // Only the first formant centre moves, from 5 to 8. The comb and the second centre at 13 are
  // fixed, so the metallic colour stays while the vowel changes.
  add("robot_speak", PresetCategory::Vowel, "formants over a comb — metallic vocoder vowels",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Comb, Sweep::fixed(3.0), Sweep::fixed(1.5)}}, SpectralMod{SpectralMod::Formant{Sweep::keyed_between(5.0, 8.0), Sweep::fixed(13.0), Sweep::fixed(2.0)}}}, {}});
  // A pulse of width 0.2 has no 5th or 10th harmonic, so the first centre, moving from 4 to 6,
  // passes over a partial that is absent from the source.
  add("whisper_vowel", PresetCategory::Vowel, "vowel shape on a thin pulse — breathy, half-voiced",
      Recipe{Base{Base::Pulse{0.2}}, {SpectralMod{SpectralMod::Formant{Sweep::keyed_between(4.0, 6.0), Sweep::fixed(12.0), Sweep::fixed(3.0)}}}, {}});
  // The first centre starts below the second, 3 against 16, and ends above it, 8 against 6, so the
  // two paths cross inside the table.
  add("yai_morph", PresetCategory::Vowel, "formants crossing paths — the 'y-ai' bend",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::Formant{Sweep::keyed_between(3.0, 8.0), Sweep::keyed_between(16.0, 6.0), Sweep::fixed(2.2)}}}, {}});
  // The two sweeps pull against each other: the formants sink and darken the vowel while the fold
  // rises from 0.15 to 0.5 and adds grit.
  add("growl_vowel", PresetCategory::Vowel, "vowel sweep with fold underneath — the vocal growl crossover",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::Formant{Sweep::keyed_between(6.0, 3.0), Sweep::keyed_between(12.0, 7.0), Sweep::fixed(2.0)}}}, {ShapeMod{ShapeMod::Fold{Sweep::keyed_between(0.15, 0.5)}}}});
  // A square has only odd harmonics, so a lowpass edge at 3 leaves mainly the fundamental and the
  // 3rd.
  add("sub_square", PresetCategory::Bass, "square low-passed to its first few harmonics — hollow sub",
      Recipe{Base{Base::Square{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Lowpass, Sweep::fixed(3.0), Sweep::fixed(1.5)}}}, {}});
  add("sub_warm", PresetCategory::Bass, "sine + soft 2nd and 3rd — a sub that reads on small speakers",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.3, 0.12}}}, {}, {}});
  add("kick_sine", PresetCategory::Bass, "sine with a touch of fold — 808-adjacent body",
      Recipe{Base{Base::Sine{}}, {}, {ShapeMod{ShapeMod::Fold{Sweep::fixed(0.15)}}}});
  add("dark_bass", PresetCategory::Bass, "low-passed saw, tilted dark — round neo-soul bass",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Lowpass, Sweep::fixed(8.0), Sweep::fixed(3.0)}}, SpectralMod{SpectralMod::Tilt{Sweep::fixed(-1.5)}}}, {}});
  // The filter motion is stored in the table itself, so moving the position is enough to open the
  // edge from harmonic 3 to 16.
  add("wobble_ready", PresetCategory::Bass, "harmonics opening 3→16 across the table — aim an LFO at position",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Lowpass, Sweep::keyed_between(3.0, 16.0), Sweep::fixed(2.0)}}}, {}});
  add("reese_dark", PresetCategory::Bass, "dense low harmonics with grit — reese-flavored single cycle",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.85, 0.6, 0.4, 0.25, 0.15}}}, {}, {ShapeMod{ShapeMod::Fold{Sweep::fixed(0.25)}}}});
  add("growl_narrow", PresetCategory::Bass, "tight comb + hard fold — aggressive narrow growl",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Comb, Sweep::fixed(3.0), Sweep::fixed(1.0)}}}, {ShapeMod{ShapeMod::Fold{Sweep::keyed_between(0.3, 0.8)}}}});
  add("bass_talk", PresetCategory::Bass, "low formant sweep over a dark saw — talking bassline",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::Tilt{Sweep::fixed(-1.0)}}, SpectralMod{SpectralMod::Formant{Sweep::keyed_between(2.0, 6.0), Sweep::keyed_between(6.0, 11.0), Sweep::fixed(1.8)}}}, {}});
  add("hoover_bass", PresetCategory::Bass, "warped bright saw — rave hoover raw material",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::Tilt{Sweep::fixed(0.8)}}}, {ShapeMod{ShapeMod::Warp{Sweep::fixed(0.45)}}}});
  // The fold falls from 0.4 to 0.15, so the snap is strongest at the first position and the
  // triangle body comes forward towards the last.
  add("knock", PresetCategory::Bass, "triangle body with fold snap — knocking mid-bass",
      Recipe{Base{Base::Triangle{}}, {}, {ShapeMod{ShapeMod::Fold{Sweep::keyed_between(0.4, 0.15)}}}});
  add("wub_slow", PresetCategory::Bass, "gentle open-close voicing — half-time wub core",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Lowpass, Sweep::keyed_between(10.0, 4.0), Sweep::fixed(2.5)}}}, {ShapeMod{ShapeMod::Fold{Sweep::fixed(0.2)}}}});
  // The 3rd harmonic lies an octave and a fifth above the fundamental. At 0.9, against about 0.33
  // in a plain saw, it is loud enough to be heard as an added fifth.
  add("saw_5ths", PresetCategory::Analog, "saw + strong 3rd harmonic — a baked-in fifth",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.5, 0.9, 0.25, 0.2, 0.3}}}, {}, {}});
  // The window never goes below half width, which keeps this sweep milder than juno_pwm, where it
  // closes to 0.3.
  add("pwm_slow_wide", PresetCategory::Analog, "wide-to-half PWM — subtle chorus-adjacent motion",
      Recipe{Base{Base::Square{}}, {}, {ShapeMod{ShapeMod::Window{Sweep::keyed_between(1.0, 0.5), WindowShape::Cosine}}}});
  add("vintage_tri", PresetCategory::Analog, "triangle with a whisper of saw — imperfect analog tri",
      Recipe{Base{Base::Formula{"0.85*tri(phase) + 0.15*saw(phase)"}}, {}, {}});
  add("acid_saw", PresetCategory::Analog, "resonant-peak saw — 303-flavored bite baked in",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Bandpass, Sweep::fixed(6.0), Sweep::fixed(4.0)}}}, {}});
  add("fold_flutter", PresetCategory::Digital, "fold oscillating open-closed-open feel via steep sweep",
      Recipe{Base{Base::Sine{}}, {}, {ShapeMod{ShapeMod::Fold{Sweep::keyed_between(0.9, 0.1)}}}});
  add("gnarl", PresetCategory::Digital, "warped folded square — chewed-up digital gnarl",
      Recipe{Base{Base::Square{}}, {}, {ShapeMod{ShapeMod::Warp{Sweep::fixed(0.5)}}, ShapeMod{ShapeMod::Fold{Sweep::fixed(0.55)}}}});
  // The highpass edge at harmonic 6 weakens the fundamental and its neighbours in the saw, which
  // leaves room for a separate sub layer.
  add("static_edge", PresetCategory::Digital, "highpassed fold — all edge, no body (layer over a sub)",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Highpass, Sweep::fixed(6.0), Sweep::fixed(2.0)}}}, {ShapeMod{ShapeMod::Fold{Sweep::fixed(0.4)}}}});
  add("ep_tine", PresetCategory::Spectral, "tine-piano partials — soft fundamental, singing 4th",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.15, 0.05, 0.4, 0.0, 0.08}}}, {}, {}});
  add("brass_stack", PresetCategory::Spectral, "dense even+odd blend with presence — brassy sustain",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.7, 0.55, 0.45, 0.35, 0.3, 0.22, 0.18, 0.12}}}, {}, {}});
  // The two formant centres are only 4 harmonics apart and share a width of 5, so they act as one
  // broad lift of the mids instead of a distinct vowel.
  add("string_machine", PresetCategory::Spectral, "rounded saw with lifted mids — 70s string-machine body",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Lowpass, Sweep::fixed(24.0), Sweep::fixed(10.0)}}, SpectralMod{SpectralMod::Formant{Sweep::fixed(5.0), Sweep::fixed(9.0), Sweep::fixed(5.0)}}}, {}});
  // Here the spacing is fixed at 4 and the width is what moves, from 0.8 to 3.5. By the last
  // position the width is close to the spacing, so the gaps fill in and the comb effect fades.
  add("comb_bloom", PresetCategory::Spectral, "comb width blooming open — resonance turning to wash",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Comb, Sweep::fixed(4.0), Sweep::keyed_between(0.8, 3.5)}}}, {}});
  add("vowel_uu_ii", PresetCategory::Vowel, "closed 'uu' stretching to bright 'ii'",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::Formant{Sweep::keyed_between(2.5, 6.0), Sweep::keyed_between(6.0, 18.0), Sweep::fixed(2.0)}}}, {}});
  add("vowel_wow", PresetCategory::Vowel, "'oo-ah-oo' style round trip via crossing formants",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::Formant{Sweep::keyed_between(3.0, 7.5), Sweep::keyed_between(14.0, 9.0), Sweep::fixed(2.8)}}}, {}});
  add("sub_808_long", PresetCategory::Bass, "pure sine with dark tilt headroom — the long-tail 808 core",
      Recipe{Base{Base::HarmonicStack{{1.0, 0.08}}}, {}, {}});
  // One recipe may hold two HarmonicFilter mods. The comb spacing moves from 3 to 5.5, while the
  // bandpass stays at harmonic 8 to keep the weight in the mids.
  add("growl_mid", PresetCategory::Bass, "mid-focused growl — comb + bandpass presence + fold",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Comb, Sweep::keyed_between(3.0, 5.5), Sweep::fixed(1.4)}}, SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Bandpass, Sweep::fixed(8.0), Sweep::fixed(6.0)}}}, {ShapeMod{ShapeMod::Fold{Sweep::keyed_between(0.25, 0.65)}}}});
  // The comb, warp and fold sweeps are keyed to the same table position, so they advance together
  // and cannot be moved separately from outside.
  add("throat_growl", PresetCategory::Bass, "warp + comb + fold all moving — the deep talking growl",
      Recipe{Base{Base::Saw{}}, {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Comb, Sweep::keyed_between(2.5, 5.0), Sweep::fixed(1.5)}}}, {ShapeMod{ShapeMod::Warp{Sweep::keyed_between(0.1, 0.5)}}, ShapeMod{ShapeMod::Fold{Sweep::keyed_between(0.2, 0.6)}}}});
  // The caller receives its own list. catalogue() moves it into the single long-lived instance,
  // and only pointers into that instance are handed out.
  return list;
}

}  // namespace kivel::wavetable
