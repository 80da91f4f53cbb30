// The k-mer space of a run: for each k asked (one, or several with -k LIST), its
// identifiers, columns and weights, the byte codes and the one rolling key; then two
// tally slots per row (bases in ACGTacgt, and G or C among them). Built once per set of k
// and strand, and never changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct KmerSpace {
  // One k of the space: its identifiers are offset .. offset + ids - 1 of the row's table
  // and its columns columns[columnFrom, columnTo).
  struct Level {
    int k;
    int offset;
    int ids;                           // 4^k
    size_t columnFrom, columnTo;
    const KmerSpace* single;           // the space of this k alone (same strand)
  };

  int k = 0;                           // the largest k
  int ids = 0;                         // 4^k of the largest k: digits A 0, C 1, T 2, G 3, first base highest
  bool forward = false;                // -strand forward: k-mers as read, every identifier a column
  bool alpha = false;                  // -order alpha: columns named and sorted by their k-mer's letters
  std::vector<int> columns;            // identifiers with a non-zero weight, ascending per k (-order alpha:
                                       // by their names): the profile's columns
  std::vector<float> weight;           // per identifier: 1 palindrome (or forward), 0.5 the smaller of a pair, 0 the larger
  std::vector<std::string> kmers;      // per column: its k-mer (-order alpha: the alphabetically smaller
                                       // of the pair, else the one of the column's identifier)
  std::vector<Level> levels;           // ascending k; one for a single k
  int tallyAt = 0;                     // the tally slots: tallyAt (ACGTacgt bases), tallyAt + 1 (G, C, g, c)
  int slots = 0;                       // entries of a row's table: the levels' identifiers and the tallies
  std::vector<int> summed;             // what pieces of a record add up: the columns and the tallies
  std::array<uint8_t, 256> fw{};       // byte -> digit; bytes outside ACGTacgt read as A (0)
  std::array<uint8_t, 256> rc{};       // byte -> digit of its complement (A 2, C 3, T 0, G 1)
  uint32_t mask = 0;                   // ids - 1
  int shift = 0;                       // 2 (k - 1)

  bool Joined() const { return levels.size() > 1; }

  // The rolling key: fwCode and rcCode, the codes of the last k bases and of their reverse
  // complement, after one more base; the smaller of the two is the canonical identifier.
  void Push(uint32_t& fwCode, uint32_t& rcCode, unsigned char base) const {
    fwCode = ((fwCode << 2) | fw[base]) & mask;
    rcCode = (rcCode >> 2) | (static_cast<uint32_t>(rc[base]) << shift);
  }
  // The identifier a k-mer is counted under.
  uint32_t Key(uint32_t fwCode, uint32_t rcCode) const { return forward ? fwCode : (fwCode < rcCode ? fwCode : rcCode); }

  // The space of k (1..6), both strands pooled, built at its first use.
  static const KmerSpace& For(int k);
  // The space of a set of k (bit k of kMask for each k, 1..6) on one or both strands, its
  // columns in the order of their identifiers or (alpha) of their names.
  static const KmerSpace& Of(unsigned kMask, bool forward, bool alpha = false);
};

// The index file's text: for each k in turn, a line per column, "ID\tKMER\tREVERSE" for
// a pooled pair and "ID\tKMER" for a palindrome or a forward k-mer (ID within its k: KMER's own).
std::string IndexText(const KmerSpace& space);
