#include "count/kernels/count_avx512.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>


// Like the AVX2 kernels, every function carries its own target attribute.
#define TARVOLIN_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,popcnt")))

namespace {

// Indexed by a byte's low six bits, where ACGTacgt all differ: the letter that has them
// (any other byte with the same bits is not a letter) and its forward digit.
struct LetterTables {
  alignas(64) unsigned char letter[64];
  alignas(64) unsigned char digit[64];
};

const LetterTables kTables = [] {
  LetterTables t{};
  // A slot without a letter holds a byte whose own low bits differ: it matches nothing.
  for (int s = 0; s < 64; ++s) t.letter[s] = static_cast<unsigned char>(s ^ 1);
  // Digits as in the index: A 0, C 1, T 2, G 3, either case.
  const char* letters = "ACTGactg";
  for (int i = 0; i < 8; ++i) {
    const auto c = static_cast<unsigned char>(letters[i]);
    t.letter[c & 63] = c;
    t.digit[c & 63] = static_cast<unsigned char>(i & 3);
  }
  return t;
}();

}  // namespace

TARVOLIN_AVX512 void DigitPassAvx512(const unsigned char* q, size_t n, uint8_t* fd, uint32_t* other) {
  const __m512i letter = _mm512_load_si512(kTables.letter);
  const __m512i digit = _mm512_load_si512(kTables.digit);
  for (size_t v = 0; v < n; v += 64) {
    const __mmask64 take = n - v >= 64 ? ~__mmask64{0} : (__mmask64{1} << (n - v)) - 1;
    const __m512i b = _mm512_maskz_loadu_epi8(take, q + v);
    // The zero-masking forms: the plain ones start from an undefined register.
    const __mmask64 isLetter = _mm512_cmpeq_epi8_mask(b, _mm512_maskz_permutexvar_epi8(take, b, letter));
    _mm512_storeu_si512(fd + v, _mm512_maskz_permutexvar_epi8(isLetter, b, digit));
    const uint64_t others = ~static_cast<uint64_t>(isLetter) & static_cast<uint64_t>(take);
    std::memcpy(other + v / 32, &others, n - v >= 64 ? 8 : 4);
  }
}

// AVX-512 BW alone: the tallies need no byte permutes.
__attribute__((target("avx512f,avx512bw,popcnt"))) void TallyBasesAvx512(const unsigned char* p, size_t n,
                                                                        int64_t* tally) {
  // Or-ing 0x20 folds case and nothing else onto acgt; the zero bytes a masked load puts past
  // n become 0x20, no base.
  const __m512i lowerBit = _mm512_set1_epi8(0x20);
  const __m512i a = _mm512_set1_epi8('a');
  const __m512i c = _mm512_set1_epi8('c');
  const __m512i g = _mm512_set1_epi8('g');
  const __m512i t = _mm512_set1_epi8('t');
  uint64_t at = 0;
  uint64_t gc = 0;
  for (size_t v = 0; v < n; v += 64) {
    const __mmask64 take = n - v >= 64 ? ~__mmask64{0} : (__mmask64{1} << (n - v)) - 1;
    const __m512i u = _mm512_or_si512(_mm512_maskz_loadu_epi8(take, p + v), lowerBit);
    const __mmask64 atBytes = _mm512_cmpeq_epi8_mask(u, a) | _mm512_cmpeq_epi8_mask(u, t);
    const __mmask64 gcBytes = _mm512_cmpeq_epi8_mask(u, c) | _mm512_cmpeq_epi8_mask(u, g);
    at += static_cast<uint64_t>(__builtin_popcountll(atBytes));
    gc += static_cast<uint64_t>(__builtin_popcountll(gcBytes));
  }
  tally[0] += static_cast<int64_t>(at + gc);
  tally[1] += static_cast<int64_t>(gc);
}

