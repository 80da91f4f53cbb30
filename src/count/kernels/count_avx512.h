// AVX-512 (BW and VBMI) kernels: the digit pass of the multi-window keys, and short pieces
// window by window; and (BW alone) the bases' tallies. Each lookup classifies 64 bytes at once.
#pragma once

#include <cstddef>
#include <cstdint>

// The digits of q[0, n) (n a multiple of 32) into fd, bytes outside ACGTacgt as 0, and a bit
// mask of those bytes (one 32-bit word per 32 bytes) into other; fd takes 32 bytes past n.
// Reads no byte past q[n - 1]. The keys kernel's digit pass (kAvx512Keys).
void DigitPassAvx512(const unsigned char* q, size_t n, uint8_t* fd, uint32_t* other);

// For a short piece of n > k bytes, k <= 4: counts the windows starting at 0 .. n - k - 1
// straight into counts, reading nothing past p[n - 1]; returns the bytes of p[0, n) outside
// ACGTacgt.
uint64_t CountDirectAvx512(int k, const unsigned char* p, size_t n, int64_t* counts);

// Adds to tally[0] the ACGTacgt bases of p[0, n) and to tally[1] the GCgc among them, reading
// nothing past p[n - 1].
void TallyBasesAvx512(const unsigned char* p, size_t n, int64_t* tally);
