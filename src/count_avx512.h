// AVX-512 (BW and VBMI) kernels: the multi-window keys, with the same contract as the AVX2
// keys path of CountWindowsAvx2, and short pieces window by window. Each lookup classifies
// 64 bytes at once.
#pragma once

#include <cstddef>
#include <cstdint>

extern bool egUseAvx512;  // count long pieces with AVX-512; set at start when the processor has BW and VBMI

uint64_t CountKeysAvx512(int k, const unsigned char* p, size_t groups, int64_t* counts, uint32_t* keys,
                         const uint16_t* canonOf);

// For a short piece of n > k bytes, k <= 4: counts the windows starting at 0 .. n - k - 1
// straight into counts, reading nothing past p[n - 1]; returns the bytes of p[0, n) outside
// ACGTacgt.
uint64_t CountDirectAvx512(int k, const unsigned char* p, size_t n, int64_t* counts);
