// The detector's row loops are built twice, for the x86-64-v2 base and for AVX2, and the wider one
// is chosen at load time where the processor has it; both give the same integers. The choice is
// made by a load-time resolver, which the thread sanitizer's run time cannot run before it is
// itself set up, so a thread-sanitized build keeps the base loops only.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define SKYVANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SKYVANE_VECTOR_CLONES
#endif
