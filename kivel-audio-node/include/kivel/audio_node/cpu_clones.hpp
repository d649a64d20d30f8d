#pragma once
// KIVEL_AVX2_CLONES before a function builds it twice, for AVX2 and for the baseline, and the
// loader picks one when the library loads (an ifunc). ThreadSanitizer builds get the baseline
// only: GCC runs ifunc resolvers before the TSan runtime is set up, and every binary crashes
// before main.

#if defined(__SANITIZE_THREAD__)
#define KIVEL_AVX2_CLONES
#else
#define KIVEL_AVX2_CLONES [[gnu::target_clones("avx2", "default")]]
#endif
