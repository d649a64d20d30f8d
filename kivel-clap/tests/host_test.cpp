#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kivel/clap/params.hpp"
#include "kivel/clap/test_host.hpp"
#include "kivel/test_support/run_command.hpp"
#include "kivel/test_support/skip.hpp"
#include "tests/test_plugins.hpp"

namespace fs = std::filesystem;
using namespace kivel::clap;
using namespace kivel::clap::testing;

namespace {

// The plug-ins log under HOME: every test of this program gets a temporary one.
struct TempHome {
  fs::path path;
  TempHome() {
    char templ[] = "/tmp/kivel-clap-home-XXXXXX";
    path = ::mkdtemp(templ);
    ::setenv("HOME", path.c_str(), 1);
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};
const TempHome kHome;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

float peak(const std::vector<float>& v, std::size_t from, std::size_t to) {
  float p = 0.0f;
  for (std::size_t i = from; i < to && i < v.size(); ++i) p = std::max(p, std::fabs(v[i]));
  return p;
}

struct Loaded : ::testing::Test {
  std::unique_ptr<TestHost> host;
  void SetUp() override {
    auto h = TestHost::load(KIVEL_CLAP_TEST_PLUGIN);
    ASSERT_TRUE(h) << h.error().message();
    host = std::move(*h);
  }
  std::unique_ptr<TestInstance> make(const char* id) {
    auto inst = host->create(id);
    EXPECT_TRUE(inst) << (inst ? "" : inst.error().message());
    return inst ? std::move(*inst) : nullptr;
  }
};

}  // namespace

TEST(ClapLibrary, ExportsOnlyTheEntry) {
  const std::string out = kivel::test_support::run_command(std::string("nm -D --defined-only ") + KIVEL_CLAP_TEST_PLUGIN);
  std::istringstream lines(out);
  std::vector<std::string> symbols;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) symbols.push_back(line.substr(line.rfind(' ') + 1));
  }
  EXPECT_EQ(symbols, std::vector<std::string>{"clap_entry"}) << out;
}

TEST(ClapLibrary, LoadingSomethingElseFails) {
  auto missing = TestHost::load("/nonexistent/x.clap");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("cannot open /nonexistent/x.clap"), std::string::npos);
}

TEST_F(Loaded, DescriptorAndPorts) {
  ASSERT_EQ(host->plugin_count(), 4u);
  const ClapPluginDescriptor* d = host->descriptor(0);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->clap_version.major, 1u);
  EXPECT_EQ(d->clap_version.minor, 2u);
  EXPECT_EQ(d->clap_version.revision, 2u);
  EXPECT_STREQ(d->id, kSineId);
  EXPECT_STREQ(d->name, "Kivel Test Sine");
  EXPECT_STREQ(d->vendor, "Kivel");
  EXPECT_STREQ(d->version, "0.1.0");
  std::vector<std::string> features;
  for (const char* const* f = d->features; *f; ++f) features.emplace_back(*f);
  EXPECT_EQ(features, (std::vector<std::string>{"instrument", "synthesizer", "stereo"}));
  EXPECT_EQ(host->descriptor(4), nullptr);

  auto sine = make(kSineId);
  const auto outs = sine->audio_ports(false);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_EQ(outs[0].channel_count, 2u);
  EXPECT_EQ(outs[0].flags, kClapAudioPortIsMain);
  EXPECT_STREQ(outs[0].port_type, "stereo");
  EXPECT_STREQ(outs[0].name, "Main Output");
  EXPECT_TRUE(sine->audio_ports(true).empty());
  const auto notes = sine->note_ports(true);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_STREQ(notes[0].name, "Note Input");
  EXPECT_EQ(notes[0].supported_dialects, kClapNoteDialectClap | kClapNoteDialectMidi);
  EXPECT_EQ(notes[0].preferred_dialect, kClapNoteDialectClap);
  EXPECT_TRUE(sine->note_ports(false).empty());
  EXPECT_EQ(sine->params_count(), 3u);
  EXPECT_EQ(sine->param_info(2)->flags, kClapParamIsAutomatable | kClapParamIsModulatable | kClapParamIsStepped);
  EXPECT_FALSE(host->create("kivel.test.none"));
}

