/*
 * Asks the processor once which vector kernels it can run; off x86-64 every flag stays false.
 */
#include "base/cpu.h"

namespace {

Kernels Detect() {
  Kernels k;
#if defined(__x86_64__)
  __builtin_cpu_init();
  k.avx2 = __builtin_cpu_supports("avx2") != 0;
  k.avx512LineEnds = __builtin_cpu_supports("avx512bw") != 0;
  // Needs BW too, so a detected avx512 implies avx512LineEnds.
  k.avx512 = k.avx512LineEnds && __builtin_cpu_supports("avx512vbmi") != 0;
  k.avx512Compress = k.avx512LineEnds && __builtin_cpu_supports("avx512vbmi2") != 0;
#endif
  return k;
}

}  // namespace

const Kernels& ProcessorKernels() {
  static const Kernels kernels = Detect();
  return kernels;
}

Kernels PlainKernels() { return Kernels{}; }
