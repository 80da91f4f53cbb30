// The command line: what is accepted, what is rejected, and what a rejection prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Tarvolin.h"
#include "state.h"
#include "test_util.h"

namespace {

// Checks the command line in two ways. The table of cases and the long or odd arguments go through
// whole runs of the tool, judged by exit status, standard output and the files left behind. The
// finer rules, such as joined paths and clamped numbers, are checked by calling ParseARGV in the
// test process and reading the eg... globals it fills. Those globals outlive a call and path
// values are appended to them, so such tests go through Parse, which resets them first.
struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  // Chooses between two full sets of expectations: status 0 with both outputs present, or status
  // 255 with the usage text and neither output.
  bool accepted;
};

// Every case has a readable input file "a.fa" and writable outputs in its folder.
const std::vector<CommandCase> kCommandCases = {
    {"no arguments", {}, false},
    {"one argument", {"-k"}, false},
    {"usage example", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "5", "-w", "1000"}, true},
    {"k is 1", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "1"}, true},
    {"k is 6", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "6"}, true},
    {"any order", {"-k", "3", "-o", "x.tvl", "-w", "7", "-i", "a.fa", "-index", "x.idx"}, true},
    {"k is 7", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "7"}, false},
    {"k is 0", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "0"}, false},
    {"k is -1", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "-1"}, false},
    {"k is a word", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "five"}, false},
    {"k beyond int", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "4294967297"}, false},
    {"k with trailing text", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", " 5x"}, true},
    {"k with leading zero", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "+04"}, true},
    {"k missing", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl"}, false},
    {"index missing", {"-i", "a.fa", "-o", "x.tvl", "-k", "4"}, false},
    {"input missing", {"-index", "x.idx", "-o", "x.tvl", "-k", "4"}, false},
    {"output missing", {"-index", "x.idx", "-i", "a.fa", "-k", "4"}, false},
    {"index last without value", {"-i", "a.fa", "-o", "x.tvl", "-k", "5", "-index"}, false},
    {"empty index value", {"-index", "", "-i", "a.fa", "-o", "x.tvl", "-k", "5"}, false},
    {"longer option name", {"-index2", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "5"}, false},
    {"stray arguments", {"stray", "-index", "x.idx", "-i", "a.fa", "x", "-o", "x.tvl", "-k", "5", "y"}, true},
    {"k repeated, last wins", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "9", "-k", "2"}, true},
    {"format tvl", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-format", "tvl"}, true},
    {"format fasta", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-format", "fasta"}, true},
    {"format fastq", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-format", "fastq"}, true},
    {"format unknown", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-format", "fastx"}, false},
    {"format empty", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-format", ""}, false},
    {"format upper case", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-format", "FASTA"}, false},
    {"every profile option", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-min-length", "0", "-window",
                              "3", "-step", "1", "-values", "freq", "-skip", "lower", "-layout", "table"}, true},
    {"window one more than k", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-window", "3"}, true},
    {"window equal to k", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-window", "2"}, false},
    {"window with a unit", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-window", "5kb"}, false},
    {"step without window", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-step", "5"}, false},
    {"step zero", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-window", "10", "-step", "0"}, false},
    {"min-length negative", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-min-length", "-1"}, false},
    {"min-length empty", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-min-length", ""}, false},
    {"values unknown", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-values", "percent"}, false},
    {"skip upper case", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-skip", "N"}, false},
    {"part 2 of 2", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-part", "2/2"}, true},
    {"part 0", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-part", "0/2"}, false},
    {"part beyond the parts", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-part", "3/2"}, false},
    {"part without a count", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-part", "1"}, false},
    {"threads", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-t", "3"}, true},
    {"threads 0: every processor", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-t", "0"}, true},
    {"threads beyond 256", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-t", "257"}, false},
    {"threads negative", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-t", "-2"}, false},
    {"layout unknown", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-layout", "csv"}, false},
};

// Numbers are clamped and not wrapped, which the case 'k beyond int' depends on: 4294967297 is
// 2^32 + 1, so cut to 32 bits it would become 1, a valid k, and the run would be accepted.
TEST(CommandLine, AcceptsOrRejectsAsARunShows) {
  for (const auto& c : kCommandCases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that an output found or not found afterwards is due to this
    // run and not to an earlier one.
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/a.fa", ">4|s\nACGT\n");
    const RunResult r = RunTool(c.args, dir);
    if (c.accepted) {
      // Standard error is not compared: accepted cases may still warn, as those with stray
      // arguments or -w do.
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.stdOut, "");
      EXPECT_TRUE(FileExists(dir + "/x.idx"));
      EXPECT_TRUE(FileExists(dir + "/x.tvl"));
    } else {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.stdOut, std::string("-Error in parameter range!\n") + kUsageText);
      // A rejected command line must not even create an empty output, so the refusal has to come
      // before the outputs are opened.
      EXPECT_FALSE(FileExists(dir + "/x.idx"));
      EXPECT_FALSE(FileExists(dir + "/x.tvl"));
    }
  }
}

// Puts back the six settings below and no others, so a test that reads another setting cannot
// count on a fresh value from here. The paths have to be emptied because ParseARGV appends to
// them: without this the second Parse in a test would give 'ab-o' where '-o' is expected.
void ResetSettings() {
  egFileIdx.clear();
  egFileSeq.clear();
  egFileOut.clear();
  egFormat = "tvl";
  egKMer = 0;
  egWindowSize = 0;
}

// Takes the arguments by value because argv needs writable characters, which point into this copy
// and are gone when Parse returns.
void Parse(std::vector<std::string> args) {
  ResetSettings();
  // Stands in for the program name at argv[0]. It must go in before the pointers are taken, since
  // the insertion moves the strings and would leave earlier pointers invalid.
  args.insert(args.begin(), "Tarvolin");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ParseARGV(static_cast<int>(argv.size()), argv.data());
}

// Paths are joined ('a' and 'b' give 'ab'), while for numbers the last value wins. The -w value is
// too large for an int and is clamped to its maximum, 2147483647.
TEST(CommandLine, ValuesAreAppendedAndRescanned) {
  Parse({"-i", "a", "-i", "b", "-k", "3", "-k", "5", "-w", "99999999999"});
  EXPECT_EQ(egFileSeq, "ab");
  EXPECT_EQ(egKMer, 5);
  EXPECT_EQ(egWindowSize, 2147483647);

  // The value of -i is examined as an option name too.
  Parse({"-i", "-o", "out.txt"});
  // The scan moves on by one argument, not two: '-o' is first taken as the value of -i, then
  // looked at again as an option that takes 'out.txt'.
  EXPECT_EQ(egFileSeq, "-o");
  EXPECT_EQ(egFileOut, "out.txt");

  Parse({"-k", "-99999999999", "-index", "x"});
  // The smallest int, written as a difference because 2147483648 does not fit an int. The clamped
  // value is stored although no run would accept it as k.
  EXPECT_EQ(egKMer, -2147483647 - 1);
  EXPECT_EQ(egFileIdx, "x");
}

TEST(CommandLine, LongPathValuesAreKeptWhole) {
  // Given twice, this makes a path of 40000 characters, which a buffer of fixed size could cut
  // short. The -index value after it shows that the next setting is still read properly.
  const std::string longName(20000, 'p');
  Parse({"-o", longName, "-o", longName, "-index", "idx"});
  EXPECT_EQ(egFileOut, longName + longName);
  EXPECT_EQ(egFileIdx, "idx");
}

}  // namespace

namespace {

TEST(CommandLine, HostileArgumentsNeverCrash) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/a.fa", ">4|s\nACGT\n");
  const std::string longPath(100000, 'p');
  // The row for ACGT with k = 2: the name, 16 = 4^2 possible 2-mers, then ten values. Ten remain
  // when a 2-mer shares its value with its reverse complement: 4 are their own, and the other 12
  // form 6 pairs.
  const std::string profile = "s\t16\t0.00000\t2.00000\t0.00000\t0.00000\t0.00000\t0.00000\t4.00000\t0.00000\t0.00000"
                              "\t0.00000\n";
  struct Hostile {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string stdOut;
  };
  // The strays come before the options, so the scan has to pass all 20000 of them and still find a
  // complete command line.
  std::vector<std::string> many(20000, "stray");
  many.insert(many.end(), {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2"});
  std::vector<std::string> repeated;
  // Joined, these make one path of 5000 letters 'a'. No such file exists, so the run fails on
  // reading and not on its arguments.
  for (int i = 0; i < 5000; ++i) repeated.insert(repeated.end(), {"-i", "a"});
  repeated.insert(repeated.end(), {"-index", "x.idx", "-o", "x.tvl", "-k", "2"});
  // The cases share one folder, and files left by one may be there for the next, so only the
  // status and standard output are compared. With three of the paths too long in turn, the error
  // line tells which file the run failed on.
  const std::vector<Hostile> cases = {
      {"input path of 100000 characters", {"-index", "x.idx", "-i", longPath, "-o", "x.tvl", "-k", "2"}, 252,
       "-Error when reading the sequence file!\n"},
      {"profile path of 100000 characters", {"-index", "x.idx", "-i", "a.fa", "-o", longPath, "-k", "2"}, 252,
       "-Error when writing the profile file!\n"},
      {"index path of 100000 characters", {"-index", longPath, "-i", "a.fa", "-o", "x.tvl", "-k", "2"}, 252,
       "-Error when saving the index file!\n"},
      {"twenty thousand stray arguments", many, 0, ""},
      {"five thousand input options, joined", repeated, 252, "-Error when reading the sequence file!\n"},
      {"k with blanks and a newline", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", " \n 2\n"}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = RunTool(c.args, dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.stdOut, c.stdOut);
  }

  // Paths with blanks and line feeds are ordinary names.
  WriteFile(dir + "/in put\n.fa", ">4|s\nACGT\n");
  const RunResult r = RunTool({"-index", "in dex\n", "-i", "in put\n.fa", "-o", "out\tput\n", "-k", "2"}, dir);
  EXPECT_EQ(r.status, 0);
  // Comparing the full row shows that the input with the odd name was really read and that the
  // profile landed under exactly the name given.
  EXPECT_EQ(ReadFile(dir + "/out\tput\n"), profile);
  EXPECT_TRUE(FileExists(dir + "/in dex\n"));
}

}  // namespace
