#include "windows.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <vector>

#include "count.h"
#include "kmer.h"
#include "options.h"

namespace {

constexpr uint16_t kLeftOut = 0xFFFF;  // a ring entry for a k-mer over a skipped base

enum Mode { kRecord, kOverlapping, kApart };

}  // namespace

void WindowCounter::ClearWindowCounts() {
  for (const int j : space_->summed) counts_[static_cast<size_t>(j)] = 0;
  counted_ = false;
}

// Counts k-mer s of a level, whose identifier is id (kLeftOut when it is not counted).
template <int M>
inline void WindowCounter::AddKMer(Level& level, int64_t s, uint16_t id, int64_t* counts) {
  if constexpr (M == kOverlapping) {
    const uint16_t old = level.ring[level.ringAt];
    if (old != kLeftOut) --counts[old];
    level.ring[level.ringAt] = id;
    if (++level.ringAt == level.ring.size()) level.ringAt = 0;
  } else if constexpr (M == kApart) {
    // Between windows that do not touch, k-mers belong to none.
    if (s < nextEnd_ - window_ + 1) return;
  }
  if (id != kLeftOut) counts[id] += 1;
}

// One level over p[from, to), whose first base is at position offset + from; returns the
// position of the last skipped base.
template <int M>
int64_t WindowCounter::CountLevel(Level& level, const unsigned char* p, size_t from, size_t to, int64_t offset) {
  const KmerSpace& space = *level.space;
  const int64_t k = space.k;
  uint32_t fw = level.fw;
  uint32_t rc = level.rc;
  int64_t lastSkipped = lastSkipped_;
  int64_t* counts = counts_.data() + level.offset;
  for (size_t j = from; j < to; ++j) {
    const int64_t pos = offset + static_cast<int64_t>(j);
    // As in the fast counter, a k-mer is counted once the base after it has arrived.
    if (pos >= k) {
      const int64_t s = pos - k;
      AddKMer<M>(level, s, lastSkipped >= s ? kLeftOut : static_cast<uint16_t>(space.Key(fw, rc)), counts);
    }
    const unsigned char c = p[j];
    if (skipped_[c] != 0) lastSkipped = pos;
    space.Push(fw, rc, c);
  }
  level.fw = fw;
  level.rc = rc;
  return lastSkipped;
}

// The tallies of the bases p[from, to) that lie in the current window (or record).
template <int M>
void WindowCounter::TallySegment(const unsigned char* p, size_t from, size_t to, int64_t offset) {
  int64_t* tally = counts_.data() + space_->tallyAt;
  if constexpr (M == kOverlapping) {
    // Each base's class enters the ring as the one W bases before leaves it.
    for (size_t j = from; j < to; ++j) {
      const uint8_t old = classRing_[classAt_];
      const uint8_t now = kBaseClass[p[j]];
      tally[0] += (now & 1) - (old & 1);
      tally[1] += (now >> 1) - (old >> 1);
      classRing_[classAt_] = now;
      if (++classAt_ == classRing_.size()) classAt_ = 0;
    }
  } else {
    // A piece's bases from owned on are the next piece's.
    if constexpr (M == kRecord) {
      if (owned_ >= 0) to = static_cast<size_t>(std::clamp<int64_t>(owned_ - offset, static_cast<int64_t>(from), static_cast<int64_t>(to)));
    }
    if constexpr (M == kApart) {
      const int64_t first = nextEnd_ - window_ + 1 - offset;  // the window's first base in p
      if (first > static_cast<int64_t>(from)) from = static_cast<size_t>(std::min<int64_t>(first, static_cast<int64_t>(to)));
    }
    TallyBases(p + from, to - from, tally);
  }
}

// Bases in segments that end where a window ends: each level counts a segment in turn.
template <int M>
uint64_t WindowCounter::CountBasesAs(const unsigned char* p, size_t n, int64_t offset) {
  const uint64_t others = CountOthers(kernels_.UsedKernels(), p, n);
  counted_ = true;
  size_t from = 0;
  while (from < n) {
    size_t to = n;
    if constexpr (M != kRecord) {
      const int64_t toEnd = nextEnd_ - (offset + static_cast<int64_t>(from));
      to = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), static_cast<int64_t>(from) + toEnd + 1));
    }
    int64_t lastSkipped = lastSkipped_;
    for (Level& level : levels_) {
      size_t levelTo = to;
      if constexpr (M == kRecord) {
        // A piece's smaller k stop at owned + k (the largest k's carry).
        if (owned_ >= 0)
          levelTo = static_cast<size_t>(std::clamp<int64_t>(owned_ + level.space->k - offset, static_cast<int64_t>(from),
                                                            static_cast<int64_t>(to)));
      }
      const int64_t skippedAt = CountLevel<M>(level, p, from, levelTo, offset);
      if (levelTo == to) lastSkipped = skippedAt;
    }
    lastSkipped_ = lastSkipped;
    if (tally_) TallySegment<M>(p, from, to, offset);
    from = to;
    if constexpr (M != kRecord) {
      if (offset + static_cast<int64_t>(to) - 1 == nextEnd_) {
        sink(context, nextEnd_ - window_ + 1, counts_.data());
        nextEnd_ += step_;
        if constexpr (M == kApart) ClearWindowCounts();
        counted_ = true;
      }
    }
  }
  return others;
}

