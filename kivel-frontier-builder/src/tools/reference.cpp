// The reference library tools and the comparison with a reference.

#include <cmath>

#include <fmt/format.h>

#include "kivel/audio_probe/compare.hpp"
#include "kivel/audio_probe/render.hpp"
#include "kivel/audio_probe/wav.hpp"
#include "kivel/frontier_builder/probe_inputs.hpp"
#include "kivel/frontier_builder/probe_tools.hpp"
#include "kivel/frontier_builder/reference_tools.hpp"
#include "kivel/frontier_builder/sound_input_schemas.hpp"
#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/json/base64.hpp"
#include "kivel/json/error.hpp"
#include "sound_tool_texts.hpp"
#include "tool_frame.hpp"

namespace kivel::frontier_builder {
namespace {

using json::debug_quote;
using tools::framed_tool;

// The name a reference gets when the input gives none. load_reference saves under it and
// lookup_reference reads it, so a load without a name is found by an analysis or comparison
// without one; a change to one fallback must go with the other.
constexpr std::string_view kCurrent = "current";

// The samples kept of a reference: its first 12 s at its rate (at least one sample of a
// non-empty sound), in single precision as the rate is held.
std::size_t kept_count(std::size_t total, float rate) {
  // At 44100 Hz this is 529200 samples, at 48000 Hz 576000. A fractional product loses its
  // fraction in the cast below.
  const float limit_f = kReferenceSeconds * rate;
  std::uint64_t limit = 0;
  // Casting a float that does not fit in 64 bits is undefined, so the bound is tested first. The
  // literal rounds to 2^64 in single precision, which is the first value that does not fit. A
  // zero, negative or NaN product fails both tests and leaves the limit at 0.
  if (limit_f >= 18446744073709551615.0f) {
    limit = UINT64_MAX;
  } else if (limit_f > 0.0f) {
    limit = static_cast<std::uint64_t>(limit_f);
  }
  if (total == 0) return 0;
  // The floor of one comes before the cap at `total`, so the result never exceeds what the caller
  // holds. With a limit of 529200, a sound of 600000 samples keeps 529200 and one of 1000 keeps
  // 1000; with a limit of 0 it keeps 1.
  return static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(limit, 1), total));
}

// A summary says how many of its file's samples were not finite and read as 0, when any were.
std::optional<std::uint64_t> replaced_count(std::uint64_t n) { return n > 0 ? std::optional(n) : std::nullopt; }

// Decodes one WAV, cuts it to the kept length, measures it, saves it and then writes the answer.
// The save comes before any JSON is written, so a success text means the reference was stored. The
// bins are checked before decoding, so a refused count costs no file read.
std::expected<std::string, std::string> load_reference(const std::string& folder, const LoadReferenceInput& input) {
  // Equal flags mean both or neither were given. Past this line exactly one is set, which is why
  // the else branch below may dereference `path` without a test of its own.
  if (input.path.has_value() == input.wav_b64.has_value()) {
    return std::unexpected(std::string("load_reference takes exactly one of `path` or `wav_b64`"));
  }
  auto bins = probe_bins(input.bins);
  if (!bins) return std::unexpected(std::move(bins.error()));
  // Starts out holding an empty sound, not an error. Both branches assign it and return on
  // failure, so after them it holds a decoded file.
  std::expected<dsp_ir::SampleData, audio_probe::WavError> wav;
  audio_probe::WavReadNotes notes;
  if (input.wav_b64) {
    auto bytes = json::base64_decode(*input.wav_b64);
    if (!bytes) return std::unexpected("wav_b64 decode: " + bytes.error().message());
    wav = audio_probe::read_wav_bytes(std::span<const std::uint8_t>(*bytes), std::nullopt, &notes);
    if (!wav) return std::unexpected("decode wav: " + wav.error().message());
  } else {
    wav = audio_probe::load_client_wav_file(*input.path, audio_probe::kMaxReferenceFileBytes, std::nullopt, &notes);
    if (!wav) return std::unexpected(fmt::format("load {}: {}", debug_quote(*input.path), wav.error().message()));
  }
  // `all` and `samples` are views into what `wav` holds, not copies. `wav` must stay unchanged
  // until the save is done.
  const std::vector<float>& all = *wav->samples;
  const float rate = static_cast<float>(wav->rate);
  const std::size_t kept = kept_count(all.size(), rate);
  const std::span<const float> samples(all.data(), kept);
  const std::string name = input.name.value_or(std::string(kCurrent));
  // The summary measures the kept samples, not the whole file, so its figures describe what is
  // saved. The final false is the flag analyze_reference sets for the pcm format; a load never
  // sets it.
  audio_probe::ProbeSummary summary = summarize_probe_audio(samples, rate, "reference:" + name, *bins, false);
  // The reader counted these while reading the file, before the cut, so the number belongs to the
  // file and not just to the kept part.
  summary.replaced_samples = replaced_count(notes.replaced_samples);
  // What goes to the library is the cut sound under the resolved name, the same name the answer
  // gives back as `reference`.
  if (auto saved = audio_probe::save_reference_wav(audio_probe::ReferenceLibrary{folder}, name, samples, rate);
      !saved) {
    return std::unexpected(fmt::format("save reference {}: {}", debug_quote(name), saved.error().message()));
  }
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  audio_probe::write_probe_summary_fields(summary, w);
  w.key("reference");
  w.string(name);
  // The key appears when samples were dropped and is left out otherwise. A 20 s file at 48000 Hz
  // has 960000 samples, keeps 576000 and gets the note.
  if (kept < all.size()) {
    w.key("truncated");
    w.string(fmt::format("kept the first {} s", kReferenceSeconds));
  }
  w.end_object();
  return out;
}

