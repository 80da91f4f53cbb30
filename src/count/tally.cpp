/*
 * Tallies bases through a per-byte class table, and picks the kernel that does so by CPU flags,
 * widest first.
 */
#include "count/tally.h"

#include "count/kernels/count_avx2.h"
#include "count/kernels/count_avx512.h"

void TallyBases(const unsigned char* p, size_t n, int64_t* tally) {
  uint64_t acgt = 0;
  uint64_t gc = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = kBaseClass[p[i]];
    acgt += c & 1;
    // Classes are 0, 1 or 3, so 3 adds one to both sums.
    gc += c >> 1;
  }
  tally[0] += static_cast<int64_t>(acgt);
  tally[1] += static_cast<int64_t>(gc);
}

TallyKernel ChooseTally(const Kernels& kernels) {
  if (kernels.avx512LineEnds) return TallyBasesAvx512;
  if (kernels.avx2) return TallyBasesAvx2;
  return TallyBases;
}
