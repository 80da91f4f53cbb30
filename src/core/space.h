// The k-mer space of a k: identifiers, canonical columns and their weights, the byte
// codes and the one rolling canonical key. Built once per k and never changed.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct KmerSpace {
  int k = 0;
  int ids = 0;                         // 4^k identifiers: digits A 0, C 1, T 2, G 3, first base highest
  std::vector<int> columns;            // identifiers with a non-zero weight, ascending: the profile's columns
  std::vector<float> weight;           // per identifier: 1 palindrome, 0.5 the smaller of a pair, 0 the larger
  std::vector<std::string> kmers;      // per column: its k-mer
  std::array<uint8_t, 256> fw{};       // byte -> digit; bytes outside ACGTacgt read as A (0)
  std::array<uint8_t, 256> rc{};       // byte -> digit of its complement (A 2, C 3, T 0, G 1)
  uint32_t mask = 0;                   // ids - 1
  int shift = 0;                       // 2 (k - 1)

  // The rolling key: fwCode and rcCode, the codes of the last k bases and of their reverse
  // complement, after one more base; the smaller of the two is the canonical identifier.
  void Push(uint32_t& fwCode, uint32_t& rcCode, unsigned char base) const {
    fwCode = ((fwCode << 2) | fw[base]) & mask;
    rcCode = (rcCode >> 2) | (static_cast<uint32_t>(rc[base]) << shift);
  }

  // The space of k (1..6), built at its first use.
  static const KmerSpace& For(int k);
};
