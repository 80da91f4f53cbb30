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
  // Looking only before the line feed keeps the earlier of the two and avoids scanning later
  // lines.
  const auto* zero = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<size_t>(stop - p)));
  return zero != nullptr ? zero : stop;
}

#if defined(__x86_64__)

__attribute__((target("avx2"))) inline unsigned Hits32(__m256i b) {
  // Unsigned, so that a hit in byte 31 is not sign-extended over the upper half of a 64-bit mask.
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
    // The lower half goes first: a first hit at byte 70 leaves h0 zero and sets bit 6 of h1,
    // giving p + 64 + 6.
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
    // With 5 bytes left the mask is 0x1f; a full vector is handled apart because shifting by 64 is
    // undefined.
    const __mmask64 take = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    // Bytes outside the mask are not read but load as zero, which would count as hits without the
    // final "and".
    const __mmask64 hits = Hits64(_mm512_maskz_loadu_epi8(take, p)) & take;
    if (hits != 0) return p + __builtin_ctzll(hits);
  }
  return end;
}

#endif

// Line by line: each line's feed found, then its text checked for a CR or a zero byte. A
// CR right before the line feed ends the line with it, as the reader's line-end rule says.
JoinedLines JoinPlain(const unsigned char* p, const unsigned char* end, unsigned char* out) {
  JoinedLines joined{p, 0, 0};
  while (p < end && *p != '>') {
    const auto* lf = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (lf == nullptr) break;
    auto length = static_cast<size_t>(lf - p);
    if (length > 0 && p[length - 1] == '\r') --length;
    if (std::memchr(p, '\r', length) != nullptr || std::memchr(p, 0, length) != nullptr) break;
    std::memcpy(out + joined.bases, p, length);
    joined.bases += length;
    ++joined.lines;
    p = lf + 1;
    joined.stop = p;
  }
  return joined;
}

#if defined(__x86_64__)

// 64 bytes at a time: the line feeds (and a CR right before one) are dropped by one
// compressing store; a '>' at a line start, another CR or a zero byte stops the join at the
// start of its line, and so does the end at the last line feed.
__attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt,lzcnt"))) JoinedLines JoinAvx512(
    const unsigned char* p, const unsigned char* end, unsigned char* out) {
  JoinedLines joined{p, 0, 0};
  unsigned char* w = out;
  uint64_t lines = 0;
  uint64_t afterLf = 1;  // p starts a line
  for (const unsigned char* q = p; q < end; q += 64) {
    const auto left = static_cast<size_t>(end - q);
    const __mmask64 valid = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    const __m512i v = _mm512_maskz_loadu_epi8(valid, q);
    const __mmask64 lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n')) & valid;
    const __mmask64 cr = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')) & valid;
    const __mmask64 crlf = cr & (lf >> 1);
    const __mmask64 zero = _mm512_testn_epi8_mask(v, v) & valid;
    const __mmask64 header = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('>')) & valid & (lf << 1 | afterLf);
    const __mmask64 events = header | (cr & ~crlf) | zero;
    const __mmask64 take = events != 0 ? valid & ((__mmask64{1} << __builtin_ctzll(events)) - 1) : valid;
    const __mmask64 keep = take & ~(lf | crlf);
    // Compressed in a register and stored whole: a compressing store to memory is slow on
    // some processors (AMD's Zen 4 microcodes it).
    _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(keep, v));
    const __mmask64 ends = lf & take;
    if (ends != 0) {
      const int last = 63 - __builtin_clzll(ends);
      lines += static_cast<uint64_t>(__builtin_popcountll(ends));
      joined = {q + last + 1, static_cast<size_t>(w - out) + static_cast<size_t>(__builtin_popcountll(keep & ((__mmask64{1} << last) - 1))), lines};
    }
    w += __builtin_popcountll(keep);
    if (events != 0) break;
    afterLf = lf >> 63;
  }
  return joined;
}

#endif

}  // namespace

JoinedLines JoinSequenceLines([[maybe_unused]] const Kernels& kernels, const unsigned char* p,
                              const unsigned char* end, unsigned char* out) {
#if defined(__x86_64__)
  if (kernels.avx512Compress) return JoinAvx512(p, end, out);
#endif
  return JoinPlain(p, end, out);
}

// Off x86-64 the plain search is the only one, and the kernels go unread.
const unsigned char* FindLineEnd([[maybe_unused]] const Kernels& kernels, const unsigned char* p,
                                 const unsigned char* end) {
#if defined(__x86_64__)
  if (kernels.avx512LineEnds) return FindAvx512(p, end);
  if (kernels.avx2) return FindAvx2(p, end);
#endif
  return FindPlain(p, end);
}
