#include "windows.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "count.h"
#include "kmer.h"
#include "state.h"

bool egCountPlain = false;

namespace {

constexpr uint16_t kLeftOut = 0xFFFF;  // a ring entry for a k-mer over a skipped base

WindowSink gSink;
std::array<uint8_t, 256> gSkipped;  // 1 for a byte whose k-mers are left out under -skip
bool gOverlap;                      // windows overlap (step < window): counts slide over a ring
bool gRecount;                      // each window is counted on its own by the fast counter (no -skip,
                                    // and a base lies in at most 4 windows): faster than the ring

// The record being counted; everything below belongs to one counting thread.
thread_local std::vector<int64_t> gCounts;   // per identifier: the current window's or the record's
thread_local std::vector<uint16_t> gRing;    // overlapping windows: the last W - k k-mers, oldest at gRingAt
thread_local size_t gRingAt;
thread_local uint32_t gFw;                   // forward code of the last k bases
thread_local uint32_t gRc;                   // code of their reverse complement
thread_local int64_t gLastSkipped;           // position of the last skipped base, -1 for none
thread_local int64_t gNextEnd;               // last base of the next window
thread_local bool gCounted;                  // gCounts may hold counts: clear them before the next record
thread_local std::string gTail;              // recounting: bases of the next window that have arrived
thread_local int64_t gDrop;                  // recounting: bases still to pass before the next window

enum Mode { kRecord, kOverlapping, kApart };

void ClearWindowCounts() {
  for (const int j : egColumns) gCounts[static_cast<size_t>(j)] = 0;
  gCounted = false;
}

// Counts k-mer s, whose identifier is id (kLeftOut when it is not counted).
template <Mode M>
inline void AddKMer(int64_t s, uint16_t id, int64_t* counts) {
  if constexpr (M == kOverlapping) {
    const uint16_t old = gRing[gRingAt];
    if (old != kLeftOut) --counts[old];
    gRing[gRingAt] = id;
    if (++gRingAt == gRing.size()) gRingAt = 0;
  } else if constexpr (M == kApart) {
    // Between windows that do not touch, k-mers belong to none.
    if (s < gNextEnd - egWindow + 1) return;
  }
  if (id != kLeftOut) counts[id] += 1;
}

template <Mode M>
uint64_t CountBasesAs(const unsigned char* p, size_t n, int64_t offset) {
  const int64_t k = egKMer;
  const auto mask = static_cast<uint32_t>(egFreqSize - 1);
  const int shift = 2 * (egKMer - 1);
  uint32_t fw = gFw;
  uint32_t rc = gRc;
  int64_t lastSkipped = gLastSkipped;
  const uint64_t others = CountOthers(p, n);
  int64_t* counts = gCounts.data();
  gCounted = true;
  for (size_t j = 0; j < n; ++j) {
    const int64_t pos = offset + static_cast<int64_t>(j);
    // As in the fast counter, a k-mer is counted once the base after it has arrived.
    if (pos >= k) {
      const int64_t s = pos - k;
      AddKMer<M>(s, lastSkipped >= s ? kLeftOut : static_cast<uint16_t>(std::min(fw, rc)), counts);
    }
    const unsigned char c = p[j];
    if (gSkipped[c] != 0) lastSkipped = pos;
    fw = ((fw << 2) | egCodeFw[c]) & mask;
    rc = (rc >> 2) | (static_cast<uint32_t>(egCodeRC[c]) << shift);
    if constexpr (M != kRecord) {
      if (pos == gNextEnd) {
        gSink(pos - egWindow + 1, counts);
        gNextEnd += egStep;
        if constexpr (M == kApart) ClearWindowCounts();
        gCounted = true;
      }
    }
  }
  gFw = fw;
  gRc = rc;
  gLastSkipped = lastSkipped;
  return others;
}

// Counts the window at w (egWindow bases) and hands it on.
void RecountWindow(const unsigned char* w) {
  int64_t* counts = gCounts.data();
  CountSequence(w, static_cast<size_t>(egWindow), counts);
  gSink(gNextEnd - egWindow + 1, counts);
  gNextEnd += egStep;
  ClearWindowCounts();
}

uint64_t RecountBases(const unsigned char* p, size_t n) {
  const uint64_t others = CountOthers(p, n);
  const auto window = static_cast<size_t>(egWindow);
  const auto step = static_cast<size_t>(egStep);
  for (;;) {
    if (gDrop > 0) {
      const size_t skip = std::min(static_cast<size_t>(gDrop), n);
      gDrop -= static_cast<int64_t>(skip);
      p += skip;
      n -= skip;
    }
    if (n == 0) break;
    if (gTail.empty() && n >= window) {
      // The whole window is here: counted in place.
      RecountWindow(p);
      if (step <= n) {
        p += step;
        n -= step;
      } else {
        gDrop = static_cast<int64_t>(step - n);
        n = 0;
      }
      continue;
    }
    const size_t take = std::min(window - gTail.size(), n);
    gTail.append(reinterpret_cast<const char*>(p), take);
    p += take;
    n -= take;
    if (gTail.size() == window) {
      RecountWindow(reinterpret_cast<const unsigned char*>(gTail.data()));
      if (step < window) {
        gTail.erase(0, step);
      } else {
        gTail.clear();
        gDrop = static_cast<int64_t>(step - window);
      }
    }
  }
  return others;
}

}  // namespace

