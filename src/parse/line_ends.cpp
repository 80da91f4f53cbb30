#include "parse/line_ends.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

const unsigned char* FindPlain(const unsigned char* p, const unsigned char* end) {
  const auto* lf = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  const unsigned char* stop = lf != nullptr ? lf : end;
  const auto* zero = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<size_t>(stop - p)));
  return zero != nullptr ? zero : stop;
}

#if defined(__x86_64__)

__attribute__((target("avx2"))) inline unsigned Hits32(__m256i b) {
  return static_cast<unsigned>(_mm256_movemask_epi8(
      _mm256_or_si256(_mm256_cmpeq_epi8(b, _mm256_set1_epi8('\n')), _mm256_cmpeq_epi8(b, _mm256_setzero_si256()))));
}

__attribute__((target("avx2,bmi"))) const unsigned char* FindAvx2(const unsigned char* p, const unsigned char* end) {
  for (; end - p >= 128; p += 128) {
    const uint64_t h0 = Hits32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))) |
                        uint64_t{Hits32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)))} << 32;
    const uint64_t h1 = Hits32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 64))) |
                        uint64_t{Hits32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 96)))} << 32;
    if ((h0 | h1) == 0) continue;
    return h0 != 0 ? p + __builtin_ctzll(h0) : p + 64 + __builtin_ctzll(h1);
  }
  for (; end - p >= 32; p += 32) {
    const unsigned hits = Hits32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    if (hits != 0) return p + __builtin_ctz(hits);
  }
  for (; p < end; ++p)
    if (*p == '\n' || *p == 0) return p;
  return end;
}

// A byte is a hit when it is a line feed or zero.
__attribute__((target("avx512f,avx512bw"))) inline __mmask64 Hits64(__m512i b) {
  return _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8('\n')) | _mm512_testn_epi8_mask(b, b);
}

__attribute__((target("avx512f,avx512bw,bmi,bmi2"))) const unsigned char* FindAvx512(const unsigned char* p,
                                                                                  const unsigned char* end) {
  // Long runs (a genome on one line) four vectors at a time.
  for (; end - p >= 256; p += 256) {
    const __mmask64 h0 = Hits64(_mm512_loadu_si512(p));
    const __mmask64 h1 = Hits64(_mm512_loadu_si512(p + 64));
    const __mmask64 h2 = Hits64(_mm512_loadu_si512(p + 128));
    const __mmask64 h3 = Hits64(_mm512_loadu_si512(p + 192));
    if ((h0 | h1 | h2 | h3) == 0) continue;
    if (h0 != 0) return p + __builtin_ctzll(h0);
    if (h1 != 0) return p + 64 + __builtin_ctzll(h1);
    if (h2 != 0) return p + 128 + __builtin_ctzll(h2);
    return p + 192 + __builtin_ctzll(h3);
  }
  for (; p < end; p += 64) {
    const auto left = static_cast<size_t>(end - p);
    const __mmask64 take = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    const __mmask64 hits = Hits64(_mm512_maskz_loadu_epi8(take, p)) & take;
    if (hits != 0) return p + __builtin_ctzll(hits);
  }
  return end;
}

#endif

}  // namespace

// Off x86-64 the plain search is the only one, and the kernels go unread.
const unsigned char* FindLineEnd([[maybe_unused]] const Kernels& kernels, const unsigned char* p,
                                 const unsigned char* end) {
#if defined(__x86_64__)
  if (kernels.avx512LineEnds) return FindAvx512(p, end);
  if (kernels.avx2) return FindAvx2(p, end);
#endif
  return FindPlain(p, end);
}
