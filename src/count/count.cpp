#include "count/count.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "base/settings.h"
#include "count/kernels/count_avx2.h"
#include "count/kernels/count_avx512.h"
#include "count/kernels/keys_avx2.h"
#include "count/windows.h"

namespace {

constexpr size_t kLanes = 4;
// Pieces shorter than this (sequence lines) are gathered, up to kGatherMost bytes: one
// kernel call per line costs more than the line's windows, and only gathered lines of a
// long record reach the keys kernel.
constexpr size_t kGatherBelow = 128;
constexpr size_t kGatherMost = 16384;

}  // namespace


// Sizes the counting tables for the space (a counter may count in another between runs).
void LevelCounter::Prepare() {
  const KmerSpace& space = *space_;
  const auto ids = static_cast<size_t>(space.ids);
  laneCounts_.assign(kLanes * ids, 0);
  laneWindows_ = 0;
  keyCounts_.assign(size_t{1} << (2 * (space.k + kKeyWindows - 1)), 0);
  keyCarries_.assign(ids, 0);
  keyWindows_ = 0;
  own_.assign(ids, 0);
  canonOf_.resize(ids);
  for (int x = 0; x < space.ids; ++x) {
    int rc = 0;
    for (int i = 0; i < space.k; ++i) rc = (rc << 2) | (((x >> (2 * i)) & 3) ^ 2);
    canonOf_[static_cast<size_t>(x)] = static_cast<uint16_t>(space.forward ? x : std::min(x, rc));
  }
  prepared_ = space_;
}

void LevelCounter::FoldKeyCounts() {
  if (keyWindows_ == 0) return;
  forward_.resize(static_cast<size_t>(space_->ids));
  FoldKeys(space_->k, keyCounts_.data(), keyCarries_.data(), forward_.data(), foldSums_);
  for (size_t x = 0; x < forward_.size(); ++x) counts_[canonOf_[x]] += static_cast<int64_t>(forward_[x]);
  std::fill(keyCounts_.begin(), keyCounts_.end(), 0);
  std::fill(keyCarries_.begin(), keyCarries_.end(), 0);
  keyWindows_ = 0;
}

// Adds the lane counters into the counts and clears them. Only canonical identifiers
// are ever counted, so the columns are all there is to fold.
void LevelCounter::FoldLaneCounts() {
  if (laneWindows_ == 0) return;
  uint32_t* lanes = laneCounts_.data();
  for (const int j : space_->columns) {
    uint32_t* c = lanes + static_cast<size_t>(j) * kLanes;
    counts_[j] += int64_t{c[0]} + c[1] + c[2] + c[3];
    c[0] = c[1] = c[2] = c[3] = 0;
  }
  laneWindows_ = 0;
}

// Counts windows starting at s0 .. s1 - 1 of p, rolling one base at a time; leaves the
// rolling codes on the window starting at s1. Sees each byte of p[s0, s1 + k) once.
void LevelCounter::CountWindowsPlain(const unsigned char* p, size_t s0, size_t s1) {
  const KmerSpace& space = *space_;
  const size_t k = static_cast<size_t>(space.k);
  uint32_t fw = 0;
  uint32_t rc = 0;
  uint64_t others = 0;
  for (size_t i = s0; i < s0 + k; ++i) {
    others += kIsOther[p[i]];
    space.Push(fw, rc, p[i]);
  }
  int64_t* counts = counts_;
  for (size_t s = s0; s < s1; ++s) {
    counts[space.Key(fw, rc)] += 1;
    others += kIsOther[p[s + k]];
    space.Push(fw, rc, p[s + k]);
  }
  rollFw_ = fw;
  rollRC_ = rc;
  rollOthers_ += others;
}

