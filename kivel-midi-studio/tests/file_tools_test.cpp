// export_mid and import_mid against real files in a private temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "kivel/midi/song_file.hpp"
#include "support.hpp"

namespace kivel::midi_studio {
namespace {

namespace fs = std::filesystem;
using test::SongTools;

// Runs export_mid and import_mid on real files and checks the answers, the bytes on disk and the
// song in memory. Before each test a fresh folder is made and TMPDIR is pointed at it, so that the
// default export path falls inside it; afterwards the old value is put back and the folder is
// removed. The environment belongs to the whole process, so these tests can't run side by side in
// one process. Tests lay out files with `spit`, call tools through SongTools and read results with
// `slurp`; the refusals also check that what was there before is unchanged.
class FileTools : public ::testing::Test {
protected:
  void SetUp() override {
    // A writable array, since mkdtemp puts the real name over the six X's.
    char pattern[] = "/tmp/kivel_midi_files_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The value is copied into a string before setenv runs, because changing the variable may
    // invalidate the pointer getenv returned.
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_tmpdir_ = old;
    ::setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    // An empty optional means TMPDIR was not set before, so it is removed again, not set to an
    // empty string.
    if (old_tmpdir_) {
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // With an error code remove_all reports a failure without throwing, and the result is ignored.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // A file that can't be opened reads as an empty string, so a comparison with expected bytes
  // fails instead of throwing.
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next tool call. An existing file is overwritten.
  static void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
  // The path goes into the JSON text unescaped, so it must hold no quotes or backslashes.
  std::string call_args(const char* key, const std::string& path) const { return "{\"" + std::string(key) + "\":\"" + path + "\"}"; }

  std::string dir_;
  std::optional<std::string> old_tmpdir_;
};

TEST_F(FileTools, ExportToTheDefaultPath) {
  SongTools s;
  const std::string path = dir_ + "/kivel-studio/song.mid";
  EXPECT_EQ(s.text("export_mid", "{}"), R"({"bytes":65,"notes":0,"path":")" + path + R"("})");
  EXPECT_EQ(slurp(path), *midi::write_smf(s.copy()));
  struct stat st{};
  ASSERT_EQ(::stat((dir_ + "/kivel-studio").c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be 0700, a folder open to its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  ASSERT_TRUE(s.call("clear", "{}"));
  // A null path means the default path, as an absent one does. The cleared song has lost its one
  // track, which makes the file 24 bytes shorter: 65 - 24 = 41.
  EXPECT_EQ(s.text("export_mid", R"({"path":null})"), R"({"bytes":41,"notes":0,"path":")" + path + R"("})");
}

TEST_F(FileTools, ExportCreatesFoldersAndRefusesWhatItMustNotWrite) {
  SongTools s;
  const std::string nested = dir_ + "/a/b/x.MIDI";
  // The missing folders a and b are made on the way, and the ending is accepted in capitals.
  EXPECT_TRUE(s.call("export_mid", call_args("path", nested)));
  EXPECT_EQ(slurp(nested).substr(0, 4), "MThd");
  EXPECT_TRUE(s.call("export_mid", call_args("path", nested)));  // a MIDI file in the way is replaced

  // A plain file stands where a folder is needed, so the export fails while making folders, before
  // any question about x.mid itself.
  spit(dir_ + "/plain", "text");
  EXPECT_EQ(s.call("export_mid", call_args("path", dir_ + "/plain/x.mid")).error(),
            "could not create " + dir_ + "/plain: Not a directory");
  EXPECT_EQ(s.call("export_mid", call_args("path", dir_ + "/notes.txt")).error(),
            "could not write " + dir_ + "/notes.txt: the file name must end in .mid or .midi");
  // A name that is nothing but the ending does not count as ending in .mid.
  EXPECT_EQ(s.call("export_mid", call_args("path", dir_ + "/.mid")).error(),
            "could not write " + dir_ + "/.mid: the file name must end in .mid or .midi");
  // A relative path would write into the studio's working folder.
  for (const char* relative : {"song.mid", "./song.mid", "../song.mid", ""}) {
    // The empty path is refused like the other relative ones; unlike null, it does not select the
    // default path.
    EXPECT_EQ(s.call("export_mid", call_args("path", relative)).error(),
              std::string("could not write ") + relative + ": not an absolute path")
        << relative;
  }
  EXPECT_FALSE(fs::exists("song.mid"));
  // A good ending is not enough to replace a file: the one in the way must itself be a MIDI file.
  // This one holds text and must keep it. A folder with such a name is refused in the same words.
  spit(dir_ + "/keep.mid", "precious text");
  EXPECT_EQ(s.call("export_mid", call_args("path", dir_ + "/keep.mid")).error(),
            "could not write " + dir_ + "/keep.mid: not replacing a file that is not a Standard MIDI File");
  EXPECT_EQ(slurp(dir_ + "/keep.mid"), "precious text");
  fs::create_directory(dir_ + "/folder.mid");
  EXPECT_EQ(s.call("export_mid", call_args("path", dir_ + "/folder.mid")).error(),
            "could not write " + dir_ + "/folder.mid: not replacing a file that is not a Standard MIDI File");

  // The default folder must be this user's own: a symbolic link there is refused.
  fs::create_directory(dir_ + "/elsewhere");
  // The link leads to a folder that exists, so an export that followed it would succeed and leave
  // song.mid there.
  fs::create_directory_symlink(dir_ + "/elsewhere", dir_ + "/kivel-studio");
  EXPECT_EQ(s.call("export_mid", "{}").error(),
            "could not create " + dir_ + "/kivel-studio: " + dir_ + "/kivel-studio is a symbolic link");
  EXPECT_FALSE(fs::exists(dir_ + "/elsewhere/song.mid"));
}

TEST_F(FileTools, RoundTripKeepsTheSummaryAndMidoAgrees) {
  SongTools s("Piano");
  ASSERT_TRUE(s.call("set_tempo", R"({"bpm":120})"));
  ASSERT_TRUE(s.call("add_track", R"({"name":"Bass","channel":5})"));
  ASSERT_TRUE(s.call("add_notes", R"({"track":0,"notes":[{"name":"C4","start_beat":0,"len_beat":1},)"
                                  R"({"name":"E4","start_beat":0,"len_beat":1},{"name":"G4","start_beat":1,"len_beat":2}]})"));
  ASSERT_TRUE(s.call("add_notes", R"({"track":1,"notes":[{"pitch":36,"start_tick":0,"len_tick":1920,"velocity":90}]})"));
  const std::string path = dir_ + "/round.mid";
  // The text of inspect_song stands for the whole song in the comparisons after the import.
  const std::string before = s.text("inspect_song", "{}");
  auto exported = s.call("export_mid", call_args("path", path));
  ASSERT_TRUE(exported);
  EXPECT_EQ(test::T(*exported->if_object()->find("notes")), "4");

  // Starting from a song with another name shows that the import replaces it. The import answers
  // with the same summary that inspect_song gives.
  SongTools other("x");
  EXPECT_EQ(other.text("import_mid", call_args("path", path)), before);
  EXPECT_EQ(other.text("inspect_song", "{}"), before);

  // This needs python3 with mido installed; without them nothing is printed and the test fails.
  // The path is not quoted for the shell, which works because it holds no spaces or special
  // characters.
  const std::string cmd = "/usr/bin/python3 -c \"import mido,sys; m=mido.MidiFile(sys.argv[1]); "
                          "print(m.type, m.ticks_per_beat, len(m.tracks), sum(1 for t in m.tracks for x in t if "
                          "x.type=='note_on'), sum(1 for t in m.tracks for x in t if x.type=='note_off'))\" " +
                          path;
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[128] = {};
  // The result is kept and not asserted at once, so that the pipe is closed before a failure can
  // leave the test.
  const bool got = std::fgets(line, sizeof line, p) != nullptr;
  ::pclose(p);
  ASSERT_TRUE(got);
  // Format 1, 480 ticks per beat, and three tracks for the song's two, so the file holds one track
  // more. The 3 + 1 notes give four note-ons and four real note-offs; mido would count a note-on
  // of velocity 0 as a note-on.
  EXPECT_STREQ(line, "1 480 3 4 4\n");
}

TEST_F(FileTools, ImportFailuresLeaveTheSongUnchanged) {
  SongTools s;
  ASSERT_TRUE(s.call("add_notes", R"({"track":0,"notes":[{"pitch":60,"start_tick":0,"len_tick":10}]})"));
  // Compared once at the very end, so a change made by any of the refused imports shows up.
  const midi::Song before = s.copy();
  const std::string missing = dir_ + "/missing.mid";
  EXPECT_EQ(s.call("import_mid", call_args("path", missing)).error(),
            "could not read " + missing + ": No such file or directory");
  spit(dir_ + "/text.mid", "hello");
  EXPECT_EQ(s.call("import_mid", call_args("path", dir_ + "/text.mid")).error(),
            "not a valid .mid: invalid midi: no MThd header chunk");
  // A FIFO with no writer would block a plain open forever.
  const std::string fifo = dir_ + "/pipe.mid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(s.call("import_mid", call_args("path", fifo)).error(), "could not read " + fifo + ": not a regular file");

  // A two-bar song whose header says 0 ticks per quarter note.
  midi::Song two_bars;
  two_bars.tracks.push_back(midi::Track{"Keys", {{0, 1920, 60, 100}, {1920, 1920, 64, 100}}, 0});
  std::string zero_division = *midi::write_smf(two_bars);
  // The division is the last two bytes of the 14-byte header: "MThd" takes 4, the length 4, the
  // format 2 and the track count 2, which puts it at offsets 12 and 13.
  zero_division[12] = zero_division[13] = 0;
  spit(dir_ + "/zero.mid", zero_division);
  const auto zero = s.call("import_mid", call_args("path", dir_ + "/zero.mid"));
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "not a valid .mid: malformed midi: header gives a division of 0 ticks per quarter note");

  // Notes ending past the last tick: a note-on at the largest delta, released one tick later.
  std::vector<std::vector<midi::SmfEvent>> tracks(1);
  midi::SmfEvent on;
  on.kind = midi::SmfEventKind::note_on;
  // 268435455 is 0x0FFFFFFF, the largest value a MIDI delta time can hold in its four bytes of
  // seven bits. The release one tick later ends the note at 268435456, one past the limit.
  on.delta = 268435455;
  on.key = 60;
  on.velocity = 100;
  midi::SmfEvent off = on;
  off.kind = midi::SmfEventKind::note_off;
  off.delta = 1;
  tracks[0] = {on, off, midi::SmfEvent{}};
  std::string bytes;
  ASSERT_TRUE(midi::write_smf_file(0, midi::SmfTiming{}, tracks, bytes));
  spit(dir_ + "/long.mid", bytes);
  EXPECT_EQ(s.call("import_mid", call_args("path", dir_ + "/long.mid")).error(),
            "could not import " + dir_ + "/long.mid: its notes end past tick 268435455");

  // One note more than a song holds.
  tracks[0].clear();
  // Notes of one tick, end to end, finish at tick 1048577, far below the limit on ticks, so only
  // their number can be the reason for the refusal.
  on.delta = 0;
  off.delta = 1;
  // The comparison includes the limit, so the loop runs 1048576 + 1 times and makes 1048577 notes.
  for (std::uint64_t i = 0; i <= kMaxNotesPerSong; ++i) {
    tracks[0].push_back(on);
    tracks[0].push_back(off);
  }
  bytes.clear();
  ASSERT_TRUE(midi::write_smf_file(0, midi::SmfTiming{}, tracks, bytes));
  spit(dir_ + "/many.mid", bytes);
  EXPECT_EQ(s.call("import_mid", call_args("path", dir_ + "/many.mid")).error(),
            "could not import " + dir_ + "/many.mid: the file holds 1048577 notes, more than a song holds (1048576)");
  EXPECT_EQ(s.copy(), before);
}

// However a song came by a ppq of no ticks, no file with a division of 0 is written.
TEST_F(FileTools, ExportNeverWritesADivisionOfZero) {
  SongTools s;
  {
    // The value is written straight into the song under its lock, and the block ends the lock
    // before the export works on the same song.
    std::lock_guard lock(s.song->mutex);
    s.song->song.ppq = 0;
  }
  const std::string path = dir_ + "/zero.mid";
  const auto exported = s.call("export_mid", call_args("path", path));
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error(), "could not write " + path + ": a division of 0 ticks per quarter note");
  // The refusal must not leave even an empty file behind.
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(FileTools, ImportTakesTheFilesResolution) {
  midi::Song song;
  // A resolution other than the usual 480 shows whether the import keeps the file's ticks or
  // rescales them.
  song.ppq = 96;
  song.tracks.push_back(midi::Track{"Keys", {{0, 96, 60, 100}}, 0});
  spit(dir_ + "/96.mid", *midi::write_smf(song));
  SongTools s;
  ASSERT_TRUE(s.call("import_mid", call_args("path", dir_ + "/96.mid")));
  EXPECT_EQ(s.copy().ppq, 96);
  // Beats are converted with the imported resolution: beat 1 is tick 96 and one beat lasts 96
  // ticks, where 480 per beat would give 480 for both. The velocity left out becomes 100.
  ASSERT_TRUE(s.call("add_notes", R"({"track":0,"notes":[{"pitch":62,"start_beat":1,"len_beat":1}]})"));
  EXPECT_EQ(s.copy().tracks[0].notes[1], (midi::Note{96, 96, 62, 100}));
}

}  // namespace
}  // namespace kivel::midi_studio
