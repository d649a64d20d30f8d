/*
 * Exercises the discovery tools for ops, wavetables and the spec template against the catalogues
 * they draw on, so most expected values are computed from the catalogue and only a few totals are
 * fixed. Answers are checked in two ways: as raw text where key order or the absence of a key
 * matters, and as parsed JSON where values matter. The wavetable tests also decode the returned
 * image far enough to read its size. The template is carried through validation and an offline
 * render, which shows that it can be used as it stands.
 */
#include <gtest/gtest.h>

#include "kivel/audio_probe/render.hpp"
#include "kivel/frontier_builder/discovery_tools.hpp"
#include "kivel/json/base64.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/spec_json.hpp"
#include "kivel/test_support/skip.hpp"
#include "kivel/validate/validate.hpp"
#include "kivel/wavetable/catalogue.hpp"
#include "kivel/wavetable/preview.hpp"

namespace kivel::frontier_builder {
namespace {

// Parses the arguments unchecked, so they must be valid JSON. The `error: ` prefix makes a refusal
// visible in the compared text.
std::string call_text(Tool& tool, std::string_view arguments) {
  const ToolOutcome o = tool.call(*json::parse(arguments));
  return (o.kind == ToolOutcome::Kind::ok ? "" : "error: ") + o.text;
}

// Meant for calls that succeed: a refusal is not JSON after its prefix, so it records a failure
// that shows the text and yields a default value.
json::Value call(Tool& tool, std::string_view arguments) {
  const std::string text = call_text(tool, arguments);
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// A missing key and a non-object both give the shared default value, so lookups can be nested
// without checks between them. Otherwise the reference points into `v`, which is why callers keep
// the parsed answer in a local variable.
const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value none;
  const json::Value* m = v.if_object() != nullptr ? v.if_object()->find(key) : nullptr;
  return m != nullptr ? *m : none;
}

TEST(DiscoveryTools, ListDspOpsWritesEveryOpWithoutItsDoc) {
  auto tool = make_list_dsp_ops_tool();
  for (const char* a : {"{}", "null"}) {
    const json::Value v = call(*tool, a);
    const json::Array* ops = member(v, "ops").if_array();
    ASSERT_NE(ops, nullptr);
    // A fixed total: adding or removing an op means changing this number. It also keeps the
    // indexing below within bounds.
    ASSERT_EQ(ops->size(), 62U);
    std::size_t i = 0;
    for (const dsp_ir::OpSpec& op : dsp_ir::op_catalog()) {
      // The answer must follow catalogue order, since entries are compared by position.
      EXPECT_EQ(*member((*ops)[i], "op").if_string(), op.name);
      EXPECT_EQ(member((*ops)[i], "doc").kind(), json::Value().kind()) << op.name;
      ++i;
    }
  }
  const std::string text = call_text(*tool, "{}");
  // Searching from the first empty `args` list and from the start must land on the same `"doc":`,
  // so none may occur before that list.
  EXPECT_EQ(text.find("\"doc\":", text.find("\"args\":[]")), text.find("\"doc\":"));  // args carry docs only
  EXPECT_EQ(call_text(*tool, R"({"x":1})"), "error: list_dsp_ops: invalid input — unknown field `x`, there are no fields");
}

TEST(DiscoveryTools, DescribeDspOpAnswersOneOpWithItsDoc) {
  auto tool = make_describe_dsp_op_tool();
  const std::string pass = call_text(*tool, R"({"op":"pass"})");
  // The expected doc is taken from the catalogue and escaped by the JSON writer, so rewording a
  // description does not break the test.
  const std::string doc = json::to_text(json::Value(std::string(dsp_ir::Op::from_name("pass")->spec().description)));
  EXPECT_EQ(pass, R"({"op":"pass","doc":)" + doc +
                      R"(,"arity":[1,1],"kind":"passthrough","signal":{"emits":"passthrough","audio_inlet":"any"},"args":[]})");
  const std::string note = call_text(*tool, R"({"op":"note_hz"})");
  EXPECT_NE(note.find(R"("arity":[0,1],"kind":"source","signal":{"emits":"pitch","idle":"note_pitch"})"),
            std::string::npos)
      << note;
  const std::string lp = call_text(*tool, R"(["lowpass_hz"])");
  EXPECT_NE(lp.find(R"("args":[{"kind":"float","name":"cutoff_hz","min":)"), std::string::npos) << lp;
  EXPECT_NE(call_text(*tool, R"({"op":"pan"})").find(R"("arity":[1,2])"), std::string::npos);
  // Names match exactly: case, a leading space and a trailing newline each cause a miss. The C++
  // `\\n` reaches the parser as `\n` and becomes a real newline.
  for (const char* op : {"Pass", " pass", "pass\\n"}) {
    const std::string err = call_text(*tool, std::string(R"({"op":")") + op + "\"}");
    EXPECT_EQ(err.rfind("error: dsp op \"", 0), 0U) << err;
    EXPECT_NE(err.find("\" is not in the catalog. Use list_dsp_ops to see the leaf ops."), std::string::npos) << err;
  }
  // A quote inside the name must be escaped in the message.
  EXPECT_EQ(call_text(*tool, R"({"op":"x\"y"})"),
            R"(error: dsp op "x\"y" is not in the catalog. Use list_dsp_ops to see the leaf ops.)");
  EXPECT_EQ(call_text(*tool, "null"), "error: describe_dsp_op: invalid input — missing field `op`");
}

// Picks by what the recipe declares, in catalogue order. The result is null if no preset
// qualifies, so callers assert on it first.
const wavetable::WavetablePreset* first_preset(bool moving) {
  for (const auto& p : wavetable::presets()) {
    if (p.recipe.is_moving() == moving) return &p;
  }
  return nullptr;
}

// Width and height from a PNG's header chunk.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& b64) {
  auto bytes = json::base64_decode(b64);
  // A PNG begins with an 8-byte signature, then the header chunk's 4-byte length and 4-byte type,
  // so width sits at byte 16 and height at 20, ending at 24. Shorter or undecodable data gives 0
  // by 0, which fails the size checks.
  if (!bytes || bytes->size() < 24) return {0, 0};
  // PNG integers are big-endian: bytes 0, 0, 2, 24 give 2 * 256 + 24 = 536.
  auto be = [&](std::size_t at) {
    return (std::uint32_t{(*bytes)[at]} << 24) | (std::uint32_t{(*bytes)[at + 1]} << 16) |
           (std::uint32_t{(*bytes)[at + 2]} << 8) | std::uint32_t{(*bytes)[at + 3]};
  };
  return {be(16), be(20)};
}

