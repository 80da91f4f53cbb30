// Sizes a file states are bounds checked before memory is taken for them: a compressed
// input or a .gzi index that lies about a size fails (or is read for what it holds) at a
// few MiB of memory, never by asking for what it claims. And memory that runs out, on any
// thread, ends the run as a failure of its own, leaving the old outputs as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/bgzf.h"
#include "io/compress.h"
#include "test_util.h"

namespace {

const std::string kRecords = ">8|seq1\nACGTACGT\n>4|s2\nACGT\n";
const std::string kReadError = "-Error when reading the sequence file!\n";
constexpr long kMostRssKib = 200 * 1024;

std::string Little(uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i) & 0xff);
  return s;
}

// BGZF of the records: one block, then the empty block that ends the file.
std::string Bgzf() {
  std::string out;
  EXPECT_TRUE(CompressWhole(OutputCodec::kBgzf, kRecords, out));
  return out;
}

size_t FirstBlockSize(const std::string& bgzf) {
  return static_cast<size_t>(BgzfBlockSize(reinterpret_cast<const unsigned char*>(bgzf.data()), bgzf.size()));
}

// The first block's trailer says it holds `text` bytes.
std::string WithTextSize(uint32_t text) {
  std::string bgzf = Bgzf();
  bgzf.replace(FirstBlockSize(bgzf) - 4, 4, Little(text, 4));
  return bgzf;
}

// The first block's header says it is `size` bytes long (its deflate data is as it was).
std::string WithBlockSize(uint32_t size) {
  std::string bgzf = Bgzf();
  bgzf.replace(16, 2, Little(size - 1, 2));
  return bgzf;
}

// A zstd frame of the records whose header says it holds `content` bytes, in one segment
// (so that its window is that size too).
std::string ZstdStating(uint64_t content) {
  std::string frame(ZSTD_compressBound(kRecords.size()), '\0');
  frame.resize(ZSTD_compress(frame.data(), frame.size(), kRecords.data(), kRecords.size(), 3));
  const auto fhd = static_cast<unsigned char>(frame[4]);
  const bool single = (fhd & 0x20) != 0;
  const size_t dictId[] = {0, 1, 2, 4};
  const size_t contentSize[] = {single ? size_t{1} : 0, 2, 4, 8};
  const size_t header = 5 + (single ? 0 : 1) + dictId[fhd & 3] + contentSize[fhd >> 6];
  const auto lying = static_cast<char>(0xc0 | 0x20 | (fhd & 0x04));
  return frame.substr(0, 4) + lying + Little(content, 8) + frame.substr(header);
}

// xz of the records whose block header states an LZMA2 dictionary of 4 GiB (its
// checksum made right).
std::string XzWithHugeDictionary() {
  std::string out(lzma_stream_buffer_bound(kRecords.size()), '\0');
  size_t used = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(kRecords.data()),
                                    kRecords.size(), reinterpret_cast<uint8_t*>(out.data()), &used, out.size()),
            LZMA_OK);
  out.resize(used);
  const size_t header = 12;
  const size_t headerSize = (static_cast<unsigned char>(out[header]) + 1) * 4;
  const auto flags = static_cast<unsigned char>(out[header + 1]);
  size_t at = header + 2;
  for (const unsigned present : {0x40u, 0x80u}) {
    if ((flags & present) == 0) continue;
    while ((static_cast<unsigned char>(out[at]) & 0x80) != 0) ++at;
    ++at;
  }
  EXPECT_EQ(out.substr(at, 2), std::string("\x21\x01"));
  out[at + 2] = '\x28';  // 40, the largest dictionary the field can say: 4 GiB - 1
  const uint32_t crc = lzma_crc32(reinterpret_cast<const uint8_t*>(out.data() + header), headerSize - 4, 0);
  out.replace(header + headerSize - 4, 4, Little(crc, 4));
  return out;
}

struct LyingCase {
  const char* name;
  std::string input;            // in.gz
  std::string index;            // in.gz.gzi, when not empty ("/dev/zero": a link to it)
  std::vector<std::string> args;
  bool pipe;                    // the input comes through a pipe (cat in.gz |)
  int status;
  std::string stdErr;
};