// Reads a saved reference and reports on it. The one `format` value steers three things: the pcm
// flag of the summary, whether a spectrogram is made, and which audio attachment is chosen. The
// three work on the same samples, already cut by lookup_reference.
std::expected<std::string, std::string> analyze_reference(const std::string& folder,
                                                          const AnalyzeReferenceInput& input) {
  auto bins = probe_bins(input.bins);
  if (!bins) return std::unexpected(std::move(bins.error()));
  auto ref = lookup_reference(folder, input.name);
  if (!ref) return std::unexpected(std::move(ref.error()));
  const float rate = static_cast<float>(ref->rate);
  audio_probe::ProbeSummary summary =
      summarize_probe_audio(ref->samples, rate, "reference:" + ref->name, *bins, input.format == AudioFormat::pcm);
  summary.replaced_samples = replaced_count(ref->replaced_samples);
  std::optional<SpectrogramImage> image =
      probe_spectrogram(ref->samples, rate, input.format == AudioFormat::spectrogram);
  auto attachment = probe_audio_attachment(ref->samples, rate, audio_selector(input.format));
  if (!attachment) return std::unexpected(std::move(attachment.error()));
  // The summary, image and attachment are moved from here, so nothing may read them after this
  // call.
  return probe_result_text(build_probe_result(std::move(summary), std::move(image), std::move(*attachment)));
}

// A failure to list gives an error text and no partial list. When there are no entries the loop
// writes nothing and the answer is still an object with an empty `references` array.
std::expected<std::string, std::string> list_references(const std::string& folder) {
  auto entries = audio_probe::list_reference_entries(audio_probe::ReferenceLibrary{folder});
  if (!entries) return std::unexpected("list references: " + entries.error().message());
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("references");
  w.begin_array();
  for (const audio_probe::ReferenceEntry& e : *entries) audio_probe::write_reference_entry(e, w);
  w.end_array();
  w.end_object();
  return out;
}

std::expected<std::string, std::string> delete_reference(const std::string& folder, const DeleteReferenceInput& input) {
  auto deleted = audio_probe::delete_reference_wav(audio_probe::ReferenceLibrary{folder}, input.name);
  // `deleted` is a bool inside an expected, so this tests for a failed call, not for a false
  // answer. A false goes out below as `"deleted":false` in a normal answer.
  if (!deleted) {
    return std::unexpected(fmt::format("delete reference {}: {}", debug_quote(input.name), deleted.error().message()));
  }
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("deleted");
  w.boolean(*deleted);
  w.key("name");
  w.string(input.name);
  w.end_object();
  return out;
}

// Renders a spec with a stimulus and measures the result against a saved reference. The folder,
// context and store are held by value because the tool's closure keeps this object long after the
// maker has returned.
struct CompareTool {
  std::string folder;
  InstanceContext context;
  SharedSpecStore store;

