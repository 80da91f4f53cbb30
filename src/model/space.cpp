/*
 * Builds the k-mer spaces and hands them out by const reference. Build makes the space of a single
 * k, and Single keeps those of k 1 to 6 in a table filled on its first call. Join lays several of
 * them end to end in one row's table, and KmerSpace::Of keeps each joined result under its mask
 * and flags. IndexText turns a space's columns back into text.
 */
#include "model/space.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

namespace {

// A letter's position is its digit. In this order A and T (0, 2) and C and G (1, 3) differ only in
// bit 1, which the complement relies on.
constexpr char kLetters[] = "ACTG";

int ReverseComplementId(int id, int k) {
  // Digits complemented (bit 1 flipped) and in reverse order.
  int rcId = 0;
  // The lowest digit, the last base, is taken first and so ends up highest: AC (1) with k 2 gives
  // 3, then 3 * 4 + 2 = 14, which is GT.
  for (int i = 0; i < k; ++i) rcId = (rcId << 2) | (((id >> (2 * i)) & 3) ^ 2);
  return rcId;
}

// Expects only the capital letters of kLetters: find has no digit for others.
int KmerId(const std::string& kmer) {
  int id = 0;
  for (const char c : kmer) id = id << 2 | static_cast<int>(std::string_view(kLetters).find(c));
  return id;
}

std::string KmerText(int id, int k) {
  std::string kmer(static_cast<size_t>(k), 'A');
  for (int i = 0; i < k; ++i) kmer[static_cast<size_t>(k - 1 - i)] = kLetters[(id >> (2 * i)) & 3];
  return kmer;
}

// Copies the columns into summed, so it must run once they are complete and in final order.
void SetTallies(KmerSpace& s, int tableIds) {
  s.tallyAt = tableIds;
  s.slots = tableIds + 2;
  s.summed = s.columns;
  s.summed.push_back(s.tallyAt);
  s.summed.push_back(s.tallyAt + 1);
}

// -order alpha: each column named by the alphabetically smaller k-mer of its pair, and the
// columns sorted by name. What is counted under an identifier stays as it was.
void SortByName(KmerSpace& s, int k) {
  std::vector<std::pair<std::string, int>> named;
  for (const int id : s.columns) {
    const std::string kmer = KmerText(id, k);
    const std::string rc = KmerText(ReverseComplementId(id, k), k);
    // The name can be the k-mer of the larger identifier: column 9 (TC) pairs with 12 (GA) and is
    // named GA, but stays 9.
    named.emplace_back(s.forward ? kmer : std::min(kmer, rc), id);
  }
  std::sort(named.begin(), named.end());
  s.columns.clear();
  s.kmers.clear();
  for (auto& [kmer, id] : named) {
    s.kmers.push_back(std::move(kmer));
    s.columns.push_back(id);
  }
}

KmerSpace Build(int k, bool forward, bool alpha) {
  KmerSpace s;
  s.k = k;
  s.alpha = alpha;
  s.ids = 1 << (2 * k);
  s.forward = forward;
  s.mask = static_cast<uint32_t>(s.ids - 1);
  s.shift = 2 * (k - 1);
  for (int d = 0; d < 4; ++d) {
    const auto upper = static_cast<unsigned char>(kLetters[d]);
    const auto lower = static_cast<unsigned char>(upper | 0x20);
    s.fw[upper] = s.fw[lower] = static_cast<uint8_t>(d);
    s.rc[upper] = s.rc[lower] = static_cast<uint8_t>(d ^ 2);
  }
  s.weight.assign(static_cast<size_t>(s.ids), 0.0f);
  for (int id = 0; id < s.ids; ++id) {
    const int rcId = ReverseComplementId(id, k);
    // The larger of a pair keeps weight 0 and gets no column: k 2 pooled has 10 columns for 16
    // identifiers.
    if (!forward && id > rcId) continue;
    s.weight[static_cast<size_t>(id)] = forward || id == rcId ? 1.0f : 0.5f;
    s.columns.push_back(id);
    s.kmers.push_back(KmerText(id, k));
  }
  if (alpha) SortByName(s, k);
  s.levels.push_back({k, 0, s.ids, 0, s.columns.size(), nullptr});
  SetTallies(s, s.ids);
  return s;
}

const KmerSpace& Single(int k, bool forward, bool alpha) {
  // Built in place: each space's one level points at the space itself.
  struct All {
    std::array<KmerSpace, 28> spaces;
    All() {
      for (int j = 1; j <= 6; ++j)
        for (int f = 0; f < 4; ++f) {
          KmerSpace& s = spaces[static_cast<size_t>(4 * j + f)];
          s = Build(j, (f & 1) != 0, (f & 2) != 0);
          // Set only after the assignment, when the space is at its lasting address.
          s.levels[0].single = &s;
        }
    }
  };
  static const All all;
  // A k outside 1 to 6 selects slots 0 to 3, which stay default-constructed and have no columns.
  return all.spaces[static_cast<size_t>(4 * (k >= 1 && k <= 6 ? k : 0) + (forward ? 1 : 0) + (alpha ? 2 : 0))];
}

// The levels of each k one after the other in one row's table; the rolling key and 4^k
// are the largest k's.
KmerSpace Join(unsigned kMask, bool forward, bool alpha) {
  KmerSpace s;
  int offset = 0;
  for (int k = 1; k <= 6; ++k) {
    if ((kMask & (1u << k)) == 0) continue;
    const KmerSpace& one = Single(k, forward, alpha);
    const size_t from = s.columns.size();
    // Weights are appended in full, so an offset identifier indexes them too: for k 2 and 4, the
    // second level starts at 16 and the tallies at 272.
    for (const int id : one.columns) s.columns.push_back(offset + id);
    s.weight.insert(s.weight.end(), one.weight.begin(), one.weight.end());
    s.kmers.insert(s.kmers.end(), one.kmers.begin(), one.kmers.end());
    s.levels.push_back({k, offset, one.ids, from, s.columns.size(), &one});
    offset += one.ids;
    s.k = k;
    s.ids = one.ids;
    s.fw = one.fw;
    s.rc = one.rc;
    s.mask = one.mask;
    s.shift = one.shift;
  }
  s.forward = forward;
  s.alpha = alpha;
  SetTallies(s, offset);
  return s;
}

}  // namespace

