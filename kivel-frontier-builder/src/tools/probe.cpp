// The probe tools and the building blocks the reference tools share with them.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kivel/audio_probe/clips.hpp"
#include "kivel/audio_probe/files.hpp"
#include "kivel/audio_probe/render.hpp"
#include "kivel/frontier_builder/probe_inputs.hpp"
#include "kivel/frontier_builder/probe_tools.hpp"
#include "kivel/frontier_builder/sound_input_schemas.hpp"
#include "kivel/json/base64.hpp"
#include "kivel/json/error.hpp"
#include "sound_tool_texts.hpp"
#include "tool_frame.hpp"

namespace kivel::frontier_builder {
namespace {

using tools::framed_tool;

// The cache of playable audio: its folder is resolved on first use and kept for the process.
audio_probe::RenderCache& playable_cache() {
  // A function-local static is built once, even when several threads make the first call, and
  // later calls share it.
  static audio_probe::RenderCache cache;
  return cache;
}

// Turns a length in seconds into whole frames, rounding down: 0.5 s at 48000 gives 24000.
// Out-of-range products are pinned to 0 or UINT64_MAX, because converting them to an integer
// directly is undefined.
std::uint64_t frames_of(float seconds, float rate) {
  // The product in single precision, as the window and the rate are held.
  const float frames = seconds * rate;
  // Written as a negated comparison so that NaN lands here too, along with zero and negative
  // products.
  if (!(frames > 0.0f)) return 0;
  // As a float this literal rounds up to 2^64, the first value that no longer fits, so >= is the
  // right test.
  if (frames >= 18446744073709551615.0f) return UINT64_MAX;
  return static_cast<std::uint64_t>(frames);
}

// Labels a render by its kind and its source: a synth render without a spec_id is
// "render:synth:live".
std::string render_tap(std::string_view family, const std::optional<std::string>& spec_id) {
  return fmt::format("render:{}:{}", family, spec_id ? std::string_view(*spec_id) : std::string_view("live"));
}

// Which mono the render's summary is, and how it compares with a live capture's (the mid).
std::string levels_note(const audio_probe::RenderedAudio& rendered, float mono_rms) {
  // An idle peak is what tells the two kinds of render apart here: without one the effect note is
  // used, and the stereo levels are not read. Past this line `stereo` is dereferenced unchecked,
  // so callers must make sure it is set.
  if (!rendered.idle_peak) return std::string(sound_texts::kEffectLevelsNote);
  const float mid = rendered.stereo->mid.rms;
  // Both levels go into a logarithm of their ratio, so a zero or NaN on either side gets the note
  // for silence instead.
  if (!(mid > 0.0f) || !(mono_rms > 0.0f)) return std::string(sound_texts::kSynthLevelsSilentNote);
  // The figure is the mono level relative to the mid in dB: a mono RMS of 0.2 against a mid of 0.1
  // gives 20 * log10(2), about +6.02.
  return fmt::format(fmt::runtime(sound_texts::kSynthLevelsNote),
                     20.0 * std::log10(static_cast<double>(mono_rms) / static_cast<double>(mid)));
}

// Summary, image, attachment and result of rendered or captured audio, as JSON text.
// The render's own levels and notes go beside the summary; a live capture has neither.
std::expected<std::string, std::string> probe_answer(std::span<const float> samples, float rate, std::string tap,
                                                     std::size_t bins, AudioFormat format,
                                                     audio_probe::RenderedAudio* rendered) {
  // The format picks at most one extra: pcm puts the samples into the summary, spectrogram adds an
  // image, and wav or flac attach a file. The summary is made for all of them.
  audio_probe::ProbeSummary summary =
      summarize_probe_audio(samples, rate, std::move(tap), bins, format == AudioFormat::pcm);
  if (rendered) summary.idle_peak = rendered->idle_peak;
  std::optional<SpectrogramImage> image = probe_spectrogram(samples, rate, format == AudioFormat::spectrogram);
  auto attachment = probe_audio_attachment(samples, rate, audio_selector(format));
  // A failed attachment fails the whole answer, although the summary is already done.
  if (!attachment) return std::unexpected(std::move(attachment.error()));
  ProbeResult result = build_probe_result(std::move(summary), std::move(image), std::move(*attachment));
  if (rendered) {
    // The stereo levels are copied, not moved, because levels_note below still reads them from
    // `rendered`. The render's own notes are taken over first, so the notes added here follow
    // them.
    result.stereo = rendered->stereo;
    result.notes = std::move(rendered->notes);
    if (rendered->stereo) result.notes.push_back(levels_note(*rendered, result.summary.scalars.rms));
  }
  // A file cuts what passes full scale: the answer says so and gives the peak the file cannot,
  // for the mono summary and for each channel of the stereo output.
  const auto db = [](float peak) { return 20.0 * std::log10(static_cast<double>(peak)); };
  // A peak of exactly 1.0 still fits and gets no note. A peak of 2.0 is reported as about +6.02 dB
  // over full scale.
  if (const float peak = result.summary.scalars.peak; peak > 1.0f) {
    result.notes.push_back(fmt::format(fmt::runtime(sound_texts::kClippedNote), peak, db(peak)));
  }
  if (result.stereo) {
    for (const auto& [name, level] : {std::pair{"left", result.stereo->left}, std::pair{"right", result.stereo->right}}) {
      if (level.peak > 1.0f) {
        result.notes.push_back(fmt::format(fmt::runtime(sound_texts::kChannelClippedNote), name, level.peak, db(level.peak)));
      }
    }
  }
  return probe_result_text(result);
}

std::unique_ptr<Tool> read_audio_output_tool(InstanceContext context) {
  return framed_tool<ReadAudioOutputInput>(
      "read_audio_output", sound_texts::text("tool.read_audio_output"), &read_audio_output_input_schema,
      &parse_read_audio_output_input, [context = std::move(context)](ReadAudioOutputInput input) {
        // A context without a tap is allowed through and is answered as an empty capture with an
        // empty label; only a tap that exists but is not active is an error.
        if (context.tap && !context.tap->active()) return ToolOutcome::err(std::string(kInstanceNotActive));
        auto bins = probe_bins(input.bins);
        if (!bins) return ToolOutcome::err(std::move(bins.error()));
        // The window is given in milliseconds and falls back to half a second: 250 ms at 48000
        // asks for 12000 frames.
        const float window_s = input.window_ms ? static_cast<float>(*input.window_ms) / 1000.0f : 0.5f;
        const float rate = probe_render_rate(context);
        // The count is capped at the ring's size while still 64 bits wide, so a huge window, even
        // one pinned to UINT64_MAX, can't lead to a huge request.
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(frames_of(window_s, rate), kTapRingSamples));
        std::vector<float> samples = context.tap ? context.tap->latest_samples(wanted) : std::vector<float>{};
        if (samples.size() > wanted) samples.resize(wanted);
        std::string label = context.tap ? context.tap->label() : std::string();
        // A null render marks this as a live capture, so no idle peak, stereo levels or render
        // notes are added.
        return tools::text_outcome(probe_answer(samples, rate, std::move(label), *bins, input.format, nullptr));
      });
}

}  // namespace

