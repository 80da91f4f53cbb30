// A list of inputs read into one output: each input as its own run reads it, the runs'
// outputs joined; and the list in parts, joined, as the whole list, wherever the cuts fall.
#include <gtest/gtest.h>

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

std::string Compressed(OutputCodec codec, const std::string& text) {
  std::string out;
  EXPECT_TRUE(CompressWhole(codec, text, out));
  return out;
}

// Records of the default form, of random lengths and bases (some N), with a stray line.
std::string DefaultRecords(unsigned seed, int records) {
  std::mt19937 rng(seed);
  std::string text = "stray\n";
  for (int r = 0; r < records; ++r) {
    std::string bases;
    const size_t length = 1 + rng() % 300;
    for (size_t i = 0; i < length; ++i) bases += "ACGTACGTN"[rng() % 9];
    text += ">" + std::to_string(length) + "|s" + std::to_string(seed) + "_" + std::to_string(r) + "\n" + bases + "\n";
  }
  return text;
}

// The fixture: inputs of every form and compression, and which of them the default form reads.
struct Input {
  std::string name;
  bool defaultForm;
};

std::vector<Input> WriteInputs(const std::string& dir) {
  WriteFile(dir + "/a.tvl", DefaultRecords(1, 40));
  WriteFile(dir + "/b.fa.gz", Gzip(">b1 x\nACGTNN\nACG\n>b2\n\n>b3\nGGGGTTTT\nTT\n"));
  WriteFile(dir + "/c.fq.zst",
            Compressed(OutputCodec::kZstd, "@r1\nACGT\n+\n@III\n@r2\nGGCC\n+r2\n@@@@\n@r3\nACGTA\n+\nIIIII\n"));
  const IndexedBgzf bgzf = SmallBlocks(DefaultRecords(2, 25));
  WriteFile(dir + "/d.tvl.gz", bgzf.file);
  WriteFile(dir + "/d.tvl.gz.gzi", bgzf.index);
  WriteFile(dir + "/e.tvl", "");
  WriteFile(dir + "/f.tvl.gz", Gzip(DefaultRecords(3, 30)));
  WriteFile(dir + "/g.tvl", DefaultRecords(4, 1200));
  return {{"a.tvl", true}, {"b.fa.gz", false}, {"c.fq.zst", false}, {"d.tvl.gz", true},
          {"e.tvl", true}, {"f.tvl.gz", true},  {"g.tvl", true}};
}

std::vector<std::string> Paths(const std::string& dir, const std::vector<Input>& inputs, bool defaultOnly) {
  std::vector<std::string> paths;
  for (const Input& in : inputs)
    if (in.defaultForm || !defaultOnly) paths.push_back(dir + "/" + in.name);
  return paths;
}

// The profile of a run over the list, or over one input.
std::string ListProfile(const Options& o, const std::string& dir, const std::vector<std::string>& inputs) {
  const RunOutcome r = RunProfile(o, inputs, (dir + "/out").c_str());
  EXPECT_EQ(r.failure.code, 0) << r.failure.cause;
  return ReadFile(dir + "/out");
}

std::string OneProfile(const Options& o, const std::string& dir, const std::string& input) {
  const RunOutcome r = RunProfile(o, input.c_str(), (dir + "/out").c_str());
  EXPECT_EQ(r.failure.code, 0) << r.failure.cause;
  return ReadFile(dir + "/out");
}

// The runs' outputs joined: a table's header once.
std::string Joined(const Options& o, const std::string& dir, const std::vector<std::string>& inputs) {
  std::string joined;
  for (const std::string& input : inputs) {
    std::string one = OneProfile(o, dir, input);
    if (o.layout == LayoutKind::kTable && !joined.empty()) one.erase(0, one.find('\n') + 1);
    joined += one;
  }
  return joined;
}

struct ListCase {
  const char* name;
  InputFormat format;
  LayoutKind layout;
  std::vector<FieldKind> fields;
  int64_t window;
};

const std::vector<ListCase>& Cases() {
  static const std::vector<ListCase> cases = {
      {"default form, profile lines", InputFormat::kTvl, LayoutKind::kTvl, {FieldKind::kLength}, 0},
      {"every form told apart, a table with the file", InputFormat::kAuto, LayoutKind::kTable,
       {FieldKind::kFile, FieldKind::kLength, FieldKind::kGc}, 0},
      {"default form in windows, the file last", InputFormat::kTvl, LayoutKind::kTable,
       {FieldKind::kLength, FieldKind::kFile}, 20},
  };
  return cases;
}

Options ForCase(const ListCase& c, const std::string& dir) {
  egKMer = 3;
  InitTVL((dir + "/index").c_str());
  Options o;
  o.k = 3;
  o.format = c.format;
  o.layout = c.layout;
  o.fields = c.fields;
  o.window = o.step = c.window;
  return o;
}

TEST(InputList, EachInputAsItsOwnRunJoined) {
  const std::string dir = MakeTempDir();
  const std::vector<Input> inputs = WriteInputs(dir);
  for (const ListCase& c : Cases()) {
    Options o = ForCase(c, dir);
    const std::vector<std::string> paths = Paths(dir, inputs, c.format == InputFormat::kTvl);
    for (const int threads : {1, 2, 3}) {
      for (const size_t buffer : {size_t{5}, size_t{1} << 17}) {
        SCOPED_TRACE(std::string(c.name) + ", -t " + std::to_string(threads) + ", buffer " + std::to_string(buffer));
        o.threads = threads;
        o.tuning.readBufferSize = buffer;
        EXPECT_EQ(FirstDifference(ListProfile(o, dir, paths), Joined(o, dir, paths)), "");
      }
    }
  }
}

// Parts cut the list's bytes as one file's: joined they are the whole list, wherever a cut
// falls (one part per byte puts a cut at every offset), and a list of one file is cut as the
// file alone is.
TEST(InputList, PartsJoinedAreTheWholeList) {
  const std::string dir = MakeTempDir();
  const std::vector<Input> inputs = WriteInputs(dir);
  for (const ListCase& c : Cases()) {
    Options o = ForCase(c, dir);
    const std::vector<std::string> paths = Paths(dir, inputs, c.format == InputFormat::kTvl);
    o.threads = 1;
    const std::string whole = ListProfile(o, dir, paths);
    for (const int threads : {1, 3}) {
      for (const int64_t parts : {2, 3, 7, 1000}) {
        SCOPED_TRACE(std::string(c.name) + ", -t " + std::to_string(threads) + ", " + std::to_string(parts) + " parts");
        o.threads = threads;
        o.parts = parts;
        std::string joined;
        for (o.part = 1; o.part <= parts; ++o.part) joined += ListProfile(o, dir, paths);
        EXPECT_EQ(FirstDifference(joined, whole), "");
        o.part = o.parts = 1;
      }
    }
  }
  Options o = ForCase(Cases()[0], dir);
  for (const char* one : {"a.tvl", "d.tvl.gz", "f.tvl.gz"}) {
    const std::string path = dir + "/" + one;
    for (o.parts = 2; o.parts <= 5; ++o.parts) {
      for (o.part = 1; o.part <= o.parts; ++o.part) {
        SCOPED_TRACE(std::string(one) + ", part " + std::to_string(o.part) + " of " + std::to_string(o.parts));
        EXPECT_EQ(ListProfile(o, dir, {path}), OneProfile(o, dir, path));
      }
    }
  }
}

}  // namespace
