#include "count/windows.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "count/count.h"
#include "model/options.h"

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
    kernels_.Tally(p + from, to - from, tally);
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
  CountUnskipped(w, static_cast<size_t>(window_), counts);
  if (tally_) kernels_.Tally(w, static_cast<size_t>(window_), counts + space_->tallyAt);
  sink(context, nextEnd_ - window_ + 1, counts);
  nextEnd_ += step_;
  ClearWindowCounts();
}

// Moves into tail_ what p[0, n) holds of the next `size` bases; true once tail_ holds them all.
bool WindowCounter::Gather(const unsigned char*& p, size_t& n, size_t size) {
  const size_t take = std::min(size - tail_.size(), n);
  tail_.append(reinterpret_cast<const char*>(p), take);
  p += take;
  n -= take;
  return tail_.size() == size;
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
    if (Gather(p, n, window)) {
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

// Counts p[0, n) as the fast counter does (every k-mer but the one ending on p[n - 1]),
// leaving out under -skip those that hold a skipped byte: each run between skipped bytes
// is counted with the byte after it, which only closes its last k-mer.
void WindowCounter::CountUnskipped(const unsigned char* p, size_t n, int64_t* counts) {
  if (skip_ == SkipKind::kNone) return kernels_.CountSequence(p, n, counts);
  const Kernels& kernels = kernels_.UsedKernels();
  size_t from = 0;
  while (from < n) {
    const size_t to = from + FindSkipped(kernels, p + from, n - from, skip_, true);
    if (to == n) {
      kernels_.CountSequence(p + from, n - from, counts);
      return;
    }
    kernels_.CountSequence(p + from, to + 1 - from, counts);
    from = to + 1 + FindSkipped(kernels, p + to + 1, n - to - 1, skip_, false);
  }
}

// The k-mers of each k across a join, whose bases are the k before it and k - 1 after it
// (k the largest): those that start before it and end after it, the last base before it
// included. sign 1 adds them, -1 takes them away.
void WindowCounter::AddCrossing(const unsigned char* join, int64_t sign) {
  for (const KmerSpace::Level& level : space_->levels) {
    const KmerSpace& single = *level.single;
    const unsigned char* q = join + (space_->k - level.k);
    uint32_t fw = 0;
    uint32_t rc = 0;
    int lastSkipped = -1;
    int64_t* counts = counts_.data() + level.offset;
    for (int j = 0; j < 2 * level.k - 1; ++j) {
      if (skipped_[q[j]] != 0) lastSkipped = j;
      single.Push(fw, rc, q[j]);
      if (j >= level.k - 1 && lastSkipped <= j - level.k) counts[single.Key(fw, rc)] += sign;
    }
  }
}

// The next segment of g bases: the oldest leaves the window's counts, this one joins them,
// and a window that ends here is handed on. The row's table is passed over whole: a
// column's identifiers are contiguous, and a sweep of them is faster than a lookup per
// column.
void WindowCounter::AddSegment(const unsigned char* s) {
  const auto slots = static_cast<size_t>(space_->slots);
  const size_t m = segmentsPerWindow_;
  const auto g = static_cast<size_t>(segment_);
  const auto k = static_cast<size_t>(space_->k);
  const size_t joinSize = 2 * k - 1;
  const size_t i = segmentsDone_++;
  int64_t* counts = counts_.data();
  // The segment counts into the spare table, which then takes the oldest one's place in the
  // ring; the oldest, cleared as it leaves, becomes the spare.
  int64_t*& stored = segmentAt_[i % m];
  int64_t* fresh = spareSegment_;
  CountUnskipped(s, g, fresh);
  if (tally_) kernels_.Tally(s, g, fresh + space_->tallyAt);
  if (i >= m) {
    // The oldest leaves with the k-mers across its join.
    for (size_t j = 0; j < slots; ++j) {
      counts[j] += fresh[j] - stored[j];
      stored[j] = 0;
    }
    AddCrossing(reinterpret_cast<const unsigned char*>(joins_.data()) + (i - m + 1) % m * joinSize, -1);
  } else {
    // What stored holds is left from an earlier record.
    for (size_t j = 0; j < slots; ++j) {
      counts[j] += fresh[j];
      stored[j] = 0;
    }
  }
  std::swap(stored, spareSegment_);
  if (i > 0) {
    char* join = joins_.data() + i % m * joinSize;
    std::memcpy(join, lastBases_.data(), k);
    std::memcpy(join + k, s, k - 1);
    AddCrossing(reinterpret_cast<const unsigned char*>(join), 1);
  }
  std::memcpy(lastBases_.data(), s + g - k, k);
  counted_ = true;
  if (i + 1 >= m && (i + 1 - m) % segmentsPerStep_ == 0) sink(context, static_cast<int64_t>((i + 1 - m) * g), counts);
}

uint64_t WindowCounter::SegmentBases(const unsigned char* p, size_t n) {
  const uint64_t others = CountOthers(kernels_.UsedKernels(), p, n);
  const auto g = static_cast<size_t>(segment_);
  while (n > 0) {
    if (tail_.empty() && n >= g) {
      // The whole segment is here: counted in place.
      AddSegment(p);
      p += g;
      n -= g;
      continue;
    }
    if (Gather(p, n, g)) {
      AddSegment(reinterpret_cast<const unsigned char*>(tail_.data()));
      tail_.clear();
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
  const bool sliding = overlap_ && !recount_ && segment_ == 0;  // k-mers slide through rings
  for (size_t i = 0; i < levels_.size(); ++i) {
    Level& level = levels_[i];
    level.space = space_->levels[i].single;
    level.offset = space_->levels[i].offset;
    level.fw = level.rc = 0;
    level.ringAt = 0;
    if (sliding) {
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
  if (tally_ && sliding) classRing_.assign(static_cast<size_t>(window_), 0);
  classAt_ = 0;
  tail_.clear();
  drop_ = 0;
  segmentsDone_ = 0;
  lastSkipped_ = -1;
  nextEnd_ = window_ - 1;
}

uint64_t WindowCounter::Bases(const unsigned char* p, size_t n, int64_t offset) {
  if (window_ == 0) return CountBasesAs<kRecord>(p, n, offset);
  if (segment_ > 0) return SegmentBases(p, n);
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
  recount_ = window_ > 0 && step_ * 4 >= window_;
  skip_ = options.skip;
  tally_ = options.Tally();
  skipped_.fill(options.skip == SkipKind::kNone ? 0 : 1);
  if (options.skip != SkipKind::kNone)
    for (const unsigned char c : {'A', 'C', 'G', 'T'}) skipped_[c] = 0;
  if (options.skip == SkipKind::kN)
    for (const unsigned char c : {'a', 'c', 'g', 't'}) skipped_[c] = 0;
  space_ = &options.Space();
  kernels_.UseKernels(options.tuning.kernels);
  kernels_.UseSpace(*space_);
  // Summing segments costs a few sweeps of the row's table per segment: worth it once a
  // segment is long against the table, and while the window's segments fit in a few MiB.
  constexpr uint64_t kMostSegmentBytes = uint64_t{16} << 20;
  segment_ = 0;
  if (overlap_) {
    const int64_t g = std::gcd(window_, step_);
    const auto m = static_cast<uint64_t>(window_ / g);
    // Measured at k = 4 and 6: against bases one at a time, segments pay from an eighth of
    // the table's size; against recounting each window whole, from a quarter.
    const int64_t least = options.tuning.segmentMin >= 0 ? options.tuning.segmentMin
                          : recount_ ? space_->slots / 4
                                     : space_->slots / 8;
    if (g >= space_->k && g >= least && (m + 1) * static_cast<uint64_t>(space_->slots) * 8 <= kMostSegmentBytes) {
      segment_ = g;
      segmentsPerWindow_ = static_cast<size_t>(m);
      segmentsPerStep_ = static_cast<size_t>(step_ / g);
      const auto slots = static_cast<size_t>(space_->slots);
      segmentTables_.assign((segmentsPerWindow_ + 1) * slots, 0);
      segmentAt_.resize(segmentsPerWindow_);
      for (size_t i = 0; i < segmentsPerWindow_; ++i) segmentAt_[i] = segmentTables_.data() + i * slots;
      spareSegment_ = segmentTables_.data() + segmentsPerWindow_ * slots;
      joins_.assign(segmentsPerWindow_ * static_cast<size_t>(2 * space_->k - 1), '\0');
      lastBases_.assign(static_cast<size_t>(space_->k), '\0');
    }
  }
}

