#include "count/kernels/count_avx2.h"
#include "count/kernels/count_avx512.h"

#include <algorithm>

#include "model/space.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cstring>

// Every function here carries its own target attribute: the file is not compiled with
// -mavx2, so nothing the plain path calls can turn into an AVX2 copy.
namespace {

// The vector path counts into 4 interleaved 32-bit histograms ([id][lane]), so that
// repeats of one k-mer a few windows apart do not wait on each other's stores.

// AVX2: the digits of 32 bytes at once. Two nibble lookups tell the eight letters
// ACGTacgt from every other byte, which reads as digit 0 on both strands.
__attribute__((target("avx2"))) inline void Digits32(const unsigned char* p, __m256i& fd, __m256i& rd,
                                                     __m256i& other) {
  const __m256i loClass = _mm256_setr_epi8(0, 1, 0, 1, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 1, 0, 1, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i hiClass = _mm256_setr_epi8(0, 0, 0, 0, 1, 2, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 1, 2, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i fwDigit = _mm256_setr_epi8(0, 0, 0, 1, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 0, 0, 1, 2, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i rcDigit = _mm256_setr_epi8(0, 2, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0, 2, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0f);
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i lo = _mm256_and_si256(b, nibble);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(b, 4), nibble);
  const __m256i cls = _mm256_and_si256(_mm256_shuffle_epi8(loClass, lo), _mm256_shuffle_epi8(hiClass, hi));
  other = _mm256_cmpeq_epi8(cls, _mm256_setzero_si256());
  fd = _mm256_andnot_si256(other, _mm256_shuffle_epi8(fwDigit, lo));
  rd = _mm256_andnot_si256(other, _mm256_shuffle_epi8(rcDigit, lo));
}

// Digits of q[0, n) (n a multiple of 32) into fd, the reverse-strand digits into rd when
// asked for, and a bit mask of the bytes outside ACGTacgt (one 32-bit word per 32 bytes)
// into other.
__attribute__((target("avx2"))) inline void DigitPass(const unsigned char* q, size_t n, uint8_t* fd, uint8_t* rd,
                                                      uint32_t* other) {
  for (size_t v = 0; v < n; v += 32) {
    __m256i f;
    __m256i r;
    __m256i o;
    Digits32(q + v, f, r, o);
    _mm256_store_si256(reinterpret_cast<__m256i*>(fd + v), f);
    if (rd != nullptr) _mm256_store_si256(reinterpret_cast<__m256i*>(rd + v), r);
    other[v / 32] = static_cast<uint32_t>(_mm256_movemask_epi8(o));
  }
}

__attribute__((target("avx2"))) inline __m256i Load32(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The low or high 16 bytes of x, widened to 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i WidenLow(__m256i x) {
  return _mm256_cvtepu8_epi16(_mm256_castsi256_si128(x));
}
__attribute__((target("avx2"))) inline __m256i WidenHigh(__m256i x) {
  return _mm256_cvtepu8_epi16(_mm256_extracti128_si256(x, 1));
}

// Forward and reverse codes of J bases for the windows starting at the 32 positions of
// fd/rd: the first base is the most significant digit of the forward code and the least
// significant of the reverse one. Fits a byte for J <= 4.
template <int J>
__attribute__((target("avx2"))) inline void Codes8(const uint8_t* fd, const uint8_t* rd, __m256i& fw, __m256i& rc) {
  fw = Load32(fd);
  rc = Load32(rd);
  for (int j = 1; j < J; ++j) {
    // Digits are at most 3 and shifts at most 6, so 16-bit shifts never carry across bytes.
    fw = _mm256_or_si256(_mm256_slli_epi16(fw, 2), Load32(fd + j));
    rc = _mm256_or_si256(rc, _mm256_slli_epi16(Load32(rd + j), 2 * j));
  }
}

// Bytes outside ACGTacgt among the first n of a mask from DigitPass.
inline uint64_t CountOthers(const uint32_t* other, size_t n) {
  uint64_t c = 0;
  for (size_t w = 0; w < n / 32; ++w) c += static_cast<uint64_t>(__builtin_popcount(other[w]));
  if (n % 32 != 0) c += static_cast<uint64_t>(__builtin_popcount(other[n / 32] & ((1u << (n % 32)) - 1)));
  return c;
}

// Counts the windows starting at 0 .. total - 1 of p; reads p[0, total rounded up to 32,
// + 32). Long pieces count into the lane histograms, short ones straight into the counts.
// Pooled: each window as the smaller of its code and its reverse complement's; else as read.
template <int K, bool Lanes, bool Pooled>
__attribute__((target("avx2"))) uint64_t CountWindows(const unsigned char* p, size_t total, int64_t* counts,
                                                      uint32_t* lanes) {
  uint64_t others = 0;
  constexpr int kSlotShift = Lanes ? 2 : 0;
  constexpr size_t kBlock = 1024;  // windows per block of digits
  alignas(32) uint8_t fd[kBlock + 32];
  alignas(32) uint8_t rd[kBlock + 32];
  alignas(32) uint16_t slots[32];
  for (size_t done = 0; done < total; done += kBlock) {
    const size_t windows = std::min(kBlock, total - done);
    const unsigned char* q = p + done;
    uint32_t other[kBlock / 32 + 1];
    DigitPass(q, (windows + 31) / 32 * 32 + 32, fd, rd, other);
    others += CountOthers(other, windows);
    for (size_t o = 0; o < windows; o += 32) {
      __m256i fw;
      __m256i rc;
      if constexpr (K <= 4) {
        Codes8<K>(fd + o, rd + o, fw, rc);
        const __m256i canon = Pooled ? _mm256_min_epu8(fw, rc) : fw;
        _mm256_store_si256(reinterpret_cast<__m256i*>(slots), _mm256_slli_epi16(WidenLow(canon), kSlotShift));
        _mm256_store_si256(reinterpret_cast<__m256i*>(slots + 16), _mm256_slli_epi16(WidenHigh(canon), kSlotShift));
      } else {
        // Four bases in a byte, the last K - 4 in another, joined in 16-bit lanes.
        __m256i fwHead;
        __m256i rcHead;
        __m256i fwTail;
        __m256i rcTail;
        Codes8<4>(fd + o, rd + o, fwHead, rcHead);
        Codes8<K - 4>(fd + o + 4, rd + o + 4, fwTail, rcTail);
        const __m256i f0 = _mm256_or_si256(_mm256_slli_epi16(WidenLow(fwHead), 2 * (K - 4)), WidenLow(fwTail));
        const __m256i r0 = _mm256_or_si256(WidenLow(rcHead), _mm256_slli_epi16(WidenLow(rcTail), 8));
        const __m256i f1 = _mm256_or_si256(_mm256_slli_epi16(WidenHigh(fwHead), 2 * (K - 4)), WidenHigh(fwTail));
        const __m256i r1 = _mm256_or_si256(WidenHigh(rcHead), _mm256_slli_epi16(WidenHigh(rcTail), 8));
        _mm256_store_si256(reinterpret_cast<__m256i*>(slots),
                           _mm256_slli_epi16(Pooled ? _mm256_min_epu16(f0, r0) : f0, kSlotShift));
        _mm256_store_si256(reinterpret_cast<__m256i*>(slots + 16),
                           _mm256_slli_epi16(Pooled ? _mm256_min_epu16(f1, r1) : f1, kSlotShift));
      }
      if (windows - o < 32) {
        // The last windows of a piece.
        for (size_t i = 0; i < windows - o; ++i) {
          if constexpr (Lanes) {
            lanes[slots[i] + (i & 3)] += 1;
          } else {
            counts[slots[i]] += 1;
          }
        }
      } else if constexpr (Lanes) {
        for (int i = 0; i < 32; i += 4) {
          lanes[slots[i] + 0] += 1;
          lanes[slots[i + 1] + 1] += 1;
          lanes[slots[i + 2] + 2] += 1;
          lanes[slots[i + 3] + 3] += 1;
        }
      } else {
        for (int i = 0; i < 32; ++i) counts[slots[i]] += 1;
      }
    }
  }
  return others;
}

// For the 8 positions p, p + 4, ..., p + 28 of a digit array: the code of the 8 digits
// starting there, first digit most significant, in 32-bit lanes.
__attribute__((target("avx2"))) inline __m256i Digits8At(const uint8_t* fd) {
  const __m256i pairWeights = _mm256_set1_epi16(0x0104);  // bytes 4, 1: d0 * 4 + d1
  const __m256i quadWeights = _mm256_set1_epi32(0x00010010);  // words 16, 1
  const __m256i first = _mm256_madd_epi16(_mm256_maddubs_epi16(Load32(fd), pairWeights), quadWeights);
  const __m256i next = _mm256_madd_epi16(_mm256_maddubs_epi16(Load32(fd + 4), pairWeights), quadWeights);
  return _mm256_or_si256(_mm256_slli_epi32(first, 8), next);
}

// A counter wrapped: its key's windows take the 65536 it lost.
template <int K>
void Carry(uint32_t key, uint64_t* carries) {
  for (int j = 0; j < kKeyWindows; ++j)
    carries[(key >> (2 * (kKeyWindows - 1 - j))) & ((uint32_t{1} << (2 * K)) - 1)] += uint64_t{1} << 16;
}

// Counts the windows starting at 0 .. 32 * groups - 1 of p by keys of K + 3 bases at every
// 4th position; reads p[0, 32 * groups + 32).
template <int K, bool Wide>
__attribute__((target("avx2"))) uint64_t CountKeys(const unsigned char* p, size_t groups, bool pooled, int64_t* counts,
                                                   KeyCounters keys, const uint16_t* canonOf) {
  uint64_t others = 0;
  constexpr int L = K + kKeyWindows - 1;  // bases per key, at most 9
  constexpr size_t kBlock = 1024;
  static_assert(L <= 9);
  alignas(32) uint8_t fd[kBlock + 64];  // the wide digit pass writes 64 bytes at a time
  uint32_t other[kBlock / 32 + 2];
  const KmerSpace& space = KmerSpace::For(K);
  for (size_t done = 0; done < groups * 32; done += kBlock) {
    const size_t windows = std::min(kBlock, groups * 32 - done);
    const unsigned char* q = p + done;
    if constexpr (Wide) {
      DigitPassAvx512(q, windows + 32, fd, other);
    } else {
      DigitPass(q, windows + 32, fd, nullptr, other);
    }
    others += CountOthers(other, windows);
    for (size_t o = 0; o < windows; o += 32) {
      // Eight digits from every fourth position, as 32-bit codes; a key is the first L.
      __m256i code = Digits8At(fd + o);
      if constexpr (L == 9) {
        // The ninth digit: the low byte of the 32-bit lane 8 digits on.
        code = _mm256_or_si256(_mm256_slli_epi32(code, 2), _mm256_and_si256(Load32(fd + o + 8), _mm256_set1_epi32(0xff)));
      } else {
        code = _mm256_srli_epi32(code, 2 * (8 - L));
      }
      alignas(32) uint32_t codes[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(codes), code);
      for (int i = 0; i < 8; ++i) {
        if (++keys.counts[codes[i]] == 0) [[unlikely]] Carry<K>(codes[i], keys.carries);
      }

      // Windows holding a byte outside ACGTacgt, but not only such bytes (those read
      // as AAA..A either way), were counted as if the byte were A on the forward strand
      // alone: put them right when strands are pooled.
      const uint64_t m = other[o / 32] | (uint64_t{other[o / 32 + 1]} << 32);
      if (m == 0 || !pooled) continue;
      uint64_t any = m;
      uint64_t all = m;
      for (int j = 1; j < K; ++j) {
        any |= m >> j;
        all &= m >> j;
      }
      uint32_t fix = static_cast<uint32_t>(any & ~all);
      while (fix != 0) {
        const size_t s = o + static_cast<size_t>(__builtin_ctz(fix));
        fix &= fix - 1;
        uint32_t fw = 0;
        uint32_t rc = 0;
        for (int j = 0; j < K; ++j) space.Push(fw, rc, q[s + static_cast<size_t>(j)]);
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

template <int K>
uint64_t CountForK(Avx2Path path, bool pooled, const unsigned char* p, size_t windows, int64_t* counts,
                   uint32_t* lanes, KeyCounters keys, const uint16_t* canonOf) {
  switch (path) {
    case kAvx2Direct:
      return pooled ? CountWindows<K, false, true>(p, windows, counts, nullptr)
                    : CountWindows<K, false, false>(p, windows, counts, nullptr);
    case kAvx2Lanes:
      return pooled ? CountWindows<K, true, true>(p, windows, counts, lanes)
                    : CountWindows<K, true, false>(p, windows, counts, lanes);
    case kAvx2Keys: return CountKeys<K, false>(p, windows / 32, pooled, counts, keys, canonOf);
    case kAvx512Keys: return CountKeys<K, true>(p, windows / 32, pooled, counts, keys, canonOf);
  }
  return 0;
}

}  // namespace

__attribute__((target("avx2,popcnt"))) uint64_t CountOthersAvx2(const unsigned char* p, size_t n) {
  const __m256i lowerBit = _mm256_set1_epi8(0x20);
  const __m256i a = _mm256_set1_epi8('a');
  const __m256i c = _mm256_set1_epi8('c');
  const __m256i g = _mm256_set1_epi8('g');
  const __m256i t = _mm256_set1_epi8('t');
  uint64_t others = 0;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i u = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i)), lowerBit);
    const __m256i base = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(u, a), _mm256_cmpeq_epi8(u, c)),
                                         _mm256_or_si256(_mm256_cmpeq_epi8(u, g), _mm256_cmpeq_epi8(u, t)));
    others += 32 - static_cast<uint64_t>(__builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(base))));
  }
  for (; i < n; ++i) {
    const unsigned u = p[i] | 0x20u;
    others += !(u == 'a' || u == 'c' || u == 'g' || u == 't');
  }
  return others;
}

