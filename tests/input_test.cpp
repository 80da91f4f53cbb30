// Input forms: gzip (one member or several), standard input, ordinary FASTA and the
// progress line; every form of the same records gives the same profile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Runs the built program on the same records fed in different ways and compares the profile files
// it writes. A run on the plain text sets the reference, so kRecords and kFastaRecords must be
// changed together. Other tests compare FASTA output with literal figures, feed in damaged gzip,
// and run one command with and without a terminal. Each test works in its own temporary directory,
// which is why the file names are relative.
const char* const kRecords =
    "before the first header\n"
    ">8|s1 first\nACGTTGCA\n"
    ">0|empty\n\n"
    ">12|s2\nacgtNNNNacgt\n"
    ">4|noseq\n"
    ">30|s3\nGATTACAGATTACAGATTACAGATTACAGAT\n";

// The same records as ordinary FASTA: wrapped lines, CR LF, descriptions.
const char* const kFastaRecords =
    "before the first header\n"
    ">s1 first record\r\nACG\r\nTTG\r\nCA\r\n"
    ">empty\n"
    ">s2\nacgtNN\n\nNNacgt\n"
    ">noseq\n"
    ">s3\nGATTACAGAT\nTACAGATTAC\nAGATTACAGAT";

// With -n the header carries no name or time. The status check is an EXPECT because gtest's ASSERT
// macros need a function returning void.
std::string Gzip(const std::string& bytes) {
  const RunResult r = RunProgram({"/bin/gzip", "-c", "-n"}, "/", bytes);
  EXPECT_EQ(r.status, 0);
  return r.stdOut;
}

RunResult Profile(const std::string& dir, const std::vector<std::string>& input, const std::string& stdinBytes = "") {
  std::vector<std::string> args{"-index", "x.idx", "-o", "x.tvl", "-k", "3"};
  args.insert(args.end(), input.begin(), input.end());
  return RunTool(args, dir, stdinBytes);
}

TEST(InputForms, EveryFormGivesTheSameProfile) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/plain.fa", kRecords);
  ASSERT_EQ(Profile(dir, {"-i", "plain.fa"}).status, 0);
  const std::string expected = ReadFile(dir + "/x.tvl");
  // Five records give three lines: "empty" and "noseq" have no bases and so no line. The count
  // also keeps an empty reference from passing for a good one.
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 3);

  const std::string records = kRecords;
  const std::string half = records.substr(0, records.size() / 2);
  WriteFile(dir + "/one.fa.gz", Gzip(records));
  // The cut is by bytes, not by record: 123 / 2 = 61 ends the first member right after ">12|s2",
  // before its newline. The empty member between the halves must not be taken for the end of the
  // input.
  WriteFile(dir + "/multi.gz", Gzip(half) + Gzip("") + Gzip(records.substr(half.size())));
  WriteFile(dir + "/wrapped.fasta", kFastaRecords);
  WriteFile(dir + "/-", kRecords);

  struct Form {
    const char* name;
    std::vector<std::string> args;
    std::string stdinBytes;
  };
  const std::vector<Form> forms = {
      {"gzip, one member", {"-i", "one.fa.gz"}, ""},
      {"gzip, several members", {"-i", "multi.gz"}, ""},
      {"standard input", {"-i", "-"}, kRecords},
      {"standard input, gzip", {"-i", "-"}, Gzip(kRecords)},
      {"a file named -", {"-i", "./-"}, ""},
      {"default form named", {"-i", "plain.fa", "-format", "tvl"}, ""},
      {"ordinary FASTA", {"-i", "wrapped.fasta", "-format", "fasta"}, ""},
      {"ordinary FASTA, gzip, standard input", {"-i", "-", "-format", "fasta"}, Gzip(kFastaRecords)},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    ::unlink((dir + "/x.tvl").c_str());
    // The previous form's profile has been unlinked, so a stale file cannot satisfy the comparison
    // below.
    const RunResult r = Profile(dir, f.args, f.stdinBytes);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdOut, "");
    EXPECT_EQ(r.stdErr, "");
    EXPECT_EQ(ReadFile(dir + "/x.tvl"), expected);
  }
}

