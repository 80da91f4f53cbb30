// AVX-512 (BW and VBMI) kernel for the multi-window keys: the same contract as the AVX2
// keys path of CountWindowsAvx2. Each lookup classifies 64 bytes at once.
#pragma once

#include <cstddef>
#include <cstdint>

extern bool egUseAvx512;  // count long pieces with AVX-512; set at start when the processor has BW and VBMI

uint64_t CountKeysAvx512(int k, const unsigned char* p, size_t groups, int64_t* counts, uint32_t* keys,
                         const uint16_t* canonOf);
