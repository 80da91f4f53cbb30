// The line-end search and FASTA's joined sequence lines: every vector path as the plain one.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/cpu.h"
#include "parse/line_ends.h"

// Every vector path finds the same line end as the plain one: a line feed or a zero byte
// at each position of ranges of every length and alignment, or none.
TEST(LineEnds, VectorPathsEqualPlain) {
  const Kernels processor = ProcessorKernels();
  std::vector<Kernels> paths;
  if (processor.avx2) paths.push_back(Kernels{.avx2 = true});
  if (processor.avx512LineEnds) paths.push_back(Kernels{.avx2 = true, .avx512LineEnds = true});
  std::mt19937 rng(5);
  std::vector<unsigned char> buffer(700);
  for (int round = 0; round < 3000; ++round) {
    for (auto& c : buffer) c = static_cast<unsigned char>("ACGT\r>"[rng() % 6]);
    // At most one of each, anywhere, so that either may come first.
    if (rng() % 2 == 0) buffer[rng() % buffer.size()] = '\n';
    if (rng() % 3 == 0) buffer[rng() % buffer.size()] = 0;
    const size_t from = rng() % 80;
    const size_t to = from + rng() % (buffer.size() - from + 1);
    const unsigned char* p = buffer.data() + from;
    const unsigned char* end = buffer.data() + to;
    const unsigned char* expected = FindLineEnd(PlainKernels(), p, end);
    for (const Kernels& path : paths) {
      SCOPED_TRACE("round " + std::to_string(round) + (path.avx512LineEnds ? ", AVX-512" : ", AVX2"));
      EXPECT_EQ(FindLineEnd(path, p, end), expected);
    }
  }
}

// The joined lines of every vector path are the plain path's, byte for byte, wherever the
// text starts and ends: lines of any length, CR LF ends, a lone CR, a zero byte, a header.
TEST(LineEnds, JoinedSequenceLinesEqualPlain) {
  const Kernels processor = ProcessorKernels();
  if (!processor.avx512Compress) GTEST_SKIP() << "this processor has no AVX-512 VBMI2: the plain path alone runs";
  const Kernels vector{.avx2 = true, .avx512LineEnds = true, .avx512Compress = true};
  std::mt19937 rng(7);
  for (int round = 0; round < 4000; ++round) {
    std::vector<unsigned char> text;
    const int lines = static_cast<int>(rng() % 12);
    for (int l = 0; l < lines; ++l) {
      const size_t length = rng() % 4 == 0 ? rng() % 200 : rng() % 70;
      for (size_t i = 0; i < length; ++i) text.push_back(static_cast<unsigned char>("ACGTNacgt"[rng() % 9]));
      const unsigned odd = rng() % 40;
      if (odd == 0 && !text.empty()) text[rng() % text.size()] = '\r';
      if (odd == 1 && !text.empty()) text[rng() % text.size()] = 0;
      if (odd == 2) text.push_back('>');
      if (rng() % 3 == 0) text.push_back('\r');
      text.push_back('\n');
    }
    text.resize(text.size() + 64);  // room for whole vectors beyond the end
    const size_t size = text.size() - 64;
    const size_t from = size == 0 ? 0 : rng() % (size + 1);
    // Only line starts are where the reader joins from.
    if (from > 0 && text[from - 1] != '\n') continue;
    const size_t to = from + rng() % (size - from + 1);
    std::vector<unsigned char> plainOut(to - from + 64), vectorOut(to - from + 64);
    const JoinedLines plain = JoinSequenceLines(PlainKernels(), text.data() + from, text.data() + to, plainOut.data());
    const JoinedLines got = JoinSequenceLines(vector, text.data() + from, text.data() + to, vectorOut.data());
    SCOPED_TRACE("round " + std::to_string(round));
    EXPECT_EQ(got.stop, plain.stop);
    EXPECT_EQ(got.lines, plain.lines);
    ASSERT_EQ(got.bases, plain.bases);
    EXPECT_EQ(std::string(vectorOut.begin(), vectorOut.begin() + static_cast<long>(got.bases)),
              std::string(plainOut.begin(), plainOut.begin() + static_cast<long>(plain.bases)));
  }
}
