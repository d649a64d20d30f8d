// The KDE chooser for real under the suite's X server, driven with xdotool: its filter shows the
// WAV files of both cases, a typed path comes back picked and Escape is a cancel. And the order:
// with only kdialog on PATH, the desktop dialog falls back to it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>

#include "kivel/faceplate/sample_dialog.hpp"
#include "kivel/platform/spawn.hpp"
#include "kivel/test_support/skip.hpp"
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

// Focuses the chooser's window (its title starts with ours); false while it is not there yet
// or no longer: the window can be found by its name before it is mapped, when focusing fails.
bool focus_chooser() {
    auto found = run({"xdotool", "search", "--name", "^Load sample"});
    if (!found) return false;
    const std::string id = found->substr(0, found->find('\n'));
    return !id.empty() && run({"xdotool", "windowfocus", "--sync", id}).has_value();
}

// XTest input to the focused window (Qt ignores events sent to a window directly).
bool key(const std::string& keys) { return run({"xdotool", "key", keys}).has_value(); }

// The chooser's window has focus before its name field does, and keys typed before that are
// lost. So the keys are sent again until they are seen: the field's text, selected, is the X
// primary selection, and the answer goes only once it holds exactly `path`. An empty `path`
// sends Escape alone, again until the chooser ends. The deadline is generous; the chooser is
// polled, never waited on for a fixed time.
bool answer_chooser(std::future<ChooserOutcome>& chooser, const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (chooser.wait_for(std::chrono::milliseconds(100)) == std::future_status::ready) return true;
        if (!focus_chooser()) continue;
        if (path.empty()) {
            key("Escape");
            continue;
        }
        if (!key("ctrl+a") || !run({"xdotool", "type", "--delay", "10", path}) || !key("ctrl+a")) continue;
        const auto typed = run({"timeout", "10", "xclip", "-o", "-selection", "primary"});
        if (typed && *typed == path) key("Return");
    }
    return false;
}

TEST(KDialog, ARealChooserPicksATypedPathAndEscapeCancels) {
    if (std::getenv("DISPLAY") == nullptr) KIVEL_SKIP() << "no X display";
    if (!on_path("kdialog") || !on_path("xdotool") || !on_path("xclip"))
        KIVEL_SKIP() << "kdialog, xdotool or xclip is not installed";
    test_support::TempDir dir("kivel-kdialog");
    const std::string wav = (dir.path / "kick.WAV").string();
    std::ofstream(wav) << "RIFF";
    const std::vector<std::vector<std::string>> kde = {default_dialog_programs().at(1)};
    ASSERT_EQ(kde[0][0], "kdialog");
    const struct {
        std::string typed;
        Kind want;
    } cases[] = {{wav, Kind::picked}, {"", Kind::canceled}};
    for (const auto& c : cases) {
        std::atomic<bool> cancel{false};
        auto chooser = std::async(std::launch::async, [&] { return run_dialog_programs(kde, cancel); });
        if (!answer_chooser(chooser, c.typed)) {
            // The chooser is killed, or the future's end would wait on it.
            cancel = true;
            chooser.wait();
            FAIL() << "the chooser did not answer " << (c.typed.empty() ? "Escape" : c.typed);
        }
        const ChooserOutcome got = chooser.get();
        EXPECT_EQ(got.kind, c.want) << c.typed;
        EXPECT_EQ(got.path, c.typed);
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
