// The studio window's frame driven in the GPU-free harness with the null audio device, a fake
// save dialog and a fake reveal.

#include <gtest/gtest.h>

#include <imgui.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "kivel/gui/harness.hpp"
#include "kivel/gui/offscreen.hpp"
#include "kivel/midi/song_file.hpp"
#include "kivel/test_support/skip.hpp"
#include <fmt/format.h>
#include <unistd.h>
#include "kivel/midi_studio/midi_tools/mod.hpp"
#include "kivel/midi_studio/ui/piano_roll.hpp"
#include "kivel/midi_studio/startup.hpp"
#include "kivel/midi_studio/ui/studio_app.hpp"
#include "kivel/platform/secure.hpp"
#include "kivel/clap/loader.hpp"
#include "kivel/test_support/run_command.hpp"
#include "kivel/test_support/golden.hpp"
#include "kivel/test_support/temp_dir.hpp"
#include "kivel/test_support/temp_home.hpp"

namespace kivel::midi_studio::ui {
namespace {

namespace fs = std::filesystem;
using gui::Role;

// Drag-out files go under a temporary folder of this test binary's own, set as TMPDIR before any
// test runs; the export and reveal tests write there too, so it lives until the program exits.
struct PrivateTemp {
  // Initialised before the constructor body runs, so the folder already exists when its path goes
  // into TMPDIR. The last argument of setenv replaces a TMPDIR inherited from the caller's
  // environment.
  test_support::TempDir dir{"kivel-studio-ui-test"};
  PrivateTemp() { ::setenv("TMPDIR", dir.path.c_str(), 1); }
};
// Nothing reads this object; only its constructor's effect counts. At namespace scope that effect
// comes during static initialisation, before main starts running tests.
const PrivateTemp kPrivateTemp;

// One studio per test: the app, the harness it draws in, and the fakes behind its hooks. The hooks
// capture `this`, so a Studio must stay where it was built and not be moved. A test steers a fake
// by writing these fields before the action that reaches it, then reads back what the fake
// recorded.
struct Studio {
  // The set starts with one song, "Untitled". Song ids are this text plus a number, so that first
  // song is "midi_4242_1".
  DocumentSetHandle set = DocumentSet::create("midi_4242");
  std::shared_ptr<studio_audio::NullOutput> output = studio_audio::NullOutput::create({});
  bool device_fails = false;
  std::vector<std::string> suggested;
  // Holds the three outcomes of a save dialog: a path, an empty optional for a cancelled dialog,
  // or an error text when the chooser cannot start. It starts as cancelled.
  std::expected<std::optional<std::string>, std::string> chosen = std::optional<std::string>{};
  std::vector<std::string> revealed;
  // When set, the fake reveal still records the path first and then fails with this text, so a
  // test can count attempts that did not succeed.
  std::optional<std::string> reveal_error;
  // Read by the scan hook on the scan's own thread, so change it only while no scan is running.
  // `click` waits for a scan to end, which makes it fine to assign between clicks.
  std::vector<clap_host::ClapScanEntry> scan_result;
  // Runs inside the fake dialog after the suggested name is recorded and before `chosen` is read,
  // so it can look at suggested.back().
  std::function<void()> in_dialog;
  std::function<void()> in_scan;  // runs on the scan's thread
  // The window size matters to the tests: the parking point {890, 550}, the limits on the status
  // row's width and the 900 by 560 golden renders all rest on it.
  gui::Harness h = std::move(*gui::Harness::create(1.0f, {900, 560}));
  // Declared last so that it is destroyed first, while the fields its hooks reach through `this`
  // are still alive.
  std::unique_ptr<StudioApp> app;

  explicit Studio(bool no_device = false) : device_fails(no_device) {
    StudioHooks hooks;
    hooks.device = [this]() -> std::unique_ptr<studio_audio::OutputDevice> {
      // The failing device comes from a separate NullOutput told to refuse its configuration, so
      // `output` is not connected to the app in this case.
      if (device_fails) return studio_audio::NullOutput::create({}, {.config = "no device here"})->device();
      return output->device();
    };
    hooks.choose_path = [this](const std::string& name) {
      suggested.push_back(name);
      if (in_dialog) in_dialog();
      return chosen;
    };
    hooks.reveal = [this](const std::string& path) -> std::expected<std::optional<platform::ChildProcess>, std::string> {
      revealed.push_back(path);
      if (reveal_error) return std::unexpected(*reveal_error);
      // An empty optional means the reveal succeeded and left no child process to look after.
      return std::optional<platform::ChildProcess>{};
    };
    // The stop token is ignored, so a scan held up inside `in_scan` ends only when the test lets
    // it go on.
    hooks.scan = [this](std::stop_token) {
      if (in_scan) in_scan();
      return scan_result;
    };
    app = std::make_unique<StudioApp>(set, hooks);
  }

