#include "profile.h"

#include <fcntl.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmer.h"
#include "state.h"

namespace {

// ---- streaming counter -------------------------------------------------------
uint32_t gRollFw;      // forward code of the last k bases
uint32_t gRollRC;      // code of the reverse complement of the last k bases
int64_t gRollLength;   // bases of the record seen so far

// The vector path counts into kLanes interleaved 32-bit histograms ([id][lane]), so that
// repeats of one k-mer a few windows apart do not wait on each other's stores.
constexpr size_t kLanes = 4;
std::vector<uint32_t> gLaneCounts;    // kLanes * egFreqSize counters, zero between records
uint64_t gLaneWindows;                // windows counted into gLaneCounts since the last fold
std::vector<int> gColumns;            // identifiers with a non-zero weight (the only ones counted), ascending
std::vector<int> gColumnShift;        // per column: 1 for a palindrome (weight 1), 0 for a pair (0.5)
std::vector<int64_t> gKeys;           // per column of the record being written: count << shift

// Within a record a value depends only on count x weight, so each distinct one is
// formatted once: keyed by count for pooled pairs and 2 x count for palindromes.
constexpr size_t kValueCacheSize = 4096;
char gValueText[kValueCacheSize][16];      // "\t" and the value
uint8_t gValueLength[kValueCacheSize];
uint32_t gValueStamp[kValueCacheSize];     // record stamp the text was made for
uint32_t gStamp;                           // stamp of the record being written

// Long pieces are counted by keys: the forward code of k + J - 1 bases at every J-th
// position stands for J windows at once, so a base costs 1/J counter updates. Keys
// read any byte outside ACGTacgt as A; the few windows holding such a byte are put
// right one by one. Keys are folded into canonical counts at the end of the record.
std::vector<uint32_t> gKeyCounts;     // one counter per key, zero between records
uint64_t gKeyWindows;                 // windows counted into gKeyCounts since the last fold
int gKeyStride;                       // J for the current k
std::vector<uint16_t> gCanonOf;       // forward code of a clean k-mer -> its canonical identifier

// Sizes the counting tables for the current k (set-up may change it between runs).
void PrepareCounting() {
  gColumns.clear();
  gColumnShift.clear();
  for (int j = 0; j < egFreqSize; ++j) {
    if (egFreqFlag[j] == 0.0f) continue;
    gColumns.push_back(j);
    gColumnShift.push_back(egFreqFlag[j] == 1.0f ? 1 : 0);
  }
  gKeys.assign(gColumns.size(), 0);
  std::memcpy(gValueText[0], "\t0.00000", 8);
  gValueLength[0] = 8;
  gLaneCounts.assign(kLanes * static_cast<size_t>(egFreqSize), 0);
  gLaneWindows = 0;
  // Keys of k + J - 1 <= 8 bases: at most 65536 counters (256 KiB, for k = 5).
  gKeyStride = egKMer <= 5 ? 4 : 2;
  gKeyCounts.assign(size_t{1} << (2 * (egKMer + gKeyStride - 1)), 0);
  gKeyWindows = 0;
  gCanonOf.resize(static_cast<size_t>(egFreqSize));
  for (int x = 0; x < egFreqSize; ++x) {
    int rc = 0;
    for (int i = 0; i < egKMer; ++i) rc = (rc << 2) | (((x >> (2 * i)) & 3) ^ 2);
    gCanonOf[static_cast<size_t>(x)] = static_cast<uint16_t>(std::min(x, rc));
  }
}

void FoldKeyCounts() {
  if (gKeyWindows == 0) return;
  const auto mask = static_cast<uint32_t>(egFreqSize - 1);
  const int stride = gKeyStride;
  uint32_t* keys = gKeyCounts.data();
  const size_t size = gKeyCounts.size();
  for (size_t x = 0; x < size; ++x) {
    const uint32_t c = keys[x];
    if (c == 0) continue;
    keys[x] = 0;
    for (int j = 0; j < stride; ++j) egFreq[gCanonOf[(x >> (2 * (stride - 1 - j))) & mask]] += c;
  }
  gKeyWindows = 0;
}

// Adds the lane counters into egFreq and clears them. Only canonical identifiers are
// ever counted, so the columns are all there is to fold.
void FoldLaneCounts() {
  if (gLaneWindows == 0) return;
  uint32_t* lanes = gLaneCounts.data();
  for (const int j : gColumns) {
    uint32_t* c = lanes + static_cast<size_t>(j) * kLanes;
    egFreq[j] += int64_t{c[0]} + c[1] + c[2] + c[3];
    c[0] = c[1] = c[2] = c[3] = 0;
  }
  gLaneWindows = 0;
}

inline void PushBase(uint32_t& fw, uint32_t& rc, unsigned char base) {
  fw = ((fw << 2) | egCodeFw[base]) & static_cast<uint32_t>(egFreqSize - 1);
  rc = (rc >> 2) | (static_cast<uint32_t>(egCodeRC[base]) << (2 * (egKMer - 1)));
}

// Counts windows starting at s0 .. s1 - 1 of p, rolling one base at a time; leaves the
// rolling codes on the window starting at s1.
void CountWindowsPlain(const unsigned char* p, size_t s0, size_t s1) {
  const size_t k = static_cast<size_t>(egKMer);
  uint32_t fw = 0;
  uint32_t rc = 0;
  for (size_t i = s0; i < s0 + k; ++i) PushBase(fw, rc, p[i]);
  int64_t* freq = egFreq;
  for (size_t s = s0; s < s1; ++s) {
    freq[std::min(fw, rc)] += 1;
    PushBase(fw, rc, p[s + k]);
  }
  gRollFw = fw;
  gRollRC = rc;
}

#if defined(__x86_64__)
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

// Digits of q[0, n) (n a multiple of 32) into fd, and the reverse-strand digits into rd
// or a bit mask of the bytes outside ACGTacgt (one 32-bit word per 32 bytes) into other,
// when asked for.
__attribute__((target("avx2"))) inline void DigitPass(const unsigned char* q, size_t n, uint8_t* fd, uint8_t* rd,
                                                      uint32_t* other) {
  for (size_t v = 0; v < n; v += 32) {
    __m256i f;
    __m256i r;
    __m256i o;
    Digits32(q + v, f, r, o);
    _mm256_store_si256(reinterpret_cast<__m256i*>(fd + v), f);
    if (rd != nullptr) _mm256_store_si256(reinterpret_cast<__m256i*>(rd + v), r);
    if (other != nullptr) other[v / 32] = static_cast<uint32_t>(_mm256_movemask_epi8(o));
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

// Counts the windows starting at 0 .. 32 * groups - 1 of p; reads p[0, 32 * groups + 32).
// Long pieces count into the lane histograms, short ones straight into egFreq.
template <int K, bool Lanes>
__attribute__((target("avx2"))) void CountWindowsAvx2(const unsigned char* p, size_t groups) {
  constexpr int kSlotShift = Lanes ? 2 : 0;
  constexpr size_t kBlock = 1024;  // windows per block of digits
  alignas(32) uint8_t fd[kBlock + 32];
  alignas(32) uint8_t rd[kBlock + 32];
  alignas(32) uint16_t slots[32];
  [[maybe_unused]] uint32_t* lanes = gLaneCounts.data();
  for (size_t done = 0; done < groups * 32; done += kBlock) {
    const size_t windows = std::min(kBlock, groups * 32 - done);
    const unsigned char* q = p + done;
    DigitPass(q, windows + 32, fd, rd, nullptr);
    for (size_t o = 0; o < windows; o += 32) {
      __m256i fw;
      __m256i rc;
      if constexpr (K <= 4) {
        Codes8<K>(fd + o, rd + o, fw, rc);
        const __m256i canon = _mm256_min_epu8(fw, rc);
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
                           _mm256_slli_epi16(_mm256_min_epu16(f0, r0), kSlotShift));
        _mm256_store_si256(reinterpret_cast<__m256i*>(slots + 16),
                           _mm256_slli_epi16(_mm256_min_epu16(f1, r1), kSlotShift));
      }
      if constexpr (Lanes) {
        for (int i = 0; i < 32; i += 4) {
          lanes[slots[i] + 0] += 1;
          lanes[slots[i + 1] + 1] += 1;
          lanes[slots[i + 2] + 2] += 1;
          lanes[slots[i + 3] + 3] += 1;
        }
      } else {
        for (int i = 0; i < 32; ++i) egFreq[slots[i]] += 1;
      }
    }
  }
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

// Counts the windows starting at 0 .. 32 * groups - 1 of p by keys of K + J - 1 bases at
// every J-th position; reads p[0, 32 * groups + 32).
template <int K, int J>
__attribute__((target("avx2"))) void CountKeysAvx2(const unsigned char* p, size_t groups) {
  constexpr int L = K + J - 1;  // bases per key, at most 8
  constexpr size_t kBlock = 1024;
  static_assert(L <= 8 && (J == 2 || J == 4));
  alignas(32) uint8_t fd[kBlock + 32];
  uint32_t other[kBlock / 32 + 2];
  uint32_t* keys = gKeyCounts.data();
  for (size_t done = 0; done < groups * 32; done += kBlock) {
    const size_t windows = std::min(kBlock, groups * 32 - done);
    const unsigned char* q = p + done;
    DigitPass(q, windows + 32, fd, nullptr, other);
    for (size_t o = 0; o < windows; o += 32) {
      // Eight digits from every fourth position, as 32-bit codes; a key is the first L.
      alignas(32) uint32_t codes[16];
      _mm256_store_si256(reinterpret_cast<__m256i*>(codes),
                         _mm256_srli_epi32(Digits8At(fd + o), 2 * (8 - L)));
      if constexpr (J == 2) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(codes + 8),
                           _mm256_srli_epi32(Digits8At(fd + o + 2), 2 * (8 - L)));
      }
      for (int i = 0; i < 32 / J; ++i) keys[codes[i]] += 1;

      // Windows holding a byte outside ACGTacgt, but not only such bytes (those read
      // as AAA..A either way), were counted as if the byte were A: put them right.
      const uint64_t m = other[o / 32] | (uint64_t{other[o / 32 + 1]} << 32);
      if (m == 0) continue;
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
        for (int j = 0; j < K; ++j) PushBase(fw, rc, q[s + static_cast<size_t>(j)]);
        const uint32_t actual = std::min(fw, rc);
        const uint32_t assumed = gCanonOf[fw];
        if (actual != assumed) {
          egFreq[actual] += 1;
          egFreq[assumed] -= 1;
        }
      }
    }
  }
}

