// The structure and note tools on one song: answers, failure texts, and songs left unchanged.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "kivel/midi_studio/midi_tools/tools/note_input.hpp"
#include "kivel/midi_studio/song_digest.hpp"
#include "support.hpp"

namespace kivel::midi_studio {
namespace {

using test::SongTools;

// Calls the tools by name with JSON text on a song held by a helper, then checks the answer or
// failure text and a copy of the song. This constant is the summary of an untouched song, the
// baseline for the inspect and add tests. Note conversion is tested apart from a song, while
// put_notes writes straight into one to set up a state that a tool then edits. The last tests
// compare the song's kept digest with one taken afresh, and calls that keep their arguments with
// calls that hand them over.
constexpr const char* kFresh =
    R"({"length_bars":0,"length_ticks":0,"note_count":0,"ppq":480,"tempo_bpm":120.0,"time_sig":[4,4],)"
    R"("tracks":[{"channel":0,"index":0,"name":"Untitled","note_count":0}]})";

TEST(StructureTools, InspectAndTempo) {
  SongTools s;
  // The tool does not look at its arguments: a string, a number and null get the same answer as an
  // empty object, although the published schema would refuse them.
  for (const char* args : {"{}", "\"x\"", "5", "null"}) EXPECT_EQ(s.text("inspect_song", args), kFresh);
  // The whole number 1 comes back as 1.0, since the tempo is held as a floating-point value.
  EXPECT_EQ(s.text("set_tempo", R"({"bpm":1})"),
            R"({"length_bars":0,"length_ticks":0,"note_count":0,"ppq":480,"tempo_bpm":1.0,"time_sig":[4,4],)"
            R"("tracks":[{"channel":0,"index":0,"name":"Untitled","note_count":0}]})");
  EXPECT_EQ(s.copy().bpm, 1.0);
  // Both ends of the range, 1 and 1000, are accepted; the next test tries values just outside
  // them.
  EXPECT_TRUE(s.call("set_tempo", R"({"bpm":1000})"));
  EXPECT_EQ(s.copy().bpm, 1000.0);
}

TEST(StructureTools, FailuresLeaveTheSongUnchanged) {
  SongTools s;
  // With a second track the indexes 0 and 1 exist, so 2 is the first one refused, and the messages
  // say "song has 2".
  ASSERT_TRUE(s.call("add_track", R"({"name":"b"})"));
  const midi::Song before = s.copy();
  struct Case {
    const char* tool;
    const char* args;
    const char* error;
  };
  // Some rows also fix the order of the checks. Numerator 0 with denominator 3 reports the
  // numerator, and quantize with track 9 and grid 0 reports the grid. An empty batch still fails
  // on a missing track. The tempo in a message is the value as given, down to the sign of -0.
  const Case cases[] = {
      {"set_tempo", R"({"bpm":0})", "bpm must be between 1 and 1000, got 0"},
      {"set_tempo", R"({"bpm":-120})", "bpm must be between 1 and 1000, got -120"},
      {"set_tempo", R"({"bpm":-0.0})", "bpm must be between 1 and 1000, got -0"},
      {"set_tempo", R"({"bpm":0.5})", "bpm must be between 1 and 1000, got 0.5"},
      {"set_tempo", R"({"bpm":1000.5})", "bpm must be between 1 and 1000, got 1000.5"},
      {"set_tempo", R"({"bpm":1e300})", "bpm must be between 1 and 1000, got 1e+300"},
      {"set_time_sig", R"({"numerator":33,"denominator":4})", "numerator must be 1–32"},
      {"set_time_sig", R"({"numerator":0,"denominator":3})", "numerator must be 1–32"},
      {"set_time_sig", R"({"numerator":3,"denominator":6})", "denominator must be one of 2, 4, 8, 16, 32"},
      {"set_time_sig", R"({"numerator":3,"denominator":1})", "denominator must be one of 2, 4, 8, 16, 32"},
      {"set_time_sig", R"({"numerator":3,"denominator":64})", "denominator must be one of 2, 4, 8, 16, 32"},
      {"add_track", R"({"name":"x","channel":16})", "channel must be 0–15"},
      {"remove_track", R"({"track":5})", "no track 5 (song has 2)"},
      {"add_notes", R"({"track":2,"notes":[]})", "no track 2 (song has 2)"},
      {"transpose", R"({"track":2,"semitones":1})", "no track 2 (song has 2)"},
      {"quantize", R"({"track":9,"grid_ticks":0})", "grid_ticks must be > 0"},
      {"quantize", R"({"track":9,"grid_ticks":10})", "no track 9 (song has 2)"},
      {"quantize", R"({"grid_ticks":268435456})", "grid_ticks must be at most 268435455"},
      {"set_tempo", R"({})", "set_tempo: invalid input — missing field `bpm`"},
  };
  for (const Case& c : cases) {
    auto r = s.call(c.tool, c.args);
    // The test stops here on a success, because error() may be read only from a failed result.
    ASSERT_FALSE(r) << c.tool << " " << c.args;
    EXPECT_EQ(r.error(), c.error);
  }
  // The rows share one song, so this comparison covers them together, but it does not tell which
  // row made a change.
  EXPECT_EQ(s.copy(), before);
}

TEST(StructureTools, TimeSignatureTracksAndClear) {
  SongTools s;
  EXPECT_NE(s.text("set_time_sig", R"({"numerator":6,"denominator":8})").find(R"("time_sig":[6,8])"), std::string::npos);
  ASSERT_TRUE(s.call("add_track", R"({"name":"b"})"));
  ASSERT_TRUE(s.call("add_track", R"({"name":" c "})"));  // channel = tracks before it
  // An empty name is accepted, and the name " c " above keeps its spaces. A given channel replaces
  // the default taken from the track count.
  ASSERT_TRUE(s.call("add_track", R"({"name":"","channel":9})"));
  midi::Song song = s.copy();
  ASSERT_EQ(song.tracks.size(), 4U);
  EXPECT_EQ(song.tracks[1].channel, 1);
  EXPECT_EQ(song.tracks[2].channel, 2);
  EXPECT_EQ(song.tracks[2].name, " c ");
  EXPECT_EQ(song.tracks[3].channel, 9);
  // The first of these has 4 tracks before it and the last has 17, which is past the highest
  // channel.
  for (int i = 0; i < 14; ++i) ASSERT_TRUE(s.call("add_track", R"({"name":"n"})"));
  EXPECT_EQ(s.copy().tracks.back().channel, 15);  // the eighteenth track: capped at 15
  // Removing a track moves the later ones down by one, so "b" goes from index 1 to 0.
  ASSERT_TRUE(s.call("remove_track", R"({"track":0})"));
  EXPECT_EQ(s.copy().tracks[0].name, "b");
  // Clearing keeps the 6/8 time signature and leaves an empty track list, not a new "Untitled"
  // track. Index 0 is therefore refused until a track is added.
  EXPECT_EQ(s.text("clear", "null"),
            R"({"length_bars":0,"length_ticks":0,"note_count":0,"ppq":480,"tempo_bpm":120.0,"time_sig":[6,8],"tracks":[]})");
  EXPECT_EQ(s.call("remove_track", R"({"track":0})").error(), "no track 0 (song has 0)");
  EXPECT_EQ(s.call("add_notes", R"({"track":0,"notes":[]})").error(), "no track 0 (song has 0)");
}

// Reading and converting are separate steps. The note has to be readable, so a pitch of 128 gets
// through the first step and is refused by the second. The default ppq is that of a fresh song.
std::expected<midi::Note, std::string> convert(std::string_view note, std::uint16_t ppq = 480) {
  auto in = NoteInput::read(test::J(note));
  EXPECT_TRUE(in);
  return in->to_note(ppq);
}

TEST(NoteConversion, Cases) {
  // With 480 ticks to a beat, 1.5 beats give tick 720 and 0.5 beats give a length of 240. The
  // missing velocity becomes 100.
  EXPECT_EQ(*convert(R"({"pitch":60,"start_beat":1.5,"len_beat":0.5})"), (midi::Note{720, 240, 60, 100}));
  EXPECT_EQ(*convert(R"({"name":"C4","start_beat":1.5,"len_beat":0.5})"), (midi::Note{720, 240, 60, 100}));
  // Ticks win when both forms are given: the start is 10, not 4 × 480 = 1920.
  EXPECT_EQ(convert(R"({"pitch":1,"start_tick":10,"start_beat":4,"len_tick":1})")->start_tick, 10U);
  // 0.01953125 × 128 is exactly 2.5 and becomes 3, so a half rounds up. Cutting off the fraction,
  // or rounding to even, would give 2.
  EXPECT_EQ(convert(R"({"pitch":1,"start_beat":0.01953125,"len_tick":1})", 128)->start_tick, 3U);
  // A given pitch wins over the name, and the unparseable "H4" is then not reported.
  EXPECT_EQ(convert(R"({"pitch":60,"name":"H4","start_tick":0,"len_tick":1})")->pitch, 60);
  // Velocity is pulled into 1 to 127 rather than refused, unlike pitch. Zero must not get through,
  // because in MIDI a note-on with velocity 0 means note-off.
  EXPECT_EQ(convert(R"({"pitch":1,"start_tick":0,"len_tick":1,"velocity":0})")->velocity, 1);
  EXPECT_EQ(convert(R"({"pitch":1,"start_tick":0,"len_tick":1,"velocity":127})")->velocity, 127);
  EXPECT_EQ(convert(R"({"pitch":1,"start_tick":0,"len_tick":1,"velocity":200})")->velocity, 127);
  // The latest end allowed: 268435454 + 1 = 268435455. A start one tick later is refused in the
  // table below.
  EXPECT_EQ(convert(R"({"pitch":1,"start_tick":268435454,"len_tick":1})")->start_tick, 268435454U);
  struct Case {
    const char* note;
    const char* error;
  };
  // A start of -0.001 beats would round to tick 0, yet it is refused, so the sign is tested before
  // rounding. A length of 0.0001 beats is 0.048 ticks, rounds to 0 and is refused as empty. The
  // largest 64-bit length plus start 1 would wrap to 0, so the end check has to hold without
  // trusting a plain sum.
  const Case cases[] = {
      {R"({"pitch":128,"start_tick":0,"len_tick":1})", "pitch 128 out of range (0–127)"},
      {R"({"name":"H\"4\\","start_tick":0,"len_tick":1})", R"(unparseable note name "H\"4\\")"},
      {R"({"start_tick":0,"len_tick":1})", "note needs `pitch` or `name`"},
      {R"({"pitch":1,"len_tick":1})", "note needs `start_tick` or `start_beat`"},
      {R"({"pitch":1,"start_beat":-1,"len_tick":1})", "start_beat must be a finite number ≥ 0, got -1"},
      {R"({"pitch":1,"start_beat":-0.001,"len_tick":1})", "start_beat must be a finite number ≥ 0, got -0.001"},
      {R"({"pitch":1,"start_tick":0})", "note needs `len_tick` or `len_beat`"},
      {R"({"pitch":1,"start_tick":0,"len_beat":0.0001})", "note length must be > 0"},
      {R"({"pitch":1,"start_tick":0,"len_tick":0})", "note length must be > 0"},
      {R"({"pitch":1,"start_tick":268435455,"len_tick":1})", "note ends past tick 268435455"},
      {R"({"pitch":1,"start_beat":1e300,"len_tick":1})", "note ends past tick 268435455"},
      {R"({"pitch":1,"start_tick":1,"len_tick":18446744073709551615})", "note ends past tick 268435455"},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.note).error(), c.error) << c.note;
}

