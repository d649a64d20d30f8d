// Readers and writers of the recipe JSON forms, on the table-driven record
// and enumeration engines of the JSON layer.

#include "kivel/wavetable/recipe_json.hpp"

#include <array>
#include <string_view>

#include "kivel/json/read.hpp"
#include "kivel/json/record.hpp"

namespace kivel::wavetable {
namespace {

using json::Field;
using json::Origin;
using json::Record;
using json::Result;
using json::Value;

// Maps recipes to and from JSON through tables: name lists for tags and enumerations, and one
// record per variant that ties keys to members. Reading goes from read_recipe() through the list
// and variant readers down to read_sweep(), and the first failure is returned. Writing mirrors
// this from recipe_to_json() down to sweep_to_json(). The order of each name list is a contract:
// readers use the position in a switch or a cast, and writers index the list with the variant
// index or the enumerator value, so both sides must change together.
constexpr std::string_view kBaseNames[] = {"sine", "saw", "square", "triangle", "pulse", "harmonic_stack", "formula"};
constexpr std::string_view kSpectralNames[] = {"harmonic_filter", "formant", "tilt"};
constexpr std::string_view kShapeNames[] = {"fold", "window", "warp"};
// Positions are cast straight to HarmonicFilterMode and back, so the order must match the
// enumerators.
constexpr std::string_view kFilterModeNames[] = {"lowpass", "highpass", "bandpass", "comb"};
constexpr std::string_view kWindowShapeNames[] = {"rect", "cosine"};

// Names the type and the key that holds the tag: {"kind": "pulse", "width": 0.3} selects entry 4
// of kBaseNames.
constexpr json::TaggedEnum kBaseEnum{"Base", "kind", kBaseNames};
constexpr json::TaggedEnum kSpectralEnum{"SpectralMod", "kind", kSpectralNames};
constexpr json::TaggedEnum kShapeEnum{"ShapeMod", "kind", kShapeNames};

// Gives the generic list reader the plain Value-to-Result shape that a field entry takes, with
// doubles as elements.
Result<std::vector<double>> read_amps(Value&& v) { return json::list_of<&json::Decoder<double>::from_value>(std::move(v)); }

constexpr Field<Base::Pulse> kPulseFields[] = {json::field<&Base::Pulse::width>("width")};
// Variant records skip unknown keys, whereas kRecipe refuses them at the top level.
constexpr Record<Base::Pulse> kPulse{"Base::Pulse", kPulseFields, json::UnknownFields::skip, true};
constexpr Field<Base::HarmonicStack> kStackFields[] = {json::field<&Base::HarmonicStack::amps, read_amps>("amps")};
constexpr Record<Base::HarmonicStack> kStack{"Base::HarmonicStack", kStackFields, json::UnknownFields::skip, true};
constexpr Field<Base::Formula> kFormulaFields[] = {json::field<&Base::Formula::formula>("formula")};
constexpr Record<Base::Formula> kFormula{"Base::Formula", kFormulaFields, json::UnknownFields::skip, true};

using HF = SpectralMod::HarmonicFilter;
// The field readers named here are defined further down, so they need an earlier declaration. Of
// the three keys, width alone is marked defaulted.
constexpr Field<HF> kFilterFields[] = {
    json::field<&HF::mode, read_harmonic_filter_mode>("mode"),
    json::field<&HF::cutoff, read_sweep>("cutoff"),
    json::field<&HF::width, read_sweep>("width").defaulted(),
};
constexpr Record<HF> kFilter{"SpectralMod::HarmonicFilter", kFilterFields, json::UnknownFields::skip, true};
using FM = SpectralMod::Formant;
constexpr Field<FM> kFormantFields[] = {
    json::field<&FM::f1, read_sweep>("f1"),
    json::field<&FM::f2, read_sweep>("f2"),
    json::field<&FM::width, read_sweep>("width").defaulted(),
};
constexpr Record<FM> kFormant{"SpectralMod::Formant", kFormantFields, json::UnknownFields::skip, true};
using TL = SpectralMod::Tilt;
constexpr Field<TL> kTiltFields[] = {json::field<&TL::db_per_octave, read_sweep>("db_per_octave")};
constexpr Record<TL> kTilt{"SpectralMod::Tilt", kTiltFields, json::UnknownFields::skip, true};

using FD = ShapeMod::Fold;
constexpr Field<FD> kFoldFields[] = {json::field<&FD::drive, read_sweep>("drive")};
constexpr Record<FD> kFold{"ShapeMod::Fold", kFoldFields, json::UnknownFields::skip, true};
using WN = ShapeMod::Window;
// width is a sweep like the other parameters, while shape is a fixed choice from kWindowShapeNames
// and is marked defaulted.
constexpr Field<WN> kWindowFields[] = {
    json::field<&WN::width, read_sweep>("width"),
    json::field<&WN::shape, read_window_shape>("shape").defaulted(),
};
constexpr Record<WN> kWindow{"ShapeMod::Window", kWindowFields, json::UnknownFields::skip, true};
using WP = ShapeMod::Warp;
constexpr Field<WP> kWarpFields[] = {json::field<&WP::amount, read_sweep>("amount")};
constexpr Record<WP> kWarp{"ShapeMod::Warp", kWarpFields, json::UnknownFields::skip, true};

// A field or list reader takes just the value, so there is no argument for the origin. These
// templates bake it into the function instead, and the lists below pass the same O on to their
// elements.
template <Origin O>
Result<Base> base_reader(Value&& v) { return read_base(std::move(v), O); }
template <Origin O>
Result<SpectralMod> spectral_reader(Value&& v) { return read_spectral_mod(std::move(v), O); }
template <Origin O>
Result<ShapeMod> shape_reader(Value&& v) { return read_shape_mod(std::move(v), O); }
template <Origin O>
Result<std::vector<SpectralMod>> read_spectral_list(Value&& v) { return json::list_of<spectral_reader<O>>(std::move(v)); }
template <Origin O>
Result<std::vector<ShapeMod>> read_shape_list(Value&& v) { return json::list_of<shape_reader<O>>(std::move(v)); }

// One table exists per origin. base carries no default, while the two modifier lists are marked as
// defaulted; recipe_to_json() relies on that when it leaves empty lists out.
template <Origin O>
constexpr Field<Recipe> kRecipeFields[] = {
    json::field<&Recipe::base, base_reader<O>>("base"),
    json::field<&Recipe::spectral, read_spectral_list<O>>("spectral").defaulted(),
    json::field<&Recipe::shape, read_shape_list<O>>("shape").defaulted(),
};
template <Origin O>
constexpr Record<Recipe> kRecipe{"Recipe", kRecipeFields<O>, json::UnknownFields::refuse};

// Reads the fields of a chosen variant and wraps the struct in Out. The origin is fixed to
// buffered, whatever the outer value came from, because the rest of a tagged value has already
// been taken apart to find its tag.
template <class Out, class V>
Result<Out> variant_from(const Record<V>& rec, Value&& rest) {
  auto r = json::read_record(rec, std::move(rest), Origin::buffered);
  if (!r) return std::unexpected(std::move(r.error()));
  return Out{std::move(*r)};
}

// For variants without fields: the rest is still checked, then a default-built V is wrapped.
template <class Out, class V>
Result<Out> unit_variant(const Value& rest) {
  if (auto st = json::read_tagged_unit_rest(rest); !st) return std::unexpected(std::move(st.error()));
  return Out{V{}};
}

// Short form, where a bare number is a constant: 3 becomes a sweep fixed at 3.
Result<Sweep> sweep_fixed(const Value& v) {
  if (!v.is_number()) return json::fail("");
  return Sweep::fixed(v.as_f64());
}

// Long form, such as {"from": 1, "to": 8}. Both ends must be present and be numbers; other keys
// are not looked at.
Result<Sweep> sweep_keyed(const Value& v) {
  const json::Object* o = v.if_object();
  if (o == nullptr) return json::fail("");
  const Value* from = o->find("from");
  const Value* to = o->find("to");
  if (from == nullptr || to == nullptr || !from->is_number() || !to->is_number()) return json::fail("");
  return Sweep::keyed_between(from->as_f64(), to->as_f64());
}

}  // namespace

// The two forms cannot both match, since one wants a number and the other an object. Their order
// therefore does not change which sweep comes out.
Result<Sweep> read_sweep(Value&& v) { return json::read_untagged<Sweep>("Sweep", v, {&sweep_fixed, &sweep_keyed}); }

// Inside a tagged modifier the value is buffered, so {"comb": {}} reads as comb.
Result<HarmonicFilterMode> read_harmonic_filter_mode(Value&& v) {
  auto i = json::read_unit_enum(kFilterModeNames, std::move(v), Origin::buffered);
  if (!i) return std::unexpected(std::move(i.error()));
  // The reader returns a position in kFilterModeNames, and the cast is right only while that list
  // follows the enumerators.
  return static_cast<HarmonicFilterMode>(*i);
}

Result<WindowShape> read_window_shape(Value&& v) {
  auto i = json::read_unit_enum(kWindowShapeNames, std::move(v), Origin::buffered);
  if (!i) return std::unexpected(std::move(i.error()));
  return static_cast<WindowShape>(*i);
}

// Reads the tag first, then lets the matching variant read what is left. The origin matters for
// the outer tagged value only; variant_from() sets its own.
Result<Base> read_base(Value&& v, Origin origin) {
  auto t = json::read_tagged_enum(kBaseEnum, std::move(v), origin == Origin::buffered);
  if (!t) return std::unexpected(std::move(t.error()));
  // The case numbers are positions in kBaseNames. The default stands for formula, the last entry,
  // so a name added to the list needs its own case or it would be read as a formula.
  switch (t->index) {
    case 0: return unit_variant<Base, Base::Sine>(t->rest);
    case 1: return unit_variant<Base, Base::Saw>(t->rest);
    case 2: return unit_variant<Base, Base::Square>(t->rest);
    case 3: return unit_variant<Base, Base::Triangle>(t->rest);
    case 4: return variant_from<Base>(kPulse, std::move(t->rest));
    case 5: return variant_from<Base>(kStack, std::move(t->rest));
    default: return variant_from<Base>(kFormula, std::move(t->rest));
  }
}

Result<SpectralMod> read_spectral_mod(Value&& v, Origin origin) {
  auto t = json::read_tagged_enum(kSpectralEnum, std::move(v), origin == Origin::buffered);
  if (!t) return std::unexpected(std::move(t.error()));
  switch (t->index) {
    case 0: return variant_from<SpectralMod>(kFilter, std::move(t->rest));
    case 1: return variant_from<SpectralMod>(kFormant, std::move(t->rest));
    // Index 2, tilt, is the one left for the default.
    default: return variant_from<SpectralMod>(kTilt, std::move(t->rest));
  }
}

Result<ShapeMod> read_shape_mod(Value&& v, Origin origin) {
  auto t = json::read_tagged_enum(kShapeEnum, std::move(v), origin == Origin::buffered);
  if (!t) return std::unexpected(std::move(t.error()));
  switch (t->index) {
    case 0: return variant_from<ShapeMod>(kFold, std::move(t->rest));
    case 1: return variant_from<ShapeMod>(kWindow, std::move(t->rest));
    // Index 2, warp, is the one left for the default.
    default: return variant_from<ShapeMod>(kWarp, std::move(t->rest));
  }
}

// Picks the record table that matches the origin, so the nested readers treat their values the
// same way as the recipe itself.
Result<Recipe> read_recipe(Value&& v, Origin origin) {
  if (origin == Origin::buffered) {
    // Inside an expression a value of the wrong kind is expected with its field count.
    if (!v.is_object() && !v.is_array()) return std::unexpected(json::invalid_type(v, "struct Recipe with 3 elements"));
    // Objects and arrays both go on to the record reader. The count in the message above is plain
    // text and has to follow kRecipeFields.
    return json::read_record(kRecipe<Origin::buffered>, std::move(v), origin);
  }
  return json::read_record(kRecipe<Origin::value>, std::move(v), origin);
}

// Inverse of read_sweep(). The choice rests on keyed and not on the values, so a keyed sweep from
// 2 to 2 is still written as an object and reads back as keyed.
Value sweep_to_json(const Sweep& sweep) {
  if (!sweep.keyed) return Value(sweep.from);
  return json::make_object({{"from", Value(sweep.from)}, {"to", Value(sweep.to)}});
}

// Writes the tag first, then the fields of the variant. Sine, saw, square and triangle match none
// of the tests below and are written as the tag alone.
Value base_to_json(const Base& base) {
  json::Object o;
  // The variant index picks the name, so the alternatives of Base must stand in the order of
  // kBaseNames.
  o.insert("kind", Value(kBaseNames[base.value.index()]));
  if (const auto* p = std::get_if<Base::Pulse>(&base.value)) o.insert("width", Value(p->width));
  if (const auto* s = std::get_if<Base::HarmonicStack>(&base.value)) {
    json::Array amps;
    amps.reserve(s->amps.size());
    for (double a : s->amps) amps.emplace_back(a);
    o.insert("amps", Value(std::move(amps)));
  }
  if (const auto* f = std::get_if<Base::Formula>(&base.value)) o.insert("formula", Value(f->formula));
  return Value(std::move(o));
}

// Sweeps are written out even where reading would accept their absence, so the output does not
// depend on the defaults.
Value spectral_mod_to_json(const SpectralMod& mod) {
  json::Object o;
  o.insert("kind", Value(kSpectralNames[mod.value.index()]));
  if (const auto* f = std::get_if<HF>(&mod.value)) {
    // The enumerator value is used as an index and must lie within the four names.
    o.insert("mode", Value(kFilterModeNames[static_cast<std::size_t>(f->mode)]));
    o.insert("cutoff", sweep_to_json(f->cutoff));
    o.insert("width", sweep_to_json(f->width));
  } else if (const auto* m = std::get_if<FM>(&mod.value)) {
    o.insert("f1", sweep_to_json(m->f1));
    o.insert("f2", sweep_to_json(m->f2));
    o.insert("width", sweep_to_json(m->width));
  } else if (const auto* t = std::get_if<TL>(&mod.value)) {
    o.insert("db_per_octave", sweep_to_json(t->db_per_octave));
  }
  return Value(std::move(o));
}

// Same scheme as spectral_mod_to_json(), with the index into kShapeNames.
Value shape_mod_to_json(const ShapeMod& mod) {
  json::Object o;
  o.insert("kind", Value(kShapeNames[mod.value.index()]));
  if (const auto* f = std::get_if<FD>(&mod.value)) {
    o.insert("drive", sweep_to_json(f->drive));
  } else if (const auto* w = std::get_if<WN>(&mod.value)) {
    o.insert("width", sweep_to_json(w->width));
    o.insert("shape", Value(kWindowShapeNames[static_cast<std::size_t>(w->shape)]));
  } else if (const auto* a = std::get_if<WP>(&mod.value)) {
    o.insert("amount", sweep_to_json(a->amount));
  }
  return Value(std::move(o));
}

// Inverse of read_recipe() for the object form. Empty modifier lists are left out, which the
// defaulted fields accept on reading.
Value recipe_to_json(const Recipe& recipe) {
  json::Object o;
  o.insert("base", base_to_json(recipe.base));
  if (!recipe.spectral.empty()) {
    json::Array list;
    list.reserve(recipe.spectral.size());
    for (const auto& m : recipe.spectral) list.push_back(spectral_mod_to_json(m));
    o.insert("spectral", Value(std::move(list)));
  }
  if (!recipe.shape.empty()) {
    json::Array list;
    list.reserve(recipe.shape.size());
    // List order is kept because it is meaningful: each shape modifier works on the result of the
    // one before it.
    for (const auto& m : recipe.shape) list.push_back(shape_mod_to_json(m));
    o.insert("shape", Value(std::move(list)));
  }
  return Value(std::move(o));
}

}  // namespace kivel::wavetable
