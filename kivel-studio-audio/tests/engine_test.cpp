// The engine through the null device: event timing, wrap and end, the channel layouts, the
// transport, live notes, stream errors and every way opening the stream fails.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "kivel/studio_audio/device.hpp"
#include "kivel/studio_audio/engine.hpp"
#include "recording_instrument.hpp"

namespace kivel::studio_audio {
namespace {

using testing::Call;
using testing::Recording;
using testing::RecordingInstrument;

midi::Song one_note(std::uint64_t start, std::uint64_t len, std::uint8_t pitch = 69) {
  midi::Song song;
  song.tracks.push_back(midi::Track{"t", {{start, len, pitch, 100}}, 0});
  return song;
}

struct Rig {
  std::shared_ptr<NullOutput> out;
  std::shared_ptr<Recording> log = std::make_shared<Recording>();
  std::optional<StudioAudio> audio;
  std::vector<float> block;

  explicit Rig(OutputConfig config = {}) : out(NullOutput::create(config)) {
    auto started = start_audio_instrument(std::make_unique<RecordingInstrument>(log), out->device());
    EXPECT_TRUE(started) << (started ? "" : started.error().message());
    if (started) audio.emplace(std::move(*started));
  }
  // Pulls `frames` frames in blocks of `block_frames`.
  void pull(std::size_t frames, std::size_t block_frames) {
    const std::size_t c = out->config().channels;
    for (std::size_t done = 0; done < frames; done += block_frames) {
      block.assign(std::min(block_frames, frames - done) * c, -1.0f);
      ASSERT_TRUE(out->pull(block));
    }
  }
};

class BlockSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(BlockSizes, EventsLandOnTheirSampleAndTheSongWraps) {
  Rig rig;
  rig.audio->load_song(one_note(480, 480));
  rig.audio->toggle_play();
  rig.pull(100000, GetParam());
  const std::vector<Call> want = {{Call::on, 69, 24000}, {Call::off, 69, 48000}, {Call::all_off, 0, 48000},
                                  {Call::on, 69, 72000}, {Call::off, 69, 96000}, {Call::all_off, 0, 96000}};
  EXPECT_EQ(rig.log->calls, want);
  EXPECT_EQ(rig.log->rendered, 100000u);
  EXPECT_EQ(rig.audio->transport().position.load(), 100000u - 96000u);
  EXPECT_TRUE(rig.audio->is_playing());
  // No render call is longer than the scratch lists.
  for (std::size_t b : rig.log->blocks) EXPECT_LE(b, kMinScratchFrames);
}

// 4096 and 10000 are longer than the scratch lists; 48000 puts the whole song and its wrap in
// one block.
INSTANTIATE_TEST_SUITE_P(Engine, BlockSizes, ::testing::Values(64, 1000, 4096, 10000, 48000));

TEST(Engine, BlocksAreCutOnlyAtEventsAndTheSongEnd) {
  Rig rig;
  rig.audio->load_song(one_note(480, 480));
  rig.audio->toggle_play();
  rig.pull(2048, 2048);
  rig.pull(2048 * 23, 2048);  // up to 49152: the wrap at 48000
  const std::size_t cut_at_on = 24000 % 2048;
  EXPECT_EQ(rig.log->blocks[11], cut_at_on);
  EXPECT_EQ(rig.log->blocks[12], 2048 - cut_at_on);
  EXPECT_EQ(rig.log->blocks.size(), 24u + 2u);
}

TEST(Engine, WithoutLoopingTheEndReleasesRendersTheTailAndStops) {
  Rig rig;
  rig.audio->set_looping(false);
  EXPECT_FALSE(rig.audio->is_looping());
  rig.audio->load_song(one_note(480, 480));
  rig.audio->toggle_play();
  rig.pull(50000, 5000);
  EXPECT_FALSE(rig.audio->is_playing());
  EXPECT_EQ(rig.audio->transport().position.load(), 48000u);
  EXPECT_FLOAT_EQ(rig.audio->progress(), 1.0f);
  EXPECT_EQ(rig.log->rendered, 50000u);
  const std::vector<Call> want = {{Call::on, 69, 24000}, {Call::off, 69, 48000}, {Call::all_off, 0, 48000}};
  EXPECT_EQ(rig.log->calls, want);

  // Play again without a rewind: it stops again in the first block.
  rig.audio->toggle_play();
  rig.pull(1000, 1000);
  EXPECT_FALSE(rig.audio->is_playing());
  EXPECT_EQ(rig.audio->transport().position.load(), 48000u);
  EXPECT_EQ(rig.log->of(Call::all_off).size(), 2u);
  EXPECT_EQ(rig.log->rendered, 51000u);
}

TEST(Engine, AStopReleasesOnceAndTheSourceKeepsRendering) {
  Rig rig;
  rig.audio->load_song(one_note(0, 4800));
  rig.audio->toggle_play();
  rig.pull(1000, 500);
  rig.audio->pause();
  rig.pull(3000, 500);
  EXPECT_EQ(rig.log->calls, (std::vector<Call>{{Call::on, 69, 0}, {Call::all_off, 0, 1000}}));
  EXPECT_EQ(rig.log->rendered, 4000u);
  EXPECT_EQ(rig.audio->transport().position.load(), 1000u);
  rig.audio->rewind();
  EXPECT_FLOAT_EQ(rig.audio->progress(), 0.0f);  // as asked, before the callback applied it
  rig.pull(500, 500);
  EXPECT_EQ(rig.audio->transport().position.load(), 0u);
  EXPECT_FLOAT_EQ(rig.audio->progress(), 0.0f);
}

// A stop or a locate asked while the callback renders a block is applied at the next block, not
// overwritten by the position the callback stores for the block it was in.
TEST(Engine, TransportCommandsDuringARenderAreNotLost) {
  {
    Rig rig;
    rig.audio->load_song(one_note(0, 9600));
    rig.audio->toggle_play();
    rig.pull(1000, 500);
    rig.log->during_process = [&] { EXPECT_TRUE(rig.audio->stop()); };
    rig.pull(500, 500);
    EXPECT_FALSE(rig.audio->is_playing());
    EXPECT_FLOAT_EQ(rig.audio->progress(), 0.0f);
    rig.pull(1000, 500);
    EXPECT_FALSE(rig.audio->is_playing());
    EXPECT_EQ(rig.audio->transport().position.load(), 0u);
    EXPECT_EQ(rig.log->of(Call::all_off).size(), 1u);
  }
  {
    Rig rig;
    rig.audio->load_song(one_note(0, 9600));
    rig.audio->toggle_play();
    rig.pull(1000, 500);
    rig.log->during_process = [&] { EXPECT_TRUE(rig.audio->locate(24000)); };
    rig.pull(500, 500);
    rig.pull(1000, 500);
    EXPECT_TRUE(rig.audio->is_playing());
    EXPECT_EQ(rig.audio->transport().position.load(), 25000u);
    // The note held at the old place is released when the position jumps.
    EXPECT_EQ(rig.log->calls, (std::vector<Call>{{Call::on, 69, 0}, {Call::all_off, 0, 1500}}));
  }
}

TEST(Engine, LiveNotesCannotCarryTransportCommands) {
  Rig rig;
  EXPECT_FALSE(rig.audio->send(StudioCommand{StudioCommand::Kind::Play}));
  rig.pull(500, 500);
  EXPECT_FALSE(rig.audio->is_playing());
}

TEST(Engine, ASongWithoutNotesNeverEnds) {
  Rig rig;
  rig.audio->load_song(midi::Song{});
  rig.audio->toggle_play();
  rig.pull(200000, 4096);
  EXPECT_TRUE(rig.audio->is_playing());
  EXPECT_EQ(rig.audio->transport().position.load(), 200000u);
  EXPECT_FLOAT_EQ(rig.audio->progress(), 0.0f);
  EXPECT_TRUE(rig.log->calls.empty());
}

TEST(Engine, ProgressFollowsThePosition) {
  Rig rig;
  rig.audio->load_song(one_note(0, 960));
  rig.audio->toggle_play();
  rig.pull(24000, 1000);
  EXPECT_FLOAT_EQ(rig.audio->progress(), 0.5f);
}

TEST(Engine, ARepublishedScheduleTakesEffectAtThePosition) {
  Rig rig;
  rig.audio->load_song(one_note(0, 960, 60));
  rig.audio->toggle_play();
  rig.pull(12000, 1000);
  // The new song's first note lies behind the position and is not replayed; the old note's
  // off moved away, so it is released only at the wrap.
  midi::Song next;
  next.tracks.push_back(midi::Track{"t", {{0, 480, 62, 100}, {480, 480, 64, 100}}, 0});
  rig.audio->load_song(next);
  rig.pull(60000, 1000);
  const std::vector<Call> want = {{Call::on, 60, 0},         {Call::off, 62, 24000}, {Call::on, 64, 24000},
                                  {Call::off, 64, 48000},    {Call::all_off, 0, 48000}, {Call::on, 62, 48000}};
  EXPECT_EQ(rig.log->calls, want);
}

TEST(Engine, ChannelLayouts) {
  struct Case {
    std::uint16_t channels;
    std::vector<float> first_frame;
  };
  for (const Case& c : {Case{1, {0.375f}}, Case{2, {0.5f, 0.25f}}, Case{3, {0.5f, 0.25f, 0.0f}},
                        Case{6, {0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f}}}) {
    Rig rig(OutputConfig{c.channels, 48000, SampleFormat::f32, 512});
    ASSERT_TRUE(rig.audio);
    EXPECT_EQ(rig.audio->channels(), c.channels);
    rig.pull(4000, 4000);
    ASSERT_EQ(rig.block.size(), 4000u * c.channels);
    for (std::size_t frame : {std::size_t{0}, std::size_t{2047}, std::size_t{2048}, std::size_t{3999}}) {
      const std::vector<float> got(rig.block.begin() + static_cast<std::ptrdiff_t>(frame * c.channels),
                                   rig.block.begin() + static_cast<std::ptrdiff_t>((frame + 1) * c.channels));
      EXPECT_EQ(got, c.first_frame) << c.channels << " channels, frame " << frame;
    }
  }
  // A block that is not whole frames: the partial frame is silent.
  Rig rig;
  std::vector<float> odd(5, -1.0f);
  ASSERT_TRUE(rig.out->pull(odd));
  EXPECT_EQ(odd, (std::vector<float>{0.5f, 0.25f, 0.5f, 0.25f, 0.0f}));
  EXPECT_EQ(rig.log->rendered, 2u);
}

TEST(Engine, LiveNotesReachTheSourceAtTheNextBlock) {
  Rig rig;
  EXPECT_TRUE(rig.audio->send({StudioCommand::Kind::NoteOn, 60, 0.5f}));
  EXPECT_TRUE(rig.audio->send({StudioCommand::Kind::NoteOff, 60, 0.0f}));
  EXPECT_TRUE(rig.audio->send({StudioCommand::Kind::AllNotesOff, 0, 0.0f}));
  rig.pull(64, 64);
  EXPECT_EQ(rig.log->calls, (std::vector<Call>{{Call::on, 60, 0}, {Call::off, 60, 0}, {Call::all_off, 0, 0}}));
  // The channel holds 256 commands; a full channel refuses at once.
  std::size_t sent = 0;
  while (rig.audio->send({StudioCommand::Kind::NoteOff, 1, 0.0f})) ++sent;
  EXPECT_EQ(sent, kCommandCapacity);
}

TEST(Engine, StreamErrorsArePrintedByTheWindowThread) {
  Rig rig;
  ASSERT_TRUE(rig.out->raise_error("device unplugged"));
  ASSERT_TRUE(rig.out->raise_error("again"));
  ::testing::internal::CaptureStderr();
  rig.audio->report_stream_errors();
  rig.audio->report_stream_errors();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "kivel-studio-audio: stream error: device unplugged\nkivel-studio-audio: stream error: 1 more\n");
}

TEST(Engine, DroppingTheHandleStopsTheStreamAndDropsTheSource) {
  Rig rig;
  std::weak_ptr<Recording> alive = rig.log;
  rig.log.reset();
  EXPECT_TRUE(rig.out->playing());
  rig.audio.reset();
  EXPECT_FALSE(rig.out->playing());
  EXPECT_TRUE(alive.expired());
  std::vector<float> block(64);
  EXPECT_FALSE(rig.out->pull(block));
}

TEST(Engine, AssigningAnotherEngineDropsTheFirst) {
  Rig first;
  Rig second;
  std::weak_ptr<Recording> alive = first.log;
  first.log.reset();
  ASSERT_TRUE(first.out->raise_error("old stream"));
  ::testing::internal::CaptureStderr();
  *first.audio = std::move(*second.audio);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "kivel-studio-audio: stream error: old stream\n");
  EXPECT_TRUE(alive.expired());
  EXPECT_FALSE(first.out->playing());
  EXPECT_TRUE(second.out->playing());
  first.audio->toggle_play();
  second.pull(64, 64);
  EXPECT_TRUE(first.audio->is_playing());
  EXPECT_EQ(second.log->rendered, 64u);
}

