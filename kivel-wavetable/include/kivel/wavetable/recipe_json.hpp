#pragma once
// JSON forms of recipes. Readers take a JSON value (consumed) and return the
// value or the first error in the JSON reader's standard wording; writers
// never fail (a non-finite number is written as null, which reads back as an
// error).
//
// `origin` says where the value comes from: a plain JSON value (struct
// arguments, tool inputs) or a DSP expression read from a spec
// (json::Origin::buffered); only a few texts of the array forms differ.

#include "kivel/json/enum.hpp"
#include "kivel/json/value.hpp"
#include "kivel/wavetable/recipe.hpp"

namespace kivel::wavetable {

json::Result<Recipe> read_recipe(json::Value&& v, json::Origin origin = json::Origin::value);
// Inside an expression a `kind` may also be the variant's index; a plain JSON
// value needs it as a string.
json::Result<Base> read_base(json::Value&& v, json::Origin origin = json::Origin::value);
json::Result<SpectralMod> read_spectral_mod(json::Value&& v, json::Origin origin = json::Origin::value);
json::Result<ShapeMod> read_shape_mod(json::Value&& v, json::Origin origin = json::Origin::value);
// A number (fixed) or an object with numeric `from` and `to` (keyed).
json::Result<Sweep> read_sweep(json::Value&& v);
json::Result<HarmonicFilterMode> read_harmonic_filter_mode(json::Value&& v);
json::Result<WindowShape> read_window_shape(json::Value&& v);

json::Value recipe_to_json(const Recipe& recipe);
json::Value base_to_json(const Base& base);
json::Value spectral_mod_to_json(const SpectralMod& mod);
json::Value shape_mod_to_json(const ShapeMod& mod);
json::Value sweep_to_json(const Sweep& sweep);

}  // namespace kivel::wavetable
