/*
 * Checks directive parsing and the diagnostics flag in process, and start-up, log files and
 * failure handling through a probe program run as a child. run_probe gives the child its own
 * folder, environment and list of commands, then returns its pid, wait status and standard output.
 * The pid matters because log file names contain it: log_of builds the path from it, and the tests
 * read that file once the child has ended. Most of these tests point HOME at a temporary folder,
 * which keeps their logs apart from those of the user.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kivel/observability/log.hpp"
#include "kivel/observability/observability.hpp"

#include "kivel/test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kivel::observability;

namespace {

// Gives the shared helper a default constructor, so a test can simply declare one.
struct TempDir : kivel::test_support::TempDir {
  TempDir() : kivel::test_support::TempDir("kivel-obs") {}
};

using kivel::test_support::slurp;

// `status` is the raw value from waitpid and has to be read through WIFEXITED, WEXITSTATUS and the
// like.
struct Run {
  pid_t pid = 0;
  int status = 0;
  std::string out;
};

// Starts the probe in `cwd` with exactly the given environment and waits for it.
Run run_probe(const fs::path& cwd, std::vector<std::string> env, std::vector<std::string> args) {
  int pipe_fd[2];
  EXPECT_EQ(::pipe(pipe_fd), 0);
  Run run;
  // The child sends its standard output into the pipe, changes folder and becomes the probe. Exit
  // code 99 means the folder change failed, and 98 that the probe could not be started.
  run.pid = ::fork();
  if (run.pid == 0) {
    ::dup2(pipe_fd[1], 1);
    ::close(pipe_fd[0]);
    if (::chdir(cwd.c_str()) != 0) ::_exit(99);
    // argv and envp point into the strings of `args` and `env`, which live until execve. Both
    // lists must end in a null pointer.
    std::vector<char*> argv{const_cast<char*>(KIVEL_OBSERVABILITY_PROBE)};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // execve passes exactly this list on, so a HOME or KIVEL_LOG set for the test program does not
    // reach the probe.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ::execve(KIVEL_OBSERVABILITY_PROBE, argv.data(), envp.data());
    ::_exit(98);
  }
  ::close(pipe_fd[1]);
  // The parent has closed its write end above, or read would not see the end of the output.
  // Reading comes before waitpid because a child facing a full pipe would block and not exit.
  char buf[256];
  ssize_t n;
  while ((n = ::read(pipe_fd[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<std::size_t>(n));
  ::close(pipe_fd[0]);
  ::waitpid(run.pid, &run.status, 0);
  return run;
}

// For home `/h`, app `synth` and pid 42 this gives `/h/.kivel/logs/synth-42.log`.
fs::path log_of(const fs::path& home, std::string_view app, pid_t pid) {
  return home / ".kivel" / "logs" / (std::string(app) + "-" + std::to_string(pid) + ".log");
}

}  // namespace

// Each case asks whether an event of `level` for `target` passes the filter in `text`. For texts
// that must not parse, the last three columns are unused.
TEST(LogFilterTest, DirectivesAndTargets) {
  struct Case {
    const char* text;
    bool parses;
    Level level;
    const char* target;
    bool enabled;
  };
  // A bare level applies to targets without a directive of their own. `telemetry=debug` also
  // covers `telemetry::inner` but not `telemetryx`, and `a::b=trace` decides for `a::b::c` over
  // `a=warn`. Without a bare level, other targets pass at error but not at warn. One bad part
  // makes the whole text fail.
  const Case cases[] = {
      {"info", true, Level::info, "kivel_observability", true},
      {"warn", true, Level::info, "kivel_observability", false},
      {"WARN", true, Level::warn, "x", true},
      {"warn,telemetry=debug", true, Level::debug, "telemetry", true},
      {"warn,telemetry=debug", true, Level::debug, "telemetry::inner", true},
      {"warn,telemetry=debug", true, Level::info, "telemetryx", false},
      {"info,a=off", true, Level::error, "a::b", false},
      {"info,a=warn,a::b=trace", true, Level::debug, "a::b::c", true},
      {"a=info", true, Level::warn, "other", false},
      {"a=info", true, Level::error, "other", true},
      {"nonsense", false, Level::info, "", false},
      {"info,=debug", false, Level::info, "", false},
      {"info,a=loud", false, Level::info, "", false},
      {"", false, Level::info, "", false},
  };
  for (const auto& c : cases) {
    auto f = LogFilter::parse(c.text);
    ASSERT_EQ(f.has_value(), c.parses) << c.text;
    if (f) {
      EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.text << " " << c.target;
    }
  }
}

// Surrounding white space is ignored, and then just the text `0` means off. Other content, an
// empty text and no text at all leave diagnostics on.
TEST(DiagnosticsFlag, OnlyZeroTurnsItOff) {
  EXPECT_FALSE(diagnostics_flag_from_text(std::string(" 0 ")));
  EXPECT_FALSE(diagnostics_flag_from_text(std::string("0\n")));
  EXPECT_FALSE(diagnostics_flag_from_text(std::string("0")));
  EXPECT_TRUE(diagnostics_flag_from_text(std::string("false")));
  EXPECT_TRUE(diagnostics_flag_from_text(std::string("00")));
  EXPECT_TRUE(diagnostics_flag_from_text(std::string("")));
  EXPECT_TRUE(diagnostics_flag_from_text(std::string("1")));
  // The literal is split because `\xff0` would be read as one hex escape. The stray byte in front
  // keeps the text from counting as `0`.
  EXPECT_TRUE(diagnostics_flag_from_text(std::string("\xff" "0")));
  EXPECT_TRUE(diagnostics_flag_from_text(std::nullopt));
}

// The probe gets an empty environment, so its working folder stands in for the home folder.
TEST(ObservabilityInit, WithoutHomeTheLogLiesUnderTheCurrentFolder) {
  TempDir dir;
  auto run = run_probe(dir.path, {}, {"init:synth"});
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  const std::string log = slurp(log_of(dir.path, "synth", run.pid));
  EXPECT_NE(log.find("INFO kivel observability up kind=synth pid=" + std::to_string(run.pid)), std::string::npos) << log;
  EXPECT_EQ(log.find("kivel_observability"), std::string::npos) << "no target in the line";
  // An empty HOME counts as unset too.
  auto empty = run_probe(dir.path, {"HOME="}, {"init:mcp"});
  EXPECT_TRUE(fs::exists(log_of(dir.path, "mcp", empty.pid)));
}

// Start-up keeps the 20 newest logs and then adds its own.
TEST(ObservabilityInit, PrunesToTwentyLogsBeforeAddingItsOwn) {
  TempDir home;
  const fs::path logs = home.path / ".kivel" / "logs";
  fs::create_directories(logs);
  // Explicit times one minute apart make old0 the oldest and old24 the newest, whatever order the
  // files were created in.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(100);
  for (int i = 0; i < 25; ++i) {
    const fs::path p = logs / ("old" + std::to_string(i) + ".log");
    std::ofstream(p) << i;
    fs::last_write_time(p, base + std::chrono::minutes(i));
  }
  for (int i = 0; i < 3; ++i) std::ofstream(logs / ("note" + std::to_string(i) + ".txt")) << i;
  std::ofstream(logs / "SHOUT.LOG") << "x";
  // Older than the other logs, so it would be the first to go if the extension were matched
  // without regard to case.
  fs::last_write_time(logs / "SHOUT.LOG", base - std::chrono::hours(1));

  auto run = run_probe(home.path, {"HOME=" + home.path.string()}, {"init:synth"});
  ASSERT_TRUE(WIFEXITED(run.status));
  int logs_count = 0, txt = 0;
  for (const auto& e : fs::directory_iterator(logs)) {
    if (e.path().extension() == ".log") ++logs_count;
    if (e.path().extension() == ".txt") ++txt;
  }
  // 25 old logs less the 5 oldest leave 20, and the new log of the probe makes 21. SHOUT.LOG is
  // not in this count, as its extension is `.LOG`.
  EXPECT_EQ(logs_count, 21);
  EXPECT_EQ(txt, 3);
  EXPECT_TRUE(fs::exists(logs / "SHOUT.LOG"));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(fs::exists(logs / ("old" + std::to_string(i) + ".log"))) << i;
  EXPECT_TRUE(fs::exists(logs / "old5.log"));
  EXPECT_TRUE(fs::exists(log_of(home.path, "synth", run.pid)));
}

// Three runs: a plain level, a text that does not parse, and a level for one target.
TEST(ObservabilityInit, KivelLogFiltersAndABadDirectiveMeansInfo) {
  TempDir home;
  const std::string h = "HOME=" + home.path.string();
  auto warn = run_probe(home.path, {h, "KIVEL_LOG=warn"}, {"init:synth", "event|warn|x|careful", "event|info|x|chatty"});
  const std::string wlog = slurp(log_of(home.path, "synth", warn.pid));
  // The start-up line is an info event, so the warn filter drops it as well.
  EXPECT_EQ(wlog.find("kivel observability up"), std::string::npos);
  EXPECT_NE(wlog.find("WARN careful n=7"), std::string::npos) << wlog;
  EXPECT_EQ(wlog.find("chatty"), std::string::npos);

  auto bad = run_probe(home.path, {h, "KIVEL_LOG=loud!"}, {"init:synth", "event|debug|x|hidden"});
  const std::string blog = slurp(log_of(home.path, "synth", bad.pid));
  // Start-up line present and debug event absent: together they pin the fallback level to info.
  EXPECT_NE(blog.find("kivel observability up"), std::string::npos);
  EXPECT_EQ(blog.find("hidden"), std::string::npos);

  // The event goes to `bridge::tools`, which the directive for `bridge` covers, so debug passes
  // although the general level is warn.
  auto target = run_probe(home.path, {h, "KIVEL_LOG=warn,bridge=debug"}, {"init:synth", "event|debug|bridge::tools|seen"});
  EXPECT_NE(slurp(log_of(home.path, "synth", target.pid)).find("DEBUG seen"), std::string::npos);
}

TEST(ObservabilityInit, EventsBeforeTheSetUpAreWrittenWhenTheLogOpens) {
  TempDir home;
  auto run = run_probe(home.path, {"HOME=" + home.path.string(), "KIVEL_LOG=warn"},
                       {"event|error|bridge|early failure", "event|info|x|early chatter", "init:synth", "event|warn|x|late"});
  const std::string log = slurp(log_of(home.path, "synth", run.pid));
  const auto early = log.find("ERROR early failure n=7");
  EXPECT_NE(early, std::string::npos) << log;
  // Kept events are written before those logged after the set-up, so the order of the calls is
  // preserved.
  EXPECT_LT(early, log.find("WARN late n=7"));
  EXPECT_EQ(log.find("early chatter"), std::string::npos);  // the filter holds for kept events too

  // The buffer is bounded: the first events are kept and the rest counted.
  auto flood = run_probe(home.path, {"HOME=" + home.path.string()}, {"events:100", "init:synth"});
  // Of 100 events, k=0 to k=63 fill the 64 places, and the remaining 36 show up just as a number
  // in a warning.
  const std::string flog = slurp(log_of(home.path, "synth", flood.pid));
  EXPECT_NE(flog.find("INFO numbered k=63\n"), std::string::npos);
  EXPECT_EQ(flog.find("k=64"), std::string::npos);
  EXPECT_NE(flog.find("WARN 36 events before the log opened were dropped"), std::string::npos) << flog;
}

// A umask of 000 takes no permission bits away, so the modes found here are those the logging code
// asks for itself.
TEST(ObservabilityInit, LogFolderAndFileArePrivateWhateverTheUmask) {
  TempDir home;
  // A folder left world-writable by an earlier run under a lax umask is narrowed too.
  auto first = run_probe(home.path, {"HOME=" + home.path.string()}, {"umask:000", "init:synth"});
  const fs::path logs = home.path / ".kivel" / "logs";
  // Masking with perms::all leaves the read, write and execute bits and drops special ones such as
  // the sticky bit.
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(logs), fs::perms::owner_all);
  EXPECT_EQ(mode(log_of(home.path, "synth", first.pid)), fs::perms::owner_read | fs::perms::owner_write);
  // Opens up the existing folder, so the second run has to narrow it rather than create it.
  fs::permissions(logs, fs::perms::all);
  auto second = run_probe(home.path, {"HOME=" + home.path.string()}, {"umask:000", "init:synth"});
  EXPECT_EQ(mode(logs), fs::perms::owner_all);
  EXPECT_EQ(mode(log_of(home.path, "synth", second.pid)), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(ObservabilityInit, SecondInitChangesNothing) {
  TempDir home;
  auto run = run_probe(home.path, {"HOME=" + home.path.string()}, {"init:synth", "init:mcp"});
  EXPECT_TRUE(fs::exists(log_of(home.path, "synth", run.pid)));
  EXPECT_FALSE(fs::exists(log_of(home.path, "mcp", run.pid)));
  const std::string log = slurp(log_of(home.path, "synth", run.pid));
  // Equal first and last positions mean that the start-up line is not repeated.
  EXPECT_EQ(log.find("kivel observability up"), log.rfind("kivel observability up"));
}

// Each probe is a new process, so a value seen by a later run must have come from the file.
TEST(ObservabilityInit, DiagnosticsFileIsLoadedAndWritten) {
  TempDir home;
  const std::string h = "HOME=" + home.path.string();
  fs::create_directories(home.path / ".kivel");
  std::ofstream(home.path / ".kivel" / "diagnostics") << " 0\n";
  EXPECT_EQ(run_probe(home.path, {h}, {"init:synth", "print-diag"}).out, "0\n");
  std::ofstream(home.path / ".kivel" / "diagnostics") << "false";
  EXPECT_EQ(run_probe(home.path, {h}, {"init:synth", "print-diag"}).out, "1\n");

  auto off = run_probe(home.path, {h}, {"init:synth", "diag:0"});
  // The file is written as a bare digit without a newline, a form the next run reads back as off.
  EXPECT_EQ(slurp(home.path / ".kivel" / "diagnostics"), "0");
  EXPECT_NE(slurp(log_of(home.path, "synth", off.pid)).find("INFO diagnostics logging toggled on=false"),
            std::string::npos);
  EXPECT_EQ(run_probe(home.path, {h}, {"init:synth", "print-diag"}).out, "0\n");
  (void)run_probe(home.path, {h}, {"diag:1"});
  // This run had no init command, so changing the flag writes the file even without the set-up.
  EXPECT_EQ(slurp(home.path / ".kivel" / "diagnostics"), "1");
}

TEST(ObservabilityInit, AnUnwritableLogFolderLeavesTheProcessRunning) {
  TempDir home;
  TempDir temp;
  // `.kivel` is a file: no folder and no log can be made under it.
  std::ofstream(home.path / ".kivel") << "x";
  // TMPDIR steers the fallback log folder into a folder the test owns and can inspect.
  const std::vector<std::string> env{"HOME=" + home.path.string(), "TMPDIR=" + temp.path.string()};
  auto run = run_probe(home.path, env, {"init:synth", "event|info|x|kept", "print-diag"});
  ASSERT_TRUE(WIFEXITED(run.status));
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  // No diagnostics file can exist below a plain file, so the flag keeps its default, on.
  EXPECT_EQ(run.out, "1\n");
  // The log goes to a private folder of this user's under the temporary folder, and says why.
  const fs::path fallback = temp.path / ("kivel-logs-" + std::to_string(::geteuid()));
  const fs::path file = fallback / ("synth-" + std::to_string(run.pid) + ".log");
  const std::string log = slurp(file);
  EXPECT_NE(log.find("INFO kept"), std::string::npos) << log;
  EXPECT_NE(log.find("WARN the log folder " + (home.path / ".kivel" / "logs").string() + " cannot be used (cannot create folder " +
                     (home.path / ".kivel").string()),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("); this log is " + file.string()), std::string::npos) << log;
  EXPECT_EQ(fs::status(fallback).permissions() & fs::perms::all, fs::perms::owner_all);

  // That name taken by a link: a fresh private folder of its own instead, never the link's target.
  fs::remove_all(fallback);
  // The link takes the expected fallback name. If the probe followed it, the log would turn up in
  // `elsewhere`, which must stay empty.
  fs::create_directory(temp.path / "elsewhere");
  fs::create_directory_symlink(temp.path / "elsewhere", fallback);
  run = run_probe(home.path, env, {"init:synth", "event|info|x|kept"});
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
  EXPECT_TRUE(fs::is_empty(temp.path / "elsewhere"));
  std::string fresh;
  // The name of the fresh folder is not known in advance, so the test looks for a real folder with
  // the prefix and skips the link. If none is found, `fresh` stays empty and the last check fails.
  for (const auto& entry : fs::directory_iterator(temp.path)) {
    if (entry.path().filename().string().starts_with("kivel-logs-") && !entry.is_symlink()) {
      EXPECT_EQ(entry.status().permissions() & fs::perms::all, fs::perms::owner_all);
      fresh = slurp(entry.path() / ("synth-" + std::to_string(run.pid) + ".log"));
    }
  }
  EXPECT_NE(fresh.find("INFO kept"), std::string::npos) << fresh;
}

// The exit status of 0 shows that the failure in the thread was contained and did not end the
// process.
TEST(Panic, ACaughtThreadFailureIsLoggedWithABacktrace) {
  TempDir home;
  auto run = run_probe(home.path, {"HOME=" + home.path.string()}, {"init:synth", "panic-thread"});
  ASSERT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
  const std::string log = slurp(log_of(home.path, "synth", run.pid));
  // The later searches start at this position, so text from earlier events cannot satisfy them.
  const auto at = log.find("ERROR PANIC: panicked at ");
  ASSERT_NE(at, std::string::npos) << log;
  // Frame 0 has to follow directly on the line after the message, which ties the backtrace to this
  // failure.
  EXPECT_NE(log.find("worker failed\n  0: ", at), std::string::npos) << log;
  EXPECT_NE(log.find("location=", at), std::string::npos);
  EXPECT_NE(log.find("observability_probe.cpp:", at), std::string::npos);
}

TEST(Panic, AProgramsTerminateHandlerLogsThenChains) {
  TempDir home;
  auto run = run_probe(home.path, {"HOME=" + home.path.string()}, {"init:mcp", "terminate"});
  // The previous handler (the standard one) still ends the program.
  ASSERT_TRUE(WIFSIGNALED(run.status));
  // The standard terminate handler calls abort, so the child dies by SIGABRT instead of exiting.
  // The checks below show that the event had reached the file by then.
  EXPECT_EQ(WTERMSIG(run.status), SIGABRT);
  const std::string log = slurp(log_of(home.path, "mcp", run.pid));
  EXPECT_NE(log.find("PANIC: panicked at "), std::string::npos) << log;
  EXPECT_NE(log.find("uncaught in worker"), std::string::npos);
}
