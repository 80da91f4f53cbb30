// -part I/N: parts 1 to N, concatenated, are the profile of a single run, wherever the
// part boundaries fall.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "classic/kmer.h"
#include "classic/state.h"
#include "io/compress.h"
#include "model/options.h"
#include "run/profile.h"
#include "test_util.h"

namespace {

struct PartsCase {
  const char* name;
  const char* format;
  std::string input;
};

std::string Profile(Options options, const std::string& dir, const std::string& in, int64_t part, int64_t parts) {
  options.part = part;
  options.parts = parts;
  RunProfile(options, (dir + "/" + in).c_str(), (dir + "/out").c_str());
  return ReadFile(dir + "/out");
}

Options WithK(int k, const std::string& dir) {
  egKMer = k;
  InitTVL((dir + "/index").c_str());
  Options options;
  options.k = k;
  return options;
}

const std::vector<PartsCase>& Cases() {
  static const std::vector<PartsCase> cases = {
      // A header right after a header: the first record has no sequence, wherever the parts start.
      {"default form with a header run and stray lines", "tvl",
       "stray\n>4|a\nACGT\n>6|b\n>4|c\nACGT\n\n>8|d\r\nACGTNNAC\r\n>5|e\nAC\n>9|f\nACGTACGTA"},
      {"fasta over several lines", "fasta", ">a x\nACGT\nAC\n>b\n>c\nGGGGTTTT\nTT\n\n>d\nA\n"},
      // Quality lines that start with "@" are not headers.
      {"fastq with quality lines starting with @", "fastq",
       "@r1\nACGT\n+\n@III\n@r2\nGGCC\n+r2\n@@@@\n@r3\nACGTA\n+\nIIIII\n@r4\nTT\n+\n@I"},
  };
  return cases;
}

TEST(Parts, EveryBoundaryKeepsEachRecordOnceInOrder) {
  const std::string dir = MakeTempDir();
  Options o = WithK(2, dir);
  for (const auto& c : Cases()) {
    FormatFrom(c.format, o.format);
    WriteFile(dir + "/in", c.input);
    for (const char* layout : {"tvl", "table", "several k"}) {
      // Several k on the forward strand, every field and -max-n: each part's rows as the whole's.
      const bool rich = std::string(layout) == "several k";
      LayoutFrom(rich ? "table" : layout, o.layout);
      o.kMask = rich ? (1u << 1) | (1u << 3) : 0;
      o.k = rich ? 3 : 2;
      o.forward = rich;
      o.fields = rich ? std::vector<FieldKind>{FieldKind::kKmers, FieldKind::kGc, FieldKind::kLength, FieldKind::kN}
                      : std::vector<FieldKind>{FieldKind::kLength};
      o.maxN = rich ? 0.2 : -1;
      const std::string whole = Profile(o, dir, "in", 1, 1);
      // With one part per byte, every offset of the file is where some part begins.
      const auto size = static_cast<int64_t>(c.input.size());
      for (const int64_t parts : {int64_t{2}, int64_t{3}, size - 1, size, 2 * size}) {
        for (const size_t buffer : {size_t{3}, size_t{1} << 20}) {
          SCOPED_TRACE(std::string(c.name) + ", " + layout + ", " + std::to_string(parts) + " parts, buffer " +
                       std::to_string(buffer));
          o.tuning.readBufferSize = buffer;
          std::string joined;
          for (int64_t i = 1; i <= parts; ++i) joined += Profile(o, dir, "in", i, parts);
          EXPECT_EQ(joined, whole);
        }
      }
    }
  }
}

TEST(Parts, CompressedInputIsSharedByRecords) {
  const std::string dir = MakeTempDir();
  Options o = WithK(3, dir);
  std::string input;
  for (int r = 0; r < 300; ++r) input += ">12|r" + std::to_string(r) + "\nACGTTGCAACGT\n";
  WriteFile(dir + "/in.gz", Gzip(input));
  WriteFile(dir + "/in", input);
  const std::string whole = Profile(o, dir, "in", 1, 1);
  for (const size_t buffer : {size_t{5}, size_t{1} << 20}) {
    o.tuning.readBufferSize = buffer;
    for (const int64_t parts : {2, 7, 1000}) {
      SCOPED_TRACE(std::to_string(parts) + " parts, buffer " + std::to_string(buffer));
      std::string joined;
      for (int64_t i = 1; i <= parts; ++i) joined += Profile(o, dir, "in.gz", i, parts);
      EXPECT_EQ(joined, whole);
    }
  }
}

// With its index beside it, a part of a BGZF file is read from the block that holds its
// first byte, and holds the records the same part of the plain file holds.
TEST(Parts, BgzfWithItsIndexSplitsAsThePlainFile) {
  const std::string dir = MakeTempDir();
  Options o = WithK(2, dir);
  for (const auto& c : Cases()) {
    FormatFrom(c.format, o.format);
    WriteFile(dir + "/in", c.input);
    const IndexedBgzf bgzf = SmallBlocks(c.input);
    WriteFile(dir + "/in.gz", bgzf.file);
    const std::string whole = Profile(o, dir, "in", 1, 1);
    const auto size = static_cast<int64_t>(c.input.size());
    for (const bool sparse : {false, true}) {
      WriteFile(dir + "/in.gz.gzi", sparse ? bgzf.sparseIndex : bgzf.index);
      for (const int64_t parts : {int64_t{2}, int64_t{3}, size - 1, size, 2 * size}) {
        // Workers decode the blocks: a few part counts are enough for them.
        for (const int threads : {1, 3}) {
          if (threads > 1 && parts > 3) continue;
          SCOPED_TRACE(std::string(c.name) + (sparse ? ", sparse index, " : ", ") + std::to_string(parts) +
                       " parts, threads " + std::to_string(threads));
          o.threads = threads;
          o.tuning.readBufferSize = threads == 1 ? 3 : size_t{1} << 20;
          std::string joined;
          for (int64_t i = 1; i <= parts; ++i) {
            const std::string part = Profile(o, dir, "in.gz", i, parts);
            ASSERT_EQ(part, Profile(o, dir, "in", i, parts)) << "part " << i;
            joined += part;
          }
          EXPECT_EQ(joined, whole);
        }
      }
    }
  }
  o.threads = 1;
}

// An index that does not fit its file is refused by every part, which writes nothing.
TEST(Parts, BgzfIndexThatDoesNotFitIsRefused) {
  const std::string dir = MakeTempDir();
  std::string input;
  for (int r = 0; r < 40; ++r) input += ">12|r" + std::to_string(r) + "\nACGTTGCAACGT\n";
  const IndexedBgzf bgzf = SmallBlocks(input);
  const IndexedBgzf other = SmallBlocks(">9|x\nACGTACGTA\n" + input);
  // Every block start one byte on.
  std::string shifted = bgzf.index;
  for (size_t at = 8; at < shifted.size(); at += 16) shifted[at] = static_cast<char>(shifted[at] + 1);
  struct Case {
    const char* name;
    std::string file, index;
  };
  const std::vector<Case> cases = {
      {"another file's index", bgzf.file, other.index},
      {"entries off their blocks' starts", bgzf.file, shifted},
      {"an index cut short", bgzf.file, bgzf.index.substr(0, bgzf.index.size() - 3)},
      {"an empty index file", bgzf.file, ""},
      {"beside gzip that is not BGZF", Gzip(input), bgzf.index},
  };
  for (const auto& c : cases) {
    WriteFile(dir + "/in.gz", c.file);
    WriteFile(dir + "/in.gz.gzi", c.index);
    for (const char* part : {"1/3", "2/3", "3/3"}) {
      SCOPED_TRACE(std::string(c.name) + ", part " + part);
      const RunResult r =
          RunTool({"-index", "x.idx", "-i", "in.gz", "-o", "x.tvl", "-k", "2", "-part", part}, dir);
      EXPECT_EQ(r.status, 252);
      EXPECT_EQ(r.stdOut, "-Error when reading the sequence file!\n");
      EXPECT_EQ(r.stdErr, "Tarvolin: cannot read 'in.gz': its index in.gz.gzi does not match it\n");
      EXPECT_FALSE(FileExists(dir + "/x.tvl"));
    }
  }
}

TEST(Parts, MorePartsThanRecordsSucceedEmpty) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/in.fa", ">4|s1\nACGT\n");
  std::string joined;
  for (int i = 1; i <= 4; ++i) {
    const RunResult r = RunTool({"-index", "x.idx", "-i", "in.fa", "-o", "p" + std::to_string(i), "-k", "2", "-part",
                                 std::to_string(i) + "/4"},
                                dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdOut, "");
    EXPECT_EQ(r.stdErr, "");
    joined += ReadFile(dir + "/p" + std::to_string(i));
  }
  EXPECT_EQ(joined, "s1\t16\t0.00000\t2.00000\t0.00000\t0.00000\t0.00000\t0.00000\t4.00000\t0.00000\t0.00000\t0.00000\n");
}