TEST_F(Loaded, ANoteRendersItsSineAndParameterEventsTakeEffectAtTheirSample) {
  auto sine = make(kSineId);
  ASSERT_TRUE(sine->activate(48000.0, 1, 4800));
  ASSERT_TRUE(sine->start_processing());
  EventList events;
  events.note_on(0, 69, 1.0);
  auto r = sine->process(4800, events);
  ASSERT_EQ(r.status, kClapProcessContinue);
  ASSERT_EQ(r.outputs.size(), 1u);
  const auto& left = r.outputs[0][0];
  EXPECT_NEAR(peak(left, 0, 4800), 0.5f, 1e-3f);
  EXPECT_EQ(left, r.outputs[0][1]);
  int rising = 0;
  for (std::size_t i = 1; i < left.size(); ++i) rising += (left[i - 1] < 0.0f && left[i] >= 0.0f) ? 1 : 0;
  EXPECT_NEAR(rising, 44, 1);  // 440 Hz over 0.1 s

  const ClapId gain = clap_param_id("gain");
  const ClapId mute = clap_param_id("mute");
  EventList mid;
  mid.param_value(100, gain, 1.0);
  mid.param_value(300, mute, 1.0);
  r = sine->process(512, mid);
  const auto& out = r.outputs[0][0];
  EXPECT_LE(peak(out, 0, 100), 0.5f + 1e-6f);
  EXPECT_GT(peak(out, 100, 300), 0.95f);
  EXPECT_EQ(peak(out, 300, 512), 0.0f);
  EXPECT_EQ(sine->param_value(mute), std::optional<double>(1.0));

  // Modulation offsets the value, clamped to the range, until the next modulation event.
  EventList mod;
  mod.param_value(0, mute, 0.0);
  mod.param_value(0, gain, 0.25);
  mod.param_mod(0, gain, 0.5);
  r = sine->process(4800, mod);
  EXPECT_NEAR(peak(r.outputs[0][0], 0, 4800), 0.75f, 1e-3f);
  r = sine->process(4800);
  EXPECT_NEAR(peak(r.outputs[0][0], 0, 4800), 0.75f, 1e-3f);
  EventList mod_back;
  mod_back.param_mod(0, gain, 0.0);
  r = sine->process(4800, mod_back);
  EXPECT_NEAR(peak(r.outputs[0][0], 0, 4800), 0.25f, 1e-3f);
  EXPECT_EQ(sine->param_value(gain), std::optional<double>(0.25));

  EventList off;
  off.note_off(10, 69);
  r = sine->process(256, off);
  EXPECT_GT(peak(r.outputs[0][0], 0, 10), 0.0f);
  EXPECT_EQ(peak(r.outputs[0][0], 10, 256), 0.0f);
  sine->stop_processing();
  sine->deactivate();
}

TEST_F(Loaded, BadEventsAreSkipped) {
  auto sine = make(kSineId);
  ASSERT_TRUE(sine->activate(48000.0, 1, 512));
  EventList events;
  // A note event whose size is too small, one past the block, one from another space.
  ClapEventNote small{{8, 0, kClapCoreEventSpace, kClapEventNoteOn, 0}, -1, 0, 0, 60, 1.0};
  events.push(&small.header);
  ClapEventParamValue foreign{{sizeof(ClapEventParamValue), 0, 7, kClapEventParamValue, 0}, clap_param_id("gain"),
                              nullptr, -1, -1, -1, -1, 1.0};
  events.push(&foreign.header);
  events.param_value(100000, clap_param_id("tune"), 0.75);
  const auto r = sine->process(128, events);
  EXPECT_EQ(peak(r.outputs[0][0], 0, 128), 0.0f);
  EXPECT_EQ(sine->param_value(clap_param_id("gain")), std::optional<double>(0.5));
  EXPECT_EQ(sine->param_value(clap_param_id("tune")), std::optional<double>(0.75));
}

