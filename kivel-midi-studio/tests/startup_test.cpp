// The program's start: its command line, the demo melody, the icon, and the program itself run
// with a home of its own (usage errors, the window failure without a display, headless serving).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <utility>

#include "kivel/midi_studio/startup.hpp"
#include "kivel/test_support/temp_home.hpp"

namespace kivel::midi_studio {
namespace {

// Tests the start-up functions directly, then runs the built program as a child process in a
// temporary home. Program starts the child with its standard error on a pipe, and kills and reaps
// it if it is still running at the end. The tests read the expected lines first, then check the
// exit status, the descriptor file named in the serving line, or both. Waiting for the exit clears
// the process id, so a test that needs the id takes it before.
TEST(StudioArgs, SwitchesHelpAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    bool demo, headless;
  };
  for (const Case& c : {Case{{}, false, false}, Case{{"--demo"}, true, false}, Case{{"--headless"}, false, true},
                        Case{{"--headless", "--demo"}, true, true}}) {
    const ParsedArgs p = parse_studio_args(c.args);
    ASSERT_TRUE(p.args);
    EXPECT_EQ(p.args->demo, c.demo);
    EXPECT_EQ(p.args->headless, c.headless);
  }
  // Help gives no arguments, just as a usage error does; the status tells them apart, 0 against 2.
  // Its text is in out, while usage messages are in err.
  const ParsedArgs help = parse_studio_args({"--help"});
  EXPECT_FALSE(help.args);
  EXPECT_EQ(help.status, 0);
  for (const char* text : {"Standalone MIDI studio \u2014 MCP authorship, live piano-roll, .mid export", "--demo",
                           "Seed the focused document with a demo melody", "--headless",
                           "Run MCP only, no window (for tests / no display)", "Args"}) {
    EXPECT_NE(help.out.find(text), std::string::npos) << text;
  }
  // The rows cover an unknown long switch, a short one, a plain word, and a value given to a
  // switch that takes none.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--bogus"}, {"-d"}, {"song.mid"}, {"--demo=maybe"}}) {
    const ParsedArgs p = parse_studio_args(bad);
    EXPECT_FALSE(p.args) << bad[0];
    EXPECT_EQ(p.status, 2) << bad[0];
    EXPECT_TRUE(p.err.starts_with("kivel-midi-studio: ")) << p.err;
  }
}

TEST(StudioDemo, NineNotesOnTheFocusedSong) {
  const DocumentSetHandle set = DocumentSet::create(studio_instance_id(4242));
  EXPECT_EQ(set->entries[0].song_id, "midi_4242_1");
  // A tempo other than 120 shows that seeding sets it, rather than finding it already there.
  set->entries[0].song->song.bpm = 90.0;
  seed_demo(set);
  const midi::Song& song = set->entries[0].song->song;
  EXPECT_EQ(song.bpm, 120.0);
  ASSERT_EQ(song.tracks.size(), 1u);
  std::vector<midi::Note> want;
  const std::uint8_t scale[] = {60, 62, 64, 65, 67, 69, 71, 72};
  // The eight scale notes start one beat apart, at 480 ticks, and last 432 of them, which leaves a
  // gap of 48 before the next.
  for (std::uint64_t k = 0; k < 8; ++k) want.push_back({k * 480, 432, scale[k], 100});
  // The low note spans the eight beats, 8 × 480 = 3840. It starts at 0 but comes last, and the
  // comparison below depends on that order.
  want.push_back({0, 3840, 48, 78});
  EXPECT_EQ(song.tracks[0].notes, want);

  // A focus past the end leaves the set alone.
  const DocumentSetHandle other = DocumentSet::create("midi_1");
  other->focused = 5;
  seed_demo(other);
  EXPECT_TRUE(other->entries[0].song->song.tracks[0].notes.empty());
}