// s1 joins to ACGTTGCA, where TT exists only across the line join. s3 joins to ACG, whose one
// counted window, AC, gives 16 / (2 * 3) = 2.66667. The nameless record and the empty s2 get no
// line.
TEST(InputForms, FastaNamesAndJoins) {
  const std::string dir = MakeTempDir();
  // "> x" has an empty name; windows run across line joins; the last window is not counted.
  WriteFile(dir + "/in.fasta", "> x\nACGT\n>s1 d\nACGT\nTGCA\n>s2\n\n>s3\tt\nAC\nG\n");
  const RunResult r = RunTool({"-index", "x.idx", "-i", "in.fasta", "-o", "x.tvl", "-k", "2", "-format", "fasta"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir + "/x.tvl"),
            "s1\t16\t1.00000\t2.00000\t0.00000\t0.00000\t1.00000\t0.00000\t2.00000\t0.00000\t0.00000\t2.00000\n"
            "s3\t16\t0.00000\t2.66667\t0.00000\t0.00000\t0.00000\t0.00000\t0.00000\t0.00000\t0.00000\t0.00000\n");
}

TEST(InputForms, DamagedGzipIsAReadError) {
  const std::string dir = MakeTempDir();
  std::string records;
  for (int i = 0; i < 200; ++i) records += ">8|s" + std::to_string(i) + "\nACGTTGCAGGATTACA\n";
  const std::string gz = Gzip(records);
  std::string flipped = gz;
  flipped[gz.size() / 2] = static_cast<char>(flipped[gz.size() / 2] ^ 0x55);
  std::string badCrc = gz;
  // A gzip member ends with a 4-byte CRC and a 4-byte length, so the sixth byte from the end lies
  // in the CRC and the compressed data stays intact.
  badCrc[gz.size() - 6] = static_cast<char>(badCrc[gz.size() - 6] ^ 1);
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"truncated", gz.substr(0, gz.size() / 2)},
      {"trailer cut", gz.substr(0, gz.size() - 3)},
      {"magic only", gz.substr(0, 2)},
      {"corrupt data", flipped},
      {"wrong checksum", badCrc},
      {"garbage after the member", gz + "garbage"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    WriteFile(dir + "/in.gz", bytes);
    const RunResult r = RunTool({"-index", "x.idx", "-i", "in.gz", "-o", "x.tvl", "-k", "2"}, dir);
    EXPECT_EQ(r.status, 252);
    EXPECT_EQ(r.stdOut, "-Error when reading the sequence file!\n");
  }
}

TEST(InputForms, ProgressLineOnlyOnATerminal) {
  const std::string dir = MakeTempDir();
  // The pause makes the run outlast one refresh of the display.
  const std::string command = "(printf '>8|s1\\nACGT'; sleep 0.6; printf 'TGCA\\n') | '" TARVOLIN_EXE
                              "' -index x.idx -i - -o x.tvl -k 2";
  // script runs the command on a pseudo-terminal, and -e passes on the command's exit status. The
  // records still arrive through a pipe, so the display depends on the output side.
  const RunResult tty = RunProgram({"/usr/bin/script", "-qec", command, "/dev/null"}, dir);
  EXPECT_EQ(tty.status, 0);
  EXPECT_NE(tty.stdOut.find("Tarvolin: "), std::string::npos) << tty.stdOut;
  // These four bytes return to the first column and erase to the end of the line.
  EXPECT_EQ(tty.stdOut.substr(tty.stdOut.size() - 4), "\r\033[K");  // removed at the end
  EXPECT_EQ(ReadFile(dir + "/x.tvl"),
            "s1\t16\t1.00000\t2.00000\t0.00000\t0.00000\t1.00000\t0.00000\t2.00000\t0.00000\t0.00000\t2.00000\n");

  const RunResult piped = RunProgram({"/bin/sh", "-c", command}, dir);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.stdOut, "");
  EXPECT_EQ(piped.stdErr, "");
}

}  // namespace
