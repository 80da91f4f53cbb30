// End to end: the built tool on small inputs, comparing exit status, standard
// output and both files byte for byte.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

using namespace std::string_literals;

// Runs the built tool on small and generated inputs and compares exit status, output streams and
// written files with what is expected. Each test writes its input to a temporary folder, passes
// the folder to RunTool and reads the results back from it. The tests driven by case tables
// compare with literal text. Those on threads have no literal profile: a reference run supplies
// it, and runs with other thread counts or with standard input must reproduce it.
const std::string kS1K2 =
    "s1\t16\t1.00000\t2.00000\t0.00000\t0.00000\t1.00000\t0.00000\t2.00000\t0.00000\t0.00000\t2.00000\n";

// A profile line with every value 0 but those given by k-mer; the columns follow the index.
std::string LineByKMer(const std::string& name, int k, const std::string& index,
                       const std::map<std::string, std::string>& values) {
  std::istringstream lines(index);
  std::string out = name;
  // The second field is the table size 4^k, which counts both members of a pair: 16 for k 2,
  // although only 10 columns follow.
  out.append("\t").append(std::to_string(1 << (2 * k)));
  std::string row;
  while (std::getline(lines, row)) {
    std::istringstream fields(row);
    std::string id;
    std::string kmer;
    // Takes the first k-mer of the line and leaves the reverse complement that may follow. The
    // keys of values must be such first k-mers, CA and not TG; any other key is silently dropped
    // and its column stays 0.
    fields >> id >> kmer;
    const auto it = values.find(kmer);
    out.append("\t").append(it == values.end() ? "0.00000" : it->second);
  }
  return out.append("\n");
}

struct ProfileCase {
  const char* name;
  int k;
  // A std::string because one input holds a zero byte. That row uses the s suffix, which keeps the
  // bytes after the zero, where a plain literal converted to a string would end.
  std::string input;
  std::string profile;  // "@" + k-mer=value list is expanded through the index
};

// Some rules the rows fix: a header gives no profile line unless a number stands directly before
// the bar and a name after it, a name ends at the first blank, and lines before the first header
// or after a sequence line are ignored.
std::vector<ProfileCase> ProfileCases() {
  // kS1K2 worked through: ACGTTGCA has the 2-mers AC CG GT TT TG GC CA, and the last is not
  // counted. A value is count x weight x 4^k / length, here with 16 / 8 = 2. TT gives column AA 1
  // x 0.5 x 2 = 1, AC and GT together give 2, TG gives column CA 1, and the palindromes CG and GC,
  // with weight 1, give 2 each. The length is that of the sequence line, not the declared one: the
  // ten bases declared as 5 give 5 x 0.5 x 4 / 10 = 1.
  return {
      {"pooled pairs and palindromes", 2, ">8|s1\nACGTTGCA\n", kS1K2},
      {"N in the uncounted last window", 1, ">5|s1\nACGTN\n", "s1\t4\t0.80000\t0.80000\n"},
      {"lower case counts as upper case", 2, ">8|s1\nacgttgca\n", kS1K2},
      {"CR LF line ends", 2, ">8|s1\r\nACGTTGCA\r\n", kS1K2},
      {"lines before the first header and after the sequence line", 2,
       "junk\n\n>8|s1\nACGTTGCA\nGGGGGGGG\nCCCC\n", kS1K2},
      {"empty sequence, and a header at the end", 2, ">0|e\n\n>8|s1\nACGTTGCA\n>4|last\n", kS1K2},
      {"headers without a usable name", 2,
       ">8|\nACGT\n>8\nACGT\n>x|n1\nACGT\n>8 |n2\nACGT\n>8|   \nACGT\n>+|n3\nACGT\n>|n4\nACGT\n>4|ok\nACGT\n",
       "ok\t16\t0.00000\t2.00000\t0.00000\t0.00000\t0.00000\t0.00000\t4.00000\t0.00000\t0.00000\t0.00000\n"},
      {"name ends at a blank", 2, ">8|s1 one two\nACGTTGCA\n", kS1K2},
      {"blanks before the length and the name, and a sign", 2, "> \t-3|\t s1\tx\nACGTTGCA\n", kS1K2},
      {"sequence of k bases", 3, ">3|s\nACG\n", "s\t64" + [] { std::string z; for (int i = 0; i < 32; ++i) z += "\t0.00000"; return z; }() + "\n"},
      {"declared length shorter than the line", 1, ">5|s1\nACGTACGTAC\n", "s1\t4\t1.00000\t0.80000\n"},
      {"declared length huge or negative", 1, ">99999999999|s1\nACGTN\n>-9|s2\nACGTN\n",
       "s1\t4\t0.80000\t0.80000\ns2\t4\t0.80000\t0.80000\n"},
      {"header right after a header", 2, ">8|s1\n>4|s2\nACGT\n",
       "s2\t16\t0.00000\t2.00000\t0.00000\t0.00000\t0.00000\t0.00000\t4.00000\t0.00000\t0.00000\t0.00000\n"},
      {"header longer than 9999 bytes", 1, ">10|" + std::string(12000, 'n') + "\nACGTN\n",
       std::string(12000, 'n') + "\t4\t0.80000\t0.80000\n"},
      {"a zero byte ends the text of a line", 2, ">8|s1\0xx\nACGTTGCA\0GGGG\n"s, kS1K2},
      {"no line feed at the end", 2, ">8|s1\nACGTTGCA", kS1K2},
      {"CR before the last byte at the end", 2, ">8|s1\nACGTTGCA\rG", kS1K2},
      {"empty input", 2, "", ""},
      {"single precision before printing", 6, ">7|s1\nAAATTTA\n", "@AAATTT=585.14288"},
  };
}

