// Window counting: the per-window routines, and the streaming pass (reader and
// counter) checked against them on every counting path and read-buffer size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/cpu.h"
#include "classic/kmer.h"
#include "classic/state.h"
#include "count/count.h"
#include "model/options.h"
#include "reference.h"
#include "run/profile.h"
#include "test_util.h"

namespace {

void SetUpK(int k) {
  egKMer = k;
  InitTVL((MakeTempDir() + "/index.txt").c_str());
}

// The counting paths this machine can run: one base at a time; AVX2 window by window,
// straight into the counts or through lane histograms; AVX2 by multi-window keys. The
// vector paths take every piece of 64 bytes or more.
struct CountPath {
  const char* name;
  Kernels kernels;
};

Kernels Forced(bool avx2, size_t vectorMin, size_t keyMin, bool avx512 = false) {
  Kernels kernels = PlainKernels();
  kernels.avx2 = avx2;
  kernels.avx512 = avx512;
  kernels.vectorMin = vectorMin;
  kernels.keyMin = keyMin;
  kernels.lanesMostK = 6;
  return kernels;
}

std::vector<CountPath> CountPaths() {
  std::vector<CountPath> paths{{"plain", Forced(false, SIZE_MAX, SIZE_MAX)}};
  if (ProcessorKernels().avx2) {
    paths.push_back({"avx2 windows", Forced(true, SIZE_MAX, SIZE_MAX)});
    paths.push_back({"avx2 lanes", Forced(true, 64, SIZE_MAX)});
    paths.push_back({"avx2 keys", Forced(true, 64, 64)});
  }
  if (ProcessorKernels().avx512) {
    paths.push_back({"avx512 windows", Forced(true, SIZE_MAX, SIZE_MAX, true)});
    paths.push_back({"avx512 keys", Forced(true, 64, 64, true)});
  }
  return paths;
}

// A whole pass with k, the form, a counting path and a read-buffer size.
Options PassOptions(int k, InputFormat format, const CountPath& path, size_t bufferSize) {
  Options options;
  options.k = k;
  options.format = format;
  options.tuning.kernels = path.kernels;
  options.tuning.readBufferSize = bufferSize;
  return options;
}

std::vector<int64_t> Counts() { return {egFreq, egFreq + egFreqSize}; }

TEST(ProcessSequence, CountsEveryWindowButTheLast) {
  SetUpK(2);
  ProcessSequence("ACGTTGCA");
  std::vector<int64_t> expected(16, 0);
  expected[0] = 1;
  expected[1] = 2;
  expected[4] = 1;
  expected[7] = 1;
  expected[13] = 1;
  EXPECT_EQ(Counts(), expected);

  // Counts add up until the caller clears them.
  ProcessSequence("ACGTTGCA");
  for (auto& c : expected) c *= 2;
  EXPECT_EQ(Counts(), expected);

  SetUpK(1);
  ProcessSequence("ACGTN");
  EXPECT_EQ(Counts(), (std::vector<int64_t>{2, 2, 0, 0}));

  SetUpK(3);
  ProcessSequence("ACG");
  ProcessSequence("");
  EXPECT_EQ(Counts(), std::vector<int64_t>(64, 0));
}

std::string RandomBases(std::mt19937& rng, size_t n) {
  // \x81, \xc3, '!', \x14 and \xe7 share their low six bits with A, C, a, T and g.
  static const std::string kAlphabet = "ACGTACGTACGTacgtNnRYKM-*0\r\x80\xfe\x81\xc3!\x14\xe7";
  std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += kAlphabet[pick(rng)];
  // Runs of one byte, as in masked or gapped assemblies, some longer than a vector.
  if (n > 40 && rng() % 2 == 0) {
    const size_t run = std::min<size_t>(n - 10, 10 + rng() % 150);
    s.replace(rng() % (n - run), run, run, "NACGTn\x80"[rng() % 7]);
  }
  return s;
}

// Fed in pieces of any size, on every path, the counter gives the per-window routines'
// counts (on the forward strand, the letters') and the number of bytes outside ACGTacgt.
// Every third record comes in pieces of 1 to 200 bytes, short lines and longer ones mixed,
// some records longer than what is gathered before counting.
TEST(StreamingCounter, CountsAndOtherBytesEqualTheReferenceOnEveryPath) {
  std::mt19937 rng(77);
  for (int k = 1; k <= 6; ++k) {
    SetUpK(k);
    for (const auto& path : CountPaths()) {
      for (int r = 0; r < 30; ++r) {
        const size_t length = rng() % 3 == 0 ? rng() % 20 : r % 10 == 0 ? 20000 + rng() % 20000 : rng() % 5000;
        const std::string seq = RandomBases(rng, length);
        const bool forward = r % 2 == 1;
        SCOPED_TRACE("k " + std::to_string(k) + ", " + path.name + (forward ? ", forward" : ", both") + ", length " +
                     std::to_string(seq.size()));
        const size_t piece = 1 + rng() % 700;
        const bool mixed = r % 3 == 1;
        const KmerSpace& space = forward ? KmerSpace::Of(1u << k, true) : KmerSpace::For(k);
        Counter counter;
        counter.UseKernels(path.kernels);
        counter.UseSpace(space);
        counter.Start();
        for (size_t at = 0, n = 0; at < seq.size(); at += n) {
          n = std::min(mixed ? 1 + rng() % 200 : piece, seq.size() - at);
          counter.Add(reinterpret_cast<const unsigned char*>(seq.data()) + at, n);
        }
        int64_t* counts = counter.Finish();
        std::vector<int64_t> got(counts, counts + space.ids);
        ClearCounts(space, counts);
        EXPECT_EQ(got, forward ? LetterCounts(k, true, SkipKind::kNone, seq) : ReferenceCounts(seq));
        EXPECT_EQ(counter.Length(), static_cast<int64_t>(seq.size()));
        const auto others = std::count_if(seq.begin(), seq.end(), [](char c) {
          return std::string_view("ACGTacgt").find(c) == std::string_view::npos;
        });
        EXPECT_EQ(counter.Others(), static_cast<uint64_t>(others));
      }
    }
  }
}

// Records of hundreds of kilobases: one repeated base piles every window onto a single
// counter, whole or in pieces; a repeat and random bases spread them. Either strand.
TEST(StreamingCounter, LongRecordsEqualTheReference) {
  std::mt19937 rng(5);
  struct Case {
    const char* name;
    std::string seq;
    size_t piece;
  };
  const std::vector<Case> cases{
      {"one base, one piece", std::string(600000, 'A'), SIZE_MAX},
      {"one base, in pieces", std::string(600000, 'c'), 70001},
      {"a repeat, in pieces", [] {
         std::string s;
         while (s.size() < 700000) s += "ACGTTG";
         return s;
       }(), 262144},
      {"random bases", RandomBases(rng, 400000), 100000},
  };
  for (const auto& [k, forward] : std::vector<std::pair<int, bool>>{{1, false}, {4, false}, {5, false}, {6, false},
                                                                    {4, true}, {6, true}}) {
    SetUpK(k);
    const KmerSpace& space = forward ? KmerSpace::Of(1u << k, true) : KmerSpace::For(k);
    std::vector<std::vector<int64_t>> expected;
    for (const auto& c : cases)
      expected.push_back(forward ? LetterCounts(k, true, SkipKind::kNone, c.seq) : ReferenceCounts(c.seq));
    for (const auto& path : CountPaths()) {
      for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE("k " + std::to_string(k) + (forward ? ", forward, " : ", both, ") + path.name + ", " + c.name);
        Counter counter;
        counter.UseKernels(path.kernels);
        counter.UseSpace(space);
        for (int record = 0; record < 2; ++record) {  // the second starts from cleared counters
          counter.Start();
          for (size_t at = 0; at < c.seq.size(); at += c.piece)
            counter.Add(reinterpret_cast<const unsigned char*>(c.seq.data()) + at, std::min(c.piece, c.seq.size() - at));
          int64_t* counts = counter.Finish();
          EXPECT_EQ(std::vector<int64_t>(counts, counts + space.ids), expected[i]);
          ClearCounts(space, counts);
        }
      }
    }
  }
}

