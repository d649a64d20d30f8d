#pragma once
// Oscillator sources and wavetable content: the single-cycle material of the
// `oscillator`, `lfo` and `curve` ops, and the operations that turn it into
// sample cycles. Rendering runs where specs are compiled or drawn, never on
// the audio thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivel/dsp_ir/curve.hpp"
#include "kivel/dsp_ir/sample.hpp"
#include "kivel/json/enum.hpp"
#include "kivel/json/value.hpp"
#include "kivel/wavetable/catalogue.hpp"
#include "kivel/wavetable/recipe.hpp"

namespace kivel::dsp_ir {

// Stock single-cycle shapes.
enum class BuiltinCycle : std::uint8_t { Sine, Saw, Square, Pulse, Triangle, SoftSaw };

std::string_view builtin_cycle_name(BuiltinCycle shape) noexcept;
// One cycle of n samples of the shape (32-bit arithmetic).
std::vector<float> render_builtin_cycle(BuiltinCycle shape, std::size_t n);

// Borrowed view of one content for rendering; must not outlive the content.
struct ContentParts {
  const wavetable::Recipe* recipe = nullptr;
  const wavetable::WavetablePreset* table = nullptr;
  std::optional<std::string_view> formula;
  std::optional<std::span<const CurvePoint>> points;
  BuiltinCycle fallback = BuiltinCycle::Sine;
};

// The single-cycle material of a wavetable.
struct WavetableContent {
  struct Default {
    bool operator==(const Default&) const = default;
  };
  struct Points {
    std::vector<CurvePoint> points;  // x over the cycle 0..1, y from 0 (bottom) to 1 (top)
    bool operator==(const Points&) const = default;
  };
  struct Formula {
    std::string formula;  // stored unchanged, parsed only when rendered
    bool operator==(const Formula&) const = default;
  };
  struct RecipeContent {
    wavetable::Recipe recipe;
    bool operator==(const RecipeContent&) const = default;
  };
  struct Table {
    // An entry of the process-wide factory catalogue, which lives for the
    // whole process; never null.
    const wavetable::WavetablePreset* preset = nullptr;
    bool operator==(const Table& other) const { return preset == other.preset; }
  };
  using Value = std::variant<Default, Points, Formula, RecipeContent, Table>;
  Value value = Default{};

  ContentParts as_parts() const noexcept;
  // Whether different morph positions can give different cycles.
  bool is_moving() const;
  // One bipolar cycle of n samples at a morph position; only recipe and table
  // views can fail.
  static std::expected<std::vector<float>, wavetable::RecipeError> render_cycle(
      const ContentParts& parts, double position, std::size_t n);

  bool operator==(const WavetableContent&) const = default;
};

// The `source` of the oscillator op.
struct OscSource {
  struct Analog {
    BuiltinCycle shape = BuiltinCycle::Sine;
    bool operator==(const Analog&) const = default;
  };
  struct Wavetable {
    WavetableContent content;
    bool operator==(const Wavetable&) const = default;
  };
  struct Loaded {
    SampleData sample;  // audio shared between copies
    bool operator==(const Loaded&) const = default;
  };
  using Value = std::variant<Analog, Wavetable, Loaded>;
  Value value = Analog{};

  bool operator==(const OscSource&) const = default;
};

// n samples read around a cycle with linear interpolation (no filtering).
std::vector<float> resample_cycle(std::span<const float> source, std::size_t n);
// x -> clamp(x * 0.5 + 0.5, 0, 1).
std::vector<float> bipolar_to_unit_vec(std::span<const float> samples);
// x -> clamp(x, 0, 1) * 2 - 1.
std::vector<float> unit_to_bipolar_vec(std::span<const float> samples);

// JSON, in the externally tagged form: a variant name as a string, or an
// object with one member named after the variant holding its payload. A table
// content is looked up in the factory catalogue when read; an unknown name is
// refused. origin json::Origin::buffered marks a value inside a DSP
// expression, where an empty object stands for null and the array forms
// [shape] and [sample] are accepted too.
json::Result<BuiltinCycle> read_builtin_cycle(json::Value&& v, json::Origin origin = json::Origin::value);
json::Result<WavetableContent> read_wavetable_content(json::Value&& v, json::Origin origin = json::Origin::value);
json::Result<OscSource> read_osc_source(json::Value&& v, json::Origin origin = json::Origin::value);
// "unknown factory table \"name\" — see list_wavetables for the catalog".
json::Error unknown_factory_table(std::string_view name);

json::Value builtin_cycle_to_json(BuiltinCycle shape);
json::Value wavetable_content_to_json(const WavetableContent& content);
json::Value osc_source_to_json(const OscSource& source);

}  // namespace kivel::dsp_ir