TEST(EndToEnd, ProfilesOfSmallInputs) {
  for (const auto& c : ProfileCases()) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/in.fa", c.input);
    const RunResult r = RunTool({"-index", "x.idx", "-i", "in.fa", "-o", "x.tvl", "-k", std::to_string(c.k)}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdOut, "");
    // Inputs with irregular lines may draw warnings, whose wording is not compared here;
    // ProfileOptionsByteForByte compares standard error exactly.
    EXPECT_TRUE(OnlyWarnings(r.stdErr)) << r.stdErr;
    std::string expected = c.profile;
    if (!expected.empty() && expected[0] == '@') {
      const auto eq = expected.find('=');
      // The index can be read only after the run, which writes it. AAATTT is counted once in 7
      // bases and is a palindrome of weight 1, so its value is 4096 / 7 = 585.142857. Held as a
      // float it prints as 585.14288, where a double would print 585.14286.
      expected = LineByKMer("s1", c.k, ReadFile(dir + "/x.idx"), {{expected.substr(1, eq - 1), expected.substr(eq + 1)}});
    }
    EXPECT_EQ(ReadFile(dir + "/x.tvl"), expected);
  }
}

struct FailureCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string stdOut;
  std::string stdErr;   // the cause, on standard error
  std::string profile;  // expected profile bytes; "-" when the file must not exist, "?" when not checked
};

