// A BGZF file cut at a block boundary decodes cleanly: the one sign that text is missing is
// the empty block bgzip writes last. Without it a run warns, and its status and profile
// stay those of the text it read; a part run warns from its last part, which reads the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/bgzf.h"
#include "io/compress.h"
#include "test_util.h"

namespace {

// Records over three BGZF blocks of text (read as FASTA: a cut through a record is no
// surprise then).
std::string Records() {
  std::string records;
  for (int i = 0; records.size() < 150000; ++i)
    records += ">40|r" + std::to_string(i) + "\nACGTTGCAGGATTACAACGTTGCAGGATTACAACGTTGCA\n";
  return records;
}

struct Blocks {
  std::string file;                 // the blocks, then the empty end block
  std::vector<uint64_t> fileStarts; // each block's start in the file
  std::vector<uint64_t> textStarts; // and in the text
};

Blocks BgzfOf(const std::string& text) {
  Blocks b;
  EXPECT_TRUE(CompressWhole(OutputCodec::kBgzf, text, b.file));
  uint64_t plain = 0;
  for (size_t at = 0; at < b.file.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.file.data() + at);
    const auto size = static_cast<size_t>(BgzfBlockSize(p, b.file.size() - at));
    b.fileStarts.push_back(at);
    b.textStarts.push_back(plain);
    plain += BgzfTextSize(p + size, size);
    at += size;
  }
  return b;
}

std::string Little64(uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>(v >> (8 * i) & 0xff);
  return s;
}

// The .gzi bgzip -i writes: every block's start but the first, up to the file's end at `end`.
std::string IndexOf(const Blocks& b, uint64_t end) {
  std::string entries;
  uint64_t count = 0;
  for (size_t i = 1; i < b.fileStarts.size() && b.fileStarts[i] < end; ++i, ++count)
    entries += Little64(b.fileStarts[i]) + Little64(b.textStarts[i]);
  return Little64(count) + entries;
}

std::string Gzip(const std::string& text) {
  const RunResult r = RunProgram({"/bin/gzip", "-c", "-n"}, "/", text);
  EXPECT_EQ(r.status, 0);
  return r.stdOut;
}

struct EndCase {
  const char* name;
  std::string file;
  std::string index;             // in.gz.gzi when not empty
  std::string text;              // what the file holds
  std::vector<std::string> args;
  bool pipe;
  bool warns;
};

TEST(BgzfEnd, AFileWithoutItsEndBlockWarnsAndKeepsItsProfile) {
  const std::string records = Records();
  const Blocks whole = BgzfOf(records);
  ASSERT_EQ(whole.fileStarts.size(), size_t{4});
  // Cut before the last text block: two blocks of text remain, and no end block.
  const uint64_t cut = whole.fileStarts[2];
  const std::string cutFile = whole.file.substr(0, cut);
  const std::string cutText = records.substr(0, whole.textStarts[2]);
  const std::vector<std::string> t3{"-t", "3"};
  std::vector<EndCase> cases = {
      {"whole, -t 1", whole.file, "", records, {}, false, false},
      {"whole, -t 3, from a pipe", whole.file, "", records, t3, true, false},
      {"cut, -t 1", cutFile, "", cutText, {}, false, true},
      {"cut, -t 3: workers decode the blocks", cutFile, "", cutText, t3, false, true},
      {"cut, from a pipe", cutFile, "", cutText, {}, true, true},
      {"cut, -t 3, from a pipe", cutFile, "", cutText, t3, true, true},
      {"cut, part 1 of 2", cutFile, "", "", {"-part", "1/2"}, false, false},
      {"cut, part 2 of 2", cutFile, "", "", {"-part", "2/2"}, false, true},
      {"cut, part 1 of 2 with its index", cutFile, IndexOf(whole, cut), "", {"-part", "1/2", "-t", "2"}, false, false},
      {"cut, part 2 of 2 with its index", cutFile, IndexOf(whole, cut), "", {"-part", "2/2", "-t", "2"}, false, true},
      {"whole, part 2 of 2 with its index", whole.file, IndexOf(whole, whole.file.size()), "", {"-part", "2/2"}, false,
       false},
      {"blocks, then a gzip member", cutFile + Gzip(records.substr(whole.textStarts[2])), "", records, {}, false, true},
      {"gzip that is not BGZF", Gzip(records), "", records, {}, false, false},
  };
  // What bgzip itself writes, without its last 28 bytes.
  if (::access("/usr/bin/bgzip", X_OK) == 0) {
    const std::string bgzip = RunProgram({"/usr/bin/bgzip", "-c"}, "/", records).stdOut;
    cases.push_back({"bgzip's file, cut", bgzip.substr(0, bgzip.size() - 28), "", records, {}, false, true});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/in.gz", c.file);
    if (!c.index.empty()) WriteFile(dir + "/in.gz.gzi", c.index);
    std::vector<std::string> args{"-index", "x.idx", "-i", c.pipe ? "-" : "in.gz", "-o", "x.tvl", "-k", "2",
                                  "-format", "fasta"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = c.pipe ? RunToolPiped(args, dir, "in.gz") : RunTool(args, dir);
    const std::string named = c.pipe ? "standard input" : "'in.gz'";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdOut, "");
    EXPECT_EQ(r.stdErr, c.warns ? "Tarvolin: warning: " + named +
                                      " ends without the BGZF end-of-file block: it may be cut short\n"
                                : "");
    if (c.text.empty()) continue;
    WriteFile(dir + "/plain.fa", c.text);
    const RunResult plain =
        RunTool({"-index", "x.idx", "-i", "plain.fa", "-o", "plain.tvl", "-k", "2", "-format", "fasta"}, dir);
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(FirstDifference(ReadFile(dir + "/x.tvl"), ReadFile(dir + "/plain.tvl")), "");
  }
}

}  // namespace