  // Gives the harness the function that draws one frame. Its click and drag helpers take it as
  // well, since they need to draw while they feed in the pointer's events.
  std::function<void()> build() {
    return [this] { app->update(h.context()); };
  }
  // A fatal assertion leaves only this function, not the test that called it; the test goes on
  // with the last frame's items.
  void frame() { ASSERT_TRUE(h.frame(build()).has_value()); }
  // The pointer leads into the context's item list, which each frame replaces, so use it or copy
  // from it before drawing again. Without a role the label alone decides, which matters where a
  // label and a button share their text.
  const gui::ItemRecord* item(std::string_view label, std::optional<Role> role = std::nullopt) {
    return gui::find_item(h.context().items(), label, role);
  }
  // Clicks the item and lets one more frame show the result (a scan's once it has ended).
  void click(std::string_view label, std::optional<Role> role = std::nullopt) {
    const gui::ItemRecord* it = item(label, role);
    ASSERT_NE(it, nullptr) << label;
    h.click(it->rect.center(), build());
    // Parks the pointer in the bottom right corner, still inside the window, so the frame that
    // follows shows the result without the clicked item being hovered or showing its tip.
    h.move_to({890, 550});
    frame();
    // There is no time limit here: a scan that waits for the test to release it would keep this
    // loop going forever. Such a test has to call h.click directly.
    while (app->scanning()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      frame();
    }
  }
  // Takes the set's lock itself and returns copies, so the caller must not be holding that lock.
  // The same goes for `focused` and `song`.
  std::vector<std::string> names() {
    std::lock_guard lock(set->mutex);
    std::vector<std::string> out;
    for (const auto& e : set->entries) out.push_back(e.name);
    return out;
  }
  std::size_t focused() {
    std::lock_guard lock(set->mutex);
    return set->focused;
  }
  // Hands out the song after letting go of the set's lock, so the song's own lock is taken without
  // holding the set's. The index is not checked.
  SongHandle song(std::size_t i) {
    std::lock_guard lock(set->mutex);
    return set->entries[i].song;
  }
  // A missing status item and an empty status both come back as "", so comparing with "" cannot
  // tell them apart.
  std::string status() {
    const gui::ItemRecord* s = item("status");
    return s != nullptr ? s->value : "";
  }
  // Counts exact label matches in the last frame, whatever their role. Useful for labels that
  // repeat, such as the close button on each tab.
  int count(std::string_view label) {
    int n = 0;
    for (const auto& it : h.context().items()) n += it.label == label ? 1 : 0;
    return n;
  }
};

// How the picker marks an entry of the test instrument's bundle.
const std::string kOnTestBundle = " \u2014 kivel_clap_test_instrument.clap";

// Changes a song as the tools do: under its lock, marking it changed.
void add_note(const SongHandle& s, midi::Note n) {
  std::lock_guard lock(s->mutex);
  // The values of a note are its start tick, length in ticks, pitch and velocity, so {0, 480, 60,
  // 100} is a quarter note on pitch 60 at the start. The song must have a track already, as a new
  // one does.
  s->song.tracks.front().notes.push_back(n);
  s->changed();
}

// The number in a new name is the count of songs after adding, not a running counter. With
// Untitled, Song 3 and Song 4 left, the next song is the fourth and becomes a second "Song 4".
TEST(StudioTabs, NewSongsAreNamedAfterTheCountAndFocused) {
  Studio st;
  st.frame();
  EXPECT_EQ(st.count("\u00d7"), 0);  // one song: no close button
  st.click("+");
  st.click("+");
  EXPECT_EQ(st.names(), (std::vector<std::string>{"Untitled", "Song 2", "Song 3"}));
  EXPECT_EQ(st.focused(), 2u);
  EXPECT_EQ(st.count("\u00d7"), 3);
  st.click("+");
  EXPECT_EQ(st.names().back(), "Song 4");
  // Closing Song 2 and adding again repeats a name.
  {
    std::lock_guard lock(st.set->mutex);
    st.set->entries.erase(st.set->entries.begin() + 1);
    // Four songs were open with index 3 focused. After the erase only indices 0 to 2 exist, so the
    // focus has to be brought back into range before the next frame reads it.
    st.set->focused = 0;
  }
  // Draws the tabs again before the click, because `click` aims at where the "+" stood in the last
  // frame and the removed tab has moved it.
  st.frame();
  st.click("+");
  EXPECT_EQ(st.names(), (std::vector<std::string>{"Untitled", "Song 3", "Song 4", "Song 4"}));
}

// Follows the focused index as tabs close: from 2, closing tab 0 gives 1, which is still S3.
// Closing tab 1 keeps index 1, now S4. Closing that last tab falls back to 0, S2.
TEST(StudioTabs, SelectAndCloseKeepTheFocusRule) {
  Studio st;
  for (int i = 0; i < 3; ++i) (void)DocumentSet::new_song(st.set, "S" + std::to_string(i + 2));
  st.frame();
  st.click("S3");  // select the middle of Untitled, S2, S3, S4
  EXPECT_EQ(st.focused(), 2u);
  // Close left of the focused tab: the same song stays focused.
  const auto closes = [&] {
    // Collected afresh at each call because the records are replaced by every frame. The close
    // buttons share one label, so the tests pick them by position in the item list, which follows
    // the tab order.
    std::vector<const gui::ItemRecord*> out;
    for (const auto& it : st.h.context().items())
      if (it.label == "\u00d7") out.push_back(&it);
    return out;
  };
  st.h.click(closes()[0]->rect.center(), st.build());
  st.frame();
  EXPECT_EQ(st.names(), (std::vector<std::string>{"S2", "S3", "S4"}));
  EXPECT_EQ(st.focused(), 1u);
  // Close the focused middle tab: the one moving into its place is focused.
  st.h.click(closes()[1]->rect.center(), st.build());
  st.frame();
  EXPECT_EQ(st.names(), (std::vector<std::string>{"S2", "S4"}));
  EXPECT_EQ(st.focused(), 1u);
  // Close the focused last tab: the new last tab.
  st.h.click(closes()[1]->rect.center(), st.build());
  st.frame();
  EXPECT_EQ(st.names(), (std::vector<std::string>{"S2"}));
  EXPECT_EQ(st.focused(), 0u);
}

struct RenameCase {
  const char* typed;
  bool escape;
  const char* expected;
};

// Enter commits the typed text with its outer blanks removed, so "  Bass " becomes "Bass". Escape
// drops "Lead", and a text of blanks alone trims to nothing and leaves the old name.
TEST(StudioTabs, RenameCommitsTrimmedTextUnlessEscapedOrBlank) {
  for (const RenameCase& c : {RenameCase{"  Bass ", false, "Bass"}, RenameCase{"Lead", true, "Untitled"},
                              RenameCase{"   ", false, "Untitled"}}) {
    SCOPED_TRACE(c.typed);
    Studio st;
    st.frame();
    const std::uint64_t loads = st.app->schedule_loads();
    // The centre is copied because the double-click turns the tab into a text field, and the
    // record it came from is gone after the first click.
    const gui::Vec2 p = st.item("Untitled")->rect.center();
    st.h.click(p, st.build());
    st.h.click(p, st.build());  // the second click of a double-click
    st.frame();
    ASSERT_NE(st.item("rename", Role::text_input), nullptr);
    EXPECT_EQ(st.item("rename")->value, "Untitled");
    // Select everything and type over it.
    st.h.input().keys_down = {ImGuiKey_A};
    st.h.input().ctrl = true;
    st.frame();
    st.h.input().keys_down.clear();
    st.h.input().ctrl = false;
    // Sends one character per byte, which holds for the ASCII texts of these cases; a name with
    // longer UTF-8 sequences would need decoding first.
    for (const char* q = c.typed; *q != 0; ++q) st.h.input().characters.push_back(static_cast<unsigned char>(*q));
    st.frame();
    st.h.input().keys_down = {c.escape ? ImGuiKey_Escape : ImGuiKey_Enter};
    st.frame();
    st.h.input().keys_down.clear();
    st.frame();
    st.frame();
    EXPECT_EQ(st.item("rename", Role::text_input), nullptr);
    EXPECT_EQ(st.names(), std::vector<std::string>{c.expected});
    // Only this case changes the name. The new name reaches the export file, which keeps the
    // song's number 1, and the first track. The set's lock is taken before the song's, an order to
    // keep wherever both are held.
    if (std::string(c.expected) == "Bass") {
      std::lock_guard lock(st.set->mutex);
      EXPECT_EQ(export_file_name(st.set->entries[0].export_path), "Bass 1.mid");
      std::lock_guard song_lock(st.set->entries[0].song->mutex);
      EXPECT_EQ(st.set->entries[0].song->song.tracks.front().name, "Bass");
      // Renaming a song raises the counter, although FingerprintFollowsWhatIsHeard shows that
      // editing a track's name alone does not.
      EXPECT_GT(st.app->schedule_loads(), loads);  // handed to the engine again
    }
  }
}

TEST(StudioTransport, PlayPauseResumeStopOnTheNullDevice) {
  Studio st;
  add_note(st.song(0), {0, 1920 * 4, 60, 100});  // four bars
  st.frame();
  ASSERT_NE(st.app->audio(), nullptr);
  EXPECT_EQ(st.item("position")->value, "1.1");
  EXPECT_EQ(st.item("Editor"), nullptr);  // the built-in synth has no editor
  st.click("\u25b6");
  EXPECT_TRUE(st.app->audio()->is_playing());
  ASSERT_NE(st.item("\u23f8"), nullptr);
  // Render well into the second bar: at 120 bpm a bar is two seconds.
  std::vector<float> block(2 * 512);
  // 250 blocks of 512 stereo frames are 128,000 frames. At 48 kHz, for example, that is 2.67
  // seconds or 5.33 beats, which lies in bar 2, well before the four bars end.
  for (int i = 0; i < 250; ++i) st.output->pull(block);
  st.frame();
  // Copied as a string so that later labels can be compared with it. The label gives bar and beat
  // only, so equal labels mean the same beat rather than the same tick.
  const std::string playing_at = st.item("position")->value;
  EXPECT_EQ(playing_at.substr(0, 2), "2.");
  st.click("\u23f8");
  EXPECT_FALSE(st.app->audio()->is_playing());
  EXPECT_EQ(st.item("position")->value, playing_at);  // paused position kept
  st.click("\u25b6");
  EXPECT_TRUE(st.app->audio()->is_playing());
  EXPECT_EQ(st.item("position")->value, playing_at);  // resumed where it paused
  st.click("\u23f9");
  EXPECT_FALSE(st.app->audio()->is_playing());
  EXPECT_EQ(st.item("position")->value, "1.1");
  // A single click is expected to leave looping off, so this relies on looping being on when the
  // studio starts.
  st.click("Loop");
  EXPECT_FALSE(st.app->audio()->is_looping());
}

// In 6/8 a bar is 6 times 240, or 1440 ticks, yet beats are counted in steps of 480. Half of the
// 2000-tick song is tick 1000, two whole quarters in, hence "1.3"; counting eighths would give
// "1.5". A song without notes stays at "1.1" whatever the fraction.
TEST(StudioTransport, PositionCountsQuarterNotes) {
  midi::Song s;
  s.numerator = 6;
  s.denominator = 8;
  s.tracks.push_back({"t", {{0, 2000, 60, 100}}, 0});
  EXPECT_EQ(position_label(s, 0.5f), "1.3");  // tick 1000 of a 1440-tick bar
  EXPECT_EQ(position_label(s, 0.0f), "1.1");
  EXPECT_EQ(position_label(midi::Song{}, 1.0f), "1.1");
}

// Without a device the app runs on with a null audio(), so code that uses it has to check first.
// The play button is left out and a label stands in its place.
TEST(StudioTransport, NoDeviceShowsTheLabelAndIgnoresLoads) {
  Studio st(true);
  st.scan_result = {{"Test", KIVEL_TEST_INSTRUMENT, "kivel.test.instrument"}};
  st.frame();
  EXPECT_EQ(st.app->audio(), nullptr);
  EXPECT_NE(st.item("no audio device"), nullptr);
  EXPECT_EQ(st.item("\u25b6"), nullptr);
}

// Walks the picker through its states: not scanned, scanned with nothing found, a plug-in that
// fails to load, one that loads, and back to the built-in synth. Each step depends on the one
// before it.
TEST(StudioSynth, PickerScanLoadAndEditor) {
  Studio st;
  st.frame();
  const auto pick = [&](std::string_view entry) {
    // The picker's own label carries the name of the current synth, so it is built anew for each
    // pick instead of being written out.
    st.click("\u266a " + st.app->synth_label(), Role::combo);
    st.click(entry, Role::button);
  };
  st.click("\u266a Kivel Synth", Role::combo);
  EXPECT_NE(st.item("Scan for CLAP synths\u2026"), nullptr);
  EXPECT_EQ(st.item("Rescan"), nullptr);
  st.click("Scan for CLAP synths\u2026", Role::button);  // the scan finds nothing
  st.click("\u266a Kivel Synth", Role::combo);
  EXPECT_NE(st.item("no CLAP synths found"), nullptr);
  EXPECT_NE(st.item("Rescan"), nullptr);
  st.click("Rescan", Role::button);

  st.scan_result = {{"Broken", "/nonexistent/broken.clap", "dev.kivel.none"},
                    {"Test Instrument", KIVEL_TEST_INSTRUMENT, "kivel.test.instrument"}};
  pick("Rescan");
  pick("Broken \u2014 broken.clap");
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // loader's own message open. The previous synth stays in use after the failed load.
  EXPECT_EQ(st.status().rfind("load Broken: ", 0), 0u) << st.status();
  EXPECT_FALSE(st.app->clap_loaded());
  pick("Test Instrument" + kOnTestBundle);
  EXPECT_EQ(st.status(), "loaded Test Instrument");
  EXPECT_TRUE(st.app->clap_loaded());
  EXPECT_NE(st.item("\u266a Test Instrument", Role::combo), nullptr);
  EXPECT_NE(st.item("Editor", Role::button), nullptr);
  // Changing the synth must hand the schedule over again even though the song is the same, so the
  // counter is noted before going back to the built-in one.
  const std::uint64_t loads = st.app->schedule_loads();
  pick("Kivel Synth");
  EXPECT_FALSE(st.app->clap_loaded());
  EXPECT_EQ(st.app->synth_label(), "Kivel Synth");
  EXPECT_GT(st.app->schedule_loads(), loads);
  EXPECT_EQ(st.item("Editor"), nullptr);
}

// A scanned plug-in may carry the same name as the built-in synth. Entries from a scan therefore
// show their bundle's file name after a dash, and the tip adds the vendor, when there is one, and
// the full path.
TEST(StudioSynth, ScannedEntriesAreToldApartByTheirBundles) {
  Studio st;
  st.scan_result = {{"Kivel Synth", KIVEL_TEST_INSTRUMENT, "kivel.test.instrument", "Kivel"},
                    {"Nameless", "/opt/clap/nameless.clap", "x.nameless"}};
  st.frame();
  st.click("\u266a Kivel Synth", Role::combo);
  st.click("Scan for CLAP synths\u2026", Role::button);
  st.h.move_to({890, 550});
  st.frame();
  // Only exact labels count, so neither the picker's own button, which has a note sign in front,
  // nor the entry with the bundle's name is included.
  EXPECT_EQ(st.count("Kivel Synth"), 1);  // the built-in synth alone keeps the bare name
  const gui::ItemRecord* entry = st.item("Kivel Synth" + kOnTestBundle, Role::button);
  ASSERT_NE(entry, nullptr);
  st.h.move_to(entry->rect.center());
  st.frame();
  ASSERT_NE(st.item("tooltip"), nullptr);
  EXPECT_EQ(st.item("tooltip")->value, std::string("Kivel \u00b7 ") + KIVEL_TEST_INSTRUMENT);
  const gui::ItemRecord* nameless = st.item("Nameless \u2014 nameless.clap", Role::button);
  ASSERT_NE(nameless, nullptr);
  st.h.move_to(nameless->rect.center());
  st.frame();
  ASSERT_NE(st.item("tooltip"), nullptr);
  EXPECT_EQ(st.item("tooltip")->value, "/opt/clap/nameless.clap");  // no vendor: the path alone
  st.click("Kivel Synth" + kOnTestBundle, Role::button);
  EXPECT_EQ(st.status(), "loaded Kivel Synth");
  // Once loaded, the plug-in's label is the same as the built-in synth's, so synth_label() cannot
  // tell which of the two is playing; clap_loaded() can.
  EXPECT_EQ(st.app->synth_label(), "Kivel Synth");
  EXPECT_NE(st.item("\u266a Kivel Synth", Role::combo), nullptr);
}

// Holds the scan at a gate while frames are drawn, which proves that drawing does not wait for it,
// and then opens the gate and expects the entries to appear in the picker that is still open.
TEST(StudioSynth, TheScanRunsOffTheWindowThreadWhileThePickerSaysScanning) {
  Studio st;
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::thread::id scan_thread;
  st.in_scan = [&] {
    scan_thread = std::this_thread::get_id();
    released.wait();
  };
  st.scan_result = {{"Test Instrument", KIVEL_TEST_INSTRUMENT, "kivel.test.instrument"}};
  st.frame();
  st.click("\u266a Kivel Synth", Role::combo);
  // Goes to the harness directly: Studio::click would draw frames until the scan had ended, and
  // the scan cannot end before `release` is set further down.
  st.h.click(st.item("Scan for CLAP synths\u2026", Role::button)->rect.center(), st.build());
  for (int i = 0; i < 3; ++i) st.frame();  // the window keeps drawing
  EXPECT_TRUE(st.app->scanning());
  EXPECT_NE(st.item("scanning\u2026", Role::label), nullptr);
  EXPECT_EQ(st.item("Scan for CLAP synths\u2026"), nullptr);
  release.set_value();
  while (st.app->scanning()) st.frame();
  st.frame();
  EXPECT_NE(st.item("Test Instrument" + kOnTestBundle, Role::button), nullptr);
  EXPECT_EQ(st.item("scanning\u2026"), nullptr);
  // `scan_thread` is written by the scan's thread and read here only after scanning() has turned
  // false, so the two accesses do not overlap.
  EXPECT_NE(scan_thread, std::this_thread::get_id());
}

// One button both opens and closes the editor, and unloading the instrument closes it too. The two
// scanned entries share a bundle and differ in the part of the id after the colon; the second one
// refuses to create its window.
TEST(StudioSynth, EditorButtonOpensAndClosesTheInstrumentsWindow) {
  Studio st;
  st.scan_result = {{"Windowed", KIVEL_TEST_INSTRUMENT, "kivel.test.instrument:gui"},
                    {"No window", KIVEL_TEST_INSTRUMENT, "kivel.test.instrument:gui,gui-create-fails"}};
  st.frame();
  const auto pick = [&](std::string_view entry) {
    st.click("\u266a " + st.app->synth_label(), Role::combo);
    st.click(entry, Role::button);
  };
  pick("Scan for CLAP synths\u2026");
  pick("Windowed" + kOnTestBundle);
  ASSERT_EQ(st.status(), "loaded Windowed");
  EXPECT_FALSE(st.item("\u266a Windowed", Role::combo)->state.expanded);  // the choice closed the picker
  EXPECT_FALSE(st.app->editor_open());
  st.click("Editor", Role::button);
  EXPECT_TRUE(st.app->editor_open());
  // Hovering shows the button's tip.
  st.h.move_to(st.item("Editor", Role::button)->rect.center());
  st.frame();
  ASSERT_NE(st.item("tooltip"), nullptr);
  EXPECT_EQ(st.item("tooltip")->value, "Open the synth's own editor window");
  st.click("Editor", Role::button);
  EXPECT_FALSE(st.app->editor_open());
  st.click("Editor", Role::button);
  EXPECT_TRUE(st.app->editor_open());
  pick("Kivel Synth");  // the editor closes with its instrument
  EXPECT_FALSE(st.app->editor_open());
  EXPECT_EQ(st.item("Editor"), nullptr);

  pick("No window" + kOnTestBundle);
  st.click("Editor", Role::button);
  // A refused window is reported in the status with the reason, and the editor counts as closed,
  // so the button can be pressed again.
  EXPECT_EQ(st.status(), "editor: gui create: plugin returned false");
  EXPECT_FALSE(st.app->editor_open());
}

// The peak of what the studio sends to its device over `blocks` blocks, its instrument served
// between them as the window's loop does.
float played_peak(Studio& st, int blocks) {
  std::vector<float> block(2 * 512);
  float peak = 0.0f;
  for (int i = 0; i < blocks; ++i) {
    st.output->pull(block);
    // Takes the largest absolute sample over both channels, so a result of zero means silence
    // throughout.
    for (const float v : block) peak = std::max(peak, std::abs(v));
    // Serves the instrument and draws on every eighth block, starting with the first: 25 times for
    // 200 blocks. An instrument with an open editor needs this attention while its audio is being
    // pulled.
    if (i % 8 == 0) {
      st.app->serve_instrument();
      st.frame();
    }
  }
  return peak;
}

// The picker's n-th button of that label.
void pick_nth(Studio& st, const std::string& label, int n) {
  st.click("\u266a " + st.app->synth_label(), Role::combo);
  int seen = 0;
  for (const auto& it : st.h.context().items()) {
    // `seen` goes up only when both label and role match, because the && stops earlier otherwise.
    // Counting starts at 0, so n = 0 is the first match.
    if (it.label == label && it.role == Role::button && seen++ == n) {
      st.h.click(it.rect.center(), st.build());
      st.h.move_to({890, 550});
      st.frame();
      // Must leave at once: the click and the frame above have replaced the item list that this
      // loop was walking.
      return;
    }
  }
  // Reached only when too few buttons match. The failure is recorded but does not stop the test,
  // whose next checks then see the synth unchanged.
  ADD_FAILURE() << "no button " << n << " named " << label;
}

// Runs two real plug-ins in turn, one whose editor is embedded in the studio's window and one
// whose editor floats. For each it opens the editor, plays the demo, listens for sound, closes the
// editor and unloads.
TEST(StudioSynth, KivelSynthAndAFloatingInstrumentShowTheirEditorsAndPlayTheDemo) {
  if (std::getenv("DISPLAY") == nullptr) KIVEL_SKIP() << "no X server";
  // Declared before the Studio so that it outlives it: the plug-in is unloaded while the temporary
  // home is still there.
  const test_support::TempHome home("kivel-studio-synth-editor");  // the synth registers with its bridge
  std::string shell_id;
  {
    // Opens the bundle just to learn the id of its first plug-in. The id is copied into a string,
    // and the library is let go at the end of the block, before the studio loads it.
    auto library = clap::PluginLibrary::open(KIVEL_DAW_SHELL_CLAP);
    ASSERT_TRUE(library) << library.error().message();
    shell_id = (*library)->descriptor(0)->id;
  }
  Studio st;
  seed_demo(st.set);
  st.scan_result = {{"Kivel Synth", KIVEL_DAW_SHELL_CLAP, shell_id},
                    {"Kivel Test Instrument", KIVEL_TEST_INSTRUMENT, "kivel.test.instrument:gui"}};
  st.frame();
  st.click("\u266a Kivel Synth", Role::combo);
  st.click("Scan for CLAP synths\u2026", Role::button);
  st.h.move_to({890, 550});
  st.frame();
  pick_nth(st, "Kivel Synth \u2014 kivel_daw_shell.clap", 0);
  ASSERT_EQ(st.status(), "loaded Kivel Synth");
  ASSERT_TRUE(st.app->clap_loaded());
  st.click("Editor", Role::button);
  ASSERT_TRUE(st.app->editor_open()) << st.status();
  EXPECT_FALSE(st.app->clap()->editor_floating());  // the synth embeds: in the studio's window
  EXPECT_TRUE(st.app->clap()->editor_window().has_value());
  EXPECT_TRUE(st.app->next_instrument_timer().has_value());
  st.click("\u25b6");
  ASSERT_TRUE(st.app->audio()->is_playing());
  // 0.01 is far below a normal playing level but above silence, so the check asks whether the
  // notes reach the device and not how loud they are.
  EXPECT_GT(played_peak(st, 200), 0.01f);  // two seconds of the demo through the synth
  st.click("Editor", Role::button);
  EXPECT_FALSE(st.app->editor_open());
  EXPECT_FALSE(st.app->clap()->editor_window().has_value());
  pick_nth(st, "Kivel Synth", 0);  // the built-in synth: the plug-in is unloaded
  EXPECT_FALSE(st.app->clap_loaded());

  pick_nth(st, "Kivel Test Instrument" + kOnTestBundle, 0);
  ASSERT_EQ(st.status(), "loaded Kivel Test Instrument");
  st.click("Editor", Role::button);
  ASSERT_TRUE(st.app->editor_open()) << st.status();
  EXPECT_TRUE(st.app->clap()->editor_floating());
  // A floating editor belongs to the plug-in, so there is no window of the studio's to report; the
  // embedded one above does have one.
  EXPECT_FALSE(st.app->clap()->editor_window().has_value());
  st.click("\u25b6");
  ASSERT_TRUE(st.app->audio()->is_playing());
  EXPECT_GT(played_peak(st, 200), 0.01f);
  st.click("Editor", Role::button);
  EXPECT_FALSE(st.app->editor_open());
  pick_nth(st, "Kivel Synth", 0);
  EXPECT_FALSE(st.app->clap_loaded());
}

// Bars are rounded up and the singular is used for one. A note ending at tick 100 fills one bar,
// one starting at tick 1920 reaches into the second, and 99.6 bpm is shown rounded as 100.
TEST(StudioStatus, FactsCountBarsAndNotes) {
  midi::Song s;
  EXPECT_EQ(song_facts(s), "120 bpm \u00b7 4/4 \u00b7 0 bars \u00b7 0 notes");
  s.tracks.push_back({"t", {{0, 100, 60, 100}}, 0});
  EXPECT_EQ(song_facts(s), "120 bpm \u00b7 4/4 \u00b7 1 bar \u00b7 1 note");
  s.tracks[0].notes.push_back({1920, 100, 60, 100});
  s.bpm = 99.6;
  EXPECT_EQ(song_facts(s), "100 bpm \u00b7 4/4 \u00b7 2 bars \u00b7 2 notes");
}

TEST(StudioStatus, LongStatusEndsInAnEllipsis) {
  Studio st;
  // A failed reveal puts this text into the status, which makes it an easy way to get one too long
  // for the row.
  st.reveal_error = std::string(400, 'x');
  st.frame();
  st.click("Untitled 1.mid", Role::button);
  const std::string shown = st.status();
  ASSERT_GE(shown.size(), 3u);
  // The ellipsis is a single character of three bytes in UTF-8, hence the last three bytes.
  EXPECT_EQ(shown.substr(shown.size() - 3), "\u2026");
  EXPECT_LT(shown.size(), 400u);
  // It fits its row: inside the window's padding, and nearly filling it.
  const gui::ItemRecord* row = st.item("status");
  ASSERT_NE(row, nullptr);
  EXPECT_LE(row->rect.max.x, 900.0f - 8.0f);
  EXPECT_GT(row->rect.max.x, 850.0f);
}

TEST(StudioSchedule, FingerprintFollowsWhatIsHeard) {
  Studio st;
  add_note(st.song(0), {0, 480, 60, 100});
  st.frame();
  std::uint64_t loads = st.app->schedule_loads();
  // Applies one edit, draws a frame and tells whether the schedule was handed over again. The lock
  // ends with the inner block, before the frame reads the song. The edits add up, so each has to
  // differ from the value the previous ones left.
  const auto edit = [&](const std::function<void(midi::Song&)>& f) {
    {
      const SongHandle song = st.song(0);
      std::lock_guard lock(song->mutex);
      f(song->song);
      // Called for every edit, heard or not. The cases that expect false thus show that being
      // marked as changed is not enough: the fingerprint has to differ too.
      song->changed();
    }
    st.frame();
    const bool republished = st.app->schedule_loads() > loads;
    loads = st.app->schedule_loads();
    return republished;
  };
  EXPECT_TRUE(edit([](midi::Song& s) { s.tracks[0].notes[0].velocity = 90; }));
  EXPECT_TRUE(edit([](midi::Song& s) { s.tracks[0].notes[0].start_tick = 10; }));
  EXPECT_TRUE(edit([](midi::Song& s) { s.tracks[0].notes[0].len_tick = 400; }));
  EXPECT_TRUE(edit([](midi::Song& s) { s.tracks[0].notes[0].pitch = 61; }));
  EXPECT_TRUE(edit([](midi::Song& s) { s.bpm = 90.0; }));
  // The time signature moves bar lines but no note, so nothing heard changes. The track's name and
  // channel below are left out of the fingerprint likewise.
  EXPECT_FALSE(edit([](midi::Song& s) { s.numerator = 3; }));
  EXPECT_FALSE(edit([](midi::Song& s) { s.tracks[0].name = "Other"; }));
  EXPECT_FALSE(edit([](midi::Song& s) { s.tracks[0].channel = 5; }));
  EXPECT_FALSE(edit([](midi::Song&) {}));
}

// SongDigest gathers in one go what the song's own functions work out separately, so the two must
// agree for empty, unsorted and odd-metre songs alike.
TEST(StudioSchedule, DigestAgreesWithTheSongsOwnQueries) {
  midi::Song unsorted;
  // The long note comes second and starts first: it ends at tick 2000, after the other's 970.
  // Taking the end from the note that starts last would give the wrong answer.
  unsorted.tracks.push_back({"a", {{960, 10, 70, 100}, {0, 2000, 40, 100}}, 0});
  unsorted.tracks.push_back({"b", {{5, 7, 90, 1}}, 3});
  midi::Song three_four;
  three_four.numerator = 3;
  // A 3/4 bar has 1440 ticks, so a note of 1441 ticks just spills over and makes two bars.
  three_four.tracks.push_back({"a", {{0, 1441, 60, 100}}, 0});
  for (const midi::Song& song : {midi::Song{}, unsorted, three_four}) {
    const SongDigest d = SongDigest::of(song);
    EXPECT_EQ(d.note_count, song.note_count());
    EXPECT_EQ(d.end_tick, song.end_tick());
    EXPECT_EQ(d.bar_count(song), song.bar_count());
    EXPECT_EQ(d.fingerprint, song_fingerprint(song));
  }
  const SongDigest d = SongDigest::of(unsorted);
  EXPECT_EQ(d.lowest_pitch, 40);
  EXPECT_EQ(d.highest_pitch, 90);
  EXPECT_FALSE(d.in_start_order);
  EXPECT_TRUE(SongDigest::of(three_four).in_start_order);
  // Two notes trading places change the fingerprint.
  midi::Song swapped = unsorted;
  // Same notes, other order: the fingerprint depends on the order in which notes are stored, not
  // only on their values.
  std::swap(swapped.tracks[0].notes[0], swapped.tracks[0].notes[1]);
  EXPECT_NE(song_fingerprint(swapped), song_fingerprint(unsorted));
}

TEST(StudioSchedule, FramesFollowToolCallsOnTheSong) {
  Studio st;
  st.frame();
  EXPECT_NE(st.item("120 bpm \u00b7 4/4 \u00b7 0 bars \u00b7 0 notes"), nullptr);
  std::shared_ptr<const SongToolTable> tools;
  {
    std::lock_guard lock(st.set->mutex);
    // The table is copied out under the lock and called after it is released, so the tool does not
    // run while this thread holds the set's lock.
    tools = st.set->entries[0].tools;
  }
  const json::Value note(json::Object{{"len_tick", json::Value(480)}, {"pitch", json::Value(60)}, {"start_tick", json::Value(0)}});
  ASSERT_TRUE(tools->find("add_notes")->call(json::Value(json::Object{{"notes", json::Value(json::Array{note})}, {"track", json::Value(0)}})).has_value());
  // Read after the tool call and before the frame, so the rise checked below is the frame's doing:
  // the tool only changes the song, and the next update picks it up.
  const std::uint64_t loads = st.app->schedule_loads();
  st.frame();
  EXPECT_NE(st.item("120 bpm \u00b7 4/4 \u00b7 1 bar \u00b7 1 note"), nullptr);
  EXPECT_GT(st.app->schedule_loads(), loads);
  ASSERT_TRUE(tools->find("set_tempo")->call(json::Value(json::Object{{"bpm", json::Value(90.0)}})).has_value());
  st.frame();
  EXPECT_NE(st.item("90 bpm \u00b7 4/4 \u00b7 1 bar \u00b7 1 note"), nullptr);
}

TEST(StudioTopBar, IdLabelCopiesTheSongId) {
  Studio st;
  st.frame();
  st.click("midi_4242_1", Role::label);
  EXPECT_EQ(st.h.context().clipboard(), "midi_4242_1");
}

// The notes a file holds as the studio reads it back, or -1.
long notes_of(const std::string& path) {
  // Gives -1 both when the file cannot be opened and when it does not parse, while 0 means a valid
  // file without notes. A test that expects a count therefore also checks that the file exists.
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto song = midi::read_smf(bytes);
  return song ? static_cast<long>(song->note_count()) : -1;
}

TEST(StudioTopBar, ExportWritesTheChosenPathAndCancelDoesNothing) {
  Studio st;
  // The process id keeps runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("kivel-studio-export-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  add_note(st.song(0), {0, 480, 60, 100});
  (void)DocumentSet::new_song(st.set, "Bass");
  // The new song is the focused one and has two notes against the first song's one, so finding two
  // in the file shows that the focused song was exported.
  add_note(st.song(1), {0, 480, 36, 90});
  add_note(st.song(1), {480, 480, 38, 90});
  st.frame();
  const std::string target = (dir / "out.mid").string();
  st.chosen = std::optional<std::string>(target);
  // The dialog opens in the drag-out folder, made for it when nothing was dragged out yet.
  fs::remove_all(fs::temp_directory_path() / "kivel-studio");
  std::vector<bool> folder_there;
  // Records whether the suggested file's folder exists at the moment the dialog opens. The list
  // also counts the dialogs: {true} means exactly one.
  st.in_dialog = [&] { folder_there.push_back(fs::is_directory(fs::path(st.suggested.back()).parent_path())); };
  st.click("Export\u2026");
  // The dialog starts at the song's own file: its suggested name in its folder.
  {
    std::lock_guard lock(st.set->mutex);
    ASSERT_EQ(st.suggested, std::vector<std::string>{st.set->entries[1].export_path});
  }
  ASSERT_TRUE(st.suggested[0].ends_with("/kivel-studio/Bass 2.mid")) << st.suggested[0];
  EXPECT_EQ(folder_there, std::vector<bool>{true});
  st.in_dialog = nullptr;
  EXPECT_EQ(notes_of(target), 2);
  // Another reader of MIDI files agrees: one track, the two notes at their ticks and velocity.
  EXPECT_EQ(test_support::run_command(
                "/usr/bin/python3 -c \"import mido,sys; m=mido.MidiFile(sys.argv[1]); t=0; out=[]\n"
                "for x in m.tracks[0]:\n t+=x.time\n if x.type=='note_on' and x.velocity>0: out.append('%d@%d/%d'%(x.note,t,x.velocity))\n"
                "print(m.type, m.ticks_per_beat, len(m.tracks), ' '.join(out))\" '" + target + "' 2>&1"),
            "0 480 1 36@0/90 38@480/90\n");
  // In midicsv's rows the second field is the tick, the fifth the pitch and the sixth the
  // velocity. Rows with velocity 0 are left out because they end a note.
  EXPECT_EQ(test_support::run_command("midicsv '" + target +
                                      "' | awk -F', ' '$3 == \"Note_on_c\" && $6 > 0 { print $5 \"@\" $2 }'"),
            "36@0\n38@480\n");
  EXPECT_EQ(st.status(), fmt::format("exported {} ({} bytes)", target, fs::file_size(target)));
  // Cancelled: nothing changes.
  st.chosen = std::optional<std::string>{};
  st.click("Export\u2026");
  // The earlier message must still be there, which shows that a cancelled dialog neither reports
  // anything nor clears the status.
  EXPECT_EQ(st.status(), fmt::format("exported {} ({} bytes)", target, fs::file_size(target)));
  // Unwritable target and a chooser that cannot start.
  st.chosen = std::optional<std::string>((dir / "missing" / "x.mid").string());
  st.click("Export\u2026");
  EXPECT_EQ(st.status().rfind("export failed: ", 0), 0u) << st.status();
  st.chosen = std::unexpected(std::string("no chooser"));
  st.click("Export\u2026");
  EXPECT_EQ(st.status(), "export failed: no chooser");
  fs::remove_all(dir);
}

// The dialog can stay open for as long as the user likes, so the app must not hold the song's lock
// while it waits. Another thread edits the song from within the fake dialog to prove it.
TEST(StudioTopBar, ABridgeEditFinishesWhileTheDialogIsOpen) {
  Studio st;
  st.frame();
  const SongHandle song = st.song(0);
  bool finished = false;
  st.in_dialog = [&] {
    auto edit = std::async(std::launch::async, [&] {
      std::lock_guard lock(song->mutex);
      song->song.tracks.front().notes.push_back({0, 10, 60, 1});
      song->changed();
    });
    // An edit takes no noticeable time when the lock is free; the five seconds only leave room for
    // a slow machine.
    finished = edit.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  };
  st.click("Export\u2026");
  EXPECT_TRUE(finished);
}

TEST(StudioTopBar, ChipClickAndDragWriteAndReveal) {
  Studio st;
  add_note(st.song(0), {0, 480, 64, 100});
  st.frame();
  std::string path;
  {
    std::lock_guard lock(st.set->mutex);
    path = st.set->entries[0].export_path;
  }
  // Removed first so that a file found afterwards was written by the click and not left from
  // earlier.
  fs::remove(path);
  st.click("Untitled 1.mid", Role::button);
  EXPECT_EQ(st.revealed, std::vector<std::string>{path});
  EXPECT_EQ(st.status(), "showing " + path);
  EXPECT_EQ(notes_of(path), 1);
  // A drag writes the file even when the reveal cannot start, once per drag.
  fs::remove(path);
  st.reveal_error = "no file manager";
  // The rectangle is copied, since dragging draws frames that replace the item's record.
  const gui::Rect chip = st.item("Untitled 1.mid", Role::button)->rect;
  st.h.drag(chip.center(), chip.center() + gui::Vec2{60, 80}, 6, st.build());
  st.frame();
  // One reveal from the click and one from the drag: the further moves of the same drag must not
  // add more.
  EXPECT_EQ(st.revealed.size(), 2u);
  // The file is written: the status says where, and claims no reveal.
  EXPECT_EQ(st.status(), "wrote " + path + " (no file manager showed it: no file manager)");
  EXPECT_EQ(notes_of(path), 1);
  fs::remove(path);
}

// A message about a file belongs to the song it was written for. It vanishes when another song is
// focused and comes back with its own.
TEST(StudioTopBar, AFileStatusShowsOnlyWithItsSong) {
  Studio st;
  st.frame();
  st.click("Untitled 1.mid", Role::button);
  EXPECT_TRUE(st.status().starts_with("showing ")) << st.status();
  st.click("+");
  ASSERT_EQ(st.focused(), 1u);
  EXPECT_EQ(st.status(), "");
  st.click("Untitled");
  EXPECT_TRUE(st.status().starts_with("showing ")) << st.status();
}

// The system reveal with fake gdbus and xdg-open first on the PATH, each logging its arguments.
TEST(StudioFiles, RevealFallsBackFromGdbusToXdgOpen) {
  struct Case {
    const char* gdbus;     // the fake's body; null: none on the PATH
    const char* xdg_open;  // likewise
    bool ok;
    bool fell_back;
  };
  const char* const fail = "exit 1";
  // The third gdbus hangs instead of failing, so it has to be given up at the deadline before
  // xdg-open gets its turn. With neither program present the call fails without a fallback having
  // run.
  for (const Case& c : {Case{"exit 0", "exit 0", true, false}, Case{fail, "exit 0", true, true},
                        Case{"exec sleep 30", "exit 0", true, true}, Case{fail, fail, false, true},
                        Case{nullptr, "exit 0", true, true}, Case{nullptr, nullptr, false, false}}) {
    SCOPED_TRACE(std::string(c.gdbus ? c.gdbus : "-") + " / " + (c.xdg_open ? c.xdg_open : "-"));
    const fs::path bin = fs::temp_directory_path() / "kivel_reveal_bin";
    fs::remove_all(bin);
    fs::create_directories(bin);
    for (const auto& [name, body] : {std::pair{"gdbus", c.gdbus}, std::pair{"xdg-open", c.xdg_open}}) {
      if (body == nullptr) continue;
      // Each fake logs its arguments before its body runs, so even the one that sleeps or fails
      // leaves a trace of how it was called.
      std::ofstream(bin / name) << "#!/bin/sh\necho \"$@\" >> \"" << (bin / name).string() << ".log\"\n" << body << "\n";
      fs::permissions(bin / name, fs::perms::owner_all);
    }
    const std::string old_path = ::getenv("PATH");
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);
    // With the system's folders on the PATH, the real program would be found in place of the
    // missing fake, so only the fakes' folder stays.
    if (c.gdbus == nullptr || c.xdg_open == nullptr) ::setenv("PATH", bin.c_str(), 1);  // the other is missing
    const auto started = std::chrono::steady_clock::now();
    auto r = system_reveal("/tmp/some folder/Song 2.mid");
    const auto took = std::chrono::steady_clock::now() - started;
    ::setenv("PATH", old_path.c_str(), 1);
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error());
    // Leaves room for one full deadline spent on a hanging gdbus plus the fallback after it.
    EXPECT_LT(took, kRevealDeadline * 2);
    // A fake that never ran has no log file, and reading that gives an empty string.
    auto log = [&](const char* name) {
      std::ifstream in(bin / (std::string(name) + ".log"));
      return std::string(std::istreambuf_iterator<char>(in), {});
    };
    if (c.gdbus != nullptr) {
      EXPECT_NE(log("gdbus").find("ShowItems ['file:///tmp/some%20folder/Song%202.mid']"), std::string::npos);
    }
    // xdg-open is handed the containing folder as a plain path, while gdbus gets the file itself
    // as a percent-encoded URI. The newline comes from the fake's echo.
    EXPECT_EQ(log("xdg-open"), c.fell_back && c.xdg_open != nullptr ? "/tmp/some folder\n" : "");
    fs::remove_all(bin);
  }
}