// The window kernel instantiated for the current k.
template <bool Lanes>
void CountWindowsAvx2ForK(const unsigned char* p, size_t groups) {
  switch (egKMer) {
    case 1: CountWindowsAvx2<1, Lanes>(p, groups); break;
    case 2: CountWindowsAvx2<2, Lanes>(p, groups); break;
    case 3: CountWindowsAvx2<3, Lanes>(p, groups); break;
    case 4: CountWindowsAvx2<4, Lanes>(p, groups); break;
    case 5: CountWindowsAvx2<5, Lanes>(p, groups); break;
    default: CountWindowsAvx2<6, Lanes>(p, groups); break;
  }
}
#endif

// Counts every window lying wholly inside p[0, n) (n > k), the window that ends on
// p[n - 1] excluded, and leaves the rolling codes on the last k bases.
void CountWindowsWithin(const unsigned char* p, size_t n) {
  const size_t k = static_cast<size_t>(egKMer);
  size_t fast = 0;
#if defined(__x86_64__)
  // Keys pay a fold over all keys at the end of the record: only long records use them.
  if (egUseAvx2 && n >= 64 && static_cast<uint64_t>(gRollLength) + n >= egKeyMin) {
    const size_t groups = (n - 32) / 32;
    if (gKeyWindows + groups * 32 > (uint64_t{1} << 31)) FoldKeyCounts();
    gKeyWindows += groups * 32;
    switch (egKMer) {
      case 1: CountKeysAvx2<1, 4>(p, groups); break;
      case 2: CountKeysAvx2<2, 4>(p, groups); break;
      case 3: CountKeysAvx2<3, 4>(p, groups); break;
      case 4: CountKeysAvx2<4, 4>(p, groups); break;
      case 5: CountKeysAvx2<5, 4>(p, groups); break;
      default: CountKeysAvx2<6, 2>(p, groups); break;
    }
    fast = groups * 32;
  } else if (egUseAvx2 && n >= std::max<size_t>(egVectorMin, 64)) {
    const size_t groups = (n - 32) / 32;
    // Fold before a lane counter could pass 2^32.
    if (gLaneWindows + groups * 32 > (uint64_t{1} << 31)) FoldLaneCounts();
    gLaneWindows += groups * 32;
    CountWindowsAvx2ForK<true>(p, groups);
    fast = groups * 32;
  } else if (egUseAvx2 && n >= 64) {
    const size_t groups = (n - 32) / 32;
    CountWindowsAvx2ForK<false>(p, groups);
    fast = groups * 32;
  }
#endif
  CountWindowsPlain(p, fast, n - k);
}