TEST(DiscoveryTools, InspectWavetablePositionsAndThePanel) {
  const auto* moving = first_preset(true);
  ASSERT_NE(moving, nullptr);
  auto tool = make_inspect_wavetable_tool();
  const std::string name = std::string(moving->name);
  // Collects the morph position of each analysed frame. The list stays empty if the analysis is
  // absent or reports the table as not moving, so the comparisons below then fail instead of
  // dereferencing null.
  auto positions = [&](const std::string& extra) {
    std::vector<double> out;
    const json::Value v = call(*tool, R"({"name":")" + name + "\"" + extra + "}");
    if (!member(member(v, "analysis"), "movement").if_object()) return out;
    if (*member(member(member(v, "analysis"), "movement"), "moving").if_bool()) {
      for (const json::Value& f : *member(member(v, "analysis"), "frames").if_array()) {
        out.push_back(member(f, "position").as_f64());
      }
    }
    return out;
  };
  // Without a count there are five frames, evenly spaced from 0 to 1 in steps of 0.25.
  EXPECT_EQ(positions(""), (std::vector<double>{0.0, 0.25, 0.5, 0.75, 1.0}));
  // Counts 0 and 1 are raised to 2, so both ends of the morph range are shown.
  EXPECT_EQ(positions(R"(,"frames":0)"), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(positions(R"(,"frames":1)"), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(positions(R"(,"frames":40)").size(), 16U);
  // The largest 64-bit count must be limited to 16 like 40 is; adding one to it before limiting
  // would wrap to 0.
  EXPECT_EQ(positions(R"(,"frames":18446744073709551615)").size(), 16U);

  const std::string summary = call_text(*tool, R"({"name":")" + name + R"(","format":"summary"})");
  EXPECT_EQ(summary.find("panel_legend"), std::string::npos);
  EXPECT_EQ(summary.find("_mcp_images"), std::string::npos);
  EXPECT_EQ(summary.rfind(R"({"name":")" + name + R"(","category":")", 0), 0U);
  const json::Value panel = call(*tool, R"({"name":")" + name + R"(","format":"panel","frames":3})");
  const json::Array& images = *member(panel, "_mcp_images").if_array();
  ASSERT_EQ(images.size(), 1U);
  // The row count is read from the answer itself, so the image and the analysis are checked
  // against each other.
  const std::size_t rows = member(member(panel, "analysis"), "frames").if_array()->size();
  // Each frame adds 80 pixels of height to a fixed 8, so three frames make 3 * 80 + 8 = 248.
  EXPECT_EQ(png_size(*images[0].if_string()), (std::pair<std::uint32_t, std::uint32_t>{536, rows * 80 + 8}));
  EXPECT_EQ(*member(panel, "panel_legend").if_string(), wavetable::preview_caption(rows));
  EXPECT_EQ(call_text(*tool, R"({"name":")" + name + R"(","format":"Panel"})").rfind("error: inspect_wavetable: invalid input", 0), 0U);
  // The trailing space is not trimmed, so the lookup misses.
  EXPECT_EQ(call_text(*tool, R"({"name":"saw "})"),
            R"(error: wavetable "saw " is not in the catalog. Use list_wavetables to browse the names.)");
}

TEST(DiscoveryTools, AStaticTableShowsOneFrame) {
  const auto* still = first_preset(false);
  ASSERT_NE(still, nullptr);
  auto tool = make_inspect_wavetable_tool();
  const std::string name = std::string(still->name);
  // Nine frames are requested on purpose: a static table must still answer with one.
  const std::string text = call_text(*tool, R"({"name":")" + name + R"(","format":"panel","frames":9})");
  const json::Value v = *json::parse(text);
  // The preset was chosen by its recipe, but the tool reports measured movement. If the two
  // disagree, the checks below do not apply.
  if (*member(member(member(v, "analysis"), "movement"), "moving").if_bool()) KIVEL_SKIP() << "measured as moving";
  EXPECT_EQ(member(member(v, "analysis"), "frames").if_array()->size(), 1U);
  EXPECT_EQ(*member(v, "static_note").if_string(),
            "table is static: every morph position is identical, so one frame is shown");
  EXPECT_EQ(*member(v, "panel_legend").if_string(), wavetable::preview_caption(1));
  // One row: 80 + 8 = 88 pixels.
  EXPECT_EQ(png_size(*(*member(v, "_mcp_images").if_array())[0].if_string()).second, 88U);
  // Key order is checked on the raw text: the note, then the legend, then the images.
  EXPECT_LT(text.find("\"static_note\""), text.find("\"panel_legend\""));
  EXPECT_LT(text.find("\"panel_legend\""), text.find("\"_mcp_images\""));
}

TEST(DiscoveryTools, ListWavetablesFollowsTheCatalogue) {
  auto tool = make_list_wavetables_tool();
  const json::Value v = call(*tool, "null");
  const json::Array& tables = *member(v, "wavetables").if_array();
  ASSERT_EQ(tables.size(), wavetable::presets().size());
  EXPECT_EQ(tables.size(), 100U);
  const auto& first = wavetable::presets()[0];
  // The expected row is parsed and written again, so both sides come from the same writer and
  // cannot differ in escaping or spacing.
  EXPECT_EQ(json::to_text(tables[0]),
            json::to_text(*json::parse("{\"name\":" + json::to_text(json::Value(std::string(first.name))) +
                                       ",\"category\":\"" + std::string(wavetable::category_label(first.category)) +
                                       "\",\"character\":" + json::to_text(json::Value(std::string(first.character))) +
                                       ",\"moving\":" + (first.recipe.is_moving() ? "true" : "false") + "}")));
}

TEST(DiscoveryTools, TheTemplateIsStableValidAndCompiles) {
  auto tool = make_get_kivel_spec_template_tool();
  const std::string a = call_text(*tool, "{}");
  EXPECT_EQ(a, call_text(*tool, "null"));
  EXPECT_EQ(a.rfind(R"({"spec":{"schema_version":1,"identity":{"name":"New Kivel","description":"","family":"modulation"})", 0),
            0U)
      << a.substr(0, 200);
  const json::Value v = *json::parse(a);
  const json::Value& s = member(v, "spec");
  EXPECT_TRUE(member(s, "visual").is_null());
  EXPECT_TRUE(member(s, "synth").is_null());
  EXPECT_TRUE(member(s, "safety").is_object());
  // Validation starts from the JSON the tool wrote, and its result must equal the template built
  // in code, so nothing may be lost in writing and reading back.
  auto valid = validate::validate_spec_document(s);
  // The error text is read only when validation failed.
  ASSERT_TRUE(valid) << (valid ? "" : valid.error().texts[0]);
  const spec::KivelSpec t = minimal_spec_template();
  EXPECT_EQ(*valid, t);
  EXPECT_EQ(t.graph.nodes[1].dsp->nodes[0].id.value, 0U);
  audio_probe::AudioStimulus impulse{audio_probe::AudioStimulus::Impulse{}};
  // Rendering an impulse shows that the template's graph builds and runs, which validation alone
  // does not.
  auto rendered = audio_probe::render_effect_with_stimulus(audio_probe::OfflineRenderer{256}, t, impulse, 48000.0f);
  ASSERT_TRUE(rendered) << rendered.error().message();
  // Only the presence of samples is required; their level is not checked.
  EXPECT_GT(rendered->samples.size(), 0U);
}

}  // namespace
}  // namespace kivel::frontier_builder