namespace {

// Counts the windows starting at 0 .. n - K - 1 of p (all but the one ending on p[n - 1])
// straight into counts, K <= 4 so that a window's code fits a byte: 64 windows a vector.
// Masked loads read nothing past p[n - 1]. Returns the bytes of p[0, n) outside ACGTacgt.
template <int K>
TARVOLIN_AVX512 uint64_t CountDirect(const unsigned char* p, size_t n, int64_t* counts) {
  const __m512i letter = _mm512_load_si512(kTables.letter);
  const __m512i digit = _mm512_load_si512(kTables.digit);
  const __m512i complement = _mm512_set1_epi8(2);
  uint64_t others = 0;
  for (size_t v = 0; v < n; v += 64) {
    const __mmask64 take = n - v >= 64 ? ~__mmask64{0} : (__mmask64{1} << (n - v)) - 1;
    const __m512i b = _mm512_maskz_loadu_epi8(take, p + v);
    const __mmask64 isLetter = _mm512_cmpeq_epi8_mask(b, _mm512_maskz_permutexvar_epi8(take, b, letter));
    others += static_cast<uint64_t>(__builtin_popcountll(~isLetter & take));
  }
  constexpr size_t kBlock = 1024;
  alignas(64) uint8_t fd[kBlock + 128];
  alignas(64) uint8_t rd[kBlock + 128];
  alignas(64) uint8_t slots[64];
  const size_t windows = n - K;
  for (size_t done = 0; done < windows; done += kBlock) {
    const size_t w = std::min(kBlock, windows - done);
    const size_t bytes = w + K - 1;
    size_t v = 0;
    for (; v < bytes; v += 64) {
      const __mmask64 take = bytes - v >= 64 ? ~__mmask64{0} : (__mmask64{1} << (bytes - v)) - 1;
      const __m512i b = _mm512_maskz_loadu_epi8(take, p + done + v);
      const __mmask64 isLetter = _mm512_cmpeq_epi8_mask(b, _mm512_maskz_permutexvar_epi8(take, b, letter));
      const __m512i f = _mm512_maskz_permutexvar_epi8(isLetter, b, digit);
      _mm512_store_si512(fd + v, f);
      _mm512_store_si512(rd + v, _mm512_xor_si512(f, _mm512_maskz_mov_epi8(isLetter, complement)));
    }
    // Codes of windows past the block read digits up to here: defined, never counted.
    _mm512_store_si512(fd + v, _mm512_setzero_si512());
    _mm512_store_si512(rd + v, _mm512_setzero_si512());
    for (size_t o = 0; o < w; o += 64) {
      __m512i fw = _mm512_loadu_si512(fd + o);
      __m512i rc = _mm512_loadu_si512(rd + o);
      for (int j = 1; j < K; ++j) {
        // Digits are at most 3 and shifts at most 6, so 16-bit shifts never carry across bytes.
        fw = _mm512_or_si512(_mm512_slli_epi16(fw, 2), _mm512_loadu_si512(fd + o + j));
        rc = _mm512_or_si512(rc, _mm512_slli_epi16(_mm512_loadu_si512(rd + o + j), 2 * j));
      }
      _mm512_store_si512(slots, _mm512_min_epu8(fw, rc));
      const size_t count = std::min<size_t>(64, w - o);
      for (size_t i = 0; i < count; ++i) counts[slots[i]] += 1;
    }
  }
  return others;
}

}  // namespace

uint64_t CountDirectAvx512(int k, const unsigned char* p, size_t n, int64_t* counts) {
  switch (k) {
    case 1: return CountDirect<1>(p, n, counts);
    case 2: return CountDirect<2>(p, n, counts);
    case 3: return CountDirect<3>(p, n, counts);
    default: return CountDirect<4>(p, n, counts);
  }
}

#else

void DigitPassAvx512(const unsigned char*, size_t, uint8_t*, uint32_t*) {}
uint64_t CountDirectAvx512(int, const unsigned char*, size_t, int64_t*) { return 0; }
void TallyBasesAvx512(const unsigned char*, size_t, int64_t*) {}

#endif
