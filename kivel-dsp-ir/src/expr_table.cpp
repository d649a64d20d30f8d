/*
 * Describes every expression variant as a constant row of named members and works out, against the
 * op catalogue, where each member of a leaf expression is stored. The rows are checked at compile
 * time to stand in ExprKind order, so a kind doubles as an index into them. The first call to
 * resolved() runs build_resolved, which looks up each non-structural row's tag with Op::from_name
 * and turns its members into slots, either an argument index or a struct-field index. Later calls
 * read that one shared table. A row that disagrees with the catalogue stays in the table with ok
 * set to false.
 */
#include "expr_table.hpp"

#include <array>
#include <optional>
#include <vector>

#include "kivel/dsp_ir/op_catalog.hpp"

namespace kivel::dsp_ir::expr_table {
namespace {

using K = MemberKind;
using D = MemberDefault;

// Shorthands: a required leaf argument, a leaf argument with a catalogue
// default, and typed struct fields.
constexpr MemberSpec req(std::string_view name) { return {name, {}, K::Leaf, D::Required}; }
constexpr MemberSpec cat(std::string_view name) { return {name, {}, K::Leaf, D::Catalog}; }
// In a leaf variant the kind decides the storage: build_resolved counts anything but Leaf as a
// struct field and expects no catalogue argument for it.
constexpr MemberSpec field(std::string_view name, K kind, D missing) { return {name, {}, kind, missing}; }

// VariantSpec keeps only a span over these arrays, so they need static storage. Leaf names must
// equal the catalogue's argument names, but their order may differ from the catalogue's, because
// slots record the catalogue position. The order here is the order in which the writer emits the
// keys.
constexpr MemberSpec kStages[] = {field("stages", K::ExprList, D::Required)};
constexpr MemberSpec kBranches[] = {field("branches", K::ExprList, D::Required)};
constexpr MemberSpec kBody[] = {field("body", K::Expr, D::Required)};
// Ten leaf arguments and one struct field: the catalogue row for "oscillator" must have exactly
// ten arguments, and source becomes struct field 0.
constexpr MemberSpec kOscillator[] = {
    req("freq_hz"), cat("width"), cat("position"), cat("octave"), cat("detune"), cat("unison"),
    cat("unison_detune"), cat("unison_width"), cat("phase"), cat("phase_mod"),
    field("source", K::Source, D::Fixed)};
constexpr MemberSpec kSample[] = {field("sample", K::Sample, D::Required), cat("speed")};
constexpr MemberSpec kGranular[] = {field("sample", K::Sample, D::Required), cat("position"),
                                    req("grain_size_ms"), req("density_hz"), req("pitch"),
                                    cat("jitter")};
constexpr MemberSpec kConvolve[] = {field("ir", K::Sample, D::Required), cat("mix")};
constexpr MemberSpec kDc[] = {req("value")};
constexpr MemberSpec kExtIn[] = {cat("bus")};
constexpr MemberSpec kAdsr[] = {req("attack_s"),     req("decay_s"),     req("sustain"),
                                req("release_s"),    cat("attack_curve"), cat("decay_curve"),
                                cat("release_curve")};
// Struct fields are numbered apart from arguments. Here sync gets struct index 0 and direction 1,
// while rate_hz and phase get whatever positions the catalogue gives them.
constexpr MemberSpec kPhasor[] = {req("rate_hz"), field("sync", K::Sync, D::Fixed),
                                  field("direction", K::Direction, D::Fixed), cat("phase")};
// Shared by Lfo and Curve. Content comes first, so sync is struct field 1 here but 0 in kPhasor;
// reordering the struct fields moves their indexes in structs().
constexpr MemberSpec kLfo[] = {req("rate_hz"), field("content", K::Content, D::Fixed),
                               field("sync", K::Sync, D::Fixed),
                               field("direction", K::Direction, D::Fixed), cat("phase")};
constexpr MemberSpec kAttackRelease[] = {req("attack_s"), req("release_s")};
// Seven filter variants share this list, so an edit changes the accepted keys of all of them, and
// each of their catalogue rows has to follow.
constexpr MemberSpec kFilter[] = {req("cutoff_hz"), req("q")};
constexpr MemberSpec kShelf[] = {req("cutoff_hz"), req("q"), req("gain_db")};
constexpr MemberSpec kMorph[] = {req("cutoff_hz"), req("q"), req("morph")};
constexpr MemberSpec kDcblock[] = {req("cutoff_hz")};
constexpr MemberSpec kDelay[] = {req("time_s"), field("sync", K::Sync, D::Fixed)};
constexpr MemberSpec kFollow[] = {req("time_s")};
constexpr MemberSpec kGainComputer[] = {cat("threshold_db"), cat("ratio"), cat("knee_db")};
constexpr MemberSpec kLinToDb[] = {cat("floor_db")};
constexpr MemberSpec kGainDb[] = {req("gain_db")};
constexpr MemberSpec kDrive[] = {req("drive")};
constexpr MemberSpec kExciter[] = {req("amount"), req("freq_hz")};
constexpr MemberSpec kBitcrush[] = {req("bits"), cat("downsample")};
constexpr MemberSpec kNormalize[] = {cat("target"), cat("time_s")};
constexpr MemberSpec kDrywet[] = {cat("wet"), cat("mix")};
constexpr MemberSpec kVca[] = {cat("gain")};
// "gain" is a second key for factor. Catalogue lookup and writing both use the name, so the
// catalogue must call the argument "factor" and output never contains "gain".
constexpr MemberSpec kScale[] = {{"factor", "gain", K::Leaf, D::Catalog}, cat("offset")};
constexpr MemberSpec kFmOp[] = {req("freq_hz"), cat("phase_mod"), cat("feedback")};
constexpr MemberSpec kCurveShape[] = {field("points", K::Points, D::Required), cat("phase")};
constexpr MemberSpec kSpectral[] = {field("mode", K::SpectralMode, D::Required)};
constexpr MemberSpec kAutotune[] = {field("key", K::PitchKey, D::Required),
                                    field("scale", K::PitchScale, D::Required), cat("strength"),
                                    cat("retune_s")};
constexpr MemberSpec kCompressor[] = {req("threshold_db"), req("ratio"),     req("attack_s"),
                                      req("release_s"),    req("makeup_db"), cat("key")};
constexpr MemberSpec kGlue[] = {req("amount")};
constexpr MemberSpec kChorus[] = {req("separation_s"), req("variation_s"), req("mod_hz")};
constexpr MemberSpec kEnsemble[] = {req("rate_hz"), req("depth"), cat("mix")};
constexpr MemberSpec kReverb[] = {req("room_size"), req("time_s"), req("damping"), cat("mix")};
constexpr MemberSpec kPan[] = {req("pan")};
constexpr MemberSpec kWidth[] = {req("width")};
constexpr MemberSpec kPingPong[] = {req("time_s"), req("feedback"), field("sync", K::Sync, D::Fixed)};
constexpr MemberSpec kPluck[] = {req("freq_hz"), req("decay_per_s"), req("damping")};
constexpr MemberSpec kFlanger[] = {req("rate_hz"), req("feedback"), req("min_delay_s"),
                                   req("max_delay_s")};
constexpr MemberSpec kPhaser[] = {req("rate_hz"), req("feedback")};

constexpr VariantSpec v(ExprKind kind, std::string_view tag, std::string_view name,
                        std::span<const MemberSpec> members) {
  return {kind, tag, name, members, false};
}
// A row without members resolves as ok only if its catalogue op takes no numeric arguments, since
// the leaf count of 0 must equal the argument count.
constexpr VariantSpec unit(ExprKind kind, std::string_view tag, std::string_view name) {
  return {kind, tag, name, {}, true};
}

using E = ExprKind;
// Indexed directly by ExprKind, so a new kind needs its row at the matching position. The tag is
// both the "op" value in written JSON and the name used to find a non-structural op in the
// catalogue.
constexpr std::array<VariantSpec, kExprKindCount> kVariants = {{
    v(E::Chain, "chain", "Chain", kStages),
    v(E::Parallel, "parallel", "Parallel", kBranches),
    v(E::Bus, "bus", "Bus", kBranches),
    v(E::Branch, "branch", "Branch", kBranches),
    v(E::Feedback, "feedback", "Feedback", kBody),
    unit(E::Noise, "noise", "Noise"),
    v(E::Oscillator, "oscillator", "Oscillator", kOscillator),
    v(E::Sample, "sample", "Sample", kSample),
    v(E::Granular, "granular", "Granular", kGranular),
    v(E::Convolve, "convolve", "Convolve", kConvolve),
    unit(E::PinkNoise, "pink_noise", "PinkNoise"),
    unit(E::BrownNoise, "brown_noise", "BrownNoise"),
    v(E::Dc, "dc", "Dc", kDc),
    unit(E::NoteHz, "note_hz", "NoteHz"),
    v(E::ExtIn, "ext_in", "ExtIn", kExtIn),
    v(E::Adsr, "adsr", "Adsr", kAdsr),
    v(E::Phasor, "phasor", "Phasor", kPhasor),
    v(E::Lfo, "lfo", "Lfo", kLfo),
    v(E::Env, "env", "Env", kAttackRelease),
    v(E::Curve, "curve", "Curve", kLfo),
    v(E::LowpassHz, "lowpass_hz", "LowpassHz", kFilter),
    v(E::HighpassHz, "highpass_hz", "HighpassHz", kFilter),
    v(E::BandpassHz, "bandpass_hz", "BandpassHz", kFilter),
    v(E::NotchHz, "notch_hz", "NotchHz", kFilter),
    v(E::PeakHz, "peak_hz", "PeakHz", kFilter),
    v(E::BellHz, "bell_hz", "BellHz", kShelf),
    v(E::LowshelfHz, "lowshelf_hz", "LowshelfHz", kShelf),
    v(E::HighshelfHz, "highshelf_hz", "HighshelfHz", kShelf),
    v(E::MorphHz, "morph_hz", "MorphHz", kMorph),
    v(E::DcblockHz, "dcblock_hz", "DcblockHz", kDcblock),
    v(E::Delay, "delay", "Delay", kDelay),
    v(E::Follow, "follow", "Follow", kFollow),
    v(E::GainComputer, "gain_computer", "GainComputer", kGainComputer),
    v(E::LinToDb, "lin_to_db", "LinToDb", kLinToDb),
    unit(E::DbToLin, "db_to_lin", "DbToLin"),
    v(E::GainDb, "gain_db", "GainDb", kGainDb),
    unit(E::Clip, "clip", "Clip"),
    v(E::Saturate, "saturate", "Saturate", kDrive),
    v(E::Exciter, "exciter", "Exciter", kExciter),
    v(E::Bitcrush, "bitcrush", "Bitcrush", kBitcrush),
    v(E::Wavefolder, "wavefolder", "Wavefolder", kDrive),
    v(E::Normalize, "normalize", "Normalize", kNormalize),
    v(E::Drywet, "drywet", "Drywet", kDrywet),
    v(E::Vca, "vca", "Vca", kVca),
    v(E::Scale, "scale", "Scale", kScale),
    v(E::FmOp, "fm_op", "FmOp", kFmOp),
    v(E::CurveShape, "curve_shape", "CurveShape", kCurveShape),
    v(E::Spectral, "spectral", "Spectral", kSpectral),
    v(E::Autotune, "autotune", "Autotune", kAutotune),
    v(E::Compressor, "compressor", "Compressor", kCompressor),
    v(E::UpwardCompressor, "upward_compressor", "UpwardCompressor", kCompressor),
    v(E::MoogHz, "moog_hz", "MoogHz", kFilter),
    v(E::AllpassHz, "allpass_hz", "AllpassHz", kFilter),
    v(E::Limiter, "limiter", "Limiter", kAttackRelease),
    v(E::Glue, "glue", "Glue", kGlue),
    v(E::Chorus, "chorus", "Chorus", kChorus),
    v(E::Ensemble, "ensemble", "Ensemble", kEnsemble),
    v(E::Reverb, "reverb", "Reverb", kReverb),
    v(E::ReverbStereo, "reverb_stereo", "ReverbStereo", kReverb),
    v(E::Pan, "pan", "Pan", kPan),
    v(E::Widener, "widener", "Widener", kWidth),
    v(E::PingPong, "ping_pong", "PingPong", kPingPong),
    v(E::MidSide, "mid_side", "MidSide", kWidth),
    v(E::Pluck, "pluck", "Pluck", kPluck),
    v(E::Flanger, "flanger", "Flanger", kFlanger),
    v(E::Phaser, "phaser", "Phaser", kPhaser),
    unit(E::Pass, "pass", "Pass"),
}};

// Also catches a forgotten row: the array has kExprKindCount entries, so a missing initialiser
// leaves a zero-filled last row whose kind is 0, which differs from its index.
constexpr bool table_in_kind_order() {
  for (std::size_t i = 0; i < kVariants.size(); ++i) {
    if (static_cast<std::size_t>(kVariants[i].kind) != i) return false;
  }
  return true;
}
static_assert(table_in_kind_order(), "variant rows must follow ExprKind order");

struct ResolvedTable {
  std::array<ResolvedVariant, kExprKindCount> variants{};
};

// Relies on each kind occurring once in kVariants, which the static_assert guarantees, so every
// entry is filled from a fresh ResolvedVariant. For a leaf variant found in the catalogue, slots
// ends up parallel to spec.members.
ResolvedTable build_resolved() {
  ResolvedTable table;
  for (const VariantSpec& spec : kVariants) {
    const auto index = static_cast<std::size_t>(spec.kind);
    ResolvedVariant& out = table.variants[index];
    std::vector<MemberSlot>& slots = out.slots;
    // Handled before the catalogue lookup, so a structural kind is ok whether or not the catalogue
    // has an op of that name. Its default slots only keep the count equal to the members.
    if (is_structural(spec.kind)) {
      // Structural members live in their own fields, not in slots.
      slots.assign(spec.members.size(), MemberSlot{});
      out.ok = true;
      continue;
    }
    const auto op = Op::from_name(spec.tag);
    // ok stays false and slots stays empty here, so the writer's loop over slots emits no members
    // for such an op.
    if (!op) continue;  // not ok: the catalogue lacks the op
    const std::span<const ArgSpec> cat_args = op->spec().args;
    out.ok = true;
    out.arg_count = cat_args.size();
    std::size_t leaf_members = 0;
    for (const MemberSpec& member : spec.members) {
      if (member.kind == MemberKind::Leaf) {
        ++leaf_members;
        const auto arg_index = catalog_arg_index(op->spec(), member.name);
        if (!arg_index) {
          out.ok = false;
          // Only the first unknown name is kept; later ones still clear ok.
          if (out.problem_arg.empty()) out.problem_arg = member.name;
          // The placeholder keeps slots in step with members. Its index 0 is not a match, which
          // the cleared ok flag marks.
          slots.push_back(MemberSlot{0, true});
          continue;
        }
        slots.push_back(MemberSlot{*arg_index, true});
      } else {
        // The post-increment hands out 0, 1, 2 in declared order and leaves struct_count as the
        // total. For kLfo, content, sync and direction get 0, 1 and 2, and struct_count ends at 3.
        slots.push_back(MemberSlot{out.struct_count++, false});
      }
    }
    // Every catalogue argument needs a member, or a leaf would lack a value.
    if (leaf_members != cat_args.size()) out.ok = false;
  }
  return table;
}

}  // namespace

// The reference points into constant data and stays valid for the whole run. A value outside the
// enum yields the last row, Pass, instead of reading past the array.
const VariantSpec& variant_spec(ExprKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return kVariants[index < kVariants.size() ? index : kVariants.size() - 1];
}

std::span<const VariantSpec> all_variants() noexcept { return kVariants; }

// Initialisation of the local static runs once even when several threads make the first call. The
// returned reference stays valid until program exit, and an out-of-range kind is clamped to the
// last entry as in variant_spec.
const ResolvedVariant& resolved(ExprKind kind) noexcept {
  // Built once from the immutable catalogue; read-only afterwards.
  static const ResolvedTable table = build_resolved();
  const auto index = static_cast<std::size_t>(kind);
  return table.variants[index < kExprKindCount ? index : kExprKindCount - 1];
}

// Gives the index to use in LeafExpr::args(), or nullopt when the row has no argument of that
// name.
std::optional<std::size_t> catalog_arg_index(const OpSpec& row, std::string_view name) noexcept {
  const ArgSpec* arg = row.arg(name);
  if (!arg) return std::nullopt;
  // OpSpec::arg returns a pointer into row.args itself, so the subtraction yields the position:
  // the third argument gives 2.
  return static_cast<std::size_t>(arg - row.args.data());
}

// Must cover each kind that a member row declares as Fixed: source, sync, direction and content. A
// further kind declared Fixed needs its own case, or it would receive Direction::Forward from the
// default branch.
StructField fixed_default(MemberKind kind) {
  switch (kind) {
    case MemberKind::Source:
      return OscSource{OscSource::Analog{BuiltinCycle::Sine}};
    case MemberKind::Sync:
      return SyncMode::free();
    case MemberKind::Direction:
      return Direction::Forward;
    case MemberKind::Content:
      return WavetableContent{WavetableContent::Default{}};
    default:
      // Only the four kinds above are declared Fixed in the table.
      return Direction::Forward;
  }
}

}  // namespace kivel::dsp_ir::expr_table