// No value means the default. A count above the limit is refused rather than lowered, and zero is
// passed on as it is.
std::expected<std::size_t, std::string> probe_bins(std::optional<std::uint64_t> bins) {
  if (!bins) return kDefaultProbeBins;
  if (*bins > kMaxProbeBins) return std::unexpected(fmt::format("bins {} is above the limit of {}", *bins, kMaxProbeBins));
  return static_cast<std::size_t>(*bins);
}

// Picks what to render: the stored spec when an id is given, otherwise the instance's live one. An
// id that can't be found is an error and does not fall back to the live spec.
std::expected<spec::KivelSpec, std::string> resolve_render_spec(const InstanceContext& context,
                                                                const SharedSpecStore& store,
                                                                const std::optional<std::string>& spec_id) {
  if (spec_id) {
    // Without a store no id can exist, so the answer is worded like that for an unknown id.
    if (!store) return std::unexpected(fmt::format("no such spec_id {}: {}", json::debug_quote(*spec_id),
                                                   UnknownSpecId{*spec_id}.message()));
    // The guard lives only until this function returns. The spec is handed back by value, so the
    // slow render that follows runs without the store's lock.
    auto guard = store->lock();
    if (!guard) return std::unexpected(std::string(kStorePoisoned));
    auto copy = (*guard)->get(*spec_id);
    if (!copy) {
      return std::unexpected(fmt::format("no such spec_id {}: {}", json::debug_quote(*spec_id), copy.error().message()));
    }
    return std::move(*copy);
  }
  // live_spec is a callable that may be unset, and calling it unset would not give a usable error.
  if (!context.live_spec) return std::unexpected(std::string("internal: this instance has no live spec"));
  return context.live_spec();
}

