// The reading limit: the time to touch every byte of a file with `threads` threads, each
// reading its own range with pread() into a 128 KiB buffer and counting line feeds 32 bytes
// at a time with AVX2 (one at a time without it, and on processors other than x86-64). Prints the seconds and the count.
//   build/touch_bench FILE [THREADS]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

#if defined(__x86_64__)
__attribute__((target("avx2,popcnt"))) uint64_t CountAvx2(const unsigned char* p, size_t n) {
  const __m256i lf = _mm256_set1_epi8('\n');
  uint64_t lines = 0;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
    lines += static_cast<uint64_t>(__builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)))));
  }
  for (; i < n; ++i) lines += p[i] == '\n';
  return lines;
}
#endif

uint64_t CountPlain(const unsigned char* p, size_t n) {
  uint64_t lines = 0;
  for (size_t i = 0; i < n; ++i) lines += p[i] == '\n';
  return lines;
}

#if defined(__x86_64__)
const bool kHasAvx2 = __builtin_cpu_supports("avx2") != 0;
#else
constexpr bool kHasAvx2 = false;
uint64_t CountAvx2(const unsigned char* p, size_t n) { return CountPlain(p, n); }
#endif

uint64_t CountRange(int fd, uint64_t from, uint64_t to) {
  std::vector<unsigned char> buf(size_t{1} << 17);
  uint64_t lines = 0;
  while (from < to) {
    const ssize_t n = ::pread(fd, buf.data(), std::min<uint64_t>(buf.size(), to - from), static_cast<off_t>(from));
    if (n <= 0) break;
    lines += kHasAvx2 ? CountAvx2(buf.data(), static_cast<size_t>(n)) : CountPlain(buf.data(), static_cast<size_t>(n));
    from += static_cast<uint64_t>(n);
  }
  return lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: touch_bench FILE [THREADS]\n");
    return 2;
  }
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
  const int fd = ::open(argv[1], O_RDONLY);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  const auto size = static_cast<uint64_t>(st.st_size);
  const auto start = std::chrono::steady_clock::now();
  std::vector<uint64_t> counts(static_cast<size_t>(threads), 0);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] { counts[t] = CountRange(fd, size * t / threads, size * (t + 1) / threads); });
  uint64_t lines = 0;
  for (int t = 0; t < threads; ++t) {
    workers[t].join();
    lines += counts[t];
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.4f %llu\n", seconds, static_cast<unsigned long long>(lines));
  return 0;
}
