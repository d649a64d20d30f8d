/*
 * Checks the path a sample takes between float audio in SampleData, base64 text of 16-bit PCM in
 * Wire, and JSON. The PCM tests drive make, to_wire and from_wire directly, while the JSON tests
 * go through read_sample and sample_to_json. Expected bytes are listed low byte first and turned
 * into text by b64. Error tests compare whole messages, which makes their wording part of what is
 * fixed here.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivel/dsp_ir/sample.hpp"
#include "kivel/json/base64.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace kivel::dsp_ir {
namespace {

// Dereferences the result without a check, so each text passed in must be well-formed JSON.
json::Value parse(std::string_view text) { return *json::parse(text); }

std::string b64(std::vector<std::uint8_t> bytes) { return json::base64_encode(bytes); }

Wire wire_of(double rate, std::string pcm16) {
  Wire w;
  w.rate = rate;
  w.pcm16 = std::move(pcm16);
  return w;
}

// A successful read yields a marker text, so a case that should fail but does not appears as a
// plain string mismatch.
std::string read_error(std::string_view text, json::Origin origin = json::Origin::value) {
  auto r = read_sample(parse(text), origin);
  return r ? std::string("<read>") : r.error().message();
}

// Encoding scales by 32767 and rounds: 0.5 gives 16383.5, which becomes 16384 or 0x4000, stored as
// 00 40. At that scale -1.0 gives -32767 (01 80), 2.0 is clamped to the same 32767 as 1.0, and NaN
// becomes 0.
TEST(SamplePcm16, EncodesWithRoundingAndClamping) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const auto wire = SampleData::make(48000, {0.5f, -1.0f, 1.0f, 2.0f, nan}).to_wire();
  EXPECT_EQ(wire.pcm16, b64({0x00, 0x40, 0x01, 0x80, 0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x00}));
  const auto one = SampleData::make(48000, {0.5f}).to_wire();
  EXPECT_EQ(one.pcm16.size(), 4u);
  EXPECT_EQ(one.pcm16.back(), '=');
  EXPECT_EQ(*SampleData::from_wire(one)->samples, std::vector<float>{0.5f});
  EXPECT_EQ(SampleData::make(48000, {}).to_wire().pcm16, "");
}

TEST(SamplePcm16, DecodesLittleEndianOver32768) {
  // Decoding divides by 32768, not by the encoder's 32767, so 0x7FFF gives 32767 / 32768 and stays
  // below 1.0.
  auto two = SampleData::from_wire(wire_of(44100, b64({0x00, 0x00, 0xFF, 0x7F})));
  ASSERT_TRUE(two);
  EXPECT_EQ(*two->samples, (std::vector<float>{0.0f, 0.999969482421875f}));
  // Three bytes hold one whole frame, 0x8000 or -1.0; the leftover third byte is dropped without
  // an error.
  auto odd = SampleData::from_wire(wire_of(44100, b64({0x00, 0x80, 0x01})));
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd->samples, std::vector<float>{-1.0f});
  // A decode then encode moves large magnitudes one step towards zero.
  EXPECT_EQ(odd->to_wire().pcm16, b64({0x01, 0x80}));
  EXPECT_TRUE(SampleData::from_wire(wire_of(44100, ""))->samples->empty());
}

TEST(SamplePcm16, StrictBase64) {
  // The good text is AEA=. The bad ones lack the padding, carry a line break inside, or use - and
  // _ from the URL form of the alphabet.
  const std::string good = b64({0x00, 0x40});
  for (std::string bad : {good.substr(0, 3), good.substr(0, 2) + "\n" + good.substr(2), std::string("AE-A"),
                          std::string("AE_A")}) {
    auto r = SampleData::from_wire(wire_of(48000, bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_FALSE(r.error().message().empty());
  }
}

TEST(SamplePcm16, OversizedPayloadIsRefused) {
  // The text is valid base64 in whole groups of four, so its length is the one reason to refuse
  // it: it decodes to at least 22 bytes more than kMaxPcm16Frames frames take.
  const Wire huge = wire_of(48000, std::string((kMaxPcm16Frames * 2 / 3 + 8) * 4, 'A'));
  auto r = SampleData::from_wire(huge);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("pcm16 payload too long"), std::string::npos);
}

TEST(SamplePcm16, LargestPayloadFitsInTheLargestDocument) {
  // Two bytes per frame, rounded up to groups of three bytes, four characters each: 2 frames are 4
  // bytes, so (4 + 2) / 3 * 4 = 8 characters.
  const auto base64_chars = [](std::size_t frames) { return (frames * 2 + 2) / 3 * 4; };
  EXPECT_LE(base64_chars(kMaxPcm16Frames), kMaxPcm16Chars);
  EXPECT_GT(base64_chars(kMaxPcm16Frames + 1), kMaxPcm16Chars);  // the cap is not needlessly low
  EXPECT_LE(kMaxPcm16Chars + kDocumentRoomBesidePcm16, json::kMaxDocumentBytes);
  EXPECT_EQ(json::ParseLimits{}.max_bytes, json::kMaxDocumentBytes);
  EXPECT_GE(kMaxPcm16Frames, std::size_t{5} * 60 * 48000);  // still minutes of audio
}

TEST(SampleLoop, ClampRule) {
  struct Case {
    std::uint64_t start, end, frames;
    std::optional<SampleLoop> expected;
  };
  // The end is first lowered to the frame count, then the loop survives only if start is still
  // below end. With 500 frames, 10..1000 becomes 10..500, whereas 600..1000 becomes 600..500 and
  // is dropped; 1000..2000 over 1000 frames ends up empty and goes too.
  const Case cases[] = {
      {10, 1000, 500, SampleLoop{10, 500}}, {600, 1000, 500, std::nullopt}, {10, 10, 500, std::nullopt},
      {500, 100, 1000, std::nullopt},       {0, 1000, 1000, SampleLoop{0, 1000}}, {1000, 2000, 1000, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SampleLoop::clamp_to(c.start, c.end, c.frames), c.expected) << c.start;
}

TEST(SampleJson, ReadsWireForms) {
  const std::string half = b64({0x00, 0x40});
  // The array form is positional, and trailing elements may be left out; frame_size then defaults
  // to 2048.
  auto arr = read_sample(parse("[48000, \"" + half + "\"]"));
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr->samples, std::vector<float>{0.5f});
  EXPECT_EQ(arr->rate, 48000.0);
  EXPECT_EQ(arr->frame_size, 2048u);
  EXPECT_FALSE(arr->loop_region);
  EXPECT_FALSE(arr->root_hz);
  auto empty = read_sample(parse(R"({"rate": 44100, "pcm16": "", "channels": 2})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->frames(), 0u);
  EXPECT_EQ(read_sample(parse(R"([48000, "", 1024])"))->frame_size, 1024u);
  // An explicit zero is kept; it does not stand for the default.
  EXPECT_EQ(read_sample(parse(R"({"rate": 1, "pcm16": "", "frame_size": 0})"))->frame_size, 0u);

  // 2000 zero bytes make 1000 frames, the bound the loops below are clamped to.
  const std::string thousand = json::base64_encode(std::vector<std::uint8_t>(2000, 0));
  auto loop_of = [&](std::string_view loop) {
    auto s = read_sample(parse(R"({"rate": 48000, "pcm16": ")" + thousand + R"(", "loop_region": )" + std::string(loop) + "}"));
    // Flags a failed read here, since the nullopt returned for it would otherwise pass for a
    // dropped loop.
    EXPECT_TRUE(s) << loop;
    return s ? s->loop_region : std::nullopt;
  };
  EXPECT_EQ(loop_of(R"({"start": 10, "end": 100000})"), (SampleLoop{10, 1000}));
  EXPECT_EQ(loop_of(R"({"start": 500, "end": 100})"), std::nullopt);
  EXPECT_EQ(loop_of(R"({"start": 0, "end": 0})"), std::nullopt);
  EXPECT_EQ(loop_of("[0, 1000]"), (SampleLoop{0, 1000}));
  EXPECT_EQ(loop_of("null"), std::nullopt);

  auto root_of = [](std::string_view root) {
    auto s = read_sample(parse(R"({"rate": 48000, "pcm16": "", "root_hz": )" + std::string(root) + "}"));
    EXPECT_TRUE(s) << root;
    return s ? s->root_hz : std::nullopt;
  };
  EXPECT_EQ(root_of("440"), 440.0);
  EXPECT_EQ(root_of("0"), std::nullopt);
  EXPECT_EQ(root_of("-440"), std::nullopt);
  EXPECT_EQ(root_of("null"), std::nullopt);
}

TEST(SampleJson, ReaderErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // An empty object reports rate first, 2048.0 is refused though its value is whole, and
  // 4294967296 is 2^32, one past the largest u32.
  const Case cases[] = {
      {R"({"pcm16": ""})", "missing field `rate`"},
      {R"({"rate": 48000})", "missing field `pcm16`"},
      {R"({})", "missing field `rate`"},
      {"[48000]", "invalid length 1, expected struct Wire with 5 elements"},
      {R"([48000, "", 2048, null, null, 1])", "invalid length 6, expected fewer elements in array"},
      {R"({"rate": 48000, "pcm16": "", "frame_size": 2048.0})", "invalid type: floating point `2048.0`, expected u32"},
      {R"({"rate": 48000, "pcm16": "", "frame_size": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"rate": 48000, "pcm16": "", "frame_size": 4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"rate": "fast", "pcm16": ""})", "invalid type: string \"fast\", expected f64"},
      {R"({"rate": 48000, "pcm16": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"rate": 48000, "pcm16": "", "loop_region": {"start": 1.5, "end": 8}})",
       "invalid type: floating point `1.5`, expected usize"},
      {R"({"rate": 48000, "pcm16": "", "loop_region": {"start": -1, "end": 8}})",
       "invalid value: integer `-1`, expected usize"},
      {R"({"rate": 48000, "pcm16": "", "loop_region": {"start": 0}})", "missing field `end`"},
      {R"({"rate": 48000, "pcm16": "", "loop_region": [0]})",
       "invalid length 1, expected struct SampleLoop with 2 elements"},
      {R"({"rate": 48000, "pcm16": "", "loop_region": [0, 1, 2]})", "invalid length 3, expected fewer elements in array"},
      {R"({"rate": 48000, "pcm16": "", "root_hz": "a"})", "invalid type: string \"a\", expected f64"},
      {"true", "invalid type: boolean `true`, expected struct Wire"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.text), c.message) << c.text;
  EXPECT_EQ(read_error(R"([48000, "", 2048, null, null, 1])", json::Origin::buffered),
            "invalid length 6, expected 5 elements in sequence");
  EXPECT_EQ(read_error(R"({"rate": 48000, "pcm16": "", "loop_region": [0, 1, 2]})", json::Origin::buffered),
            "invalid length 3, expected 2 elements in sequence");
  // Inside an expression a value of the wrong kind is expected with its field count.
  EXPECT_EQ(read_error("true", json::Origin::buffered), "invalid type: boolean `true`, expected struct Wire with 5 elements");
  EXPECT_EQ(read_error(R"({"rate": 48000, "pcm16": "", "loop_region": 3})", json::Origin::buffered),
            "invalid type: integer `3`, expected struct SampleLoop with 2 elements");
  EXPECT_EQ(read_error(R"({"rate": 48000, "pcm16": "", "loop_region": 3})"),
            "invalid type: integer `3`, expected struct SampleLoop");
  EXPECT_EQ(read_error(R"({"rate": 48000, "pcm16": "AE"})"), "Invalid padding");
}

TEST(SampleJson, WriterAndRoundTrip) {
  // 0.25 * 32767 = 8191.75 rounds to 8192, bytes 00 20, and -0.5 gives -16384, bytes 00 C0. The
  // loop, the root and a default frame_size are not written.
  SampleData s = SampleData::make(44100, {0.25f, -0.5f});
  EXPECT_EQ(json::to_text(sample_to_json(s)), R"({"pcm16":"ACAAwA==","rate":44100.0})");
  s.frame_size = 1024;
  s.loop_region = SampleLoop{0, 2};
  s.root_hz = 220.0;
  EXPECT_EQ(json::to_text(sample_to_json(s)),
            R"({"frame_size":1024,"loop_region":{"end":2,"start":0},"pcm16":"ACAAwA==","rate":44100.0,"root_hz":220.0})");
  // Equality holds since 8192 / 32768 and -16384 / 32768 give back exactly 0.25 and -0.5; a sample
  // of 1.0 would return as 32767 / 32768 and fail.
  auto back = read_sample(sample_to_json(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
  // Copies share the audio.
  const SampleData copy = s;
  EXPECT_EQ(copy.samples.get(), s.samples.get());
  EXPECT_EQ(json::to_text(sample_loop_to_json(SampleLoop{3, 9})), R"({"end":9,"start":3})");
}

}  // namespace
}  // namespace kivel::dsp_ir