TEST(Engine, OpeningFailures) {
  struct Case {
    OutputConfig config;
    NullOutput::Failures failures;
    std::string text;
  };
  const OutputConfig f32{};
  const std::vector<Case> cases = {
      {OutputConfig{2, 48000, SampleFormat::i16, 512}, {}, "unsupported sample format i16 (need f32)"},
      {OutputConfig{2, 48000, SampleFormat::f64, 512}, {}, "unsupported sample format f64 (need f32)"},
      {f32, {.config = "no such mode"}, "output config: no such mode"},
      {f32, {.build = "device busy"}, "build output stream: device busy"},
      {f32, {.play = "cannot start"}, "stream play: cannot start"},
  };
  for (const Case& c : cases) {
    auto out = NullOutput::create(c.config, c.failures);
    auto log = std::make_shared<Recording>();
    std::weak_ptr<Recording> alive = log;
    auto started = start_audio_instrument(std::make_unique<RecordingInstrument>(std::move(log)), out->device());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), c.text);
    EXPECT_TRUE(alive.expired()) << c.text;  // the source is dropped with the failure
    EXPECT_FALSE(out->playing());
  }
  auto none = start_audio_instrument(std::make_unique<RecordingInstrument>(std::make_shared<Recording>()), nullptr);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no default output device");
  EXPECT_EQ((StudioAudioError{StudioAudioError::Kind::Instrument, "synth spec has no dsp_graph voice node"}.message()),
            "instrument slot: synth spec has no dsp_graph voice node");
}

