// The engine playing a song on the raw-ABI test instrument through the null device: each note
// event reaches the plug-in in the process call that starts at its sample.

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "kivel/clap/abi.hpp"
#include "kivel/studio_audio/clap.hpp"
#include "tests/test_instrument.hpp"

namespace kivel::studio_audio {
namespace {

using clap_host::testing::RecordedEvent;
using clap_host::testing::Recorder;

// Our own reference to the instrument's library keeps its records across the host's unloads.
const Recorder* recorder() {
  static const Recorder* r = [] {
    void* lib = ::dlopen(KIVEL_TEST_INSTRUMENT, RTLD_NOW | RTLD_LOCAL);
    const auto* entry = lib ? static_cast<const clap::ClapPluginEntry*>(::dlsym(lib, "clap_entry")) : nullptr;
    return entry ? static_cast<const Recorder*>(entry->get_factory(clap_host::testing::kRecorderFactoryId)) : nullptr;
  }();
  return r;
}

struct Heard {
  std::uint16_t type;
  std::int16_t key;
  std::uint64_t at;
  friend bool operator==(const Heard&, const Heard&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Heard& h) {
    return os << (h.type == 0 ? "on " : "off ") << h.key << " @" << h.at;
  }
};

std::vector<Heard> heard() {
  std::vector<Heard> out;
  for (std::uint32_t i = 0; i < recorder()->event_count(); ++i) {
    RecordedEvent e{};
    recorder()->event(i, &e);
    out.push_back({e.type, e.key, e.steady_time + e.time});
  }
  return out;
}

// At the engine's rate, with the window's largest block.
auto load() {
  return clap_host::ClapInstrument::load(KIVEL_TEST_INSTRUMENT, clap_host::testing::kInstrumentId, 48000.0f, 8192);
}

// The test instrument loaded and playing through the null device in blocks of 512; `why` says
// what failed. The engine goes first, then the window's half.
struct Playing {
  std::shared_ptr<NullOutput> out = NullOutput::create(OutputConfig{2, 48000, SampleFormat::f32, 512});
  std::optional<clap_host::ClapPluginHandle> handle;
  std::optional<StudioAudio> audio;
  std::string why;

  Playing() {
    auto loaded = load();
    if (!loaded) {
      why = loaded.error().message();
      return;
    }
    handle.emplace(std::move(loaded->first));
    auto started = start_audio_clap(std::move(loaded->second), out->device());
    if (!started) {
      why = started.error().message();
      return;
    }
    audio.emplace(std::move(*started));
  }
};

TEST(ClapSource, ASongPlaysOnTheInstrumentWithEachEventAtItsSample) {
  ASSERT_NE(recorder(), nullptr);
  recorder()->clear();
  {
    Playing playing;
    ASSERT_TRUE(playing.why.empty()) << playing.why;
    auto& out = playing.out;
    auto& audio = playing.audio;
    midi::Song song;
    song.tracks.push_back(midi::Track{"t", {{240, 240, 72, 100}, {480, 480, 69, 127}}, 0});
    audio->load_song(song);
    audio->toggle_play();
    std::vector<float> left;
    std::vector<float> block(2 * 5000);
    for (int b = 0; b < 13; ++b) {
      ASSERT_TRUE(out->pull(block));
      for (std::size_t i = 0; i < block.size(); i += 2) left.push_back(block[i]);
    }

    std::vector<Heard> want = {{0, 72, 12000}, {1, 72, 24000}, {0, 69, 24000}, {1, 69, 48000}};
    for (std::int16_t key = 0; key < 128; ++key) want.push_back({1, key, 48000});  // the wrap's release
    want.push_back({0, 72, 48000 + 12000});
    EXPECT_EQ(heard(), want);

    // The instrument sings only while a key is held.
    auto peak = [&](std::size_t from, std::size_t to) {
      return *std::max_element(left.begin() + static_cast<std::ptrdiff_t>(from),
                               left.begin() + static_cast<std::ptrdiff_t>(to),
                               [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    };
    EXPECT_EQ(peak(0, 12000), 0.0f);
    EXPECT_NEAR(std::fabs(peak(12000, 24000)), clap_host::testing::kVoiceLevel, 0.01f);
  }
  EXPECT_EQ(recorder()->live_plugins(), 0u);
}

TEST(ClapSource, AfterARestartTheEngineFeedsThePortsAsReadAgain) {
  ASSERT_NE(recorder(), nullptr);
  recorder()->clear();
  {
    Playing playing;
    ASSERT_TRUE(playing.why.empty()) << playing.why;
    auto& out = playing.out;
    auto& handle = playing.handle;
    auto& audio = playing.audio;
    std::vector<float> block(2 * 512);
    ASSERT_TRUE(out->pull(block));
    // Two mono inputs from now on, and a restart asked for, as the window's loop would serve it.
    ASSERT_TRUE(recorder()->call_host("set_inputs", 2, 1, nullptr));
    ASSERT_TRUE(recorder()->call_host("request_restart", 0, 0, nullptr));
    for (int i = 0; i < 8 && handle->restarts() == 0; ++i) {
      clap_host::poll_main_thread(*handle);
      ASSERT_TRUE(out->pull(block));
    }
    ASSERT_EQ(handle->restarts(), 1u);
    ASSERT_TRUE(audio->send({StudioCommand::Kind::NoteOn, 69, 1.0f, 0, 0}));
    float peak = 0.0f;
    for (int i = 0; i < 4; ++i) {
      ASSERT_TRUE(out->pull(block));
      for (const float v : block) peak = std::max(peak, std::fabs(v));
    }
    EXPECT_NEAR(peak, clap_host::testing::kVoiceLevel, 0.01f);  // it plays on after the restart
    clap_host::testing::RecordedProcess p{};
    ASSERT_TRUE(recorder()->process(recorder()->process_count() - 1, &p));
    EXPECT_EQ(p.inputs_count, 2u);
    EXPECT_EQ(p.input_channels[0], 1u);
    EXPECT_EQ(p.input_channels[1], 1u);
    EXPECT_TRUE(p.inputs_silent);
  }
  EXPECT_EQ(recorder()->live_plugins(), 0u);
}

TEST(ClapSource, AFailedStartDropsTheInstrument) {
  ASSERT_NE(recorder(), nullptr);
  recorder()->clear();
  {
    auto loaded = load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    auto out = NullOutput::create(OutputConfig{2, 48000, SampleFormat::i16, 512});
    auto audio = start_audio_clap(std::move(loaded->second), out->device());
    ASSERT_FALSE(audio);
    EXPECT_EQ(audio.error().message(), "unsupported sample format i16 (need f32)");
    // The window's half alone keeps the plug-in.
    EXPECT_EQ(recorder()->live_plugins(), 1u);
  }
  EXPECT_EQ(recorder()->live_plugins(), 0u);
}

}  // namespace
}  // namespace kivel::studio_audio
