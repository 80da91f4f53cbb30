// Compressed output: BGZF for .gz and .bgz, zstd for .zst. Every form decompresses to the
// plain profile and index, with workers and in parts; BGZF blocks are as bgzip writes them.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <random>
#include <string>
#include <vector>

#include "io/compress.h"
#include "test_util.h"

namespace {

// Every gzip member one after another, as zcat reads them.
std::string Gunzip(const std::string& data) {
  std::string out;
  size_t at = 0;
  while (at < data.size()) {
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + at));
    z.avail_in = static_cast<uInt>(data.size() - at);
    char buf[1 << 16];
    int ret = Z_OK;
    while (ret == Z_OK) {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      ret = inflate(&z, Z_NO_FLUSH);
      out.append(buf, sizeof buf - z.avail_out);
    }
    EXPECT_EQ(ret, Z_STREAM_END) << "a damaged member at byte " << at;
    at += z.total_in;
    inflateEnd(&z);
    if (ret != Z_STREAM_END) break;
  }
  return out;
}

std::string Unzstd(const std::string& data) {
  std::string out;
  ZSTD_DStream* d = ZSTD_createDStream();
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  std::vector<char> buf(ZSTD_DStreamOutSize());
  while (in.pos < in.size) {
    ZSTD_outBuffer o{buf.data(), buf.size(), 0};
    EXPECT_FALSE(ZSTD_isError(ZSTD_decompressStream(d, &o, &in)));
    out.append(buf.data(), o.pos);
  }
  ZSTD_freeDStream(d);
  return out;
}

std::string Decompress(const std::string& path, const std::string& data) {
  return path.ends_with(".zst") ? Unzstd(data) : Gunzip(data);
}