// Guarantees a rate of at least 1, so callers can multiply and divide by it. With no tap the
// result is 1.0, and a tap's rate below 1 is raised to it.
float probe_render_rate(const InstanceContext& context) {
  const float rate = context.tap ? context.tap->sample_rate() : 1.0f;
  return rate >= 1.0f ? rate : 1.0f;  // NaN fails the comparison
}

audio_probe::ProbeSummary summarize_probe_audio(std::span<const float> samples, float sample_rate, std::string tap,
                                                std::size_t bins, bool include_pcm) {
  return audio_probe::summarize_buffer(samples, sample_rate, std::move(tap), bins, include_pcm);
}

spectrogram::SpectrogramOptions probe_spectrogram_settings() {
  spectrogram::SpectrogramOptions o;
  o.fft_size = 1024;
  o.width = 512;
  o.height = 256;
  o.floor_db = -80.0f;
  o.min_hz = 30.0f;
  o.max_hz = 0.0f;
  o.log_frequency = false;
  o.grayscale = false;
  return o;
}

std::optional<SpectrogramImage> probe_spectrogram(std::span<const float> samples, float sample_rate, bool wanted) {
  if (!wanted) return std::nullopt;
  // The picture and its caption are made from the same settings object, so the caption can't
  // describe another scale than the one drawn.
  const spectrogram::SpectrogramOptions settings = probe_spectrogram_settings();
  return SpectrogramImage{spectrogram::render_spectrogram_png(samples, sample_rate, settings),
                          spectrogram::spectrogram_caption(settings, sample_rate, samples.size())};
}

// Only the two file formats select an attachment; the remaining ones, pcm and spectrogram among
// them, carry their data elsewhere in the answer.
AudioSelector audio_selector(AudioFormat format) noexcept {
  switch (format) {
    case AudioFormat::wav: return AudioSelector::wav;
    case AudioFormat::flac: return AudioSelector::flac;
    default: return AudioSelector::none;
  }
}

// Success with an empty optional means that no audio was asked for, which callers must keep apart
// from the error case. The encoded audio is returned both inline as base64 and as the path of the
// cached file.
std::expected<std::optional<AudioAttachment>, std::string> probe_audio_attachment(std::span<const float> samples,
                                                                                  float sample_rate,
                                                                                  AudioSelector selector) {
  if (selector == AudioSelector::none) return std::optional<AudioAttachment>{};
  std::optional<std::string> note;
  auto encoded = audio_probe::encode_render_audio(samples, sample_rate, selector == AudioSelector::flac);
  // A failed FLAC encoding is not fatal: the same samples are encoded again as WAV and the note
  // tells the reader why the format differs. Only if that fails as well does the check below
  // return an error.
  if (!encoded && selector == AudioSelector::flac) {
    note = fmt::format("FLAC encoding failed ({}); returned WAV instead.", encoded.error());
    encoded = audio_probe::encode_render_audio(samples, sample_rate, false);
  }
  if (!encoded) return std::unexpected(std::move(encoded.error()));
  auto path = playable_cache().store(*encoded);
  if (!path) return std::unexpected(fmt::format("cache playable audio: {}", path.error().message()));
  AudioAttachment out;
  out.payload.data = json::base64_encode(encoded->bytes);
  // The type follows what was really encoded, not what was asked for, so it stays right after the
  // fallback to WAV.
  out.payload.mime_type = encoded->is_flac ? "audio/flac" : "audio/wav";
  out.audio_path = std::move(*path);
  out.audio_note = std::move(note);
  return std::optional<AudioAttachment>(std::move(out));
}

// Fills the summary, image and audio fields only. Fields for a missing image or attachment keep
// their defaults, and stereo levels and notes are left to the caller.
ProbeResult build_probe_result(audio_probe::ProbeSummary summary, std::optional<SpectrogramImage> image,
                               std::optional<AudioAttachment> attachment) {
  ProbeResult r;
  r.summary = std::move(summary);
  if (image) {
    r.image_png_b64 = std::move(image->png_b64);
    r.spectrogram = std::move(image->caption);
  }
  if (attachment) {
    r.audio = std::move(attachment->payload);
    r.audio_path = std::move(attachment->audio_path);
    r.audio_note = std::move(attachment->audio_note);
  }
  return r;
}

