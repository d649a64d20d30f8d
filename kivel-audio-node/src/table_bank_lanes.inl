// The bank kernel for one instruction set: included by a source that defines KIVEL_BANK_ARCH
// (an xsimd architecture) and KIVEL_BANK_ENTRY (the entry's name). Everything but the entry
// stays inside the including unit. No FMA: every lane rounds as the single oscillator does, so
// each instruction set gives the same samples.
#include <immintrin.h>

#include <xsimd/xsimd.hpp>

#include "table_bank_lanes.hpp"

namespace kivel::audio_node::detail {
namespace {

using Arch = KIVEL_BANK_ARCH;
using F = xsimd::batch<float, Arch>;
using D = xsimd::batch<double, Arch>;
using I = xsimd::batch<std::int32_t, Arch>;
constexpr std::size_t kW = F::size;  // voices in a group
constexpr std::size_t kH = D::size;  // half a group: the doubles of one register

// The conversions between the double phases of two half groups and the f32 lanes of one group,
// and the square transposes of the mix, which xsimd does not offer across widths.

#if defined(__AVX2__)
static_assert(kW == 8 && kH == 4);
// The reads of one group at table positions in [0, table size): the position's whole part by
// rounding toward zero, its index as the low bits of whole + 2^52 + the voice's offset (exact
// below 2^52), the fraction as the scalar read's f32 cast; each voice's two neighbouring samples
// as one 64-bit load. Plain loads: on the processors measured, AVX2's gathers cost more than the
// lane extracts they save.
struct Reader {
  const float* samples = nullptr;
  __m256d base_lo{}, base_hi{};
  Reader() = default;
  Reader(const float* s, const std::int32_t* offset) : samples(s) {
    const __m256d magic = _mm256_set1_pd(4503599627370496.0);
    base_lo = _mm256_add_pd(magic, _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(offset))));
    base_hi = _mm256_add_pd(magic, _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(offset + kH))));
  }
  F operator()(D lo, D hi) const {
    const __m256d wlo = _mm256_round_pd(lo, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d whi = _mm256_round_pd(hi, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256 frac = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(_mm256_sub_pd(lo, wlo))),
                                             _mm256_cvtpd_ps(_mm256_sub_pd(hi, whi)), 1);
    alignas(32) std::uint32_t at[2 * kW];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), _mm256_castpd_si256(_mm256_add_pd(wlo, base_lo)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(at + kW), _mm256_castpd_si256(_mm256_add_pd(whi, base_hi)));
    auto pair = [&](std::size_t a, std::size_t b) {
      return _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + at[2 * a]))),
                          reinterpret_cast<const __m64*>(samples + at[2 * b]));
    };
    const __m256 p0 = _mm256_insertf128_ps(_mm256_castps128_ps256(pair(0, 1)), pair(4, 5), 1);
    const __m256 p1 = _mm256_insertf128_ps(_mm256_castps128_ps256(pair(2, 3)), pair(6, 7), 1);
    const __m256 left = _mm256_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 right = _mm256_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1));
    return F(_mm256_add_ps(left, _mm256_mul_ps(_mm256_sub_ps(right, left), frac)));
  }
};
// Rows of one sample each (voices across) to rows of one voice each (samples across).
inline void transpose(F* r) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  r[0] = F(_mm256_permute2f128_ps(u0, u4, 0x20));
  r[1] = F(_mm256_permute2f128_ps(u1, u5, 0x20));
  r[2] = F(_mm256_permute2f128_ps(u2, u6, 0x20));
  r[3] = F(_mm256_permute2f128_ps(u3, u7, 0x20));
  r[4] = F(_mm256_permute2f128_ps(u0, u4, 0x31));
  r[5] = F(_mm256_permute2f128_ps(u1, u5, 0x31));
  r[6] = F(_mm256_permute2f128_ps(u2, u6, 0x31));
  r[7] = F(_mm256_permute2f128_ps(u3, u7, 0x31));
}
#else
static_assert(kW == 4 && kH == 2);
// As above, with SSE2's conversions: truncation to int32 and back for the whole part.
struct Reader {
  const float* samples = nullptr;
  __m128i offset{};
  Reader() = default;
  Reader(const float* s, const std::int32_t* o)
      : samples(s), offset(_mm_loadu_si128(reinterpret_cast<const __m128i*>(o))) {}
  F operator()(D lo, D hi) const {
    const __m128i klo = _mm_cvttpd_epi32(lo);
    const __m128i khi = _mm_cvttpd_epi32(hi);
    const __m128d flo = _mm_sub_pd(lo, _mm_cvtepi32_pd(klo));
    const __m128d fhi = _mm_sub_pd(hi, _mm_cvtepi32_pd(khi));
    const __m128 frac = _mm_movelh_ps(_mm_cvtpd_ps(flo), _mm_cvtpd_ps(fhi));
    alignas(16) std::uint32_t at[kW];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), _mm_add_epi32(offset, _mm_unpacklo_epi64(klo, khi)));
    auto pair = [&](std::size_t a, std::size_t b) {
      return _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + at[a]))),
                          reinterpret_cast<const __m64*>(samples + at[b]));
    };
    const __m128 p01 = pair(0, 1), p23 = pair(2, 3);
    const __m128 left = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 right = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
    return F(_mm_add_ps(left, _mm_mul_ps(_mm_sub_ps(right, left), frac)));
  }
};
inline void transpose(F* r) {
  __m128 r0 = r[0], r1 = r[1], r2 = r[2], r3 = r[3];
  _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  r[0] = F(r0);
  r[1] = F(r1);
  r[2] = F(r2);
  r[3] = F(r3);
}
#endif

