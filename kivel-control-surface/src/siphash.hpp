#pragma once
// SipHash-1-3 (one compression round, three finalization rounds) of a byte
// string under a 128-bit key given as two little-endian 64-bit halves.

#include <cstdint>
#include <span>

namespace kivel::control_surface::detail {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) noexcept;

}  // namespace kivel::control_surface::detail
