// The bank kernel on AVX2 (this unit alone is compiled with -mavx2): eight voices a group.
#define KIVEL_BANK_ARCH xsimd::avx2
#define KIVEL_BANK_ENTRY run_bank_lanes_avx2
#include "table_bank_lanes.inl"
