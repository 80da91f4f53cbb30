#include "model/space.h"

#include <charconv>
#include <memory>
#include <mutex>

namespace {

constexpr char kLetters[] = "ACTG";

int ReverseComplementId(int id, int k) {
  // Digits complemented (bit 1 flipped) and in reverse order.
  int rcId = 0;
  for (int i = 0; i < k; ++i) rcId = (rcId << 2) | (((id >> (2 * i)) & 3) ^ 2);
  return rcId;
}

std::string KmerText(int id, int k) {
  std::string kmer(static_cast<size_t>(k), 'A');
  for (int i = 0; i < k; ++i) kmer[static_cast<size_t>(k - 1 - i)] = kLetters[(id >> (2 * i)) & 3];
  return kmer;
}

void SetTallies(KmerSpace& s, int tableIds) {
  s.tallyAt = tableIds;
  s.slots = tableIds + 2;
  s.summed = s.columns;
  s.summed.push_back(s.tallyAt);
  s.summed.push_back(s.tallyAt + 1);
}

KmerSpace Build(int k, bool forward) {
  KmerSpace s;
  s.k = k;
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
    if (!forward && id > rcId) continue;
    s.weight[static_cast<size_t>(id)] = forward || id == rcId ? 1.0f : 0.5f;
    s.columns.push_back(id);
    s.kmers.push_back(KmerText(id, k));
  }
  s.levels.push_back({k, 0, s.ids, 0, s.columns.size(), nullptr});
  SetTallies(s, s.ids);
  return s;
}

const KmerSpace& Single(int k, bool forward) {
  // Built in place: each space's one level points at the space itself.
  struct All {
    std::array<KmerSpace, 14> spaces;
    All() {
      for (int j = 1; j <= 6; ++j)
        for (int f = 0; f < 2; ++f) {
          KmerSpace& s = spaces[static_cast<size_t>(2 * j + f)];
          s = Build(j, f == 1);
          s.levels[0].single = &s;
        }
    }
  };
  static const All all;
  return all.spaces[static_cast<size_t>(2 * (k >= 1 && k <= 6 ? k : 0) + (forward ? 1 : 0))];
}

// The levels of each k one after the other in one row's table; the rolling key and 4^k
// are the largest k's.
KmerSpace Join(unsigned kMask, bool forward) {
  KmerSpace s;
  int offset = 0;
  for (int k = 1; k <= 6; ++k) {
    if ((kMask & (1u << k)) == 0) continue;
    const KmerSpace& one = Single(k, forward);
    const size_t from = s.columns.size();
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
  SetTallies(s, offset);
  return s;
}

}  // namespace

const KmerSpace& KmerSpace::For(int k) { return Single(k, false); }

const KmerSpace& KmerSpace::Of(unsigned kMask, bool forward) {
  kMask &= 0x7E;
  // One k: its own space, whose level points at itself.
  if ((kMask & (kMask - 1)) == 0) {
    int k = 1;
    while (k < 6 && (kMask & (1u << k)) == 0) ++k;
    return Single(k, forward);
  }
  static std::mutex mutex;
  static std::array<std::unique_ptr<KmerSpace>, 256> joined;
  const std::lock_guard<std::mutex> lock(mutex);
  std::unique_ptr<KmerSpace>& s = joined[kMask | (forward ? 1u : 0u)];
  if (!s) s = std::make_unique<KmerSpace>(Join(kMask, forward));
  return *s;
}

std::string IndexText(const KmerSpace& space) {
  std::string text;
  char number[16];
  for (const KmerSpace::Level& level : space.levels) {
    for (size_t c = level.columnFrom; c < level.columnTo; ++c) {
      const int id = space.columns[c] - level.offset;
      const std::string& kmer = space.kmers[c];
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
