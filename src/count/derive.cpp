#include "count/derive.h"

#include <algorithm>
#include <array>

#include "count/count.h"

void SmallerK::Prepare(const KmerSpace& space, const Kernels& kernels) {
  kernels_ = kernels;
  if (space_ == &space) return;
  space_ = &space;
  bigK_ = space.levels.back().k;
  levels_.clear();
  for (const KmerSpace::Level& l : space.levels) {
    Level level;
    level.k = l.k;
    level.offset = l.offset;
    level.rcOf.resize(static_cast<size_t>(l.ids));
    for (int id = 0; id < l.ids; ++id) {
      int rc = 0;
      for (int i = 0; i < l.k; ++i) rc = (rc << 2) | (((id >> (2 * i)) & 3) ^ 2);
      level.rcOf[static_cast<size_t>(id)] = static_cast<uint16_t>(rc);
    }
    level.twice.assign(static_cast<size_t>(l.ids), 0);
    levels_.push_back(std::move(level));
  }
  removed_.assign(static_cast<size_t>(space.levels.back().ids), 0);
}

void SmallerK::Start(int64_t owned) {
  owned_ = owned;
  length_ = 0;
  head_.clear();
  recent_.clear();
  recentFrom_ = 0;
  now_ = nullptr;
  nowFrom_ = 0;
  lastOther_ = false;
  pending_.clear();
  visitedUpTo_ = 0;
}

unsigned char SmallerK::ByteAt(int64_t pos) const {
  if (now_ != nullptr && pos >= nowFrom_) return now_[pos - nowFrom_];
  if (pos >= recentFrom_ && pos - recentFrom_ < static_cast<int64_t>(recent_.size()))
    return static_cast<unsigned char>(recent_[static_cast<size_t>(pos - recentFrom_)]);
  return static_cast<unsigned char>(head_[static_cast<size_t>(pos)]);
}

// The codes the counters read for the k bases at s: forward, and reverse with a byte
// outside ACGTacgt read as A on both strands.
SmallerK::Codes SmallerK::CodesAt(int k, int64_t s) const {
  const KmerSpace& one = KmerSpace::For(k);
  uint32_t fw = 0;
  uint32_t rc = 0;
  for (int i = 0; i < k; ++i) one.Push(fw, rc, ByteAt(s + i));
  return {fw, rc};
}

// Whether the window of the level at s is counted where the sums put it (under the
// canonical form of its forward code); sets both places.
bool SmallerK::GoodAt(const Level& level, int64_t s, uint32_t& canonical, uint32_t& key) const {
  const Codes c = CodesAt(level.k, s);
  canonical = std::min<uint32_t>(c.fw, level.rcOf[c.fw]);
  key = std::min(c.fw, c.rc);
  return canonical == key;
}

// The window of the largest k at s, which holds a byte outside ACGTacgt and a base: its
// count leaves the sums when it sits elsewhere than they assume, and its k-prefix and
// k-suffix halves are put where the smaller k count them.
void SmallerK::Visit(int64_t s) {
  Level& big = levels_.back();
  uint32_t canonical = 0;
  uint32_t key = 0;
  const bool good = GoodAt(big, s, canonical, key);
  if (!good) removed_[key] += 1;
  for (size_t l = 0; l + 1 < levels_.size(); ++l) {
    Level& level = levels_[l];
    for (const int64_t t : {s, s + bigK_ - level.k}) {
      // A piece's k-mers from owned on are the next piece's.
      if (t != s && owned_ >= 0 && t >= owned_) continue;
      uint32_t c = 0;
      uint32_t k = 0;
      const bool goodHere = GoodAt(level, t, c, k);
      if (good && goodHere) continue;
      if (good) level.twice[c] -= 1;
      level.twice[k] += 1;
    }
  }
}

void SmallerK::VisitUpTo(int64_t last) {
  size_t done = 0;
  for (; done < pending_.size(); ++done) {
    const int64_t q = pending_[done];
    const int64_t from = std::max<int64_t>({q - bigK_ + 1, visitedUpTo_, 0});
    const int64_t to = std::min(q - 1, last);
    for (int64_t s = from; s <= to; ++s) Visit(s);
    visitedUpTo_ = std::max(visitedUpTo_, to + 1);
    if (q - 1 > last) break;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(done));
}

// Notes each position of p[from, to) where the bytes change between bases and others.
void SmallerK::NoteEach(const unsigned char* p, size_t from, size_t to) {
  for (size_t j = from; j < to; ++j) {
    const bool other = kIsOther[p[j]] != 0;
    if (other != lastOther_ && nowFrom_ + static_cast<int64_t>(j) > 0) pending_.push_back(nowFrom_ + static_cast<int64_t>(j));
    lastOther_ = other;
  }
}