std::vector<LyingCase> LyingCases() {
  const std::string damaged = "Tarvolin: cannot read 'in.gz': damaged or truncated gzip data\n";
  const std::string mismatch = "Tarvolin: cannot read 'in.gz': its index in.gz.gzi does not match it\n";
  const std::string bgzf = Bgzf();
  const uint64_t firstBlock = FirstBlockSize(bgzf);
  const std::string noEntries = Little(0, 8);
  const std::vector<std::string> part1{"-part", "1/2"};
  const std::vector<std::string> part2{"-part", "2/2"};
  return {
      {"BGZF text size of 4 GiB, -t 1", WithTextSize(0xfffffff0), "", {}, false, 252, damaged},
      {"BGZF text size of 4 GiB, workers decode the file", WithTextSize(0xfffffff0), "", {"-t", "3"}, false, 252,
       damaged},
      {"BGZF text size of 4 GiB, threads decode a pipe", WithTextSize(0xfffffff0), "", {"-t", "2"}, true, 252,
       "Tarvolin: cannot read 'standard input': damaged or truncated gzip data\n"},
      {"BGZF text size one past a block's", WithTextSize(65537), "", {"-t", "2"}, true, 252,
       "Tarvolin: cannot read 'standard input': damaged or truncated gzip data\n"},
      {"BGZF text size of 4 GiB, a part with an index of no entries", WithTextSize(0xfffffff0), noEntries, part1,
       false, 252, damaged},
      {"BGZF text size of 4 GiB, a part with an index naming the block", WithTextSize(0xfffffff0) + bgzf,
       Little(1, 8) + Little(firstBlock + 28, 8) + Little(65536, 8), part1, false, 252, damaged},
      // gzip itself reads the member whole whatever its BGZF header says.
      {"BGZF block size past the file's end, workers", WithBlockSize(0xffff), "", {"-t", "3"}, false, 0, ""},
      {"BGZF block size past the file's end, a part with its index", WithBlockSize(0xffff), noEntries, part2, false,
       252, mismatch},
      {"index of 2^60 entries in 8 bytes", bgzf, Little(uint64_t{1} << 60, 8), part1, false, 252, mismatch},
      {"index entry past the file's end", bgzf, Little(1, 8) + Little(bgzf.size() + 1000, 8) + Little(10, 8), part1,
       false, 252, mismatch},
      {"index entry with more text than its blocks hold", bgzf + bgzf,
       Little(1, 8) + Little(bgzf.size(), 8) + Little(uint64_t{1} << 62, 8), part2, false, 252, mismatch},
      {"index that never ends", bgzf, "/dev/zero", part1, false, 252, mismatch},
      {"zstd frame of 2^40 bytes in one segment", ZstdStating(uint64_t{1} << 40), "", {}, false, 252,
       "Tarvolin: cannot read 'in.gz': zstd data that needs a window of more than 128 MiB\n"},
      {"zstd frame of 100 MiB holding 30 bytes, decoded ahead", ZstdStating(uint64_t{100} << 20), "", {"-t", "2"},
       false, 252, "Tarvolin: cannot read 'in.gz': damaged or truncated zstd data\n"},
      {"xz dictionary of 4 GiB", XzWithHugeDictionary(), "", {}, false, 252,
       "Tarvolin: cannot read 'in.gz': xz data that needs a window of more than 128 MiB\n"},
      // Only compared with the sequence line: nothing is taken for it.
      {"declared length of 10^18 bases", ">1000000000000000000|s\nACGT\n", "", {}, false, 0,
       "Tarvolin: warning: 1 record has a declared length that differs from its sequence line, the first 's' "
       "(declared 1000000000000000000, sequence line of 4 bases); if the sequences are wrapped over several lines, "
       "use -format fasta\n"},
  };
}

TEST(Bounds, LyingSizesFailOrReadWithoutTakingTheirMemory) {
  for (const auto& c : LyingCases()) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/in.gz", c.input);
    if (c.index == "/dev/zero") {
      ASSERT_EQ(::symlink("/dev/zero", (dir + "/in.gz.gzi").c_str()), 0);
    } else if (!c.index.empty()) {
      WriteFile(dir + "/in.gz.gzi", c.index);
    }
    WriteFile(dir + "/x.idx", "old index\n");
    WriteFile(dir + "/x.tvl", "old profile\n");
    std::vector<std::string> args{"-index", "x.idx", "-i", c.pipe ? "-" : "in.gz", "-o", "x.tvl", "-k", "2"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = c.pipe ? RunToolPiped(args, dir, "in.gz") : RunTool(args, dir);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.stdOut, c.status == 0 ? "" : kReadError);
    EXPECT_EQ(r.stdErr, c.stdErr);
    EXPECT_LT(r.peakRssKib, kMostRssKib);
    EXPECT_EQ(LeftTemporaries(dir), std::vector<std::string>{});
    if (c.status != 0) {
      EXPECT_EQ(ReadFile(dir + "/x.idx"), "old index\n");
      EXPECT_EQ(ReadFile(dir + "/x.tvl"), "old profile\n");
    }
  }
}

std::string BgzfOf(const std::string& text) {
  std::string out;
  EXPECT_TRUE(CompressWhole(OutputCodec::kBgzf, text, out));
  return out;
}