// Counts the window at w (window_ bases) and hands it on.
void WindowCounter::RecountWindow(const unsigned char* w) {
  int64_t* counts = counts_.data();
  kernels_.CountSequence(w, static_cast<size_t>(window_), counts);
  if (tally_) TallyBases(w, static_cast<size_t>(window_), counts + space_->tallyAt);
  sink(context, nextEnd_ - window_ + 1, counts);
  nextEnd_ += step_;
  ClearWindowCounts();
}

uint64_t WindowCounter::RecountBases(const unsigned char* p, size_t n) {
  const uint64_t others = CountOthers(kernels_.UsedKernels(), p, n);
  const auto window = static_cast<size_t>(window_);
  const auto step = static_cast<size_t>(step_);
  for (;;) {
    if (drop_ > 0) {
      const size_t skip = std::min(static_cast<size_t>(drop_), n);
      drop_ -= static_cast<int64_t>(skip);
      p += skip;
      n -= skip;
    }
    if (n == 0) break;
    if (tail_.empty() && n >= window) {
      // The whole window is here: counted in place.
      RecountWindow(p);
      if (step <= n) {
        p += step;
        n -= step;
      } else {
        drop_ = static_cast<int64_t>(step - n);
        n = 0;
      }
      continue;
    }
    const size_t take = std::min(window - tail_.size(), n);
    tail_.append(reinterpret_cast<const char*>(p), take);
    p += take;
    n -= take;
    if (tail_.size() == window) {
      RecountWindow(reinterpret_cast<const unsigned char*>(tail_.data()));
      if (step < window) {
        tail_.erase(0, step);
      } else {
        tail_.clear();
        drop_ = static_cast<int64_t>(step - window);
      }
    }
  }
  return others;
}

void WindowCounter::RecordStart(int64_t owned) {
  owned_ = owned;
  const auto size = static_cast<size_t>(space_->slots);
  if (counts_.size() != size) {
    counts_.assign(size, 0);
    counted_ = false;
  }
  if (counted_) ClearWindowCounts();
  levels_.resize(space_->levels.size());
  for (size_t i = 0; i < levels_.size(); ++i) {
    Level& level = levels_[i];
    level.space = space_->levels[i].single;
    level.offset = space_->levels[i].offset;
    level.fw = level.rc = 0;
    level.ringAt = 0;
    if (overlap_ && !recount_) {
      // One entry per k-mer of a window: 2 bytes per base of W.
      const auto ring = static_cast<size_t>(window_ - level.space->k);
      if (level.ring.size() != ring) {
        level.ring.clear();
        level.ring.shrink_to_fit();
        level.ring.resize(ring);
      }
      std::fill(level.ring.begin(), level.ring.end(), kLeftOut);
    }
  }
  if (tally_ && overlap_ && !recount_) classRing_.assign(static_cast<size_t>(window_), 0);
  classAt_ = 0;
  tail_.clear();
  drop_ = 0;
  lastSkipped_ = -1;
  nextEnd_ = window_ - 1;
}

uint64_t WindowCounter::Bases(const unsigned char* p, size_t n, int64_t offset) {
  if (window_ == 0) return CountBasesAs<kRecord>(p, n, offset);
  if (recount_) return RecountBases(p, n);
  if (overlap_) return CountBasesAs<kOverlapping>(p, n, offset);
  return CountBasesAs<kApart>(p, n, offset);
}

int64_t* WindowCounter::RecordCounts() {
  // Whole-record counts are cleared by the caller; window counts are cleared here.
  if (window_ == 0) counted_ = false;
  return counts_.data();
}

void WindowName(std::string& into, std::string_view record, int64_t start, int64_t window) {
  char numbers[48];
  char* p = numbers;
  *p++ = ':';
  p = std::to_chars(p, p + 20, start + 1).ptr;
  *p++ = '-';
  p = std::to_chars(p, p + 20, start + window).ptr;
  into.assign(record).append(numbers, p);
}

void WindowCounter::Configure(const Options& options) {
  window_ = options.window;
  step_ = options.step;
  overlap_ = window_ > 0 && step_ < window_;
  recount_ = window_ > 0 && options.skip == SkipKind::kNone && !options.forward && step_ * 4 >= window_;
  tally_ = options.Tally();
  skipped_.fill(options.skip == SkipKind::kNone ? 0 : 1);
  if (options.skip != SkipKind::kNone)
    for (const unsigned char c : {'A', 'C', 'G', 'T'}) skipped_[c] = 0;
  if (options.skip == SkipKind::kN)
    for (const unsigned char c : {'a', 'c', 'g', 't'}) skipped_[c] = 0;
  space_ = &options.Space();
  kernels_.UseKernels(options.tuning.kernels);
  kernels_.UseSpace(*space_);
}

