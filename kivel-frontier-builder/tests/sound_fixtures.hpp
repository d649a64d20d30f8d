#pragma once
// Fixtures of the sound tool tests: a tap with fixed samples, an effect and a synth spec, a
// working store, the calls' JSON and a home folder of their own for the whole run (the render
// cache and the reference library live under it).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool.hpp"
#include "kivel/json/base64.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/value.hpp"
#include "kivel/spec/starting.hpp"
#include "kivel/test_support/temp_home.hpp"

namespace kivel::frontier_builder::testing {

class FixedTap final : public LiveTap {
public:
  FixedTap(std::vector<float> samples, float rate, std::string label)
      : samples_(std::move(samples)), rate_(rate), label_(std::move(label)) {}
  std::vector<float> latest_samples(std::size_t max_samples) const override {
    const std::size_t n = std::min(max_samples, samples_.size());
    return std::vector<float>(samples_.end() - static_cast<std::ptrdiff_t>(n), samples_.end());
  }
  float sample_rate() const override { return rate_; }
  std::string label() const override { return label_; }

private:
  std::vector<float> samples_;
  float rate_;
  std::string label_;
};

inline std::vector<float> sine(std::size_t n, float hz, float rate, float amp = 0.5f) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = amp * std::sin(6.2831853f * hz * static_cast<float>(i) / rate);
  return out;
}

// graph input → lowpass_hz → output.
inline spec::KivelSpec effect_spec() {
  node_graph::NodeGraph g;
  const auto lp = g.add_node("lowpass_hz", {{"cutoff_hz", 2000.0}, {"q", 0.7}}, {}).value();
  g.connect(node_graph::Source::graph_input(), lp, node_graph::Inlet::audio());
  g.output = lp;
  return spec::spec_from_dsp_graph("Filter", spec::KivelFamily::utility, std::move(g));
}

inline InstanceContext context_with(std::shared_ptr<LiveTap> tap, spec::KivelSpec live) {
  InstanceContext c;
  c.instance_id = "test";
  c.tap = std::move(tap);
  c.live_spec = [live = std::move(live)] { return live; };
  return c;
}

inline json::Value args(std::string_view text) { return *json::parse(text); }

// The ok answer parsed, or a failure naming the error text.
inline json::Value answer(Tool& tool, std::string_view arguments) {
  ToolOutcome o = tool.call(args(arguments));
  EXPECT_EQ(o.kind, ToolOutcome::Kind::ok) << o.text;
  auto v = json::parse(o.text);
  EXPECT_TRUE(v.has_value()) << o.text;
  return v ? std::move(*v) : json::Value();
}

inline std::string error_of(Tool& tool, std::string_view arguments) {
  ToolOutcome o = tool.call(args(arguments));
  EXPECT_EQ(o.kind, ToolOutcome::Kind::err) << o.text;
  return o.text;
}

inline const json::Value& at(const json::Value& v, std::string_view key) {
  static const json::Value missing;
  const json::Object* o = v.if_object();
  const json::Value* m = o != nullptr ? o->find(key) : nullptr;
  return m != nullptr ? *m : missing;
}
// The text under `key`, empty when there is none.
inline std::string str(const json::Value& v, std::string_view key) {
  const std::string* s = at(v, key).if_string();
  return s != nullptr ? *s : std::string();
}
inline const json::Array& arr(const json::Value& v, std::string_view key) {
  static const json::Array none;
  const json::Array* a = at(v, key).if_array();
  return a != nullptr ? *a : none;
}
inline bool has(const json::Value& v, std::string_view key) {
  const json::Object* o = v.if_object();
  return o != nullptr && o->find(key) != nullptr;
}

// One home folder for the whole test program: the render cache keeps its folder for the process.
class HomeEnvironment final : public ::testing::Environment {
public:
  void SetUp() override { home = std::make_unique<test_support::TempHome>("kivel_sound_tools"); }
  void TearDown() override { home.reset(); }
  static inline std::unique_ptr<test_support::TempHome> home;
};
inline ::testing::Environment* const kHomeEnvironment = ::testing::AddGlobalTestEnvironment(new HomeEnvironment);

}  // namespace kivel::frontier_builder::testing

namespace kivel::frontier_builder::testing {

// What a command prints on standard output; empty when it cannot run.
inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    ::pclose(p);
  }
  return out;
}

// Debian's python3 with PIL reads an image and prints "(width, height)".
inline std::string pil_size(const std::string& png_b64, const std::string& scratch) {
  auto bytes = json::base64_decode(png_b64);
  if (!bytes) return "bad base64";
  std::FILE* f = std::fopen(scratch.c_str(), "wb");
  if (f == nullptr) return "cannot write";
  std::fwrite(bytes->data(), 1, bytes->size(), f);
  std::fclose(f);
  return command_output("/usr/bin/python3 -c 'import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
                        "im.load(); print(im.size)' '" + scratch + "' 2>&1");
}

}  // namespace kivel::frontier_builder::testing