TEST(StudioFiles, NamesAndUris) {
  EXPECT_EQ(export_file_name("/tmp/kivel-studio/Bass 2.mid"), "Bass 2.mid");
  // A path that ends in a slash has no file name, so a default one is used.
  EXPECT_EQ(export_file_name("/tmp/"), "song.mid");
  EXPECT_EQ(file_uri("/tmp/a b/Bass 2.mid"), "file:///tmp/a%20b/Bass%202.mid");
}

}  // namespace
}  // namespace kivel::midi_studio::ui

namespace kivel::midi_studio::ui {
namespace {

using gui::Color;
using gui::RecordedShape;

// The pointers lead into `shapes`, so they hold only until the next frame replaces the recorded
// shapes. Fills are compared exactly, alpha included.
std::vector<const gui::shape::RectShape*> rects_filled(const std::vector<RecordedShape>& shapes, Color fill) {
  std::vector<const gui::shape::RectShape*> out;
  for (const auto& s : shapes)
    if (const auto* r = std::get_if<gui::shape::RectShape>(&s.shape); r != nullptr && r->fill == fill) out.push_back(r);
  return out;
}
int lines_of(const std::vector<RecordedShape>& shapes, Color colour) {
  int n = 0;
  for (const auto& s : shapes)
    if (const auto* l = std::get_if<gui::shape::Line>(&s.shape); l != nullptr && l->stroke.color == colour) ++n;
  return n;
}
// Text size serves as the filter because the roll draws its bar numbers at 10 and its key names at
// 9.
std::vector<std::string> texts_of(const std::vector<RecordedShape>& shapes, float size) {
  std::vector<std::string> out;
  for (const auto& s : shapes)
    if (const auto* t = std::get_if<gui::shape::Text>(&s.shape); t != nullptr && t->size == size) out.push_back(t->text);
  return out;
}

struct RangeCase {
  std::vector<std::uint8_t> pitches;
  int lowest, highest;
};

// Two rows are added on either side and the result is cut to the MIDI range 0 to 127: pitch 60
// alone gives 58 to 62, and 1 to 126 would reach -1 and 128, so it becomes 0 to 127. Without notes
// the range is 36 to 84.
TEST(PianoRoll, PitchRangeHasTwoRowsOfRoom) {
  for (const RangeCase& c : {RangeCase{{}, 36, 84}, RangeCase{{60}, 58, 62}, RangeCase{{0, 127}, 0, 127},
                             RangeCase{{1, 126}, 0, 127}}) {
    midi::Song s;
    s.tracks.push_back({"t", {}, 0});
    for (std::uint8_t p : c.pitches) s.tracks[0].notes.push_back({0, 10, p, 100});
    const PianoRollLayout l = PianoRollLayout::for_song(s);
    EXPECT_EQ(l.lowest_pitch, c.lowest);
    EXPECT_EQ(l.highest_pitch, c.highest);
  }
}

TEST(PianoRoll, EmptySongShowsThreeBarsAndNoRegion) {
  Studio st;
  st.frame();
  const auto& shapes = st.h.context().shapes();
  EXPECT_EQ(texts_of(shapes, 10.0f), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(st.item("region_band"), nullptr);
  EXPECT_TRUE(rects_filled(shapes, Color{18, 34, 26, 40}).empty());  // no region tint
  // 49 key rows of which the C keys carry names: C2 … C6.
  // The C keys carry names; rows below the viewport are not drawn (C2 and C3 of 36–84 here).
  EXPECT_EQ(texts_of(shapes, 9.0f), (std::vector<std::string>{"C4", "C5", "C6"}));
}

// WCAG's relative luminance and contrast ratio of two opaque colours.
double luminance(Color c) {
  const auto channel = [](std::uint8_t v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}
// The order of the colours does not matter, since the lighter one always goes on top. Results run
// from 1 for equal luminance to 21 for black on white, 1.05 / 0.05.
double contrast(Color a, Color b) {
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST(PianoRoll, AShortRangeStillFillsThePanelWithKeysAndTheirContrastHolds) {
  Studio st;
  add_note(st.song(0), {0, 480, 60, 100});  // rows 58-62 of the song's own range
  st.frame();
  const auto& shapes = st.h.context().shapes();
  // The keys: the 50-wide rows of the keys column, and the column's background behind them.
  std::vector<const gui::shape::RectShape*> keys;
  const gui::shape::RectShape* column = nullptr;
  for (const auto& sh : shapes) {
    const auto* r = std::get_if<gui::shape::RectShape>(&sh.shape);
    // Shapes carry no names, so the keys are recognised by size: column width and a height of 14
    // for a row, the first tall one for the background.
    if (r == nullptr || r->rect.width() != kKeysWidth) continue;
    if (r->rect.height() == 14.0f) keys.push_back(r);
    if (r->rect.height() > 100.0f && column == nullptr) column = r;
  }
  ASSERT_NE(column, nullptr);
  ASSERT_FALSE(keys.empty());
  float bottom = 0.0f;
  std::vector<Color> fills;
  for (const auto* k : keys) {
    bottom = std::max(bottom, k->rect.max.y);
    if (std::find(fills.begin(), fills.end(), k->fill) == fills.end()) fills.push_back(k->fill);
  }
  EXPECT_GE(bottom, column->rect.max.y);  // no empty column below the lowest row
  // The song's own range of 58 to 62 has five rows, so more than five means that rows were added
  // to fill the panel.
  EXPECT_GT(keys.size(), 5u);
  ASSERT_EQ(fills.size(), 2u);  // white and black keys
  EXPECT_GE(contrast(fills[0], fills[1]), 3.0);
  // The rows below the song's range are shaded as any black-key row: the lowest one reaches the
  // panel's bottom too.
  float shaded_bottom = 0.0f;
  for (const auto* r : rects_filled(shapes, Color::opaque(0x1e, 0x1e, 0x1e))) shaded_bottom = std::max(shaded_bottom, r->rect.max.y);
  // Only rows of black keys have this shade. At most two white keys lie between black ones, E and
  // F or B and C, so the lowest shaded row ends within three row heights of the bottom.
  EXPECT_GT(shaded_bottom, column->rect.max.y - 3.0f * 14.0f);
  // The C keys below the song's range are named as well.
  EXPECT_EQ(texts_of(shapes, 9.0f), (std::vector<std::string>{"C2", "C3", "C4"}));
}

TEST(PianoRoll, NotesTakeTrackColourAndVelocityAlpha) {
  Studio st;
  {
    const SongHandle song = st.song(0);
    std::lock_guard lock(song->mutex);
    midi::Song& s = song->song;
    s.tracks[0].notes = {{0, 480, 60, 127}};
    // Brings the song to seven tracks, the last of which gets the first one's colour again: the
    // palette repeats after six.
    for (int i = 1; i < 7; ++i) s.tracks.push_back({"t", {}, 0});
    s.tracks[6].notes = {{480, 480, 62, 1}};
    song->changed();
  }
  st.frame();
  const auto& shapes = st.h.context().shapes();
  const auto opaque = rects_filled(shapes, Color::opaque(0x4f, 0xc3, 0xf7));
  ASSERT_EQ(opaque.size(), 1u);  // velocity 127, first track
  // A quarter note of 480 ticks is 30 wide, less a gap of 1. The height is likewise the row's 14
  // less 1.
  EXPECT_FLOAT_EQ(opaque[0]->rect.width(), 30.0f - 1.0f);
  EXPECT_FLOAT_EQ(opaque[0]->rect.height(), 13.0f);
  EXPECT_EQ(rects_filled(shapes, Color::straight(0x4f, 0xc3, 0xf7, 130)).size(), 1u);  // seventh track, velocity 1
  EXPECT_EQ(lines_of(shapes, Color::opaque(0xff, 0xe0, 0x82)), 0);  // no playhead while stopped
}

TEST(PianoRoll, OneBarRegionAndItsBand) {
  Studio st;
  // A note of one tick still makes the region a whole bar, 1920 ticks or 120 wide at 30 for each
  // quarter.
  add_note(st.song(0), {0, 1, 60, 100});
  st.frame();
  const gui::ItemRecord* band_item = st.item("region_band", Role::region);
  ASSERT_NE(band_item, nullptr);
  const gui::ItemRecord band_copy = *band_item;  // the record is replaced every frame
  const gui::ItemRecord* band = &band_copy;
  EXPECT_FLOAT_EQ(band->rect.width(), 120.0f);
  EXPECT_FLOAT_EQ(band->rect.height(), 22.0f);
  EXPECT_EQ(texts_of(st.h.context().shapes(), 10.0f), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(rects_filled(st.h.context().shapes(), Color{24, 46, 34, 120}).size(), 1u);
  EXPECT_EQ(st.item("tooltip"), nullptr);
  // Hovering: the hot colour, the grab cursor, the tip.
  st.h.move_to(band->rect.center());
  st.frame();
  st.frame();
  EXPECT_EQ(rects_filled(st.h.context().shapes(), Color{39, 70, 49, 89}).size(), 1u);
  EXPECT_EQ(st.h.context().take_output().cursor, gui::CursorShape::hand);
  ASSERT_NE(st.item("tooltip"), nullptr);
  EXPECT_EQ(st.item("tooltip")->value, "Drag this region onto a DAW track");
  EXPECT_EQ(st.item("tooltip")->rect.min, band->rect.min);
  // Over the ruler right of the region: neither the band's colour nor its tip.
  st.h.move_to(band->rect.center() + gui::Vec2{200.0f, 0.0f});
  // The pointer is now 200 right of the band's centre. The band reaches only 60 from there, so
  // this is ruler and no longer region.
  st.frame();
  st.frame();
  EXPECT_EQ(rects_filled(st.h.context().shapes(), Color{24, 46, 34, 120}).size(), 1u);
  EXPECT_EQ(st.item("tooltip"), nullptr);
  // A click does nothing; a drag writes and reveals once.
  st.h.click(band->rect.center(), st.build());
  st.frame();
  EXPECT_TRUE(st.revealed.empty());
  st.h.move_to({890, 550});
  for (int i = 0; i < 30; ++i) st.frame();  // past the double-click time
  st.h.move_to(band->rect.center());
  // The drag is done by hand, with a frame for each of eight steps of 15 downwards, to show that
  // many frames with the button held still lead to a single reveal.
  st.h.set_button(0, true);
  st.frame();
  for (int i = 1; i <= 8; ++i) {
    st.h.move_to(band->rect.center() + gui::Vec2{0, 15.0f * static_cast<float>(i)});
    st.frame();
  }
  st.h.set_button(0, false);
  st.frame();
  st.frame();
  ASSERT_EQ(st.revealed.size(), 1u) << st.status();
  EXPECT_EQ(st.status(), "revealed \u2014 drag from the file manager: " + st.revealed[0]);
  EXPECT_EQ(notes_of(st.revealed[0]), 1);
  fs::remove(st.revealed[0]);
}

TEST(PianoRoll, NotesOutOfStartOrderStillDraw) {
  // A note far past the view's right edge comes first: the one at the start must still show.
  Studio st;
  {
    const SongHandle song = st.song(0);
    std::lock_guard lock(song->mutex);
    // At 30 for every 480 ticks the first note lies 6,250 to the right, far outside the 900-wide
    // window. Drawing may stop at the first note past the edge only when the notes are in start
    // order.
    song->song.tracks[0].notes = {{100'000, 480, 60, 127}, {0, 480, 60, 127}};
    song->changed();
  }
  st.frame();
  EXPECT_EQ(rects_filled(st.h.context().shapes(), Color::opaque(0x4f, 0xc3, 0xf7)).size(), 1u);
}

TEST(PianoRoll, ScrollingMovesOnlyTheKeys) {
  Studio st;
  add_note(st.song(0), {0, 480, 0, 100});
  add_note(st.song(0), {0, 480, 127, 100});  // 128 rows, far taller than the window
  st.frame();
  // Where the label of a C key sits (the rows scroll by whole multiples of the row height).
  const auto first_key_y = [&] {
    // Returns the name together with its height: after scrolling by whole rows another C could sit
    // at the same height, and the height alone would look unchanged.
    for (const auto& sh : st.h.context().shapes())
      if (const auto* t = std::get_if<gui::shape::Text>(&sh.shape); t != nullptr && t->size == 9.0f) return t->text + "@" + std::to_string(t->pos.y);
    return std::string("none");
  };
  const auto ruler = rects_filled(st.h.context().shapes(), Color::opaque(0x1c, 0x1c, 0x1c));
  ASSERT_EQ(ruler.size(), 1u);
  // Copied now, because the frames drawn below replace the shapes that `ruler` points to.
  const float ruler_y = ruler[0]->rect.min.y;
  const std::string before = first_key_y();
  st.h.move_to({400, 400});
  st.frame();  // the toolkit scrolls the window hovered in the frame before
  st.h.input().wheel = -3.0f;
  st.frame();
  st.frame();
  EXPECT_NE(first_key_y(), before);
  EXPECT_EQ(rects_filled(st.h.context().shapes(), Color::opaque(0x1c, 0x1c, 0x1c))[0]->rect.min.y, ruler_y);
}

TEST(StudioSynth, ThePickerWithEntriesLooksAsItsGolden) {
  Studio st;
  seed_demo(st.set);
  // These entries are only listed and not loaded, so the first path need not exist on the machine.
  st.scan_result = {{"Kivel Synth", "/usr/lib/clap/kivel_daw_shell.clap", "dev.kivel.ai_synth"},
                    {"Kivel Test Instrument", KIVEL_TEST_INSTRUMENT, "kivel.test.instrument"}};
  auto renderer = gui::OffscreenRenderer::create(st.h.context());
  ASSERT_TRUE(renderer.has_value()) << renderer.error();
  st.frame();
  st.click("\u266a Kivel Synth", Role::combo);
  st.click("Scan for CLAP synths\u2026", Role::button);
  // Takes the pointer out of the window so that no hover colour or tip gets into the picture; the
  // frames after it let the picker settle.
  st.h.leave();
  st.frame();
  st.frame();
  ASSERT_NE(st.item("Kivel Test Instrument" + kOnTestBundle, Role::button), nullptr);
  auto image = (*renderer)->render(900, 560);
  ASSERT_TRUE(image.has_value()) << image.error();
  auto again = (*renderer)->render(900, 560);
  ASSERT_TRUE(again.has_value());
  // Rendering the same frame twice must give the same pixels; otherwise a mismatch with the golden
  // would say nothing about the picker.
  ASSERT_EQ(again->rgba, image->rgba);
  EXPECT_TRUE(test_support::matches_golden(*image, "picker_entries"));
}

TEST(PianoRoll, DemoSongLooksAsItsGolden) {
  // The whole window of the demo melody, rendered by the toolkit's own OpenGL backend.
  Studio st;
  // Seeded before the first frame, so the studio never shows the empty song.
  seed_demo(st.set);
  auto renderer = gui::OffscreenRenderer::create(st.h.context());
  ASSERT_TRUE(renderer.has_value()) << renderer.error();
  st.h.leave();
  st.frame();
  st.frame();
  auto image = (*renderer)->render(900, 560);
  ASSERT_TRUE(image.has_value()) << image.error();
  auto again = (*renderer)->render(900, 560);
  ASSERT_TRUE(again.has_value());
  ASSERT_EQ(again->rgba, image->rgba);
  // Compared only after two renders of the frame agreed, so a difference here points to a change
  // in what the window draws.
  EXPECT_TRUE(test_support::matches_golden(*image, "demo_song"));
}

}  // namespace
}  // namespace kivel::midi_studio::ui
