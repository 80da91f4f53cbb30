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
  kAvx2Keys,    // keys of k + 3 bases at every 4th position into keys; windows holding
                // a byte outside ACGTacgt are put right in counts, through canonOf, when
                // pooled (as read, keys are right as they are)
  kAvx512Keys,  // the same, with the AVX-512 digit pass
};

// The windows one key stands for: a key is the forward code of k + 3 bases.
constexpr int kKeyWindows = 4;

// The keys' counters, 16 bits each (4^(k + 3) of them, 512 KiB at k = 6, where 32 bits would
// leave the second-level cache): a counter that wraps to 0 adds 65536 to the forward code of
// each of its key's windows in carries (4^k of them).
struct KeyCounters {
  uint16_t* counts = nullptr;
  uint64_t* carries = nullptr;
};

uint64_t CountWindowsAvx2(int k, Avx2Path path, bool pooled, const unsigned char* p, size_t windows,
                          int64_t* counts, uint32_t* lanes, KeyCounters keys, const uint16_t* canonOf);

// Bytes of p[0, n) outside ACGTacgt.
uint64_t CountOthersAvx2(const unsigned char* p, size_t n);
// The first of p[0, n) that is (want) or is not a base: ACGTacgt, or with upper ACGT alone; n
// for none.
size_t FindBaseAvx2(const unsigned char* p, size_t n, bool upper, bool want);
// Adds to tally[0] the ACGTacgt bases of p[0, n) and to tally[1] the GCgc among them.
void TallyBasesAvx2(const unsigned char* p, size_t n, int64_t* tally);
