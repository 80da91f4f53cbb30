// -input-list from the command line: what a run over a list says, and what it leaves when
// an input fails or would be written over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace {

const char kA[] = ">4|a\nACGT\n";
const char kB[] = ">4|b\nACGT\nstray\n>3|c\nGGC\n";
const char kC[] = "@q1\nACGTT\n+\nIIIII\n";

std::string InFolder(const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string dir = MakeTempDir();
  for (const auto& [name, bytes] : files) WriteFile(dir + "/" + name, bytes);
  return dir;
}

// The list's profile is its inputs' profiles joined; a warning that names a line says whose,
// standard input too; -format auto says what it chose for each input.
TEST(InputListCommand, WarningsAndChoicesNameTheirInput) {
  const std::string dir = InFolder({{"a.tvl", kA}, {"b.tvl", kB}, {"c.fq", kC}, {"list", "a.tvl\n-\r\nc.fq\n"}});
  const RunResult r = RunTool({"-index", "x.idx", "-input-list", "list", "-o", "x.tvl", "-k", "1", "-format", "auto",
                               "-v", "-layout", "table", "-columns", "file,length"},
                              dir, kB);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdOut, "");
  EXPECT_EQ(ReadFile(dir + "/x.tvl"),
            "name\tfile\tlength\tA\tC\n"
            "a\ta.tvl\t4\t0.50000\t1.00000\n"
            "b\t-\t4\t0.50000\t1.00000\n"
            "c\t-\t3\t0.00000\t1.33333\n"
            "q1\tc.fq\t5\t0.80000\t0.80000\n");
  EXPECT_EQ(r.stdErr,
            "Tarvolin: -format auto: 'a.tvl' read as tvl: the first header, on line 1, has the form >LENGTH|NAME\n"
            "Tarvolin: -format auto: standard input read as tvl: the first header, on line 1, has the form >LENGTH|NAME\n"
            "Tarvolin: -format auto: 'c.fq' read as fastq: the input starts with '@'\n"
            "Tarvolin: warning: 1 line outside records was skipped, the first on line 3 of standard input\n");
}

// Names are checked once over the whole list: each record named as an earlier one counts
// once, whichever input either is in.
TEST(InputListCommand, RepeatedNamesCountOnceOverTheList) {
  const std::string dir = InFolder({{"a.fa", ">c\nACGT\n"}, {"b.fa", ">c\nACGT\n>d\nAC\n"}, {"c.fa", ">c\nGG\n"},
                                    {"list", "a.fa\nb.fa\nc.fa\n"}});
  for (const char* threads : {"1", "3"}) {
    const RunResult r = RunTool({"-index", "x.idx", "-input-list", "list", "-o", "x.tvl", "-k", "1", "-format", "fasta",
                                 "-t", threads}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdErr, "Tarvolin: warning: 2 records have the name of an earlier record, so rows share a name; the first 'c'\n");
  }
}

// Standard input through a pipe after a file: the blocks kept from the file are read in
// order, by the reader alone, and hold nothing that was found ahead in the file's bytes
// (the line ends of a file of long lines), at every thread count.
TEST(InputListCommand, StandardInputAfterAFileReadsItsOwnLines) {
  const std::string dir = InFolder({{"long.fa", ">a\n" + std::string(160000, 'C') + "\n"},
                                    {"piped.fa", ">b\nAC\nGT\n>c\nGGGCCCAAA\n"},
                                    {"list", "long.fa\n-\n"}});
  for (const char* threads : {"1", "2", "3", "4"}) {
    SCOPED_TRACE(std::string("-t ") + threads);
    const RunResult r = RunToolPiped({"-index", "x.idx", "-input-list", "list", "-o", "x.tvl", "-k", "1", "-format",
                                      "fasta", "-t", threads},
                                     dir, "piped.fa");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdOut + r.stdErr, "");
    EXPECT_EQ(ReadFile(dir + "/x.tvl"),
              "a\t4\t0.00000\t1.99999\n"
              "b\t4\t0.50000\t1.00000\n"
              "c\t4\t0.44444\t1.33333\n");
  }
}

// An input that cannot be read fails the whole run, and the old outputs stay; so does a list
// that cannot be read. A list naming an output is refused before anything is written.
TEST(InputListCommand, AFailedInputLeavesTheOldOutputs) {
  const std::string dir = InFolder({{"a.tvl", kA}, {"x.tvl", "old profile\n"}, {"x.idx", "old index\n"},
                                    {"list", "a.tvl\nmissing.tvl\n"}, {"over", "a.tvl\nx.tvl\n"}});
  const struct {
    const char* name;
    const char* list;
    int status;
    const char* err;
  } cases[] = {
      {"a missing input", "list", 252,
       "-Error when reading the sequence file!\nTarvolin: cannot open 'missing.tvl': No such file or directory\n"},
      {"a missing list", "nolist", 252,
       "-Error when reading the sequence file!\nTarvolin: cannot open 'nolist': No such file or directory\n"},
      {"a list naming the profile", "over", 255,
       "-Error: one file is named as two of -i, -index and -o!\n"
       "Tarvolin: will not write over the input: -input-list names 'x.tvl', which -o names too\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* threads : {"1", "3"}) {
      const RunResult r = RunTool({"-index", "x.idx", "-input-list", c.list, "-o", "x.tvl", "-k", "2", "-t", threads}, dir);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.stdOut + r.stdErr, c.err);
      EXPECT_EQ(ReadFile(dir + "/x.tvl"), "old profile\n");
      EXPECT_EQ(ReadFile(dir + "/x.idx"), "old index\n");
      EXPECT_EQ(LeftTemporaries(dir), std::vector<std::string>{});
    }
  }
}

}  // namespace