TEST(StudioIcon, ListedPixels) {
  const std::vector<std::uint8_t> icon = studio_icon();
  // 256 × 256 pixels of 4 bytes each. The test stops on another size, because the lookups below
  // index without a check.
  ASSERT_EQ(icon.size(), 262144u);
  auto at = [&](int x, int y) {
    // Rows follow each other from the top: pixel (20, 10) begins at (10 × 256 + 20) × 4 = 10320.
    const std::size_t i = (static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x)) * 4;
    return std::vector<int>{icon[i], icon[i + 1], icon[i + 2], icon[i + 3]};
  };
  using P = std::vector<int>;
  EXPECT_EQ(at(0, 0), (P{0, 0, 0, 0}));
  EXPECT_EQ(at(255, 255), (P{0, 0, 0, 0}));
  EXPECT_EQ(at(128, 128), (P{22, 24, 27, 255}));
  EXPECT_EQ(at(20, 10), (P{212, 212, 212, 255}));
  EXPECT_EQ(at(20, 30), (P{40, 40, 40, 255}));
  EXPECT_EQ(at(30, 253), (P{22, 24, 27, 255}));  // below the twelfth key
  EXPECT_EQ(at(102, 128), (P{36, 40, 44, 255}));
  EXPECT_EQ(at(100, 190), (P{111, 201, 141, 255}));
  // Column 102 has another colour at y 128, checked above. Here it matches its neighbour at 100,
  // so this shape is drawn over it.
  EXPECT_EQ(at(102, 190), (P{111, 201, 141, 255}));
  EXPECT_EQ(at(150, 140), (P{79, 195, 247, 255}));
  // Keys and grid stay inside the rounded square.
  EXPECT_EQ(at(8, 0), (P{0, 0, 0, 0}));
  // Ten pixels to the right, at (30, 253), the background is still there; here the corner's curve
  // has already cut it off.
  EXPECT_EQ(at(20, 253), (P{0, 0, 0, 0}));
  EXPECT_EQ(at(153, 255), (P{36, 40, 44, 255}));
}

// The program with a home of its own; standard error is read as it comes.
struct Program {
  pid_t pid = -1;
  int err = -1;
  int in = -1;  // the write end of a piped standard input; else it reads /dev/null
  std::string text;