TEST_F(Loaded, StateAndParamsThroughTheLoadedLibrary) {
  auto sine = make(kSineId);
  EXPECT_EQ(sine->value_to_text(clap_param_id("tune"), 0.625), std::optional<std::string>("3 st"));
  EXPECT_EQ(sine->text_to_value(clap_param_id("gain"), "0.25"), std::optional<double>(0.25));
  EXPECT_FALSE(sine->text_to_value(clap_param_id("gain"), "loud"));
  EXPECT_FALSE(sine->value_to_text(12345, 0.5));
  ASSERT_TRUE(sine->load_state(R"({"params":{"gain":0.125},"fields":{"memo":"hello"}})", 4));
  auto saved = sine->save_state(3);
  ASSERT_TRUE(saved);
  auto copy = make(kSineId);
  ASSERT_TRUE(copy->load_state(*saved, 1));
  EXPECT_EQ(copy->save_state(), saved);
  EXPECT_EQ(copy->param_value(clap_param_id("gain")), std::optional<double>(0.125));
  EXPECT_FALSE(copy->load_state(saved->substr(0, saved->size() - 1)));
  EXPECT_EQ(copy->save_state(), saved);
}

TEST_F(Loaded, AThrowingPlugInAnswersFailuresAndLogsPanics) {
  auto sine = make(kSineId);
  ASSERT_TRUE(sine->activate(48000.0, 1, 512));  // sets up the library's log
  auto bad = make(kThrowerId);
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->activate(48000.0, 1, 512));
  const auto r = bad->process(64);
  EXPECT_EQ(r.status, kClapProcessContinue);
  EXPECT_EQ(peak(r.outputs[0][0], 0, 64), 0.0f);
  EXPECT_FALSE(bad->save_state());
  EXPECT_FALSE(bad->load_state(R"({"fields":{}})"));
  EXPECT_FALSE(bad->value_to_text(clap_param_id("boom"), 0.5));
  EXPECT_FALSE(bad->text_to_value(clap_param_id("boom"), "1"));
  bad->reset();
  bad->destroy();
  const std::string log =
      slurp(kHome.path / ".kivel" / "logs" / ("clap-test-" + std::to_string(::getpid()) + ".log"));
  for (const char* what : {"initialize failed", "process failed", "save failed", "load failed", "text failed",
                           "parse failed", "reset failed"}) {
    EXPECT_NE(log.find(std::string("\n") + what + "\n"), std::string::npos) << what;
  }
  EXPECT_NE(log.find("ERROR PANIC: panicked at "), std::string::npos);
}

TEST(ClapLibrary, TheLastDeinitStopsTheLibrarysThreadsBeforeUnload) {
  const std::size_t before = thread_count();
  {
    auto host = TestHost::load(KIVEL_CLAP_TEST_PLUGIN);
    ASSERT_TRUE(host);
    // A second init is counted: the first deinit stops nothing.
    ASSERT_TRUE((*host)->entry()->init(KIVEL_CLAP_TEST_PLUGIN));
    auto sine = (*host)->create(kSineId);
    ASSERT_TRUE(sine);
    ASSERT_TRUE((*sine)->activate(48000.0, 1, 512));
    (*sine)->destroy();
    EXPECT_GE(thread_count(), before + 2);  // the plug-in's own thread and the telemetry watcher
    (*host)->entry()->deinit();
    EXPECT_GE(thread_count(), before + 2);
    (*host)->unload();
  }
  EXPECT_EQ(thread_count(), before);
  // The library is gone and this program goes on.
  auto again = TestHost::load(KIVEL_CLAP_TEST_PLUGIN);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->plugin_count(), 4u);
}

TEST(ClapLibrary, QtractorsScannerAcceptsTheTestPlugins) {
  const auto out = kivel::test_support::qtractor_scan(KIVEL_CLAP_TEST_PLUGIN);
  if (!out) KIVEL_SKIP() << "qtractor is not installed";
  EXPECT_NE(out->find("CLAP|Kivel Test Sine|0:2|1:0|3:0|"), std::string::npos) << *out;
  EXPECT_NE(out->find("CLAP|Kivel Test Slots|2:2|0:0|213:0|"), std::string::npos) << *out;
  EXPECT_NE(out->find("CLAP|Kivel Test Thrower|"), std::string::npos) << *out;
  EXPECT_NE(out->find("rc=0"), std::string::npos) << *out;
}