// The vector kernel for a piece of n bytes: keys pay a fold over all keys at the end of
// the record, so only long records use them; lanes pay a fold over the columns.
bool LevelCounter::ChooseAvx2Path(size_t n, int& path) const {
  if (!kernels_.avx2) return false;
  if (n >= 64 && static_cast<uint64_t>(rollLength_) + n >= kernels_.keyMin) {
    path = kernels_.avx512 ? kAvx512Keys : kAvx2Keys;
  } else if (n >= std::max<size_t>(kernels_.vectorMin, 64) && space_->k <= kernels_.lanesMostK) {
    path = kAvx2Lanes;
  } else {
    path = kAvx2Direct;
  }
  return true;
}

// Counts every window lying wholly inside p[0, n) (n > k), the window that ends on
// p[n - 1] excluded, and leaves the rolling codes on the last k bases.
void LevelCounter::CountWindowsWithin(const unsigned char* p, size_t n) {
  size_t fast = 0;
  int chosen = kAvx2Direct;
  const bool vector = ChooseAvx2Path(n, chosen);
  const auto path = static_cast<Avx2Path>(chosen);
  if (vector && path == kAvx2Direct && kernels_.avx512 && space_->k <= 4 && !space_->forward) {
    // A short piece (a read) whole, its last windows included.
    rollOthers_ += CountDirectAvx512(space_->k, p, n, counts_);
    uint32_t fw = 0;
    uint32_t rc = 0;
    for (size_t i = n - static_cast<size_t>(space_->k); i < n; ++i) space_->Push(fw, rc, p[i]);
    rollFw_ = fw;
    rollRC_ = rc;
    return;
  }
  const size_t k = static_cast<size_t>(space_->k);
  if (vector) {
    // The kernels read 32 bytes past the windows they count: whole groups of 32 here,
    // and the last windows (reads are mostly these) from a copy with room after them.
    const uint64_t windows = n >= 64 ? (n - 32) / 32 * 32 : 0;
    const size_t rest = path == kAvx2Keys || path == kAvx512Keys ? 0 : n - k - windows;
    // Fold before a 32-bit counter could overflow.
    if (path == kAvx2Keys || path == kAvx512Keys) {
      keyWindows_ += windows;
    } else if (path == kAvx2Lanes) {
      if (laneWindows_ + windows + rest > (uint64_t{1} << 31)) FoldLaneCounts();
      laneWindows_ += windows + rest;
    }
    if (windows > 0)
      rollOthers_ += CountWindowsAvx2(space_->k, path, !space_->forward, p, windows, counts_, laneCounts_.data(),
                                      {keyCounts_.data(), keyCarries_.data()}, canonOf_.data());
    fast = windows;
    if (rest > 0) {
      alignas(32) unsigned char tail[128] = {};
      std::memcpy(tail, p + fast, n - fast);  // rest + k < 64 bytes
      rollOthers_ += CountWindowsAvx2(space_->k, path, !space_->forward, tail, rest, counts_, laneCounts_.data(), {},
                                      nullptr);
      fast += rest;
    }
  }
  CountWindowsPlain(p, fast, n - k);
}

void LevelCounter::Start() {
  if (prepared_ != space_) Prepare();
  counts_ = chosen_ != nullptr ? chosen_ : own_.data();
  rollFw_ = 0;
  rollRC_ = 0;
  rollLength_ = 0;
  rollFrom_ = 0;
  rollOthers_ = 0;
  gathered_.clear();
}

// A record's windows do not depend on where its pieces end, so short lines (wrapped
// FASTA, 60 bases a line) are joined and counted together.
void LevelCounter::Add(const unsigned char* p, size_t n) {
  if (n < kGatherBelow && kernels_.avx2) {
    if (gathered_.size() + n > kGatherMost) CountGathered();
    gathered_.insert(gathered_.end(), p, p + n);
    return;
  }
  CountGathered();
  AddNow(p, n);
}

void LevelCounter::CountGathered() {
  if (gathered_.empty()) return;
  AddNow(gathered_.data(), gathered_.size());
  gathered_.clear();
}