void WindowRecordStart() {
  const auto size = static_cast<size_t>(egFreqSize);
  if (gCounts.size() != size) {
    gCounts.assign(size, 0);
    gCounted = false;
  }
  if (gCounted) ClearWindowCounts();
  if (gOverlap && !gRecount) {
    // One entry per k-mer of a window: 2 bytes per base of W.
    const auto ring = static_cast<size_t>(egWindow - egKMer);
    if (gRing.size() != ring) {
      gRing.clear();
      gRing.shrink_to_fit();
      gRing.resize(ring);
    }
    std::fill(gRing.begin(), gRing.end(), kLeftOut);
  }
  gTail.clear();
  gDrop = 0;
  gRingAt = 0;
  gFw = 0;
  gRc = 0;
  gLastSkipped = -1;
  gNextEnd = egWindow - 1;
}

uint64_t WindowBases(const unsigned char* p, size_t n, int64_t offset) {
  if (egWindow == 0) return CountBasesAs<kRecord>(p, n, offset);
  if (gRecount) return RecountBases(p, n);
  if (gOverlap) return CountBasesAs<kOverlapping>(p, n, offset);
  return CountBasesAs<kApart>(p, n, offset);
}

int64_t* WindowRecordCounts() {
  // Whole-record counts are cleared by the caller; window counts are cleared here.
  if (egWindow == 0) gCounted = false;
  return gCounts.data();
}

void WindowName(std::string& into, std::string_view record, int64_t start) {
  char numbers[48];
  char* p = numbers;
  *p++ = ':';
  p = std::to_chars(p, p + 20, start + 1).ptr;
  *p++ = '-';
  p = std::to_chars(p, p + 20, start + egWindow).ptr;
  into.assign(record).append(numbers, p);
}

void StartWindows(WindowSink sink) {
  gSink = sink;
  egCountPlain = egWindow > 0 || egSkip != "none";
  gOverlap = egWindow > 0 && egStep < egWindow;
  gRecount = egWindow > 0 && egSkip == "none" && egStep * 4 >= egWindow;
  gSkipped.fill(egSkip == "none" ? 0 : 1);
  if (egSkip != "none")
    for (const unsigned char c : {'A', 'C', 'G', 'T'}) gSkipped[c] = 0;
  if (egSkip == "n")
    for (const unsigned char c : {'a', 'c', 'g', 't'}) gSkipped[c] = 0;
}

