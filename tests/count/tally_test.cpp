// The tallies of -columns gc,n and -max-n (ACGTacgt bases, and G or C among them): each
// instruction set's kernel against a byte-by-byte count, and records tallied in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/cpu.h"
#include "count/count.h"
#include "model/space.h"

namespace {

struct TallySet {
  const char* name;
  Kernels kernels;
};

// Every tally kernel this machine runs, the plain one first.
std::vector<TallySet> TallySets() {
  std::vector<TallySet> sets{{"plain", PlainKernels()}};
  Kernels avx2 = PlainKernels();
  avx2.avx2 = true;
  if (ProcessorKernels().avx2) sets.push_back({"avx2", avx2});
  Kernels avx512 = avx2;
  avx512.avx512LineEnds = true;
  if (ProcessorKernels().avx512LineEnds) sets.push_back({"avx512", avx512});
  return sets;
}

struct Tally {
  int64_t bases = 0;
  int64_t gc = 0;
  bool operator==(const Tally&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Tally& t) { return out << t.bases << " bases, " << t.gc << " G or C"; }

Tally Expected(std::string_view s) {
  Tally t;
  for (const char c : s) {
    t.bases += std::string_view("ACGTacgt").find(c) != std::string_view::npos;
    t.gc += std::string_view("GCgc").find(c) != std::string_view::npos;
  }
  return t;
}

// What a kernel adds to slots that already hold counts.
Tally Kernel(TallyKernel kernel, std::string_view s) {
  int64_t slots[2] = {1000, 2000};
  kernel(reinterpret_cast<const unsigned char*>(s.data()), s.size(), slots);
  return {slots[0] - 1000, slots[1] - 2000};
}

// Buffers of each kind of byte a record may hold: every byte value, N runs and IUPAC codes,
// lower case, zero bytes among the bases.
std::string Bytes(std::mt19937& rng, const std::string& kind, size_t n) {
  std::string s(n, 'A');
  for (char& c : s) {
    if (kind == "any byte") c = static_cast<char>(rng() % 256);
    else if (kind == "N and IUPAC") c = "ACGTNNRYKMSWBDHV"[rng() % 16];
    else if (kind == "lower case") c = "ACGTacgtnrys"[rng() % 12];
    else c = rng() % 5 == 0 ? '\0' : "ACGTacgt"[rng() % 8];
  }
  return s;
}

TEST(TallyKernels, EqualTheByteCountAtEveryLengthAndAlignment) {
  std::mt19937 rng(17);
  for (const std::string kind : {"any byte", "N and IUPAC", "lower case", "zero bytes"}) {
    // The bytes after each piece are random too: a kernel that reads past its end miscounts.
    const std::string buffer = Bytes(rng, kind, 64 + 200 + 64);
    for (const TallySet& set : TallySets()) {
      const TallyKernel kernel = ChooseTally(set.kernels);
      for (size_t from = 0; from < 64; ++from) {
        for (size_t n = 0; n <= 200; ++n) {
          const std::string_view piece = std::string_view(buffer).substr(from, n);
          ASSERT_EQ(Kernel(kernel, piece), Expected(piece)) << set.name << ", " << kind << ", from " << from << ", n " << n;
        }
      }
    }
  }
}

TEST(TallyKernels, TellEveryByteValueInEveryLane) {
  for (const TallySet& set : TallySets()) {
    const TallyKernel kernel = ChooseTally(set.kernels);
    for (int b = 0; b < 256; ++b) {
      for (const size_t n : {1, 31, 32, 33, 63, 64, 65, 130}) {
        const std::string piece(n, static_cast<char>(b));
        ASSERT_EQ(Kernel(kernel, piece), Expected(piece)) << set.name << ", byte " << b << ", n " << n;
      }
    }
  }
}

// The tally slots of one record counted by a counter from the given pieces, each owning the
// bases before its owned (-1: every one).
Tally CountedTally(const Kernels& kernels, const std::string& record, const std::vector<size_t>& cuts, int64_t owned = -1) {
  const KmerSpace& space = KmerSpace::Of(0x1Cu, false);  // k = 2 to 4
  Counter counter;
  counter.UseKernels(kernels);
  counter.UseSpace(space);
  counter.UseTally(true);
  counter.OwnUpTo(owned);
  counter.Start();
  size_t at = 0;
  for (const size_t cut : cuts) {
    counter.Add(reinterpret_cast<const unsigned char*>(record.data()) + at, cut - at);
    at = cut;
  }
  const int64_t* counts = counter.Finish();
  return {counts[space.tallyAt], counts[space.tallyAt + 1]};
}

// A record tallies the same whole, cut anywhere, in many small pieces, or as two pieces of a
// worker's split (the first counting 4 bases past its share, which the second owns).
TEST(TallyKernels, ARecordInPiecesTalliesAsAWholeOne) {
  std::mt19937 rng(23);
  const std::string record = Bytes(rng, "N and IUPAC", 150) + Bytes(rng, "zero bytes", 150) + Bytes(rng, "any byte", 100);
  const Tally whole = Expected(record);
  for (const TallySet& set : TallySets()) {
    SCOPED_TRACE(set.name);
    EXPECT_EQ(CountedTally(set.kernels, record, {record.size()}), whole);
    for (size_t cut = 0; cut <= record.size(); ++cut) {
      ASSERT_EQ(CountedTally(set.kernels, record, {cut, record.size()}), whole) << "cut at " << cut;
      const std::string first = record.substr(0, std::min(record.size(), cut + 4));
      const Tally a = CountedTally(set.kernels, first, {first.size()}, static_cast<int64_t>(cut));
      const Tally b = CountedTally(set.kernels, record.substr(cut), {record.size() - cut});
      ASSERT_EQ(Tally({a.bases + b.bases, a.gc + b.gc}), whole) << "split at " << cut;
    }
    std::vector<size_t> cuts;
    for (size_t at = 0; at < record.size();) cuts.push_back(at = std::min(record.size(), at + 1 + rng() % 70));
    EXPECT_EQ(CountedTally(set.kernels, record, cuts), whole);
  }
}

}  // namespace
