#include "names.h"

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

#include "state.h"
#include "status.h"
#include "warnings.h"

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
  if (m == nullptr) {
    Fail(kExitMemory, "-Error when allocating the memory!");
    return Words(nullptr, std::free);
  }
  if (huge) ::madvise(m, bytes, MADV_HUGEPAGE);
  return Words(static_cast<uint64_t*>(m), std::free);
}

constexpr size_t kBlock = size_t{1} << 18;       // hashes per block (2 MiB): growth never copies them all
std::vector<Words> gHashes;                      // every noted name's hash, in input order
size_t gNoted;                                   // names noted so far
Words gBloom(nullptr, std::free);                // 16 bits per name of gCapacity (a power of 2), two set per name
size_t gBloomWords;                              // its words (0 before the first name)
size_t gCapacity;                                // names the filter is sized for
std::vector<size_t> gCandidateAt;                // names the filter had seen (or seemed to), in input order
std::vector<std::string> gCandidateName;
uint64_t gExpectedHash;                          // hash of the name given to ExpectName
// A noted name goes into the filter kLate names later, so that the filter's word, fetched
// when its header ended, has several records' time to arrive.
constexpr size_t kLate = 8;
struct LateName {
  uint64_t hash;
  std::string name;
};
std::array<LateName, kLate> gLate;
size_t gLateAt;                                  // names noted so far, the last kLate of them in gLate

uint64_t HashAt(size_t i) { return gHashes[i / kBlock][i % kBlock]; }

// Both bits of a name lie in one 64-bit word (one memory access): the word from the low
// bits of the hash, the two bits from the high ones.
bool BloomTestAndSet(uint64_t h) {
  uint64_t& word = gBloom[h & (gBloomWords - 1)];
  const uint64_t bits = (uint64_t{1} << (h >> 58)) | (uint64_t{1} << ((h >> 52) & 63));
  const bool seen = (word & bits) == bits;
  word |= bits;
  return seen;
}

// Doubles the filter's capacity and sets the bits of every name noted so far.
void GrowBloom() {
  gCapacity = gCapacity == 0 ? 4096 : gCapacity * 2;
  gBloomWords = gCapacity * 16 / 64;
  gBloom = NewWords(gBloomWords, true);
  if (!gBloom) return;
  std::memset(gBloom.get(), 0, gBloomWords * sizeof(uint64_t));
  // The words are far apart: fetch each a few names ahead.
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < gNoted; ++i) {
    if (i + kAhead < gNoted) __builtin_prefetch(&gBloom[HashAt(i + kAhead) & (gBloomWords - 1)], 1, 1);
    BloomTestAndSet(HashAt(i));
  }
}

}  // namespace

void StartNames() {
  gLateAt = 0;
  gHashes.clear();
  gNoted = 0;
  gBloom.reset();
  gBloomWords = 0;
  gCapacity = 0;
  gCandidateAt.clear();
  gCandidateName.clear();
}

uint64_t NameHash(std::string_view name) { return std::hash<std::string_view>{}(name); }

void ExpectHash(uint64_t hash) {
  if (gBloomWords > 0) __builtin_prefetch(&gBloom[hash & (gBloomWords - 1)], 1, 1);
}

void ExpectName(std::string_view name) {
  gExpectedHash = NameHash(name);
  ExpectHash(gExpectedHash);
}

namespace {

void InsertName(uint64_t h, std::string_view name) {
  // Out of memory: the run has failed and stops at its next step.
  if (RunFailed()) return;
  if (gNoted == gCapacity) GrowBloom();
  if (RunFailed()) return;
  if (BloomTestAndSet(h)) {
    gCandidateAt.push_back(gNoted);
    gCandidateName.emplace_back(name);
  }
  if (gNoted % kBlock == 0) gHashes.push_back(NewWords(kBlock, !gHashes.empty()));
  if (RunFailed()) return;
  gHashes.back()[gNoted % kBlock] = h;
  ++gNoted;
}

}  // namespace

void NoteHashedName(uint64_t hash, std::string_view name) {
  LateName& slot = gLate[gLateAt % kLate];
  if (gLateAt >= kLate) InsertName(slot.hash, slot.name);
  slot.hash = hash;
  slot.name.assign(name);
  ++gLateAt;
}

void NoteName(std::string_view name) { NoteHashedName(gExpectedHash, name); }

namespace {

// Names noted one by one and not yet in the filter go in now, in order.
void InsertLateNames() {
  for (size_t i = gLateAt > kLate ? gLateAt - kLate : 0; i < gLateAt; ++i)
    InsertName(gLate[i % kLate].hash, gLate[i % kLate].name);
  gLateAt = 0;
}

}  // namespace

void NoteHashedNames(const uint64_t* hashes, const size_t* nameEnds, std::string_view names, size_t n) {
  InsertLateNames();
  constexpr size_t kAhead = 16;
  for (size_t i = 0; i < std::min(kAhead, n); ++i) ExpectHash(hashes[i]);
  for (size_t i = 0, at = 0; i < n; at = nameEnds[i++]) {
    if (i + kAhead < n) ExpectHash(hashes[i + kAhead]);
    InsertName(hashes[i], names.substr(at, nameEnds[i] - at));
  }
}

void WarnDuplicateNames() {
  InsertLateNames();
  if (gCandidateAt.empty()) return;
  // The first record with each candidate's hash, in one pass over all of them; a bit per
  // 20-bit hash prefix, small enough to stay in cache, passes over most at once.
  std::unordered_map<uint64_t, size_t> first;
  std::vector<uint64_t> mayBe(size_t{1} << 14, 0);
  for (const size_t at : gCandidateAt) {
    const uint64_t h = HashAt(at);
    first.emplace(h, SIZE_MAX);
    mayBe[h >> 50] |= uint64_t{1} << ((h >> 44) & 63);
  }
  for (size_t i = 0; i < gNoted; ++i) {
    const uint64_t h = HashAt(i);
    if ((mayBe[h >> 50] >> ((h >> 44) & 63) & 1) == 0) continue;
    const auto it = first.find(h);
    if (it != first.end() && it->second == SIZE_MAX) it->second = i;
  }
  // A 64-bit hash shared by two different names is taken for the same name (about once
  // in 10^19 pairs).
  for (size_t c = 0; c < gCandidateAt.size(); ++c)
    if (first[HashAt(gCandidateAt[c])] < gCandidateAt[c]) Warn(kWarnDuplicateName, "'" + gCandidateName[c] + "'");
}