TEST(EndToEnd, FailuresEndWithAnErrorAndANegativeCode) {
  // The index rows show that a failed index does not stop the run: the profile is still written,
  // and the status reports the failure at the end. When both outputs fail, both are reported, the
  // index first. Each status is 252, an exit code of -4 kept to eight bits.
  const std::vector<FailureCase> cases = {
      {"input missing", {"-index", "x.idx", "-i", "nothing.fa", "-o", "x.tvl", "-k", "2"}, 252,
       "-Error when reading the sequence file!\n", "Tarvolin: cannot open 'nothing.fa': No such file or directory\n", "-"},
      {"input is a folder", {"-index", "x.idx", "-i", ".", "-o", "x.tvl", "-k", "2"}, 252,
       "-Error when reading the sequence file!\n", "Tarvolin: cannot read '.': Is a directory\n", "?"},
      // Opens, but every read fails (EIO).
      {"input cannot be read", {"-index", "x.idx", "-i", "/proc/self/mem", "-o", "x.tvl", "-k", "2"}, 252,
       "-Error when reading the sequence file!\n", "Tarvolin: cannot read '/proc/self/mem': Input/output error\n", "?"},
      {"profile on a full device", {"-index", "x.idx", "-i", "in.fa", "-o", "/dev/full", "-k", "2"}, 252,
       "-Error when writing the profile file!\n", "Tarvolin: cannot write '/dev/full': No space left on device\n", "?"},
      {"profile in a missing folder", {"-index", "x.idx", "-i", "in.fa", "-o", "no/x.tvl", "-k", "2"}, 252,
       "-Error when writing the profile file!\n", "Tarvolin: cannot create 'no/x.tvl': No such file or directory\n", "?"},
      // The weights do not depend on the index file: the profile keeps its values.
      {"index on a full device", {"-index", "/dev/full", "-i", "in.fa", "-o", "x.tvl", "-k", "2"}, 252,
       "-Error when saving the index file!\n", "Tarvolin: cannot write '/dev/full': No space left on device\n", kS1K2},
      {"index in a missing folder", {"-index", "no/x.idx", "-i", "in.fa", "-o", "x.tvl", "-k", "2"}, 252,
       "-Error when saving the index file!\n", "Tarvolin: cannot create 'no/x.idx': No such file or directory\n", kS1K2},
      {"index and profile both fail", {"-index", "/dev/full", "-i", "in.fa", "-o", "/dev/full", "-k", "2"}, 252,
       "-Error when saving the index file!\n-Error when writing the profile file!\n", "Tarvolin: cannot write '/dev/full': No space left on device\nTarvolin: cannot write '/dev/full': No space left on device\n", "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/in.fa", ">8|s1\nACGTTGCA\n");
    const RunResult r = RunTool(c.args, dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.stdOut, c.stdOut);
    EXPECT_EQ(r.stdErr, c.stdErr);
    // An input that cannot be opened must not leave a profile behind, not even an empty one.
    if (c.profile == "-") {
      EXPECT_FALSE(FileExists(dir + "/x.tvl"));
    } else if (c.profile != "?") {
      // Rows marked "?" are skipped, because their profile went to another path or the test leaves
      // open whether a file exists once reading has failed.
      EXPECT_EQ(ReadFile(dir + "/x.tvl"), c.profile);
    }
  }
}

TEST(EndToEnd, ExistingOutputsAreOverwritten) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/in.fa", ">8|s1\nACGTTGCA\n");
  // Far longer than the new content, so an output opened without being truncated would keep a tail
  // of x and fail the comparison.
  WriteFile(dir + "/x.tvl", std::string(100000, 'x'));
  WriteFile(dir + "/x.idx", std::string(100000, 'x'));
  const RunResult r = RunTool({"-index", "x.idx", "-i", "in.fa", "-o", "x.tvl", "-k", "2"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir + "/x.tvl"), kS1K2);
  EXPECT_EQ(ReadFile(dir + "/x.idx"),
            "0\tAA\tTT\n1\tAC\tGT\n2\tAT\n3\tAG\tCT\n4\tCA\tTG\n5\tCC\tGG\n7\tCG\n8\tTA\n9\tTC\tGA\n13\tGC\n");
}

}  // namespace

