// Wavetable analysis and preview of recipes from JSON text: the analysis either fails with
// the render error of frame 0 or measures 2 to 16 frames whose numbers are finite and in
// range; a table that nothing moves reads as not moving; the preview always encodes, at
// 536 x (rows * 80 + 8). The frame count comes from the input's length, kept small so a
// replay stays quick.

#include <cmath>
#include <cstring>

#include "fuzz_check.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/wavetable/analysis.hpp"
#include "kivel/wavetable/preview.hpp"
#include "kivel/wavetable/recipe_json.hpp"

namespace {

using namespace kivel;

bool in_unit(float v) { return v >= 0.0f && v <= 1.0f; }

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse(fuzz::as_text(data, size));
  if (!value) return 0;
  auto recipe = wavetable::read_recipe(std::move(*value));
  if (!recipe) return 0;
  const std::size_t asked = size % 4;
  auto table = wavetable::analyze_table(*recipe, asked);
  if (!table) {
    KIVEL_FUZZ_REQUIRE(table.error() == recipe->render_cycle(0.0).error());
    return 0;
  }
  const std::size_t count = asked < 2 ? 2 : asked;
  KIVEL_FUZZ_REQUIRE(table->frames.size() == count);
  KIVEL_FUZZ_REQUIRE(table->cycles.size() == count);
  for (const auto& f : table->frames) {
    KIVEL_FUZZ_REQUIRE(f.harmonics.size() == wavetable::kAnalysisPartials);
    for (float h : f.harmonics) KIVEL_FUZZ_REQUIRE(in_unit(h));
    KIVEL_FUZZ_REQUIRE(std::isfinite(f.dc) && in_unit(f.peak) && in_unit(f.rms) && f.wrap_step <= 2.0f);
    KIVEL_FUZZ_REQUIRE(f.centroid >= 0.0f && f.centroid <= 32.0f);
    KIVEL_FUZZ_REQUIRE(in_unit(f.fundamental_share) && in_unit(f.odd_even_balance));
    KIVEL_FUZZ_REQUIRE(std::isfinite(f.rolloff_db_per_octave));
  }
  const auto& m = table->movement;
  KIVEL_FUZZ_REQUIRE(m.centroid_min <= m.centroid_max && m.rms_min <= m.rms_max && m.spectral_flux >= 0.0f);
  if (!recipe->is_moving()) KIVEL_FUZZ_REQUIRE(!m.moving);

  auto png = wavetable::render_preview_png(table->frames, table->cycles);
  KIVEL_FUZZ_REQUIRE(png.has_value() && png->size() > 24);
  KIVEL_FUZZ_REQUIRE(std::memcmp(png->data(), "\x89PNG\r\n\x1a\n", 8) == 0);
  KIVEL_FUZZ_REQUIRE(be32(*png, 16) == wavetable::kPreviewWidth);
  KIVEL_FUZZ_REQUIRE(be32(*png, 20) == count * wavetable::kPreviewRowHeight + 8);
  return 0;
}