TEST(NoteTools, AddNotes) {
  SongTools s;
  // An empty batch is a success, and the answer carries the unchanged summary beside the count 0.
  EXPECT_EQ(s.text("add_notes", R"({"track":0,"notes":[]})"), std::string(R"({"added":0,"song":)") + kFresh + "}");
  auto r = s.call("add_notes", R"({"track":0,"notes":[{"pitch":64,"start_tick":480,"len_tick":10},)"
                               R"({"pitch":60,"start_tick":0,"len_tick":10},{"pitch":62,"start_tick":480,"len_tick":10}]})");
  ASSERT_TRUE(r);
  EXPECT_EQ(test::T(*r->if_object()->find("added")), "3");
  // Notes are kept by start and then by pitch, whatever order the batch had: 62 comes before 64 at
  // tick 480 although it was sent later.
  const std::vector<midi::Note> order = {{0, 10, 60, 100}, {480, 10, 62, 100}, {480, 10, 64, 100}};
  EXPECT_EQ(s.copy().tracks[0].notes, order);
  // A bad fourth note adds nothing, not even the three before it.
  auto bad = s.call("add_notes", R"({"track":0,"notes":[{"pitch":1,"start_tick":0,"len_tick":1},{"pitch":2,"start_tick":0,)"
                                 R"("len_tick":1},{"pitch":3,"start_tick":0,"len_tick":1},{"pitch":4,"start_tick":0},)"
                                 R"({"pitch":5,"start_tick":0,"len_tick":1}]})");
  // The index in the message counts from 0, so the fourth note is "note 3".
  EXPECT_EQ(bad.error(), "note 3: note needs `len_tick` or `len_beat`");
  EXPECT_EQ(s.call("add_notes", R"({"track":0,"notes":[{"name":"H4","start_tick":0,"len_tick":1}]})").error(),
            "note 0: unparseable note name \"H4\"");
  EXPECT_EQ(s.copy().tracks[0].notes, order);
  // Equal notes keep their earlier order: the new one goes behind.
  ASSERT_TRUE(s.call("add_notes", R"({"track":0,"notes":[{"pitch":62,"start_tick":480,"len_tick":10,"velocity":5}]})"));
  // The new note shares start 480 and pitch 62 with the one at index 1. Its lower velocity does
  // not move it ahead, so velocity takes no part in the order.
  EXPECT_EQ(s.copy().tracks[0].notes[2], (midi::Note{480, 10, 62, 5}));
}

