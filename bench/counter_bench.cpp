// Throughput of the window counter alone (no reading, no output), per k and path:
//   build/counter_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "base/cpu.h"
#include "count/count.h"
#include "model/space.h"

namespace {

std::string RandomGenome(size_t n) {
  std::mt19937 rng(7);
  std::string s(n, 'A');
  for (auto& c : s) c = "ACGT"[rng() % 4];
  for (size_t at = 0; at + 5000 < n; at += 100000) s.replace(at, 2000, 2000, 'N');  // gaps
  return s;
}

void BM_CountBases(benchmark::State& state) {
  const KmerSpace& space = KmerSpace::For(static_cast<int>(state.range(0)));
  // Path 0: one base at a time; 1: AVX2 window by window through lane histograms;
  // 2: AVX2 by multi-window keys; 3: AVX-512 by multi-window keys.
  const Kernels& processor = ProcessorKernels();
  const auto path = state.range(1);
  if ((path != 0 && !processor.avx2) || (path == 3 && !processor.avx512)) {
    state.SkipWithError("the processor lacks this path");
    return;
  }
  Kernels kernels = processor;
  kernels.avx2 = path != 0;
  kernels.avx512 = path == 3;
  kernels.vectorMin = 64;
  kernels.lanesMostK = 6;
  kernels.keyMin = path >= 2 ? 64 : SIZE_MAX;
  static const std::string genome = RandomGenome(size_t{1} << 22);
  Counter counter;
  counter.UseKernels(kernels);
  counter.UseSpace(space);
  for (auto _ : state) {
    counter.Start();
    counter.Add(reinterpret_cast<const unsigned char*>(genome.data()), genome.size());
    int64_t* counts = counter.Finish();
    benchmark::DoNotOptimize(counts[0]);
    ClearCounts(space, counts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(genome.size()));
}
BENCHMARK(BM_CountBases)->ArgsProduct({{1, 4, 5, 6}, {0, 1, 2, 3}})->ArgNames({"k", "path"});

}  // namespace

BENCHMARK_MAIN();
