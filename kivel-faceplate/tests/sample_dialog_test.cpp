/*
 * Tests the sample dialog at two levels: `run_dialog_programs` with shell scripts standing in for
 * the desktop's choosers, and the slot functions with choosers the test controls. A spawned
 * chooser runs on a worker while the test polls its slot, from `Pending` to one settled answer.
 * `Gate` holds a worker open until the test answers or the dialog is cancelled, so the states in
 * between can be checked without racing it. The running count is shared by all slots, so tests
 * wait for or stop their workers before they end.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "kivel/faceplate/sample_dialog.hpp"
#include "kivel/test_support/temp_dir.hpp"

namespace kivel::faceplate {
namespace {

using Kind = ChooserOutcome::Kind;

// Writes an executable shell script into `dir` and returns its full path, so that it runs without
// a PATH lookup. The directory must outlive the run.
std::string stub(const test_support::TempDir& dir, const std::string& name, const std::string& body) {
    const auto path = (dir.path / name).string();
    // The stream is a temporary, closed at the end of this statement: the script is flushed, and
    // no longer open for writing, when it is run.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(DialogPrograms, StubsGivePickedCanceledFailedFailed) {
    test_support::TempDir dir("kivel-dialog");
    const std::atomic<bool> no_cancel{false};
    // Only exit status 1 reads as a cancel. Another status, death by a signal, a program that
    // can't be started and a 5000-byte answer are all failures with an empty path. The newline
    // that ends a good answer is not part of the path, while its spaces are kept.
    const struct {
        std::vector<std::vector<std::string>> programs;
        Kind want;
        std::string path;
    } cases[] = {
        {{{stub(dir, "pick", "printf '/music/a kick.wav\\n'")}}, Kind::picked, "/music/a kick.wav"},
        {{{stub(dir, "cancel", "exit 1")}}, Kind::canceled, ""},
        {{{stub(dir, "killed", "kill -9 $$")}}, Kind::failed, ""},
        {{{(dir.path / "missing").string()}}, Kind::failed, ""},
        {{{stub(dir, "other", "exit 5")}}, Kind::failed, ""},
        {{{stub(dir, "huge", "head -c 5000 /dev/zero | tr '\\0' a")}}, Kind::failed, ""},
        // The first program missing, the next one answers.
        {{{(dir.path / "missing").string()}, {stub(dir, "second", "echo /b.WAV")}}, Kind::picked, "/b.WAV"},
    };
    for (const auto& c : cases) {
        const ChooserOutcome got = run_dialog_programs(c.programs, no_cancel);
        EXPECT_EQ(got.kind, c.want) << c.programs.front().front();
        EXPECT_EQ(got.path, c.path);
    }
}

TEST(DialogPrograms, TheFilterOffersBothCasesAndTheTitleIsExact) {
    const auto programs = default_dialog_programs();
    ASSERT_EQ(programs.size(), 2u);
    EXPECT_EQ(programs[0][0], "zenity");
    // The search compares whole arguments, so the filter with its spaces and bar must be a single
    // element of the list.
    EXPECT_NE(std::find(programs[0].begin(), programs[0].end(), "--file-filter=WAV audio | *.wav *.WAV"),
              programs[0].end());
    EXPECT_NE(std::find(programs[0].begin(), programs[0].end(), "--title=Load sample\u2026"), programs[0].end());
    EXPECT_EQ(programs[1][0], "kdialog");
}

TEST(DialogPrograms, ACancelKillsARunningChooser) {
    test_support::TempDir dir("kivel-dialog");
    std::atomic<bool> cancel{false};
    // `exec` replaces the shell with sleep, so the process that is killed is the sleeping one and
    // no child is left behind.
    const std::vector<std::vector<std::string>> programs = {{stub(dir, "slow", "exec sleep 300")}};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    // A cancel from our side ends as `failed`; `canceled` is kept for the user's own choice in the
    // chooser.
    EXPECT_EQ(run_dialog_programs(programs, cancel).kind, Kind::failed);
    // Far less than the chooser's own 300 s, however slow the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(120));
    stopper.join();
}

// A chooser the test answers by hand.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by `mutex`. It stays set once given, so an answer that comes before the worker
    // starts waiting is not lost.
    std::optional<ChooserOutcome> answer;
    SampleChooser chooser() {
        // The chooser keeps `this`, so a gate must outlive any worker that runs it.
        return [this](const std::atomic<bool>& cancel) {
            // Setting `cancel` does not notify `cv`, so the wait below wakes every 5 ms to look at
            // the flag; without the timeout a cancelled worker would sleep on.
            std::unique_lock lock(mutex);
            while (!answer && !cancel.load()) cv.wait_for(lock, std::chrono::milliseconds(5));
            return answer.value_or(ChooserOutcome{});
        };
    }
    void give(ChooserOutcome o) {
        std::lock_guard lock(mutex);
        answer = std::move(o);
        cv.notify_all();
    }
};

// Polls for at least 30 s (15000 times 2 ms) before giving up. It then returns `Pending`, so a
// stuck worker fails the caller's check instead of hanging the test.
SampleDialogPoll poll_until_settled(SampleDialogSlot& slot) {
    for (int i = 0; i < 15000; ++i) {
        SampleDialogPoll p = poll_sample_dialog(slot);
        if (!std::holds_alternative<dialog::Pending>(p)) return p;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return dialog::Pending{};
}

TEST(SampleDialog, PendingThenPickedAndOneDialogAtATime) {
    Gate gate;
    SampleDialogSlot slot;
    EXPECT_TRUE(std::holds_alternative<dialog::Idle>(poll_sample_dialog(slot)));
    EXPECT_TRUE(std::holds_alternative<dialog::Started>(spawn_sample_dialog(slot, gate.chooser())));
    // The gate has no answer yet, so this poll must see `Pending` however fast the worker is.
    EXPECT_TRUE(std::holds_alternative<dialog::Pending>(poll_sample_dialog(slot)));
    EXPECT_TRUE(std::holds_alternative<dialog::AlreadyOpen>(spawn_sample_dialog(slot, gate.chooser())));
    gate.give({Kind::picked, "/x.wav"});
    const SampleDialogPoll got = poll_until_settled(slot);
    ASSERT_TRUE(std::holds_alternative<dialog::Picked>(got));
    EXPECT_EQ(std::get<dialog::Picked>(got).path, "/x.wav");
    // The poll that delivers the answer also empties the slot, so the next one is `Idle` and the
    // path is handed out once.
    EXPECT_FALSE(slot.has_value());
    EXPECT_TRUE(std::holds_alternative<dialog::Idle>(poll_sample_dialog(slot)));
}

TEST(SampleDialog, CanceledFailedAndAClosedWindowEndQuietly) {
    const struct {
        Kind kind;
        bool canceled;
    } cases[] = {{Kind::canceled, true}, {Kind::failed, false}};
    for (const auto& c : cases) {
        Gate gate;
        SampleDialogSlot slot;
        ASSERT_TRUE(std::holds_alternative<dialog::Started>(spawn_sample_dialog(slot, gate.chooser())));
        gate.give({c.kind, {}});
        const SampleDialogPoll got = poll_until_settled(slot);
        EXPECT_EQ(std::holds_alternative<dialog::Canceled>(got), c.canceled);
        EXPECT_EQ(std::holds_alternative<dialog::PickFailed>(got), !c.canceled);
    }
    // A chooser that throws sends nothing: failed.
    SampleDialogSlot slot;
    spawn_sample_dialog(slot, [](const std::atomic<bool>&) -> ChooserOutcome { throw std::runtime_error("dialog"); });
    EXPECT_TRUE(std::holds_alternative<dialog::PickFailed>(poll_until_settled(slot)));

    // The window closes while the dialog is open: the late answer is dropped, the worker ends.
    Gate gate;
    {
        // The slot dies at the end of this scope with its worker possibly still in the chooser.
        // The gate is declared outside, since the worker may go on using it.
        SampleDialogSlot closing;
        spawn_sample_dialog(closing, gate.chooser());
    }
    gate.give({Kind::picked, "/late.wav"});
    // No slot is left to poll, so the running count is the only sign that the worker has ended.
    // The gate must not be destroyed before that.
    for (int i = 0; i < 15000 && running_sample_dialogs() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(running_sample_dialogs(), 0u);
}

TEST(SampleDialog, StoppingCancelsAndJoinsEveryWorker) {
    // The gates are declared before the slots and so are destroyed after them.
    Gate a, b;
    SampleDialogSlot s1, s2;
    spawn_sample_dialog(s1, a.chooser());
    spawn_sample_dialog(s2, b.chooser());
    EXPECT_EQ(running_sample_dialogs(), 2u);
    stop_sample_dialogs();
    // Checked at once, without a wait: the stop returns only after the workers have ended.
    EXPECT_EQ(running_sample_dialogs(), 0u);
    // Stopping leaves the slot occupied; its owner still gets a result, `PickFailed` rather than
    // `Idle`.
    EXPECT_TRUE(std::holds_alternative<dialog::PickFailed>(poll_sample_dialog(s1)));
}

}  // namespace
}  // namespace kivel::faceplate
