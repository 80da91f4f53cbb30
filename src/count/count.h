// Window counting: the per-window reference routine and the streaming counter that
// the record reader feeds. Each counting thread owns its counter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/cpu.h"
#include "base/settings.h"
#include "count/derive.h"
#include "count/tally.h"
#include "model/space.h"


struct WindowCounter;

// Streaming counter of one k: the bases of one record arrive in pieces of any size.
class LevelCounter {
 public:
  // The k-mer space of one k it counts in (before the first record).
  void UseSpace(const KmerSpace& space) { space_ = &space; }
  const KmerSpace& Space() const { return *space_; }
  // Counts go to `counts` (a table of its own unless chosen here), 4^k entries.
  void Into(int64_t* counts) { chosen_ = counts; }
  // The instruction sets it counts with (the processor's unless chosen here).
  void UseKernels(const Kernels& kernels) { kernels_ = kernels; }
  const Kernels& UsedKernels() const { return kernels_; }
  void Start();
  void Add(const unsigned char* p, size_t n);
  // Add, leaving out the k-mers that hold a byte skip leaves out (see FindSkipped): each run
  // of kept bytes is added with the skipped byte after it (which closes its last k-mer), then
  // the count starts afresh; further skipped bytes are passed over.
  void AddSkipping(const unsigned char* p, size_t n, SkipKind skip);
  // Ends the record: returns its counts per identifier (complete for the canonical ones).
  // The caller leaves the counts zero for the next record.
  int64_t* Finish();
  int64_t Length() const { return rollLength_ + static_cast<int64_t>(gathered_.size()); }
  // Bytes of the record outside ACGTacgt, each read as A.
  uint64_t Others() const { return rollOthers_; }
  // Adds the windows of p[0, n) (the one ending on p[n - 1] excluded) to counts with the
  // fast kernels, as one record of its own: not while this counter streams a record.
  void CountSequence(const unsigned char* p, size_t n, int64_t* counts);
  // After Finish: the codes of the k-mer of the last k bases read (k at most this counter's
  // k), false when they are fewer than k since the start or the last skipped byte.
  bool LastKmer(int k, uint32_t& fw, uint32_t& rc) const;

 private:
  void Prepare();
  void FoldKeyCounts();
  void FoldLaneCounts();
  void CountWindowsPlain(const unsigned char* p, size_t s0, size_t s1);
  bool ChooseAvx2Path(size_t n, int& path) const;
  void CountWindowsWithin(const unsigned char* p, size_t n);
  void AddNow(const unsigned char* p, size_t n);
  void CountGathered();

  Kernels kernels_ = ProcessorKernels();
  const KmerSpace* space_ = nullptr;
  int64_t* counts_ = nullptr;   // the counts of the record being read
  int64_t* chosen_ = nullptr;   // the table Into chose, or null for own_
  std::vector<int64_t> own_;
  uint32_t rollFw_ = 0;         // forward code of the last k bases
  uint32_t rollRC_ = 0;         // code of the reverse complement of the last k bases
  int64_t rollLength_ = 0;      // bases of the record seen so far
  int64_t rollFrom_ = 0;        // where k-mers may start: after the last skipped byte (-skip)
  uint64_t rollOthers_ = 0;     // bytes of the record outside ACGTacgt seen so far
  const KmerSpace* prepared_ = nullptr;  // the space the tables below were sized for
  std::vector<uint32_t> laneCounts_;  // 4 counters per identifier, zero between records
  uint64_t laneWindows_ = 0;          // windows counted into laneCounts_ since the last fold
  // Long pieces are counted by keys: the forward code of k + 3 bases at every 4th
  // position stands for 4 windows at once, so a base costs 1/4 counter updates. Keys
  // read any byte outside ACGTacgt as A; the few windows holding such a byte are put
  // right one by one. Keys are folded into canonical counts at the end of the record.
  std::vector<uint16_t> keyCounts_;   // one counter per key, zero between records
  std::vector<uint64_t> keyCarries_;  // per forward code: what its keys' wrapped counters lost
  uint64_t keyWindows_ = 0;           // windows counted into keyCounts_ since the last fold
  std::vector<uint32_t> foldSums_;    // the fold's partial sums
  std::vector<uint16_t> canonOf_;     // forward code of a clean k-mer -> its canonical identifier
  std::vector<uint64_t> forward_;     // the fold's sums per forward code
  // Short pieces (wrapped sequence lines) wait here and are counted together.
  std::vector<unsigned char> gathered_;
};

