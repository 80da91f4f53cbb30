// The k-mer codec, the canonical weights and the index file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/status.h"
#include "classic/kmer.h"
#include "classic/state.h"
#include "io/files.h"
#include "model/space.h"
#include "test_util.h"

namespace {

// Sets up the tables for k with the index written to a fresh folder; returns the index text.
std::string SetUpTables(int k) {
  egKMer = k;
  const std::string path = MakeTempDir() + "/index.txt";
  InitTVL(path.c_str());
  PutBothInPlace();
  return ReadFile(path);
}

int IdOf(const char* text) {
  std::strcpy(rvKMer, text);
  KMer2ID();
  return rvID;
}

struct CodecCase {
  const char* kmer;
  int id;
  const char* rc;
  int rcId;
};

TEST(Codec, IdentifiersAndReverseComplements) {
  SetUpTables(4);
  const CodecCase cases[] = {
      {"ACGT", 30, "ACGT", 30},
      {"acgt", 30, "ACGT", 30},
      {"AAAA", 0, "TTTT", 170},
      {"GGGG", 255, "CCCC", 85},
      {"AAGT", 14, "ACTT", 26},
      // N reads as A on both strands, so its reverse complement is not that of AAGT.
      {"ANGT", 14, "ACNT", 18},
      {"A\x80GT", 14, "AC\x80T", 18},
      {"AC\xffG", 19, "C\xffGT", 78},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kmer);
    std::strcpy(rvKMer, c.kmer);
    KMerRC();
    KMer2ID();
    KMerRC2ID();
    EXPECT_EQ(rvID, c.id);
    EXPECT_STREQ(rvKMerRC, c.rc);
    EXPECT_EQ(rvRCID, c.rcId);
  }
  EXPECT_EQ(IdOf("ACAT"), 18);
  EXPECT_EQ(IdOf("ACG"), -1);
}

TEST(Codec, IdToKMerRoundTrips) {
  for (int k = 1; k <= 6; ++k) {
    SetUpTables(k);
    for (int id = 0; id < egFreqSize; ++id) {
      rvID = id;
      ID2KMer();
      ASSERT_EQ(std::strlen(rvKMer), static_cast<size_t>(k));
      KMer2ID();
      ASSERT_EQ(rvID, id);
    }
  }
  SetUpTables(2);
  rvID = 6;
  ID2KMer();
  EXPECT_STREQ(rvKMer, "CT");
}

TEST(Codec, IdOutOfRangeFailsTheRun) {
  SetUpTables(2);
  for (const int id : {16, -1}) {
    SCOPED_TRACE(id);
    rvID = id;
    std::strcpy(rvKMer, "GG");
    ID2KMer();
    EXPECT_STREQ(rvKMer, "GG");  // left as it was
    const Failure failure = TakeFailure();
    EXPECT_EQ(failure.code, -3);
    EXPECT_EQ(failure.errorLine, "-Error! KMer id out of range!");
  }
}

TEST(Index, SmallIndexFilesByteForByte) {
  EXPECT_EQ(SetUpTables(1), "0\tA\tT\n1\tC\tG\n");
  EXPECT_EQ(std::vector<float>(egFreqFlag, egFreqFlag + 4), (std::vector<float>{0.5f, 0.5f, 0.0f, 0.0f}));
  EXPECT_EQ(SetUpTables(2),
            "0\tAA\tTT\n1\tAC\tGT\n2\tAT\n3\tAG\tCT\n4\tCA\tTG\n5\tCC\tGG\n7\tCG\n8\tTA\n9\tTC\tGA\n13\tGC\n");
  const std::vector<float> weights2{0.5f, 0.5f, 1, 0.5f, 0.5f, 0.5f, 0, 1, 1, 0.5f, 0, 0, 0, 1, 0, 0};
  EXPECT_EQ(std::vector<float>(egFreqFlag, egFreqFlag + 16), weights2);
}

