// FASTA's sequence lines joined ahead, by the thread that read a block, in the block itself:
// the run's reader then takes each run of joined lines as it finds it, without looking at
// its bytes. What it gets is what it would have joined itself at the same line start.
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

// A block's stretches, from the block's first line start (`from`, after its first line feed)
// on: one at `from`, one at each line start after a line that was not joined, and one of
// no lines at each stop, so that every line start the reader comes to from `from` on has
// its stretch. The bytes before `from` and every line not joined are left as they were.
struct JoinedAhead {
  size_t from = 0;
  std::vector<JoinedStretch> stretches;

  // Joins the sequence lines of [data, data + size) in place; scratch is the caller's.
  void Join(const Kernels& kernels, unsigned char* data, size_t size, std::vector<unsigned char>& scratch);
};

// The reader's side: the stretches of the block it scans, looked up in the order it meets them.
class JoinedAheadCursor {
 public:
  void Reset(const JoinedAhead* ahead, const unsigned char* base) {
    ahead_ = ahead;
    base_ = base;
    next_ = 0;
  }
  bool On() const { return ahead_ != nullptr; }
  // Where the lines the block's thread left alone end: the reader joins up to there itself.
  const unsigned char* From() const { return base_ + ahead_->from; }
  // The stretch at p, a line start at or after From(); null if the block holds none there.
  const JoinedStretch* At(const unsigned char* p) {
    const auto at = static_cast<size_t>(p - base_);
    const std::vector<JoinedStretch>& s = ahead_->stretches;
    while (next_ < s.size() && s[next_].at < at) ++next_;
    return next_ < s.size() && s[next_].at == at ? &s[next_] : nullptr;
  }
  const unsigned char* Base() const { return base_; }

 private:
  const JoinedAhead* ahead_ = nullptr;
  const unsigned char* base_ = nullptr;
  size_t next_ = 0;
};