// Streaming counter of a run's space: a level counter per k, each into its share of the
// row's table, and the row's tallies when asked. Each thread that counts owns one.
class Counter {
 public:
  // The run's space (before the first record).
  void UseSpace(const KmerSpace& space);
  const KmerSpace& Space() const { return *space_; }
  // Counts go to `counts` (a table of its own unless chosen here), space.slots entries.
  void Into(int64_t* counts);
  void UseKernels(const Kernels& kernels);
  const Kernels& UsedKernels() const { return kernels_; }
  // With -window, records are counted by `windows` instead.
  void UseWindows(WindowCounter* windows) { windows_ = windows; }
  // Whole records also tally their bases (ACGT, G or C) into the tally slots.
  void UseTally(bool tally) { tally_ = tally; }
  // -skip: whole records leave out the k-mers over skipped bytes (none: count every one).
  void UseSkip(SkipKind skip);
  // -last-kmer count: a record's k-mer ending on its last base is counted too (L - k + 1).
  void UseLastKmer(bool last) { lastKmer_ = last; }
  // A piece of a record whose bases from `owned` on are counted again by the next piece
  // (it starts k bases back, for the largest k): each k counts only the k-mers starting
  // before owned, and the tallies only the bases before it. -1: the whole record, or its
  // last piece. Set before Start.
  void OwnUpTo(int64_t owned) { owned_ = owned; }
  // With several k, records (or pieces) of at least minBases are counted by the largest k
  // alone and the smaller k derived from it (SIZE_MAX: never). The bases a record will
  // have, when known before it starts (-1: judged by its first bases).
  void DeriveFrom(size_t minBases) { deriveMin_ = minBases; }
  void Expect(int64_t bases) { expected_ = bases; }
  void Start();
  void Add(const unsigned char* p, size_t n);
  int64_t* Finish();
  int64_t Length() const { return length_; }
  uint64_t Others() const { return others_; }
  void CountSequence(const unsigned char* p, size_t n, int64_t* counts);
  // Adds the tallies of p[0, n) with the kernel chosen for this counter's kernels.
  void Tally(const unsigned char* p, size_t n, int64_t* tally) const { tallyKernel_(p, n, tally); }

 private:
  void Aim();
  void CountLastKmers();

  Kernels kernels_ = ProcessorKernels();
  TallyKernel tallyKernel_ = ChooseTally(ProcessorKernels());
  const KmerSpace* space_ = nullptr;
  std::vector<LevelCounter> levels_;
  int64_t* chosen_ = nullptr;
  std::vector<int64_t> own_;
  int64_t* counts_ = nullptr;
  WindowCounter* windows_ = nullptr;
  bool tally_ = false;
  SkipKind skip_ = SkipKind::kNone;
  bool lastKmer_ = false;
  int64_t owned_ = -1;
  size_t deriveMin_ = size_t{1} << 13;
  int64_t expected_ = -1;
  int deriving_ = 0;            // 1: smaller k derived, 0: counted, -1: not decided yet
  SmallerK smaller_;
  int64_t length_ = 0;
  uint64_t others_ = 0;
};

// Per byte: 1 for a byte outside ACGTacgt, which the counters read as A.
inline constexpr std::array<uint8_t, 256> kIsOther = [] {
  std::array<uint8_t, 256> t{};
  t.fill(1);
  for (const unsigned char c : {'A', 'C', 'G', 'T', 'a', 'c', 'g', 't'}) t[c] = 0;
  return t;
}();

// Bytes of p[0, n) outside ACGTacgt.
uint64_t CountOthers(const Kernels& kernels, const unsigned char* p, size_t n);
// The first of p[0, n) whose k-mers -skip leaves out (want true: outside ACGTacgt, or with
// kLower outside ACGT) or keeps (want false); n for none.
size_t FindSkipped(const Kernels& kernels, const unsigned char* p, size_t n, SkipKind skip, bool want);
// Sets the counts of every column and the tallies back to zero.
void ClearCounts(const KmerSpace& space, int64_t* counts);
