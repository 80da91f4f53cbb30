// The smaller k of a joined space derived from the largest k's counts, for long records:
// each K-mer's count gives its k-prefix and (through the reverse strand) its k-suffix, so
// the pooled counts of k are half the sums of the K-mers that start or end with them. What
// the sums miss or get wrong is put right window by window: the first and last K bases,
// and the windows that mix a byte outside ACGTacgt (read as A on both strands, so such a
// window's two codes are not a pair) with bases. Runs of N cost nothing: a window of them
// alone reads as AAA... on both strands, as the sums assume.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/cpu.h"
#include "model/space.h"

class SmallerK {
 public:
  // The joined space (several k, both strands) and the kernels that find bytes outside ACGTacgt.
  void Prepare(const KmerSpace& space, const Kernels& kernels);
  // A record, or a piece of one whose k-mers from `owned` on are left to the next piece (-1: none).
  void Start(int64_t owned);
  // The record's next bases, as the largest k's counter sees them.
  void Bases(const unsigned char* p, size_t n);
  // With the largest k's counts complete in counts (the row's table), writes each smaller
  // k's counts there.
  void Finish(int64_t* counts);

 private:
  struct Level {
    int k;
    int offset;
    std::vector<uint16_t> rcOf;   // forward code -> code of its reverse complement
    std::vector<int64_t> twice;   // corrections to twice the pooled counts, per identifier
  };
  struct Codes {
    uint32_t fw, rc;
  };
  unsigned char ByteAt(int64_t pos) const;
  Codes CodesAt(int k, int64_t s) const;
  bool GoodAt(const Level& level, int64_t s, uint32_t& canonical, uint32_t& key) const;
  void Visit(int64_t s);
  void VisitUpTo(int64_t last);
  void NoteTransitions(const unsigned char* p, size_t n);
  void NoteEach(const unsigned char* p, size_t from, size_t to);

  const KmerSpace* space_ = nullptr;
  Kernels kernels_;
  std::vector<Level> levels_;     // the smaller k, ascending, then the largest
  std::vector<int64_t> removed_;  // the largest k: windows whose count the sums must not see
  std::vector<int64_t> sums_[2];  // the sums of one k and the next smaller
  int bigK_ = 0;
  int64_t owned_ = -1;
  int64_t length_ = 0;            // bases seen
  std::string head_;              // the first 2K bases
  std::string recent_;            // the 2K bases before the current piece of input
  int64_t recentFrom_ = 0;        // position of recent_[0]
  const unsigned char* now_ = nullptr;  // the bases being taken, from position nowFrom_
  int64_t nowFrom_ = 0;
  bool lastOther_ = false;        // the byte before now_ lies outside ACGTacgt
  std::vector<int64_t> pending_;  // changes between bases and other bytes whose windows are not all seen
  int64_t visitedUpTo_ = 0;       // windows of the largest k starting before this were visited
};
