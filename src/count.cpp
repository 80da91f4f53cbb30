#include "count.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "count_avx2.h"
#include "count_avx512.h"
#include "kmer.h"
#include "state.h"
#include "windows.h"

bool egUseAvx2 = [] {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2") != 0;
#else
  return false;
#endif
}();
size_t egVectorMin = 4096;
size_t egKeyMin = size_t{1} << 17;

namespace {

// Everything below belongs to one counting thread.
thread_local int64_t* gCounts;        // the counts of the record being read (egFreq unless CountInto)
thread_local int64_t* gCountsChosen;  // the table CountInto chose for this thread, or null
thread_local uint32_t gRollFw;        // forward code of the last k bases
thread_local uint32_t gRollRC;        // code of the reverse complement of the last k bases
thread_local int64_t gRollLength;     // bases of the record seen so far
thread_local uint64_t gRollOthers;    // bytes of the record outside ACGTacgt seen so far
thread_local int gPreparedK;          // k the tables below were sized for, 0 before the first record

constexpr size_t kLanes = 4;
thread_local std::vector<uint32_t> gLaneCounts;  // kLanes * egFreqSize counters, zero between records
thread_local uint64_t gLaneWindows;              // windows counted into gLaneCounts since the last fold

// Long pieces are counted by keys: the forward code of k + J - 1 bases at every J-th
// position stands for J windows at once, so a base costs 1/J counter updates. Keys
// read any byte outside ACGTacgt as A; the few windows holding such a byte are put
// right one by one. Keys are folded into canonical counts at the end of the record.
thread_local std::vector<uint32_t> gKeyCounts;  // one counter per key, zero between records
thread_local uint64_t gKeyWindows;              // windows counted into gKeyCounts since the last fold
thread_local std::vector<uint16_t> gCanonOf;    // forward code of a clean k-mer -> its canonical identifier

// Sizes the counting tables for the current k (set-up may change it between runs).
void PrepareCounting() {
  gLaneCounts.assign(kLanes * static_cast<size_t>(egFreqSize), 0);
  gLaneWindows = 0;
  gKeyCounts.assign(size_t{1} << (2 * (egKMer + Avx2KeyStride(egKMer) - 1)), 0);
  gKeyWindows = 0;
  gCanonOf.resize(static_cast<size_t>(egFreqSize));
  for (int x = 0; x < egFreqSize; ++x) {
    int rc = 0;
    for (int i = 0; i < egKMer; ++i) rc = (rc << 2) | (((x >> (2 * i)) & 3) ^ 2);
    gCanonOf[static_cast<size_t>(x)] = static_cast<uint16_t>(std::min(x, rc));
  }
  gPreparedK = egKMer;
}

// A key's J windows are its digits j .. j + k - 1 (j < J, first digit most significant):
// window j's forward code counts are sums over the digits around it, blocks of
// consecutive counters that the compiler adds as vectors.
void FoldKeyCounts() {
  if (gKeyWindows == 0) return;
  const int stride = Avx2KeyStride(egKMer);
  const size_t codes = static_cast<size_t>(egFreqSize);
  uint32_t* keys = gKeyCounts.data();
  thread_local std::vector<uint64_t> forward;
  forward.assign(codes, 0);
  for (int j = 0; j < stride; ++j) {
    const size_t before = size_t{1} << (2 * j);               // codes of the digits before the window
    const size_t after = size_t{1} << (2 * (stride - 1 - j));  // and after it
    for (size_t hi = 0; hi < before; ++hi) {
      const uint32_t* row = keys + hi * codes * after;
      if (after == 1) {
        for (size_t x = 0; x < codes; ++x) forward[x] += row[x];
        continue;
      }
      for (size_t x = 0; x < codes; ++x) {
        uint64_t sum = 0;
        for (size_t lo = 0; lo < after; ++lo) sum += row[x * after + lo];
        forward[x] += sum;
      }
    }
  }
  for (size_t x = 0; x < codes; ++x) gCounts[gCanonOf[x]] += static_cast<int64_t>(forward[x]);
  std::fill(gKeyCounts.begin(), gKeyCounts.end(), 0);
  gKeyWindows = 0;
}

// Adds the lane counters into the counts and clears them. Only canonical identifiers
// are ever counted, so the columns are all there is to fold.
void FoldLaneCounts() {
  if (gLaneWindows == 0) return;
  uint32_t* lanes = gLaneCounts.data();
  for (const int j : egColumns) {
    uint32_t* c = lanes + static_cast<size_t>(j) * kLanes;
    gCounts[j] += int64_t{c[0]} + c[1] + c[2] + c[3];
    c[0] = c[1] = c[2] = c[3] = 0;
  }
  gLaneWindows = 0;
}

// 1 for every byte outside ACGTacgt.
const auto kIsOther = [] {
  std::array<uint8_t, 256> t{};
  t.fill(1);
  for (const unsigned char c : {'A', 'C', 'G', 'T', 'a', 'c', 'g', 't'}) t[c] = 0;
  return t;
}();

inline void PushBase(uint32_t& fw, uint32_t& rc, unsigned char base) {
  fw = ((fw << 2) | egCodeFw[base]) & static_cast<uint32_t>(egFreqSize - 1);
  rc = (rc >> 2) | (static_cast<uint32_t>(egCodeRC[base]) << (2 * (egKMer - 1)));
}

// Counts windows starting at s0 .. s1 - 1 of p, rolling one base at a time; leaves the
// rolling codes on the window starting at s1. Sees each byte of p[s0, s1 + k) once.
void CountWindowsPlain(const unsigned char* p, size_t s0, size_t s1) {
  const size_t k = static_cast<size_t>(egKMer);
  uint32_t fw = 0;
  uint32_t rc = 0;
  uint64_t others = 0;
  for (size_t i = s0; i < s0 + k; ++i) {
    others += kIsOther[p[i]];
    PushBase(fw, rc, p[i]);
  }
  int64_t* counts = gCounts;
  for (size_t s = s0; s < s1; ++s) {
    counts[std::min(fw, rc)] += 1;
    others += kIsOther[p[s + k]];
    PushBase(fw, rc, p[s + k]);
  }
  gRollFw = fw;
  gRollRC = rc;
  gRollOthers += others;
}

// The vector kernel for a piece of n bytes: keys pay a fold over all keys at the end of
// the record, so only long records use them; lanes pay a fold over the columns.
bool ChooseAvx2Path(size_t n, Avx2Path& path) {
  if (!egUseAvx2 || n < 64) return false;
  if (static_cast<uint64_t>(gRollLength) + n >= egKeyMin) {
    path = egUseAvx512 ? kAvx512Keys : kAvx2Keys;
  } else if (n >= std::max<size_t>(egVectorMin, 64)) {
    path = kAvx2Lanes;
  } else {
    path = kAvx2Direct;
  }
  return true;
}

// Counts every window lying wholly inside p[0, n) (n > k), the window that ends on
// p[n - 1] excluded, and leaves the rolling codes on the last k bases.
void CountWindowsWithin(const unsigned char* p, size_t n) {
  size_t fast = 0;
  Avx2Path path = kAvx2Direct;
  const bool vector = ChooseAvx2Path(n, path);
  if (vector && path == kAvx2Direct && egUseAvx512 && egKMer <= 4) {
    // A short piece (a read) whole, its last windows included.
    gRollOthers += CountDirectAvx512(egKMer, p, n, gCounts);
    uint32_t fw = 0;
    uint32_t rc = 0;
    for (size_t i = n - static_cast<size_t>(egKMer); i < n; ++i) PushBase(fw, rc, p[i]);
    gRollFw = fw;
    gRollRC = rc;
    return;
  }
  if (vector) {
    const size_t groups = (n - 32) / 32;
    const uint64_t windows = groups * 32;
    // Fold before a 32-bit counter could overflow.
    if (path == kAvx2Keys || path == kAvx512Keys) {
      if (gKeyWindows + windows > (uint64_t{1} << 31)) FoldKeyCounts();
      gKeyWindows += windows;
    } else if (path == kAvx2Lanes) {
      if (gLaneWindows + windows > (uint64_t{1} << 31)) FoldLaneCounts();
      gLaneWindows += windows;
    }
    gRollOthers +=
        CountWindowsAvx2(egKMer, path, p, groups, gCounts, gLaneCounts.data(), gKeyCounts.data(), gCanonOf.data());
    fast = windows;
  }
  CountWindowsPlain(p, fast, n - static_cast<size_t>(egKMer));
}

}  // namespace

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