void LevelCounter::AddSkipping(const unsigned char* p, size_t n, SkipKind skip) {
  size_t from = 0;
  while (from < n) {
    const size_t to = from + FindSkipped(kernels_, p + from, n - from, skip, true);
    if (to == n) {
      Add(p + from, n - from);
      return;
    }
    Add(p + from, to + 1 - from);
    // The skipped bytes end no k-mer and start none: k-mers start again after them.
    CountGathered();
    const size_t next = to + 1 + FindSkipped(kernels_, p + to + 1, n - to - 1, skip, false);
    rollOthers_ += CountOthers(kernels_, p + to + 1, next - to - 1);
    rollLength_ += static_cast<int64_t>(next - to - 1);
    rollFrom_ = rollLength_;
    from = next;
  }
}

void LevelCounter::AddNow(const unsigned char* p, size_t n) {
  const KmerSpace& space = *space_;
  const size_t k = static_cast<size_t>(space.k);
  const size_t head = std::min(n, k);
  uint32_t fw = rollFw_;
  uint32_t rc = rollRC_;
  // A window is counted when the base after it arrives: the window ending on the
  // record's last base is never counted. The first k arrivals finish windows that
  // began in an earlier piece (or none, at the start of a record).
  for (size_t i = 0; i < head; ++i) {
    if (rollLength_ - rollFrom_ + static_cast<int64_t>(i) >= space.k) counts_[space.Key(fw, rc)] += 1;
    // A piece longer than k has its bytes seen again below.
    if (n <= k) rollOthers_ += kIsOther[p[i]];
    space.Push(fw, rc, p[i]);
  }
  rollFw_ = fw;
  rollRC_ = rc;
  if (n > k) CountWindowsWithin(p, n);
  rollLength_ += static_cast<int64_t>(n);
}

void LevelCounter::CountSequence(const unsigned char* p, size_t n, int64_t* counts) {
  if (n <= static_cast<size_t>(space_->k)) return;
  if (prepared_ != space_) Prepare();
  counts_ = counts;
  rollLength_ = 0;
  rollOthers_ = 0;
  CountWindowsWithin(p, n);
  FoldLaneCounts();
  FoldKeyCounts();
}

int64_t* LevelCounter::Finish() {
  CountGathered();
  FoldLaneCounts();
  FoldKeyCounts();
  return counts_;
}

bool LevelCounter::LastKmer(int k, uint32_t& fw, uint32_t& rc) const {
  if (rollLength_ - rollFrom_ < k) return false;
  fw = rollFw_ & ((uint32_t{1} << (2 * k)) - 1);
  rc = rollRC_ >> (2 * (space_->k - k));
  return true;
}

uint64_t CountOthers(const Kernels& kernels, const unsigned char* p, size_t n) {
  if (kernels.avx2) return CountOthersAvx2(p, n);
  uint64_t others = 0;
  for (size_t i = 0; i < n; ++i) others += kIsOther[p[i]];
  return others;
}

size_t FindSkipped(const Kernels& kernels, const unsigned char* p, size_t n, SkipKind skip, bool want) {
  const bool upper = skip == SkipKind::kLower;
  if (kernels.avx2) return FindBaseAvx2(p, n, upper, !want);
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = p[i];
    const bool base = kIsOther[c] == 0 && (!upper || c < 'a');
    if (base != want) return i;
  }
  return n;
}

void ClearCounts(const KmerSpace& space, int64_t* counts) {
  for (const int j : space.summed) counts[j] = 0;
}

void Counter::UseSpace(const KmerSpace& space) {
  space_ = &space;
  levels_.resize(space.levels.size());
  for (size_t i = 0; i < levels_.size(); ++i) {
    levels_[i].UseKernels(kernels_);
    levels_[i].UseSpace(*space.levels[i].single);
  }
  own_.clear();
}

void Counter::UseKernels(const Kernels& kernels) {
  kernels_ = kernels;
  tallyKernel_ = ChooseTally(kernels);
  for (LevelCounter& level : levels_) level.UseKernels(kernels);
}

void Counter::Into(int64_t* counts) { chosen_ = counts; }

void Counter::UseSkip(SkipKind skip) { skip_ = skip; }

