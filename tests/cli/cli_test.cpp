// The command line: what is accepted, what is rejected, and what a rejection prints.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classic/state.h"
#include "cli/Tarvolin.h"
#include "test_util.h"

namespace {

// Checks the command line at two levels. Some tests start the tool through RunTool in a temporary
// folder and judge it by exit status, both output streams and the files left there; the largest of
// them is driven by a table of argument lists. The others call ParseARGV in this process through
// Parse and read the settings it leaves in globals such as egFileSeq and egKMer. Those globals
// outlast a call, so Parse resets them first.
struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  // Given without the "Tarvolin: " prefix and the line feed, which the test adds before comparing.
  // Only a null pointer means accepted; an empty string would still expect a rejection.
  const char* cause;  // the line that says why it is refused; null when it is accepted
};

// Every case has a readable input file "a.fa", lists of inputs (list: a.fa; empty; twice:
// standard input twice; piped: a.fa and standard input; tab: a path with a tab) and writable
// outputs in its folder.
const std::vector<CommandCase> kCommandCases = {
    {"no arguments", {}, "-index is required"},
    {"one argument", {"-k"}, "-index is required"},
    {"usage example", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "5", "-w", "1000"}, nullptr},
    {"k is 1", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "1"}, nullptr},
    {"k is 6", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "6"}, nullptr},
    {"any order", {"-k", "3", "-o", "x.tvl", "-w", "7", "-i", "a.fa", "-index", "x.idx"}, nullptr},
    {"k is 7", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "7"}, "-k takes 1 to 6, not '7'"},
    {"k is 0", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "0"}, "-k takes 1 to 6, not '0'"},
    {"k is -1", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "-1"}, "-k takes 1 to 6, not '-1'"},
    {"k is a word", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "five"}, "-k takes 1 to 6, not 'five'"},
    {"k beyond int", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "4294967297"}, "-k takes 1 to 6, not '4294967297'"},
    {"k with trailing text", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", " 5x"}, nullptr},
    {"k with leading zero", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "+04"}, nullptr},
    {"k missing", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl"}, "-k is required"},
    {"index missing", {"-i", "a.fa", "-o", "x.tvl", "-k", "4"}, "-index is required"},
    {"input missing", {"-index", "x.idx", "-o", "x.tvl", "-k", "4"}, "-i is required"},
    {"output missing", {"-index", "x.idx", "-i", "a.fa", "-k", "4"}, "-o is required"},
    {"index last without value", {"-i", "a.fa", "-o", "x.tvl", "-k", "5", "-index"}, "-index is required"},
    {"empty index value", {"-index", "", "-i", "a.fa", "-o", "x.tvl", "-k", "5"}, "-index is required"},
    {"longer option name", {"-index2", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "5"}, "-index is required"},
    {"stray arguments", {"stray", "-index", "x.idx", "-i", "a.fa", "x", "-o", "x.tvl", "-k", "5", "y"}, nullptr},
    {"k repeated, last wins", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "9", "-k", "2"}, nullptr},
    {"format tvl", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-format", "tvl"}, nullptr},
    {"format fasta", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-format", "fasta"}, nullptr},
    {"format fastq", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-format", "fastq"}, nullptr},
    {"format unknown", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-format", "fastx"}, "-format takes tvl, fasta, fastq or auto (or fa, fq), not 'fastx'"},
    {"format empty", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-format", ""}, "-format takes tvl, fasta, fastq or auto (or fa, fq), not ''"},
    {"format upper case", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-format", "FASTA"}, nullptr},
    {"format fa", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-format", "fa"}, nullptr},
    {"format Fq", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-format", "Fq"}, nullptr},
    {"format auto", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-format", "auto"}, nullptr},
    {"every profile option", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-min-length", "0", "-window",
                              "3", "-step", "1", "-values", "freq", "-skip", "lower", "-layout", "table"}, nullptr},
    {"window one more than k", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-window", "3"}, nullptr},
    {"window equal to k", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-window", "2"}, "-window takes a length above k (2), not '2'"},
    {"window with a unit", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-window", "5kb"}, "-window takes a number of bases from 2 to 2147483647, not '5kb'"},
    {"step without window", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-step", "5"}, "-step is only for windows: it needs -window"},
    {"step zero", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-window", "10", "-step", "0"}, "-step takes a number of bases from 1 to 1099511627776, not '0'"},
    {"min-length negative", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-min-length", "-1"}, "-min-length takes a number of bases from 0 to 1099511627776, not '-1'"},
    {"min-length empty", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-min-length", ""}, "-min-length takes a number of bases from 0 to 1099511627776, not ''"},
    {"values unknown", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-values", "percent"}, "-values takes profile, count, freq or clr, not 'percent'"},
    {"clr with a pseudocount", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-values", "clr", "-pseudocount", "0.01"}, nullptr},
    {"pseudocount 1e-3", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-pseudocount", "1e-3"}, nullptr},
    {"pseudocount zero", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-pseudocount", "0"}, "-pseudocount takes a number above 0 (at most 1000000000), not '0'"},
    {"pseudocount negative", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-pseudocount", "-1"}, "-pseudocount takes a number above 0 (at most 1000000000), not '-1'"},
    {"pseudocount not a number", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-pseudocount", "1x"}, "-pseudocount takes a number above 0 (at most 1000000000), not '1x'"},
    {"pseudocount not finite", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-pseudocount", "inf"}, "-pseudocount takes a number above 0 (at most 1000000000), not 'inf'"},
    {"skip upper case", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-skip", "N"}, "-skip takes none, n or lower, not 'N'"},
    {"part 2 of 2", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-part", "2/2"}, nullptr},
    {"part 0", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-part", "0/2"}, "-part takes I/N with 1 <= I <= N <= 1000000, not '0/2'"},
    {"part beyond the parts", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-part", "3/2"}, "-part takes I/N with 1 <= I <= N <= 1000000, not '3/2'"},
    {"part without a count", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-part", "1"}, "-part takes I/N with 1 <= I <= N <= 1000000, not '1'"},
    {"threads", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-t", "3"}, nullptr},
    {"threads 0: every processor", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-t", "0"}, nullptr},
    {"threads beyond 256", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-t", "257"}, "-t takes 0 to 256, not '257'"},
    {"threads negative", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-t", "-2"}, "-t takes 0 to 256, not '-2'"},
    {"layout unknown", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-layout", "csv"}, "-layout takes tvl or table, not 'csv'"},
    {"k list in a table", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2,3,4", "-layout", "table"}, nullptr},
    {"k range in a table", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "1-6", "-layout", "table"}, nullptr},
    {"k list and range", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2,4-6", "-layout", "table"}, nullptr},
    {"k list of one k needs no table", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "3,3"}, nullptr},
    {"k list without a table", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2,3"}, "-k with several values needs -layout table"},
    {"k range without a table", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "1-6"}, "-k with several values needs -layout table"},
    {"k list beyond 6: the decimal rule", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "7,8", "-layout", "table"}, "-k takes 1 to 6, not '7,8'"},
    {"k range backwards: the decimal rule", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "5-2"}, nullptr},
    {"window above the largest k", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2,5", "-layout", "table", "-window", "5"}, "-window takes a length above k (5), not '5'"},
    {"strand forward", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-strand", "forward"}, nullptr},
    {"strand unknown", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-strand", "reverse"}, "-strand takes both or forward, not 'reverse'"},
    {"columns", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-layout", "table", "-columns", "gc,n,kmers,length"}, nullptr},
    {"columns without a table", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-columns", "gc"}, "-columns needs -layout table"},
    {"columns twice the same", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-layout", "table", "-columns", "gc,gc"}, "-columns takes a list of length, gc, n, kmers and file, each once (as gc,n), not 'gc,gc'"},
    {"columns empty word", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-layout", "table", "-columns", "gc,"}, "-columns takes a list of length, gc, n, kmers and file, each once (as gc,n), not 'gc,'"},
    {"max-n 0", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-max-n", "0"}, nullptr},
    {"max-n 1", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-max-n", "1"}, nullptr},
    {"max-n above 1", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-max-n", "1.5"}, "-max-n takes a fraction from 0 to 1, not '1.5'"},
    {"max-n a percentage", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2", "-max-n", "10%"}, "-max-n takes a fraction from 0 to 1, not '10%'"},
    {"a profile named .xz", {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl.xz", "-k", "2"}, "-o 'x.tvl.xz': xz is read but not written; name the file .gz, .bgz or .zst to write it compressed, or without them for plain text"},
    {"an input list", {"-index", "x.idx", "-input-list", "list", "-o", "x.tvl", "-k", "2"}, nullptr},
    {"an input list and -i", {"-index", "x.idx", "-i", "a.fa", "-input-list", "list", "-o", "x.tvl", "-k", "2"}, "-i and -input-list cannot both be given: name the inputs with one"},
    {"two input lists", {"-index", "x.idx", "-input-list", "list", "-input-list", "list", "-o", "x.tvl", "-k", "2"}, "-input-list is given 2 times: one list names every input"},
    {"an empty input list", {"-index", "x.idx", "-input-list", "empty", "-o", "x.tvl", "-k", "2"}, "-input-list 'empty' names no input"},
    {"standard input twice in a list", {"-index", "x.idx", "-input-list", "twice", "-o", "x.tvl", "-k", "2"}, "-input-list names standard input ('-') more than once"},
    {"a list in parts with standard input", {"-index", "x.idx", "-input-list", "piped", "-o", "x.tvl", "-k", "2", "-part", "1/2"}, "-part needs every input of -input-list to be a regular file: standard input or a pipe cannot be split ('-')"},
    {"a list in parts", {"-index", "x.idx", "-input-list", "list", "-o", "x.tvl", "-k", "2", "-part", "1/2"}, nullptr},
    {"the file column of a path with a tab", {"-index", "x.idx", "-input-list", "tab", "-o", "x.tvl", "-k", "2", "-layout", "table", "-columns", "file"}, "-columns file cannot write the path 'a\tb.fa': it holds a tab"},
    {"an index named .bz2", {"-index", "x.idx.bz2", "-i", "a.fa", "-o", "x.tvl", "-k", "2"}, "-index 'x.idx.bz2': bz2 is read but not written; name the file .gz, .bgz or .zst to write it compressed, or without them for plain text"},
};

TEST(CommandLine, AcceptsOrRejectsAsARunShows) {
  for (const auto& c : kCommandCases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row: a rejection is checked by the absence of x.idx and x.tvl, so
    // files left by an earlier accepted row would make it fail.
    const std::string dir = MakeTempDir();
    // One record named s with four bases. Rows with -k 5 or -k 6 ask for k-mers longer than this
    // sequence and are still expected to exit 0, so a record too short to count is no error.
    WriteFile(dir + "/a.fa", ">4|s\nACGT\n");
    // Only the first element names std::pair: the loop takes the element type from it, and the
    // bare braces after it could not supply one. The list called empty holds one blank line, which
    // must count as naming no input. The path in the list called tab is not created, so its row
    // shows the tab being refused, not a missing file.
    for (const auto& [list, text] : {std::pair{"list", "a.fa\n"}, {"empty", "\n"}, {"twice", "-\n-\n"},
                                     {"piped", "a.fa\n-\n"}, {"tab", "a\tb.fa\n"}})
      WriteFile(dir + "/" + list, text);
    const RunResult r = RunTool(c.args, dir);
    if (c.cause == nullptr) {
      EXPECT_EQ(r.status, 0);
      // Standard error is not checked for accepted rows, so a run that succeeds with warnings
      // passes.
      EXPECT_EQ(r.stdOut, "");
      EXPECT_TRUE(FileExists(dir + "/x.idx"));
      EXPECT_TRUE(FileExists(dir + "/x.tvl"));
    } else {
      // An exit status keeps only the low eight bits of the code, so -1 is seen as 255. A run that
      // is accepted and then fails ends with 252 instead, which is -4 in the same form.
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.stdOut, std::string("-Error in parameter range!\n") + kUsageText);
      // The cause comes last, after any warnings.
      EXPECT_TRUE(r.stdErr.ends_with(std::string("Tarvolin: ") + c.cause + "\n")) << r.stdErr;
      // A refused command line must leave no output behind, even when the reason is found only
      // inside an input list, such as a second "-" in the list called twice.
      EXPECT_FALSE(FileExists(dir + "/x.idx"));
      EXPECT_FALSE(FileExists(dir + "/x.tvl"));
    }
  }
}

// -index - writes the index to standard output, and the messages go to standard error;
// both outputs there cannot be.
TEST(CommandLine, TheIndexOnStandardOutput) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/a.fa", ">4|s\nACGT\n");
  const RunResult r = RunTool({"-index", "-", "-i", "a.fa", "-o", "x.tvl", "-k", "1"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdOut, "0\tA\tT\n1\tC\tG\n");
  // Four bases give four windows of k 1, and the last window is not counted. That leaves A, C and
  // G: 1 for the A/T column and 2 for C/G. Each count is multiplied by the pair weight 0.5 and by
  // 4^k / length = 4 / 4, which gives 0.5 and 1.0. The second field is the table size 4^k, not the
  // length, though both are 4 here.
  EXPECT_EQ(ReadFile(dir + "/x.tvl"), "s\t4\t0.50000\t1.00000\n");
  EXPECT_FALSE(FileExists(dir + "/-"));
  // b.fa does not exist, yet the index still comes out in full, so a reader of standard output
  // must look at the status to learn that the run failed.
  const RunResult missing = RunTool({"-index", "-", "-i", "b.fa", "-o", "x.tvl", "-k", "1"}, dir);
  EXPECT_EQ(missing.status, 252);
  EXPECT_EQ(missing.stdOut, "0\tA\tT\n1\tC\tG\n");
  // The error line, which otherwise goes to standard output, moves to standard error here so that
  // it cannot mix with the index text.
  EXPECT_EQ(missing.stdErr, "-Error when reading the sequence file!\nTarvolin: cannot open 'b.fa': No such file or directory\n");
  const RunResult both = RunTool({"-index", "-", "-i", "a.fa", "-o", "-", "-k", "1"}, dir);
  EXPECT_EQ(both.status, 255);
  // -index - keeps standard output free of messages even in a rejection, so the usage text is
  // expected on standard error instead.
  EXPECT_EQ(both.stdOut, "");
  EXPECT_EQ(both.stdErr, std::string("-Error in parameter range!\n") + kUsageText +
                             "Tarvolin: -index - and -o - cannot both be standard output\n");
}

// Runs ParseARGV in this process on args, which are given without the program name. args is taken
// by value because the name is inserted into it and argv points into its strings. Those strings
// are gone when this returns, while the tests read the settings afterwards.
void Parse(std::vector<std::string> args) {
  // Path options append to what is already stored, so without the reset a second call would start
  // from the paths of the first.
  ResetSettings();
  // Must come before the pointers are collected, because inserting at the front moves the strings
  // and can invalidate earlier data() pointers.
  args.insert(args.begin(), "Tarvolin");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ParseARGV(static_cast<int>(argv.size()), argv.data());
}

TEST(CommandLine, ValuesAreAppendedAndRescanned) {
  // A repeated path option joins its values, so a and b become ab, while a repeated number keeps
  // the last one. 99999999999 does not fit in an int and is held at the largest int, 2147483647.
  Parse({"-i", "a", "-i", "b", "-k", "3", "-k", "5", "-w", "99999999999"});
  EXPECT_EQ(egFileSeq, "ab");
  EXPECT_EQ(egKMer, 5);
  EXPECT_EQ(egWindowSize, 2147483647);

  // The value of -i is examined as an option name too.
  Parse({"-i", "-o", "out.txt"});
  // "-o" is stored as the input path and then read again as an option name, which takes out.txt as
  // its value. A parser that stepped over values would leave egFileOut without it.
  EXPECT_EQ(egFileSeq, "-o");
  EXPECT_EQ(egFileOut, "out.txt");

  // The value is far outside the accepted 1 to 6, yet it is stored, held at the smallest int, and
  // the option after it is still read.
  Parse({"-k", "-99999999999", "-index", "x"});
  // Written as a difference because 2147483648 does not fit in an int, so negating that literal
  // would give a wider type.
  EXPECT_EQ(egKMer, -2147483647 - 1);
  EXPECT_EQ(egFileIdx, "x");
}

// Two values of 20000 characters join into a path of 40000. Nothing may cut the stored text, and
// the option after it must still be read.
TEST(CommandLine, LongPathValuesAreKeptWhole) {
  const std::string longName(20000, 'p');
  Parse({"-o", longName, "-o", longName, "-index", "idx"});
  EXPECT_EQ(egFileOut, longName + longName);
  EXPECT_EQ(egFileIdx, "idx");
}

}  // namespace

namespace {

// Each row must end with an ordinary status and message, however large its arguments. The rows
// share one folder, so outputs of an earlier row may remain; only status and standard output are
// compared.
TEST(CommandLine, HostileArgumentsNeverCrash) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/a.fa", ">4|s\nACGT\n");
  // On Linux a single argument may hold up to 128 KiB, so the program can still be started with
  // this one, but a path may hold only 4096 bytes, so opening it fails. The error therefore comes
  // from the run and not from starting the process.
  const std::string longPath(100000, 'p');
  // ACGT has the 2-mers AC, CG and GT, and the last is not counted. AC is one of a pair and gives
  // 1 x 0.5 x 16 / 4 = 2, while CG is its own reverse complement, weighs 1 and gives 4.
  const std::string profile = "s\t16\t0.00000\t2.00000\t0.00000\t0.00000\t0.00000\t0.00000\t4.00000\t0.00000\t0.00000"
                              "\t0.00000\n";
  struct Hostile {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string stdOut;
  };
  // Arguments that are neither options nor values are passed over, so the eight real ones at the
  // end must still be found behind 20000 others.
  std::vector<std::string> many(20000, "stray");
  many.insert(many.end(), {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "-k", "2"});
  std::vector<std::string> repeated;
  // The values join into one path of 5000 letters a. No such file exists, so this ends as a
  // reading error, not a parameter error.
  for (int i = 0; i < 5000; ++i) repeated.insert(repeated.end(), {"-i", "a"});
  repeated.insert(repeated.end(), {"-index", "x.idx", "-o", "x.tvl", "-k", "2"});
  // The long path stands for the input, the profile and the index in turn, and the error line must
  // name the one that failed. In the last row the white space around the 2 is ignored.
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
  // The input holds the same record as a.fa, so the same profile is expected. The blanks, tab and
  // line feeds belong to the names and must not be trimmed.
  const RunResult r = RunTool({"-index", "in dex\n", "-i", "in put\n.fa", "-o", "out\tput\n", "-k", "2"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir + "/out\tput\n"), profile);
  EXPECT_TRUE(FileExists(dir + "/in dex\n"));
}

}  // namespace
