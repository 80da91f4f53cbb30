#include "count/kernels/keys_avx2.h"

#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>

// Only the AVX2 keys path folds keys: every function carries the target attribute.
namespace {

// to[y] = the sum of from[4y .. 4y + 3]: the last digit summed away.
template <typename From>
__attribute__((target("avx2"))) void SumLastDigit(const From* from, size_t n, uint32_t* to) {
  for (size_t y = 0; y < n / 4; ++y)
    to[y] = uint32_t{from[4 * y]} + uint32_t{from[4 * y + 1]} + uint32_t{from[4 * y + 2]} + uint32_t{from[4 * y + 3]};
}

// SumLastDigit of the 16-bit counters, 32 a step (n a multiple of 32): pairs summed in 32-bit
// lanes, then pairs of pairs in 64-bit lanes, put back in order.
__attribute__((target("avx2"))) void SumLastDigit(const uint16_t* from, size_t n, uint32_t* to) {
  const __m256i low16 = _mm256_set1_epi32(0xffff);
  const __m256i low32 = _mm256_set1_epi64x(0xffffffff);
  const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
  for (size_t i = 0; i < n; i += 32) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 16));
    const __m256i p0 = _mm256_add_epi32(_mm256_and_si256(v0, low16), _mm256_srli_epi32(v0, 16));
    const __m256i p1 = _mm256_add_epi32(_mm256_and_si256(v1, low16), _mm256_srli_epi32(v1, 16));
    const __m256i q0 = _mm256_add_epi64(_mm256_and_si256(p0, low32), _mm256_srli_epi64(p0, 32));
    const __m256i q1 = _mm256_add_epi64(_mm256_and_si256(p1, low32), _mm256_srli_epi64(p1, 32));
    const __m256i sums = _mm256_or_si256(q0, _mm256_slli_epi64(q1, 32));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + i / 4), _mm256_permutevar8x32_epi32(sums, order));
  }
}

// to[y] = the sum of from[y + d n / 4], d < 4: the first digit summed away.
template <typename From>
__attribute__((target("avx2"))) void SumFirstDigit(const From* from, size_t n, uint32_t* to) {
  const size_t q = n / 4;
  for (size_t y = 0; y < q; ++y)
    to[y] = uint32_t{from[y]} + uint32_t{from[y + q]} + uint32_t{from[y + 2 * q]} + uint32_t{from[y + 3 * q]};
}

}  // namespace

// A key's digits are d0 .. dk+2; its windows are d0..dk-1, d1..dk, d2..dk+1 and d3..dk+2.
// Summing away one digit at a time, each sum shared where it can be: the keys without
// their last digit (A) and without their first (B), and A without its first (C); each
// window is then two more digits summed away from A, C or B. Every sum fits 32 bits: no
// counter exceeds 65535, and a window sums at most 64 of them.
__attribute__((target("avx2"))) void FoldKeys(int k, const uint16_t* keys, const uint64_t* carries, uint64_t* forward,
                                              std::vector<uint32_t>& sums) {
  const size_t codes = size_t{1} << (2 * k);
  const size_t n = codes << 6;
  sums.resize(n / 4 + n / 4 + n / 16 + n / 16 + codes);
  uint32_t* a = sums.data();
  uint32_t* b = a + n / 4;
  uint32_t* c = b + n / 4;
  uint32_t* half = c + n / 16;      // one window's sums with one of its two digits away
  uint32_t* window = half + n / 16;
  SumLastDigit(keys, n, a);
  SumFirstDigit(keys, n, b);
  SumFirstDigit(a, n / 4, c);
  for (size_t x = 0; x < codes; ++x) forward[x] = carries[x];
  const auto add = [&] {
    for (size_t x = 0; x < codes; ++x) forward[x] += window[x];
  };
  SumLastDigit(a, n / 4, half);  // d0 .. dk
  SumLastDigit(half, n / 16, window);
  add();
  SumLastDigit(c, n / 16, window);  // d1 .. dk
  add();
  SumFirstDigit(c, n / 16, window);  // d2 .. dk+1
  add();
  SumFirstDigit(b, n / 4, half);  // d2 .. dk+2
  SumFirstDigit(half, n / 16, window);
  add();
}

#else

void FoldKeys(int, const uint16_t*, const uint64_t*, uint64_t*, std::vector<uint32_t>&) {}

#endif