  std::expected<std::string, std::string> run(const CompareInput& input) const {
    auto bins = probe_bins(input.bins);
    if (!bins) return std::unexpected(std::move(bins.error()));
    // The order of the checks is fixed: reference, spec, stimulus rules, render.
    auto ref = lookup_reference(folder, input.name);
    if (!ref) return std::unexpected(std::move(ref.error()));
    auto spec = resolve_render_spec(context, store, input.spec_id);
    if (!spec) return std::unexpected(std::move(spec.error()));
    const float rate = probe_render_rate(context);
    // At most one of the two pointers is set, and both are null when no stimulus was given. They
    // point into `input`, which outlives the render.
    const audio_probe::MidiStimulus* midi =
        input.stimulus ? std::get_if<audio_probe::MidiStimulus>(&input.stimulus->value) : nullptr;
    const audio_probe::AudioStimulus* audio =
        input.stimulus ? std::get_if<audio_probe::AudioStimulus>(&input.stimulus->value) : nullptr;
    std::expected<audio_probe::RenderedAudio, audio_probe::RenderError> rendered;
    // A synth plays notes and an effect processes sound, so each branch refuses the other's
    // stimulus. A synth may go without a stimulus, as resolve_note_stimulus also gets the clip
    // preset; an effect must have one.
    if (spec->synth) {
      if (audio != nullptr) return std::unexpected(std::string(sound_texts::text("msg.synth_audio_stimulus")));
      std::optional<audio_probe::MidiStimulus> given;
      // The stimulus is copied into an optional, so an empty one tells resolve_note_stimulus that
      // no MIDI came with the call. A missing octave counts as 0.
      if (midi != nullptr) given = *midi;
      auto notes = resolve_note_stimulus("compare_to_reference", input.clip_preset, given, input.octave.value_or(0));
      if (!notes) return std::unexpected(std::move(notes.error()));
      rendered = audio_probe::render_synth_with_midi(audio_probe::OfflineRenderer{kSynthRenderBlock}, *spec, *notes,
                                                     rate);
    } else {
      if (!input.stimulus) return std::unexpected(std::string(sound_texts::text("msg.effect_no_stimulus")));
      if (midi != nullptr) return std::unexpected(std::string(sound_texts::text("msg.effect_midi_stimulus")));
      // The two refusals above leave the audio stimulus as the one possibility, which is what
      // makes `*audio` valid. Another kind of stimulus would need its own check before this line.
      rendered = audio_probe::render_effect_with_stimulus(audio_probe::OfflineRenderer{kEffectRenderBlock}, *spec,
                                                          *audio, rate);
    }
    // One check serves both branches, since each either assigned `rendered` or returned.
    if (!rendered) return std::unexpected("render failed: " + rendered.error().message());

    const float ref_rate = static_cast<float>(ref->rate);
    // Both sounds go in with their own rates, as the file's rate need not be the one the spec was
    // rendered at.
    audio_probe::CompareOutcome cmp = audio_probe::compare_with_reference(
        ref->samples, ref_rate, rendered->samples, rendered->sample_rate, *bins);
    // The comparison sees just samples and cannot know what the file reader replaced. The count is
    // put in here, before the reference summary is written below.
    cmp.reference.replaced_samples = replaced_count(ref->replaced_samples);
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    w.key("reference");
    w.string(ref->name);
    audio_probe::write_field_compare_report(cmp.report, w);
    w.key("reference_summary");
    audio_probe::write_probe_summary(cmp.reference, w);
    w.key("render_summary");
    audio_probe::write_probe_summary(cmp.render, w);
    write_field_render_notes(rendered->notes, w);
    // Exactly "spectrogram": any other text gives the report alone.
    if (input.format && *input.format == "spectrogram") {
      // Passing true asks for the image, and the lines below dereference both results on the
      // strength of that.
      const auto ref_image = probe_spectrogram(ref->samples, ref_rate, true);
      const auto render_image = probe_spectrogram(rendered->samples, rendered->sample_rate, true);
      w.key("_mcp_images");
      w.begin_array();
      w.string(ref_image->png_b64);
      w.string(render_image->png_b64);
      w.end_array();
      w.key("spectrograms");
      w.begin_array();
      // The captions follow the order of the images, reference first and render second, so equal
      // positions in the two arrays belong together.
      w.string(fmt::format("REFERENCE {}: {}", ref->name, ref_image->caption));
      w.string("RENDER: " + render_image->caption);
      w.end_array();
    }
    w.end_object();
    return out;
  }
};

}  // namespace

