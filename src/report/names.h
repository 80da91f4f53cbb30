// Record names seen twice. Each name that writes lines is kept as a 64-bit hash in input
// order (8 bytes) and in a Bloom filter (2 to 4 bytes): names the filter may have seen are
// kept as candidates and checked against the hashes at the end. One per run.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct WarningTally;

uint64_t NameHash(std::string_view name);

class NameCheck {
 public:
  NameCheck();
  ~NameCheck();
  NameCheck(const NameCheck&) = delete;
  NameCheck& operator=(const NameCheck&) = delete;

  // Takes the hash of the name of the record being read, as soon as its header ends, and
  // fetches the filter's word for it while the record is counted.
  void Expect(std::string_view name);
  // Notes the name last given to Expect, as that of a record that wrote lines.
  void Note(std::string_view name);
  // With workers, which hash the names of their batches, the writer's side, in input
  // order: fetch the filter's word for a hash noted soon, then note it.
  void ExpectHash(uint64_t hash) const;
  void NoteHashed(uint64_t hash, std::string_view name);
  // Notes n names at once: their hashes, and the names one after another in names, the
  // i-th ending at nameEnds[i].
  void NoteHashedNames(const uint64_t* hashes, const size_t* nameEnds, std::string_view names, size_t n);
  // Counts a warning for each record whose name an earlier record had.
  void WarnDuplicates(WarningTally& warnings);
  // Memory for the hashes or the filter could not be had: the run must fail.
  bool OutOfMemory() const { return outOfMemory_; }

 private:
  using Words = std::unique_ptr<uint64_t[], void (*)(void*)>;
  static constexpr size_t kBlock = size_t{1} << 18;  // hashes per block (2 MiB): growth never copies them all
  // A noted name goes into the filter kLate names later, so that the filter's word, fetched
  // when its header ended, has several records' time to arrive.
  static constexpr size_t kLate = 8;
  // Of a name, what a warning shows (it cuts examples at 200 bytes): names are told apart
  // by their hashes, so a name of a gigabyte is not held a second time.
  static constexpr size_t kNameKept = 256;
  struct LateName {
    uint64_t hash = 0;
    std::string name;
  };

  uint64_t HashAt(size_t i) const { return hashes_[i / kBlock][i % kBlock]; }
  bool BloomTestAndSet(uint64_t h);
  void GrowBloom();
  void InsertName(uint64_t h, std::string_view name);
  void InsertLateNames();

  std::vector<Words> hashes_;            // every noted name's hash, in input order
  size_t noted_ = 0;                     // names noted so far
  Words bloom_;                          // 16 bits per name of capacity_ (a power of 2), two set per name
  size_t bloomWords_ = 0;                // its words (0 before the first name)
  size_t capacity_ = 0;                  // names the filter is sized for
  std::vector<size_t> candidateAt_;      // names the filter had seen (or seemed to), in input order
  std::vector<std::string> candidateName_;
  uint64_t expectedHash_ = 0;            // hash of the name given to Expect
  std::array<LateName, kLate> late_;
  size_t lateAt_ = 0;                    // names noted so far, the last kLate of them in late_
  bool outOfMemory_ = false;
};
