// The bank kernel on the x86-64 baseline (SSE2): four voices a group.
#define KIVEL_BANK_ARCH xsimd::sse2
#define KIVEL_BANK_ENTRY run_bank_lanes_sse2
#include "table_bank_lanes.inl"