namespace {

// Bits of the bytes of 32 that are A or T, and that are C or G, either case.
__attribute__((target("avx2"))) inline void TallyBits(const unsigned char* q, unsigned& at, unsigned& gc) {
  // Or-ing 0x20 folds case and nothing else onto acgt: only 'A' becomes 'a', and so on.
  const __m256i u = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), _mm256_set1_epi8(0x20));
  const __m256i atBytes = _mm256_or_si256(_mm256_cmpeq_epi8(u, _mm256_set1_epi8('a')), _mm256_cmpeq_epi8(u, _mm256_set1_epi8('t')));
  const __m256i gcBytes = _mm256_or_si256(_mm256_cmpeq_epi8(u, _mm256_set1_epi8('c')), _mm256_cmpeq_epi8(u, _mm256_set1_epi8('g')));
  at = static_cast<unsigned>(_mm256_movemask_epi8(atBytes));
  gc = static_cast<unsigned>(_mm256_movemask_epi8(gcBytes));
}

}  // namespace

__attribute__((target("avx2,popcnt"))) void TallyBasesAvx2(const unsigned char* p, size_t n, int64_t* tally) {
  uint64_t at = 0;
  uint64_t gc = 0;
  unsigned a = 0;
  unsigned g = 0;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    TallyBits(p + i, a, g);
    at += static_cast<uint64_t>(__builtin_popcount(a));
    gc += static_cast<uint64_t>(__builtin_popcount(g));
  }
  if (i < n) {
    // The last bytes from a copy: the zero bytes after them are no base.
    unsigned char last[32] = {};
    std::memcpy(last, p + i, n - i);
    TallyBits(last, a, g);
    at += static_cast<uint64_t>(__builtin_popcount(a));
    gc += static_cast<uint64_t>(__builtin_popcount(g));
  }
  tally[0] += static_cast<int64_t>(at + gc);
  tally[1] += static_cast<int64_t>(gc);
}

