// The fold of the multi-window keys (the AVX2 keys path): counters of keys of k + 3 bases,
// each standing for the 4 windows it holds, summed into counts per forward code of k bases.
#pragma once

#include <cstdint>
#include <vector>

// Sets forward[x] (4^k of them) to the windows of code x among the keys' counters (4^(k + 3)
// of them, the first digit most significant) plus carries[x]; sums is scratch.
void FoldKeys(int k, const uint16_t* keys, const uint64_t* carries, uint64_t* forward, std::vector<uint32_t>& sums);