// The engine's k-mer space is built on its own: its columns, weights, k-mers and rolling
// key agree with the codec routines and the index they write, for every k.
TEST(KmerSpace, AgreesWithTheCodecAndTheIndex) {
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE("k " + std::to_string(k));
    const std::string index = SetUpTables(k);
    const KmerSpace& space = KmerSpace::For(k);
    ASSERT_EQ(space.ids, egFreqSize);
    EXPECT_EQ(space.weight, std::vector<float>(egFreqFlag, egFreqFlag + egFreqSize));
    std::string lines;
    for (size_t c = 0; c < space.columns.size(); ++c) {
      rvID = space.columns[c];
      ID2KMer();
      ASSERT_EQ(space.kmers[c], rvKMer);
      KMerRC();
      KMerRC2ID();
      lines += std::to_string(rvID) + "\t" + rvKMer + (rvRCID == rvID ? "" : std::string("\t") + rvKMerRC) + "\n";
      // Rolled in base by base from nothing, the k-mer's codes are its identifier and its
      // reverse complement's.
      uint32_t fw = 0;
      uint32_t rc = 0;
      for (int i = 0; i < k; ++i) space.Push(fw, rc, static_cast<unsigned char>(space.kmers[c][static_cast<size_t>(i)] | 0x20));
      EXPECT_EQ(fw, static_cast<uint32_t>(rvID));
      EXPECT_EQ(rc, static_cast<uint32_t>(rvRCID));
    }
    EXPECT_EQ(lines, index);
  }
}

// Every set of k on either strand: the joined space's index is each k's index in turn
// (the single k's as the codec writes it), and the rolling key of each level counts in its
// own share of the row's table.
TEST(KmerSpace, SeveralKAndForwardIndexes) {
  std::vector<std::string> single(7), forward(7);
  for (int k = 1; k <= 6; ++k) {
    single[static_cast<size_t>(k)] = SetUpTables(k);
    EXPECT_EQ(IndexText(KmerSpace::For(k)), single[static_cast<size_t>(k)]);
    for (int id = 0; id < (1 << (2 * k)); ++id) {
      rvID = id;
      ID2KMer();
      forward[static_cast<size_t>(k)] += std::to_string(id) + "\t" + rvKMer + "\n";
    }
  }
  for (unsigned mask = 2; mask < 128; mask += 2) {
    for (const bool fw : {false, true}) {
      SCOPED_TRACE("mask " + std::to_string(mask) + (fw ? " forward" : " both"));
      const KmerSpace& space = KmerSpace::Of(mask, fw);
      std::string expected;
      int offset = 0;
      size_t level = 0;
      for (int k = 1; k <= 6; ++k) {
        if ((mask & (1u << k)) == 0) continue;
        expected += (fw ? forward : single)[static_cast<size_t>(k)];
        ASSERT_EQ(space.levels[level].k, k);
        EXPECT_EQ(space.levels[level].offset, offset);
        offset += 1 << (2 * k);
        ++level;
      }
      EXPECT_EQ(IndexText(space), expected);
      EXPECT_EQ(space.tallyAt, offset);
      EXPECT_EQ(space.columns.size(), space.kmers.size());
    }
  }
  // The command line's run writes the same index.
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/a.fa", ">4|s\nACGT\n");
  const RunResult r = RunTool({"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2,4", "-layout", "table",
                               "-strand", "forward"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir + "/x.idx"), forward[2] + forward[4]);
}

TEST(Index, LineAndPalindromeCountsForEveryK) {
  const int lines[] = {2, 10, 32, 136, 512, 2080};
  const int palindromes[] = {0, 4, 0, 16, 0, 64};
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    const std::string index = SetUpTables(k);
    EXPECT_EQ(egFreqSize, 1 << (2 * k));
    EXPECT_EQ(Weight, egFreqSize);
    EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), lines[k - 1]);
    EXPECT_EQ(std::count(egFreqFlag, egFreqFlag + egFreqSize, 1.0f), palindromes[k - 1]);
    EXPECT_EQ(std::count(egFreqFlag, egFreqFlag + egFreqSize, 0.5f), lines[k - 1] - palindromes[k - 1]);
    // Two fields on a palindrome's line, three on a pair's.
    EXPECT_EQ(std::count(index.begin(), index.end(), '\t'), 2 * lines[k - 1] - palindromes[k - 1]);
  }
}

TEST(Index, ExistingFileIsOverwritten) {
  egKMer = 1;
  const std::string path = MakeTempDir() + "/index.txt";
  WriteFile(path, std::string(5000, 'x'));
  InitTVL(path.c_str());
  PutBothInPlace();
  EXPECT_EQ(ReadFile(path), "0\tA\tT\n1\tC\tG\n");
  EXPECT_FALSE(egIndexFailed);
}

}  // namespace
