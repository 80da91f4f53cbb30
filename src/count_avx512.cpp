#include "count_avx512.h"

#include <algorithm>
#include <cstring>

#include "count_avx2.h"
#include "kmer.h"

#if defined(__x86_64__)
#include <immintrin.h>

bool egUseAvx512 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");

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

// Digits of q[0, n) (n a multiple of 32) into fd, bytes outside ACGTacgt as 0, and their
// bit mask (one 32-bit word per 32 bytes) into other. Reads no byte past q[n - 1].
TARVOLIN_AVX512 void DigitPass(const unsigned char* q, size_t n, uint8_t* fd, uint32_t* other) {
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

// For the 8 positions fd, fd + 4, ..., fd + 28: the code of the 8 digits starting there,
// first digit most significant, in 32-bit lanes. 256 bits wide: the codes are read back
// one by one at once, and a load is forwarded at once only from a store of this width.
TARVOLIN_AVX512 inline __m256i Digits8At(const uint8_t* fd) {
  const __m256i pairWeights = _mm256_set1_epi16(0x0104);      // bytes 4, 1: d0 * 4 + d1
  const __m256i quadWeights = _mm256_set1_epi32(0x00010010);  // words 16, 1
  const __m256i first = _mm256_madd_epi16(
      _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(fd)), pairWeights), quadWeights);
  const __m256i next = _mm256_madd_epi16(
      _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(fd + 4)), pairWeights), quadWeights);
  return _mm256_or_si256(_mm256_slli_epi32(first, 8), next);
}

template <int K, int J>
TARVOLIN_AVX512 uint64_t CountKeys(const unsigned char* p, size_t groups, int64_t* counts, uint32_t* keys,
                                   const uint16_t* canonOf) {
  constexpr int L = K + J - 1;  // bases per key, at most 8
  constexpr size_t kBlock = 1024;
  static_assert(L <= 8 && (J == 2 || J == 4));
  uint64_t others = 0;
  alignas(64) uint8_t fd[kBlock + 64];
  uint32_t other[kBlock / 32 + 2];
  for (size_t done = 0; done < groups * 32; done += kBlock) {
    const size_t windows = std::min(kBlock, groups * 32 - done);
    const unsigned char* q = p + done;
    DigitPass(q, windows + 32, fd, other);
    for (size_t w = 0; w < windows / 32; ++w) others += static_cast<uint64_t>(__builtin_popcount(other[w]));
    for (size_t at = 0; at < windows; at += 32) {
      alignas(32) uint32_t codes[16];
      _mm256_store_si256(reinterpret_cast<__m256i*>(codes), _mm256_srli_epi32(Digits8At(fd + at), 2 * (8 - L)));
      if constexpr (J == 2) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(codes + 8),
                           _mm256_srli_epi32(Digits8At(fd + at + 2), 2 * (8 - L)));
      }
      for (int i = 0; i < 32 / J; ++i) keys[codes[i]] += 1;

      // Windows holding a byte outside ACGTacgt, but not only such bytes, were counted
      // as if the byte were A: put them right.
      const uint64_t m = other[at / 32] | (uint64_t{other[at / 32 + 1]} << 32);
      if (m == 0) continue;
      uint64_t any = m;
      uint64_t all = m;
      for (int j = 1; j < K; ++j) {
        any |= m >> j;
        all &= m >> j;
      }
      uint32_t fix = static_cast<uint32_t>(any & ~all);
      while (fix != 0) {
        const size_t s = at + static_cast<size_t>(__builtin_ctz(fix));
        fix &= fix - 1;
        uint32_t fw = 0;
        uint32_t rc = 0;
        for (int j = 0; j < K; ++j) {
          const unsigned char base = q[s + static_cast<size_t>(j)];
          fw = (fw << 2) | egCodeFw[base];
          rc |= static_cast<uint32_t>(egCodeRC[base]) << (2 * j);
        }
        const uint32_t actual = std::min(fw, rc);
        const uint32_t assumed = canonOf[fw];
        if (actual != assumed) {
          counts[actual] += 1;
          counts[assumed] -= 1;
        }
      }
    }
  }
  return others;
}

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

uint64_t CountKeysAvx512(int k, const unsigned char* p, size_t groups, int64_t* counts, uint32_t* keys,
                         const uint16_t* canonOf) {
  switch (k) {
    case 1: return CountKeys<1, Avx2KeyStride(1)>(p, groups, counts, keys, canonOf);
    case 2: return CountKeys<2, Avx2KeyStride(2)>(p, groups, counts, keys, canonOf);
    case 3: return CountKeys<3, Avx2KeyStride(3)>(p, groups, counts, keys, canonOf);
    case 4: return CountKeys<4, Avx2KeyStride(4)>(p, groups, counts, keys, canonOf);
    case 5: return CountKeys<5, Avx2KeyStride(5)>(p, groups, counts, keys, canonOf);
    default: return CountKeys<6, Avx2KeyStride(6)>(p, groups, counts, keys, canonOf);
  }
}

#else

bool egUseAvx512 = false;
uint64_t CountKeysAvx512(int, const unsigned char*, size_t, int64_t*, uint32_t*, const uint16_t*) { return 0; }
uint64_t CountDirectAvx512(int, const unsigned char*, size_t, int64_t*) { return 0; }

#endif