namespace {

// Bit i set when q[i] is a base (ACGTacgt, or with upper ACGT alone), for 32 bytes; flipped
// when the search wants the others.
__attribute__((target("avx2"))) inline unsigned BaseBits(const unsigned char* q, bool upper, unsigned flip) {
  // Without upper, case is folded: only 'A' and 'a' become 'a', and so on.
  const __m256i u = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), _mm256_set1_epi8(upper ? 0 : 0x20));
  const __m256i a = _mm256_set1_epi8(upper ? 'A' : 'a');
  const __m256i c = _mm256_set1_epi8(upper ? 'C' : 'c');
  const __m256i g = _mm256_set1_epi8(upper ? 'G' : 'g');
  const __m256i t = _mm256_set1_epi8(upper ? 'T' : 't');
  const __m256i base = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(u, a), _mm256_cmpeq_epi8(u, c)),
                                       _mm256_or_si256(_mm256_cmpeq_epi8(u, g), _mm256_cmpeq_epi8(u, t)));
  return static_cast<unsigned>(_mm256_movemask_epi8(base)) ^ flip;
}

}  // namespace

__attribute__((target("avx2,bmi"))) size_t FindBaseAvx2(const unsigned char* p, size_t n, bool upper, bool want) {
  const unsigned flip = want ? 0u : ~0u;
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const unsigned hits = BaseBits(p + i, upper, flip);
    if (hits != 0) return i + static_cast<size_t>(__builtin_ctz(hits));
  }
  if (i == n) return n;
  // The last bytes (most of a short line) from a copy, the bits past n cleared.
  unsigned char last[32] = {};
  std::memcpy(last, p + i, n - i);
  const unsigned hits = BaseBits(last, upper, flip) & ((1u << (n - i)) - 1);
  return hits != 0 ? i + static_cast<size_t>(__builtin_ctz(hits)) : n;
}

