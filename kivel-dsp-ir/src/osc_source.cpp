// Rendering of stock cycles and wavetable content, and the cycle helpers
// shared by the leaf factory and the control surface.

#include "kivel/dsp_ir/osc_source.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "kivel/json/read.hpp"
#include "kivel/json/record.hpp"
#include "kivel/wavetable/formula.hpp"
#include "kivel/wavetable/recipe_json.hpp"

namespace kivel::dsp_ir {

namespace {
// Names of the stock cycles in BuiltinCycle order, for display and JSON alike.
constexpr std::array<std::string_view, 6> kCycleNames = {"sine", "saw", "square", "pulse", "triangle", "soft_saw"};
}  // namespace

// The enum value is used directly as an index into the name table. An unnamed value such as 6
// yields "sine" instead of reading past the end, and a negative one becomes a huge size_t and is
// caught by the same test. The view refers to string literals, so it stays valid for the whole
// program.
std::string_view builtin_cycle_name(BuiltinCycle shape) noexcept {
  const auto i = static_cast<std::size_t>(shape);
  return i < kCycleNames.size() ? kCycleNames[i] : kCycleNames[0];
}

// Samples one period at k / n for k from 0 to n - 1, so the end point is left out and the buffer
// loops without a repeated sample. With n = 4 the saw gives -1, -0.5, 0, 0.5. An n of 0 gives an
// empty vector.
std::vector<float> render_builtin_cycle(BuiltinCycle shape, std::size_t n) {
  std::vector<float> out(n);
  const float period = static_cast<float>(std::max<std::size_t>(n, 1));
  for (std::size_t k = 0; k < n; ++k) {
    const float q = static_cast<float>(k) / period;
    // For very large n the float division can round up to 1.0; subtracting the floor folds that
    // back to phase 0.
    const float p = q - std::floor(q);
    float v = 0.0f;
    // SoftSaw yields the same samples as Saw, and Pulse the same as Square. There is no default
    // case, so an unnamed value leaves v at 0 and renders silence.
    switch (shape) {
      case BuiltinCycle::Sine: v = std::sin(6.2831855f * p); break;
      case BuiltinCycle::Saw:
      case BuiltinCycle::SoftSaw: v = 2.0f * p - 1.0f; break;
      case BuiltinCycle::Square:
      case BuiltinCycle::Pulse: v = p < 0.5f ? 1.0f : -1.0f; break;
      // Rises from -1 at phase 0 through 0 at 0.25 to 1 at 0.5, then falls back symmetrically.
      case BuiltinCycle::Triangle: v = 1.0f - 4.0f * std::fabs(p - 0.5f); break;
    }
    out[k] = v;
  }
  return out;
}

// The result borrows from this object: the span, the string view and the recipe pointer all dangle
// once the content is destroyed or its value replaced. At most one part is filled in. The default
// alternative matches no branch, which is how render_cycle ends up at the fallback shape.
ContentParts WavetableContent::as_parts() const noexcept {
  ContentParts parts;
  std::visit(
      [&parts](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Points>) parts.points = std::span<const CurvePoint>(v.points);
        else if constexpr (std::is_same_v<T, Formula>) parts.formula = std::string_view(v.formula);
        else if constexpr (std::is_same_v<T, RecipeContent>) parts.recipe = &v.recipe;
        else if constexpr (std::is_same_v<T, Table>) parts.table = v.preset;
      },
      value);
  return parts;
}

// Tells whether the cycle can change with position. A formula is parsed again on each call, and
// one that does not parse counts as still. Points and the default content take no position, so
// they are still too.
bool WavetableContent::is_moving() const {
  if (const auto* f = std::get_if<Formula>(&value)) {
    auto expr = wavetable::parse_formula(f->formula);
    return expr && expr->uses_pos();
  }
  if (const auto* r = std::get_if<RecipeContent>(&value)) return r->recipe.is_moving();
  if (const auto* t = std::get_if<Table>(&value)) return t->preset != nullptr && t->preset->recipe.is_moving();
  return false;
}

