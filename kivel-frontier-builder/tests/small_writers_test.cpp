// The member orders of the small records the tool results carry: the text form in declared
// order, the value form in key order.
#include <gtest/gtest.h>

#include <cmath>

#include "kivel/dsp_ir/curve.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/spec_json.hpp"
#include "kivel/spec/spec_text.hpp"

namespace kivel::spec {
namespace {

template <class T>
std::string text_of(const T& record) {
  std::string out;
  json::TextWriter w(out);
  write_json(w, record);
  return out;
}

TEST(SmallWriters, TextInDeclaredOrderValueInKeyOrder) {
  const SynthConfig synth{};
  EXPECT_EQ(text_of(synth).rfind(R"({"mode":)", 0), 0U) << text_of(synth);
  EXPECT_EQ(json::to_text(to_value(synth)).rfind(R"({"glide_s":)", 0), 0U);
  EXPECT_NE(json::to_text(to_value(synth)).find(R"("oversample":"x2")"), std::string::npos);
  const CurvePoint p{0.5, 1.0, NAN};
  EXPECT_EQ(text_of(p), R"({"x":0.5,"y":1.0,"tension":null})");
  EXPECT_EQ(json::to_text(dsp_ir::curve_point_to_json(p)).rfind(R"({"tension":)", 0), 0U);
  const VisualSpec visual{ThemeSpec::default_theme(), "Pad"};
  EXPECT_EQ(text_of(visual).rfind(R"({"theme":{"accent_hex":"#2e8c7b")", 0), 0U) << text_of(visual);
  EXPECT_NE(text_of(visual).find(R"(,"title":"Pad"})"), std::string::npos);
}

}  // namespace
}  // namespace kivel::spec
