// The record reader alone: bytes in, record events out. With its records handed off (as
// to the workers), a recording hand-off sees each record's name, bases and end, for each
// form, at every piece size, whatever the line ends; and the warnings it counts. Beneath
// it, the line splitter's events; beside it, a worker's reader of a range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "count/count.h"
#include "format/output.h"
#include "model/options.h"
#include "parse/handoff.h"
#include "parse/line_splitter.h"
#include "parse/parts.h"
#include "parse/records.h"
#include "parse/sniff.h"
#include "report/names.h"
#include "report/warnings.h"

namespace {

// What the reader said of one record.
struct Seen {
  std::string name;
  std::string bases;
  int64_t length = 0;
  bool write = false;
  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << "{'" << s.name << "', '" << s.bases << "', " << s.length << (s.write ? ", write}" : ", drop}");
}

// Records every event; offers no shared blocks, so the reader hands on no ranges.
class Recording final : public RecordHandOff {
 public:
  std::vector<Seen> records;
  void Bases(const unsigned char* p, size_t n, int64_t pos, const std::string&, bool) override {
    EXPECT_EQ(static_cast<size_t>(pos), open_.size());
    open_.append(reinterpret_cast<const char*>(p), n);
  }
  void RecordEnd(const std::string& name, int64_t length, bool write, bool) override {
    records.push_back({name, open_, length, write});
    open_.clear();
  }
  void Range(const unsigned char*, size_t, InputFormat, uint64_t, WarningTally&) override { ADD_FAILURE(); }
  uint64_t RangeBytes(uint64_t recordBytes) const override { return recordBytes; }
  uint64_t AverageRecordBytes(uint64_t, uint64_t) const override { return 1 << 20; }
  bool InSharedBlock(const unsigned char*, const unsigned char*) const override { return false; }
  void JoinAhead() override {}
  const BlockAhead* AheadOf(const unsigned char*, size_t) const override { return nullptr; }
  uint64_t Finish() override { return 0; }

 private:
  std::string open_;
};

struct ReadResult {
  std::vector<Seen> records;
  WarningTally warnings;
};

ReadResult Read(InputFormat form, const std::string& text, size_t piece) {
  Options options;
  options.k = 2;
  options.format = form;
  const KmerSpace& space = options.Space();
  ReadResult result;
  NameCheck names;
  const PartByOffset whole;
  const uint64_t bytesRead = 0;
  LineFormatter lines;
  lines.Configure(options);
  Recording recording;
  RecordParser reader;
  reader.StartRun(ReaderRun{options, space, result.warnings, names, whole, bytesRead, lines,
                            [](MessageStream, const std::string&) {}, [] { return false; }, ""},
                  &recording);
  for (size_t at = 0; at < text.size(); at += piece)
    reader.ScanInput(reinterpret_cast<const unsigned char*>(text.data()) + at, std::min(piece, text.size() - at));
  reader.FinishRun();
  result.records = recording.records;
  return result;
}

TEST(RecordReader, TellsEachRecordOfEachFormAtEveryPieceSize) {
  struct FormCase {
    const char* name;
    InputFormat form;
    std::string text;
    std::vector<Seen> records;
    uint64_t skippedLines;
  };
  const std::vector<FormCase> cases = {
      {"default form", InputFormat::kTvl, ">4|a x\nACGT\n>2|b\nGG\n>3|\nAAA\n",
       {{"a", "ACGT", 4, true}, {"b", "GG", 2, true}, {"", "AAA", 3, false}}, 0},
      {"default form, CR LF and a stray line", InputFormat::kTvl, "stray\r\n>4|a\r\nACGT\r\n>2|b\r\nGG",
       {{"a", "ACGT", 4, true}, {"b", "GG", 2, true}}, 1},
      {"FASTA over lines, joined", InputFormat::kFasta, ">a desc\nAC\nGT\r\n\n>b\n>c\nTTTT",
       {{"a", "ACGT", 4, true}, {"b", "", 0, false}, {"c", "TTTT", 4, true}}, 0},
      // A quality line that starts with '@' or '>' is no header.
      {"FASTQ", InputFormat::kFastq, "@r1 x\nACGT\n+\n@III\n@r2\nGG\n+r2\n>I\n",
       {{"r1", "ACGT", 4, true}, {"r2", "GG", 2, true}}, 0},
      {"FASTQ cut short", InputFormat::kFastq, "@r1\nACGT\n+\nIIII\n@r2\nGG\n",
       {{"r1", "ACGT", 4, true}, {"r2", "GG", 0, false}}, 0},  // its bases handed on, then forgotten
  };
  for (const auto& c : cases) {
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, c.text.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      const ReadResult r = Read(c.form, c.text, piece);
      EXPECT_EQ(r.records, c.records);
      EXPECT_EQ(WarningCount(r.warnings, kWarnSkippedLine), c.skippedLines);
    }
  }
}

