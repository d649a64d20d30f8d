// ClapInstrument::process against the hosted plug-in's own process call on the same block: the
// built kivel_daw_shell.clap holding a four-note chord, 512-frame blocks at 48 kHz. The direct
// call gets a prepared process record with the same buffers and an empty event list, so the
// difference is what the instrument host adds per block.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kivel/clap/abi.hpp"
#include "kivel/clap/loader.hpp"
#include "kivel/clap_host/clap_instrument.hpp"

using namespace kivel;

namespace {

constexpr std::uint32_t kBlock = 512;

// The synth plug-in writes its bridge descriptor under the home folder: give it a scratch one.
const bool kHome = [] {
  // This runs while the program's globals are initialised, before main starts a benchmark, so the
  // plug-in sees the scratch HOME from its first load. The last argument of setenv replaces a
  // value that is already set.
  const auto home = std::filesystem::temp_directory_path() / "kivel-clap-host-bench-home";
  std::filesystem::create_directories(home);
  return ::setenv("HOME", home.c_str(), 1) == 0;
}();

// Gives an empty string when the bundle does not open or holds no plug-in. The id is copied into
// the result before the library handle is released.
std::string plugin_id() {
  auto library = clap::PluginLibrary::open(KIVEL_DAW_SHELL_CLAP);
  return library && (*library)->plugin_count() > 0 ? (*library)->descriptor(0)->id : "";
}

void BM_ClapInstrumentProcess(benchmark::State& state) {
  auto loaded = clap_host::ClapInstrument::load(KIVEL_DAW_SHELL_CLAP, plugin_id(), 48000.0f, 8192);
  if (!loaded) {
    state.SkipWithError(loaded.error().message().c_str());
    return;
  }
  clap_host::ClapInstrument& instrument = loaded->second;
  // The keys are pressed once, outside the timed loop, and never released, so the blocks measure a
  // held chord.
  for (std::uint8_t key : {60, 64, 67, 72}) instrument.note_on(key, 0.8f);
  std::vector<float> left(kBlock), right(kBlock);
  for (auto _ : state) {
    instrument.process(left.data(), right.data(), kBlock);
    benchmark::DoNotOptimize(left.data());
  }
}
BENCHMARK(BM_ClapInstrumentProcess);

void BM_PluginOwnProcess(benchmark::State& state) {
  auto library = clap::PluginLibrary::open(KIVEL_DAW_SHELL_CLAP);
  if (!library) {
    state.SkipWithError(library.error().message().c_str());
    return;
  }
  // Declared before the instance, so it is destroyed after it: the plug-in keeps a pointer to this
  // record for its whole life. It offers no extensions and ignores the plug-in's requests.
  clap::ClapHost host{};
  host.clap_version = clap::kClapVersion;
  host.name = "bench";
  host.vendor = "Kivel";
  host.url = "";
  host.version = "0";
  host.get_extension = [](const clap::ClapHost*, const char*) -> const void* { return nullptr; };
  host.request_restart = [](const clap::ClapHost*) {};
  host.request_process = [](const clap::ClapHost*) {};
  host.request_callback = [](const clap::ClapHost*) {};
  auto created = clap::PluginInstance::create(*library, &host, (*library)->descriptor(0)->id);
  // The order matters: create, activate, then start processing. The short circuit stops at the
  // first step that fails.
  if (!created || !(*created)->activate(48000.0, 1, 8192) || !(*created)->start_processing()) {
    state.SkipWithError("cannot start the plug-in");
    return;
  }
  clap::PluginInstance& instance = **created;

  struct Events {
    std::vector<clap::ClapEventNote> notes;
    clap::ClapInputEvents in{};
  } events;
  // The callbacks are plain function pointers and capture nothing, so they find the notes through
  // ctx. It points at this very object, which therefore must not be copied or moved while in use.
  events.in.ctx = &events;
  events.in.size = [](const clap::ClapInputEvents* l) {
    return static_cast<std::uint32_t>(static_cast<Events*>(l->ctx)->notes.size());
  };
  events.in.get = [](const clap::ClapInputEvents* l, std::uint32_t i) -> const clap::ClapEventHeader* {
    auto& notes = static_cast<Events*>(l->ctx)->notes;
    return i < notes.size() ? &notes[i].header : nullptr;
  };
  clap::ClapOutputEvents out{nullptr, [](const clap::ClapOutputEvents*, const clap::ClapEventHeader*) { return true; }};
  for (std::int16_t key : {60, 64, 67, 72}) {
    // The header's time of 0 puts the note at the start of the block, and the -1 after it means
    // that no note id is given.
    events.notes.push_back({{sizeof(clap::ClapEventNote), 0, clap::kClapCoreEventSpace, clap::kClapEventNoteOn, 0},
                            -1, 0, 0, key, 0.8});
  }

  std::vector<float> left(kBlock), right(kBlock);
  // Silent input of the largest activated block size. Only the first 512 frames are offered per
  // call.
  std::vector<float> in_l(8192), in_r(8192);
  float* out_ptrs[2] = {left.data(), right.data()};
  float* in_ptrs[2] = {in_l.data(), in_r.data()};
  clap::ClapAudioBuffer in_buf{in_ptrs, nullptr, 2, 0, 0};
  clap::ClapAudioBuffer out_buf{out_ptrs, nullptr, 2, 0, 0};
  clap::ClapProcess proc{};
  proc.frames_count = kBlock;
  proc.audio_inputs = &in_buf;
  proc.audio_inputs_count = 1;
  proc.audio_outputs = &out_buf;
  proc.audio_outputs_count = 1;
  proc.in_events = &events.in;
  proc.out_events = &out;
  std::int64_t steady = 0;
  for (auto _ : state) {
    proc.steady_time = steady;
    instance.process(&proc);
    steady += kBlock;
    // The note-ons are delivered in the first block only. Left in the list, they would strike the
    // chord again on every block.
    events.notes.clear();
    benchmark::DoNotOptimize(left.data());
  }
}
BENCHMARK(BM_PluginOwnProcess);

}  // namespace