// Reads a named reference for analysis and comparison. There are three ways out: an error when the
// read fails, the no_reference text when the library has nothing by that name, and the loaded
// sound.
std::expected<audio_probe::LoadedReference, std::string> lookup_reference(const std::string& folder,
                                                                          const std::optional<std::string>& name) {
  const std::string requested = name.value_or(std::string(kCurrent));
  auto loaded = audio_probe::load_reference_wav(audio_probe::ReferenceLibrary{folder}, requested);
  if (!loaded) return std::unexpected(fmt::format("read reference {}: {}", debug_quote(requested), loaded.error().message()));
  // The outer expected was tested above; this tests the optional inside it, which is empty when no
  // such reference exists.
  if (!*loaded) {
    // The format text is looked up at run time, so fmt cannot check it while compiling. It must
    // fit a single argument, or fmt throws.
    return std::unexpected(fmt::format(fmt::runtime(sound_texts::text("msg.no_reference")), debug_quote(requested)));
  }
  audio_probe::LoadedReference ref = std::move(**loaded);
  // kept_count never gives more than the current size, so this can shorten the sound but never pad
  // it. A stored file longer than the limit is cut here by the same rule as on loading.
  ref.samples.resize(kept_count(ref.samples.size(), static_cast<float>(ref.rate)));
  return ref;
}

// The closure owns its copy of the folder, and text_outcome turns the routine's error text into an
// error outcome. The makers below follow the same pattern.
std::unique_ptr<Tool> make_load_reference_tool(std::string folder) {
  return framed_tool<LoadReferenceInput>("load_reference", sound_texts::text("tool.load_reference"),
                                         &load_reference_input_schema, &parse_load_reference_input,
                                         [folder = std::move(folder)](LoadReferenceInput input) {
                                           return tools::text_outcome(load_reference(folder, input));
                                         });
}

std::unique_ptr<Tool> make_analyze_reference_tool(std::string folder) {
  return framed_tool<AnalyzeReferenceInput>("analyze_reference", sound_texts::text("tool.analyze_reference"),
                                            &analyze_reference_input_schema, &parse_analyze_reference_input,
                                            [folder = std::move(folder)](AnalyzeReferenceInput input) {
                                              return tools::text_outcome(analyze_reference(folder, input));
                                            });
}

std::unique_ptr<Tool> make_list_references_tool(std::string folder) {
  return framed_tool<NoInput>("list_references", sound_texts::text("tool.list_references"), &no_input_schema,
                              &parse_no_input, [folder = std::move(folder)](NoInput) {
                                return tools::text_outcome(list_references(folder));
                              });
}

std::unique_ptr<Tool> make_delete_reference_tool(std::string folder) {
  return framed_tool<DeleteReferenceInput>("delete_reference", sound_texts::text("tool.delete_reference"),
                                           &delete_reference_input_schema, &parse_delete_reference_input,
                                           [folder = std::move(folder)](DeleteReferenceInput input) {
                                             return tools::text_outcome(delete_reference(folder, input));
                                           });
}

// The parameters are moved into one CompareTool that lives in the closure and serves every call.
std::unique_ptr<Tool> make_compare_to_reference_tool(std::string folder, InstanceContext context,
                                                     SharedSpecStore store) {
  return framed_tool<CompareInput>(
      "compare_to_reference", sound_texts::text("tool.compare_to_reference"), &compare_input_schema,
      &parse_compare_input,
      [tool = CompareTool{std::move(folder), std::move(context), std::move(store)}](CompareInput input) {
        return tools::text_outcome(tool.run(input));
      });
}

void register_reference_tools(ToolRegistry& registry, const InstanceContext& context, const SharedSpecStore& store) {
  // The folder is asked for once and handed to all five tools, so what one of them saves is what
  // the others list, read and delete.
  const std::string folder = audio_probe::references_dir();
  registry.add(make_load_reference_tool(folder));
  registry.add(make_analyze_reference_tool(folder));
  registry.add(make_list_references_tool(folder));
  registry.add(make_delete_reference_tool(folder));
  registry.add(make_compare_to_reference_tool(folder, context, store));
}

}  // namespace kivel::frontier_builder