// ---- reader ------------------------------------------------------------------
enum LineKind { kSkip, kHeader, kSequence, kFastaHeader, kFastaSequence };
enum HeaderStep { kExpectGt, kBeforeNumber, kAfterSign, kInNumber, kBeforeName, kInName, kHeaderDone };

bool gFastaInput;           // -format fasta
int gInputFd = -1;
int gOutputFd = -1;
bool gAtLineStart;
LineKind gLineKind;
bool gLineCut;              // a zero byte ended the line's text; the rest of the line is ignored
unsigned char gHold[2];     // the last bytes of the line's text, held back for the line-end rule
int gHoldLen;
bool gAwaitSequence;        // default form: a header was read, its sequence line comes next
bool gRecordOpen;           // fasta form: a header was read, sequence lines follow
HeaderStep gHeaderStep;
std::string gName;          // name of the current record
std::vector<char> gOut;     // profile bytes not yet written: gOut[0, gOutLen)
size_t gOutLen;
uint64_t gRecordsWritten;   // profile lines written
bool gProgressOn;           // standard error is a terminal: a progress line is shown there

constexpr size_t kOutFlush = size_t{1} << 20;

bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

void EndProgress() {
  if (gProgressOn) (void)!::write(STDERR_FILENO, "\r\033[K", 4);
  gProgressOn = false;
}

[[noreturn]] void FailInput() {
  EndProgress();
  PrintLine("-Error when reading the sequence file!");
  std::exit(kExitFile);
}

[[noreturn]] void FailOutput() {
  EndProgress();
  PrintLine("-Error when writing the profile file!");
  std::exit(kExitFile);
}

void FlushOutput() {
  if (!WriteAll(gOutputFd, gOut.data(), gOutLen)) FailOutput();
  gOutLen = 0;
}

// ---- header parsing ----------------------------------------------------------

