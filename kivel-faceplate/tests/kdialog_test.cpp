// The KDE chooser for real under the suite's X server, driven with xdotool: its filter shows the
// WAV files of both cases, a typed path comes back picked and Escape is a cancel. And the order:
// with only kdialog on PATH, the desktop dialog falls back to it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "kivel/faceplate/sample_dialog.hpp"
#include "kivel/platform/spawn.hpp"
#include "kivel/test_support/temp_dir.hpp"

namespace kivel::faceplate {
namespace {

using Kind = ChooserOutcome::Kind;

std::optional<std::string> run(std::vector<std::string> argv) {
    auto child = platform::ChildProcess::spawn(argv, {.discard_stderr = true});
    if (!child) return std::nullopt;
    auto status = child->wait();
    if (!status || !status->success()) return std::nullopt;
    return child->output();
}

bool on_path(const std::string& program) {
    return run({"sh", "-c", "command -v " + program}).has_value();
}

// Waits for the chooser's window (its title starts with ours), focuses it and types `keys`.
bool answer_dialog(const std::vector<std::string>& keys) {
    // The window can be found by its name before it is mapped, when focusing it still fails:
    // both are tried again until they succeed.
    bool focused = false;
    for (int i = 0; i < 300 && !focused; ++i) {
        std::string id;
        if (auto found = run({"xdotool", "search", "--name", "^Load sample"})) id = found->substr(0, found->find('\n'));
        focused = !id.empty() && run({"xdotool", "windowfocus", "--sync", id}).has_value();
        if (!focused) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!focused) return false;
    // The window has focus before its line edit does: keys typed at once can be lost.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const std::string& k : keys) {
        // XTest input to the focused window (Qt ignores events sent to a window directly).
        const bool typed = k.starts_with("key:") ? run({"xdotool", "key", k.substr(4)}).has_value()
                                                  : run({"xdotool", "type", "--delay", "10", k}).has_value();
        if (!typed) return false;
    }
    return true;
}

TEST(KDialog, ARealChooserPicksATypedPathAndEscapeCancels) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    if (!on_path("kdialog") || !on_path("xdotool")) GTEST_SKIP() << "kdialog or xdotool is not installed";
    test_support::TempDir dir("kivel-kdialog");
    const std::string wav = (dir.path / "kick.WAV").string();
    std::ofstream(wav) << "RIFF";
    const std::vector<std::vector<std::string>> kde = {default_dialog_programs().at(1)};
    ASSERT_EQ(kde[0][0], "kdialog");
    const struct {
        std::vector<std::string> keys;
        Kind want;
        std::string path;
    } cases[] = {{{wav, "key:Return"}, Kind::picked, wav}, {{"key:Escape"}, Kind::canceled, ""}};
    for (const auto& c : cases) {
        std::atomic<bool> cancel{false};
        auto chooser = std::async(std::launch::async, [&] { return run_dialog_programs(kde, cancel); });
        const bool answered = answer_dialog(c.keys);
        if (!answered) cancel = true;  // kills the chooser, so the test never hangs on it
        if (chooser.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            // Keys that never reached it: the chooser is killed, or the future's end would wait on it.
            cancel = true;
            chooser.wait();
            FAIL() << "the chooser did not answer " << c.keys.front();
        }
        const ChooserOutcome got = chooser.get();
        ASSERT_TRUE(answered) << "no chooser window";
        EXPECT_EQ(got.kind, c.want) << c.keys.front();
        EXPECT_EQ(got.path, c.path);
    }
}

TEST(KDialog, WithoutZenityTheDesktopDialogRunsKdialogWithTitleAndFilter) {
    test_support::TempDir dir("kivel-kdialog");
    const std::string stub = (dir.path / "kdialog").string();
    // Prints its arguments one a line, as a path would come.
    std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s|' \"$a\"; done\n";
    ::chmod(stub.c_str(), 0755);
    const char* saved = std::getenv("PATH");
    const std::string keep = saved ? saved : "";
    ::setenv("PATH", dir.path.c_str(), 1);
    const std::atomic<bool> no_cancel{false};
    const ChooserOutcome got = pick_wav_file(no_cancel);
    ::setenv("PATH", keep.c_str(), 1);
    EXPECT_EQ(got.kind, Kind::picked);
    EXPECT_EQ(got.path, "--title|Load sample\u2026|--getopenfilename|.|WAV audio (*.wav *.WAV)|");
}

}  // namespace
}  // namespace kivel::faceplate