TEST(StreamingPass, EqualsPerWindowRoutinesAtEveryBufferSize) {
  std::mt19937 rng(20261215);
  const std::string dir = MakeTempDir();
  for (int k = 1; k <= 6; ++k) {
    SetUpK(k);
    std::string input = "stray line before the first header\n";
    std::string expected;
    for (int r = 0; r < 40; ++r) {
      const std::string name = "r" + std::to_string(r);
      const size_t length = rng() % 3 == 0 ? rng() % 8 : rng() % 10 == 0 ? rng() % 3000 : rng() % 400;
      std::string seq = RandomBases(rng, length);
      // The declared length is often wrong: it must not change what is read.
      input += ">" + std::to_string(rng() % 2 == 0 ? length : rng() % 50) + "|" + name + " description\n";
      const bool crlf = rng() % 4 == 0;
      input += seq + (crlf ? "\r\n" : "\n");
      if (rng() % 5 == 0) input += RandomBases(rng, 20) + "\n";  // a further line, skipped
      // The line-end rule takes one CR before the line feed.
      if (!crlf && !seq.empty() && seq.back() == '\r') seq.pop_back();
      if (!seq.empty()) expected += ReferenceLine(name, seq);
    }
    WriteFile(dir + "/in.fa", input);
    for (const auto& path : CountPaths()) {
      for (const size_t bufferSize : {size_t{1}, size_t{2}, size_t(k - 1), size_t(k), size_t(k + 1), size_t{7},
                                      size_t{63}, size_t{64}, size_t{100}, size_t{4096}, size_t{1} << 20}) {
        SCOPED_TRACE("k " + std::to_string(k) + ", " + path.name + ", buffer " + std::to_string(bufferSize));
        const Options options = PassOptions(k, InputFormat::kTvl, path, bufferSize);
        ASSERT_EQ(RunProfile(options, (dir + "/in.fa").c_str(), (dir + "/out.tvl").c_str()).failure.code, 0);
        ASSERT_EQ(ReadFile(dir + "/out.tvl"), expected);
      }
    }
  }
}

