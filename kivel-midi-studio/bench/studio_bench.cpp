// add_notes of a 10,000-note batch into a 100,000-note track (on arguments the caller keeps, and
// on arguments handed over) against a bare stable sort of the resulting 110,000 notes; a song's
// tools reply (13 listing objects) against building the
// thirteen input schemas alone.
// At the end: one window frame of a long song against a song of the bars in view.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "kivel/json/write.hpp"
#include "kivel/midi_studio/documents.hpp"
#include "kivel/midi_studio/handler.hpp"

namespace {

using namespace kivel;
using namespace kivel::midi_studio;

std::uint64_t lcg(std::uint64_t& seed) {
  seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
  return seed >> 33;
}

bool by_start_then_pitch(const midi::Note& a, const midi::Note& b) {
  return a.start_tick != b.start_tick ? a.start_tick < b.start_tick : a.pitch < b.pitch;
}

std::vector<midi::Note> base_track() {
  std::vector<midi::Note> notes;
  std::uint64_t seed = 3;
  std::uint64_t tick = 0;
  for (int i = 0; i < 100'000; ++i) {
    tick += lcg(seed) % 50;
    const std::uint64_t len = 1 + lcg(seed) % 480;
    notes.push_back({tick, len, static_cast<std::uint8_t>(lcg(seed) % 128), 100});
  }
  std::stable_sort(notes.begin(), notes.end(), by_start_then_pitch);
  return notes;
}

// The batch's notes: start, length, pitch drawn in that order.
std::vector<midi::Note> batch_notes() {
  std::vector<midi::Note> notes;
  std::uint64_t seed = 11;
  for (int i = 0; i < 10'000; ++i) {
    const std::uint64_t start = lcg(seed) % 2'500'000;
    const std::uint64_t len = 1 + lcg(seed) % 480;
    notes.push_back({start, len, static_cast<std::uint8_t>(lcg(seed) % 128), 100});
  }
  return notes;
}

json::Value batch_arguments() {
  json::Array notes;
  for (const midi::Note& n : batch_notes()) {
    notes.push_back(json::Value(json::Object{{"len_tick", json::Value(n.len_tick)},
                                             {"pitch", json::Value(n.pitch)},
                                             {"start_tick", json::Value(n.start_tick)}}));
  }
  return json::Value(json::Object{{"notes", json::Value(std::move(notes))}, {"track", json::Value(0)}});
}

void BM_StableSortOfResultingTrack(benchmark::State& state) {
  std::vector<midi::Note> notes = base_track();
  const std::vector<midi::Note> extra = batch_notes();
  notes.insert(notes.end(), extra.begin(), extra.end());
  for (auto _ : state) {
    std::vector<midi::Note> copy = notes;
    std::stable_sort(copy.begin(), copy.end(), by_start_then_pitch);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_StableSortOfResultingTrack)->Unit(benchmark::kMillisecond);

// On arguments the caller keeps (read from a copy), or on arguments handed over, as the bridge
// hands a request's (read without one).
void add_notes_round(benchmark::State& state, bool hand_over) {
  const std::vector<midi::Note> base = base_track();
  const json::Value args = batch_arguments();
  auto song = std::make_shared<SharedSong>();
  song->song.tracks.push_back(midi::Track{"t", {}, 0});
  const SongToolTable table = midi_tool_registry(song);
  const MidiTool* add = table.find("add_notes");
  for (auto _ : state) {
    state.PauseTiming();
    song->song.tracks[0].notes = base;
    json::Value handed = hand_over ? args : json::Value();
    state.ResumeTiming();
    auto r = hand_over ? add->call(std::move(handed)) : add->call(args);
    benchmark::DoNotOptimize(r);
  }
}

void BM_AddNotes10kInto100k(benchmark::State& state) { add_notes_round(state, false); }
BENCHMARK(BM_AddNotes10kInto100k)->Unit(benchmark::kMillisecond);

void BM_AddNotes10kInto100kHandedOver(benchmark::State& state) { add_notes_round(state, true); }
BENCHMARK(BM_AddNotes10kInto100kHandedOver)->Unit(benchmark::kMillisecond);

void BM_ToolsReply(benchmark::State& state) {
  auto set = DocumentSet::create("midi_1");
  const StudioHandler handler(set);
  const mcp_bridge::BridgeRequest request{mcp_bridge::BridgeRequest::Tools{"midi_1_1"}};
  for (auto _ : state) {
    auto r = handler.handle(request);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ToolsReply)->Unit(benchmark::kMicrosecond);

void BM_ThirteenSchemasAlone(benchmark::State& state) {
  auto set = DocumentSet::create("midi_1");
  std::vector<const MidiTool*> tools;
  for (const auto& [name, tool] : set->entries[0].tools->tools()) tools.push_back(tool.get());
  // The thirteen are kept until the end of the round, as a reply keeps them.
  for (auto _ : state) {
    std::vector<json::Value> schemas;
    schemas.reserve(tools.size());
    for (const MidiTool* t : tools) schemas.push_back(t->definition().input_schema);
    benchmark::DoNotOptimize(schemas.data());
  }
}
BENCHMARK(BM_ThirteenSchemasAlone)->Unit(benchmark::kMicrosecond);

}  // namespace

// One window frame of a 100,000-note song of which eight bars are in view, against the frame of a
// song holding only those bars' notes; the frame of the long song just after an edit (the edit's
// own upkeep of the song's digest left out: it is the edit's); and the digest's and the
// fingerprint's walks alone over the 100,000 notes, what an edit of that song adds.
#include "kivel/gui/harness.hpp"
#include "kivel/midi_studio/ui/studio_app.hpp"
#include "kivel/studio_audio/device.hpp"

namespace {

std::vector<midi::Note> visible_part(const std::vector<midi::Note>& notes, std::uint64_t end_tick) {
  std::vector<midi::Note> out;
  for (const midi::Note& n : notes)
    if (n.start_tick < end_tick) out.push_back(n);
  return out;
}

void studio_frame(benchmark::State& state, std::vector<midi::Note> notes, bool change_each_frame = false) {
  auto set = DocumentSet::create("midi_1");
  {
    std::lock_guard lock(set->mutex);
    std::lock_guard song_lock(set->entries[0].song->mutex);
    set->entries[0].song->song.tracks[0].notes = std::move(notes);
  }
  auto output = studio_audio::NullOutput::create({});
  ui::StudioHooks hooks;
  hooks.device = [output] { return output->device(); };
  ui::StudioApp app(set, hooks);
  auto harness = gui::Harness::create(1.0f, {900, 560});
  if (!harness) {
    state.SkipWithError(harness.error().c_str());
    return;
  }
  const auto build = [&] { app.update(harness->context()); };
  (void)harness->frame(build);
  const SongHandle song = set->entries[0].song;
  for (auto _ : state) {
    if (change_each_frame) {
      // The edit, as a tool ends it (the song marked changed under its lock), is not the frame's.
      state.PauseTiming();
      {
        std::lock_guard song_lock(song->mutex);
        song->changed();
      }
      state.ResumeTiming();
    }
    (void)harness->frame(build);
  }
}

void BM_StudioFrameLongSong(benchmark::State& state) { studio_frame(state, base_track()); }
BENCHMARK(BM_StudioFrameLongSong)->Unit(benchmark::kMicrosecond);

void BM_StudioFrameLongSongJustChanged(benchmark::State& state) { studio_frame(state, base_track(), true); }
BENCHMARK(BM_StudioFrameLongSongJustChanged)->Unit(benchmark::kMicrosecond);

void BM_StudioFrameVisibleBarsOnly(benchmark::State& state) {
  studio_frame(state, visible_part(base_track(), 8 * 1920));
}
BENCHMARK(BM_StudioFrameVisibleBarsOnly)->Unit(benchmark::kMicrosecond);

void BM_SongFingerprint(benchmark::State& state) {
  midi::Song song;
  song.tracks.push_back({"t", base_track(), 0});
  for (auto _ : state) benchmark::DoNotOptimize(song_fingerprint(song));
}
BENCHMARK(BM_SongFingerprint)->Unit(benchmark::kMicrosecond);

void BM_SongDigest(benchmark::State& state) {
  midi::Song song;
  song.tracks.push_back({"t", base_track(), 0});
  for (auto _ : state) benchmark::DoNotOptimize(SongDigest::of(song));
}
BENCHMARK(BM_SongDigest)->Unit(benchmark::kMicrosecond);

}  // namespace
