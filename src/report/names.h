// Record names seen twice. Each name that writes lines is kept as a 64-bit hash in input
// order (8 bytes) and in a Bloom filter (2 to 4 bytes): names the filter may have seen are
// kept as candidates and checked against the hashes at the end.
#pragma once

#include <string_view>

// Forgets every name, for a new input.
void StartNames();
// Takes the hash of the name of the record being read, as soon as its header ends, and
// fetches the filter's word for it while the record is counted.
void ExpectName(std::string_view name);
// Notes the name last given to ExpectName, as that of a record that wrote lines.
void NoteName(std::string_view name);
// Counts a warning for each record whose name an earlier record had.
void WarnDuplicateNames();

// With workers, which hash the names of their batches: the hash names are kept by, and the
// writer's side, in input order: fetch the filter's word for a hash noted soon, then note it.
uint64_t NameHash(std::string_view name);
void ExpectHash(uint64_t hash);
void NoteHashedName(uint64_t hash, std::string_view name);
// Notes n names at once: their hashes, and the names one after another in names, the i-th
// ending at nameEnds[i].
void NoteHashedNames(const uint64_t* hashes, const size_t* nameEnds, std::string_view names, size_t n);