TEST(StreamingPass, FastaJoinsEqualPerWindowRoutinesAtEveryBufferSize) {
  std::mt19937 rng(4242);
  const std::string dir = MakeTempDir();
  for (int k = 1; k <= 6; ++k) {
    SetUpK(k);
    std::string input;
    std::string expected;
    for (int r = 0; r < 30; ++r) {
      const std::string name = "r" + std::to_string(r);
      std::string seq = RandomBases(rng, rng() % 3 == 0 ? rng() % 8 : rng() % 400);
      std::erase(seq, '\r');
      input += ">" + name + (rng() % 2 == 0 ? " some description\n" : "\n");
      const size_t width = 1 + rng() % 70;
      for (size_t at = 0; at < seq.size(); at += width) input += seq.substr(at, width) + (rng() % 3 == 0 ? "\r\n" : "\n");
      if (!seq.empty()) expected += ReferenceLine(name, seq);
    }
    WriteFile(dir + "/in.fasta", input);
    for (const auto& path : CountPaths()) {
      for (const size_t bufferSize : {size_t{1}, size_t{2}, size_t(k), size_t(k + 1), size_t{65}, size_t{4096}}) {
        SCOPED_TRACE("k " + std::to_string(k) + ", " + path.name + ", buffer " + std::to_string(bufferSize));
        const Options options = PassOptions(k, InputFormat::kFasta, path, bufferSize);
        ASSERT_EQ(RunProfile(options, (dir + "/in.fasta").c_str(), (dir + "/out.tvl").c_str()).failure.code, 0);
        ASSERT_EQ(ReadFile(dir + "/out.tvl"), expected);
      }
    }
  }
}

}  // namespace

namespace {

// The vector count of bytes outside ACGTacgt against a byte-at-a-time one, at every length
// and alignment around a vector.
TEST(CountOthers, VectorEqualsPlain) {
  std::mt19937 rng(7);
  std::string bytes(300, 'A');
  for (auto& c : bytes) c = static_cast<char>(rng() % 4 == 0 ? rng() % 256 : "ACGTacgt"[rng() % 8]);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t from = 0; from < 40; ++from) {
    for (size_t n = 0; from + n <= bytes.size(); n += 7) {
      uint64_t plain = 0;
      for (size_t i = from; i < from + n; ++i) plain += std::string_view("ACGTacgt").find(bytes[i]) == std::string_view::npos;
      for (const Kernels& kernels : {PlainKernels(), ProcessorKernels()})
        EXPECT_EQ(CountOthers(kernels, p + from, n), plain) << "from " << from << ", n " << n;
    }
  }
}

