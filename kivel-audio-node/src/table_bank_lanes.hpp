#pragma once
// The side-by-side kernel of TableOscBank's steady blocks: every voice's phase in its own lane,
// one gather for a group of voices' table reads, then the voices summed in voice order. Built
// once per instruction set (table_bank_sse2.cpp, table_bank_avx2.cpp) from table_bank_lanes.inl.
// This header holds plain data only, so the AVX2 unit compiles no inline library code that the
// baseline code could end up calling.
#include <cstddef>
#include <cstdint>

namespace kivel::audio_node::detail {

// Voices are padded to a whole number of the widest group (8 f32 lanes).
inline constexpr std::size_t kBankLanes = 8;
inline constexpr std::size_t kBankMaxVoices = 16;
inline constexpr std::size_t kBankBlock = 64;

// One steady block of a bank. Every voice reads the same table set; its phase and increment are
// in [0, 1), so no clamp of the single oscillator's read can act. Arrays hold `padded` voices
// (the padding reads sample 0 with no gain); `rows` holds kBankBlock x padded samples.
struct BankLanes {
  const float* samples;        // the set's first sample
  const std::int32_t* offset;  // each voice's table: index * (table size + 1)
  double* phase;               // each voice's phase, advanced over the block
  const double* increment;     // each voice's phase step
  const float* gain[2];        // each voice's gain into each output channel
  float* rows;                 // scratch, 32-byte aligned: sample i of voice v at i * padded + v
  float* out[2];               // 32-byte aligned channels
  float out_gain;              // the sum's gain
  std::size_t voices;
  std::size_t padded;
  std::size_t channels;  // 1 or 2
  std::size_t size;      // 1 to kBankBlock
  std::uint32_t table_size;
};

void run_bank_lanes_sse2(const BankLanes& bank);
void run_bank_lanes_avx2(const BankLanes& bank);

}  // namespace kivel::audio_node::detail
