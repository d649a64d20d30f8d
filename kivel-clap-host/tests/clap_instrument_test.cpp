// The instrument host against the raw-ABI test instrument (which records what it was asked, on
// which thread, and sings a sine per held key) and against the built kivel_daw_shell.clap.

#include <dlfcn.h>
#include <fftw3.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kivel/clap/abi.hpp"
#include "kivel/clap/loader.hpp"
#include "kivel/clap_host/clap_instrument.hpp"
#include "kivel/test_support/alloc_counter.hpp"
#include "tests/recorder_access.hpp"

namespace kivel::clap_host {
namespace {

using namespace kivel::clap_host::testing;
namespace fs = std::filesystem;

// Comparable with the thread field of a recorded call, which has to be hashed in the same way.
std::uint64_t this_thread_hash() { return std::hash<std::thread::id>{}(std::this_thread::get_id()); }

std::size_t count(const std::string& what) {
  std::size_t n = 0;
  for (const auto& c : calls()) n += what == c.what;
  return n;
}

// Copies the events out of the recorder, so the list stays usable after a later clear().
std::vector<RecordedEvent> events() {
  std::vector<RecordedEvent> out(recorder().event_count());
  for (std::uint32_t i = 0; i < out.size(); ++i) recorder().event(i, &out[i]);
  return out;
}

std::vector<RecordedProcess> processes() {
  std::vector<RecordedProcess> out(recorder().process_count());
  for (std::uint32_t i = 0; i < out.size(); ++i) recorder().process(i, &out[i]);
  return out;
}

// Options travel inside the plug-in id, after a colon: "init-fails" gives
// "kivel.test.instrument:init-fails", and no options give the plain id.
std::string instrument_id(const std::string& options) {
  return options.empty() ? std::string(kInstrumentId) : std::string(kInstrumentId) + ":" + options;
}

// The two halves of one loaded plug-in. Members are destroyed in reverse order, so dropping a
// Loaded drops the instrument first and the handle last.
struct Loaded {
  ClapPluginHandle handle;
  ClapInstrument instrument;
};

// Starts each test with an empty record and ends it by checking for leaks. TearDown runs after the
// test body's locals are gone, so an instance still alive there was not released.
struct TestInstrument : ::testing::Test {
  void SetUp() override {
    ASSERT_NE(&recorder(), nullptr);
    recorder().clear();
  }
  void TearDown() override { EXPECT_EQ(recorder().live_plugins(), 0u); }