// Default form ">%d|%s": a number (blanks and a sign before it), a bar right after its
// digits, then the name up to the first blank. The length only decides whether the name counts.
void HeaderBytes(const unsigned char* p, size_t n) {
  const unsigned char* end = p + n;
  while (p < end) {
    const unsigned char c = *p;
    switch (gHeaderStep) {
      case kExpectGt: gHeaderStep = kBeforeNumber; break;
      case kBeforeNumber:
        if (IsDigit(c)) gHeaderStep = kInNumber;
        else if (c == '+' || c == '-') gHeaderStep = kAfterSign;
        else if (!IsBlank(c)) gHeaderStep = kHeaderDone;
        break;
      case kAfterSign: gHeaderStep = IsDigit(c) ? kInNumber : kHeaderDone; break;
      case kInNumber:
        if (c == '|') gHeaderStep = kBeforeName;
        else if (!IsDigit(c)) gHeaderStep = kHeaderDone;
        break;
      case kBeforeName:
        if (IsBlank(c)) break;
        gHeaderStep = kInName;
        [[fallthrough]];
      case kInName: {
        const unsigned char* q = p;
        while (q < end && !IsBlank(*q)) ++q;
        gName.append(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
        if (q < end) gHeaderStep = kHeaderDone;
        p = q;
        continue;
      }
      case kHeaderDone: return;
    }
    ++p;
  }
}

// Fasta form: ">" then the name up to the first blank; the rest is a description.
void FastaHeaderBytes(const unsigned char* p, size_t n) {
  const unsigned char* end = p + n;
  if (gHeaderStep == kExpectGt) {
    gHeaderStep = kInName;
    ++p;
  }
  if (gHeaderStep != kInName) return;
  const unsigned char* q = p;
  while (q < end && !IsBlank(*q)) ++q;
  gName.append(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
  if (q < end) gHeaderStep = kHeaderDone;
}

// ---- profile lines -----------------------------------------------------------

// Room for n more bytes at gOut + gOutLen.
char* ReserveOutput(size_t n) {
  if (gOutLen + n > gOut.size()) {
    FlushOutput();
    if (n > gOut.size()) gOut.resize(n);
  }
  return gOut.data() + gOutLen;
}

char* FormatValue(char* p, int64_t key, int64_t length) {
  // Stored profiles carry values rounded to single precision before printing.
  const auto v = static_cast<float>(static_cast<double>(key) * 0.5 * Weight / static_cast<double>(length));
  *p++ = '\t';
  return FormatFixed5(p, v);
}

void CacheValue(size_t slot, int64_t length) {
  gValueLength[slot] = static_cast<uint8_t>(FormatValue(gValueText[slot], static_cast<int64_t>(slot), length) -
                                            gValueText[slot]);
  gValueStamp[slot] = gStamp;
}

void WriteProfileLine(int64_t length) {
  // A value is below 4^k (at most 10 characters) and a tab; 16 bytes are copied at a time.
  char* const start = ReserveOutput(gName.size() + 16 + gColumns.size() * 16 + 16);
  char* p = start;
  std::memcpy(p, gName.data(), gName.size());
  p += gName.size();
  *p++ = '\t';
  p = std::to_chars(p, p + 16, Weight).ptr;
  if (++gStamp == 0) {
    std::memset(gValueStamp, 0, sizeof gValueStamp);
    gStamp = 1;
  }
  gValueStamp[0] = gStamp;  // a zero count reads 0.00000 whatever the length
  const size_t columns = gColumns.size();
  // Most lines hold only values below 10, eight bytes each with their tab: those are
  // placed at fixed offsets. A line with any longer value is built again field by field.
  size_t c = 0;
  for (; c < columns; ++c) {
    const auto slot = static_cast<uint64_t>(gKeys[c]);
    if (slot >= kValueCacheSize) break;
    if (gValueStamp[slot] != gStamp) CacheValue(slot, length);
    if (gValueLength[slot] != 8) break;
    std::memcpy(p + 8 * c, gValueText[slot], 8);
  }
  if (c == columns) {
    p += 8 * columns;
  } else {
    for (c = 0; c < columns; ++c) {
      const int64_t key = gKeys[c];
      if (static_cast<uint64_t>(key) < kValueCacheSize) {
        const auto slot = static_cast<size_t>(key);
        if (gValueStamp[slot] != gStamp) CacheValue(slot, length);
        std::memcpy(p, gValueText[slot], 16);
        p += gValueLength[slot];
      } else {
        p = FormatValue(p, key, length);
      }
    }
  }
  *p++ = '\n';
  gOutLen += static_cast<size_t>(p - start);
  ++gRecordsWritten;
  if (gOutLen >= kOutFlush) FlushOutput();
}

void OpenRecord() {
  gName.clear();
  gHeaderStep = kExpectGt;
  CountStart();
}

void FinishRecord() {
  FoldLaneCounts();
  FoldKeyCounts();
  const int64_t length = CountedLength();
  // Every column's value key, clearing the counts for the next record.
  const size_t columns = gColumns.size();
  for (size_t c = 0; c < columns; ++c) {
    int64_t& count = egFreq[gColumns[c]];
    gKeys[c] = count << gColumnShift[c];
    count = 0;
  }
  if (length > 0 && !gName.empty()) WriteProfileLine(length);
  gName.clear();
  gRecordOpen = false;
  gAwaitSequence = false;
}

// ---- lines -------------------------------------------------------------------

void TakeText(const unsigned char* p, size_t n) {
  if (n == 0) return;
  switch (gLineKind) {
    case kHeader: HeaderBytes(p, n); break;
    case kFastaHeader: FastaHeaderBytes(p, n); break;
    case kSequence:
    case kFastaSequence: CountBases(p, n); break;
    case kSkip: break;
  }
}

void StartLine(unsigned char first) {
  gLineCut = false;
  gHoldLen = 0;
  if (gFastaInput) {
    if (first == '>') {
      if (gRecordOpen) FinishRecord();
      OpenRecord();
      gLineKind = kFastaHeader;
    } else {
      gLineKind = gRecordOpen ? kFastaSequence : kSkip;
    }
    return;
  }
  if (first == '>') {
    // A header right after a header leaves the first record without a sequence.
    if (gAwaitSequence) FinishRecord();
    OpenRecord();
    gLineKind = kHeader;
  } else {
    gLineKind = gAwaitSequence ? kSequence : kSkip;
  }
}

// Passes the line's text on, holding back its last two bytes: the line-end rule may drop them.
void LineText(const unsigned char* p, size_t n) {
  if (n >= 2) {
    if (gHoldLen > 0) TakeText(gHold, static_cast<size_t>(gHoldLen));
    TakeText(p, n - 2);
    gHold[0] = p[n - 2];
    gHold[1] = p[n - 1];
    gHoldLen = 2;
  } else if (n == 1) {
    if (gHoldLen == 2) {
      TakeText(gHold, 1);
      gHold[0] = gHold[1];
      gHoldLen = 1;
    }
    gHold[gHoldLen++] = p[0];
  }
}

// The line-end rule: the text's last byte, then the one before it, is cut when it is a CR or LF.
// A text that reached its line feed ends with that line feed.
void EndLine(bool endsWithLineFeed) {
  int keep = gHoldLen;
  if (endsWithLineFeed) {
    if (gHoldLen >= 1 && IsLineEnd(gHold[gHoldLen - 1])) keep = gHoldLen - 1;
  } else {
    if (gHoldLen >= 1 && IsLineEnd(gHold[gHoldLen - 1])) keep = gHoldLen - 1;
    if (gHoldLen >= 2 && IsLineEnd(gHold[gHoldLen - 2])) keep = gHoldLen - 2;
  }
  if (keep > 0) TakeText(gHold, static_cast<size_t>(keep));
  gHoldLen = 0;
  switch (gLineKind) {
    case kHeader: gAwaitSequence = true; break;
    case kSequence: FinishRecord(); break;
    case kFastaHeader: gRecordOpen = true; break;
    case kFastaSequence:
    case kSkip: break;
  }
  gAtLineStart = true;
}

void ScanBytes(const unsigned char* p, size_t n) {
  const unsigned char* end = p + n;
  while (p < end) {
    if (gAtLineStart) {
      StartLine(*p);
      gAtLineStart = false;
    }
    const auto* lf = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const unsigned char* stop = lf != nullptr ? lf : end;
    if (!gLineCut && gLineKind != kSkip) {
      const auto* nul = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<size_t>(stop - p)));
      if (nul != nullptr) {
        gLineCut = true;
        stop = nul;
      }
      LineText(p, static_cast<size_t>(stop - p));
    }
    if (lf == nullptr) return;
    EndLine(!gLineCut);
    p = lf + 1;
  }
}

