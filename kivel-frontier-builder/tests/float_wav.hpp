#pragma once
// A 32-bit float mono WAV image, the form a file dropped into the library by hand or a client's
// sample may take (and the only one that can hold NaN or infinity).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kivel/json/base64.hpp"

namespace kivel::frontier_builder::testing {

inline std::string float_wav(const std::vector<float>& samples, std::uint32_t rate) {
  std::string out;
  auto u32 = [&](std::uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); };
  auto u16 = [&](std::uint16_t v) { for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF)); };
  const auto data = static_cast<std::uint32_t>(samples.size() * 4);
  out += "RIFF";
  u32(36 + data);
  out += "WAVEfmt ";
  u32(16);
  u16(3);
  u16(1);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(32);
  out += "data";
  u32(data);
  out.append(reinterpret_cast<const char*>(samples.data()), data);
  return out;
}
inline std::string float_wav_b64(const std::vector<float>& samples, std::uint32_t rate) {
  const std::string bytes = float_wav(samples, rate);
  return json::base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace kivel::frontier_builder::testing
