/*
 * Finds the first line feed or zero byte in [p, end), giving end when there is neither.
 * FindLineEnd hands the range to one of three scans that agree on the answer; egLineEndPath, set
 * from the processor's features at start-up, says which.
 */
#include "line_ends.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

const unsigned char* FindPlain(const unsigned char* p, const unsigned char* end) {
  const auto* lf = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  const unsigned char* stop = lf != nullptr ? lf : end;
  // Searched only up to the line feed found, so the earlier of the two wins: in "ab\nc\0" this
  // covers "ab" and the line feed is returned.
  const auto* zero = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<size_t>(stop - p)));
  return zero != nullptr ? zero : stop;
}

#if defined(__x86_64__)

__attribute__((target("avx2,bmi"))) const unsigned char* FindAvx2(const unsigned char* p, const unsigned char* end) {
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i zero = _mm256_setzero_si256();
  for (; end - p >= 32; p += 32) {
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const auto hits = static_cast<unsigned>(
        _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(b, lf), _mm256_cmpeq_epi8(b, zero))));
    // Bit i stands for p[i], so the lowest set bit is the earliest hit; __builtin_ctz is undefined
    // for 0.
    if (hits != 0) return p + __builtin_ctz(hits);
  }
  // Under 32 bytes remain: another full load would read past end.
  for (; p < end; ++p)
    if (*p == '\n' || *p == 0) return p;
  return end;
}

__attribute__((target("avx512f,avx512bw,bmi,bmi2"))) const unsigned char* FindAvx512(const unsigned char* p,
                                                                                  const unsigned char* end) {
  const __m512i lf = _mm512_set1_epi8('\n');
  for (; p < end; p += 64) {
    const auto left = static_cast<size_t>(end - p);
    // 5 bytes left give 0x1F; 64 or more are handled apart because shifting by 64 is undefined.
    // Bytes outside the mask are not read and load as zero.
    const __mmask64 take = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    const __m512i b = _mm512_maskz_loadu_epi8(take, p);
    // A byte is a hit when it is a line feed, or zero within the bytes taken.
    const __mmask64 hits = (_mm512_cmpeq_epi8_mask(b, lf) | _mm512_testn_epi8_mask(b, b)) & take;
    if (hits != 0) return p + __builtin_ctzll(hits);
  }
  return end;
}

#endif

int ChoosePath() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512bw")) return 2;
  if (__builtin_cpu_supports("avx2")) return 1;
#endif
  return 0;
}

}  // namespace

int egLineEndPath = ChoosePath();

const unsigned char* FindLineEnd(const unsigned char* p, const unsigned char* end) {
#if defined(__x86_64__)
  if (egLineEndPath == 2) return FindAvx512(p, end);
  if (egLineEndPath == 1) return FindAvx2(p, end);
#endif
  return FindPlain(p, end);
}