void FinishInput() {
  if (!gAtLineStart) EndLine(false);
  if (gRecordOpen || gAwaitSequence) FinishRecord();
}

// ---- input: plain or compressed, from a file or standard input ----------------

// Compression is told by the first bytes, never by the file name.
enum InputCodec { kUncompressed, kGzip, kZstd, kXz, kBzip2 };

InputCodec gCodec;
bool gStreamDone;                  // the last gzip member, zstd frame, xz or bzip2 stream ended cleanly
inflate_state gInflate;            // gzip (ISA-L, about three times zlib's speed)
ZSTD_DCtx* gZstd;                  // zstd
lzma_stream gXz = LZMA_STREAM_INIT;
bz_stream gBzip2;
std::vector<unsigned char> gRaw;   // bytes as read from the input
std::vector<unsigned char> gPlain; // decompressed bytes

ssize_t ReadRaw(unsigned char* buf, size_t cap) {
  for (;;) {
    const ssize_t n = ::read(gInputFd, buf, cap);
    if (n >= 0 || errno != EINTR) return n;
  }
}

InputCodec DetectCodec(const unsigned char* h, size_t n) {
  if (n >= 2 && h[0] == 0x1f && h[1] == 0x8b) return kGzip;
  if (n >= 4 && h[0] == 0x28 && h[1] == 0xb5 && h[2] == 0x2f && h[3] == 0xfd) return kZstd;
  if (n >= 6 && std::memcmp(h, "\xfd" "7zXZ\0", 6) == 0) return kXz;
  if (n >= 4 && h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9') return kBzip2;
  return kUncompressed;
}

void StartGzipMember() {
  isal_inflate_init(&gInflate);
  gInflate.crc_flag = ISAL_GZIP;
  gStreamDone = false;
}

void StartBzip2Stream() {
  if (gStreamDone) BZ2_bzDecompressEnd(&gBzip2);
  gBzip2 = bz_stream{};
  if (BZ2_bzDecompressInit(&gBzip2, 0, 0) != BZ_OK) FailInput();
  gStreamDone = false;
}

void StartDecoder() {
  gStreamDone = false;
  switch (gCodec) {
    case kGzip: StartGzipMember(); break;
    case kZstd:
      if (gZstd == nullptr) gZstd = ZSTD_createDCtx();
      if (gZstd == nullptr) FailInput();
      ZSTD_DCtx_reset(gZstd, ZSTD_reset_session_only);
      break;
    case kXz:
      lzma_end(&gXz);
      gXz = LZMA_STREAM_INIT;
      if (lzma_stream_decoder(&gXz, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) FailInput();
      break;
    case kBzip2: StartBzip2Stream(); break;
    case kUncompressed: break;
  }
}

// gzip: members one after another, as bgzip writes them. Anything that is not gzip,
// or fails its check, is an error.
void InflateGzip(unsigned char* in, size_t n) {
  gInflate.next_in = in;
  gInflate.avail_in = static_cast<uint32_t>(n);
  for (;;) {
    if (gStreamDone) {
      if (gInflate.avail_in == 0) return;
      unsigned char* next = gInflate.next_in;
      const uint32_t avail = gInflate.avail_in;
      StartGzipMember();
      gInflate.next_in = next;
      gInflate.avail_in = avail;
    }
    gInflate.next_out = gPlain.data();
    gInflate.avail_out = static_cast<uint32_t>(gPlain.size());
    if (isal_inflate(&gInflate) != ISAL_DECOMP_OK) FailInput();
    const size_t produced = gPlain.size() - gInflate.avail_out;
    if (produced > 0) ScanBytes(gPlain.data(), produced);
    if (gInflate.block_state == ISAL_BLOCK_FINISH) {
      gStreamDone = true;
    } else if (gInflate.avail_in == 0 && gInflate.avail_out > 0) {
      return;
    }
  }
}

// zstd: frames one after another; a call that returns 0 has finished a frame.
void DecompressZstd(const unsigned char* in, size_t n) {
  ZSTD_inBuffer input{in, n, 0};
  for (;;) {
    ZSTD_outBuffer output{gPlain.data(), gPlain.size(), 0};
    const size_t ret = ZSTD_decompressStream(gZstd, &output, &input);
    if (ZSTD_isError(ret)) FailInput();
    if (output.pos > 0) ScanBytes(gPlain.data(), output.pos);
    gStreamDone = ret == 0;
    if (input.pos == input.size && output.pos < output.size) return;
  }
}

// xz: concatenated streams; at the end of the input the decoder must reach a stream end.
void DecompressXz(const unsigned char* in, size_t n, bool finish) {
  gXz.next_in = in;
  gXz.avail_in = n;
  for (;;) {
    gXz.next_out = gPlain.data();
    gXz.avail_out = gPlain.size();
    const lzma_ret ret = lzma_code(&gXz, finish ? LZMA_FINISH : LZMA_RUN);
    const size_t produced = gPlain.size() - gXz.avail_out;
    if (produced > 0) ScanBytes(gPlain.data(), produced);
    if (ret == LZMA_STREAM_END) {
      gStreamDone = true;
      return;
    }
    if (ret != LZMA_OK) FailInput();
    if (gXz.avail_in == 0 && gXz.avail_out > 0 && !finish) return;
    if (finish && produced == 0) FailInput();
  }
}

// bzip2: streams one after another, as parallel compressors write them.
void DecompressBzip2(unsigned char* in, size_t n) {
  gBzip2.next_in = reinterpret_cast<char*>(in);
  gBzip2.avail_in = static_cast<unsigned>(n);
  for (;;) {
    if (gStreamDone) {
      if (gBzip2.avail_in == 0) return;
      char* next = gBzip2.next_in;
      const unsigned avail = gBzip2.avail_in;
      StartBzip2Stream();
      gBzip2.next_in = next;
      gBzip2.avail_in = avail;
    }
    gBzip2.next_out = reinterpret_cast<char*>(gPlain.data());
    gBzip2.avail_out = static_cast<unsigned>(gPlain.size());
    const int ret = BZ2_bzDecompress(&gBzip2);
    if (ret != BZ_OK && ret != BZ_STREAM_END) FailInput();
    const size_t produced = gPlain.size() - gBzip2.avail_out;
    if (produced > 0) ScanBytes(gPlain.data(), produced);
    if (ret == BZ_STREAM_END) {
      gStreamDone = true;
    } else if (gBzip2.avail_in == 0 && gBzip2.avail_out > 0) {
      return;
    }
  }
}

void TakeInput(unsigned char* p, size_t n) {
  switch (gCodec) {
    case kUncompressed: ScanBytes(p, n); break;
    case kGzip: InflateGzip(p, n); break;
    case kZstd: DecompressZstd(p, n); break;
    case kXz: DecompressXz(p, n, false); break;
    case kBzip2: DecompressBzip2(p, n); break;
  }
}

// At the end of the input every compressed stream must have ended cleanly: one cut
// short, or a lone magic, is as bad as a failed read.
void FinishInputStream() {
  if (gCodec == kXz) DecompressXz(nullptr, 0, true);
  if (gCodec != kUncompressed && !gStreamDone) FailInput();
}

// ---- progress on a terminal ----------------------------------------------------

uint64_t gInputBytes;     // bytes read from the input (compressed bytes for gzip)
uint64_t gInputTotal;     // size of the input when it is a regular file, else 0
std::chrono::steady_clock::time_point gProgressStart;
std::chrono::steady_clock::time_point gProgressShown;

void FormatBytes(char* out, size_t size, double bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  int u = 0;
  while (bytes >= 1000.0 && u < 4) {
    bytes /= 1000.0;
    ++u;
  }
  std::snprintf(out, size, u == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[u]);
}

void ShowProgress(bool force) {
  if (!gProgressOn) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - gProgressShown < std::chrono::milliseconds(250)) return;
  gProgressShown = now;
  const double seconds = std::chrono::duration<double>(now - gProgressStart).count();
  char done[32];
  char total[32];
  char rate[32];
  FormatBytes(done, sizeof done, static_cast<double>(gInputBytes));
  FormatBytes(rate, sizeof rate, seconds > 0 ? static_cast<double>(gInputBytes) / seconds : 0.0);
  char line[160];
  int len = 0;
  if (gInputTotal > 0) {
    FormatBytes(total, sizeof total, static_cast<double>(gInputTotal));
    len = std::snprintf(line, sizeof line, "\rTarvolin: %s of %s (%.0f%%), %llu records, %s/s\033[K", done, total,
                        100.0 * static_cast<double>(gInputBytes) / static_cast<double>(gInputTotal),
                        static_cast<unsigned long long>(gRecordsWritten), rate);
  } else {
    len = std::snprintf(line, sizeof line, "\rTarvolin: %s, %llu records, %s/s\033[K", done,
                        static_cast<unsigned long long>(gRecordsWritten), rate);
  }
  // The display is a courtesy: a failed write to the terminal changes nothing.
  if (len > 0) (void)!::write(STDERR_FILENO, line, std::min(static_cast<size_t>(len), sizeof line - 1));
}

void StartProgress() {
  gProgressOn = ::isatty(STDERR_FILENO) == 1;
  gInputBytes = 0;
  gRecordsWritten = 0;
  struct stat st {};
  gInputTotal = ::fstat(gInputFd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  gProgressStart = std::chrono::steady_clock::now();
  gProgressShown = gProgressStart;
}

// A plain regular file is scanned through a sliding read-only mapping: no copy into a
// buffer, and at most one window of it resident at a time.
constexpr size_t kMapWindow = size_t{4} << 20;
constexpr size_t kMapMinBuffer = size_t{1} << 16;
constexpr size_t kScanSlice = size_t{1} << 16;

// A file cut short while mapped makes its missing pages raise SIGBUS: that is a failed read.
void OnBusError(int) {
  static const char kMessage[] = "-Error when reading the sequence file!\n";
  (void)!::write(STDOUT_FILENO, kMessage, sizeof kMessage - 1);
  ::_exit(kExitFile & 0xff);
}

// Scans the file from offset 0 through the mapping; returns how far it got (0 when the
// file cannot be mapped at all, so that reading takes over).
uint64_t ScanMapped(uint64_t size) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = OnBusError;
  ::sigaction(SIGBUS, &action, &previous);
  uint64_t offset = 0;
  while (offset < size) {
    const auto length = static_cast<size_t>(std::min<uint64_t>(kMapWindow, size - offset));
    void* window = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, gInputFd, static_cast<off_t>(offset));
    if (window == MAP_FAILED) break;
    // Slices small enough to stay in cache between finding line ends and counting.
    const auto* bytes = static_cast<const unsigned char*>(window);
    for (size_t at = 0; at < length; at += kScanSlice) {
      // Hardware prefetchers stop at page ends: ask for the next slice while this one is counted.
      for (size_t ahead = at + kScanSlice; ahead < std::min(at + 2 * kScanSlice, length); ahead += 64)
        __builtin_prefetch(bytes + ahead, 0, 2);
      ScanBytes(bytes + at, std::min(kScanSlice, length - at));
    }
    ::munmap(window, length);
    offset += length;
    gInputBytes = offset;
    ShowProgress(false);
  }
  ::sigaction(SIGBUS, &previous, nullptr);
  return offset;
}

