// The rows a program takes from a run: however the bytes are cut between two takes, each
// row comes whole, and the same as from the bytes taken at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine.h"

namespace {

// Gathers the row bytes of a run in memory, then feeds them to a RowAssembler in pieces of one
// size after another. The rows from a single piece are the baseline that the other sizes must
// reproduce. The layout has to come from the options of that same run, as it is all the assembler
// is told about the bytes.
struct Collected final : RowSink {
  std::string bytes;
  bool Take(const char* p, size_t n) override {
    bytes.append(p, n);
    return true;
  }
};

// A row as text, to compare: its name, length, fields and values.
std::string Shown(const RowLayout& layout, const RowView& row) {
  // Explicit lengths keep zero bytes within the fields and values, so rows compare byte for byte.
  return std::string(row.name) + "|" + std::to_string(row.length) + "|" +
         std::string(row.fields, layout.FieldBytes()) + std::string(row.values, layout.ValueBytes());
}

// One assembler takes all the pieces, since a row cut between two Feed calls needs what the
// earlier call left. A piece of zero with bytes to feed would loop forever.
std::vector<std::string> Assembled(const RowLayout& layout, const std::string& bytes, size_t piece) {
  RowAssembler assembler(layout);
  std::vector<std::string> rows;
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    EXPECT_TRUE(assembler.Feed(bytes.data() + at, n, [&](const RowView& row) {
      rows.push_back(Shown(layout, row));
      return true;
    }));
  }
  return rows;
}

TEST(Rows, CutAnywhereComeWholeAndTheSame) {
  const std::string longName(300, 'n');
  const std::string bases(700, 'G');
  const std::vector<RecordText> records = {{"a", "ACGTTGCA"}, {longName, bases}, {"c", "AC"}, {"d", "TTTTACGN"}};
  struct Case {
    const char* name;
    std::vector<OptionWord> words;
  };
  const std::vector<Case> cases = {
      {"profile values", {{"-k", "2"}}},
      {"counts with their fields", {{"-k", "3"}, {"-values", "count"}, {"-layout", "table"}, {"-columns", "gc,kmers"}}},
      {"several k as frequencies", {{"-k", "1-3"}, {"-values", "freq"}, {"-layout", "table"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OptionsRead read = OptionsFromWords(c.words);
    ASSERT_TRUE(read.Accepted()) << read.refusal;
    Collected sink;
    ASSERT_EQ(RunRecordRows(read.options, records, sink).failure.code, 0);
    const RowLayout layout = RowLayoutOf(read.options);
    const std::vector<std::string> whole = Assembled(layout, sink.bytes, sink.bytes.size());
    ASSERT_EQ(whole.size(), records.size());
    // Checks the baseline itself, as the loop below only compares with it: ACGTTGCA has 8 bases.
    EXPECT_EQ(whole[0].substr(0, 4), "a|8|");
    EXPECT_EQ(whole[1].substr(0, longName.size() + 5), longName + "|700|");
    // Starts at single bytes, so that cuts fall at every offset of a row.
    for (size_t piece = 1; piece <= layout.RowBytes(longName.size()) + 1; ++piece) {
      SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
      ASSERT_EQ(Assembled(layout, sink.bytes, piece), whole);
    }
  }
}

}  // namespace
