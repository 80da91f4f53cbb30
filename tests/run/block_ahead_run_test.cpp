// FASTA's lines joined ahead by the threads that read the blocks: every thread count, block
// size and batch size gives the profile and the warnings of one thread, on text full of what
// interrupts a join, plain or as BGZF (a MiB of text).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "io/compress.h"
#include "model/options.h"
#include "report/warnings.h"
#include "run/profile.h"
#include "test_util.h"

namespace {

// Genomes wrapped at a width, and what a join stops at: lines before the first header, a
// header with no name, a header right after a header, CR LF and a lone CR, zero bytes, empty
// lines, lines that are not bases, a '>' inside a line.
std::string AwkwardFasta(std::mt19937& rng) {
  std::string text = "a line before the first header\n\n";
  for (int r = 0; r < 12; ++r) {
    text += r == 3 ? ">\n" : ">g" + std::to_string(r) + " a description\n";
    if (r == 5) text += ">g5b\n";
    const size_t width = 1 + rng() % 100;
    const size_t length = rng() % 4 == 0 ? rng() % 50 : rng() % 250000;
    const bool crlf = rng() % 3 == 0;
    for (size_t at = 0; at < length; at += width) {
      std::string line;
      for (size_t i = at; i < std::min(length, at + width); ++i) line += "ACGTacgtNRY"[rng() % 11];
      const auto odd = rng() % 200;
      if (odd == 0 && !line.empty()) line[rng() % line.size()] = '\r';
      if (odd == 1 && !line.empty()) line[rng() % line.size()] = '\0';
      if (odd == 2) line.clear();
      if (odd == 3 && line.size() > 1) line[1 + rng() % (line.size() - 1)] = '>';
      text += line + (crlf ? "\r\n" : "\n");
    }
  }
  return text;
}

std::string ProfileOf(const Options& o, const std::string& in, const std::string& out, std::string& warnings) {
  RunOutcome outcome = RunProfile(o, in.c_str(), out.c_str());
  EXPECT_EQ(outcome.failure.code, 0);
  warnings = TakeWarningText(outcome.warnings);
  return ReadFile(out);
}

TEST(JoinedAheadRun, EveryThreadCountGivesOneThreadsProfileAndWarnings) {
  std::mt19937 rng(2027);
  const std::string dir = MakeTempDir();
  const std::string text = AwkwardFasta(rng);
  WriteFile(dir + "/in.fasta", text);
  // BGZF in blocks as bgzip makes them: more than the workers read ahead at the start, so
  // that most are planned once the lines are joined ahead.
  std::string bgzf;
  ASSERT_TRUE(CompressWhole(OutputCodec::kBgzf, text, bgzf));
  WriteFile(dir + "/in.fasta.gz", bgzf);
  struct Case {
    const char* name;
    int64_t window;
    std::vector<FieldKind> fields;
  };
  const std::vector<Case> cases = {{"profiles", 0, {FieldKind::kLength}},
                                   {"windows", 500, {FieldKind::kLength}},
                                   {"table with tallies", 0, {FieldKind::kLength, FieldKind::kGc, FieldKind::kN}}};
  for (const Case& c : cases) {
    Options o;
    o.k = 4;
    o.format = InputFormat::kFasta;
    o.window = c.window;
    o.step = c.window;
    o.fields = c.fields;
    if (c.fields.size() > 1) o.layout = LayoutKind::kTable;
    std::string expectedWarnings;
    const std::string expected = ProfileOf(o, dir + "/in.fasta", dir + "/one.tvl", expectedWarnings);
    ASSERT_NE(expectedWarnings.find("line 1"), std::string::npos) << expectedWarnings;
    for (const char* input : {"in.fasta", "in.fasta.gz"}) {
      for (const size_t buffer : {size_t{5}, size_t{64}, size_t{4096}, size_t{1} << 17}) {
        for (int threads = 2; threads <= 5; ++threads) {
          SCOPED_TRACE(std::string(c.name) + ", " + input + ", buffer " + std::to_string(buffer) + ", threads " +
                       std::to_string(threads));
          o.threads = threads;
          o.tuning.readBufferSize = buffer;
          o.tuning.joinAheadAfter = 0;
          o.tuning.shareMin = threads == 3 ? 1 : 4096;
          o.tuning.batchBases = threads == 4 ? 97 : size_t{1} << 19;
          std::string warnings;
          ASSERT_EQ(FirstDifference(ProfileOf(o, dir + "/" + input, dir + "/many.tvl", warnings), expected), "");
          ASSERT_EQ(warnings, expectedWarnings);
        }
      }
    }
  }
}

// Parts of a plain file and of an indexed BGZF one, joined, are the whole: a part of the
// indexed file hands on only its share of each block, whose lines are never joined ahead.
TEST(JoinedAheadRun, PartsJoinedAreTheWhole) {
  std::mt19937 rng(39);
  const std::string dir = MakeTempDir();
  const std::string text = AwkwardFasta(rng);
  WriteFile(dir + "/in.fasta", text);
  std::vector<std::string> inputs{"in.fasta"};
  if (RunProgram({"/usr/bin/bgzip", "-i", "-k", "in.fasta"}, dir).status == 0) inputs.push_back("in.fasta.gz");
  Options o;
  o.k = 3;
  o.format = InputFormat::kFasta;
  std::string warnings;
  const std::string whole = ProfileOf(o, dir + "/in.fasta", dir + "/whole.tvl", warnings);
  for (const std::string& input : inputs) {
    for (const size_t buffer : {size_t{64}, size_t{1} << 17}) {
      SCOPED_TRACE(input + ", buffer " + std::to_string(buffer));
      o.threads = 3;
      o.tuning.readBufferSize = buffer;
      o.tuning.joinAheadAfter = 0;
      std::string joined;
      for (int part = 1; part <= 3; ++part) {
        o.part = part;
        o.parts = 3;
        joined += ProfileOf(o, dir + "/" + input, dir + "/part.tvl", warnings);
      }
      ASSERT_EQ(FirstDifference(joined, whole), "");
    }
  }
}

}  // namespace
