// Warnings on standard error: each surprising input or command line gives its line, a
// clean run gives none, and the profile and exit status stay as they were.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "report/names.h"
#include "report/warnings.h"
#include "test_util.h"

namespace {

// Checks what the tool prints on standard error and which status it ends with. WarningCases builds
// a table of small inputs with the exact text expected, put together from kW and kNoHeaderCause,
// and one test runs the tool on each row in a new folder. Further tests run a rejected command
// line and the help and version requests. The last one starts no process: it feeds names to a
// NameCheck and reads the result from a WarningTally, so it can use far more names than the
// table's inputs hold.
struct WarningCase {
  const char* name;
  // Added after the base arguments, and the order matters: a later -k replaces the base value 2,
  // while a later -i is joined to the base path.
  std::vector<std::string> extraArgs;
  std::string input;
  std::string stdErr;
  int status = 0;  // 252: text with no header of the default form is a failure, warnings first
};

// The closing line of the two rows that end with 252. It gives the cause of the failure and comes
// after the warnings, not in place of them.
const std::string kNoHeaderCause =
    "Tarvolin: cannot read 'in.fa': no header has the form '>LENGTH|NAME'; for ordinary FASTA use -format fasta, "
    "for FASTQ -format fastq, or -format auto to tell the form from the input\n";

const std::string kW = "Tarvolin: warning: ";

// The counts follow from the inputs. In the protein row 11 of 20 letters (L, I, Q, P, E, F) are no
// IUPAC codes, which makes 55.0%, while 15 are outside ACGT, because M, K and V count there too.
// In the duplicate row the names run s1, s2, s1, s2, s1, so the third, fourth and fifth records
// repeat an earlier one: 3, not the 2 distinct names.
std::vector<WarningCase> WarningCases() {
  return {
      {"clean input", {}, ">8|s1\nACGTTGCA\n>4|s2\nacgt\n", ""},
      {"ordinary FASTA in the default form", {}, ">s1 d\nACGT\nACGT\n>s2\nAC\n",
       kW + "2 headers have no LENGTH|NAME (\">LENGTH|NAME\"), so their records were not profiled; the first on "
            "line 1; for ordinary FASTA use -format fasta\n" +
           kW + "1 line outside records was skipped, the first on line 3\n" + kNoHeaderCause,
       252},
      {"wrapped sequence in the default form", {}, ">8|s1\nACGT\nTGCA\n>4|s2\nACGT\n",
       kW + "1 record has a declared length that differs from its sequence line, the first 's1' (declared 8, "
            "sequence line of 4 bases); if the sequences are wrapped over several lines, use -format fasta\n" +
           kW + "1 line outside records was skipped, the first on line 3\n"},
      {"one unusable header among good ones: no hint", {}, ">4|s1\nACGT\n>x|s2\nACGT\n",
       kW + "1 header has no LENGTH|NAME (\">LENGTH|NAME\"), so its record was not profiled; the first on line 3\n"},
      {"empty sequences", {}, ">0|e1\n\n>4|s1\nACGT\n>4|e2\n",
       kW + "2 records have an empty sequence and were not profiled, the first 'e1'\n"},
      {"empty input", {}, "", kW + "no record was profiled: the profile is empty\n"},
      {"bases read as A", {}, ">6|s1\nACNNGT\n>4|s2\nACGT\n>4|s3\nRYKM\n",
       kW + "6 bases outside ACGTacgt (N, IUPAC codes or other bytes) in 2 records were read as A, the first in "
            "'s1'\n"},
      {"FASTQ given as the default form", {}, "@r1\nACGT\n+\nIIII\n",
       kW + "the input starts with '@' and looks like FASTQ; with -format fastq it is read as such\n" + kW +
           "4 lines outside records were skipped, the first on line 1\n" + kNoHeaderCause,
       252},
      {"protein FASTA", {"-format", "fasta"}, ">p1\nMKVLAAGIVGLLLAQPEFFQ\n",
       kW + "the input looks like protein: 55.0% of its sequence letters (first in 'p1') are neither nucleotides "
            "nor IUPAC codes; the profile is still written\n" +
           kW + "15 bases outside ACGTacgt (N, IUPAC codes or other bytes) in 1 record were read as A, the first "
                "in 'p1'\n"},
      {"unnamed FASTA header", {"-format", "fasta"}, "> x\nACGT\n>s1\nACGT\n",
       kW + "1 header has no name, so its record was not profiled; the first on line 1\n"},
      {"malformed FASTQ", {"-format", "fastq"}, "@r1\nACGT\n+\nIII\n@r2\nACGT\nIIII\n@r3\nACGT\n+\nIIII\n",
       kW + "1 line outside records was skipped, the first on line 7\n" + kW +
           "2 FASTQ records without a '+' line or with a quality line of another length than the sequence were "
           "not profiled, the first 'r1'\n"},
      {"ignored arguments", {"stray", "--threads", "4"}, ">4|s1\nACGT\n",
       kW + "3 arguments were ignored, being neither an option nor an option's value; the first: 'stray'\n" + kW +
           "1 argument looks like a misspelled option; the first: '--threads' (did you mean -t?)\n"},
      {"path given twice", {"-i", "x"}, ">4|s1\nACGT\n", kW + "-i was given 2 times; its values were joined into 'in.fax'\n"},
      {"k with trailing text", {"-k", "2x"}, ">4|s1\nACGT\n", kW + "-k '2x' was read as 2\n"},
      {"-w", {"-w", "1000"}, ">4|s1\nACGT\n", kW + "-w has no effect; windows are made with -window W\n"},
      {"duplicate names", {}, ">4|s1\nACGT\n>4|s2\nACGT\n>4|s1\nACGT\n>4|s2\nACGT\n>4|s1\nAC\n",
       kW + "1 record has a declared length that differs from its sequence line, the first 's1' (declared 4, "
            "sequence line of 2 bases); if the sequences are wrapped over several lines, use -format fasta\n" +
           kW + "3 records have the name of an earlier record, so rows share a name; the first 's1'\n"},
      {"duplicate names among records left out count for nothing", {"-min-length", "4"}, ">4|s1\nACGT\n>2|s1\nAC\n", ""},
      {"skipped bases are not read as A", {"-skip", "n"}, ">4|s1\nANGT\n>4|s2\nACGT\n>3|s3\nNNN\n",
       kW + "2 rows counted no k-mer (each of their k-mers held a base left out by -skip), the first 's1'\n"},
  };
}

TEST(Warnings, EachSurprisingInputSaysWhatHappened) {
  for (const auto& c : WarningCases()) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/in.fa", c.input);
    // Needed by the row that gives -i twice: 'in.fa' and 'x' join into 'in.fax', which must exist
    // for that run to end with 0.
    WriteFile(dir + "/in.fax", c.input);
    std::vector<std::string> args{"-index", "x.idx", "-i", "in.fa", "-o", "x.tvl", "-k", "2"};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const RunResult r = RunTool(args, dir);
    EXPECT_EQ(r.status, c.status);
    // The profile goes to x.tvl, so standard output stays empty on success. On failure it carries
    // just the general error line, and the cause is on standard error.
    EXPECT_EQ(r.stdOut, c.status == 0 ? "" : "-Error when reading the sequence file!\n");
    // The whole text is compared, so an extra, missing or reordered warning fails the row, and the
    // clean rows prove silence.
    EXPECT_EQ(r.stdErr, c.stdErr);
  }
}