const KmerSpace& KmerSpace::For(int k) { return Single(k, false, false); }

const KmerSpace& KmerSpace::Of(unsigned kMask, bool forward, bool alpha) {
  // Dropping bit 0 leaves it free to carry the strand in the index below.
  kMask &= 0x7E;
  // One k: its own space, whose level points at itself.
  if ((kMask & (kMask - 1)) == 0) {
    int k = 1;
    while (k < 6 && (kMask & (1u << k)) == 0) ++k;
    return Single(k, forward, alpha);
  }
  static std::mutex mutex;
  static std::array<std::unique_ptr<KmerSpace>, 512> joined;
  const std::lock_guard<std::mutex> lock(mutex);
  // Entries are never replaced, so the reference stays valid after the lock is released.
  std::unique_ptr<KmerSpace>& s = joined[kMask | (forward ? 1u : 0u) | (alpha ? 256u : 0u)];
  if (!s) s = std::make_unique<KmerSpace>(Join(kMask, forward, alpha));
  return *s;
}

std::string IndexText(const KmerSpace& space) {
  std::string text;
  char number[16];
  for (const KmerSpace::Level& level : space.levels) {
    for (size_t c = level.columnFrom; c < level.columnTo; ++c) {
      const std::string& kmer = space.kmers[c];
      // Read from the name, since the column's identifier may carry a level's offset or, with
      // alpha, belong to the other k-mer of the pair.
      const int id = KmerId(kmer);
      text.append(number, std::to_chars(number, number + sizeof number, id).ptr);
      text += '\t';
      text += kmer;
      const int rcId = ReverseComplementId(id, level.k);
      if (!space.forward && rcId != id) text.append("\t").append(KmerText(rcId, level.k));
      text += '\n';
    }
  }
  return text;
}
