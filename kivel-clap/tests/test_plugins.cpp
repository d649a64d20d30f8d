#include "tests/test_plugins.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <thread>

#include "kivel/observability/observability.hpp"
#include "kivel/wire/host_slot.hpp"

namespace kivel::clap::testing {

namespace {

FloatParamSpec spec(std::string name, float min, float max, float default_value) {
  FloatParamSpec s;
  s.name = std::move(name);
  s.min = min;
  s.max = max;
  s.default_value = default_value;
  return s;
}

FloatParamSpec tune_spec() {
  FloatParamSpec s = spec("Tune", -12.0f, 12.0f, 0.0f);
  s.value_to_text = [](float v) { return std::to_string(static_cast<int>(std::lround(v))) + " st"; };
  return s;
}

FloatParamSpec mute_spec() {
  FloatParamSpec s = spec("Mute", 0.0f, 1.0f, 0.0f);
  s.step_count = 1u;
  return s;
}

FloatParamSpec boom_spec() {
  FloatParamSpec s = spec("Boom", 0.0f, 1.0f, 0.0f);
  s.value_to_text = [](float) -> std::string { throw std::runtime_error("text failed"); };
  s.text_to_value = [](std::string_view) -> std::optional<float> { throw std::runtime_error("parse failed"); };
  return s;
}

// A thread the library starts with its first plug-in and stops from a shutdown hook.
struct Background {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  std::thread thread;
};

void start_background() {
  static std::once_flag once;
  std::call_once(once, [] {
    static Background background;
    static Background* bg = &background;
    bg->thread = std::thread([] {
      std::unique_lock lock(bg->mutex);
      bg->cv.wait(lock, [] { return bg->stop; });
    });
    register_shutdown_hook([] {
      {
        std::lock_guard lock(bg->mutex);
        bg->stop = true;
      }
      bg->cv.notify_all();
      if (bg->thread.joinable()) bg->thread.join();
    });
  });
}

class Sine final : public Plugin {
public:
  Sine()
      : gain_(spec("Gain", 0.0f, 1.0f, 0.5f)), tune_(tune_spec()), mute_(mute_spec()) {
    start_background();
  }
  std::vector<ParamRow> param_map() override {
    return {{"gain", &gain_, ""}, {"tune", &tune_, ""}, {"mute", &mute_, ""}};
  }
  std::map<std::string, std::string> serialize_fields() override {
    std::lock_guard lock(memo_mutex_);
    return {{"memo", memo_}};
  }
  void deserialize_fields(const std::map<std::string, std::string>& fields) override {
    if (auto it = fields.find("memo"); it != fields.end()) {
      std::lock_guard lock(memo_mutex_);
      memo_ = it->second;
    }
  }
  bool initialize(const AudioLayout&, const BufferConfig& config, InitContext& ctx) override {
    observability::init_observability("clap-test");
    rate_ = config.sample_rate;
    std::lock_guard lock(memo_mutex_);
    ctx.set_latency_samples(static_cast<std::uint32_t>(memo_.size()));
    return true;
  }
  void reset() override { phase_ = 0.0; }
  ClapProcessStatus process(const ProcessBlock& block) override {
    // Each piece plays at the parameter values in effect at its start: a value event mid-block
    // is heard from its own sample on. Notes act at their own sample within the piece.
    const float gain = mute_.value() > 0.5f ? 0.0f : gain_.value();
    std::size_t next = 0;
    for (std::uint32_t i = 0; i < block.frames; ++i) {
      for (; next < block.notes.size() && block.notes[next].time <= i; ++next) {
        const NoteEvent& n = block.notes[next];
        if (n.kind == NoteEvent::Kind::note_on) {
          key_ = n.key;
          on_ = true;
        } else if (n.kind == NoteEvent::Kind::note_off && n.key == key_) {
          on_ = false;
        }
      }
      const double hz = 440.0 * std::exp2((key_ - 69 + tune_.value()) / 12.0);
      const float s = on_ ? gain * static_cast<float>(std::sin(phase_)) : 0.0f;
      phase_ += 2.0 * std::numbers::pi * hz / rate_;
      if (phase_ > 2.0 * std::numbers::pi) phase_ -= 2.0 * std::numbers::pi;
      for (const AudioBus& bus : block.outputs) {
        for (std::uint32_t c = 0; c < bus.channel_count; ++c) {
          if (bus.channels[c]) bus.channels[c][i] = s;
        }
      }
    }
    return kClapProcessContinue;
  }

private:
  FloatParam gain_;
  FloatParam tune_;
  FloatParam mute_;
  std::mutex memo_mutex_;
  std::string memo_;
  double rate_ = 48000.0;
  double phase_ = 0.0;
  int key_ = 69;
  bool on_ = false;
};

class Slots final : public Plugin {
public:
  Slots() {
    params_.reserve(wire::kSlotCount);
    for (const auto& row : wire::SLOTS) {
      params_.push_back(std::make_unique<FloatParam>(
          spec(std::string(row.label), 0.0f, 1.0f, row.default_value)));
    }
  }
  std::vector<ParamRow> param_map() override {
    std::vector<ParamRow> rows;
    for (std::size_t i = 0; i < wire::kSlotCount; ++i) rows.push_back({std::string(wire::SLOTS[i].name), params_[i].get(), ""});
    return rows;
  }
  ClapProcessStatus process(const ProcessBlock& block) override {
    for (std::size_t b = 0; b < block.outputs.size() && b < block.inputs.size(); ++b) {
      for (std::uint32_t c = 0; c < block.outputs[b].channel_count && c < block.inputs[b].channel_count; ++c) {
        for (std::uint32_t i = 0; i < block.frames; ++i) block.outputs[b].channels[c][i] = block.inputs[b].channels[c][i];
      }
    }
    return kClapProcessContinue;
  }

private:
  std::vector<std::unique_ptr<FloatParam>> params_;
};

class Thrower final : public Plugin {
public:
  Thrower()
      : p_(boom_spec()) {}
  std::vector<ParamRow> param_map() override { return {{"boom", &p_, ""}}; }
  std::map<std::string, std::string> serialize_fields() override { throw std::runtime_error("save failed"); }
  void deserialize_fields(const std::map<std::string, std::string>&) override { throw std::runtime_error("load failed"); }
  bool initialize(const AudioLayout&, const BufferConfig&, InitContext&) override {
    throw std::runtime_error("initialize failed");
  }
  void reset() override { throw std::runtime_error("reset failed"); }
  void deactivate() override { throw std::runtime_error("deactivate failed"); }
  ClapProcessStatus process(const ProcessBlock& block) override {
    // Writes first, so that the framework's silence is seen to replace it.
    for (const AudioBus& bus : block.outputs) {
      for (std::uint32_t c = 0; c < bus.channel_count; ++c) std::fill_n(bus.channels[c], block.frames, 1.0f);
    }
    throw std::runtime_error("process failed");
  }
  void params_changed() override { throw 42; }

private:
  FloatParam p_;
};

// A window that draws nothing: it counts frames and drains its pipe when the host says so.
class FakeWindow final : public EditorWindow {
public:
  FakeWindow(Wrapper& wrapper, GuiHost& gui, ClapId timer, int pipe_read, int pipe_write)
      : wrapper_(wrapper), gui_(gui), timer_(timer), read_(pipe_read), write_(pipe_write) {
    ++editor_probe().windows;
    ++editor_probe().opened;
    editor_probe().wake_fd = write_;
  }
  ~FakeWindow() override {
    // The timer goes back here; the descriptor is left for the framework to release.
    gui_.unregister_timer(timer_);
    --editor_probe().windows;
    if (editor_probe().in_frame) editor_probe().destroyed_in_frame = true;
    if (editor_probe().wake_fd == write_) editor_probe().wake_fd = -1;
    ::close(read_);
    ::close(write_);
  }
  bool show() override { return ++editor_probe().shows > 0; }
  bool hide() override { return ++editor_probe().hides > 0; }
  void on_timer(ClapId id) override {
    if (id != timer_) return;
    if (editor_probe().throw_frame) throw std::runtime_error("frame failed");
    EditorProbe& probe = editor_probe();
    probe.in_frame = true;
    if (probe.restart_in_frame == EditorProbe::Restart::through_framework) {
      wrapper_.request_task(WrapperTask::rescan_info);
      wrapper_.request_task(WrapperTask::request_restart);
    } else if (probe.restart_in_frame == EditorProbe::Restart::direct) {
      wrapper_.host()->request_restart(wrapper_.host());
    }
    probe.restart_in_frame = EditorProbe::Restart::none;
    ++probe.frames;
    probe.in_frame = false;
  }
  void on_fd(int fd, ClapPosixFdFlags flags) override {
    if (fd != read_ || !(flags & kClapPosixFdRead)) return;
    char buf[64];
    while (::read(read_, buf, sizeof buf) > 0) {
    }
    ++editor_probe().fd_events;
  }

private:
  Wrapper& wrapper_;
  GuiHost& gui_;
  ClapId timer_;
  int read_;
  int write_;
};

class FakeEditor final : public Editor {
public:
  explicit FakeEditor(Wrapper& wrapper) : wrapper_(wrapper) {}
  EditorSize size() const override { return {1200, 576}; }
  double system_scale() const override { return editor_probe().scale; }
  std::unique_ptr<EditorWindow> spawn(const ParentWindow& parent, EditorContext&, GuiHost& gui) override {
    EditorProbe& probe = editor_probe();
    probe.parents.push_back(parent.x11);
    if (probe.throw_spawn) throw std::runtime_error("spawn failed");
    const auto timer = gui.register_timer(15);
    if (!timer || probe.fail_spawn) return nullptr;
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
    gui.register_fd(fds[0], kClapPosixFdRead);
    return std::make_unique<FakeWindow>(wrapper_, gui, *timer, fds[0], fds[1]);
  }
  void spawn_refused(std::string_view reason) override { editor_probe().refusals.emplace_back(reason); }

private:
  Wrapper& wrapper_;
};

class WithEditor final : public Plugin {
public:
  void attach(Wrapper& wrapper) override { wrapper_ = &wrapper; }
  std::vector<ParamRow> param_map() override { return {}; }
  bool initialize(const AudioLayout&, const BufferConfig&, InitContext& ctx) override {
    ctx.set_latency_samples(editor_probe().latency);
    return true;
  }
  ClapProcessStatus process(const ProcessBlock&) override { return kClapProcessContinue; }
  std::unique_ptr<Editor> editor() override { return std::make_unique<FakeEditor>(*wrapper_); }

private:
  Wrapper* wrapper_ = nullptr;
};

PluginInfo base_info(std::string id, std::string name) {
  PluginInfo info;
  info.id = std::move(id);
  info.name = std::move(name);
  info.vendor = "Kivel";
  info.url = "https://kivel.invalid";
  info.version = "0.1.0";
  info.description = "framework test plug-in";
  return info;
}

}  // namespace

std::vector<PluginDefinition> test_plugin_definitions() {
  std::vector<PluginDefinition> defs;
  PluginInfo sine = base_info(kSineId, "Kivel Test Sine");
  sine.features = {"instrument", "synthesizer", "stereo"};
  sine.audio_outputs = {{"", 2, true}};
  sine.note_inputs = {{"Note Input", kClapNoteDialectClap | kClapNoteDialectMidi, kClapNoteDialectClap}};
  defs.push_back({sine, [] { return std::make_unique<Sine>(); }});

  PluginInfo slots = base_info(kSlotsId, "Kivel Test Slots");
  slots.features = {"audio-effect", "stereo"};
  slots.audio_inputs = {{"", 2, true}};
  slots.audio_outputs = {{"", 2, true}};
  defs.push_back({slots, [] { return std::make_unique<Slots>(); }});

  PluginInfo thrower = base_info(kThrowerId, "Kivel Test Thrower");
  thrower.features = {"audio-effect"};
  thrower.audio_outputs = {{"", 2, true}};
  defs.push_back({thrower, [] { return std::make_unique<Thrower>(); }});

  PluginInfo editor = base_info(kEditorId, "Kivel Test Editor");
  editor.features = {"audio-effect"};
  editor.audio_outputs = {{"", 2, true}};
  defs.push_back({editor, [] { return std::make_unique<WithEditor>(); }});
  return defs;
}

EditorProbe& editor_probe() {
  static EditorProbe probe;
  return probe;
}

}  // namespace kivel::clap::testing