TEST(Engine, TheSystemDeviceOpensOrAnswersWithAnError) {
  auto started = start_audio_builtin();
  // A machine without a sound card or sound server (CI) has no default output device.
  const bool no_sound = !std::filesystem::exists("/dev/snd") && std::getenv("PULSE_SERVER") == nullptr &&
                        std::getenv("JACK_DEFAULT_SERVER") == nullptr;
  if (no_sound) {
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "no default output device");
    return;
  }
  if (started) {
    EXPECT_GT(started->sample_rate(), 0.0f);
  }
}

// The stream (a JACK client) carries the program's name, and the studio's own where JACK might
// refuse it (":" parts a client's name from its ports').
TEST(Engine, TheStreamCarriesTheProgramsName) {
  EXPECT_EQ(kStudioClientName, "kivel_midi_studio");
  for (const std::string_view kept : {"kivel_midi_studio", "kivel_midi_studio-4711", "studio.v2+x"}) {
    EXPECT_EQ(stream_client_name(kept), kept);
  }
  for (const std::string_view refused : {"", "a:b", "with space", "st\xc3\xbc" "dio", "0123456789abcdef0123456789abcdefX"}) {
    EXPECT_EQ(stream_client_name(refused), kStudioClientName) << refused;
  }
}

}  // namespace
}  // namespace kivel::studio_audio