std::string ZstdOf(const std::string& text) {
  std::string out(ZSTD_compressBound(text.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 1));
  return out;
}

// One record whose name is 256 MiB long, in members (or frames) of 1 MiB each: a small
// file that no run can read in 128 MiB of memory.
std::string HugeName(std::string (*compress)(const std::string&)) {
  const std::string mebibyte = compress(std::string(size_t{1} << 20, 'x'));
  std::string file = compress(">4|");
  for (int i = 0; i < 256; ++i) file += mebibyte;
  return file + compress("\nACGT\n");
}

struct MemoryCase {
  const char* name;
  std::string input;
  std::vector<std::string> args;
  bool pipe;
  const char* output = "x.tvl";
};

TEST(Bounds, OutOfMemoryIsAFailureThatLeavesTheOldOutputs) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limit on the address space";
#endif
  const std::vector<MemoryCase> cases = {
      {"gzip, one thread", HugeName(Gzip), {}, false},
      {"BGZF decoded by the workers", HugeName(BgzfOf), {"-t", "4"}, false},
      {"BGZF from a pipe, decoded by threads of their own", HugeName(BgzfOf), {"-t", "3"}, true},
      {"zstd decoded ahead of the reader", HugeName(ZstdOf), {"-t", "2"}, false},
      {"written as .gz by threads", HugeName(Gzip), {"-t", "3"}, false, "x.tvl.gz"},
      // Their stacks alone are more than the limit: the workers cannot all be started.
      {"more threads than memory for them", Gzip(kRecords), {"-t", "64"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/in.gz", c.input);
    WriteFile(dir + "/x.idx", "old index\n");
    WriteFile(dir + "/x.tvl", "old profile\n");
    WriteFile(dir + "/x.tvl.gz", "old profile\n");
    std::vector<std::string> args{"-index", "x.idx", "-i", c.pipe ? "-" : "in.gz", "-o", c.output, "-k", "3"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunLimits limits{size_t{128} << 20};
    // Piped, the limit is the shell's, and so its programs'.
    const RunResult r = c.pipe ? RunToolPiped(args, dir, "in.gz", limits) : RunTool(args, dir, "", limits);
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.stdOut, "-Error when allocating the memory!\n");
    EXPECT_EQ(r.stdErr, "");
    EXPECT_EQ(LeftTemporaries(dir), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(dir + "/x.idx"), "old index\n");
    EXPECT_EQ(ReadFile(dir + "/x.tvl"), "old profile\n");
    EXPECT_EQ(ReadFile(dir + "/x.tvl.gz"), "old profile\n");
  }
}

// An existing compressed profile is replaced once its first bytes show it is one: only
// those are decoded, however much text the rest of its first 64 KiB holds.
TEST(Bounds, AnOldCompressedProfileIsJudgedByItsFirstBytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limit on the address space";
#endif
  const std::string dir = MakeTempDir();
  const std::string mebibyte = ZstdOf(std::string(size_t{1} << 20, 'x'));
  std::string old;
  for (int i = 0; i < 256; ++i) old += mebibyte;
  WriteFile(dir + "/x.tvl.zst", old + ZstdOf("\t16\t1.00000\n"));
  WriteFile(dir + "/in.fa", kRecords);
  const RunResult r =
      RunTool({"-index", "x.idx", "-i", "in.fa", "-o", "x.tvl.zst", "-k", "2"}, dir, "", RunLimits{size_t{128} << 20});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdOut, "");
  EXPECT_EQ(r.stdErr, "");
  EXPECT_LT(ReadFile(dir + "/x.tvl.zst").size(), old.size());
}

}  // namespace

// A header's name is held once: not again in the line buffer, nor by the check for names
// seen twice (which keeps what a warning shows). It took three times its length.
TEST(Bounds, AHeadersNameIsHeldOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' memory is not the program's";
#endif
  const size_t nameLength = size_t{64} << 20;
  const std::string dir = MakeTempDir();
  long peak[2] = {};
  size_t size[2] = {};
  for (const bool longName : {false, true}) {
    const std::string name = longName ? std::string(nameLength, 'n') : "n";
    WriteFile(dir + "/in.fa", ">8|" + name + "\nACGTTGCA\n>8|" + name + "\nACGTTGCA\n");
    const RunResult r = RunTool({"-index", "x.idx", "-i", "in.fa", "-o", "x.tvl", "-k", "2"}, dir);
    ASSERT_EQ(r.status, 0);
    size[longName] = ReadFile(dir + "/x.tvl").size();
    peak[longName] = r.peakRssKib;
  }
  EXPECT_EQ(size[1] - size[0], 2 * (nameLength - 1));
  EXPECT_LT(static_cast<double>(peak[1] - peak[0]) * 1024, 1.6 * static_cast<double>(nameLength));
}