  Program(const std::vector<std::string>& args, const std::string& home, bool piped_input = false) {
    // The second pair stays at -1 unless input is piped.
    int p[2], q[2] = {-1, -1};
    EXPECT_EQ(::pipe(p), 0);
    if (piped_input) {
      EXPECT_EQ(::pipe(q), 0);
    }
    pid = ::fork();
    if (pid == 0) {
      ::dup2(p[1], 2);
      ::close(p[0]);
      const int input = piped_input ? q[0] : ::open("/dev/null", O_RDONLY);
      ::dup2(input, 0);
      // The child must not keep the write end, or it would hold its own input open and not see the
      // end when the test closes its side.
      if (piped_input) ::close(q[1]);
      ::setenv("HOME", home.c_str(), 1);
      ::unsetenv("DISPLAY");  // no window system: the window path fails at once
      ::unsetenv("WAYLAND_DISPLAY");
      std::vector<char*> argv{const_cast<char*>(KIVEL_MIDI_STUDIO_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      // execv finds the end of the list by this null pointer.
      argv.push_back(nullptr);
      ::execv(KIVEL_MIDI_STUDIO_BINARY, argv.data());
      ::_exit(127);
    }
    ::close(p[1]);
    // The parent has just closed its copy of the write end; otherwise reading would not report the
    // end after the child is gone.
    err = p[0];
    if (piped_input) {
      ::close(q[0]);
      in = q[1];
    }
  }
  ~Program() {
    // SIGKILL cannot be caught, so the wait that follows is short, and it leaves no zombie behind.
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (err >= 0) ::close(err);
    if (in >= 0) ::close(in);
  }
  // Reads standard error until `lines` lines came or it closed (5 s at most).
  void read_lines(int lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buf[4096];
    while (std::count(text.begin(), text.end(), '\n') < lines && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{err, POLLIN, 0};
      // Waiting in steps of 100 ms lets the loop look at the deadline again when nothing arrives.
      if (::poll(&fd, 1, 100) <= 0) continue;
      const ssize_t n = ::read(err, buf, sizeof buf);
      if (n <= 0) break;
      // One read can bring more lines than asked for, and they are kept as well.
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  int wait_exit() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child has been reaped and its number may go to another process, so the destructor must
    // not signal it.
    pid = -1;
    // An end by signal gives -1, which matches no exit status expected here.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Stops at the dash, because the test cannot know the digits that follow it in the file name.
std::string serving_line(pid_t pid, const std::filesystem::path& home) {
  return "kivel-midi-studio [midi_" + std::to_string(pid) + "] serving MCP at " + (home / ".kivel/instances").string() +
         "/" + std::to_string(pid) + "-";
}

TEST(StudioProgram, AnUnknownSwitchEndsItBeforeAnythingElse) {
  test_support::TempHome home("kivel_studio_bad_switch");
  Program p({"--headless", "--bogus"}, home.path.string());
  // Asks for more lines than a usage error should print, so that reading goes on until the program
  // closes its standard error.
  p.read_lines(100);
  EXPECT_EQ(p.wait_exit(), 2);
  EXPECT_TRUE(p.text.starts_with("kivel-midi-studio: ")) << p.text;
  EXPECT_NE(p.text.find("--bogus"), std::string::npos) << p.text;
  // No .kivel folder in the home shows that the bad switch stopped the program before it began to
  // serve.
  EXPECT_FALSE(std::filesystem::exists(home.path / ".kivel"));
}

TEST(StudioProgram, WithoutADisplayItEndsWithTheWindowError) {
  test_support::TempHome home("kivel_studio_window");
  Program p({"--demo"}, home.path.string());
  p.read_lines(2);
  // Taken now because wait_exit sets the member to -1, and the serving line contains the id.
  const int pid = p.pid;
  EXPECT_EQ(p.wait_exit(), 1);
  EXPECT_TRUE(p.text.starts_with(serving_line(pid, home.path))) << p.text;
  // The newline in front requires the error to begin a line of its own after the serving line.
  EXPECT_NE(p.text.find("\nkivel-midi-studio: window error: "), std::string::npos)
      << p.text;
}

TEST(StudioProgram, HeadlessItServesOnItsOwnThreadUntilKilled) {
  test_support::TempHome home("kivel_studio_headless");
  Program p({"--headless"}, home.path.string());
  p.read_lines(2);
  // The serving line names "<pid>-<8 hex digits>.json", then the headless line follows.
  const std::string first = serving_line(p.pid, home.path);
  const std::string last = ".json\nkivel-midi-studio: headless (MCP only, no window)\n";
  // The total length leaves room for exactly eight digits between the two known parts, so the
  // substr below takes just those.
  ASSERT_EQ(p.text.size(), first.size() + 8 + last.size()) << p.text;
  EXPECT_TRUE(p.text.starts_with(first)) << p.text;
  EXPECT_TRUE(p.text.ends_with(last)) << p.text;
  const std::string hex = p.text.substr(first.size(), 8);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  const std::string descriptor = p.text.substr(p.text.find(" at ") + 4, p.text.find('\n') - p.text.find(" at ") - 4);
  // The line can be printed before the file is there, so the test waits up to 1500 × 20 ms = 30 s.
  for (int i = 0; i < 1500 && !std::filesystem::exists(descriptor); ++i) ::usleep(20000);
  EXPECT_TRUE(std::filesystem::exists(descriptor));
  bool named = false;
  // Linux lists the threads of a process under task, with the thread's name in comm. The name
  // looked for has 15 characters, the most that the kernel keeps.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(p.pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    named = named || name == "kivel-mcp-serve";
  }
  EXPECT_TRUE(named);
  ::usleep(100000);
  // With WNOHANG, 0 means that the child exists and has not ended; its id would come back if it
  // had.
  EXPECT_EQ(::waitpid(p.pid, nullptr, WNOHANG), 0);  // still running
}

// Each orderly end of a headless studio removes its descriptor and exits with status 0.
TEST(StudioProgram, HeadlessEndsInOrderOnSignalsAndEndOfInput) {
  enum class End { term, interrupt, end_of_input };
  for (const End end : {End::term, End::interrupt, End::end_of_input}) {
    // Shows in a failure which end was being tried: 0 for term, 1 for interrupt, 2 for end of
    // input.
    SCOPED_TRACE(static_cast<int>(end));
    test_support::TempHome home("kivel_studio_ends");
    // Input is piped so that the test decides when it ends.
    Program p({"--headless"}, home.path.string(), true);
    p.read_lines(2);
    const std::string descriptor = p.text.substr(p.text.find(" at ") + 4, p.text.find('\n') - p.text.find(" at ") - 4);
    for (int i = 0; i < 1500 && !std::filesystem::exists(descriptor); ++i) ::usleep(20000);
    ASSERT_TRUE(std::filesystem::exists(descriptor)) << p.text;
    if (end == End::end_of_input) {
      ASSERT_EQ(::write(p.in, "x\n", 2), 2);  // input that is not the end keeps it serving
      ::usleep(200000);
      EXPECT_EQ(::waitpid(p.pid, nullptr, WNOHANG), 0);
      ::close(std::exchange(p.in, -1));
    } else {
      ::kill(p.pid, end == End::term ? SIGTERM : SIGINT);
    }
    // Status 0 after a signal means that the program handled it, since dying from it would come
    // back as -1.
    EXPECT_EQ(p.wait_exit(), 0);
    // The program has already ended here, so the file has to be gone without further waiting.
    EXPECT_FALSE(std::filesystem::exists(descriptor));
  }
}

}  // namespace
}  // namespace kivel::midi_studio