  // ASSERT macros can't be used in a function that returns a value, so a failed load is recorded
  // with ADD_FAILURE and the caller asserts on the empty optional.
  static std::optional<Loaded> load(const std::string& options, std::uint32_t max_frames = 4096) {
    auto loaded = ClapInstrument::load(KIVEL_TEST_INSTRUMENT, instrument_id(options), 48000.0f, max_frames);
    if (!loaded) {
      ADD_FAILURE() << loaded.error().message();
      return std::nullopt;
    }
    return Loaded{std::move(loaded->first), std::move(loaded->second)};
  }
};

// Only left's size is passed on, so right must be at least as long.
void render(ClapInstrument& instrument, std::vector<float>& left, std::vector<float>& right) {
  instrument.process(left.data(), right.data(), left.size());
}

// Load, Instantiate and Gui put the second field before the colon and the third after it, as in
// "gui show: plugin returned false". HostIdentity, Activate and StartProcessing have a fixed word
// in front and use only the third; the remaining cases are fixed sentences.
TEST(ClapHostErrorText, EveryVariant) {
  const struct {
    ClapHostError error;
    const char* text;
  } cases[] = {
      {{ClapHostErrorKind::NonUtf8Path, "", ""}, "non-utf8 plugin path"},
      {{ClapHostErrorKind::BadPluginId, "", ""}, "bad plugin id (embedded NUL)"},
      {{ClapHostErrorKind::HostIdentity, "", "bad name"}, "host info: bad name"},
      {{ClapHostErrorKind::Load, "/x.clap", "no clap_entry symbol"}, "load /x.clap: no clap_entry symbol"},
      {{ClapHostErrorKind::Instantiate, "a.b", "plug-in init failed"}, "instantiate a.b: plug-in init failed"},
      {{ClapHostErrorKind::Activate, "", "plugin refused activation"}, "activate: plugin refused activation"},
      {{ClapHostErrorKind::StartProcessing, "", "Failed to start plugin processing"},
       "start_processing: Failed to start plugin processing"},
      {{ClapHostErrorKind::NoGui, "", ""}, "plugin has no GUI extension"},
      {{ClapHostErrorKind::NoFloating, "", ""}, "plugin GUI doesn't support a floating window"},
      {{ClapHostErrorKind::NoWindowApi, "", ""}, "plugin GUI supports no X11 window, floating or embedded"},
      {{ClapHostErrorKind::Gui, "show", "plugin returned false"}, "gui show: plugin returned false"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

TEST_F(TestInstrument, LoadActivatesAndStartsOnTheLoadingThreadUnderTheStudiosIdentity) {
  auto loaded = load("", 8192);
  ASSERT_TRUE(loaded);
  // Comparing the whole list checks the order and also that the plug-in received no other recorded
  // call.
  EXPECT_EQ(call_names(), (std::vector<std::string>{"entry_init", "create_plugin", "host", "init", "activate",
                                                    "start_processing"}));
  for (const auto& c : calls()) {
    const std::string what = c.what;
    if (what == "entry_init") {
      EXPECT_STREQ(c.text, KIVEL_TEST_INSTRUMENT);
    }
    if (what == "host") {
      EXPECT_STREQ(c.text, "Kivel Studio|Kivel|0.1.0|https://kivel.dev");
    }
    if (what == "activate") {
      // The sample rate arrives in number, the smallest block in a and the largest in b, which is
      // the 8192 given to load.
      EXPECT_EQ(c.number, 48000.0);
      EXPECT_EQ(c.a, 1u);
      EXPECT_EQ(c.b, 8192u);
    }
    EXPECT_EQ(c.thread, this_thread_hash()) << c.what;
  }
  EXPECT_EQ(loaded->instrument.steady_time(), 0u);
  EXPECT_FALSE(loaded->handle.editor_open());
}

// Tries both orders of release. Dropping the first half must leave the instance alone; dropping
// the second must run the full teardown, with the same calls whichever half went last.
TEST_F(TestInstrument, TheInstanceLivesUntilBothHalvesAreGoneThenTearsDownInOrder) {
  for (const bool handle_first : {false, true}) {
    recorder().clear();
    auto loaded = load("");
    ASSERT_TRUE(loaded);
    auto second = load("");  // the same library: its entry is initialised once
    ASSERT_TRUE(second);
    // The library has to stay initialised for the first instance after this one goes: entry_deinit
    // is expected in the last list below, after the first instance's destroy.
    second.reset();
    // Empties the list of calls, so that what is compared below is the teardown alone. The count
    // of live plug-ins has to survive it, as 1 is expected further down.
    recorder().clear();
    {
      std::optional<ClapPluginHandle> handle(std::move(loaded->handle));
      std::optional<ClapInstrument> instrument(std::move(loaded->instrument));
      // Only moved-from halves are left in loaded here, and destroying them must not touch the
      // plug-in; the empty call list below would show it.
      loaded.reset();
      if (handle_first) handle.reset(); else instrument.reset();
      EXPECT_EQ(recorder().live_plugins(), 1u);
      EXPECT_TRUE(call_names().empty());
    }
    // The inner scope has closed and dropped the remaining half, so the teardown must be complete
    // by now.
    EXPECT_EQ(call_names(), (std::vector<std::string>{"stop_processing", "deactivate", "destroy", "entry_deinit"}));
  }
}

// Each case names the options for the test plug-in and the channel count expected for each input
// port in the process call. An empty list means that no input is passed at all.
TEST_F(TestInstrument, InputPortsFollowTheAudioPortsExtension) {
  const struct {
    const char* options;
    std::vector<std::uint32_t> channels;
  } cases[] = {
      {"no-audio-ports", {2}},  // one silent stereo input
      {"", {2}},
      {"inputs=0", {}},
      {"inputs=3,mono-input", {1, 1, 1}},
      {"inputs=2,bad-port-info", {2, 2}},  // unreadable ports count as stereo
  };
  for (const auto& c : cases) {
    recorder().clear();
    auto loaded = load(c.options);
    ASSERT_TRUE(loaded);
    // Filled with 1.0 so that silence has to be written: samples left alone would keep the maximum
    // at 1.0 and fail the last check.
    std::vector<float> left(256, 1.0f), right(256, 1.0f);
    render(loaded->instrument, left, right);
    const auto p = processes();
    ASSERT_EQ(p.size(), 1u) << c.options;
    EXPECT_EQ(p[0].inputs_count, c.channels.size()) << c.options;
    for (std::size_t i = 0; i < c.channels.size(); ++i) EXPECT_EQ(p[0].input_channels[i], c.channels[i]) << c.options;
    EXPECT_TRUE(p[0].inputs_silent) << c.options;
    EXPECT_EQ(p[0].outputs_count, 1u);
    EXPECT_EQ(p[0].output_channels, 2u);
    EXPECT_FALSE(p[0].has_transport);
    EXPECT_EQ(p[0].frames_count, 256u);
    // Nothing held: the plug-in wrote silence into the engine's own lists.
    EXPECT_EQ(*std::max_element(left.begin(), left.end()), 0.0f);
  }
}

// 10000 frames with a maximum of 4096 become pieces of 4096, 4096 and 1808, starting at steady
// times 0, 4096 and 8192. The case without inputs has to be split in the same way.
TEST_F(TestInstrument, ABlockLongerThanMaxFramesRendersWholeInPieces) {
  for (const char* options : {"", "inputs=0"}) {
    recorder().clear();
    auto loaded = load(options, 4096);
    ASSERT_TRUE(loaded);
    loaded->instrument.note_on(69, 1.0f);
    // NaN fails any comparison in ASSERT_NEAR, so a sample that was skipped between pieces can't
    // pass unnoticed.
    std::vector<float> left(10000, std::numeric_limits<float>::quiet_NaN()), right = left;
    render(loaded->instrument, left, right);
    for (std::size_t i = 0; i < left.size(); ++i) {
      // MIDI key 69 is 440 Hz. The phase counts from the start of the whole block, so a restart or
      // a gap at a piece's edge would show as a wrong sample.
      const double want = kVoiceLevel * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / 48000.0);
      ASSERT_NEAR(left[i], want, 1e-4) << options << " sample " << i;
      ASSERT_EQ(left[i], right[i]);
    }
    const auto p = processes();
    ASSERT_EQ(p.size(), 3u) << options;
    EXPECT_EQ(p[0].steady_time, 0);
    EXPECT_EQ(p[1].steady_time, 4096);
    EXPECT_EQ(p[2].steady_time, 8192);
    EXPECT_EQ(p[0].frames_count + p[1].frames_count + p[2].frames_count, 10000u);
    // The note goes with the first piece only; sent again with the second, it would start the
    // voice twice.
    EXPECT_EQ(p[0].events, 1u);
    EXPECT_EQ(p[1].events, 0u);
    EXPECT_EQ(loaded->instrument.steady_time(), 10000u);
  }
}

// Queues notes ahead of two blocks of 64 frames and checks each event field as the plug-in
// received it.
TEST_F(TestInstrument, NotesReachThePlugInAtTimeZeroInTheOrderQueued) {
  auto loaded = load("");
  ASSERT_TRUE(loaded);
  ClapInstrument& instrument = loaded->instrument;
  std::vector<float> left(64), right(64);
  instrument.note_on(60, 0.5f);
  instrument.note_off(60);
  EXPECT_EQ(instrument.pending_events(), 2u);
  render(instrument, left, right);
  EXPECT_EQ(instrument.pending_events(), 0u);
  instrument.all_notes_off();
  render(instrument, left, right);

  const auto e = events();
  // Two events from the first block, then 128 from all_notes_off, which sends a note-off for each
  // MIDI key whether it was held or not.
  ASSERT_EQ(e.size(), 130u);
  for (std::size_t i = 0; i < e.size(); ++i) {
    // 40 bytes is CLAP's note event: a 16-byte header, then the note id, port, channel and key,
    // padding, and an 8-byte velocity. A note id of -1 means that none was given.
    EXPECT_EQ(e[i].size, 40u);
    EXPECT_EQ(e[i].time, 0u);
    EXPECT_EQ(e[i].space_id, 0u);
    EXPECT_EQ(e[i].flags, 0u);
    EXPECT_EQ(e[i].note_id, -1);
    EXPECT_EQ(e[i].port_index, 0);
    EXPECT_EQ(e[i].channel, 0);
  }
  EXPECT_EQ(e[0].type, clap::kClapEventNoteOn);
  EXPECT_EQ(e[0].key, 60);
  EXPECT_EQ(e[0].velocity, 0.5);
  EXPECT_EQ(e[1].type, clap::kClapEventNoteOff);
  EXPECT_EQ(e[1].key, 60);
  EXPECT_EQ(e[1].velocity, 0.0);
  for (int key = 0; key < 128; ++key) {
    const RecordedEvent& off = e[2 + static_cast<std::size_t>(key)];
    EXPECT_EQ(off.type, clap::kClapEventNoteOff);
    EXPECT_EQ(off.key, key);
    // The first block had 64 frames, so the second one starts at steady time 64.
    EXPECT_EQ(off.steady_time, 64u);
  }
}

// The buffers are allocated before the heap is forbidden and the results are checked after it is
// allowed again, because the test's own vectors and assertions may allocate.
TEST_F(TestInstrument, AudioThreadOperationsNeverTouchTheHeap) {
  auto loaded = load("");
  ASSERT_TRUE(loaded);
  ClapInstrument& instrument = loaded->instrument;
  std::vector<float> left(8192), right(8192);
  test_support::forbid_heap_on_this_thread();
  instrument.note_on(64, 0.7f);
  instrument.process(left.data(), right.data(), 512);
  // The block before has emptied the queue, so these notes fill it from zero and 100 of them find
  // no room. The remainder keeps the key within 0 to 127.
  for (std::size_t i = 0; i < kEventCapacity + 100; ++i) instrument.note_on(static_cast<std::uint8_t>(i % 128), 0.1f);
  const std::size_t pending = instrument.pending_events();
  // Called with the queue already full, so its 128 note-offs must not make the queue grow either.
  instrument.all_notes_off();
  // 8192 frames is twice the 4096 this instrument was loaded with, so splitting a block into
  // pieces is covered by the heap check too.
  instrument.process(left.data(), right.data(), 8192);
  EXPECT_EQ(test_support::allow_heap_on_this_thread(), 0);
  // A block's events beyond the reserve are dropped rather than grown into on this thread.
  EXPECT_EQ(pending, kEventCapacity);
}

// A request only marks that a call is wanted. The plug-in hears on_main_thread at the next poll,
// on the polling thread, and a second poll doesn't repeat it.
TEST_F(TestInstrument, ACallbackRequestFromAnotherThreadIsAnsweredAtTheNextPoll) {
  auto loaded = load("");
  ASSERT_TRUE(loaded);
  poll_main_thread(loaded->handle);
  EXPECT_EQ(count("on_main_thread"), 0u);
  recorder().request_callback_from_other_thread();
  EXPECT_EQ(count("on_main_thread"), 0u);
  poll_main_thread(loaded->handle);
  poll_main_thread(loaded->handle);
  EXPECT_EQ(count("on_main_thread"), 1u);
  for (const auto& c : calls()) {
    if (std::string(c.what) == "on_main_thread") {
      EXPECT_EQ(c.thread, this_thread_hash());
    }
  }
}

// Goes through the ways opening can fail, each on a fresh instance, then through opening, opening
// again, closing and closing again on one that works.
TEST_F(TestInstrument, EditorFailuresAndTheFloatingWindow) {
  const struct {
    const char* options;
    const char* error;
    std::vector<std::string> gui_calls;
  } failures[] = {
      {"", "plugin has no GUI extension", {}},
      {"gui-no-x11", "plugin GUI supports no X11 window, floating or embedded",
       {"gui_is_api_supported", "gui_is_api_supported"}},
      {"gui,gui-create-fails", "gui create: plugin returned false", {"gui_is_api_supported", "gui_create"}},
      // A window that was created but never shown is destroyed again.
      {"gui,gui-show-fails", "gui show: plugin returned false",
       {"gui_is_api_supported", "gui_create", "gui_show", "gui_destroy"}},
  };
  // The exact call list shows how far each attempt got. A failed gui_create is not followed by
  // gui_destroy, since there is nothing to destroy, while a failed gui_show is.
  for (const auto& f : failures) {
    auto loaded = load(f.options);
    ASSERT_TRUE(loaded);
    recorder().clear();
    auto opened = ClapInstrument::open_editor(loaded->handle);
    ASSERT_FALSE(opened) << f.options;
    EXPECT_EQ(opened.error().message(), f.error);
    EXPECT_EQ(call_names(), f.gui_calls) << f.options;
    EXPECT_FALSE(loaded->handle.editor_open());
  }

  auto loaded = load("gui");
  ASSERT_TRUE(loaded);
  recorder().clear();
  ASSERT_TRUE(ClapInstrument::open_editor(loaded->handle));
  EXPECT_TRUE(loaded->handle.editor_open());
  for (const auto& c : calls()) {
    const std::string what = c.what;
    // The plug-in is asked about a floating window first, and as it agrees, a single query is
    // enough; the refusing plug-in above was asked twice.
    if (what == "gui_is_api_supported" || what == "gui_create") {
      EXPECT_STREQ(c.text, "x11");
      EXPECT_EQ(c.number, 1.0) << "floating";
    }
  }
  const auto opening = call_names();
  EXPECT_EQ(opening, (std::vector<std::string>{"gui_is_api_supported", "gui_create", "gui_show"}));
  ASSERT_TRUE(ClapInstrument::open_editor(loaded->handle));  // already open: the plug-in is not asked
  EXPECT_EQ(call_names(), opening);
  recorder().clear();
  ClapInstrument::close_editor(loaded->handle);
  // The second close must reach nothing: the list below holds one gui_hide and one gui_destroy.
  ClapInstrument::close_editor(loaded->handle);
  EXPECT_EQ(call_names(), (std::vector<std::string>{"gui_hide", "gui_destroy"}));
  EXPECT_FALSE(loaded->handle.editor_open());

  // A handle dropped with its editor open closes it before the plug-in goes.
  ASSERT_TRUE(ClapInstrument::open_editor(loaded->handle));
  recorder().clear();
  loaded.reset();
  EXPECT_EQ(call_names(), (std::vector<std::string>{"gui_hide", "gui_destroy", "stop_processing", "deactivate",
                                                    "destroy", "entry_deinit"}));
}

// Each case stops the load at a different stage, from the path to start_processing, and checks
// that whatever had been set up by then is undone.
TEST_F(TestInstrument, LoadFailuresAreValuesAndReleaseEverything) {
  // The NUL is added as a one-character string, because building a std::string from a plain
  // literal would stop at it and lose the "x".
  const std::string nul_id = std::string(kInstrumentId) + std::string(1, '\0') + "x";
  const struct {
    std::string path;
    std::string id;
    std::string error;
  } cases[] = {
      {"/nonexistent/x.clap", kInstrumentId, "load /nonexistent/x.clap: /nonexistent/x.clap: cannot open shared object file"},
      {"/tmp/\xff.clap", kInstrumentId, "non-utf8 plugin path"},
      {std::string("/tmp/a") + std::string(1, '\0') + ".clap", kInstrumentId, "load /tmp/a"},
      {KIVEL_TEST_INSTRUMENT, nul_id, "bad plugin id (embedded NUL)"},
      {KIVEL_TEST_INSTRUMENT, "other.plugin", "instantiate other.plugin: no such plug-in in the library"},
      {KIVEL_TEST_INSTRUMENT, instrument_id("init-fails"),
       "instantiate kivel.test.instrument:init-fails: plug-in init failed"},
      {KIVEL_TEST_INSTRUMENT, instrument_id("activate-fails"), "activate: plugin refused activation"},
      {KIVEL_TEST_INSTRUMENT, instrument_id("start-fails"), "start_processing: Failed to start plugin processing"},
  };
  for (const auto& c : cases) {
    recorder().clear();
    auto loaded = ClapInstrument::load(c.path, c.id, 48000.0f, 512);
    ASSERT_FALSE(loaded) << c.error;
    // Only the beginning is compared, as the system's loader may add words of its own after the
    // expected text.
    EXPECT_EQ(loaded.error().message().substr(0, c.error.size()), c.error);
    EXPECT_EQ(recorder().live_plugins(), 0u) << c.error;
    // Both counts are 0 when the library was never opened and 1 when the load failed later, so
    // equality covers all the cases.
    EXPECT_EQ(count("entry_init"), count("entry_deinit")) << c.error;
    // This includes the plug-in that refused to start: processing that never began must not be
    // stopped.
    EXPECT_EQ(count("stop_processing"), 0u) << c.error;
  }
  // The id is checked before any plug-in is created.
  recorder().clear();
  ASSERT_FALSE(ClapInstrument::load(KIVEL_TEST_INSTRUMENT, nul_id, 48000.0f, 512));
  // The library is already open when the id is refused, so its entry is initialised and released,
  // with no create_plugin in between.
  EXPECT_EQ(call_names(), (std::vector<std::string>{"entry_init", "entry_deinit"}));
  // A refused activation is still torn down: destroyed without being deactivated.
  recorder().clear();
  ASSERT_FALSE(ClapInstrument::load(KIVEL_TEST_INSTRUMENT, instrument_id("activate-fails"), 48000.0f, 512));
  EXPECT_EQ(call_names(), (std::vector<std::string>{"entry_init", "create_plugin", "host", "init", "activate",
                                                    "destroy", "entry_deinit"}));
}

// The teardown must leave out stop_processing here, unlike for a plug-in that was started, but
// still deactivate before it destroys.
TEST_F(TestInstrument, APlugInWithoutStartProcessingIsNeverStopped) {
  auto loaded = load("no-start");
  ASSERT_TRUE(loaded);
  recorder().clear();
  loaded.reset();
  EXPECT_EQ(call_names(), (std::vector<std::string>{"deactivate", "destroy", "entry_deinit"}));
}

// ---- the synth plug-in ----

// The pitch of a tone: the power-weighted mean frequency within 30 Hz of the strongest bin
// between 50 Hz and 5 kHz of a Hann-windowed 32768-point FFT. The synth's unison copies are
// detuned symmetrically, so the mean lands on the note while the strongest bin may not.
double pitch_hz(const std::vector<float>& x, std::size_t from, double rate) {
  constexpr int n = 32768;
  // Starts as zeros, so a signal that ends before 32768 samples is padded with silence and never
  // read past its end.
  std::vector<float> in(n, 0.0f);
  for (int i = 0; i < n && from + static_cast<std::size_t>(i) < x.size(); ++i) {
    in[static_cast<std::size_t>(i)] =
        x[from + static_cast<std::size_t>(i)] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / n));
  }
  std::vector<fftwf_complex> out(n / 2 + 1);
  // FFTW_ESTIMATE leaves the input alone while planning. A measuring flag would overwrite in,
  // which is already filled at this point.
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  auto power = [&](int k) {
    const auto& c = out[static_cast<std::size_t>(k)];
    return static_cast<double>(c[0]) * c[0] + static_cast<double>(c[1]) * c[1];
  };
  // At 48000 Hz a bin is about 1.46 Hz wide, so the search runs over bins 34 to 3413 and the span
  // is 20 bins to each side. 440 Hz lies between bins 300 and 301, which is why a mean is more
  // exact than the best bin.
  const double bin_hz = rate / n;
  // The bins up to 5 kHz plus the span must lie within the n / 2 + 1 outputs, which needs a rate a
  // little above 10 kHz.
  const int lo = static_cast<int>(50.0 / bin_hz), hi = static_cast<int>(5000.0 / bin_hz);
  int best = lo;
  for (int k = lo; k <= hi; ++k) {
    if (power(k) > power(best)) best = k;
  }
  const int span = static_cast<int>(30.0 / bin_hz);
  double total = 0.0, weighted = 0.0;
  for (int k = std::max(1, best - span); k <= best + span; ++k) {
    total += power(k);
    weighted += power(k) * k * bin_hz;
  }
  // Silence has no power to divide by; it gives 0, which fails a pitch check plainly, instead of
  // NaN.
  return total > 0.0 ? weighted / total : 0.0;
}

// Largest magnitude in the half-open range from from to to, cut at the end of x. An empty range
// gives 0.
float peak_abs(const std::vector<float>& x, std::size_t from, std::size_t to) {
  float p = 0.0f;
  for (std::size_t i = from; i < to && i < x.size(); ++i) p = std::max(p, std::fabs(x[i]));
  return p;
}

// Plays one note through the built synth and measures the sound while it is held and after its
// release. With a display the editor is open meanwhile; without one, only the editor checks are
// left out.
TEST(DawShell, PlaysNote69At440HzAndIsSilentAfterRelease) {
  // The plug-in's own id, from its library.
  std::string id;
  {
    auto library = clap::PluginLibrary::open(KIVEL_DAW_SHELL_CLAP);
    ASSERT_TRUE(library) << library.error().message();
    ASSERT_GE((*library)->plugin_count(), 1u);
    // Copied into a string of the test's own, since the descriptor belongs to the library, which
    // this scope closes before the instrument is loaded.
    id = (*library)->descriptor(0)->id;
  }
  constexpr double kRate = 48000.0;
  auto loaded = ClapInstrument::load(KIVEL_DAW_SHELL_CLAP, id, static_cast<float>(kRate), 8192);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // The names refer to the pair inside loaded, so the plug-in lives until the test ends.
  auto& [handle, instrument] = *loaded;
  // The synth's editor embeds only: in a window of the host's.
  const bool display = std::getenv("DISPLAY") != nullptr;
  // The plug-in's own idle timer, held for its whole life.
  const std::size_t idle_timers = handle.timer_count();
  if (display) {
    const auto opened = ClapInstrument::open_editor(handle, "Kivel Synth");
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_FALSE(handle.editor_floating());
    EXPECT_TRUE(handle.editor_window().has_value());
    EXPECT_GT(handle.timer_count(), idle_timers);  // its frames come from the host's timer
  }

  std::vector<float> left(96000), right(96000);
  instrument.note_on(69, 0.8f);
  // Blocks of 512 like a sound card, and one of 10,000 over the activation's maximum.
  std::size_t at = 0;
  // 75 blocks of 512 bring at to 38400, the first multiple not below 38000.
  while (at < 38000) {
    instrument.process(left.data() + at, right.data() + at, 512);
    poll_main_thread(handle);
    at += 512;
  }
  // Longer than the 8192 frames the plug-in was activated with, so it is rendered in pieces. It
  // ends at 48400, where the note is released.
  instrument.process(left.data() + at, right.data() + at, 10000);
  at += 10000;
  instrument.note_off(69);
  // Whole blocks only: 92 of them fit, and at stops at 95504. The samples beyond were never
  // rendered, so the silence checks end at at and not at the buffer's end.
  while (at + 512 <= left.size()) {
    instrument.process(left.data() + at, right.data() + at, 512);
    poll_main_thread(handle);
    at += 512;
  }
  // Samples 4800 to 48000 all lie before the release at 48400.
  EXPECT_GT(peak_abs(left, 4800, 48000), 0.05f);
  // The 32768 samples from 6000 on end at 38768, inside the held note and just past the start of
  // the long block. 4.4 Hz is one percent of 440.
  EXPECT_NEAR(pitch_hz(left, 6000, kRate), 440.0, 4.4);
  EXPECT_NEAR(pitch_hz(right, 6000, kRate), 440.0, 4.4);
  // Release 0.1 s: half a second later nothing sounds.
  EXPECT_LT(peak_abs(left, 72000, at), 1e-5f);
  // Sample 72000 comes 23600 samples after the release, about 0.49 s.
  EXPECT_LT(peak_abs(right, 72000, at), 1e-5f);
  if (display) {
    ClapInstrument::close_editor(handle);
    EXPECT_FALSE(handle.editor_open());
    EXPECT_EQ(handle.timer_count(), idle_timers);  // the editor's timers went with it
  }
}

}  // namespace
}  // namespace kivel::clap_host
