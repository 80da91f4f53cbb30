#include "names.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "warnings.h"

namespace {

constexpr size_t kBlock = size_t{1} << 16;       // hashes per block: growth never copies them all
std::vector<std::vector<uint64_t>> gHashes;      // every noted name's hash, in input order
size_t gNoted;                                   // names noted so far
std::vector<uint64_t> gBloom;                    // 16 bits per name of gCapacity, two bits set per name
size_t gCapacity;                                // names the filter is sized for
std::vector<size_t> gCandidateAt;                // names the filter had seen (or seemed to), in input order
std::vector<std::string> gCandidateName;

uint64_t HashAt(size_t i) { return gHashes[i / kBlock][i % kBlock]; }

// Two bit positions from the two halves of the hash.
void BloomBits(uint64_t h, size_t& a, size_t& b) {
  const size_t bits = gBloom.size() * 64;
  a = static_cast<size_t>(h % bits);
  b = static_cast<size_t>((h >> 32) * 0x9E3779B97F4A7C15ull % bits);
}

bool BloomTestAndSet(uint64_t h) {
  size_t a = 0;
  size_t b = 0;
  BloomBits(h, a, b);
  const bool seen = ((gBloom[a / 64] >> (a % 64)) & 1) != 0 && ((gBloom[b / 64] >> (b % 64)) & 1) != 0;
  gBloom[a / 64] |= uint64_t{1} << (a % 64);
  gBloom[b / 64] |= uint64_t{1} << (b % 64);
  return seen;
}

// Doubles the filter's capacity and sets the bits of every name noted so far.
void GrowBloom() {
  gCapacity = gCapacity == 0 ? 4096 : gCapacity * 2;
  gBloom.assign(gCapacity * 16 / 64, 0);
  for (size_t i = 0; i < gNoted; ++i) BloomTestAndSet(HashAt(i));
}

}  // namespace

void StartNames() {
  gHashes.clear();
  gNoted = 0;
  gBloom.clear();
  gCapacity = 0;
  gCandidateAt.clear();
  gCandidateName.clear();
}

void NoteName(std::string_view name) {
  const uint64_t h = std::hash<std::string_view>{}(name);
  if (gNoted == gCapacity) GrowBloom();
  if (BloomTestAndSet(h)) {
    gCandidateAt.push_back(gNoted);
    gCandidateName.emplace_back(name);
  }
  if (gNoted % kBlock == 0) {
    gHashes.emplace_back();
    gHashes.back().reserve(kBlock);
  }
  gHashes.back().push_back(h);
  ++gNoted;
}

void WarnDuplicateNames() {
  if (gCandidateAt.empty()) return;
  // The first record with each candidate's hash, in one pass over all of them.
  std::unordered_map<uint64_t, size_t> first;
  for (const size_t at : gCandidateAt) first.emplace(HashAt(at), SIZE_MAX);
  for (size_t i = 0; i < gNoted; ++i) {
    const auto it = first.find(HashAt(i));
    if (it != first.end() && it->second == SIZE_MAX) it->second = i;
  }
  // A 64-bit hash shared by two different names is taken for the same name (about once
  // in 10^19 pairs).
  for (size_t c = 0; c < gCandidateAt.size(); ++c)
    if (first[HashAt(gCandidateAt[c])] < gCandidateAt[c]) Warn(kWarnDuplicateName, "'" + gCandidateName[c] + "'");
}