namespace {

struct OptionsCase {
  const char* name;
  std::vector<std::string> options;
  std::string input;
  std::string profile;
  // Compared exactly, so a row that leaves this out demands a run without warnings.
  std::string stdErr = "";
  std::string index = "";  // checked when given
};

const std::string kWarn = "Tarvolin: warning: ";

// In the first row, windows of 5 start every 2 bases of ACGTACGTAA: 1-5, 3-7 and 5-9. The next
// would end at 11, past the 10 bases, and gives no row. Each window is counted like a sequence of
// its own, without its last k-mer: ACGTA gives AC, CG and GT but not TA, so column AC holds 2 and
// CG holds 1.
TEST(EndToEnd, ProfileOptionsByteForByte) {
  // The divisors differ. A frequency is divided by the k-mers counted: ACNGTA without its N and
  // its last base leaves A, C, G, T, so 2 / 4 in each column. A profile value is divided by the
  // whole length: ACgtACGT keeps 2 and 3 counts, giving 2 x 0.5 x 4 / 8 = 0.5 and 0.75. The gc
  // field ignores N: AACGNNGTTa has 3 of 8, or 0.375, though its 9 counted k-mers include both N,
  // read as A.
  const std::vector<OptionsCase> cases = {
      {"overlapping windows as a table of counts", {"-k", "2", "-window", "5", "-step", "2", "-layout", "table", "-values", "count"},
       ">10|s1\nACGTACGTAA\n",
       "name\tlength\tAA\tAC\tAT\tAG\tCA\tCC\tCG\tTA\tTC\tGC\n"
       "s1:1-5\t5\t0\t2\t0\t0\t0\t0\t1\t0\t0\t0\n"
       "s1:3-7\t5\t0\t2\t0\t0\t0\t0\t0\t1\t0\t0\n"
       "s1:5-9\t5\t0\t2\t0\t0\t0\t0\t1\t0\t0\t0\n"},
      {"length filter, skipped N and frequencies", {"-k", "1", "-skip", "n", "-values", "freq", "-min-length", "6"},
       ">4|a\nACGT\n>6|b\nACNGTA\n>7|c\nNNNNNNN\n", "b\t4\t0.5\t0.5\nc\t4\t0\t0\n",
       kWarn + "1 row counted no k-mer (each of its k-mers held a base left out by -skip), the first 'c'\n"},
      {"soft-masked bases left out, profile values over the whole length", {"-k", "1", "-skip", "lower"},
       ">8|s\nACgtACGT\n", "s\t4\t0.50000\t0.75000\n"},
      // k = 1: A/T 4, C/G 3 of 7 windows; k = 2 as a run of k = 2 alone writes it.
      {"two k in one table, each as its own run", {"-k", "1,2", "-layout", "table", "-values", "count"},
       ">8|s1\nACGTTGCA\n",
       "name\tlength\tA\tC\tAA\tAC\tAT\tAG\tCA\tCC\tCG\tTA\tTC\tGC\n"
       "s1\t8\t3\t4\t1\t2\t0\t0\t1\t0\t1\t0\t0\t1\n",
       "", "0\tA\tT\n1\tC\tG\n0\tAA\tTT\n1\tAC\tGT\n2\tAT\n3\tAG\tCT\n4\tCA\tTG\n5\tCC\tGG\n7\tCG\n8\tTA\n9\tTC\tGA\n13\tGC\n"},
      {"k-mers as read, and the fields in the order asked",
       {"-k", "1", "-strand", "forward", "-layout", "table", "-values", "count", "-columns", "kmers,n,gc,length"},
       ">10|s1\nAACGNNGTTa\n",
       "name\tkmers\tn\tgc\tlength\tA\tC\tT\tG\ns1\t9\t2\t0.375\t10\t4\t1\t2\t2\n",
       kWarn + "2 bases outside ACGTacgt (N, IUPAC codes or other bytes) in 1 record were read as A, the first in 's1'\n",
       "0\tA\n1\tC\n2\tT\n3\tG\n"},
      // 2 of 10 bases are N: kept at exactly 0.2, left out below it; a window of N alone has no GC.
      {"-max-n keeps exactly F", {"-k", "1", "-max-n", "0.2", "-layout", "table", "-columns", "n,gc", "-values", "count"},
       ">10|a\nACGTNNACGT\n>10|b\nACGTNNNCGT\n", "name\tn\tgc\tA\tC\na\t2\t0.5\t5\t4\n",
       kWarn + "5 bases outside ACGTacgt (N, IUPAC codes or other bytes) in 2 records were read as A, the first in 'a'\n" +
           kWarn + "1 row was left out by -max-n, having more of its bases outside ACGTacgt than it allows; the first 'b'\n"},
      // A window of N alone is left out; one half N is kept and counted no k-mer.
      {"windows of N: left out by -max-n, or without a k-mer",
       {"-k", "2", "-window", "4", "-skip", "n", "-max-n", "0.5", "-layout", "table", "-columns", "gc,kmers", "-values", "count"},
       ">12|s\nACGTNNNNNNAC\n",
       "name\tgc\tkmers\tAA\tAC\tAT\tAG\tCA\tCC\tCG\tTA\tTC\tGC\n"
       "s:1-4\t0.5\t2\t0\t1\t0\t0\t0\t0\t1\t0\t0\t0\n"
       "s:9-12\t0.5\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n",
       kWarn + "1 row was left out by -max-n, having more of its bases outside ACGTacgt than it allows; the first 's:5-8'\n" +
           kWarn + "1 row counted no k-mer (each of its k-mers held a base left out by -skip), the first 's:9-12'\n"},
  };
  // In the -max-n row, record b has 3 N in 10 bases and is dropped, yet the warning counts its
  // bases too, 2 + 3 = 5. In the window row, NNAC is kept at exactly 0.5, but NN and NA hold an N
  // and AC is the last k-mer, so nothing is counted.
  for (const auto& c : cases) {
    for (const char* threads : {"1", "2", "4"}) {
      SCOPED_TRACE(std::string(c.name) + ", -t " + threads);
      const std::string dir = MakeTempDir();
      WriteFile(dir + "/in.fa", c.input);
      std::vector<std::string> args{"-index", "x.idx", "-i", "in.fa", "-o", "x.tvl", "-t", threads};
      args.insert(args.end(), c.options.begin(), c.options.end());
      const RunResult r = RunTool(args, dir);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.stdOut, "");
      EXPECT_EQ(r.stdErr, c.stdErr);
      EXPECT_EQ(ReadFile(dir + "/x.tvl"), c.profile);
      if (!c.index.empty()) EXPECT_EQ(ReadFile(dir + "/x.idx"), c.index);
    }
  }
}

}  // namespace

