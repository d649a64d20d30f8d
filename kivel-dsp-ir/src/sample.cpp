// Sample payloads: 16-bit PCM in strict base64 to shared float audio and back.

#include "kivel/dsp_ir/sample.hpp"

#include <algorithm>
#include <cmath>

#include "kivel/json/base64.hpp"
#include "kivel/json/read.hpp"
#include "kivel/json/record.hpp"

namespace kivel::dsp_ir {
namespace {

using json::Origin;
using json::Result;
using json::Value;

// Turns a JSON sample payload into shared float audio and writes it back. Reading has two stages:
// read_wire fills a Wire through the field tables, then from_wire decodes its base64 text, clips
// the loop to the decoded length and drops an unusable root. Writing goes the other way, through
// to_wire and wire_to_json. The audio sits behind a shared pointer to const samples, so copies of
// a SampleData share one buffer.
constexpr json::Field<SampleLoop> kLoopFields[] = {
    json::field<&SampleLoop::start>("start"),
    json::field<&SampleLoop::end>("end"),
};
constexpr json::Record<SampleLoop> kLoop{"SampleLoop", kLoopFields, json::UnknownFields::skip};

// The field table names its reader at compile time and that reader receives just the value, so the
// origin has to be fixed as a template parameter.
template <Origin O>
Result<SampleLoop> loop_reader(Value&& v) {
  return read_sample_loop(std::move(v), O);
}

template <Origin O>
Result<std::optional<SampleLoop>> optional_loop_reader(Value&& v) {
  return json::optional_of<loop_reader<O>>(std::move(v));
}

Result<std::optional<double>> optional_f64(Value&& v) { return json::option_f64_from_value(v); }

template <Origin O>
constexpr json::Field<Wire> kWireFields[] = {
    json::field<&Wire::rate>("rate"),
    json::field<&Wire::pcm16>("pcm16"),
    json::field<&Wire::frame_size>("frame_size").defaulted(),
    json::field<&Wire::loop_region, optional_loop_reader<O>>("loop_region").optional(),
    json::field<&Wire::root_hz, optional_f64>("root_hz").optional(),
};
template <Origin O>
constexpr json::Record<Wire> kWire{"Wire", kWireFields<O>, json::UnknownFields::skip};

}  // namespace

// Clips the end alone: with 300 frames, 100 to 500 becomes 100 to 300, while 300 to 500 has
// nothing left and yields no loop.
std::optional<SampleLoop> SampleLoop::clamp_to(std::uint64_t start, std::uint64_t end, std::uint64_t frames) {
  const std::uint64_t e = std::min(end, frames);
  if (start < e) return SampleLoop{start, e};
  return std::nullopt;
}

SampleData SampleData::make(double rate, std::vector<float> samples) {
  SampleData d;
  d.samples = std::make_shared<const std::vector<float>>(std::move(samples));
  d.rate = rate;
  return d;
}

Wire SampleData::to_wire() const {
  std::vector<std::uint8_t> bytes;
  const std::size_t n = frames();
  bytes.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    const float s = (*samples)[i];
    std::int32_t q = 0;
    // std::clamp passes NaN through, and converting NaN to an integer is undefined, so a NaN
    // sample is written as zero.
    if (!std::isnan(s)) {
      // Scaled by 32767 so that -1 stays -32767: the two signs round-trip alike.
      q = static_cast<std::int32_t>(std::round(std::clamp(s, -1.0f, 1.0f) * 32767.0f));
      q = std::clamp(q, -32768, 32767);
    }
    // The unsigned step exposes the two's complement bits for the mask and shift: -2 becomes
    // 0xFFFE and is stored low byte first, as FE then FF.
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(q));
    bytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return Wire{rate, json::base64_encode(bytes), frame_size, loop_region, root_hz};
}