// The vector search for the next byte -skip leaves out (or keeps) against a byte-at-a-time
// one, at every length and alignment around a vector, on runs of each kind.
TEST(FindSkipped, VectorEqualsPlain) {
  std::mt19937 rng(8);
  std::string bytes;
  while (bytes.size() < 400) {
    const char* kind = std::vector<const char*>{"ACGT", "acgt", "NNNN", "ACGTRYacgt"}[rng() % 4];
    bytes += std::string(1 + rng() % 50, kind[rng() % 4]);
  }
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (const SkipKind skip : {SkipKind::kN, SkipKind::kLower}) {
    const std::string_view kept = skip == SkipKind::kN ? "ACGTacgt" : "ACGT";
    for (const bool want : {true, false}) {
      for (size_t from = 0; from < 40; ++from) {
        for (size_t n = 0; from + n <= bytes.size(); n += 5) {
          size_t plain = 0;
          while (plain < n && (kept.find(bytes[from + plain]) == std::string_view::npos) != want) ++plain;
          for (const Kernels& kernels : {PlainKernels(), ProcessorKernels()})
            ASSERT_EQ(FindSkipped(kernels, p + from, n, skip, want), plain)
                << NameOf(skip) << ", want " << want << ", from " << from << ", n " << n;
        }
      }
    }
  }
}

}  // namespace

namespace {

// -last-kmer count on every path, one k or several (the smaller derived or counted), either
// strand, with and without -skip, whole or in pieces: a record's counts are those the
// reference gives the record with one skipped byte after it, which only closes its last
// k-mer. Records shorter than k count nothing.
TEST(StreamingCounter, LastKmerCountAddsTheKmerEndingOnTheLastBase) {
  std::mt19937 rng(41);
  std::vector<std::string> records{"", "A", "ACG", "ACGT", "ACGTN", "NACGT", "acgtT", std::string(300, 'G')};
  for (int i = 0; i < 12; ++i) records.push_back(RandomBases(rng, 1 + rng() % 900));
  const struct {
    unsigned kMask;
    bool forward;
    SkipKind skip;
    size_t deriveMin;
  } cases[] = {
      {1u << 1, false, SkipKind::kNone, SIZE_MAX}, {1u << 4, false, SkipKind::kN, SIZE_MAX},
      {1u << 6, true, SkipKind::kLower, SIZE_MAX}, {0x1Cu, false, SkipKind::kNone, 0},
      {0x1Cu, false, SkipKind::kNone, SIZE_MAX},   {0x62u, true, SkipKind::kN, SIZE_MAX},
  };
  for (const auto& c : cases) {
    const KmerSpace& space = KmerSpace::Of(c.kMask, c.forward);
    for (const auto& path : CountPaths()) {
      Counter counter;
      counter.UseKernels(path.kernels);
      counter.UseSpace(space);
      counter.UseSkip(c.skip);
      counter.DeriveFrom(c.deriveMin);
      counter.UseLastKmer(true);
      for (const std::string& seq : records) {
        SCOPED_TRACE(std::string(path.name) + ", mask " + std::to_string(c.kMask) + ", record of " +
                     std::to_string(seq.size()));
        counter.Start();
        for (size_t at = 0; at < seq.size();) {
          const size_t piece = std::min(seq.size() - at, 1 + rng() % 200);
          counter.Add(reinterpret_cast<const unsigned char*>(seq.data()) + at, piece);
          at += piece;
        }
        int64_t* counts = counter.Finish();
        for (const KmerSpace::Level& level : space.levels) {
          std::vector<int64_t> expected = LetterCounts(level.k, c.forward, c.skip, seq + "N");
          EXPECT_EQ(std::vector<int64_t>(counts + level.offset, counts + level.offset + level.ids), expected);
        }
        ClearCounts(space, counts);
      }
    }
  }
}

}  // namespace
