/*
 * Builds the tables for every k from 1 to 6 on the first request, then hands out references to
 * those same objects.
 */
#include "space.h"

namespace {

KmerSpace Build(int k) {
  KmerSpace s;
  s.k = k;
  s.ids = 1 << (2 * k);
  s.mask = static_cast<uint32_t>(s.ids - 1);
  s.shift = 2 * (k - 1);
  static const char kLetters[] = "ACTG";
  for (int d = 0; d < 4; ++d) {
    const auto upper = static_cast<unsigned char>(kLetters[d]);
    const auto lower = static_cast<unsigned char>(upper | 0x20);
    s.fw[upper] = s.fw[lower] = static_cast<uint8_t>(d);
    s.rc[upper] = s.rc[lower] = static_cast<uint8_t>(d ^ 2);
  }
  s.weight.assign(static_cast<size_t>(s.ids), 0.0f);
  for (int id = 0; id < s.ids; ++id) {
    // The reverse complement: digits complemented (bit 1 flipped) and in reverse order.
    int rcId = 0;
    for (int i = 0; i < k; ++i) rcId = (rcId << 2) | (((id >> (2 * i)) & 3) ^ 2);
    // The larger of a pair keeps weight 0 and gets no column: for k = 2, AC is 1 and its reverse
    // complement GT is 14, so only 1 stays.
    if (id > rcId) continue;
    s.weight[static_cast<size_t>(id)] = id == rcId ? 1.0f : 0.5f;
    s.columns.push_back(id);
    std::string kmer(static_cast<size_t>(k), 'A');
    // The lowest two bits hold the last base, so the text is filled from its end.
    for (int i = 0; i < k; ++i) kmer[static_cast<size_t>(k - 1 - i)] = kLetters[(id >> (2 * i)) & 3];
    s.kmers.push_back(kmer);
  }
  return s;
}

}  // namespace

const KmerSpace& KmerSpace::For(int k) {
  static const std::array<KmerSpace, 7> spaces = [] {
    std::array<KmerSpace, 7> all;
    for (int j = 1; j <= 6; ++j) all[static_cast<size_t>(j)] = Build(j);
    return all;
  }();
  // A k out of range gets entry 0, left default-constructed with k 0 and no columns.
  return spaces[static_cast<size_t>(k >= 1 && k <= 6 ? k : 0)];
}