// Each BGZF block's header carries "BC" and the block's size; the file ends with the empty block.
void ExpectBgzfBlocks(const std::string& data) {
  size_t at = 0;
  size_t blocks = 0;
  while (at < data.size()) {
    ASSERT_GE(data.size() - at, 28u);
    const auto* b = reinterpret_cast<const unsigned char*>(data.data() + at);
    ASSERT_EQ(b[0], 0x1f);
    ASSERT_EQ(b[3], 4);  // FEXTRA
    ASSERT_EQ(b[12], 'B');
    ASSERT_EQ(b[13], 'C');
    const size_t size = (b[16] | b[17] << 8) + 1;
    ASSERT_LE(size, 65536u);
    at += size;
    ++blocks;
  }
  EXPECT_EQ(at, data.size());
  EXPECT_EQ(data.substr(data.size() - 28, 16), std::string("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16));
  EXPECT_GE(blocks, 1u);
}

TEST(CompressedOutput, BlocksAndFramesHoldEveryByte) {
  std::mt19937 rng(3);
  for (const size_t n : {size_t{0}, size_t{1}, size_t{65279}, size_t{65280}, size_t{65281}, size_t{3 * 65280 + 7},
                         size_t{40 * 65280 + 3}}) {
    for (const bool random : {false, true}) {
      std::string text(n, 'A');
      // Random bytes do not shrink: the block must still fit in 64 KiB.
      for (auto& c : text) c = random ? static_cast<char>(rng()) : "ACGT\t0.1\n"[rng() % 9];
      SCOPED_TRACE(std::to_string(n) + (random ? " random bytes" : " text"));
      std::string gz;
      ASSERT_TRUE(CompressWhole(OutputCodec::kBgzf, text, gz));
      ExpectBgzfBlocks(gz);
      EXPECT_EQ(Gunzip(gz), text);
      // Blocks compressed by threads, the text handed over in pieces of any size: the same
      // bytes as one thread writes.
      for (int threads = 2; threads <= 4; ++threads) {
        Compressor c;
        ASSERT_TRUE(c.Start(OutputCodec::kBgzf, threads));
        std::string out;
        for (size_t at = 0; at < n;) {
          const size_t piece = std::min<size_t>(n - at, 1 + rng() % 200000);
          ASSERT_TRUE(c.Add(text.data() + at, piece, out));
          at += piece;
        }
        ASSERT_TRUE(c.Finish(out));
        EXPECT_TRUE(out == gz) << threads << " threads";
      }
      std::string zst;
      ASSERT_TRUE(CompressWhole(OutputCodec::kZstd, text, zst));
      EXPECT_EQ(Unzstd(zst), text);
    }
  }
  EXPECT_EQ(OutputCodecFor("a.tvl.gz"), OutputCodec::kBgzf);
  EXPECT_EQ(OutputCodecFor("a.bgz"), OutputCodec::kBgzf);
  EXPECT_EQ(OutputCodecFor("a.zst"), OutputCodec::kZstd);
  EXPECT_EQ(OutputCodecFor("a.gz.tvl"), OutputCodec::kPlain);
  EXPECT_EQ(OutputCodecFor("-"), OutputCodec::kPlain);
}

// The profile and index written compressed are the plain ones once decompressed, for every
// thread count, and parts written compressed concatenate into the whole.
TEST(CompressedOutput, DecompressToThePlainProfileWithWorkersAndParts) {
  const std::string dir = MakeTempDir();
  std::mt19937 rng(11);
  std::string input;
  for (int r = 0; r < 300; ++r) {
    std::string seq(50 + rng() % 5000, 'A');
    for (auto& c : seq) c = "ACGTacgtN"[rng() % 9];
    input += ">r" + std::to_string(r) + " x\n" + seq + "\n";
  }
  WriteFile(dir + "/in.fa", input);
  const std::vector<std::string> options = {"-k", "4", "-format", "fasta", "-window", "250", "-layout", "table"};
  std::vector<std::string> plainArgs = {"-i", "in.fa", "-o", "plain.tsv", "-index", "plain.idx"};
  plainArgs.insert(plainArgs.end(), options.begin(), options.end());
  ASSERT_EQ(RunTool(plainArgs, dir).status, 0);
  const std::string plain = ReadFile(dir + "/plain.tsv");
  ASSERT_GT(plain.size(), size_t{2} << 20);  // more than one thread's share of BGZF blocks
  const std::string plainIndex = ReadFile(dir + "/plain.idx");
  for (const std::string ext : {".gz", ".bgz", ".zst"}) {
    std::string oneThread;
    for (int threads = 1; threads <= 4; ++threads) {
      SCOPED_TRACE(ext + ", -t " + std::to_string(threads));
      std::vector<std::string> args = {"-i", "in.fa", "-o", "out.tsv" + ext, "-index", "out.idx" + ext,
                                       "-t", std::to_string(threads)};
      args.insert(args.end(), options.begin(), options.end());
      const RunResult r = RunTool(args, dir);
      ASSERT_EQ(r.status, 0) << r.stdErr;
      const std::string out = ReadFile(dir + "/out.tsv" + ext);
      if (ext != ".zst") ExpectBgzfBlocks(out);
      EXPECT_EQ(Decompress(ext, out), plain);
      // BGZF: the same file for every -t (zstd's frames depend on its worker count).
      if (threads == 1) oneThread = out;
      if (ext != ".zst") {
        EXPECT_TRUE(out == oneThread) << "not the bytes -t 1 writes";
      }
      EXPECT_EQ(Decompress(ext, ReadFile(dir + "/out.idx" + ext)), plainIndex);
    }
    std::string joined;
    for (int part = 1; part <= 3; ++part) {
      std::vector<std::string> args = {"-i", "in.fa", "-o", "part.tsv" + ext, "-index", "/dev/null",
                                       "-part", std::to_string(part) + "/3", "-t", "2"};
      args.insert(args.end(), options.begin(), options.end());
      ASSERT_EQ(RunTool(args, dir).status, 0);
      joined += ReadFile(dir + "/part.tsv" + ext);
    }
    EXPECT_EQ(Decompress(ext, joined), plain) << ext << ": the parts joined";
  }
}

// A compressed name may replace our own earlier profile or index, judged by what they hold
// once decompressed; a file of compressed sequences under such a name is never replaced.
TEST(CompressedOutput, CompressedSequencesAreNeverReplaced) {
  const std::string dir = MakeTempDir();
  const std::string fasta = ">a\nACGTTGCA\n";
  WriteFile(dir + "/in.fa", fasta);
  std::string gz;
  ASSERT_TRUE(CompressWhole(OutputCodec::kBgzf, fasta, gz));
  for (const std::string& name : {std::string("seq.gz"), std::string("seq.zst")}) {
    std::string stored = gz;
    if (name.ends_with(".zst")) {
      ASSERT_TRUE(CompressWhole(OutputCodec::kZstd, fasta, stored));
    }
    WriteFile(dir + "/" + name, stored);
    for (const bool asIndex : {true, false}) {
      SCOPED_TRACE(name + (asIndex ? " as -index" : " as -o"));
      const RunResult r = RunTool({"-i", "in.fa", "-format", "fasta", "-k", "2", "-index", asIndex ? name : "x.idx",
                                   "-o", asIndex ? "x.tvl" : name}, dir);
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(ReadFile(dir + "/" + name), stored);
    }
  }
}

}  // namespace