// Reads the whole input through the scanner, decompressing when it starts with the gzip magic.
void ReadAllInput() {
  const size_t size = std::max<size_t>(egReadBufferSize, 1);
  gRaw.resize(size);
  gPlain.resize(size);
  // The magic bytes are read on their own so that any buffer size sees all of them.
  unsigned char head[6];
  size_t headLen = 0;
  while (headLen < sizeof head) {
    const ssize_t n = ReadRaw(head + headLen, sizeof head - headLen);
    if (n < 0) FailInput();
    if (n == 0) break;
    headLen += static_cast<size_t>(n);
  }
  gCodec = DetectCodec(head, headLen);
  StartDecoder();
  // Small read buffers (tests) keep to reading, so that pieces end anywhere.
  if (gCodec == kUncompressed && gInputTotal > 0 && gInputFd != STDIN_FILENO && egReadBufferSize >= kMapMinBuffer) {
    const uint64_t scanned = ScanMapped(gInputTotal);
    if (scanned > 0) {
      // Read on from there: what a failed mapping left, or what was appended meanwhile.
      if (::lseek(gInputFd, static_cast<off_t>(scanned), SEEK_SET) < 0) FailInput();
      headLen = 0;
    }
  }
  gInputBytes += headLen;
  TakeInput(head, headLen);
  for (;;) {
    const ssize_t n = ReadRaw(gRaw.data(), gRaw.size());
    if (n < 0) FailInput();
    if (n == 0) break;
    gInputBytes += static_cast<uint64_t>(n);
    TakeInput(gRaw.data(), static_cast<size_t>(n));
    ShowProgress(false);
  }
  FinishInputStream();
}