TEST(NoteTools, NoteLimitRefusesTheWholeBatch) {
  SongTools s;
  {
    // The inner scope gives the lock back before the tool is called on the same song.
    std::lock_guard lock(s.song->mutex);
    // Filling the track directly brings the song one note short of the limit without a huge batch
    // of JSON.
    s.song->song.tracks[0].notes.assign(kMaxNotesPerSong - 1, midi::Note{0, 1, 60, 100});
  }
  // 1048575 + 2 is one over the limit. The first note would still fit, but neither is added.
  EXPECT_EQ(s.call("add_notes", R"({"track":0,"notes":[{"pitch":1,"start_tick":0,"len_tick":1},)"
                                R"({"pitch":1,"start_tick":0,"len_tick":1}]})")
                .error(),
            "a song holds at most 1048576 notes: it has 1048575, the batch adds 2");
  EXPECT_EQ(s.copy().note_count(), kMaxNotesPerSong - 1);
  // Reaching the limit exactly is allowed.
  EXPECT_TRUE(s.call("add_notes", R"({"track":0,"notes":[{"pitch":1,"start_tick":0,"len_tick":1}]})"));
}

// Replaces the notes of one track, adding default tracks until that index exists. The notes are
// stored in the order given and the revision is not raised, so the caller has to pass them in the
// order its test needs.
void put_notes(SongTools& s, std::size_t track, std::vector<midi::Note> notes) {
  std::lock_guard lock(s.song->mutex);
  while (s.song->song.tracks.size() <= track) s.song->song.tracks.push_back({});
  s.song->song.tracks[track].notes = std::move(notes);
}