TEST(Warnings, RejectedCommandLineStillExplains) {
  const std::string dir = MakeTempDir();
  // No a.fa is written here, yet the status is 255 and not 252: the command line is refused before
  // the input is opened. '--k' is no option, so its '4' is ignored as well, which makes 2
  // arguments.
  const RunResult r = RunTool({"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl", "--k", "4"}, dir);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.stdOut, std::string("-Error in parameter range!\n") + kUsageText);
  EXPECT_EQ(r.stdErr, kW + "2 arguments were ignored, being neither an option nor an option's value; the first: '--k'\n" +
                          kW + "1 argument looks like a misspelled option; the first: '--k' (did you mean -k?)\n" +
                          "Tarvolin: -k is required\n");
}

TEST(HelpAndVersion, PrintedOnStandardOutputWithStatusZero) {
  const std::string dir = MakeTempDir();
  // The third command line lacks required options and has a stray 'x', but the help request wins:
  // status 0 and no warning.
  for (const auto& args : std::vector<std::vector<std::string>>{{"-h"}, {"--help"}, {"-k", "4", "--help", "x"}}) {
    const RunResult r = RunTool(args, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdErr, "");
    for (const char* option : {"-index", "-i FILE", "-o FILE", "-k K", "-format F", "fastq", "-w N", "--version", "252"})
      EXPECT_NE(r.stdOut.find(option), std::string::npos) << option;
  }
  // As an option's value it is a path, not a request for help.
  const RunResult asValue = RunTool({"-index", "x.idx", "-i", "-h", "-o", "x.tvl", "-k", "2"}, dir);
  // The folder has no file named '-h', so the run gets past the command line and fails on reading
  // its input.
  EXPECT_EQ(asValue.status, 252);
  const RunResult version = RunTool({"--version"}, dir);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.stdOut, "Tarvolin 1.2\n");
}

}  // namespace

namespace {

// Many names, so that the filter grows and gives false alarms: only true repeats count.
TEST(Warnings, NamesSeenTwiceAmongManyAreCountedExactly) {
  // Every name passes through Expect and then Note, and WarnDuplicates is called once all names
  // are in.
  NameCheck names;
  const auto note = [&names](const std::string& name) {
    names.Expect(name);
    names.Note(name);
  };
  // These 300000 names are all distinct, so a count above 3 at the end would mean that a false
  // alarm was taken for a repeat.
  for (int i = 0; i < 300000; ++i) note("contig_" + std::to_string(i));
  note("contig_77");
  note("contig_5");
  note("contig_77");
  WarningTally warnings;
  names.WarnDuplicates(warnings);
  // A name counts again at each return: contig_77 twice and contig_5 once. The text names
  // contig_77 because it was the first to come back.
  EXPECT_EQ(WarningCount(warnings, kWarnDuplicateName), 3u);
  EXPECT_EQ(TakeWarningText(warnings),
            "Tarvolin: warning: 3 records have the name of an earlier record, so rows share a name; the first "
            "'contig_77'\n");
}

}  // namespace
