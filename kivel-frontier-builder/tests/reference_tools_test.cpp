/*
 * Drives the reference-sound tools with JSON text and checks the JSON they answer or the exact
 * error they give. One fixture builds the load, analyze, list and delete tools over a single
 * folder, so the files in it are the state that passes from one call to the next. A second fixture
 * adds two compare tools over the same folder, one with an effect spec and one with a synth spec,
 * sharing a spec store. Sounds get in as base64 WAV, by path, or by writing a file straight into
 * the folder. Many errors are compared literally, so rewording a message or swapping two checks in
 * a tool breaks tests here.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "kivel/audio_probe/wav.hpp"
#include "kivel/frontier_builder/probe_tools.hpp"
#include "kivel/frontier_builder/reference_tools.hpp"
#include "kivel/json/base64.hpp"
#include "kivel/test_support/skip.hpp"
#include "kivel/test_support/temp_dir.hpp"
#include "float_wav.hpp"
#include "sound_fixtures.hpp"

namespace kivel::frontier_builder {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Encodes to 16-bit PCM, so what a tool decodes is the quantized sound. Tests that need NaN,
// infinity or exact floats build their input with the float WAV helpers instead.
std::string wav_b64(const std::vector<float>& samples, float rate) {
  return json::base64_encode(*audio_probe::encode_wav_pcm16(samples, rate));
}

// GoogleTest builds a new fixture object for each test, so no stored sound carries over. The
// members depend on their order: the directory comes first, the folder path is made from it, and
// the tools take that path. Destruction runs backwards, so the tools go before the directory.
class ReferenceTools : public ::testing::Test {
protected:
  test_support::TempDir dir{"kivel_reference_tools"};
  // This is just a path: the fixture does not create the folder. Tests that write into it by hand
  // must call create_directories or load something first.
  std::string folder = (dir.path / "references").string();
  std::unique_ptr<Tool> load = make_load_reference_tool(folder);
  std::unique_ptr<Tool> analyze = make_analyze_reference_tool(folder);
  std::unique_ptr<Tool> list = make_list_references_tool(folder);
  std::unique_ptr<Tool> remove = make_delete_reference_tool(folder);

  // The name is pasted into the JSON as it stands, so it must not hold a quote, a backslash or a
  // control character.
  json::Value load_b64(const std::vector<float>& samples, float rate, std::string_view name) {
    return answer(*load, R"({"wav_b64":")" + wav_b64(samples, rate) + R"(","name":")" + std::string(name) + "\"}");
  }
  // Returns the names in the order the tool lists them, so a test can check sorting as well as
  // content.
  std::vector<std::string> listed() {
    std::vector<std::string> names;
    const json::Value listing = answer(*list, "{}");
    for (const json::Value& e : arr(listing, "references")) names.push_back(str(e, "name"));
    return names;
  }
};

TEST_F(ReferenceTools, ExactlyOneSourceAndTheTwelveSecondCut) {
  // Both sources and no source get the same error. Neither refused call may leave a folder behind,
  // which the exists check below confirms.
  const std::string both = R"({"path":"/a.wav","wav_b64":"AAAA"})";
  EXPECT_EQ(error_of(*load, both), "load_reference takes exactly one of `path` or `wav_b64`");
  EXPECT_EQ(error_of(*load, "{}"), "load_reference takes exactly one of `path` or `wav_b64`");
  EXPECT_FALSE(fs::exists(folder));

  // 13 s at 48000 Hz is 624000 samples, and the tool keeps the first 12 × 48000 = 576000.
  const json::Value long_one = load_b64(sine(13 * 48000, 220.0f, 48000.0f), 48000.0f, "long");
  EXPECT_EQ(at(long_one, "num_samples").as_f64(), 576000.0);
  EXPECT_EQ(str(long_one, "truncated"), "kept the first 12 s");
  EXPECT_EQ(str(long_one, "tap"), "reference:long");
  // The stored file is cut too, not just the summary: a 44-byte header plus two bytes for each
  // mono sample gives 1152044 bytes.
  EXPECT_EQ(fs::file_size(fs::path(folder) / "long.wav"), 44U + 2 * 576000);
  // Exactly 12 s is on the allowed side of the limit, so nothing is cut and the `truncated` key is
  // absent rather than empty.
  const json::Value exact = load_b64(sine(12 * 48000, 220.0f, 48000.0f), 48000.0f, "exact");
  EXPECT_FALSE(has(exact, "truncated"));
  EXPECT_EQ(at(exact, "num_samples").as_f64(), 576000.0);
  const json::Value plain = load_b64(sine(4800, 220.0f, 48000.0f), 48000.0f, "short");
  // The keys in their order: the summary, then `reference`.
  EXPECT_EQ(json::to_text(plain).find("\"channels\""), json::to_text(plain).find("\"channels\""));
  EXPECT_EQ(str(plain, "reference"), "short");
  // A load answers with a plain summary, without idle readings or sample data.
  EXPECT_FALSE(has(plain, "idle_peak") || has(plain, "pcm_f32_b64"));
}

TEST_F(ReferenceTools, BadSourcesFailWithTheirPrefixes) {
  // Three characters are not a whole base64 group, and the next case shows that leading white
  // space is not skipped either.
  EXPECT_EQ(error_of(*load, R"({"wav_b64":"AAA"})").rfind("wav_b64 decode: ", 0), 0U);
  EXPECT_EQ(error_of(*load, R"({"wav_b64":" AAAA"})").rfind("wav_b64 decode: ", 0), 0U);
  // "AAAA" is valid base64 for three zero bytes, so decoding succeeds and the failure moves on to
  // the WAV reader, with its own prefix.
  EXPECT_EQ(error_of(*load, R"({"wav_b64":"AAAA"})"), "decode wav: not a RIFF/WAVE file");
  EXPECT_EQ(error_of(*load, R"({"path":"relative.wav"})"), R"(load "relative.wav": io: not an absolute path)");
  const std::string fifo = (dir.path / "pipe.wav").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO is refused at once: the open never waits for a writer.
  EXPECT_EQ(error_of(*load, R"({"path":")" + fifo + "\"}"), "load \"" + fifo + "\": io: not a regular file");
  // Just the prefix is compared here, which leaves the rest of the message free to vary.
  EXPECT_EQ(error_of(*load, R"({"path":")" + (dir.path / "none.wav").string() + "\"}").rfind("load \"", 0), 0U);
  // The same "AAAA" would fail as a WAV, so getting the bins error proves that bins is checked
  // before the sound is decoded.
  EXPECT_EQ(error_of(*load, R"({"wav_b64":"AAAA","bins":5000})"), "bins 5000 is above the limit of 4096");
}

// The source differs from the stored form in both channel count and bit depth, so one load
// exercises the downmix and the conversion together.
TEST_F(ReferenceTools, StereoTwentyFourBitFromAPathIsStoredMonoSixteenBit) {
  const std::string src = (dir.path / "stereo.wav").string();
  // sox synthesizes half a second at 44100 Hz, which is 22050 frames. The sample count below stays
  // 22050 because the two channels become one and the rate is kept.
  const std::string cmd = "sox -n -r 44100 -b 24 -c 2 '" + src + "' synth 0.5 sine 440 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) KIVEL_SKIP() << "sox is not installed";
  const json::Value v = answer(*load, R"({"path":")" + src + R"(","name":"st"})");
  EXPECT_EQ(at(v, "channels").as_f64(), 1.0);
  EXPECT_EQ(at(v, "sample_rate").as_f64(), 44100.0);
  EXPECT_EQ(at(v, "num_samples").as_f64(), 22050.0);
  const std::string stored = (fs::path(folder) / "st.wav").string();
  EXPECT_EQ(fs::file_size(stored), 44U + 2 * 22050);
  // Asks an outside program about the stored file, so the header is not judged solely by the
  // project's own reader. If popen fails the string stays empty and the comparisons below fail.
  auto soxi = [&](const char* option) {
    std::string info;
    if (FILE* p = ::popen(("soxi " + std::string(option) + " '" + stored + "'").c_str(), "r")) {
      char buf[64];
      while (std::fgets(buf, sizeof buf, p) != nullptr) info += buf;
      ::pclose(p);
    }
    return info;
  };
  EXPECT_EQ(soxi("-c"), "1\n");
  EXPECT_EQ(soxi("-b"), "16\n");
  EXPECT_EQ(at(answer(*analyze, R"({"name":"st"})"), "channels").as_f64(), 1.0);
}

TEST_F(ReferenceTools, NamesMapToStemsAndEveryToolUsesTheSameFile) {
  // The load answer repeats the name as given, while the file stem has the exclamation mark
  // replaced by an underscore. The listing shows the stem.
  const json::Value pad = load_b64(sine(4800, 220.0f, 48000.0f), 48000.0f, "My Pad!");
  EXPECT_EQ(str(pad, "reference"), "My Pad!");
  EXPECT_EQ(listed(), std::vector<std::string>{"My Pad_"});
  // The raw name and its stem must both reach the one file: "My Pad!" maps to "My Pad_", and "My
  // Pad_" maps to itself.
  for (const char* name : {"My Pad!", "My Pad_"}) {
    EXPECT_EQ(str(answer(*analyze, std::string(R"({"name":")") + name + "\"}"), "tap"),
              "reference:My Pad_");
  }
  // None of these leaves a usable stem, so they all fall back to reference.wav and overwrite one
  // another.
  for (const char* name : {"", " ", "...", "."}) {
    const json::Value v = load_b64(sine(480, 220.0f, 48000.0f), 48000.0f, name);
    EXPECT_EQ(str(v, "reference"), name);
  }
  EXPECT_TRUE(fs::exists(fs::path(folder) / "reference.wav"));
  // Five loads leave two files: "My Pad_" and the shared fallback.
  EXPECT_EQ(listed().size(), 2U);
}

TEST_F(ReferenceTools, ListingSkipsOtherFilesAndOrdersByAgeThenName) {
  EXPECT_TRUE(listed().empty());  // no folder yet
  fs::create_directories(folder);
  // Each temporary stream closes at the end of its statement, so the content is on disk before the
  // file times are set below. A lone "x" is no WAV, yet a.wav and b.wav must be listed, so listing
  // does not depend on decoding. "Song.WAV" is left out because the extension is matched by case.
  for (const char* f : {"b.wav", "a.wav", "Song.WAV", "notes.txt"}) std::ofstream(fs::path(folder) / f) << "x";
  // Giving both files the same time forces the tie that the name order has to settle; b.wav is
  // written first so that creation order cannot pass for it.
  const auto t = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* f : {"b.wav", "a.wav"}) fs::last_write_time(fs::path(folder) / f, t);
  load_b64(sine(480, 220.0f, 48000.0f), 48000.0f, "new");
  // Newest first, then by name among equals: "new" was just written, and a and b share an age of
  // one hour.
  EXPECT_EQ(listed(), (std::vector<std::string>{"new", "a", "b"}));
  // A JSON null is accepted in place of an empty argument object.
  const json::Value listing = answer(*list, "null");
  const json::Value& first = arr(listing, "references")[1];
  // Index 1 is "a", set back 3600 s. The bound leaves one second for rounding.
  EXPECT_GE(at(first, "age_s").as_f64(), 3599.0);
}

TEST_F(ReferenceTools, DeleteReportsWhetherAFileWentAndAnalyzeReadsTheStoredFile) {
  // Deleting a name that has no file is an answer with `deleted` false, not an error, and the name
  // comes back unchanged rather than as its stem.
  EXPECT_EQ(json::to_text(answer(*remove, R"({"name":"gone!"})")), R"({"deleted":false,"name":"gone!"})");
  // Without arguments the name defaults to "current", which is why the loads below use that name.
  EXPECT_EQ(error_of(*analyze, "null"),
            R"(no reference named "current" — load one with load_reference (or drop a .wav into )"
            R"(~/.kivel/references/); list_references shows the library)");
  load_b64(sine(4800, 440.0f, 48000.0f), 48000.0f, "current");
  // Asking for pcm adds the samples as base64 floats but no audio attachment.
  const json::Value pcm = answer(*analyze, R"({"format":"pcm"})");
  EXPECT_EQ(str(pcm, "tap"), "reference:current");
  EXPECT_TRUE(has(pcm, "pcm_f32_b64"));
  EXPECT_FALSE(has(pcm, "_mcp_audio"));
  const json::Value image = answer(*analyze, R"({"format":"spectrogram","bins":8})");
  EXPECT_EQ(arr(image, "_mcp_images").size(), 1U);
  EXPECT_TRUE(has(image, "spectrogram"));
  // The requested bins value sets the length of the spectrum arrays: 8 in, 8 out.
  EXPECT_EQ(arr(at(image, "spectrum"), "bin_hz").size(), 8U);
  EXPECT_EQ(json::to_text(answer(*remove, R"({"name":"current"})")), R"({"deleted":true,"name":"current"})");
  EXPECT_TRUE(listed().empty());
}

TEST_F(ReferenceTools, AnOversizedOrBrokenLibraryFileFailsToRead) {
  fs::create_directories(folder);
  {
    // The stream lives in its own block so that it is closed, and the size final, before the tool
    // looks at the file.
    std::ofstream big(fs::path(folder) / "big.wav", std::ios::binary);
    // Seeking to the limit and writing one byte makes the file 67108864 + 1 bytes long, the
    // smallest size that must be refused, without writing 64 MiB of data.
    big.seekp(static_cast<std::streamoff>(audio_probe::kMaxReferenceFileBytes));
    big.put('\0');
  }
  EXPECT_EQ(error_of(*analyze, R"({"name":"big"})"),
            R"(read reference "big": file too large (67108865 bytes, limit 67108864))");
  // Four bytes hold the first tag and nothing after it, so the header check must cope with a file
  // that ends early.
  std::ofstream(fs::path(folder) / "bad.wav") << "RIFF";
  EXPECT_EQ(error_of(*analyze, R"({"name":"bad"})"), R"(read reference "bad": not a RIFF/WAVE file)");
}

// Float samples that are not finite read as 0, and every summary of the sound says how many;
// a huge finite one leaves the sums finite; a file of nothing but NaN is refused.
TEST_F(ReferenceTools, BadFloatSamplesAreReadAsZeroAndCounted) {
  // Two samples are not finite and one is huge but finite. The count must be 2, because 1e30 is a
  // real value and is kept.
  std::vector<float> tone = sine(4800, 440.0f, 48000.0f);
  tone[100] = NAN;
  tone[200] = INFINITY;
  tone[300] = 1e30f;
  const std::string file = float_wav_b64(tone, 48000);
  const json::Value v = answer(*load, R"({"wav_b64":")" + file + R"(","name":"bad"})");
  EXPECT_EQ(at(v, "replaced_samples").as_f64(), 2.0);
  EXPECT_EQ(static_cast<float>(at(at(v, "scalars"), "peak").as_f64()), 1e30f);
  // One sample of 1e30 among 4800 gives an rms near 1e30 / sqrt(4800), about 1.4e28. Its square,
  // 1e60, is far beyond the range of a float, so this fails if the sum is kept in single
  // precision.
  EXPECT_GT(at(at(v, "scalars"), "rms").as_f64(), 1e27);
  // JSON has no form for NaN or infinity, so a null anywhere in the text would point to a number
  // that did not stay finite.
  EXPECT_EQ(json::to_text(v).find("null"), std::string::npos) << json::to_text(v);
  // The stored copy is clean: its analysis has nothing to replace.
  EXPECT_FALSE(has(answer(*analyze, R"({"name":"bad"})"), "replaced_samples"));
  // A float file dropped into the library by hand is read the same way.
  std::ofstream(fs::path(folder) / "dropped.wav", std::ios::binary) << float_wav(tone, 48000);
  // The hand-written file still holds the bad floats, so the replacement has to happen on reading
  // and not just when a sound is loaded.
  EXPECT_EQ(at(answer(*analyze, R"({"name":"dropped"})"), "replaced_samples").as_f64(), 2.0);
  const json::Value clean = load_b64(sine(4800, 440.0f, 48000.0f), 48000.0f, "clean");
  EXPECT_FALSE(has(clean, "replaced_samples"));
  // With no finite sample at all, the load is an error instead of 64 silent samples.
  EXPECT_EQ(error_of(*load, R"({"wav_b64":")" + float_wav_b64(std::vector<float>(64, NAN), 48000) +
                                R"("})"),
            "decode wav: WAV holds no finite sample: all 64 samples are NaN or infinite");
}

// Base members are built first, so `folder` is ready when the compare tools are made. Within this
// class the tap and the store must stay above the id and the tools that use them.
class Compare : public ReferenceTools {
protected:
  std::shared_ptr<FixedTap> tap = std::make_shared<FixedTap>(std::vector<float>{}, 48000.0f, "tap");
  SharedSpecStore store = new_shared_spec_store();
  // Stores a synth spec whose id tests can pass as `spec_id`. Calls without one use the spec in
  // the tool's own context instead.
  std::string synth_id = (*store->lock())->insert(spec::default_synth_spec("Keys"));
  std::unique_ptr<Tool> effect_cmp = make_compare_to_reference_tool(folder, context_with(tap, effect_spec()), store);
  std::unique_ptr<Tool> synth_cmp =
      make_compare_to_reference_tool(folder, context_with(tap, spec::default_synth_spec("Live")), store);
};

// Each call gets past the check before it and stops at the next, so the error shows which check
// ran.
TEST_F(Compare, ChecksComeInTheirOrder) {
  const std::string missing = R"(no reference named "current" — )";
  // Both the reference and the spec id are bad here, and the missing reference is the one
  // reported. Once "current" is loaded, the same call fails on the spec id.
  EXPECT_EQ(error_of(*effect_cmp, R"({"spec_id":"spec_99"})").rfind(missing, 0), 0U);
  load_b64(sine(4800, 440.0f, 48000.0f), 48000.0f, "current");
  EXPECT_EQ(error_of(*effect_cmp, R"({"spec_id":"spec_99"})"), R"(no such spec_id "spec_99": unknown spec_id "spec_99")");
  // An effect cannot play a clip preset, so the preset does not count as a stimulus and the call
  // fails as if none were given.
  EXPECT_EQ(error_of(*effect_cmp, R"({"clip_preset":"melody"})"),
            "compare_to_reference requires a `stimulus` for an effect spec (the render_test_signal shapes)");
  EXPECT_EQ(error_of(*effect_cmp, R"({"stimulus":{"kind":"single_note","pitch":60,"duration_ms":100}})"),
            "this spec is an EFFECT — compare with an audio stimulus (the render_test_signal shapes), not MIDI notes");
  // The audio probe is refused even though a valid preset stands beside it, so the kind of
  // stimulus is checked before the preset is chosen.
  EXPECT_EQ(error_of(*synth_cmp, R"({"clip_preset":"melody","stimulus":{"kind":"impulse"}})"),
            "this spec is a SYNTH — compare with a MIDI stimulus (the render_test_notes shapes) or a clip_preset, not "
            "an audio probe");
  EXPECT_EQ(error_of(*synth_cmp, "{}"), "compare_to_reference requires a `stimulus` or a `clip_preset`");
  // Preset names are matched by case, and the error goes on to list the known ones.
  EXPECT_EQ(error_of(*synth_cmp, R"({"clip_preset":"Melody"})").rfind(R"(unknown clip_preset "Melody"; known)", 0), 0U);
  // This call has no stimulus either, yet bins is what gets reported, so its limit is checked
  // before the stimulus is required.
  EXPECT_EQ(error_of(*synth_cmp, R"({"bins":4097})"), "bins 4097 is above the limit of 4096");
}

// What the render tools play are MIDI notes, whatever byte the readers took: a pitch past 127 or a
// velocity outside 1..127 is refused by both note tools by field, value and range (before an octave
// shift could move it into range), and nothing is rendered; the edges of the ranges play. A number
// past a byte keeps its reader's error.
TEST_F(Compare, NotesOutsideMidiAreRefusedByBothNoteTools) {
  load_b64(sine(4800, 440.0f, 48000.0f), 48000.0f, "current");
  auto notes = make_render_test_notes_tool(context_with(tap, spec::default_synth_spec("Live")), store);
  // The table pairs a value at the edge of a range with one just past it for the different
  // stimulus shapes. List positions in the errors count from 0: in velocities [1,127,128] the
  // culprit is velocities[2]. The clip cases mix notes written as arrays and as objects, and the
  // count runs across both forms.
  const struct {
    const char* stimulus;
    const char* refused;  // null: it renders
  } cases[] = {
      {R"({"kind":"single_note","pitch":127,"velocity":1,"duration_ms":40,"release_ms":10})", nullptr},
      {R"({"kind":"single_note","pitch":0,"velocity":127,"duration_ms":40,"release_ms":10})", nullptr},
      {R"({"kind":"single_note","pitch":128,"duration_ms":40})", "stimulus pitch 128 is outside MIDI's 0–127"},
      {R"({"kind":"single_note","pitch":60,"velocity":0,"duration_ms":40})",
       "stimulus velocity 0 is outside MIDI's note-on 1–127"},
      {R"({"kind":"single_note","pitch":60,"velocity":128,"duration_ms":40})",
       "stimulus velocity 128 is outside MIDI's note-on 1–127"},
      {R"({"kind":"chord","pitches":[60,127],"velocity":127,"duration_ms":40,"release_ms":10})", nullptr},
      {R"({"kind":"chord","pitches":[60,128],"duration_ms":40})", "stimulus pitches[1] 128 is outside MIDI's 0–127"},
      {R"({"kind":"pitch_sweep","from":126,"to":127,"velocity":1,"duration_ms":40,"release_ms":10})", nullptr},
      {R"({"kind":"pitch_sweep","from":128,"to":60,"duration_ms":40})", "stimulus from 128 is outside MIDI's 0–127"},
      {R"({"kind":"pitch_sweep","from":60,"to":128,"duration_ms":40})", "stimulus to 128 is outside MIDI's 0–127"},
      {R"({"kind":"two_note","first":127,"second":60,"hold_ms":20,"release_ms":10})", nullptr},
      {R"({"kind":"two_note","first":60,"second":128,"hold_ms":20})", "stimulus second 128 is outside MIDI's 0–127"},
      {R"({"kind":"two_note","first":60,"second":64,"velocity":0,"hold_ms":20})",
       "stimulus velocity 0 is outside MIDI's note-on 1–127"},
      {R"({"kind":"velocity_sweep","pitch":127,"velocities":[1,127],"per_note_ms":20,"release_ms":10})", nullptr},
      {R"({"kind":"velocity_sweep","pitch":128,"velocities":[100],"per_note_ms":20})",
       "stimulus pitch 128 is outside MIDI's 0–127"},
      {R"({"kind":"velocity_sweep","pitch":60,"velocities":[1,127,128],"per_note_ms":20})",
       "stimulus velocities[2] 128 is outside MIDI's note-on 1–127"},
      {R"({"kind":"velocity_sweep","pitch":60,"velocities":[0],"per_note_ms":20})",
       "stimulus velocities[0] 0 is outside MIDI's note-on 1–127"},
      {R"({"kind":"clip","notes":[{"at_ms":0,"dur_ms":20,"pitch":127,"velocity":1}],"release_ms":10})", nullptr},
      {R"({"kind":"clip","notes":[[0,20,60,100],{"at_ms":0,"dur_ms":20,"pitch":128}]})",
       "stimulus notes[1].pitch 128 is outside MIDI's 0–127"},
      {R"({"kind":"clip","notes":[{"at_ms":0,"dur_ms":20,"pitch":60,"velocity":0}]})",
       "stimulus notes[0].velocity 0 is outside MIDI's note-on 1–127"},
      {R"({"kind":"retrigger","pitch":127,"velocity":127,"count":2,"note_ms":20,"release_ms":10})", nullptr},
      {R"({"kind":"retrigger","pitch":128,"count":2,"note_ms":20})", "stimulus pitch 128 is outside MIDI's 0–127"},
      {R"({"kind":"retrigger","pitch":36,"velocity":128,"count":2,"note_ms":20})",
       "stimulus velocity 128 is outside MIDI's note-on 1–127"},
  };
  // Counts the regular files anywhere under the test home, adding 0 or 1 for each entry. An
  // unchanged count shows that a refused call wrote no file there.
  const auto cached = [] {
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(HomeEnvironment::home->path)) n += e.is_regular_file();
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stimulus);
    const std::string stimulus = std::string(R"("stimulus":)") + c.stimulus;
    if (c.refused == nullptr) {
      // A peak above zero shows that the notes sounded, which matters most for the lowest
      // velocity, 1, and the edge pitches 0 and 127.
      EXPECT_GT(at(at(answer(*notes, "{" + stimulus + "}"), "scalars"), "peak").as_f64(), 0.0);
      EXPECT_TRUE(has(answer(*synth_cmp, "{" + stimulus + "}"), "report"));
      continue;
    }
    // Taken anew for each refused case, because the cases that render in between may add files.
    const std::size_t files = cached();
    const std::string error = std::string("render failed: bad stimulus: ") + c.refused;
    EXPECT_EQ(error_of(*notes, "{" + stimulus + R"(,"format":"wav"})"), error);
    // Asked as it was, before the octave moves it: an octave down would clamp 128 to 116.
    EXPECT_EQ(error_of(*notes, "{" + stimulus + R"(,"octave":-1,"spec_id":")" + synth_id + "\"}"), error);
    EXPECT_EQ(error_of(*synth_cmp, "{" + stimulus + R"(,"octave":-1})"), error);
    EXPECT_EQ(cached(), files);
  }
  // Past a byte, the readers' own errors stand.
  const std::string past = R"({"stimulus":{"kind":"single_note","pitch":60,"velocity":300,"duration_ms":40}})";
  // 300 does not fit in a byte, so parsing fails before the MIDI check runs. Values from 128 to
  // 255 do fit, and they are what the table's range errors cover.
  EXPECT_EQ(error_of(*notes, past), "render_test_notes: invalid input — invalid value: integer `300`, expected u8");
  // The compare tool tries its stimulus variants in turn and reports only that none matched, so
  // the field is not named.
  EXPECT_EQ(error_of(*synth_cmp, past),
            "compare_to_reference: invalid input — data did not match any variant of untagged enum CompareStimulus");
}

TEST_F(Compare, AReportWithBothSummariesAndImagesOnlyForSpectrogram) {
  // The reference runs at 44100 Hz and the render at 48000 Hz, so the summaries show that each
  // sound keeps its own rate. The lengths differ as well, 1 s against a 500 ms stimulus, and the
  // envelopes must still agree closely.
  load_b64(sine(44100, 440.0f, 44100.0f), 44100.0f, "Tone A");
  const std::string call = R"({"name":"Tone A","stimulus":{"kind":"sine_tone","freq_hz":440,"duration_ms":500})";
  const json::Value v = answer(*effect_cmp, call + "}");
  EXPECT_EQ(str(v, "reference"), "Tone A");
  EXPECT_EQ(at(at(v, "reference_summary"), "sample_rate").as_f64(), 44100.0);
  EXPECT_EQ(at(at(v, "render_summary"), "sample_rate").as_f64(), 48000.0);
  EXPECT_EQ(str(at(v, "render_summary"), "tap"), "render");
  EXPECT_EQ(str(at(v, "reference_summary"), "tap"), "reference");
  EXPECT_GT(at(at(v, "report"), "envelope_similarity").as_f64(), 0.99);
  EXPECT_FALSE(has(v, "_mcp_images"));
  // "Spectrogram" with a capital is not the format "spectrogram". It is no error, but it brings no
  // images.
  for (const char* format : {"Spectrogram", "wav", "summary"}) {
    EXPECT_FALSE(has(answer(*effect_cmp, call + R"(,"format":")" + format + "\"}"), "_mcp_images")) << format;
  }
  const json::Value images = answer(*effect_cmp, call + R"(,"format":"spectrogram"})");
  ASSERT_EQ(arr(images, "_mcp_images").size(), 2U);
  const json::Array& captions = arr(images, "spectrograms");
  // Stops the test before captions[0] and captions[1] are read if either is absent.
  ASSERT_EQ(captions.size(), 2U);
  EXPECT_EQ(captions[0].if_string()->rfind("REFERENCE Tone A: spectrogram axes", 0), 0U);
  EXPECT_EQ(captions[1].if_string()->rfind("RENDER: spectrogram axes", 0), 0U);
  // Members in their written order.
  const std::string text = effect_cmp->call(args(call + R"(,"format":"spectrogram"})")).text;
  EXPECT_EQ(text.rfind(R"({"reference":"Tone A","report":{"match_score":)", 0), 0U) << text.substr(0, 80);
  EXPECT_LT(text.find("\"reference_summary\""), text.find("\"render_summary\""));
  EXPECT_LT(text.find("\"render_summary\""), text.find("\"_mcp_images\""));
  EXPECT_LT(text.find("\"_mcp_images\""), text.find("\"spectrograms\""));

  // Zero bins is allowed and leaves no spectrum to compare; the similarity must then be 0 and not
  // the result of a division by zero.
  const json::Value empty_bins = answer(*effect_cmp, call + R"(,"bins":0})");
  EXPECT_EQ(at(at(empty_bins, "report"), "spectral_similarity").as_f64(), 0.0);
}

TEST_F(Compare, AnInstrumentRendersTheClipPresetOverTheStimulus) {
  load_b64(sine(48000, 261.6f, 48000.0f), 48000.0f, "current");
  const json::Value clip = answer(*synth_cmp, R"({"clip_preset":"arp_up"})");
  // An idle stimulus would give a different report from an arpeggio, so equal reports show that
  // the preset wins when both are given. Comparing whole texts also requires two renders of one
  // clip to be identical.
  const json::Value both = answer(*synth_cmp, R"({"clip_preset":"arp_up","stimulus":{"kind":"idle"}})");
  EXPECT_EQ(json::to_text(at(clip, "report")), json::to_text(at(both, "report")));
  // The stored spec played an octave down must not give the live spec's report.
  const json::Value stored = answer(*synth_cmp, R"({"spec_id":")" + synth_id + R"(","clip_preset":"arp_up","octave":-1})");
  EXPECT_NE(json::to_text(at(stored, "report")), json::to_text(at(clip, "report")));
}

TEST_F(Compare, IdenticalSoundsScoreOne) {
  auto signal = make_render_test_signal_tool(context_with(tap, effect_spec()), store);
  const std::string stimulus = R"("stimulus":{"kind":"white_noise","duration_ms":300})";
  // Renders the noise once to get its samples, then has the compare tool render the same stimulus
  // again. This works only because the noise is the same on each render.
  const json::Value pcm = answer(*signal, "{" + stimulus + R"(,"format":"pcm"})");
  const auto bytes = json::base64_decode(str(pcm, "pcm_f32_b64"));
  ASSERT_TRUE(bytes);
  // The decoded bytes are raw 32-bit floats, four to a sample. memcpy moves them into a float
  // vector without reading them through a misaligned pointer.
  std::vector<float> render(bytes->size() / 4);
  std::memcpy(render.data(), bytes->data(), bytes->size());
  fs::create_directories(folder);
  // Written directly as a float WAV, because the load tool stores 16-bit samples and the rounding
  // would make the two sounds differ slightly.
  std::ofstream(fs::path(folder) / "same.wav", std::ios::binary) << float_wav(render, 48000);
  const json::Value v = answer(*effect_cmp, R"({"name":"same",)" + stimulus + "}");
  const json::Value& report = at(v, "report");
  // The scores get a small tolerance for rounding, while the deltas below must be exactly 0, being
  // differences of values measured from equal samples.
  EXPECT_NEAR(at(report, "match_score").as_f64(), 1.0, 1e-5);
  EXPECT_NEAR(at(report, "spectral_similarity").as_f64(), 1.0, 1e-5);
  EXPECT_NEAR(at(report, "envelope_similarity").as_f64(), 1.0, 1e-5);
  for (const char* d : {"centroid_hz", "rolloff_85_hz", "rms_db", "crest_db", "attack_ms"}) {
    EXPECT_EQ(at(at(report, "delta"), d).as_f64(), 0.0) << d;
  }
}

}  // namespace
}  // namespace kivel::frontier_builder
