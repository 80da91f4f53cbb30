// The decoders hand on every plain byte, in order, and end cleanly, however the input is
// cut and however small their buffer: the end of a stream may fall anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "io/compress.h"
#include "io/decode.h"
#include "test_util.h"

namespace {

// EXPECT rather than ASSERT, since gtest's ASSERT macros return void and cannot stand in a
// function that returns a string; a failed compression is recorded and the test goes on.
std::string Compressed(OutputCodec codec, const std::string& text) {
  std::string out;
  EXPECT_TRUE(CompressWhole(codec, text, out));
  return out;
}

// The decoder's sink: into is the test's plain string, and appending makes lost, repeated or
// reordered pieces show in the final comparison.
void Keep(void* into, const unsigned char* p, size_t n) {
  static_cast<std::string*>(into)->append(reinterpret_cast<const char*>(p), n);
}

TEST(Decoder, EveryByteAtEveryBufferSizeAndCut) {
  std::string text;
  // Record 0 has an empty sequence line, record 5 has CCCCC: run lengths go from 0 to 49, then
  // start again.
  for (int i = 0; text.size() < 3000; ++i) text += ">" + std::to_string(i) + "|r\n" + std::string(i % 50, "ACGT"[i % 4]) + "\n";
  const struct {
    const char* name;
    InputCodec codec;
    std::string file;
  } cases[] = {
      {"gzip", kGzip, Gzip(text)},
      {"gzip, two members", kGzip, Gzip(text.substr(0, 1000)) + Gzip(text.substr(1000))},
      {"BGZF", kGzip, Compressed(OutputCodec::kBgzf, text)},
      {"zstd", kZstd, Compressed(OutputCodec::kZstd, text)},
      {"zstd, two frames", kZstd, Compressed(OutputCodec::kZstd, text.substr(0, 999)) + Compressed(OutputCodec::kZstd, text.substr(999))},
      {"xz", kXz, Xz(text)},
      {"bzip2", kBzip2, Bzip2(text)},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(DetectCodec(reinterpret_cast<const unsigned char*>(c.file.data()), c.file.size()), c.codec) << c.name;
    for (size_t buffer = 1; buffer <= 40; ++buffer) {
      // A cut of 1 splits every header, trailer and member boundary; the file's size hands it all
      // over at once.
      for (const size_t cut : {size_t{1}, size_t{3}, size_t{64}, c.file.size()}) {
        SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer) + ", cut every " + std::to_string(cut));
        std::string plain;
        Decoder decoder;
        // plain is declared before decoder, so it outlives the sink's pointer to it.
        ASSERT_TRUE(decoder.Start(c.codec, PlainSink{Keep, &plain}, buffer));
        std::vector<unsigned char> bytes(c.file.begin(), c.file.end());
        bool decoded = true;
        // The last piece may be short: 130 bytes cut every 64 go in as 64, 64 and 2.
        for (size_t at = 0; at < bytes.size() && decoded; at += cut)
          decoded = decoder.Decode(bytes.data() + at, std::min(cut, bytes.size() - at));
        EXPECT_TRUE(decoded);
        EXPECT_TRUE(decoder.Finish());
        EXPECT_EQ(plain, text);
      }
    }
  }
}

}  // namespace
