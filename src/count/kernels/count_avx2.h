// AVX2 window kernels. Each counts the windows starting at 0 .. windows - 1 of p (the keys
// paths: a multiple of 32), reads p[0, windows rounded up to 32, + 32) and returns how many
// of p[0, windows) are bytes outside ACGTacgt; k is 1..6. Pooled: a window counts as the
// smaller of its code and its reverse complement's; otherwise as read (-strand forward).
#pragma once

#include <cstddef>
#include <cstdint>

enum Avx2Path {
  kAvx2Direct,  // each window's identifier added to counts
  kAvx2Lanes,   // into 4 interleaved histograms, lanes[id * 4 + lane]
  kAvx2Keys,    // keys of k + J - 1 bases at every J-th position into keys; windows holding
                // a byte outside ACGTacgt are put right in counts, through canonOf, when
                // pooled (as read, keys are right as they are)
  kAvx512Keys,  // the same, with the AVX-512 digit pass
};

// J, the windows one key stands for: keys stay within 8 bases (65536 counters).
constexpr int Avx2KeyStride(int k) { return k <= 5 ? 4 : 2; }

uint64_t CountWindowsAvx2(int k, Avx2Path path, bool pooled, const unsigned char* p, size_t windows,
                          int64_t* counts, uint32_t* lanes, uint32_t* keys, const uint16_t* canonOf);

// Bytes of p[0, n) outside ACGTacgt.
uint64_t CountOthersAvx2(const unsigned char* p, size_t n);
// The first of p[0, n) that is (want) or is not a base: ACGTacgt, or with upper ACGT alone; n
// for none.
size_t FindBaseAvx2(const unsigned char* p, size_t n, bool upper, bool want);
// Adds to tally[0] the ACGTacgt bases of p[0, n) and to tally[1] the GCgc among them.
void TallyBasesAvx2(const unsigned char* p, size_t n, int64_t* tally);
