#include "report/names.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "report/warnings.h"

namespace {

// Words of 2 MiB and more may lie in memory the kernel backs with huge pages: the filter's
// are reached at random, and each page of hashes would otherwise cost a fault (reads,
// -t 2: 0.51 -> 0.46 s). A small input's first hashes keep ordinary pages, touched as used.
using Words = std::unique_ptr<uint64_t[], void (*)(void*)>;

Words NewWords(size_t count, bool huge) {
  constexpr size_t kHuge = size_t{2} << 20;
  const size_t bytes = count * sizeof(uint64_t);
  huge = huge && bytes >= kHuge;
  void* m = std::aligned_alloc(huge ? kHuge : 64, (bytes + 63) / 64 * 64);
  if (m == nullptr) return Words(nullptr, std::free);
  if (huge) ::madvise(m, bytes, MADV_HUGEPAGE);
  return Words(static_cast<uint64_t*>(m), std::free);
}

}  // namespace

NameCheck::NameCheck() : bloom_(nullptr, std::free) {}
NameCheck::~NameCheck() = default;

// Both bits of a name lie in one 64-bit word (one memory access): the word from the low
// bits of the hash, the two bits from the high ones.
bool NameCheck::BloomTestAndSet(uint64_t h) {
  uint64_t& word = bloom_[h & (bloomWords_ - 1)];
  const uint64_t bits = (uint64_t{1} << (h >> 58)) | (uint64_t{1} << ((h >> 52) & 63));
  const bool seen = (word & bits) == bits;
  word |= bits;
  return seen;
}

// Doubles the filter's capacity and sets the bits of every name noted so far.
void NameCheck::GrowBloom() {
  capacity_ = capacity_ == 0 ? 4096 : capacity_ * 2;
  bloomWords_ = capacity_ * 16 / 64;
  bloom_ = NewWords(bloomWords_, true);
  if (!bloom_) {
    outOfMemory_ = true;
    return;
  }
  std::memset(bloom_.get(), 0, bloomWords_ * sizeof(uint64_t));
  // The words are far apart: fetch each a few names ahead.
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < noted_; ++i) {
    if (i + kAhead < noted_) __builtin_prefetch(&bloom_[HashAt(i + kAhead) & (bloomWords_ - 1)], 1, 1);
    BloomTestAndSet(HashAt(i));
  }
}

uint64_t NameHash(std::string_view name) { return std::hash<std::string_view>{}(name); }

void NameCheck::ExpectHash(uint64_t hash) const {
  if (bloomWords_ > 0) __builtin_prefetch(&bloom_[hash & (bloomWords_ - 1)], 1, 1);
}

void NameCheck::Expect(std::string_view name) {
  expectedHash_ = NameHash(name);
  ExpectHash(expectedHash_);
}

void NameCheck::InsertName(uint64_t h, std::string_view name) {
  // Out of memory: the run fails at its next step.
  if (outOfMemory_) return;
  if (noted_ == capacity_) GrowBloom();
  if (outOfMemory_) return;
  if (BloomTestAndSet(h)) {
    candidateAt_.push_back(noted_);
    candidateName_.emplace_back(name.substr(0, kNameKept));
  }
  if (noted_ % kBlock == 0) {
    hashes_.push_back(NewWords(kBlock, !hashes_.empty()));
    if (!hashes_.back()) {
      outOfMemory_ = true;
      return;
    }
  }
  hashes_.back()[noted_ % kBlock] = h;
  ++noted_;
}

void NameCheck::NoteHashed(uint64_t hash, std::string_view name) {
  LateName& slot = late_[lateAt_ % kLate];
  if (lateAt_ >= kLate) InsertName(slot.hash, slot.name);
  slot.hash = hash;
  slot.name.assign(name.substr(0, kNameKept));
  ++lateAt_;
}

void NameCheck::Note(std::string_view name) { NoteHashed(expectedHash_, name); }

// Names noted one by one and not yet in the filter go in now, in order.
void NameCheck::InsertLateNames() {
  for (size_t i = lateAt_ > kLate ? lateAt_ - kLate : 0; i < lateAt_; ++i)
    InsertName(late_[i % kLate].hash, late_[i % kLate].name);
  lateAt_ = 0;
}

void NameCheck::NoteHashedNames(const uint64_t* hashes, const size_t* nameEnds, std::string_view names, size_t n) {
  InsertLateNames();
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < std::min(kAhead, n); ++i) ExpectHash(hashes[i]);
  for (size_t i = 0, at = 0; i < n; at = nameEnds[i++]) {
    if (i + kAhead < n) ExpectHash(hashes[i + kAhead]);
    InsertName(hashes[i], names.substr(at, nameEnds[i] - at));
  }
}

void NameCheck::WarnDuplicates(WarningTally& warnings) {
  InsertLateNames();
  if (candidateAt_.empty()) return;
  // The first record with each candidate's hash, in one pass over all of them; a bit per
  // 20-bit hash prefix, small enough to stay in cache, passes over most at once.
  std::unordered_map<uint64_t, size_t> first;
  std::vector<uint64_t> mayBe(size_t{1} << 14, 0);
  for (const size_t at : candidateAt_) {
    const uint64_t h = HashAt(at);
    first.emplace(h, SIZE_MAX);
    mayBe[h >> 50] |= uint64_t{1} << ((h >> 44) & 63);
  }
  for (size_t i = 0; i < noted_; ++i) {
    const uint64_t h = HashAt(i);
    if ((mayBe[h >> 50] >> ((h >> 44) & 63) & 1) == 0) continue;
    const auto it = first.find(h);
    if (it != first.end() && it->second == SIZE_MAX) it->second = i;
  }
  // A 64-bit hash shared by two different names is taken for the same name (about once
  // in 10^19 pairs).
  for (size_t c = 0; c < candidateAt_.size(); ++c)
    if (first[HashAt(candidateAt_[c])] < candidateAt_[c]) Warn(warnings, kWarnDuplicateName, "'" + candidateName_[c] + "'");
}
