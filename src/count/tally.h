// The tallies of -columns gc,n and -max-n: a record's ACGTacgt bases, and G or C among them,
// by one kernel per instruction set, chosen once per counter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/cpu.h"

// Per byte: 1 for ACGTacgt, 3 for GCgc (bit 0: a base, bit 1: G or C), for the tallies.
inline constexpr std::array<uint8_t, 256> kBaseClass = [] {
  std::array<uint8_t, 256> t{};
  for (const unsigned char c : {'A', 'T', 'a', 't'}) t[c] = 1;
  for (const unsigned char c : {'C', 'G', 'c', 'g'}) t[c] = 3;
  return t;
}();

// Adds the tallies of p[0, n) to a row's tally slots: ACGTacgt bases, and G, C, g, c among them.
using TallyKernel = void (*)(const unsigned char* p, size_t n, int64_t* tally);
// One byte at a time: builds everywhere, and every tally kernel is checked against it.
void TallyBases(const unsigned char* p, size_t n, int64_t* tally);
// The widest tally kernel the kernels allow: AVX-512 (BW), AVX2, or TallyBases.
TallyKernel ChooseTally(const Kernels& kernels);