namespace {

// Renders the recipe at its own length and then fits that to n samples. An empty cycle becomes n
// zeros, while a failed render is passed on as an error.
std::expected<std::vector<float>, wavetable::RecipeError> render_recipe(const wavetable::Recipe& recipe,
                                                                        double position, std::size_t n) {
  auto cycle = recipe.render_cycle(position);
  if (!cycle) return std::unexpected(std::move(cycle.error()));
  if (n > 0 && !cycle->empty()) return resample_cycle(*cycle, n);
  return std::vector<float>(n, 0.0f);
}

}  // namespace

// The order of the tests sets the precedence when a caller fills in several parts: recipe, table,
// formula, points, then the fallback shape. Only recipe and table failures reach the caller as
// errors.
std::expected<std::vector<float>, wavetable::RecipeError> WavetableContent::render_cycle(const ContentParts& parts,
                                                                                         double position,
                                                                                         std::size_t n) {
  if (parts.recipe != nullptr) return render_recipe(*parts.recipe, position, n);
  if (parts.table != nullptr) return render_recipe(parts.table->recipe, position, n);
  if (parts.formula && !parts.formula->empty()) {
    // A formula that fails to render is not reported; control falls through to the points, or to
    // the stock shape if there are none.
    if (auto cycle = wavetable::render_formula_cycle(*parts.formula, position, n)) return std::move(*cycle);
  }
  // A curve needs two points to span a segment, so a single point renders the fallback shape
  // instead.
  if (parts.points && parts.points->size() >= 2) return render_curve_cycle(*parts.points, n);
  return render_builtin_cycle(parts.fallback, n);
}

// Linear interpolation that treats the source as a loop. Source {0, 1} with n = 4 reads at 0, 0.5,
// 1 and 1.5 and gives 0, 0.5, 1, 0.5, the last value blending the final sample with the first.
// Only two neighbours are read per output, with no averaging when the cycle shrinks.
std::vector<float> resample_cycle(std::span<const float> source, std::size_t n) {
  std::vector<float> out(n, 0.0f);
  const std::size_t len = source.size();
  // Must come before the loop, where i %= len would divide by zero. The caller still gets n zeros.
  if (len == 0) return out;
  const float nf = static_cast<float>(n);
  for (std::size_t k = 0; k < n; ++k) {
    const float q = static_cast<float>(k) / nf;
    const float phase = q - std::floor(q);
    const double x = static_cast<double>(phase) * static_cast<double>(len);
    const double fl = std::floor(x);
    std::size_t i = fl < 0.0 ? 0 : static_cast<std::size_t>(fl);
    i %= len;
    const auto t = static_cast<float>(x - fl);
    // The neighbour of the last sample is the first one, which closes the loop.
    const std::size_t j = (i + 1 == len) ? 0 : i + 1;
    out[k] = t * source[j] + (1.0f - t) * source[i];
  }
  return out;
}

std::vector<float> bipolar_to_unit_vec(std::span<const float> samples) {
  std::vector<float> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = std::clamp(samples[i] * 0.5f + 0.5f, 0.0f, 1.0f);
  return out;
}

// Inverse of bipolar_to_unit_vec within range: 0.25 becomes -0.5. Clamping comes first here,
// because the legal input range is 0 to 1. Values clipped on the way in do not come back.
std::vector<float> unit_to_bipolar_vec(std::span<const float> samples) {
  std::vector<float> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = std::clamp(samples[i], 0.0f, 1.0f) * 2.0f - 1.0f;
  return out;
}

// ---- JSON ----

