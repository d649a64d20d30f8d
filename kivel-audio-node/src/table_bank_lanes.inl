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
struct Split {
  I index;
  F frac;
};

#if defined(__AVX2__)
static_assert(kW == 8 && kH == 4);
// pos = trunc(pos) + frac, as int32 indices and f32 fractions (the scalar read's casts).
inline Split split(D lo, D hi) {
  const __m128i klo = _mm256_cvttpd_epi32(lo);
  const __m128i khi = _mm256_cvttpd_epi32(hi);
  const __m256d flo = _mm256_sub_pd(lo, _mm256_cvtepi32_pd(klo));
  const __m256d fhi = _mm256_sub_pd(hi, _mm256_cvtepi32_pd(khi));
  const __m256 frac = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(flo)), _mm256_cvtpd_ps(fhi), 1);
  const __m256i index = _mm256_inserti128_si256(_mm256_castsi128_si256(klo), khi, 1);
  return {I(index), F(frac)};
}
// Each voice's two neighbouring samples as one 64-bit load; the left samples land in `left`, the
// right ones in `right`. Plain loads: on the processors measured, AVX2's gathers cost more than
// the lane extracts they save.
inline void gather_pairs(const float* base, I index, F& left, F& right) {
  alignas(32) std::uint32_t at[kW];
  index.store_aligned(reinterpret_cast<std::int32_t*>(at));
  auto pair = [&](std::size_t a, std::size_t b) {
    return _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + at[a]))),
                        reinterpret_cast<const __m64*>(base + at[b]));
  };
  const __m256 p0 = _mm256_insertf128_ps(_mm256_castps128_ps256(pair(0, 1)), pair(4, 5), 1);
  const __m256 p1 = _mm256_insertf128_ps(_mm256_castps128_ps256(pair(2, 3)), pair(6, 7), 1);
  left = F(_mm256_shuffle_ps(p0, p1, _MM_SHUFFLE(2, 0, 2, 0)));
  right = F(_mm256_shuffle_ps(p0, p1, _MM_SHUFFLE(3, 1, 3, 1)));
}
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
inline Split split(D lo, D hi) {
  const __m128i klo = _mm_cvttpd_epi32(lo);
  const __m128i khi = _mm_cvttpd_epi32(hi);
  const __m128d flo = _mm_sub_pd(lo, _mm_cvtepi32_pd(klo));
  const __m128d fhi = _mm_sub_pd(hi, _mm_cvtepi32_pd(khi));
  return {I(_mm_unpacklo_epi64(klo, khi)), F(_mm_movelh_ps(_mm_cvtpd_ps(flo), _mm_cvtpd_ps(fhi)))};
}
inline void gather_pairs(const float* base, I index, F& left, F& right) {
  alignas(16) std::uint32_t at[kW];
  index.store_aligned(reinterpret_cast<std::int32_t*>(at));
  auto pair = [&](std::size_t a, std::size_t b) {
    return _mm_loadh_pi(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(base + at[a]))),
                        reinterpret_cast<const __m64*>(base + at[b]));
  };
  const __m128 p01 = pair(0, 1), p23 = pair(2, 3);
  left = F(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)));
  right = F(_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)));
}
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
// added in voice order, the sums kept in registers.
template <std::size_t kChannels>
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
      if (g == 0) {
        for (std::size_t c = 0; c < kChannels; ++c) acc[c] = col[0] * F(b.gain[c][0]);
        r = 1;
      }
      for (; r < n; ++r)
        for (std::size_t c = 0; c < kChannels; ++c) acc[c] += col[r] * F(b.gain[c][v0 + r]);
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

void run(const BankLanes& b) {
  const std::size_t groups = (b.voices + kW - 1) / kW;
  const D scale(static_cast<double>(b.table_size)), one(1.0);
  // The phase recursions, a group of voices at a time; every sample's reads land in its row.
  // Locals, so that the row stores cannot make the compiler read the block's fields again.
  const float* const samples = b.samples;
  const std::size_t size = b.size, padded = b.padded;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t v0 = g * kW;
    D lo = D::load_unaligned(b.phase + v0), hi = D::load_unaligned(b.phase + v0 + kH);
    const D step_lo = D::load_unaligned(b.increment + v0), step_hi = D::load_unaligned(b.increment + v0 + kH);
    const I offset = I::load_unaligned(b.offset + v0);
    float* row = b.rows + v0;
    for (std::size_t i = 0; i < size; ++i, row += padded) {
      const Split s = split(lo * scale, hi * scale);
      const I at = offset + s.index;
      F left, right;
      gather_pairs(samples, at, left, right);
      (left + (right - left) * s.frac).store_aligned(row);
      lo += step_lo;
      hi += step_hi;
      lo = xsimd::select(lo >= one, lo - one, lo);
      hi = xsimd::select(hi >= one, hi - one, hi);
    }
    lo.store_unaligned(b.phase + v0);
    hi.store_unaligned(b.phase + v0 + kH);
  }
  if (b.channels == 2) {
    mix<2>(b, groups);
  } else {
    mix<1>(b, groups);
  }
}

}  // namespace

void KIVEL_BANK_ENTRY(const BankLanes& bank) { run(bank); }

}  // namespace kivel::audio_node::detail