// The headers of a text in pieces, as a part looks through an input for one of the default
// form: the same at every piece size, a header cut between pieces included.
TEST(HeaderScan, TellsAHeaderOfTheDefaultFormAtEveryPieceSize) {
  struct ScanCase {
    const char* name;
    std::string text;
    bool found;
    bool saw;
  };
  const std::vector<ScanCase> cases = {
      {"no header", "ACGT\nstray\n", false, false},
      {"ordinary headers", ">a\nACGT\n>b x\nAC\n", false, true},
      {"one of the form after others", ">a\nACGT\n>8|b\nACGTACGT\n", true, true},
      {"blanks and a sign before the length", ">a\n> +8| b\n", true, true},
      {"the last header without its line end", ">a\nAC\n>8|b", true, true},
      {"CR LF, no name after the bar", ">8|\r\nACGT\r\n", false, true},
      {"a blank before the bar", ">8 |b\nACGT\n", false, true},
      {"'>' inside a line", "AC>8|b\n>c\n", false, true},
  };
  for (const auto& c : cases) {
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, c.text.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      HeaderScan scan;
      const auto* p = reinterpret_cast<const unsigned char*>(c.text.data());
      for (size_t at = 0; at < c.text.size(); at += piece) scan.Add(p + at, std::min(piece, c.text.size() - at));
      scan.Finish();
      EXPECT_EQ(scan.FoundDefault(), c.found);
      EXPECT_EQ(scan.SawHeader(), c.saw);
    }
  }
}

// The lines a splitter tells: each line's text as it is given, "$" at its end; a line
// starting with '#' is not wanted, and is told by its end alone.
struct RecordingLines {
  std::vector<std::string> lines;
  bool StartLine(unsigned char first) {
    lines.emplace_back();
    return first != '#';
  }
  void Text(const unsigned char* p, size_t n) {
    lines.back().append(reinterpret_cast<const char*>(p), n);
  }
  void EndLine() { lines.back() += '$'; }
  bool JoinsAt(unsigned char) const { return false; }
  void JoinedLines(const unsigned char*, size_t, uint64_t, uint64_t) { ADD_FAILURE(); }
  const unsigned char* HandOn(const unsigned char* p, const unsigned char*) { return p; }
  const BlockAhead* AheadOf(const unsigned char*, size_t) const { return nullptr; }
};

TEST(LineSplitter, TellsEachLinesTextByTheLineEndRuleAtEveryPieceSize) {
  using namespace std::string_literals;
  struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<SplitCase> cases = {
      {"LF, CR LF, the last line without its end", "a\nbc\r\nd"s, {"a$", "bc$", "d$"}},
      {"only the CR before the line feed goes", "x\r\r\n\r\n"s, {"x\r$", "$"}},
      {"a zero byte cuts the line", "ab\0cd\nef\n"s, {"ab$", "ef$"}},
      // Cut short of its line feed, the text loses the CR or LF among its last two bytes.
      {"a cut line loses its last two CRs", "ab\r\r\0zz\nc\n\r"s, {"ab$", "c$", "$"}},
      {"the input ends after a CR", "ab\r"s, {"ab$"}},
      {"an unwanted line's text is not told", "#skip\0x\nk\n#"s, {"$", "k$", "$"}},
  };
  for (const auto& c : cases) {
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, c.text.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      LineSplitter splitter;
      splitter.Reset(Kernels{});
      RecordingLines lines;
      const auto* p = reinterpret_cast<const unsigned char*>(c.text.data());
      for (size_t at = 0; at < c.text.size(); at += piece) splitter.Scan(lines, p + at, std::min(piece, c.text.size() - at));
      splitter.Finish(lines);
      EXPECT_EQ(lines.lines, c.lines);
    }
  }
}

// A worker's range, read by its own reader: its headers and lines counted, the names of
// the records that wrote lines kept in order for the writer, its warnings its own.
TEST(RangeParser, KeepsTheRangesNamesLinesAndWarnings) {
  struct RangeCase {
    const char* name;
    InputFormat form;
    std::string text;
    uint64_t records;
    uint64_t lines;
    std::vector<std::string> names;
    WarningKind warning;
  };
  const std::vector<RangeCase> cases = {
      {"FASTA, a record without bases", InputFormat::kFasta, ">a x\nAC\nGT\n>b\n>c\nTT\n", 3, 6, {"a", "c"},
       kWarnEmptySequence},
      {"default form, a length that disagrees", InputFormat::kTvl, ">2|a\nAC\n>1|b\nGG\n", 2, 4, {"a", "b"},
       kWarnLengthMismatch},
      {"FASTQ, a quality line too short", InputFormat::kFastq, "@r1\nAC\n+\nII\n@r2\nGG\n+\nI\n", 2, 8, {"r1"},
       kWarnFastqMalformed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.k = 2;
    options.format = c.form;
    const KmerSpace& space = options.Space();
    std::vector<int64_t> counts(static_cast<size_t>(space.slots), 0);
    Counter counter;
    counter.UseKernels(options.tuning.kernels);
    counter.UseSpace(space);
    counter.Into(counts.data());
    counter.UseTally(options.Tally());
    LineFormatter lines;
    lines.Configure(options);
    lines.Collect();
    RangeFound found;
    found.records = 99;  // a range before it on the same worker
    RangeParser parser;
    parser.Parse(options, c.form, reinterpret_cast<const unsigned char*>(c.text.data()), c.text.size(), found, counter,
                 lines);
    EXPECT_EQ(found.records, c.records);
    EXPECT_EQ(found.lines, c.lines);
    std::vector<std::string> names;
    size_t from = 0;
    for (const size_t end : found.nameEnds) {
      names.push_back(found.names.substr(from, end - from));
      from = end;
    }
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(found.hashes.size(), c.names.size());
    EXPECT_EQ(WarningCount(found.warnings, c.warning), 1u);
    std::vector<char> text;
    size_t bytes = 0;
    EXPECT_EQ(lines.TakeLines(text, bytes), c.names.size());
  }
}

}  // namespace