namespace {

using json::Origin;
using json::Result;
using json::Value;

// The position of each name is the index that content_payload switches on, so reordering this list
// changes which payload is read.
constexpr std::string_view kContentNames[] = {"default", "points", "formula", "recipe", "table"};
// Same rule as above, with read_osc_source doing the switching.
constexpr std::string_view kSourceNames[] = {"analog", "wavetable", "loaded"};

// The field tables take a reader as a template argument, and that reader receives only the value.
// The origin therefore has to be baked in at compile time, which is why each table exists once per
// origin.
template <Origin O>
Result<BuiltinCycle> cycle_reader(Value&& v) {
  return read_builtin_cycle(std::move(v), O);
}
template <Origin O>
Result<SampleData> sample_reader(Value&& v) {
  return read_sample(std::move(v), O);
}

template <Origin O>
constexpr json::Field<OscSource::Analog> kAnalogFields[] = {
    json::field<&OscSource::Analog::shape, cycle_reader<O>>("shape"),
};
template <Origin O>
constexpr json::Record<OscSource::Analog> kAnalog{"OscSource::Analog", kAnalogFields<O>, json::UnknownFields::skip, true};

template <Origin O>
constexpr json::Field<OscSource::Loaded> kLoadedFields[] = {
    json::field<&OscSource::Loaded::sample, sample_reader<O>>("sample"),
};
template <Origin O>
constexpr json::Record<OscSource::Loaded> kLoaded{"OscSource::Loaded", kLoadedFields<O>, json::UnknownFields::skip, true};

// The fields of a struct variant: an object, or inside an expression also an
// array of the fields.
template <class T>
Result<T> struct_variant(const json::Record<T>& rec, std::optional<Value>&& content, Origin origin) {
  // Only buffered input may use the array form, so there {"analog": ["saw"]} reads like {"analog":
  // {"shape": "saw"}}. With the other origin an array goes on to the object path below.
  if (origin == Origin::buffered && content && content->is_array()) {
    return json::read_record_array(rec, std::move(*content->if_array()), Origin::buffered);
  }
  auto fields = json::struct_variant_content(std::move(content));
  if (!fields) return std::unexpected(std::move(fields.error()));
  return json::read_record_object(rec, std::move(*fields));
}

// Turns the variant index and its content into a value. Index 0 is dealt with first because it
// carries no payload, whereas the other variants need one to unwrap.
Result<WavetableContent> content_payload(std::size_t index, std::optional<Value>&& content, Origin origin) {
  if (index == 0) {
    if (auto st = json::expect_unit_content(content, origin); !st) return std::unexpected(std::move(st.error()));
    return WavetableContent{};
  }
  auto payload = json::newtype_variant_content(std::move(content));
  if (!payload) return std::unexpected(std::move(payload.error()));
  switch (index) {
    case 1: {
      auto points = read_curve_points(std::move(*payload), origin);
      if (!points) return std::unexpected(std::move(points.error()));
      return WavetableContent{WavetableContent::Points{std::move(*points)}};
    }
    case 2: {
      auto text = json::string_from_value(std::move(*payload));
      if (!text) return std::unexpected(std::move(text.error()));
      return WavetableContent{WavetableContent::Formula{std::move(*text)}};
    }
    case 3: {
      auto recipe = wavetable::read_recipe(std::move(*payload), origin);
      if (!recipe) return std::unexpected(std::move(recipe.error()));
      return WavetableContent{WavetableContent::RecipeContent{std::move(*recipe)}};
    }
    // Stands for index 4, "table". A name appended to kContentNames without its own case would
    // land here and be read as a preset name.
    default: {
      auto name = json::string_from_value(std::move(*payload));
      if (!name) return std::unexpected(std::move(name.error()));
      const auto* preset = wavetable::preset_by_name(*name);
      // The content stores the looked-up pointer without owning the preset, so an unknown name has
      // to be refused before it is stored.
      if (preset == nullptr) return std::unexpected(unknown_factory_table(*name));
      return WavetableContent{WavetableContent::Table{preset}};
    }
  }
}

}  // namespace

json::Error unknown_factory_table(std::string_view name) {
  return json::Error("unknown factory table " + json::debug_quote(name) + " — see list_wavetables for the catalog");
}

Result<BuiltinCycle> read_builtin_cycle(Value&& v, Origin origin) {
  auto i = json::read_unit_enum(kCycleNames, std::move(v), origin);
  if (!i) return std::unexpected(std::move(i.error()));
  // The cast is right only while kCycleNames keeps the order of the enum.
  return static_cast<BuiltinCycle>(*i);
}