// Positions where the bytes change between bases and others: the windows holding both lie
// around them. Stretches of one kind are passed over by the vector count, 4 KiB and then
// 64 bytes at a time.
void SmallerK::NoteTransitions(const unsigned char* p, size_t n) {
  for (size_t i = 0; i < n;) {
    const size_t block = std::min<size_t>(n - i, 4096);
    const uint64_t others = CountOthers(kernels_, p + i, block);
    if ((others == 0 && !lastOther_) || (others == block && lastOther_)) {
      i += block;
      continue;
    }
    for (const size_t end = i + block; i < end;) {
      const size_t small = std::min<size_t>(end - i, 64);
      const uint64_t o = CountOthers(kernels_, p + i, small);
      if (!((o == 0 && !lastOther_) || (o == small && lastOther_))) NoteEach(p, i, i + small);
      i += small;
    }
  }
}

void SmallerK::Bases(const unsigned char* p, size_t n) {
  const size_t keep = static_cast<size_t>(2 * bigK_);
  if (head_.size() < keep) head_.append(reinterpret_cast<const char*>(p), std::min(n, keep - head_.size()));
  now_ = p;
  nowFrom_ = length_;
  // The record's first byte counts as following a base.
  if (length_ == 0) lastOther_ = false;
  NoteTransitions(p, n);
  length_ += static_cast<int64_t>(n);
  // Windows of the largest k are counted once the base after them has arrived.
  VisitUpTo(length_ - bigK_ - 1);
  if (n >= keep) {
    recent_.assign(reinterpret_cast<const char*>(p) + n - keep, keep);
  } else {
    recent_.append(reinterpret_cast<const char*>(p), n);
    if (recent_.size() > keep) recent_.erase(0, recent_.size() - keep);
  }
  recentFrom_ = length_ - static_cast<int64_t>(recent_.size());
  now_ = nullptr;
}

void SmallerK::Finish(int64_t* counts) {
  const int64_t windowsK = std::max<int64_t>(0, length_ - bigK_);  // windows of the largest k counted
  Level& big = levels_.back();
  for (size_t l = 0; l + 1 < levels_.size(); ++l) {
    Level& level = levels_[l];
    const int k = level.k;
    const int64_t windows = owned_ >= 0 ? owned_ : std::max<int64_t>(0, length_ - k);
    uint32_t c = 0;
    uint32_t key = 0;
    // The first K - k windows end no window of the largest k; the last ones start none.
    for (int64_t t = 0; t < std::min<int64_t>(bigK_ - k, windows); ++t) {
      GoodAt(level, t, c, key);
      level.twice[key] += 1;
    }
    for (int64_t t = windowsK; t < windows; ++t) {
      GoodAt(level, t, c, key);
      level.twice[key] += 1;
    }
    // A piece: the suffixes of its last windows of the largest k are the next piece's.
    if (owned_ >= 0) {
      for (int64_t s = std::max<int64_t>(0, windowsK - (bigK_ - k)); s < windowsK; ++s) {
        if (!GoodAt(big, s, c, key)) continue;
        GoodAt(level, s + bigK_ - k, c, key);
        level.twice[c] -= 1;
      }
    }
  }
  // The sums: each window of the largest k gives its prefix, and through its reverse
  // complement its suffix; a palindrome is both at once.
  const int bigIds = 1 << (2 * bigK_);
  std::vector<int64_t>& sums = sums_[0];
  sums.assign(static_cast<size_t>(bigIds >> 2), 0);
  const int64_t* bigCounts = counts + big.offset;
  for (int y = 0; y < bigIds; ++y) {
    const uint16_t rc = big.rcOf[static_cast<size_t>(y)];
    const int canonical = std::min<int>(y, rc);
    const int64_t v = bigCounts[canonical] - removed_[static_cast<size_t>(canonical)];
    sums[static_cast<size_t>(y >> 2)] += y == rc ? 2 * v : v;
  }
  int sumsK = bigK_ - 1;
  for (size_t l = levels_.size() - 1; l-- > 0;) {
    Level& level = levels_[l];
    while (sumsK > level.k) {
      std::vector<int64_t>& next = sums_[1];
      next.assign(sums.size() >> 2, 0);
      for (size_t x = 0; x < sums.size(); ++x) next[x >> 2] += sums[x];
      sums.swap(next);
      --sumsK;
    }
    const KmerSpace& one = *space_->levels[l].single;
    int64_t* out = counts + level.offset;
    for (const int c : one.columns) {
      const uint16_t rc = level.rcOf[static_cast<size_t>(c)];
      const int64_t twice = sums[static_cast<size_t>(c)] + (rc != c ? sums[rc] : 0) + level.twice[static_cast<size_t>(c)];
      out[c] = twice / 2;
    }
    std::fill(level.twice.begin(), level.twice.end(), 0);
  }
  std::fill(removed_.begin(), removed_.end(), 0);
}