std::vector<std::uint64_t> starts(const SongTools& s, std::size_t track = 0) {
  std::vector<std::uint64_t> out;
  // The copy has a name so that its notes live as long as the loop that reads them.
  const midi::Song song = s.copy();
  for (const auto& n : song.tracks[track].notes) out.push_back(n.start_tick);
  return out;
}

TEST(NoteTools, Transpose) {
  SongTools s;
  put_notes(s, 0, {{0, 1, 60, 100}, {1, 1, 120, 100}, {2, 1, 127, 100}});
  put_notes(s, 1, {{0, 1, 59, 100}, {0, 1, 70, 100}});
  // 60 becomes 72, while 120 and 127 would become 132 and 139, above the highest pitch 127. They
  // are dropped, not clamped. Track 1 keeps its notes because a track is named.
  auto r = s.call("transpose", R"({"track":0,"semitones":12})");
  EXPECT_EQ(test::T(*r->if_object()->find("dropped")), "2");
  EXPECT_EQ(s.copy().tracks[0].notes, (std::vector<midi::Note>{{0, 1, 72, 100}}));
  EXPECT_EQ(test::T(*s.call("transpose", R"({"semitones":0})")->if_object()->find("dropped")), "0");
  r = s.call("transpose", R"({"semitones":-60})");  // 72 → 12 stays, 59 and 70 … 59 drops
  EXPECT_EQ(test::T(*r->if_object()->find("dropped")), "1");
  EXPECT_EQ(s.copy().tracks[1].notes, (std::vector<midi::Note>{{0, 1, 10, 100}}));
  // The lowest 32-bit shift is handled like an ordinary one: the pitches left, 12 and 10, fall
  // below 0 and are dropped.
  r = s.call("transpose", R"({"semitones":-2147483648})");
  EXPECT_EQ(test::T(*r->if_object()->find("dropped")), "2");
}

