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
  for (const int j : space_->columns) counts_[static_cast<size_t>(j)] = 0;
  counted_ = false;
}

// Counts k-mer s, whose identifier is id (kLeftOut when it is not counted).
template <int M>
inline void WindowCounter::AddKMer(int64_t s, uint16_t id, int64_t* counts) {
  if constexpr (M == kOverlapping) {
    const uint16_t old = ring_[ringAt_];
    if (old != kLeftOut) --counts[old];
    ring_[ringAt_] = id;
    if (++ringAt_ == ring_.size()) ringAt_ = 0;
  } else if constexpr (M == kApart) {
    // Between windows that do not touch, k-mers belong to none.
    if (s < nextEnd_ - window_ + 1) return;
  }
  if (id != kLeftOut) counts[id] += 1;
}

template <int M>
uint64_t WindowCounter::CountBasesAs(const unsigned char* p, size_t n, int64_t offset) {
  const KmerSpace& space = *space_;
  const int64_t k = space.k;
  uint32_t fw = fw_;
  uint32_t rc = rc_;
  int64_t lastSkipped = lastSkipped_;
  const uint64_t others = CountOthers(kernels_.UsedKernels(), p, n);
  int64_t* counts = counts_.data();
  counted_ = true;
  for (size_t j = 0; j < n; ++j) {
    const int64_t pos = offset + static_cast<int64_t>(j);
    // As in the fast counter, a k-mer is counted once the base after it has arrived.
    if (pos >= k) {
      const int64_t s = pos - k;
      AddKMer<M>(s, lastSkipped >= s ? kLeftOut : static_cast<uint16_t>(std::min(fw, rc)), counts);
    }
    const unsigned char c = p[j];
    if (skipped_[c] != 0) lastSkipped = pos;
    space.Push(fw, rc, c);
    if constexpr (M != kRecord) {
      if (pos == nextEnd_) {
        sink(context, pos - window_ + 1, counts);
        nextEnd_ += step_;
        if constexpr (M == kApart) ClearWindowCounts();
        counted_ = true;
      }
    }
  }
  fw_ = fw;
  rc_ = rc;
  lastSkipped_ = lastSkipped;
  return others;
}

// Counts the window at w (window_ bases) and hands it on.
void WindowCounter::RecountWindow(const unsigned char* w) {
  int64_t* counts = counts_.data();
  kernels_.CountSequence(w, static_cast<size_t>(window_), counts);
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

void WindowCounter::RecordStart() {
  const auto size = static_cast<size_t>(space_->ids);
  if (counts_.size() != size) {
    counts_.assign(size, 0);
    counted_ = false;
  }
  if (counted_) ClearWindowCounts();
  if (overlap_ && !recount_) {
    // One entry per k-mer of a window: 2 bytes per base of W.
    const auto ring = static_cast<size_t>(window_ - space_->k);
    if (ring_.size() != ring) {
      ring_.clear();
      ring_.shrink_to_fit();
      ring_.resize(ring);
    }
    std::fill(ring_.begin(), ring_.end(), kLeftOut);
  }
  tail_.clear();
  drop_ = 0;
  ringAt_ = 0;
  fw_ = 0;
  rc_ = 0;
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
  recount_ = window_ > 0 && options.skip == SkipKind::kNone && step_ * 4 >= window_;
  skipped_.fill(options.skip == SkipKind::kNone ? 0 : 1);
  if (options.skip != SkipKind::kNone)
    for (const unsigned char c : {'A', 'C', 'G', 'T'}) skipped_[c] = 0;
  if (options.skip == SkipKind::kN)
    for (const unsigned char c : {'a', 'c', 'g', 't'}) skipped_[c] = 0;
  space_ = &KmerSpace::For(options.k);
  kernels_.UseKernels(options.tuning.kernels);
  kernels_.UseSpace(*space_);
}

