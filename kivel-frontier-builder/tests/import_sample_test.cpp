/*
 * Drives the sample import from request to stored node, first through import_sample_step on a bare
 * graph and then through the tool over a spec store. Clips are synthesized in memory, written to a
 * temporary directory or made by sox, and reach the importer as base64 text or as a path. Most
 * checks compare the whole answer text, so member names, their order and the error wording are all
 * part of what is pinned. Tests that expect a refusal often also compare the graph or spec with a
 * copy taken beforehand, since a failed import must change nothing.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kivel/audio_probe/wav.hpp"
#include "kivel/frontier_builder/import_sample.hpp"
#include "kivel/json/base64.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/graph_json.hpp"
#include "kivel/test_support/run_command.hpp"
#include "kivel/test_support/skip.hpp"
#include "kivel/test_support/temp_dir.hpp"
#include "float_wav.hpp"

namespace {

using namespace kivel::frontier_builder;
using kivel::node_graph::NodeGraph;
using kivel::node_graph::NodeId;

// sample 1, granular 2, convolve 3, oscillator 4; a rack 10 whose body holds sample 11.
NodeGraph fixture_graph() {
  // Ids matter to the tests below: 1 and 2 take a "sample" argument, 3 takes "ir", 4 takes
  // neither, and 11 exists only inside the rack body.
  auto g = kivel::node_graph::graph_from_json_text(
      R"({"nodes":[{"id":1,"op":"sample"},{"id":2,"op":"granular"},{"id":3,"op":"convolve"},{"id":4,"op":"oscillator"}],)"
      R"("edges":[],"racks":[{"id":10,"body":{"nodes":[{"id":11,"op":"sample"}],"edges":[]}}]})");
  // A non-fatal check is used because gtest's ASSERT macros cannot be used in a function that
  // returns a value. On a parse failure the caller gets an empty graph and its own checks then
  // fail too.
  EXPECT_TRUE(g) << (g ? "" : g.error().message());
  return g ? std::move(*g) : NodeGraph{};
}

// The phase starts at 0, so the first sample is 0 and the tone rises from there. At 220 Hz and
// 44100 Hz one period is about 200.45 samples, so crossings fall between samples.
std::vector<float> sine(double hz, double rate, std::size_t n, float level = 0.5f) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = level * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
  return out;
}

std::string wav_b64(const std::vector<float>& samples, float rate) {
  // The encoder's result is dereferenced without a check, so callers must pass samples and a rate
  // that it accepts.
  return kivel::json::base64_encode(*kivel::audio_probe::encode_wav_pcm16(samples, rate));
}

std::string run(const std::string& cmd) { return kivel::test_support::run_command(cmd); }

bool have_sox() { return run("command -v sox").find("sox") != std::string::npos; }

ImportSampleRequest b64_request(std::uint32_t node, std::string text) {
  ImportSampleRequest r;
  r.node_id = NodeId{node};
  r.wav_base64 = std::move(text);
  return r;
}

// Folds success and failure into one string, so a single comparison covers both. The "ERR " prefix
// keeps an error from being mistaken for an answer.
std::string text_of(const EditResult& r) { return r ? kivel::json::to_text(*r) : "ERR " + r.error(); }

// The reference points into g, so it is valid only while that graph lives and the node's argument
// is not replaced. The node must exist and hold the named argument, and std::get throws if the
// argument holds another type.
const kivel::dsp_ir::SampleData& stored_sample(const NodeGraph& g, std::uint32_t node, std::string_view arg) {
  return std::get<kivel::dsp_ir::SampleData>(g.node(NodeId{node})->find_struct(arg)->value);
}

TEST(ImportSample, OneSecondClipReportsItsSize) {
  NodeGraph g = fixture_graph();
  // Line breaks around the base64 text must be tolerated. The reported size is that of the PCM as
  // base64: 44100 samples are 88200 bytes, which become 117600 characters, and 117600 / 1024
  // rounds down to 114.
  auto r = import_sample_step(g, b64_request(1, "\n" + wav_b64(std::vector<float>(44100, 0.0f), 44100.0f) + "\n\n"));
  // Silence: no root, no loop, so neither member is written.
  EXPECT_EQ(text_of(r), R"({"arg":"sample","embedded_kb":114,"node":1,"rate":44100.0,"samples":44100})");
  EXPECT_EQ(stored_sample(g, 1, "sample").frames(), 44100u);
}

TEST(ImportSample, ChoiceOfInputNodeAndArgument) {
  const std::string clip = wav_b64(sine(440, 48000, 4800), 48000.0f);
  const struct {
    ImportSampleRequest request;
    std::string text;
  } refused[] = {
      {b64_request(7, clip), "ERR node n7 doesn't exist"},
      {b64_request(11, clip), "ERR node n11 doesn't exist"},  // inside a rack body
      {[&] {
         auto r = b64_request(1, clip);
         r.path = "/tmp/x.wav";
         return r;
       }(),
       "ERR provide `path` OR `wav_base64`, not both"},
      {[] {
         ImportSampleRequest r;
         r.node_id = NodeId{1};
         return r;
       }(),
       "ERR provide a `path` or `wav_base64`"},
      {b64_request(4, clip), "ERR node n4 can't take a \"sample\" sample"},
      {b64_request(1, "abc"), "ERR decode wav_base64: bad base64: "},
  };
  for (const auto& c : refused) {
    NodeGraph g = fixture_graph();
    const NodeGraph before = g;
    const std::string got = text_of(import_sample_step(g, c.request));
    // Only the prefix is compared, because the bad base64 row lists just the start of its message.
    // The other rows are matched the same way, so text after the listed part would go unnoticed.
    EXPECT_EQ(got.substr(0, c.text.size()), c.text);
    EXPECT_TRUE(g == before) << c.text;
  }
}

TEST(ImportSample, LoopAndRootOverrides) {
  // A steady 220 Hz tone of 2 s: detection finds its pitch and a loop on rising zero crossings.
  const double rate = 44100;
  const std::vector<float> tone = sine(220, rate, 88200);
  const std::string clip = wav_b64(tone, static_cast<float>(rate));
  {
    NodeGraph g = fixture_graph();
    ASSERT_TRUE(import_sample_step(g, b64_request(1, clip)));
    const auto& s = stored_sample(g, 1, "sample");
    ASSERT_TRUE(s.root_hz);
    // The tolerance of 2.2 Hz is 1 % of the tone's pitch.
    EXPECT_NEAR(*s.root_hz, 220.0, 2.2);
    ASSERT_TRUE(s.loop_region);
    const auto& x = *s.samples;
    for (const std::uint64_t e : {s.loop_region->start, s.loop_region->end}) {
      // Both bounds are asserted before the indexing below: x[e - 1] needs e above 0 and x[e]
      // needs e below the size.
      ASSERT_GT(e, 0u);
      ASSERT_LT(e, x.size());
      // Both edges sit where the signal passes from zero or below to above zero. Jumping from end
      // back to start therefore meets the wave at a similar level and in the same direction.
      EXPECT_TRUE(x[e - 1] <= 0.0f && x[e] > 0.0f) << e;
    }
  }
  struct Case {
    const char* what;
    bool no_loop;
    std::optional<std::uint64_t> start, end;
    std::optional<double> root;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> loop;  // none: expect no loop; {0,0}: detected
    bool root_given;
  };
  // Marks a row that expects some detected loop without fixing its bounds. {0, 0} is free for this
  // because a loop of no length is not a real result.
  const std::pair<std::uint64_t, std::uint64_t> detected{0, 0};
  // Given bounds count only as a pair, and the end is clamped to the clip: 100 to 1000000 becomes
  // 100 to 88200. A start of 88200 then leaves an empty range, so no loop is stored, not even a
  // detected one. A lone end of 500 is ignored and detection runs. A root of 0 or -5 is likewise
  // ignored in favour of the detected pitch.
  const Case cases[] = {
      {"no_loop wins over bounds", true, 0, 1000, std::nullopt, std::nullopt, false},
      {"end past the clip", false, 100, 1'000'000, 330.0, std::pair<std::uint64_t, std::uint64_t>{100, 88200}, true},
      {"start at the end", false, 88200, 90000, std::nullopt, std::nullopt, false},
      {"only an end", false, std::nullopt, 500, 0.0, detected, false},
      {"negative root", false, std::nullopt, std::nullopt, -5.0, detected, false},
  };
  for (const Case& c : cases) {
    NodeGraph g = fixture_graph();
    ImportSampleRequest r = b64_request(2, clip);  // granular: the same handling as sample
    r.no_loop = c.no_loop;
    r.loop_start = c.start;
    r.loop_end = c.end;
    r.root_hz = c.root;
    const std::string got = text_of(import_sample_step(g, r));
    const auto& s = stored_sample(g, 2, "sample");
    if (!c.loop) {
      EXPECT_FALSE(s.loop_region) << c.what;
      EXPECT_EQ(got.find("loop_start"), std::string::npos) << c.what;
    } else if (*c.loop == detected) {
      EXPECT_TRUE(s.loop_region) << c.what;
    } else {
      ASSERT_TRUE(s.loop_region) << c.what;
      EXPECT_EQ(s.loop_region->start, c.loop->first) << c.what;
      EXPECT_EQ(s.loop_region->end, c.loop->second) << c.what;
      // loop_end stands before loop_start because the answer lists its members in alphabetical
      // order.
      EXPECT_NE(got.find(R"("loop_end":88200,"loop_start":100)"), std::string::npos) << got;
    }
    // A root is expected in every row, including those without a loop: turning the loop off does
    // not turn off pitch detection.
    ASSERT_TRUE(s.root_hz) << c.what;
    if (c.root_given) {
      EXPECT_EQ(*s.root_hz, *c.root) << c.what;
    } else {
      EXPECT_NEAR(*s.root_hz, 220.0, 2.2) << c.what;
    }
  }
}

// A float clip with samples that are not finite: they are embedded as 0 and counted, and the
// clip keeps the sustain loop and root of the clean tone, a huge finite sample too. A clip with
// no finite sample is refused.
TEST(ImportSample, BadFloatSamplesAreCountedAndTheLoopStays) {
  const std::vector<float> tone = sine(220, 44100, 88200);
  const auto import = [](const std::vector<float>& samples) {
    NodeGraph g = fixture_graph();
    return text_of(import_sample_step(
        g, b64_request(1, kivel::frontier_builder::testing::float_wav_b64(samples, 44100))));
  };
  const std::string clean = import(tone);
  ASSERT_NE(clean.find("loop_start"), std::string::npos) << clean;
  // A clean clip has no replaced_samples member at all, rather than one with the value 0.
  EXPECT_EQ(clean.find("replaced_samples"), std::string::npos) << clean;
  std::vector<float> bad = tone;
  bad[40000] = NAN;
  bad[50000] = -INFINITY;
  bad[60000] = 1e30f;
  const std::string got = import(bad);
  // The count is 2, for the NaN and the infinity. The 1e30 sample is finite and so is not counted,
  // although it is far outside the usual range of -1 to 1.
  EXPECT_NE(got.find(R"("replaced_samples":2)"), std::string::npos) << got;
  EXPECT_NE(got.find("loop_start"), std::string::npos) << got;
  EXPECT_NE(got.find("root_hz"), std::string::npos) << got;
  EXPECT_EQ(import(std::vector<float>(100, NAN)),
            "ERR decode wav_base64: WAV holds no finite sample: all 100 samples are NaN or infinite");
}

TEST(ImportSample, ImpulseResponsesTakeNoLoopOrRoot) {
  NodeGraph g = fixture_graph();
  ImportSampleRequest r = b64_request(3, wav_b64(sine(220, 44100, 88200), 44100.0f));
  // The overrides are accepted and dropped without an error. The exact answer below has no loop or
  // root member, and the stored sample has neither as well.
  r.loop_start = 10;
  r.loop_end = 2000;
  r.root_hz = 440.0;
  const std::string got = text_of(import_sample_step(g, r));
  EXPECT_EQ(got, R"({"arg":"ir","embedded_kb":229,"node":3,"rate":44100.0,"samples":88200})");
  const auto& s = stored_sample(g, 3, "ir");
  EXPECT_FALSE(s.loop_region);
  EXPECT_FALSE(s.root_hz);
}

TEST(ImportSample, EmbedCapFromTheHeader) {
  kivel::test_support::TempDir dir("kivel-import-cap");
  // The two lengths straddle the cap by one sample. 3932160 samples are 7864320 bytes, or exactly
  // 10485760 base64 characters, which is 10240 KB and still allowed. One more sample adds 2 bytes
  // and, with padding, 4 characters, which is too much even though the message still rounds to 10
  // MB.
  for (const std::uint64_t n : {std::uint64_t{3'932'160}, std::uint64_t{3'932'161}}) {
    const std::string path = (dir.path / ("clip" + std::to_string(n) + ".wav")).string();
    auto bytes = kivel::audio_probe::encode_wav_pcm16(std::vector<float>(n, 0.0f), 44100.0f);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    NodeGraph g = fixture_graph();
    ImportSampleRequest r;
    r.node_id = NodeId{3};
    r.path = path;
    const std::string got = text_of(import_sample_step(g, r));
    if (n == 3'932'160) {
      EXPECT_EQ(got.rfind(R"({"arg":"ir","embedded_kb":10240,)", 0), 0u) << got;
    } else {
      EXPECT_EQ(got, "ERR sample too large to embed: 10 MB (cap 10 MB) — use a shorter or lower-rate clip");
    }
  }
}

TEST(ImportSample, PathsThatAreNoRegularWavFileFailAtOnce) {
  kivel::test_support::TempDir dir("kivel-import-paths");
  const std::string base = dir.path.string();
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. An
  // importer that opened it that way before checking the file type would hang this test instead of
  // failing it.
  ASSERT_EQ(::mkfifo((base + "/pipe.wav").c_str(), 0600), 0);
  std::filesystem::create_directory(base + "/folder.wav");
  // The link's own name ends in .wav, but its target is a device that yields bytes without end.
  // The check must therefore judge what the link leads to, not its name.
  std::filesystem::create_symlink("/dev/zero", base + "/zero.wav");
  std::ofstream(base + "/notes.txt") << "x";
  std::ofstream(base + "/huge.wav").put('R');
  // Extends the one-byte file to 257 MiB, which is 269484032 bytes, without writing the contents.
  // That is 1 MiB above the limit.
  std::filesystem::resize_file(base + "/huge.wav", std::uint64_t{257} << 20);
  const std::pair<std::string, std::string> cases[] = {
      {base + "/pipe.wav", "io: not a regular file"},
      {base + "/zero.wav", "io: not a regular file"},
      {base + "/folder.wav", "io: not a regular file"},
      {"clips/a.wav", "io: not an absolute path"},
      {base + "/notes.txt", "io: not a .wav file"},
      {base + "/huge.wav", "io: file is 269484032 bytes, above the 256 MiB limit"},
  };
  for (const auto& [path, text] : cases) {
    NodeGraph g = fixture_graph();
    const NodeGraph before = g;
    ImportSampleRequest r;
    r.node_id = NodeId{1};
    r.path = path;
    EXPECT_EQ(text_of(import_sample_step(g, r)), "ERR load WAV \"" + path + "\": " + text);
    EXPECT_TRUE(g == before) << path;
  }
}

// sox makes the encodings; soxi's counts and rates are what the answer reports.
TEST(ImportSample, SoxMadeFiles) {
  if (!have_sox()) KIVEL_SKIP() << "sox is not installed";
  kivel::test_support::TempDir dir("kivel-import-sox");
  const std::string st = (dir.path / "stereo24.wav").string();
  const std::string left = (dir.path / "left.wav").string();
  const std::string right = (dir.path / "right.wav").string();
  // -D turns off dither, so no random noise is added and the split channels below can be compared
  // closely with the stereo file.
  run("sox -D -n -r 48000 -b 24 -c 2 " + st + " synth 0.25 sine 440 sine 660 2>&1");
  run("sox -D " + st + " -b 24 " + left + " remix 1 2>&1");
  run("sox -D " + st + " -b 24 " + right + " remix 2 2>&1");
  // soxi -s counts samples per channel, so 0.25 s at 48000 Hz gives 12000, not 24000. The line
  // break at the end of the output is harmless because std::stoul stops at it.
  const std::string samples = run("soxi -s " + st);
  const std::string rate = run("soxi -r " + st);

  NodeGraph g = fixture_graph();
  ImportSampleRequest r;
  r.node_id = NodeId{3};
  r.path = st;
  const std::string got = text_of(import_sample_step(g, r));
  EXPECT_NE(got.find("\"samples\":" + std::to_string(std::stoul(samples))), std::string::npos) << got;
  EXPECT_NE(got.find("\"rate\":" + std::to_string(std::stoul(rate)) + ".0"), std::string::npos) << got;
  const auto& mono = *stored_sample(g, 3, "ir").samples;
  auto l = kivel::audio_probe::load_client_wav_file(left, kivel::audio_probe::kMaxClientWavBytes, std::nullopt);
  auto rr = kivel::audio_probe::load_client_wav_file(right, kivel::audio_probe::kMaxClientWavBytes, std::nullopt);
  ASSERT_TRUE(l && rr);
  // The equal length must hold before the loop, which uses one index for all three clips.
  ASSERT_EQ(mono.size(), l->frames());
  for (std::size_t i = 0; i < mono.size(); i += 97) {
    // Stereo is mixed down to the mean of both channels, not their sum, so two full-scale channels
    // cannot exceed full scale. Checking every 97th sample is enough to catch a swapped, dropped
    // or shifted channel.
    EXPECT_NEAR(mono[i], 0.5f * ((*l->samples)[i] + (*rr->samples)[i]), 1e-6f) << i;
  }

  const std::pair<std::string, std::string> refused[] = {
      {"-b 8 -e unsigned-integer", "unsupported WAV format (format tag 1, 8-bit)"},
  };
  for (const auto& [args, text] : refused) {
    const std::string path = (dir.path / "eight.wav").string();
    run("sox -D -n -r 8000 " + args + " " + path + " synth 0.1 sine 440 2>&1");
    ImportSampleRequest e;
    e.node_id = NodeId{1};
    e.path = path;
    NodeGraph g2 = fixture_graph();
    EXPECT_EQ(text_of(import_sample_step(g2, e)), "ERR load WAV \"" + path + "\": " + text);
  }
  // coreutils base64 text (a trailing line break) feeds wav_base64.
  const std::string text = run("base64 -w 0 " + st + "; echo");
  NodeGraph g3 = fixture_graph();
  // The same file must give the same answer by either route, so the text from the path import
  // serves as the expected value.
  EXPECT_EQ(text_of(import_sample_step(g3, b64_request(3, text))), got);
}

TEST(ImportSample, NoDataChunk) {
  std::vector<std::uint8_t> bytes = *kivel::audio_probe::encode_wav_pcm16(std::vector<float>(4, 0.0f), 8000.0f);
  // The RIFF and WAVE header takes 12 bytes and the fmt chunk 8 + 16, together 36. The cut falls
  // just before the data chunk's own header.
  bytes.resize(36);  // RIFF, WAVE and the fmt chunk only
  NodeGraph g = fixture_graph();
  EXPECT_EQ(text_of(import_sample_step(g, b64_request(1, kivel::json::base64_encode(bytes)))),
            "ERR decode wav_base64: malformed WAV (no data chunk)");
}

}  // namespace

#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/spec/starting.hpp"

namespace {

// The tool over a stored spec: the answer carries the lint members, a refusal leaves the
// stored spec as it was, and the input reader's complaints carry the tool's name.
TEST(ImportSampleTool, EditsTheStoredSpec) {
  SharedSpecStore store = new_shared_spec_store();
  const std::string id = (*store->lock())->insert(kivel::spec::spec_from_dsp_graph(
      "s", kivel::spec::KivelFamily::unknown, fixture_graph()));
  // The tool works on the same store as the test, so its edits can be seen through store
  // afterwards.
  auto tool = make_import_sample_tool(store);
  EXPECT_EQ(tool->definition().name, "import_sample");
  const auto call = [&](const std::string& args) {
    ToolOutcome o = tool->call(*kivel::json::parse(args));
    // The prefix depends on the outcome's kind, not on its text. A refusal reported inside an ok
    // outcome therefore shows up as plain JSON with an "errors" member.
    return (o.kind == ToolOutcome::Kind::ok ? "" : "ERR ") + o.text;
  };
  const std::string clip = wav_b64(std::vector<float>(44100, 0.0f), 44100.0f);
  // node_id is given as the string "3" here and as a number further down. Both forms are accepted,
  // and the answer reports a number.
  const std::string ok = call(R"({"spec_id":")" + id + R"(","node_id":"3","wav_base64":")" + clip + R"("})");
  EXPECT_EQ(ok.rfind(R"({"arg":"ir","diagnostics":[)", 0), 0u) << ok;
  EXPECT_NE(ok.find(R"("embedded_kb":114,"node":3,"rate":44100.0,"samples":44100,"warnings":[)"), std::string::npos) << ok;

  // This is a copy taken after the successful import, so the comparisons below also require that
  // the imported clip is still in place.
  const kivel::spec::KivelSpec before = *(*store->lock())->get(id);
  // A node that cannot take the sample is an ok outcome listing errors, unlike unreadable input or
  // a bad file, which are tool errors.
  EXPECT_EQ(call(R"({"spec_id":")" + id + R"(","node_id":4,"wav_base64":")" + clip + R"("})"),
            R"({"errors":["node n4 can't take a \"sample\" sample"]})");
  EXPECT_EQ(*(*store->lock())->get(id), before);
  EXPECT_EQ(call("null"), "ERR import_sample: invalid input — invalid type: null, expected struct ImportSampleInput");

  // A file the reader refuses is a tool error, as load_reference answers it; the spec stays.
  std::vector<std::uint8_t> rate_zero = *kivel::audio_probe::encode_wav_pcm16(std::vector<float>(64, 0.0f), 8000.0f);
  // Offsets 24 to 27 hold the sample rate and 28 to 31 the byte rate. The end of the range is
  // exclusive, so the block size at 32 stays intact and the rate is what gets refused.
  std::fill(rate_zero.begin() + 24, rate_zero.begin() + 32, std::uint8_t{0});  // sample rate, byte rate
  const std::string refused = call(R"({"spec_id":")" + id + R"(","node_id":1,"wav_base64":")" +
                                   kivel::json::base64_encode(rate_zero) + R"("})");
  EXPECT_EQ(refused, "ERR decode wav_base64: malformed WAV (sample rate 0 Hz is outside 1–768000 Hz)");
  EXPECT_EQ(call(R"({"spec_id":")" + id + R"(","node_id":1,"path":"/a.wav","wav_base64":""})"),
            "ERR provide `path` OR `wav_base64`, not both");
  EXPECT_EQ(call(R"({"spec_id":")" + id + R"(","node_id":1})"), "ERR provide a `path` or `wav_base64`");
  // One comparison covers all the refused calls since the previous one, as any change they made
  // would still show here.
  EXPECT_EQ(*(*store->lock())->get(id), before);
}

}  // namespace