TEST(NoteTools, Quantize) {
  SongTools s;
  // On a grid of 120 the halfway point is 60: 59 goes to 0, while 60, 61 and 179 go to 120. 180
  // lies halfway to the next line and goes up to 240.
  put_notes(s, 0, {{59, 5, 64, 100}, {60, 5, 62, 100}, {61, 5, 60, 100}, {179, 5, 61, 100}, {180, 5, 63, 100}});
  ASSERT_TRUE(s.call("quantize", R"({"grid_ticks":120})"));
  EXPECT_EQ(starts(s), (std::vector<std::uint64_t>{0, 120, 120, 120, 240}));
  std::vector<std::uint8_t> pitches;
  const midi::Song song = s.copy();
  for (const auto& n : song.tracks[0].notes) pitches.push_back(n.pitch);
  // The three notes that meet at tick 120 had pitches 62, 60 and 61, so the track has to be sorted
  // again after snapping.
  EXPECT_EQ(pitches, (std::vector<std::uint8_t>{64, 60, 61, 62, 63}));  // equal starts ordered by pitch
  // An odd grid has no whole halfway tick: with 5 it lies at 2.5, so 2 goes down to 0 and 3 goes
  // up to 5.
  put_notes(s, 0, {{2, 5, 60, 100}, {3, 5, 60, 100}});
  ASSERT_TRUE(s.call("quantize", R"({"track":0,"grid_ticks":5})"));
  EXPECT_EQ(starts(s), (std::vector<std::uint64_t>{0, 5}));
  // A snap that would end a note past the last tick changes no note at all.
  put_notes(s, 0, {{10, 5, 60, 100}, {268435400, 50, 60, 100}});
  // 268435400 would snap to 300000000, past the last tick. The note at 10 could have moved to 0,
  // but it stays where it was.
  EXPECT_EQ(s.call("quantize", R"({"grid_ticks":100000000})").error(), "quantize would end a note past tick 268435455");
  EXPECT_EQ(starts(s), (std::vector<std::uint64_t>{10, 268435400}));
}