void ResetReader() {
  gFastaInput = egFormat == "fasta";
  gAtLineStart = true;
  gLineKind = kSkip;
  gLineCut = false;
  gHoldLen = 0;
  gAwaitSequence = false;
  gRecordOpen = false;
  gName.clear();
  gOut.resize(kOutFlush + (size_t{1} << 16));
  gOutLen = 0;
  PrepareCounting();
  std::fill(egFreq, egFreq + egFreqSize, 0);
}

}  // namespace

char* FormatFixed5(char* p, float v) {
  // A float times 10^5 is exact in a double (24 + 17 bits), so rounding that product to
  // an integer, ties to even, rounds exactly as printf's "%.5f" does.
  if (!(v >= 0.0f && v < 1e12f)) return std::to_chars(p, p + 64, static_cast<double>(v), std::chars_format::fixed, 5).ptr;
  const auto scaled = static_cast<uint64_t>(std::nearbyint(static_cast<double>(v) * 100000.0));
  p = std::to_chars(p, p + 24, scaled / 100000).ptr;
  uint64_t fraction = scaled % 100000;
  p[0] = '.';
  for (int i = 5; i >= 1; --i) {
    p[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return p + 6;
}

void ProcessSequence(const char* qSeq) {
  const int64_t klen = static_cast<int64_t>(std::strlen(qSeq));
  for (int64_t ki = 0; ki < klen - egKMer; ++ki) {
    for (int kj = 0; kj < egKMer; ++kj) rvKMer[kj] = qSeq[ki + kj];
    rvKMer[egKMer] = 0;
    KMerRC();
    KMer2ID();
    KMerRC2ID();
    const int kid = rvID > rvRCID ? rvRCID : rvID;
    egFreq[kid] += 1;
  }
}

void CountStart() {
  if (gLaneCounts.size() != kLanes * static_cast<size_t>(egFreqSize)) PrepareCounting();
  gRollFw = 0;
  gRollRC = 0;
  gRollLength = 0;
}

int64_t CountedLength() { return gRollLength; }

void CountBases(const unsigned char* p, size_t n) {
  const size_t k = static_cast<size_t>(egKMer);
  const size_t head = std::min(n, k);
  uint32_t fw = gRollFw;
  uint32_t rc = gRollRC;
  // A window is counted when the base after it arrives: the window ending on the
  // record's last base is never counted. The first k arrivals finish windows that
  // began in an earlier piece (or none, at the start of a record).
  for (size_t i = 0; i < head; ++i) {
    if (gRollLength + static_cast<int64_t>(i) >= egKMer) egFreq[std::min(fw, rc)] += 1;
    PushBase(fw, rc, p[i]);
  }
  gRollFw = fw;
  gRollRC = rc;
  if (n > k) CountWindowsWithin(p, n);
  gRollLength += static_cast<int64_t>(n);
}

int TVL(const char* fi, const char* fo) {
  const bool fromStdin = std::strcmp(fi, "-") == 0;
  gInputFd = fromStdin ? STDIN_FILENO : ::open(fi, O_RDONLY | O_CLOEXEC);
  if (gInputFd < 0) FailInput();
  gOutputFd = ::open(fo, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (gOutputFd < 0) FailOutput();

  ResetReader();
  StartProgress();
  ReadAllInput();
  FinishInput();
  FlushOutput();
  if (::close(gOutputFd) != 0) FailOutput();
  if (!fromStdin) ::close(gInputFd);
  EndProgress();
  return 0;
}