TEST(Parts, StandardInputCannotBeSplit) {
  const std::string dir = MakeTempDir();
  const RunResult r = RunTool({"-index", "x.idx", "-i", "-", "-o", "x.tvl", "-k", "2", "-part", "1/2"}, dir, ">4|s\nACGT\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.stdOut, std::string("-Error in parameter range!\n") + kUsageText);
  EXPECT_EQ(r.stdErr, "Tarvolin: -part needs -i to name a regular file: standard input or a pipe cannot be split\n");
  EXPECT_FALSE(FileExists(dir + "/x.tvl"));
}

// The same input as a plain file, gzip (read whole by every part) and BGZF with its index.
void WriteEveryForm(const std::string& dir, const std::string& text) {
  WriteFile(dir + "/in.fa", text);
  WriteFile(dir + "/in.fa.gz", Gzip(text));
  const IndexedBgzf bgzf = SmallBlocks(text);
  WriteFile(dir + "/in.bgz.gz", bgzf.file);
  WriteFile(dir + "/in.bgz.gz.gzi", bgzf.index);
}

// A warning names the file's own line in every part and form, as the whole run does. (Each
// part of gzip reads it all, and tells of the stray line too.)
TEST(Parts, WarningsNameTheFilesOwnLines) {
  const std::string dir = MakeTempDir();
  std::string text;
  for (int i = 0; i < 200; ++i) text += ">4|a" + std::to_string(i) + "\nACGT\n";
  text += "a stray line\n";
  for (int i = 0; i < 200; ++i) text += ">4|b" + std::to_string(i) + "\nACGT\n";
  WriteEveryForm(dir, text);
  const std::string said = "Tarvolin: warning: 1 line outside records was skipped, the first on line 401\n";
  for (const char* input : {"in.fa", "in.fa.gz", "in.bgz.gz"}) {
    for (const int parts : {2, 3, 7}) {
      SCOPED_TRACE(std::string(input) + ", " + std::to_string(parts) + " parts");
      std::string told;
      for (int i = 1; i <= parts; ++i) {
        const RunResult r = RunTool({"-index", "x.idx", "-i", input, "-o", "x.tvl", "-k", "2", "-part",
                                     std::to_string(i) + "/" + std::to_string(parts)},
                                    dir);
        EXPECT_EQ(r.status, 0);
        told += r.stdErr;
      }
      ASSERT_FALSE(told.empty());
      for (size_t at = 0; at < told.size(); at += said.size()) EXPECT_EQ(told.substr(at, said.size()), said);
    }
  }
}

// Ordinary FASTA read in the default form is refused by the whole run; each part is
// refused alike (judged by the file's first bytes, or by all of it when they are not the
// whole file), where it gave an empty success.
TEST(Parts, AnInputTheWholeRunRefusesIsRefusedByEveryPart) {
  for (const int records : {50, 30000}) {
    const std::string dir = MakeTempDir();
    std::string text;
    for (int i = 0; i < records; ++i) text += ">contig_" + std::to_string(i) + " a description\nACGTACGTAC\nGGATTACA\n";
    WriteEveryForm(dir, text);
    for (const char* input : {"in.fa", "in.fa.gz", "in.bgz.gz"}) {
      for (const char* part : {"1/1", "1/3", "2/3", "3/3"}) {
        SCOPED_TRACE(std::string(input) + ", part " + part + ", " + std::to_string(text.size()) + " bytes");
        const RunResult r = RunTool({"-index", "x.idx", "-i", input, "-o", "x.tvl", "-k", "2", "-part", part}, dir);
        EXPECT_EQ(r.status, 252);
        EXPECT_EQ(r.stdOut, "-Error when reading the sequence file!\n");
        EXPECT_TRUE(r.stdErr.ends_with(std::string("Tarvolin: cannot read '") + input +
                                       "': no header has the form '>LENGTH|NAME'; for ordinary FASTA use -format fasta, "
                                       "for FASTQ -format fastq, or -format auto to tell the form from the input\n"))
            << r.stdErr;
        EXPECT_FALSE(FileExists(dir + "/x.tvl"));
      }
    }
  }
}

// Headers of the default form only after the first MiB: the whole run profiles them, so the
// parts must too, and together give its profile.
TEST(Parts, AnInputWhoseFirstMiBHasOnlyOtherHeadersIsPartedAsTheWholeRun) {
  const std::string dir = MakeTempDir();
  std::string text;
  for (int i = 0; text.size() <= (size_t{1} << 20); ++i) text += ">contig_" + std::to_string(i) + "\nACGTACGTAC\n";
  for (int i = 0; i < 40; ++i) text += ">8|late" + std::to_string(i) + "\nACGTTGCA\n";
  WriteEveryForm(dir, text);
  const RunResult whole = RunTool({"-index", "x.idx", "-i", "in.fa", "-o", "whole.tvl", "-k", "2"}, dir);
  ASSERT_EQ(whole.status, 0);
  const std::string profile = ReadFile(dir + "/whole.tvl");
  ASSERT_FALSE(profile.empty());
  for (const char* input : {"in.fa", "in.fa.gz", "in.bgz.gz"}) {
    for (const int parts : {2, 3}) {
      SCOPED_TRACE(std::string(input) + ", " + std::to_string(parts) + " parts");
      std::string joined;
      for (int i = 1; i <= parts; ++i) {
        const RunResult r = RunTool({"-index", "x.idx", "-i", input, "-o", "x.tvl", "-k", "2", "-part",
                                     std::to_string(i) + "/" + std::to_string(parts)},
                                    dir);
        EXPECT_EQ(r.status, 0) << r.stdErr;
        EXPECT_EQ(r.stdOut, "");
        joined += ReadFile(dir + "/x.tvl");
      }
      EXPECT_EQ(joined, profile);
    }
  }
}

}  // namespace