// A temporary folder of the test's own, removed at the end.
struct TempFolder {
  // Stays empty when the folder could not be made, so a test checks it before building file names.
  std::string path;
  TempFolder() {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/kivel_song_tools_XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    // The form with an error code keeps a failed removal from throwing out of the destructor.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

// Every edit marks its song changed with the digest taken again, so the window finds it ready;
// reads and refused calls leave the revision, so the window keeps what it has.
TEST(SongEdits, KeepTheDigestUpToDate) {
  const TempFolder dir;
  // With an empty path the file name below would become "/song.mid", in the root folder.
  ASSERT_FALSE(dir.path.empty());
  const std::string file = dir.path + "/song.mid";
  SongTools s;
  struct Case {
    std::string tool;
    std::string args;
    bool changes;
  };
  // The rows run on one song and build on each other. Notes for track 1 need the add_track before
  // them, and the export saves the song before remove_track and clear empty it, so that the import
  // has something to bring back.
  const Case cases[] = {
      {"add_notes", R"({"track":0,"notes":[{"pitch":64,"start_tick":480,"len_tick":10},)"
                    R"({"name":"C2","start_tick":0,"len_tick":2000,"velocity":7}]})", true},
      {"inspect_song", "{}", false},
      {"set_tempo", R"({"bpm":90})", true},
      {"set_tempo", R"({"bpm":0})", false},
      {"add_notes", R"({"track":3,"notes":[]})", false},
      {"transpose", R"({"semitones":3})", true},
      {"quantize", R"({"grid_ticks":960})", true},
      {"set_time_sig", R"({"numerator":3,"denominator":4})", true},
      {"add_track", R"({"name":"b"})", true},
      {"add_notes", R"({"track":1,"notes":[{"pitch":90,"start_tick":5,"len_tick":7}]})", true},
      {"export_mid", R"({"path":")" + file + R"("})", false},
      {"remove_track", R"({"track":0})", true},
      {"clear", "{}", true},
      {"import_mid", R"({"path":")" + file + R"("})", true},
      {"import_mid", R"({"path":")" + dir.path + R"(/missing.mid"})", false},
  };
  // The revision is read afresh for each row, and the lock is released before the call. Afterwards
  // one lock covers the checks, so revision, digest and song belong together.
  for (const Case& c : cases) {
    std::uint64_t before = 0;
    {
      std::lock_guard lock(s.song->mutex);
      before = s.song->revision;
    }
    (void)s.call(c.tool, c.args);
    std::lock_guard lock(s.song->mutex);
    // An edit raises the revision by exactly one, even when it adds several notes.
    EXPECT_EQ(s.song->revision, before + (c.changes ? 1 : 0)) << c.tool << " " << c.args;
    EXPECT_EQ(s.song->digest(), SongDigest::of(s.song->song)) << c.tool << " " << c.args;
    // A summary built from the kept digest has to read the same as one made without it.
    EXPECT_EQ(test::T(song_summary(s.song->song, s.song->digest())), test::T(song_summary(s.song->song)));
  }
  // Two notes on the first track and one on the second were in the song at export; the
  // transposition by 3 dropped none.
  EXPECT_EQ(s.copy().note_count(), 3u);  // the file holds what was exported
  // A writer that raises the revision alone finds the digest taken when it is asked for.
  std::lock_guard lock(s.song->mutex);
  s.song->song.tracks[0].notes.push_back({9000, 1, 2, 3});
  ++s.song->revision;
  EXPECT_EQ(s.song->digest(), SongDigest::of(s.song->song));
  // The added note ends at 9000 + 1, later than the others, so a digest from before it would show
  // here.
  EXPECT_EQ(s.song->digest().end_tick, 9001u);
}

// A caller that keeps its arguments gets the answer of one that hands them over, its arguments
// left as they were.
TEST(SongTools, KeptArgumentsAnswerAsHandedOver) {
  // Successes and refusals are mixed, since both have to match. The order counts: transposing
  // track 1 needs the add_track row, which makes that track.
  const char* const calls[][2] = {
      {"add_notes", R"({"track":0,"notes":[{"name":"F#3","start_beat":1.5,"len_beat":0.25},)"
                    R"({"pitch":70,"start_tick":0,"len_tick":5,"velocity":0,"extra":"kept"}]})"},
      {"add_notes", R"({"track":0,"notes":[{"name":"Q9","start_tick":0,"len_tick":1}]})"},
      {"add_track", R"({"name":"Bass line","channel":2})"},
      {"set_tempo", R"({"bpm":"fast"})"},
      {"transpose", R"({"track":1,"semitones":-5})"},
      {"quantize", R"({"grid_ticks":120})"},
      {"export_mid", R"({"path":"relative/name.mid"})"},
      {"import_mid", R"({"path":"/no/such/folder/song.mid"})"},
      {"inspect_song", R"({"ignored":[1,2,3]})"},
  };
  // Two songs take the same calls in step, so each answer comes from the same state. A single song
  // would get each edit twice.
  SongTools kept, handed;
  // The prefix keeps a failure text from being equal to an answer.
  const auto text = [](const ToolResult& r) { return r ? test::T(*r) : "error: " + r.error(); };
  for (const auto& [tool, args] : calls) {
    const json::Value arguments = test::J(args);
    const std::string before = test::T(arguments);
    // A named value is passed here and a temporary on the next line; that difference selects
    // keeping or handing over.
    const std::string kept_answer = text(kept.table.find(tool)->call(arguments));
    EXPECT_EQ(kept_answer, text(handed.table.find(tool)->call(test::J(args)))) << tool << " " << args;
    EXPECT_EQ(test::T(arguments), before) << tool;
  }
  EXPECT_EQ(kept.copy(), handed.copy());
  // Both notes come from the first row, since the batch with the name "Q9" is refused.
  EXPECT_EQ(kept.copy().note_count(), 2u);
}

}  // namespace
}  // namespace kivel::midi_studio