Result<SampleData> SampleData::from_wire(const Wire& wire) {
  // Checked on the text length before decoding, so an oversized payload is refused without
  // allocating its bytes or samples.
  if (wire.pcm16.size() > kMaxPcm16Chars) {
    return json::fail("pcm16 payload too long: " + std::to_string(wire.pcm16.size()) + " base64 characters, at most " +
                      std::to_string(kMaxPcm16Chars) + " (" + std::to_string(kMaxPcm16Frames) +
                      " 16-bit frames, the most a " + std::to_string(json::kMaxDocumentBytes >> 20) +
                      " MiB document can carry)");
  }
  auto bytes = json::base64_decode(wire.pcm16);
  if (!bytes) return json::fail(bytes.error().message());
  std::vector<float> samples = decode_pcm16(*bytes);
  // Taken before the vector is moved into make; the loop is clipped against this count below.
  const std::size_t count = samples.size();
  SampleData d = make(wire.rate, std::move(samples));
  d.frame_size = wire.frame_size;
  if (wire.loop_region) d.loop_region = SampleLoop::clamp_to(wire.loop_region->start, wire.loop_region->end, count);
  // A zero, negative or NaN root fails this test and leaves root_hz as make left it, without
  // refusing the sample.
  if (wire.root_hz && *wire.root_hz > 0.0) d.root_hz = wire.root_hz;
  return d;
}

std::vector<float> decode_pcm16(std::span<const std::uint8_t> bytes) {
  // Integer division ignores a trailing odd byte: five bytes give two samples.
  const std::size_t count = bytes.size() / 2;
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto u = static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    // Dividing by 32768 maps the 16-bit range to -1 up to just under 1. A sample of 0.5 is written
    // as 16384 and reads back as exactly 0.5.
    samples[i] = static_cast<float>(static_cast<std::int16_t>(u)) / 32768.0f;
  }
  return samples;
}

bool operator==(const SampleData& a, const SampleData& b) {
  if (a.rate != b.rate || a.frame_size != b.frame_size || a.loop_region != b.loop_region || a.root_hz != b.root_hz) {
    return false;
  }
  // Two values sharing one buffer skip the element comparison.
  if (a.samples == b.samples) return true;
  // Stands in for a null buffer, so null and zero-length audio compare equal. It must outlive the
  // references bound to it below.
  const std::vector<float> empty;
  const auto& sa = a.samples ? *a.samples : empty;
  const auto& sb = b.samples ? *b.samples : empty;
  return sa == sb;
}

// Inside an expression a value of the wrong kind is expected with its field count.
Result<SampleLoop> read_sample_loop(Value&& v, Origin origin) {
  if (origin == Origin::buffered && !v.is_object() && !v.is_array()) {
    return std::unexpected(json::invalid_type(v, "struct SampleLoop with 2 elements"));
  }
  return json::read_record(kLoop, std::move(v), origin);
}

Result<Wire> read_wire(Value&& v, Origin origin) {
  // Picks the table instance that matches the run-time origin, so that the nested loop is read
  // under the same origin as the Wire around it.
  if (origin == Origin::buffered) {
    if (!v.is_object() && !v.is_array()) return std::unexpected(json::invalid_type(v, "struct Wire with 5 elements"));
    return json::read_record(kWire<Origin::buffered>, std::move(v), origin);
  }
  return json::read_record(kWire<Origin::value>, std::move(v), origin);
}

Result<SampleData> read_sample(Value&& v, Origin origin) {
  auto wire = read_wire(std::move(v), origin);
  if (!wire) return std::unexpected(std::move(wire.error()));
  return SampleData::from_wire(*wire);
}

Value sample_loop_to_json(const SampleLoop& loop) {
  return json::make_object({{"start", Value(loop.start)}, {"end", Value(loop.end)}});
}

Value wire_to_json(const Wire& wire) {
  json::Object o;
  o.insert("rate", Value(wire.rate));
  o.insert("pcm16", Value(wire.pcm16));
  // The default is left out of the JSON, so the value the reader fills in for a missing frame_size
  // has to stay 2048 too.
  if (wire.frame_size != 2048) o.insert("frame_size", Value(wire.frame_size));
  if (wire.loop_region) o.insert("loop_region", sample_loop_to_json(*wire.loop_region));
  if (wire.root_hz) o.insert("root_hz", Value(*wire.root_hz));
  return Value(std::move(o));
}

Value sample_to_json(const SampleData& sample) { return wire_to_json(sample.to_wire()); }

}  // namespace kivel::dsp_ir