// Each level counts into its share of the row's table.
void Counter::Aim() {
  if (chosen_ == nullptr && own_.size() != static_cast<size_t>(space_->slots))
    own_.assign(static_cast<size_t>(space_->slots), 0);
  counts_ = chosen_ != nullptr ? chosen_ : own_.data();
  for (size_t i = 0; i < levels_.size(); ++i) levels_[i].Into(counts_ + space_->levels[i].offset);
}

void Counter::Start() {
  Aim();
  length_ = 0;
  others_ = 0;
  if (windows_ != nullptr) {
    windows_->RecordStart(owned_);
    return;
  }
  for (LevelCounter& level : levels_) level.Start();
  deriving_ = 0;
  // Deriving the smaller k knows nothing of skipped bytes or of k-mers as read: under -skip
  // or on the forward strand each k is counted.
  if (levels_.size() > 1 && deriveMin_ != SIZE_MAX && skip_ == SkipKind::kNone && !space_->forward) {
    deriving_ = expected_ < 0 ? -1 : static_cast<uint64_t>(expected_) >= deriveMin_ ? 1 : 0;
    if (deriving_ != 0) {
      smaller_.Prepare(*space_, kernels_);
      smaller_.Start(owned_);
    }
  }
}

void Counter::Add(const unsigned char* p, size_t n) {
  if (windows_ != nullptr) {
    others_ += windows_->Bases(p, n, length_);
  } else {
    // Undecided: a first run of bases this long makes a long record.
    if (deriving_ < 0) deriving_ = n >= deriveMin_ ? 1 : 0;
    if (deriving_ > 0) smaller_.Bases(p, n);
    for (size_t i = 0; i + 1 < levels_.size() && deriving_ == 0; ++i) {
      // A smaller k sees the bases up to owned + k: its k-mers starting before owned.
      size_t take = n;
      if (owned_ >= 0) take = static_cast<size_t>(std::clamp<int64_t>(owned_ + space_->levels[i].k - length_, 0, static_cast<int64_t>(n)));
      if (take > 0 && skip_ != SkipKind::kNone) levels_[i].AddSkipping(p, take, skip_);
      else if (take > 0) levels_[i].Add(p, take);
    }
    if (skip_ != SkipKind::kNone) levels_.back().AddSkipping(p, n, skip_);
    else levels_.back().Add(p, n);
    // A piece tallies the bases it owns: the rest are the next piece's.
    if (tally_)
      tallyKernel_(p, owned_ < 0 ? n : static_cast<size_t>(std::clamp<int64_t>(owned_ - length_, 0, static_cast<int64_t>(n))),
                 counts_ + space_->tallyAt);
  }
  length_ += static_cast<int64_t>(n);
}

// Every counter leaves out the k-mer that ends on the record's last base (it is counted
// when the base after it arrives): -last-kmer count adds it once the record has ended, from
// the codes its level (or, when the smaller k are derived, the largest k) rolled last.
void Counter::CountLastKmers() {
  for (size_t i = 0; i < levels_.size(); ++i) {
    const KmerSpace::Level& level = space_->levels[i];
    uint32_t fw = 0;
    uint32_t rc = 0;
    if ((deriving_ > 0 ? levels_.back() : levels_[i]).LastKmer(level.k, fw, rc))
      counts_[level.offset + static_cast<int>(level.single->Key(fw, rc))] += 1;
  }
}

int64_t* Counter::Finish() {
  if (windows_ != nullptr) return windows_->RecordCounts();
  for (LevelCounter& level : levels_) level.Finish();
  if (deriving_ > 0) smaller_.Finish(counts_);
  // A piece before the last leaves its last k-mers to the next, which reads them again.
  if (lastKmer_ && owned_ < 0) CountLastKmers();
  others_ = levels_.back().Others();
  return counts_;
}

void Counter::CountSequence(const unsigned char* p, size_t n, int64_t* counts) {
  for (size_t i = 0; i < levels_.size(); ++i) levels_[i].CountSequence(p, n, counts + space_->levels[i].offset);
}