// A clip preset wins when both it and a stimulus are given, and an unknown preset is an error even
// if a stimulus is there to use. The tool's name serves only the message for when neither is
// given.
std::expected<audio_probe::MidiStimulus, std::string> resolve_note_stimulus(
    std::string_view tool, const std::optional<std::string>& clip_preset,
    const std::optional<audio_probe::MidiStimulus>& stimulus, std::int32_t octave) {
  std::optional<audio_probe::MidiStimulus> chosen;
  if (clip_preset) {
    chosen = audio_probe::clips::by_name(*clip_preset);
    if (!chosen) {
      // The known names are listed in the message, quoted and separated by commas, so the caller
      // can pick a valid one without another request.
      std::string known = "[";
      for (std::size_t i = 0; i < audio_probe::clips::NAMES.size(); ++i) {
        if (i > 0) known += ", ";
        known += json::debug_quote(audio_probe::clips::NAMES[i]);
      }
      known += "]";
      return std::unexpected(
          fmt::format("unknown clip_preset {}; known clips: {}", json::debug_quote(*clip_preset), known));
    }
  } else if (stimulus) {
    chosen = *stimulus;
  } else {
    return std::unexpected(fmt::format("{} requires a `stimulus` or a `clip_preset`", tool));
  }
  // The stimulus is checked as given, before any octave shift, and presets go through the same
  // check as hand-written stimuli.
  if (auto refused = audio_probe::midi_stimulus_refusal(*chosen)) {
    return std::unexpected("render failed: " + refused->message());
  }
  if (octave == 0) return std::move(*chosen);
  return audio_probe::shift_octaves(*chosen, octave);
}

std::unique_ptr<Tool> make_read_audio_output_tool(InstanceContext context) {
  return read_audio_output_tool(std::move(context));
}

std::unique_ptr<Tool> make_render_test_signal_tool(InstanceContext context, SharedSpecStore store) {
  return framed_tool<RenderSignalInput>(
      "render_test_signal", sound_texts::text("tool.render_test_signal"), &render_signal_input_schema,
      &parse_render_signal_input,
      [context = std::move(context), store = std::move(store)](RenderSignalInput input) {
        // The bin count and the spec are settled before rendering, so a bad request costs no
        // render.
        auto bins = probe_bins(input.bins);
        if (!bins) return ToolOutcome::err(std::move(bins.error()));
        auto spec = resolve_render_spec(context, store, input.spec_id);
        if (!spec) return ToolOutcome::err(std::move(spec.error()));
        const float rate = probe_render_rate(context);
        auto rendered = audio_probe::render_effect_with_stimulus(audio_probe::OfflineRenderer{kEffectRenderBlock},
                                                                 *spec, input.stimulus, rate);
        if (!rendered) return ToolOutcome::err("render failed: " + rendered.error().message());
        // The samples passed here belong to `rendered`, which is passed along as well.
        // probe_answer moves only the notes out of it, so the samples stay valid while they are
        // read.
        return tools::text_outcome(probe_answer(rendered->samples, rendered->sample_rate,
                                                render_tap("effect", input.spec_id), *bins, input.format,
                                                &*rendered));
      });
}

std::unique_ptr<Tool> make_render_test_notes_tool(InstanceContext context, SharedSpecStore store) {
  return framed_tool<RenderNotesInput>(
      "render_test_notes", sound_texts::text("tool.render_test_notes"), &render_notes_input_schema,
      &parse_render_notes_input, [context = std::move(context), store = std::move(store)](RenderNotesInput input) {
        // An invalid bin count is reported ahead of any trouble with the notes or the spec.
        auto bins = probe_bins(input.bins);
        if (!bins) return ToolOutcome::err(std::move(bins.error()));
        // The stimulus is chosen before the spec is looked at.
        auto notes = resolve_note_stimulus("render_test_notes", input.clip_preset, input.stimulus, input.octave);
        if (!notes) return ToolOutcome::err(std::move(notes.error()));
        auto spec = resolve_render_spec(context, store, input.spec_id);
        if (!spec) return ToolOutcome::err(std::move(spec.error()));
        // This is the rate the render is asked for; the answer below uses the rate that the
        // rendered audio itself reports.
        const float rate = probe_render_rate(context);
        auto rendered =
            audio_probe::render_synth_with_midi(audio_probe::OfflineRenderer{kSynthRenderBlock}, *spec, *notes, rate);
        if (!rendered) return ToolOutcome::err("render failed: " + rendered.error().message());
        return tools::text_outcome(probe_answer(rendered->samples, rendered->sample_rate,
                                                render_tap("synth", input.spec_id), *bins, input.format,
                                                &*rendered));
      });
}

}  // namespace kivel::frontier_builder
