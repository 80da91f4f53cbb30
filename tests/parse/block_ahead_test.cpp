// What a block's thread finds ahead of the reader: the line ends, when they are few, are
// where the reader's own search stops; and FASTA's lines joined in the block are, at every
// line start the reader can come to, what it would have joined there itself, every byte it
// reads as a line left as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/cpu.h"
#include "parse/block_ahead.h"
#include "parse/line_ends.h"

namespace {

// Lines as a FASTA file holds them, with what interrupts a join: headers, CR LF and lone CR,
// zero bytes, empty lines, and now and then a line longer than a piece joined at a time.
std::string RandomLines(std::mt19937& rng) {
  std::string text;
  const int lines = 1 + static_cast<int>(rng() % 60);
  for (int i = 0; i < lines; ++i) {
    const auto kind = rng() % 20;
    if (kind == 0) {
      text += ">r" + std::to_string(i) + " description";
    } else if (kind == 1) {
      text += std::string(70000 + rng() % 1000, "ACGT"[rng() % 4]);
    } else {
      const size_t width = kind == 2 ? 0 : 1 + rng() % 90;
      for (size_t j = 0; j < width; ++j) text += "ACGTacgtN"[rng() % 9];
    }
    const auto odd = rng() % 30;
    if (odd == 0) text.insert(text.size() - (text.empty() ? 0 : rng() % text.size() % 5), 1, '\r');
    if (odd == 1) text.insert(text.size() - (text.empty() ? 0 : rng() % text.size() % 5), 1, '\0');
    text += rng() % 4 == 0 ? "\r\n" : "\n";
  }
  // The block may end inside a line, or right after one.
  if (rng() % 2 == 0) text.resize(text.size() - rng() % std::min<size_t>(text.size(), 40));
  return text;
}

// The reader's walk from the block's first line start: each join taken where it starts, each
// line it reads itself as it was.
void CheckWalk(const Kernels& kernels, const std::string& original, const std::vector<unsigned char>& block,
               const BlockAhead& ahead) {
  const auto* orig = reinterpret_cast<const unsigned char*>(original.data());
  const size_t size = original.size();
  ASSERT_EQ(std::memcmp(block.data(), orig, ahead.from), 0) << "the first line was changed";
  AheadCursor cursor;
  cursor.Reset(&ahead, block.data());
  std::vector<unsigned char> out(size + 64);
  for (size_t at = ahead.from; at < size;) {
    const JoinedStretch* s = cursor.At(block.data() + at);
    ASSERT_NE(s, nullptr) << "no stretch at " << at;
    // Its lines are the ones the plain join takes up to its stop. A vector kernel may stop
    // sooner than the plain one (a CR LF across two vectors is read as a lone CR): the
    // reader then reads that line itself, which is always right.
    const size_t plainStop = static_cast<size_t>(JoinSequenceLines(PlainKernels(), orig + at, orig + size, out.data()).stop - orig);
    if (!kernels.avx512Compress) {
      ASSERT_EQ(s->stop, plainStop) << "at " << at;
    }
    ASSERT_LE(s->stop, plainStop) << "at " << at;
    const JoinedLines j = JoinSequenceLines(PlainKernels(), orig + at, orig + s->stop, out.data());
    ASSERT_EQ(s->lines, j.lines) << "at " << at;
    ASSERT_EQ(s->bases, j.bases) << "at " << at;
    ASSERT_EQ(s->stop, static_cast<size_t>(j.stop - orig)) << "at " << at;
    ASSERT_EQ(std::memcmp(block.data() + at, out.data(), j.bases), 0) << "at " << at;
    at = s->stop;
    if (at == size) break;
    if (s->lines > 0) {
      const JoinedStretch* none = cursor.At(block.data() + at);
      ASSERT_NE(none, nullptr) << "no stretch at the stop " << at;
      ASSERT_EQ(none->lines, 0u);
    }
    // The line there is read as it stands.
    const void* lf = std::memchr(orig + at, '\n', size - at);
    const size_t next = lf != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(lf) - orig) + 1 : size;
    ASSERT_EQ(std::memcmp(block.data() + at, orig + at, next - at), 0) << "the line at " << at << " was changed";
    at = next;
  }
}

TEST(BlockAhead, EachStretchIsWhatTheReaderWouldJoinThereAndItsOtherLinesStay) {
  std::vector<Kernels> paths{PlainKernels()};
  if (ProcessorKernels().avx512Compress) paths.push_back(ProcessorKernels());
  std::mt19937 rng(39);
  std::vector<unsigned char> scratch;
  for (int round = 0; round < 400; ++round) {
    const std::string whole = RandomLines(rng);
    // A block starts anywhere: inside a line, or at a line start.
    const std::string original = whole.substr(rng() % 3 == 0 ? 0 : rng() % std::max<size_t>(1, whole.size() / 4));
    for (const Kernels& kernels : paths) {
      SCOPED_TRACE("round " + std::to_string(round) + (kernels.avx512Compress ? ", AVX-512" : ", plain"));
      std::vector<unsigned char> block(original.begin(), original.end());
      BlockAhead ahead;
      ahead.Join(kernels, block.data(), block.size(), scratch);
      CheckWalk(kernels, original, block, ahead);
    }
  }
}

// The stops found are every place the reader's search stops, from anywhere in the block, or
// none are kept when there are more than a block keeps.
TEST(BlockAhead, StopsAreWhereTheLineSearchStops) {
  std::vector<Kernels> paths{PlainKernels(), ProcessorKernels()};
  std::mt19937 rng(40);
  for (int round = 0; round < 300; ++round) {
    std::string text(rng() % 5000, 'A');
    const size_t ends = rng() % 3 == 0 ? BlockAhead::kMostStops + rng() % 3 - 1 : rng() % 20;
    for (size_t i = 0; i < ends && !text.empty(); ++i) text[rng() % text.size()] = rng() % 4 == 0 ? '\0' : '\n';
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = data + text.size();
    std::vector<uint32_t> expected;
    for (const unsigned char* p = data; (p = FindLineEnd(PlainKernels(), p, end)) != end; ++p)
      expected.push_back(static_cast<uint32_t>(p - data));
    for (const Kernels& kernels : paths) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(expected.size()) + " stops");
      BlockAhead ahead;
      ahead.FindStops(kernels, data, text.size());
      ASSERT_EQ(ahead.stopsFound, expected.size() <= BlockAhead::kMostStops);
      if (!ahead.stopsFound) continue;
      ASSERT_EQ(ahead.stops, expected);
      // Looked up from places in order, as the reader goes.
      AheadCursor stops;
      AheadCursor lineFeeds;
      stops.Reset(&ahead, data);
      lineFeeds.Reset(&ahead, data);
      for (const unsigned char* p = data; p < end; p += 1 + rng() % 50) {
        ASSERT_EQ(stops.NextStop(p, end), FindLineEnd(PlainKernels(), p, end));
        const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
        ASSERT_EQ(lineFeeds.NextLineFeed(p, end), lf);
      }
    }
  }
}

}  // namespace