// The mix, kW samples at a time: each voice's samples side by side (a transpose of its rows),
// added in voice order, the sums kept in registers. Unit gains skip their products (x * 1 is x).
template <std::size_t kChannels, bool kUnitGains>
void mix(const BankLanes& b, std::size_t groups) {
  const F out_gain(b.out_gain);
  for (std::size_t i0 = 0; i0 < b.size; i0 += kW) {
    F acc[kChannels] = {};
    for (std::size_t g = 0; g < groups; ++g) {
      F col[kW];
      for (std::size_t r = 0; r < kW; ++r) col[r] = F::load_aligned(b.rows + (i0 + r) * b.padded + g * kW);
      transpose(col);
      const std::size_t v0 = g * kW;
      const std::size_t n = b.voices - v0 < kW ? b.voices - v0 : kW;
      std::size_t r = 0;
      auto term = [&](std::size_t c, std::size_t r) { return kUnitGains ? col[r] : col[r] * F(b.gain[c][v0 + r]); };
      if (g == 0) {
        for (std::size_t c = 0; c < kChannels; ++c) acc[c] = term(c, 0);
        r = 1;
      }
      for (; r < n; ++r)
        for (std::size_t c = 0; c < kChannels; ++c) acc[c] += term(c, r);
    }
    for (std::size_t c = 0; c < kChannels; ++c) {
      const F y = acc[c] * out_gain;
      if (i0 + kW <= b.size) {
        y.store_aligned(b.out[c] + i0);
      } else {
        alignas(32) float tail[kW];
        y.store_aligned(tail);
        for (std::size_t i = i0; i < b.size; ++i) b.out[c][i] = tail[i - i0];
      }
    }
  }
}

// The recursions run on positions in the table (phase x table size, a power of two): the same
// roundings as on phases, without a product per sample. kGroups groups of voices side by side,
// so that their independent recursions overlap; every sample's reads land in its row.
template <std::size_t kGroups>
void read_rows(const BankLanes& b, std::size_t first) {
  const D size(static_cast<double>(b.table_size));
  D lo[kGroups], hi[kGroups], step_lo[kGroups], step_hi[kGroups];
  Reader more[kGroups];
  for (std::size_t g = 0; g < kGroups; ++g) {
    const std::size_t v0 = (first + g) * kW;
    lo[g] = D::load_unaligned(b.phase + v0) * size;
    hi[g] = D::load_unaligned(b.phase + v0 + kH) * size;
    step_lo[g] = D::load_unaligned(b.increment + v0) * size;
    step_hi[g] = D::load_unaligned(b.increment + v0 + kH) * size;
    more[g] = Reader(b.samples, b.offset + v0);
  }
  // Locals, so that the row stores cannot make the compiler read the block's fields again.
  const std::size_t samples = b.size, padded = b.padded;
  float* row = b.rows + first * kW;
  for (std::size_t i = 0; i < samples; ++i, row += padded) {
    for (std::size_t g = 0; g < kGroups; ++g) {
      more[g](lo[g], hi[g]).store_aligned(row + g * kW);
      lo[g] += step_lo[g];
      hi[g] += step_hi[g];
      lo[g] = xsimd::select(lo[g] >= size, lo[g] - size, lo[g]);
      hi[g] = xsimd::select(hi[g] >= size, hi[g] - size, hi[g]);
    }
  }
  for (std::size_t g = 0; g < kGroups; ++g) {
    const std::size_t v0 = (first + g) * kW;
    (lo[g] / size).store_unaligned(b.phase + v0);
    (hi[g] / size).store_unaligned(b.phase + v0 + kH);
  }
}

void run(const BankLanes& b) {
  const std::size_t groups = (b.voices + kW - 1) / kW;
  // Two groups at a time, then the odd one.
  std::size_t g = 0;
  for (; g + 2 <= groups; g += 2) read_rows<2>(b, g);
  if (g < groups) read_rows<1>(b, g);
  bool unit = true;
  for (std::size_t v = 0; v < b.voices; ++v) unit = unit && b.gain[0][v] == 1.0f;
  if (b.channels == 2) {
    mix<2, false>(b, groups);
  } else if (unit) {
    mix<1, true>(b, groups);
  } else {
    mix<1, false>(b, groups);
  }
}

}  // namespace

void KIVEL_BANK_ENTRY(const BankLanes& bank) { run(bank); }

}  // namespace kivel::audio_node::detail
