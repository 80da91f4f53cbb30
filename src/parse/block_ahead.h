// What the thread that read a block found in it ahead of the run's reader, so that the
// reader need not look at the block's bytes again: where its lines end, when they are few
// (a genome on one line), or FASTA's sequence lines joined in the block itself. What the
// reader takes from it is what it would have found itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/cpu.h"

// The lines joined from one line start: at `at` in the block, their `bases` bytes (written
// over the lines' own first bytes), `lines` of them, and `stop`, the start of the first line
// not joined (as JoinSequenceLines tells them, to the block's end).
struct JoinedStretch {
  size_t at;
  size_t bases;
  uint64_t lines;
  size_t stop;
};

struct BlockAhead {
  // Where the line search stops (every line feed and zero byte), in order, when there are at
  // most kMostStops of them.
  static constexpr size_t kMostStops = 256;
  bool stopsFound = false;
  std::vector<uint32_t> stops;

  // Lines joined: the stretches from the block's first line start (`from`, after its first
  // line feed) on: one at `from`, one at each line start after a line that was not joined,
  // and one of no lines at each stop, so that every line start the reader comes to from
  // `from` on has its stretch. The bytes before `from` and every line not joined are left
  // as they were.
  bool joined = false;
  size_t from = 0;
  std::vector<JoinedStretch> stretches;

  // Finds the stops of [data, data + size), if they are few. Blocks up to 4 GiB.
  void FindStops(const Kernels& kernels, const unsigned char* data, size_t size);
  // Joins the sequence lines of [data, data + size) in place; scratch is the caller's.
  void Join(const Kernels& kernels, unsigned char* data, size_t size, std::vector<unsigned char>& scratch);
};

// The reader's side: what was found in the block it scans, looked up in the order it goes
// (each lookup of a kind from at or after where the last one was).
class AheadCursor {
 public:
  void Reset(const BlockAhead* ahead, const unsigned char* base) {
    ahead_ = ahead;
    base_ = base;
    nextStretch_ = nextStop_ = 0;
  }
  bool Joined() const { return ahead_ != nullptr && ahead_->joined; }
  bool StopsFound() const { return ahead_ != nullptr && ahead_->stopsFound; }
  // Joined: where the lines the block's thread left alone end; the reader joins up to there itself.
  const unsigned char* From() const { return base_ + ahead_->from; }
  // Joined: the stretch at p, a line start at or after From(); null if the block holds none there.
  const JoinedStretch* At(const unsigned char* p) {
    const auto at = static_cast<size_t>(p - base_);
    const std::vector<JoinedStretch>& s = ahead_->stretches;
    while (nextStretch_ < s.size() && s[nextStretch_].at < at) ++nextStretch_;
    return nextStretch_ < s.size() && s[nextStretch_].at == at ? &s[nextStretch_] : nullptr;
  }
  // StopsFound: the first line feed or zero byte at or after p, or end (the block's end).
  const unsigned char* NextStop(const unsigned char* p, const unsigned char* end) {
    const auto at = static_cast<size_t>(p - base_);
    const std::vector<uint32_t>& s = ahead_->stops;
    while (nextStop_ < s.size() && s[nextStop_] < at) ++nextStop_;
    return nextStop_ < s.size() ? base_ + s[nextStop_] : end;
  }
  // StopsFound: the first line feed at or after p, or null.
  const unsigned char* NextLineFeed(const unsigned char* p, const unsigned char* end) {
    for (const unsigned char* q = NextStop(p, end); q < end; q = NextStop(q + 1, end))
      if (*q == '\n') return q;
    return nullptr;
  }
  const unsigned char* Base() const { return base_; }

 private:
  const BlockAhead* ahead_ = nullptr;
  const unsigned char* base_ = nullptr;
  size_t nextStretch_ = 0;
  size_t nextStop_ = 0;
};