uint64_t CountWindowsAvx2(int k, Avx2Path path, bool pooled, const unsigned char* p, size_t windows,
                          int64_t* counts, uint32_t* lanes, KeyCounters keys, const uint16_t* canonOf) {
  switch (k) {
    case 1: return CountForK<1>(path, pooled, p, windows, counts, lanes, keys, canonOf);
    case 2: return CountForK<2>(path, pooled, p, windows, counts, lanes, keys, canonOf);
    case 3: return CountForK<3>(path, pooled, p, windows, counts, lanes, keys, canonOf);
    case 4: return CountForK<4>(path, pooled, p, windows, counts, lanes, keys, canonOf);
    case 5: return CountForK<5>(path, pooled, p, windows, counts, lanes, keys, canonOf);
    default: return CountForK<6>(path, pooled, p, windows, counts, lanes, keys, canonOf);
  }
}

#else

// No AVX2 outside x86-64: the counter never chooses these paths.
uint64_t CountOthersAvx2(const unsigned char*, size_t) { return 0; }
size_t FindBaseAvx2(const unsigned char*, size_t n, bool, bool) { return n; }
void TallyBasesAvx2(const unsigned char*, size_t, int64_t*) {}
uint64_t CountWindowsAvx2(int, Avx2Path, bool, const unsigned char*, size_t, int64_t*, uint32_t*, KeyCounters,
                          const uint16_t*) {
  return 0;
}

#endif