void CountInto(int64_t* counts) { gCountsChosen = counts; }

void CountStart() {
  if (gPreparedK != egKMer) PrepareCounting();
  gCounts = gCountsChosen != nullptr ? gCountsChosen : egFreq;
  gRollFw = 0;
  gRollRC = 0;
  gRollLength = 0;
  gRollOthers = 0;
  if (egCountPlain) WindowRecordStart();
}

void CountBases(const unsigned char* p, size_t n) {
  if (egCountPlain) {
    gRollOthers += WindowBases(p, n, gRollLength);
    gRollLength += static_cast<int64_t>(n);
    return;
  }
  const size_t k = static_cast<size_t>(egKMer);
  const size_t head = std::min(n, k);
  uint32_t fw = gRollFw;
  uint32_t rc = gRollRC;
  // A window is counted when the base after it arrives: the window ending on the
  // record's last base is never counted. The first k arrivals finish windows that
  // began in an earlier piece (or none, at the start of a record).
  for (size_t i = 0; i < head; ++i) {
    if (gRollLength + static_cast<int64_t>(i) >= egKMer) gCounts[std::min(fw, rc)] += 1;
    // A piece longer than k has its bytes seen again below.
    if (n <= k) gRollOthers += kIsOther[p[i]];
    PushBase(fw, rc, p[i]);
  }
  gRollFw = fw;
  gRollRC = rc;
  if (n > k) CountWindowsWithin(p, n);
  gRollLength += static_cast<int64_t>(n);
}

uint64_t CountOthers(const unsigned char* p, size_t n) {
  if (egUseAvx2) return CountOthersAvx2(p, n);
  uint64_t others = 0;
  for (size_t i = 0; i < n; ++i) others += kIsOther[p[i]];
  return others;
}

void CountSequence(const unsigned char* p, size_t n, int64_t* counts) {
  if (n <= static_cast<size_t>(egKMer)) return;
  if (gPreparedK != egKMer) PrepareCounting();
  // The record being streamed on this thread (if any) is put back as it was.
  int64_t* const savedCounts = gCounts;
  const uint32_t savedFw = gRollFw;
  const uint32_t savedRc = gRollRC;
  const int64_t savedLength = gRollLength;
  const uint64_t savedOthers = gRollOthers;
  gCounts = counts;
  gRollLength = 0;
  CountWindowsWithin(p, n);
  FoldLaneCounts();
  FoldKeyCounts();
  gCounts = savedCounts;
  gRollFw = savedFw;
  gRollRC = savedRc;
  gRollLength = savedLength;
  gRollOthers = savedOthers;
}

int64_t* CountFinish() {
  if (egCountPlain) return WindowRecordCounts();
  FoldLaneCounts();
  FoldKeyCounts();
  return gCounts;
}

int64_t CountedLength() { return gRollLength; }

uint64_t CountedOthers() { return gRollOthers; }

void ClearCounts(int64_t* counts) {
  for (const int j : egColumns) counts[j] = 0;
}
