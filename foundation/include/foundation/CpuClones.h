#pragma once

// The build targets the baseline x86-64. A loop that gains much from wider vectors is built a
// second time for newer processors, and the loader picks the version the processor can run:
//   ZV_CLONES_AVX2     AVX2 (no fused multiply-add: both versions give the same bits)
//   ZV_CLONES_X86_64_V3 the x86-64-v3 level (AVX2, FMA, BMI)
// Not under ThreadSanitizer: the loader runs the instrumented choice before the sanitizer is set
// up, and the process dies as it loads. Nor with compilers other than GCC on x86-64.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define ZV_CLONES_AVX2 __attribute__((target_clones("avx2", "default")))
#define ZV_CLONES_X86_64_V3 __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define ZV_CLONES_AVX2
#define ZV_CLONES_X86_64_V3
#endif