Result<WavetableContent> read_wavetable_content(Value&& v, Origin origin) {
  auto e = json::read_external_enum(kContentNames, std::move(v));
  if (!e) return std::unexpected(std::move(e.error()));
  return content_payload(e->index, std::move(e->content), origin);
}

Result<OscSource> read_osc_source(Value&& v, Origin origin) {
  auto e = json::read_external_enum(kSourceNames, std::move(v));
  if (!e) return std::unexpected(std::move(e.error()));
  switch (e->index) {
    case 0: {
      // Picks the field table at run time, since the origin is a template parameter there but an
      // ordinary argument here.
      auto analog = origin == Origin::buffered
                        ? struct_variant(kAnalog<Origin::buffered>, std::move(e->content), origin)
                        : struct_variant(kAnalog<Origin::value>, std::move(e->content), origin);
      if (!analog) return std::unexpected(std::move(analog.error()));
      OscSource out;
      out.value.emplace<OscSource::Analog>(*analog);
      return out;
    }
    case 1: {
      auto payload = json::newtype_variant_content(std::move(e->content));
      if (!payload) return std::unexpected(std::move(payload.error()));
      auto content = read_wavetable_content(std::move(*payload), origin);
      if (!content) return std::unexpected(std::move(content.error()));
      OscSource out;
      out.value.emplace<OscSource::Wavetable>(OscSource::Wavetable{std::move(*content)});
      return out;
    }
    // Stands for index 2, "loaded".
    default: {
      auto loaded = origin == Origin::buffered
                        ? struct_variant(kLoaded<Origin::buffered>, std::move(e->content), origin)
                        : struct_variant(kLoaded<Origin::value>, std::move(e->content), origin);
      if (!loaded) return std::unexpected(std::move(loaded.error()));
      OscSource out;
      out.value.emplace<OscSource::Loaded>(std::move(*loaded));
      return out;
    }
  }
}

Value builtin_cycle_to_json(BuiltinCycle shape) { return Value(builtin_cycle_name(shape)); }

// Writes the shapes that read_wavetable_content accepts: one key naming the variant, or the bare
// string "default".
Value wavetable_content_to_json(const WavetableContent& content) {
  const auto& v = content.value;
  if (const auto* p = std::get_if<WavetableContent::Points>(&v)) {
    return json::make_object({{"points", curve_points_to_json(p->points)}});
  }
  if (const auto* f = std::get_if<WavetableContent::Formula>(&v)) return json::make_object({{"formula", Value(f->formula)}});
  if (const auto* r = std::get_if<WavetableContent::RecipeContent>(&v)) {
    return json::make_object({{"recipe", wavetable::recipe_to_json(r->recipe)}});
  }
  // A table without a preset is written as "default", which matches render_cycle, where a null
  // table also falls through to the fallback shape.
  if (const auto* t = std::get_if<WavetableContent::Table>(&v); t != nullptr && t->preset != nullptr) {
    // Only the name is stored, so reading it back depends on the catalog still having a preset of
    // that name.
    return json::make_object({{"table", Value(t->preset->name)}});
  }
  return Value("default");
}

Value osc_source_to_json(const OscSource& source) {
  const auto& v = source.value;
  if (const auto* a = std::get_if<OscSource::Analog>(&v)) {
    return json::make_object({{"analog", json::make_object({{"shape", builtin_cycle_to_json(a->shape)}})}});
  }
  if (const auto* w = std::get_if<OscSource::Wavetable>(&v)) {
    return json::make_object({{"wavetable", wavetable_content_to_json(w->content)}});
  }
  // Reached once the other two alternatives are ruled out. A new alternative without its own
  // branch above would make std::get throw here.
  const auto& l = std::get<OscSource::Loaded>(v);
  return json::make_object({{"loaded", json::make_object({{"sample", sample_to_json(l.sample)}})}});
}

}  // namespace kivel::dsp_ir