namespace {

// Workers: the files and the warnings are the same for every thread count, whatever the
// options and however the input arrives.
// A run that fails while workers are busy ends as a run with one thread does (it once hung).
// Runs args with -t threads in dir: status and both outputs as the one-thread run gave.
void ExpectAsWithOneThread(std::vector<std::string> args, const char* threads, const std::string& dir,
                           const RunResult& one) {
  args.insert(args.end(), {"-t", threads});
  // Writes to the same file names as the reference run, so a caller that compares profiles must
  // read the reference before calling this.
  const RunResult r = RunTool(args, dir);
  EXPECT_EQ(r.status, one.status);
  EXPECT_EQ(r.stdOut, one.stdOut);
  EXPECT_EQ(r.stdErr, one.stdErr);
}

TEST(Threads, FailuresEndAsWithOneThread) {
  const std::string dir = MakeTempDir();
  std::string input;
  // 40 bases in each of 40000 records make 1.6 million, more than the 1 MiB the reader looks at
  // itself, so the workers have ranges in hand when writing fails.
  for (int r = 0; r < 40000; ++r) input += ">40|r" + std::to_string(r) + "\nACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCA\n";
  WriteFile(dir + "/in.fa", input);
  const std::vector<std::vector<std::string>> failures = {
      {"-i", "in.fa", "-o", "/dev/full"},
      {"-i", "/proc/self/mem", "-o", "x.tvl"},
  };
  for (const auto& failure : failures) {
    std::vector<std::string> args{"-index", "x.idx", "-k", "3"};
    args.insert(args.end(), failure.begin(), failure.end());
    const RunResult one = RunTool(args, dir);
    // Without this, a reference run that succeeded would be matched by other successes, and
    // nothing about failures would be shown.
    EXPECT_EQ(one.status, 252);
    for (const char* threads : {"2", "4"}) {
      SCOPED_TRACE(failure[1] + " -t " + threads);
      ExpectAsWithOneThread(args, threads, dir, one);
    }
  }
}

// Short records go to the workers in whole ranges once the reader has looked at 1 MiB of
// sequence itself. Warnings of each kind first met before or after that point (with their
// line numbers), names repeated across ranges and every form come out as with one thread.
TEST(Threads, ShortRecordsAsWithOneThread) {
  const std::string dir = MakeTempDir();
  std::mt19937 rng(31);
  auto bases = [&rng](size_t n) {
    std::string seq(n, 'A');
    for (auto& c : seq) c = "ACGTACGTacgtN"[rng() % 13];
    return seq;
  };
  for (const std::string form : {"tvl", "fasta", "fastq"}) {
    std::string input;
    for (int r = 0; r < 14000; ++r) {
      // Sequences have 60 to 179 bases, about 119.5 on average, so 9000 records hold about 1075000
      // bases, just above 1 MiB (1048576). Shorter sequences would need a higher record number
      // here.
      const bool late = r > 9000;  // past the reader's first MiB
      const std::string seq = bases(60 + rng() % 120);
      // Names met again in other ranges, and a few met many times.
      std::string name = r % 1009 == 0 ? "r" + std::to_string(r / 2) : "r" + std::to_string(r);
      // Gives 67 of the records one of the five names d0 to d4, while the line above makes single
      // repeats: record 1009 is called r504, like record 504.
      if (r % 211 == 0) name = "d" + std::to_string(r % 5);
      if (form == "fasta") {
        input += ">" + name + (r % 3 == 0 ? " a description\n" : "\n");
        input += seq.substr(0, 50) + "\n" + seq.substr(50) + (r % 7 == 0 ? "\r\n" : "\n");
        if (late && r % 1201 == 0) input += ">\n";
        continue;
      }
      if (form == "fastq") {
        // Quality lines that start with '@' or '+', and records cut short.
        std::string quality(seq.size(), r % 5 == 0 ? '@' : r % 5 == 1 ? '+' : 'I');
        if (late && r % 1103 == 0) quality.pop_back();
        input += "@" + name + (r % 7 == 0 ? "\r\n" : "\n") + seq + "\n+\n" + quality + "\n";
        if (late && r % 1301 == 0) input += "@\nACGT\n";
        if (late && r % 997 == 0) input += "a stray line\n";
        continue;
      }
      const size_t declared = r % 501 == 0 ? seq.size() + 1 : seq.size();
      input += ">" + std::to_string(declared) + "|" + name + (r % 7 == 0 ? "\r\n" : "\n") + seq + "\n";
      if (late && r % 997 == 0) input += "a stray line\n";
      if (late && r % 1301 == 0) input += ">12|\nACGT\n";
      if (r % 1733 == 0) input += ">0|empty" + std::to_string(r) + "\n\n";
      if (late && r % 2503 == 0) input += ">8|lost\n";  // the next header is its sequence
    }
    WriteFile(dir + "/in.fa", input);
    for (const char* k : {"4", "1"}) {
      std::vector<std::string> args{"-index", "x.idx", "-i", "in.fa", "-o", "x.tvl", "-k", k};
      if (form != "tvl") args.insert(args.end(), {"-format", form});
      const RunResult one = RunTool(args, dir);
      // Read now, because the runs below write to the same x.tvl.
      const std::string profile = ReadFile(dir + "/x.tvl");
      // Shows that the input does provoke this warning; otherwise all runs could agree simply by
      // not giving it.
      EXPECT_NE(one.stdErr.find("the name of an earlier record"), std::string::npos);
      for (const char* threads : {"2", "3", "4"}) {
        SCOPED_TRACE(form + ", k " + k + ", -t " + threads);
        ExpectAsWithOneThread(args, threads, dir, one);
        EXPECT_EQ(ReadFile(dir + "/x.tvl"), profile);
      }
    }
  }
}

// A script that read the first line of a file before handing it on as standard input: the
// input is the rest, with any thread count, as if the rest were the file.
TEST(Threads, StandardInputLeftPartReadIsReadFromThere) {
  const std::string dir = MakeTempDir();
  std::string rest;
  for (int r = 0; r < 3000; ++r) rest += ">40|r" + std::to_string(r) + "\nACGTTGCAACGTTGCAACGTTGCAACGTTGCAACGTTGCA\n";
  WriteFile(dir + "/in.fa", "# a comment line for the script\n" + rest);
  WriteFile(dir + "/rest.fa", rest);
  const RunResult whole = RunTool({"-index", "x.idx", "-i", "rest.fa", "-o", "rest.tvl", "-k", "3"}, dir);
  ASSERT_EQ(whole.status, 0);
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(std::string("-t ") + threads);
    const std::string tool = std::string(TARVOLIN_EXE) + " -index x.idx -i - -o x.tvl -k 3 -t " + threads;
    // The shell's read takes one line and leaves the file offset just behind it. The braces put
    // both commands under one redirection, so the tool inherits that offset. It has to start there
    // and not at byte 0, even though standard input is a regular file that can be read from any
    // position.
    const RunResult r = RunProgram({"/bin/sh", "-c", "{ read -r line; " + tool + "; } < in.fa"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdErr, whole.stdErr);
    EXPECT_EQ(ReadFile(dir + "/x.tvl"), ReadFile(dir + "/rest.tvl"));
  }
}

TEST(Threads, SameOutputForAnyCount) {
  const std::string dir = MakeTempDir();
  const std::string example = std::string(TARVOLIN_SOURCE_DIR) + "/examples/Example.fasta";
  std::string input = ReadFile(example);
  input += ">12|dup\nACGTNNACGTAC\n>12|dup\nacgtnnACGTAC\n";  // warnings that depend on counting
  WriteFile(dir + "/in.fa", input);
  // Windows of 2000 bases starting every 700 overlap, so one base can count in up to three rows.
  // -min-length 1000 leaves out the two short records added above.
  const std::vector<std::vector<std::string>> optionSets = {
      {"-k", "4"},
      {"-k", "6", "-layout", "table", "-values", "freq"},
      {"-k", "3", "-window", "2000", "-step", "700", "-skip", "n"},
      {"-k", "2", "-min-length", "1000", "-values", "count"},
  };
  for (const auto& options : optionSets) {
    std::string first;
    std::string firstErr;
    for (const char* threads : {"1", "2", "3", "4"}) {
      for (const bool fromStdin : {false, true}) {
        SCOPED_TRACE(options[1] + " " + threads + (fromStdin ? " stdin" : ""));
        std::vector<std::string> args{"-index", "x.idx", "-i", fromStdin ? "-" : "in.fa", "-o", "x.tvl", "-t", threads};
        args.insert(args.end(), options.begin(), options.end());
        const RunResult r = RunTool(args, dir, fromStdin ? input : "");
        EXPECT_EQ(r.status, 0);
        // The first run, with one thread and a named file, sets the reference. An empty profile
        // would make each later run look like the first and skip the comparison, which is why it
        // is checked for being non-empty.
        if (first.empty()) {
          first = ReadFile(dir + "/x.tvl");
          firstErr = r.stdErr;
          EXPECT_FALSE(first.empty());
        } else {
          EXPECT_EQ(ReadFile(dir + "/x.tvl"), first);
          EXPECT_EQ(r.stdErr, firstErr);
        }
      }
    }
  }
}

}  // namespace
