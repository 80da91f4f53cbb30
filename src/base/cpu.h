// The instruction sets a run counts and scans with: told once by one processor check,
// passed to every counter and reader; tests force a narrower set by argument.
#pragma once

#include <cstddef>

struct Kernels {
  bool avx2 = false;            // AVX2 counting, line ends and other-byte counts
  bool avx512 = false;          // AVX-512 (BW and VBMI) digit pass and short pieces
  bool avx512LineEnds = false;  // AVX-512 (BW) line ends and base tallies
  bool avx512Compress = false;  // AVX-512 (BW and VBMI2): FASTA's sequence lines joined
  // Where the vector paths start to pay: the shortest piece (bytes, >= 64) counted through
  // lane histograms, and the shortest record prefix counted by multi-window keys.
  size_t vectorMin = 4096;
  size_t keyMin = size_t{1} << 17;
  // The largest k counted through lane histograms: at k = 6 their 64 KiB leave the first-level
  // cache, and counting straight into the counts is faster (measured on 5 kb windows and 8 to
  // 30 kb records).
  int lanesMostK = 5;
};

// The widest kernels this processor runs, told once.
const Kernels& ProcessorKernels();
// One base at a time, no vector.
Kernels PlainKernels();
