// Standard MIDI Files from any bytes: reading never crashes, and a song that reads is written
// as format 1 and format 0 files that read again.

#include "fuzz_check.hpp"
#include "kivel/midi/song_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  auto song = midi::read_smf(fuzz::as_text(data, size));
  if (!song) {
    KIVEL_FUZZ_REQUIRE(!song.error().reason.empty());
    return 0;
  }
  for (const midi::Track& t : song->tracks) {
    KIVEL_FUZZ_REQUIRE(!t.notes.empty());
    KIVEL_FUZZ_REQUIRE(t.channel < 16);
    for (std::size_t i = 0; i < t.notes.size(); ++i) {
      KIVEL_FUZZ_REQUIRE(t.notes[i].pitch < 128);
      KIVEL_FUZZ_REQUIRE(i == 0 || t.notes[i - 1].start_tick <= t.notes[i].start_tick);
    }
  }
  if (song->tracks.size() <= 65'534) {
    auto written = midi::write_smf(*song);
    KIVEL_FUZZ_REQUIRE(written.has_value());
    KIVEL_FUZZ_REQUIRE(midi::read_smf(*written).has_value());
  }
  auto merged = midi::write_smf_merged(*song);
  KIVEL_FUZZ_REQUIRE(merged.has_value());
  KIVEL_FUZZ_REQUIRE(midi::read_smf(*merged).has_value());
  return 0;
}
