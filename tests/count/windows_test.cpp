// Windows, the length filter, the kinds of values, skipped bases and the table layout:
// checked against records cut by hand, against each other, and against the plain reference.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/cpu.h"
#include "classic/kmer.h"
#include "classic/state.h"
#include "cli/Tarvolin.h"
#include "count/count.h"
#include "io/files.h"
#include "model/options.h"
#include "model/space.h"
#include "parse/records.h"
#include "reference.h"
#include "report/warnings.h"
#include "run/profile.h"
#include "test_util.h"

namespace {

// Checks whole profile runs, from an input file to the output file, against the same output worked
// out another way. Records are made by hand or drawn from a seeded generator, Serialise writes
// them as TVL, FASTA or FASTQ text, a run reads that text from a temporary directory, and its
// output is read back. The expected side is either a plainer run over records cut or filtered
// beforehand, or rows from the reference routines. Read-buffer size, batch size, thread count and
// kernels are then varied around one expected text, because none of them may change a byte of it.
struct Record {
  std::string name;
  std::string seq;
};

// A run with no option but k.
Options Plain(int k) {
  // Fields not set here keep the defaults of Options, so assigning Plain(o.k) to options in use
  // also clears their window, form, skip and thread settings.
  Options options;
  options.k = k;
  options.tuning.readBufferSize = size_t{1} << 20;
  return options;
}

// The tables and index file for k, and the options of a run with no other option.
Options UseK(int k, const std::string& dir) {
  // The k is set outside the returned options and outlives this call, so the last UseK stands
  // until the next one. The index file is ready on return: the Table test reads it before its
  // first run.
  egKMer = k;
  InitTVL((dir + "/index.txt").c_str());
  PutBothInPlace();
  return Plain(k);
}

// A window of 0 with a step of 0 means the record is profiled whole, which is how the tests switch
// windows off.
void UseWindows(Options& options, int64_t window, int64_t step) {
  options.window = window;
  options.step = step;
}

// FASTA sequence is broken every 13 bases, so k-mers and windows cross line ends and the reader
// has to join them: 30 bases become lines of 13, 13 and 4. An empty sequence gives FASTA no
// sequence line at all, while FASTQ and TVL get an empty one. TVL headers carry the true length.
std::string Serialise(InputFormat format, const std::vector<Record>& records) {
  std::string out;
  for (const auto& r : records) {
    if (format == InputFormat::kFastq) {
      out += "@" + r.name + " x\n" + r.seq + "\n+\n" + std::string(r.seq.size(), 'I') + "\n";
    } else if (format == InputFormat::kFasta) {
      out += ">" + r.name + " description\n";
      for (size_t at = 0; at < r.seq.size(); at += 13) out += r.seq.substr(at, 13) + "\n";
    } else {
      out += ">" + std::to_string(r.seq.size()) + "|" + r.name + "\n" + r.seq + "\n";
    }
  }
  return out;
}

// Each call overwrites the same two files in dir and returns the output as a string, so two
// results can be compared within one expression. The run's outcome is not passed on; tests that
// need warnings or a failure code call RunProfile or RunRows themselves.
std::string Profile(const Options& options, const std::string& dir, const std::string& input) {
  WriteFile(dir + "/in", input);
  RunProfile(options, (dir + "/in").c_str(), (dir + "/out").c_str());
  return ReadFile(dir + "/out");
}

// Repeating a letter in the alphabet weights it: in "ACGTACGTacgtNR" an upper-case A has 2 chances
// in 14 and N has 1.
std::string RandomSeq(std::mt19937& rng, size_t n, const std::string& alphabet) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
  return s;
}

// The smallest sizes split headers, line ends and k-mers across reads; the largest holds each of
// these tests' inputs in one read.
const size_t kBufferSizes[] = {1, 2, 5, 7, 64, 4096, size_t{1} << 20};

// The expected ranges follow one rule: a window starts every step bases and is kept only if it
// fits whole. For 23 bases, window 7 and step 3 that is (23 - 7) / 3 + 1 = 6 windows, the last
// being 16-22; the next would be 19-25 and is dropped.
struct WindowCase {
  const char* name;
  std::string recordName;
  size_t length;
  int64_t window;
  int64_t step;
  std::vector<std::pair<int, int>> expected;  // 1-based, inclusive
};

// Each expected window is cut out as a record of its own, named record:from-to, and profiled
// without windows. The windowed run over the uncut record must then give the same bytes, so names,
// order and counts are all checked at once. As in any record, the k-mer ending on a window's last
// base is not counted.
TEST(Windows, EqualRecordsCutByHand) {
  const std::vector<WindowCase> cases = {
      {"overlapping steps", "s", 23, 7, 3, {{1, 7}, {4, 10}, {7, 13}, {10, 16}, {13, 19}, {16, 22}}},
      {"record of exactly W", "s", 7, 7, 7, {{1, 7}}},
      {"record of W - 1", "s", 6, 7, 7, {}},
      {"record of W + 1", "s", 8, 7, 1, {{1, 7}, {2, 8}}},
      {"last window ends on the last base", "s", 17, 7, 5, {{1, 7}, {6, 12}, {11, 17}}},
      {"name with colons", "chr1:100-200", 10, 5, 5, {{1, 5}, {6, 10}}},
      {"windows apart", "s", 30, 5, 8, {{1, 5}, {9, 13}, {17, 21}, {25, 29}}},
      {"windows long enough for the vector kernels", "s", 20000, 5000, 2500,
       {{1, 5000}, {2501, 7500}, {5001, 10000}, {7501, 12500}, {10001, 15000}, {12501, 17500}, {15001, 20000}}},
      // Summed from segments of 1200 bases (the step's and the window's divisor), three per step.
      {"windows of segments", "s", 9000, 6000, 3600, {{1, 6000}}},
      {"windows of segments, several", "s", 21000, 6000, 3600, {{1, 6000}, {3601, 9600}, {7201, 13200}, {10801, 16800}, {14401, 20400}}},
      {"windows of segments, one per step", "s", 14000, 6000, 2000,
       {{1, 6000}, {2001, 8000}, {4001, 10000}, {6001, 12000}, {8001, 14000}}},
  };
  std::mt19937 rng(11);
  const std::string dir = MakeTempDir();
  // The random sequence is drawn again for each k and case, but stays the same across forms and
  // buffer sizes, so a difference between those comes from the reading and not from the data.
  for (const int k : {1, 3, 6}) {
    Options o = UseK(k, dir);
    for (const auto& c : cases) {
      const std::string seq = RandomSeq(rng, c.length, "ACGTACGTacgtNR");
      std::vector<Record> cut;
      for (const auto& [from, to] : c.expected)
        cut.push_back({c.recordName + ":" + std::to_string(from) + "-" + std::to_string(to),
                       seq.substr(static_cast<size_t>(from - 1), static_cast<size_t>(to - from + 1))});
      for (const char* form : {"tvl", "fasta", "fastq"}) {
        FormatFrom(form, o.format);
        // Must run before UseWindows changes the same options, or the cut pieces would themselves
        // be cut into windows.
        const std::string expected = Profile(o, dir, Serialise(o.format, cut));
        UseWindows(o, c.window, c.step);
        for (const size_t buffer : kBufferSizes) {
          SCOPED_TRACE(std::string(c.name) + ", k " + std::to_string(k) + ", " + form + ", buffer " + std::to_string(buffer));
          o.tuning.readBufferSize = buffer;
          EXPECT_EQ(Profile(o, dir, Serialise(o.format, {{c.recordName, seq}})), expected);
        }
        // Clears the window and step left by this form; otherwise the next form's expected output
        // would be made with windows on.
        o = Plain(o.k);
      }
    }
  }
}

// The records have 9, 10 and 11 bases against a least length of 10, so the limit is tested just
// below, at and just above. The expected output is a run without the filter over the last two
// records.
TEST(MinLength, KeepsRecordsOfExactlyN) {
  const std::string dir = MakeTempDir();
  Options o = UseK(2, dir);
  const std::vector<Record> records = {{"short", "ACGTACGTA"}, {"exact", "ACGTACGTAC"}, {"long", "ACGTACGTACG"}};
  const std::string all = Profile(o, dir, Serialise(o.format, records));
  const std::string keptOnly = Profile(o, dir, Serialise(o.format, {records[1], records[2]}));
  o.minLength = 10;
  EXPECT_EQ(Profile(o, dir, Serialise(o.format, records)), keptOnly);
  // With windows the test is on the record: the window of the short record is not written.
  UseWindows(o, 9, 9);
  for (const char* form : {"tvl", "fastq"}) {
    FormatFrom(form, o.format);
    // Window 9 is below the least length of 10, so a filter applied to windows would drop every
    // row, and no filter would write the short record's window 1-9. Only a test on the whole
    // record keeps exactly the windows of the 10 and 11 base records.
    EXPECT_EQ(Profile(o, dir, Serialise(o.format, records)), Profile(o, dir, Serialise(o.format, {records[1], records[2]})));
    o.minLength = 0;
    // With the filter off the outputs must differ, which shows that the equality before it came
    // from the filter and not from the short record giving no row.
    EXPECT_NE(Profile(o, dir, Serialise(o.format, records)), Profile(o, dir, Serialise(o.format, {records[1], records[2]})));
    o.minLength = 10;
  }
  // The same guard for the run without windows: the short record does add output when nothing
  // filters it.
  EXPECT_NE(all, keptOnly);
}

// Splits text into lines and lines into tab-separated fields. An empty field at the end of a line
// is lost, since getline finds nothing after the last tab; empty fields in the middle are kept.
std::vector<std::vector<std::string>> Rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

// Takes the counts as the base and recomputes the other three kinds of values from them, so one
// set of records is run four times and compared field by field. The first two fields of a row are
// not values, hence the loops from 2 and the c - 2 when looking up a column.
TEST(Values, CountFreqAndProfileAgree) {
  std::mt19937 rng(5);
  const std::string dir = MakeTempDir();
  for (const int k : {1, 4, 6}) {
    Options o = UseK(k, dir);
    std::vector<Record> records;
    for (int r = 0; r < 20; ++r) records.push_back({"r" + std::to_string(r), RandomSeq(rng, rng() % 300 + 1, "ACGTacgtN")});
    const std::string input = Serialise(o.format, records);
    o.values = ValueKind::kProfile;
    const auto profile = Rows(Profile(o, dir, input));
    o.values = ValueKind::kCount;
    const auto count = Rows(Profile(o, dir, input));
    o.values = ValueKind::kFreq;
    const auto freq = Rows(Profile(o, dir, input));
    o.values = ValueKind::kClr;
    o.pseudocount = 0.5;
    const auto clr = Rows(Profile(o, dir, input));
    ASSERT_EQ(profile.size(), records.size());
    ASSERT_EQ(count.size(), records.size());
    ASSERT_EQ(freq.size(), records.size());
    for (size_t r = 0; r < records.size(); ++r) {
      SCOPED_TRACE("k " + std::to_string(k) + ", record " + std::to_string(r));
      const KmerSpace& space = KmerSpace::For(k);
      ASSERT_EQ(count[r].size(), space.columns.size() + 2);
      const double length = static_cast<double>(records[r].seq.size());
      double total = 0;
      for (size_t c = 2; c < count[r].size(); ++c) total += std::stod(count[r][c]);
      double sum = 0;
      for (size_t c = 2; c < count[r].size(); ++c) {
        const double n = std::stod(count[r][c]);
        // The product is worked out in double and narrowed to float once, at the end; rounding
        // earlier could change the fifth decimal. A count of 3 with weight 1, 256 ids and 200
        // bases gives 3 * 256 / 200 = 3.84, printed as 3.84000. The divisor is the record's
        // length, not its number of k-mers.
        const float v = static_cast<float>(n * space.weight[static_cast<size_t>(space.columns[c - 2])] * space.ids / length);
        char text[64];
        std::snprintf(text, sizeof text, "%.5f", static_cast<double>(v));
        EXPECT_EQ(profile[r][c], text);
        const float f = std::strtof(freq[r][c].c_str(), nullptr);
        // Compared as exact floats, so the printed frequency must have enough digits to read back
        // as the same float. A record with no counted k-mer, such as one of 6 bases at k = 6, has
        // a total of 0 and must give zeros rather than a division by zero.
        EXPECT_EQ(f, total == 0 ? 0.0f : static_cast<float>(n / total));
        sum += f;
      }
      // Frequencies sum to 1 only where something was counted; an empty record's row is all zeros.
      // The tolerance covers the rounding of each column to float.
      if (total > 0) {
        EXPECT_NEAR(sum, 1.0, 1e-5);
      }
      // Centred log-ratios from the counts: ln(n + 0.5) less their mean; they sum to 0.
      double logMean = 0;
      // The pseudocount of 0.5 is what gives a zero count a logarithm. In a row with no counts
      // every term is ln 0.5, equal to the mean, so every value comes out as 0.
      for (size_t c = 2; c < count[r].size(); ++c) logMean += std::log(std::stod(count[r][c]) + 0.5);
      logMean /= static_cast<double>(count[r].size() - 2);
      double clrSum = 0;
      for (size_t c = 2; c < count[r].size(); ++c) {
        const auto expected = static_cast<float>(std::log(std::stod(count[r][c]) + 0.5) - logMean);
        EXPECT_EQ(std::strtof(clr[r][c].c_str(), nullptr), expected);
        clrSum += std::strtod(clr[r][c].c_str(), nullptr);
      }
      EXPECT_NEAR(clrSum, 0.0, 1e-4);
    }
    o = Plain(o.k);
  }
}

// Compares -skip n and -skip lower with the reference rows, first on many short records with and
// without windows, then on one long record over kernels and threads, and last checks the reference
// itself on a case counted by hand.
TEST(Skip, EqualsCountsOfTheSequenceSplitAtSkippedBases) {
  std::mt19937 rng(99);
  const std::string dir = MakeTempDir();
  for (const int k : {2, 5}) {
    Options o = UseK(k, dir);
    std::vector<Record> records;
    for (int r = 0; r < 30; ++r) {
      std::string seq = RandomSeq(rng, rng() % 400 + 1, "ACGTACGTACGTacgtNNRy");
      // A soft-masked run and a run of N, as in assemblies.
      if (seq.size() > 60) {
        // The length test above leaves room for both runs: positions 10 to 39 become lower case
        // and 45 to 54 become N, counted from 0. With window 50 and step 25, the first window ends
        // inside the N run and the second starts inside the masked one, so window edges fall
        // within skipped stretches.
        for (size_t i = 10; i < 40; ++i) seq[i] = static_cast<char>(std::tolower(seq[i]));
        seq.replace(45, 10, 10, 'N');
      }
      records.push_back({"r" + std::to_string(r), seq});
    }
    for (const char* skip : {"n", "lower"}) {
      SkipFrom(skip, o.skip);
      // Half the window is the step, so 50 goes with 25, and 0 goes with 0, which turns windows
      // off.
      for (const int64_t window : {int64_t{0}, int64_t{50}}) {
        UseWindows(o, window, window / 2);
        std::string expected;
        for (const auto& r : records) expected += ReferenceRecordLines(o, r.name, r.seq);
        SCOPED_TRACE(std::string("skip ") + skip + ", k " + std::to_string(k) + ", window " + std::to_string(window));
        EXPECT_EQ(Profile(o, dir, Serialise(o.format, records)), expected);
      }
    }
    o = Plain(o.k);
  }
  // A long record (the keys kernels, pieces handed to threads) with scattered IUPAC codes,
  // soft-masked runs and N runs, on every counting path and thread count.
  {
    std::string seq = RandomSeq(rng, 300000, "ACGT");
    // Single codes fall 4999 to 5001 bases apart; the varying gap keeps them from settling at one
    // position within a vector or a block.
    for (size_t at = 4999; at < seq.size(); at += 4999 + rng() % 3) seq[at] = "RYn"[rng() % 3];
    // Every 41000 bases a masked run of 700 is followed by 900 N starting 2000 further on. The
    // bound of at + 3000 keeps both inside the sequence, as the N run ends at at + 2900.
    for (size_t at = 1000; at + 3000 < seq.size(); at += 41000) {
      for (size_t i = at; i < at + 700; ++i) seq[i] = static_cast<char>(std::tolower(seq[i]));
      seq.replace(at + 2000, 900, 900, 'N');
    }
    for (const int k : {4, 6}) {
      Options o = UseK(k, dir);
      for (const char* skip : {"n", "lower"}) {
        SkipFrom(skip, o.skip);
        // Made once for each skip kind, since kernels, threads and batch size must all give this
        // same text.
        const std::string expected = ReferenceRecordLines(o, "long", seq);
        for (const Kernels& kernels : {PlainKernels(), ProcessorKernels()}) {
          for (int threads = 1; threads <= 3; ++threads) {
            SCOPED_TRACE(std::string("long record, skip ") + skip + ", k " + std::to_string(k) + ", threads " +
                         std::to_string(threads));
            o.tuning.kernels = kernels;
            o.threads = threads;
            // With three threads a batch is under a quarter of the 300000 bases, so the record is
            // cut, and the odd size keeps the cuts off round positions. The other size, 524288, is
            // larger than the whole record.
            o.tuning.batchBases = threads == 3 ? 70001 : size_t{1} << 19;
            EXPECT_EQ(Profile(o, dir, Serialise(o.format, {{"long", seq}})), expected);
          }
        }
      }
    }
  }
  // The split itself, on a case small enough to count by hand: k = 2, ACNGTa.
  Options o = UseK(2, dir);
  o.skip = SkipKind::kN;
  // GT read on the other strand is AC, so both k-mers add to id 1.
  std::vector<int64_t> expected(16, 0);
  expected[1] = 2;  // AC and GT; CN and NG are left out; Ta ends on the last base, so it is not counted
  EXPECT_EQ(ReferenceSkipCounts(o, "ACNGTa"), expected);
}

// The expected header is built from the second field of each index row, which ties the column
// order of the table to that of the index file. The header is written even for empty input, and at
// k = 3 the 2-base record still gets a row, with its length.
TEST(Table, HeaderIsTheIndexAndRowsCarryLengths) {
  const std::string dir = MakeTempDir();
  for (const int k : {1, 3}) {
    Options o = UseK(k, dir);
    o.layout = LayoutKind::kTable;
    std::string header = "name\tlength";
    for (const auto& row : Rows(ReadFile(dir + "/index.txt"))) header += "\t" + row[1];
    EXPECT_EQ(Profile(o, dir, ""), header + "\n");
    const std::string out = Profile(o, dir, Serialise(o.format, {{"a", "ACGTTGCA"}, {"b", "AC"}}));
    const auto rows = Rows(out);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][0] + " " + rows[1][1], "a 8");
    EXPECT_EQ(rows[2][0] + " " + rows[2][1], "b 2");
    o = Plain(o.k);
  }
}

// Random inputs of every form, every option together, every buffer size, counting path
// and thread count.
TEST(ProfileOptions, EqualTheReferenceOnRandomInputs) {
  std::mt19937 rng(2026);
  const std::string dir = MakeTempDir();
  for (int round = 0; round < 60; ++round) {
    const int k = 1 + static_cast<int>(rng() % 6);
    Options o = UseK(k, dir);
    o.format = std::vector<InputFormat>{InputFormat::kTvl, InputFormat::kFasta, InputFormat::kFastq}[rng() % 3];
    o.minLength = rng() % 2 == 0 ? 0 : static_cast<int64_t>(rng() % 200);
    // A window has at least k + 1 bases, the fewest that hold a counted k-mer, because the one
    // ending on the last base is left out. Steps run from 1 to 100, so windows may overlap, touch
    // or leave gaps.
    o.window = rng() % 3 == 0 ? 0 : k + 1 + static_cast<int64_t>(rng() % 80);
    o.step = o.window == 0 ? 0 : 1 + static_cast<int64_t>(rng() % 100);
    o.values = std::vector<ValueKind>{ValueKind::kProfile, ValueKind::kCount, ValueKind::kFreq, ValueKind::kClr}[rng() % 4];
    o.pseudocount = std::vector<double>{1.0, 0.5, 1e-3}[rng() % 3];
    o.skip = std::vector<SkipKind>{SkipKind::kNone, SkipKind::kN, SkipKind::kLower}[rng() % 3];
    o.layout = rng() % 2 == 0 ? LayoutKind::kTvl : LayoutKind::kTable;
    std::vector<Record> records;
    std::string expected = ReferenceHeader(o);
    for (int r = 0; r < 8; ++r) {
      // Only five names serve eight records, so r0, r1 and r2 come twice and rows must not be
      // merged by name. Lengths start at 0.
      records.push_back({"r" + std::to_string(r % 5), RandomSeq(rng, rng() % 400, "ACGTACGTacgtNnRY")});
      expected += ReferenceRecordLines(o, records.back().name, records.back().seq);
    }
    const std::string input = Serialise(o.format, records);
    // Threads: batches of a few bases cut records into many pieces.
    for (const Kernels& kernels : {PlainKernels(), ProcessorKernels()}) {
      o.tuning.kernels = kernels;
      for (const size_t buffer : kBufferSizes) {
        for (int threads = 1; threads <= 4; ++threads) {
          o.threads = threads;
          // The tuning values are tied to the thread count instead of looped over, which keeps a
          // round at 2 * 7 * 4 = 56 runs. A batch is larger than the whole input with two threads,
          // 5 bases with three and 97 otherwise.
          o.tuning.batchBases = threads == 2 ? size_t{1} << 20 : threads == 3 ? 5 : 97;
          // Runs of bases shared from the blocks read, or copied into the batches.
          o.tuning.shareMin = threads == 3 ? 4096 : 1;
          // Short records handed to the workers in ranges, or one by one.
          o.tuning.rangeSample = threads == 3 ? uint64_t{1} << 20 : 0;
          // FASTA's lines joined ahead by the threads that read the blocks, or by the reader.
          o.tuning.joinAheadAfter = threads == 3 ? uint64_t{1} << 20 : 0;
          // Overlapping windows summed from segments of any length, or as the run chooses.
          o.tuning.segmentMin = threads == 4 ? 0 : -1;
          SCOPED_TRACE("round " + std::to_string(round) + ", k " + std::to_string(k) + ", " + NameOf(o.format) + ", min " +
                       std::to_string(o.minLength) + ", window " + std::to_string(o.window) + "/" +
                       std::to_string(o.step) + ", " + NameOf(o.values) + ", skip " + NameOf(o.skip) + ", " + NameOf(o.layout) + ", buffer " +
                       std::to_string(buffer) + ", threads " + std::to_string(threads));
          o.tuning.readBufferSize = buffer;
          ASSERT_EQ(Profile(o, dir, input), expected);
        }
      }
    }
  }
}

// Several k, either strand, the table's fields and -max-n, with every other option, every
// form, buffer size, counting path and thread count, against rows made from the letters.
TEST(ProfileOptions, SeveralKStrandFieldsAndMaxNEqualTheLetters) {
  std::mt19937 rng(2412);
  const std::string dir = MakeTempDir();
  const std::vector<FieldKind> allFields = {FieldKind::kLength, FieldKind::kGc, FieldKind::kN, FieldKind::kKmers};
  for (int round = 0; round < 40; ++round) {
    Options o = Plain(1);
    // Bit k of the mask stands for k, so 0x14 asks for k = 2 and 4. The draw keeps bits 1 to 6 and
    // repeats until at least one is set.
    o.kMask = 0;
    while (o.kMask == 0) o.kMask = static_cast<unsigned>(rng() % 128) & 0x7E;
    // Going upwards leaves o.k at the largest k in the mask, 4 for 0x14. The window drawn below is
    // measured against it, so that every k has something to count.
    for (int k = 1; k <= 6; ++k)
      if ((o.kMask & (1u << k)) != 0) o.k = k;
    o.forward = rng() % 3 == 0;
    o.format = std::vector<InputFormat>{InputFormat::kTvl, InputFormat::kFasta, InputFormat::kFastq}[rng() % 3];
    o.minLength = rng() % 2 == 0 ? 0 : static_cast<int64_t>(rng() % 200);
    o.window = rng() % 3 == 0 ? 0 : o.k + 1 + static_cast<int64_t>(rng() % 80);
    o.step = o.window == 0 ? 0 : 1 + static_cast<int64_t>(rng() % 100);
    o.values = std::vector<ValueKind>{ValueKind::kProfile, ValueKind::kCount, ValueKind::kFreq, ValueKind::kClr}[rng() % 4];
    o.skip = std::vector<SkipKind>{SkipKind::kNone, SkipKind::kN, SkipKind::kLower}[rng() % 3];
    o.maxN = std::vector<double>{-1, 0, 0.1, 0.25, 0.5, 1}[rng() % 6];
    // Clearing the lowest set bit leaves something only if two or more are set: 0x14 & 0x13 is
    // 0x10, while 0x10 & 0x0F is 0. Masks with several k are paired with the table layout.
    const bool several = (o.kMask & (o.kMask - 1)) != 0;
    o.layout = several || rng() % 2 == 0 ? LayoutKind::kTable : LayoutKind::kTvl;
    o.fields.clear();
    for (const FieldKind f : allFields)
      if (rng() % 2 == 0) o.fields.push_back(f);
    // Shuffled so that the order in which the fields are asked for is tested too, not just which
    // ones. An empty draw falls back to the length.
    std::shuffle(o.fields.begin(), o.fields.end(), rng);
    if (o.fields.empty()) o.fields.push_back(FieldKind::kLength);
    std::vector<Record> records;
    std::string expected = ReferenceLetterHeader(o);
    // One counter is passed along for all records, since the run reports the rows dropped by
    // -max-n as a single warning count for the whole input.
    uint64_t leftOut = 0;
    for (int r = 0; r < 8; ++r) {
      std::string seq = RandomSeq(rng, rng() % 400, "ACGTACGTacgtNnRY");
      // A run of N: windows of it hold no k-mer under -skip, and -max-n leaves them out.
      if (r == 3) seq += std::string(60 + rng() % 60, 'N') + RandomSeq(rng, rng() % 100, "ACGT");
      records.push_back({"r" + std::to_string(r), seq});
      expected += ReferenceLetterLines(o, records.back().name, records.back().seq, &leftOut);
    }
    const std::string input = Serialise(o.format, records);
    WriteFile(dir + "/in", input);
    for (const Kernels& kernels : {PlainKernels(), ProcessorKernels()}) {
      o.tuning.kernels = kernels;
      for (const size_t buffer : {size_t{1}, size_t{7}, size_t{4096}}) {
        for (int threads = 1; threads <= 4; ++threads) {
          o.threads = threads;
          o.tuning.batchBases = threads == 2 ? size_t{1} << 20 : threads == 3 ? 5 : 97;
          o.tuning.shareMin = threads == 3 ? 4096 : 1;
          o.tuning.rangeSample = threads == 3 ? uint64_t{1} << 20 : 0;
          o.tuning.joinAheadAfter = threads == 3 ? uint64_t{1} << 20 : 0;
          o.tuning.readBufferSize = buffer;
          // Smaller k derived from the largest for every record, for none, or for long ones.
          o.tuning.deriveMin = threads == 1 ? 0 : threads == 2 ? SIZE_MAX : threads == 3 ? 1 : 64;
          o.tuning.segmentMin = threads == 4 ? 0 : -1;
          SCOPED_TRACE("round " + std::to_string(round) + ", k mask " + std::to_string(o.kMask) +
                       (o.forward ? ", forward, " : ", both, ") + NameOf(o.format) + ", window " +
                       std::to_string(o.window) + "/" + std::to_string(o.step) + ", " + NameOf(o.values) +
                       ", skip " + NameOf(o.skip) + ", max-n " + std::to_string(o.maxN) + ", derive from " +
                       std::to_string(o.tuning.deriveMin) + ", buffer " +
                       std::to_string(buffer) + ", threads " + std::to_string(threads));
          const RunOutcome outcome = RunProfile(o, (dir + "/in").c_str(), (dir + "/out").c_str());
          ASSERT_EQ(FirstDifference(ReadFile(dir + "/out"), expected), "");
          // Dropped rows must also be reported: the output alone would not show a wrong count in
          // the warning.
          ASSERT_EQ(WarningCount(outcome.warnings, kWarnRowsOverMaxN), leftOut);
        }
      }
    }
  }
}

// Overlapping windows summed from segments (the gcd of window and step) equal rows made
// from the letters: one k and several, either strand, with the table's tallies, -max-n and -skip, on
// records with N runs, IUPAC codes and soft-masking, at every buffer size and thread count.
TEST(Windows, SummedFromSegmentsEqualTheLetters) {
  struct Case {
    const char* name;
    unsigned kMask;  // 0: k alone
    int k;
    int64_t window, step;
    bool table;  // with every field and -max-n 0.25
    SkipKind skip;
    bool forward = false;
  };
  // The segment is the gcd of window and step. For 700 and 300 it is 100, so a window is seven
  // segments and a step three; for 60 and 42 it is 6, exactly the largest k; for 9 and 6 it is 3.
  const std::vector<Case> cases = {
      {"k 4, two segments a window", 0, 4, 600, 300, false, SkipKind::kNone},
      {"k 6, step of three segments", 0, 6, 700, 300, false, SkipKind::kNone},
      {"k 1, segments of the least length", 0, 1, 9, 6, false, SkipKind::kNone},
      {"k 2 to 6, segments of the largest k", 0x7C, 6, 60, 42, true, SkipKind::kNone},
      {"k 1, 3, 5, many segments a window", 0x2A, 5, 400, 25, true, SkipKind::kNone},
      {"k 4, skip n", 0, 4, 600, 200, false, SkipKind::kN},
      {"k 2 to 6, skip lower", 0x7C, 6, 60, 42, true, SkipKind::kLower},
      {"k 6, skip n, segments of the largest k", 0, 6, 30, 18, false, SkipKind::kN},
      {"k 5, forward", 0, 5, 700, 350, false, SkipKind::kNone, true},
      {"k 2 to 6, forward, skip n", 0x7C, 6, 60, 42, true, SkipKind::kN, true},
  };
  std::mt19937 rng(606);
  const std::string dir = MakeTempDir();
  for (const Case& c : cases) {
    Options o = Plain(c.k);
    o.kMask = c.kMask;
    o.window = c.window;
    o.step = c.step;
    o.format = InputFormat::kFasta;
    o.skip = c.skip;
    o.forward = c.forward;
    if (c.table) {
      o.layout = LayoutKind::kTable;
      o.fields = {FieldKind::kLength, FieldKind::kGc, FieldKind::kN, FieldKind::kKmers};
      o.maxN = 0.25;
    } else if (c.kMask != 0) {
      o.layout = LayoutKind::kTable;
    }
    std::vector<Record> records;
    std::string expected = ReferenceLetterHeader(o);
    uint64_t leftOut = 0;
    for (int r = 0; r < 6; ++r) {
      // Each record is at least one window long, and up to three windows and 399 bases, so every
      // record has windows to sum.
      std::string seq = RandomSeq(rng, static_cast<size_t>(c.window) * (1 + r % 3) + rng() % 400, "ACGTACGTacgtNR");
      // The middle third becomes N, which gives the cases with -max-n 0.25 windows to drop and
      // those with -skip long stretches without k-mers.
      if (r == 2) seq.replace(seq.size() / 3, seq.size() / 3, std::string(seq.size() / 3, 'N'));
      records.push_back({"r" + std::to_string(r), seq});
      expected += ReferenceLetterLines(o, records.back().name, seq, &leftOut);
    }
    WriteFile(dir + "/in", Serialise(o.format, records));
    for (const Kernels& kernels : {PlainKernels(), ProcessorKernels()}) {
      o.tuning.kernels = kernels;
      for (const size_t buffer : {size_t{1}, size_t{7}, size_t{4096}}) {
        for (int threads = 1; threads <= 3; ++threads) {
          // Segments of any length, none (bases one at a time or windows recounted), or as chosen.
          for (const int64_t segmentMin : {int64_t{0}, INT64_MAX, int64_t{-1}}) {
            SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffer) + ", threads " +
                         std::to_string(threads) + ", segments from " + std::to_string(segmentMin));
            o.tuning.readBufferSize = buffer;
            o.threads = threads;
            // Batches of 5 bases are shorter than the segments of every case but the one with 3,
            // so a segment's bases are spread over several pieces.
            o.tuning.batchBases = threads == 3 ? 5 : 97;
            o.tuning.segmentMin = segmentMin;
            const RunOutcome outcome = RunProfile(o, (dir + "/in").c_str(), (dir + "/out").c_str());
            ASSERT_EQ(FirstDifference(ReadFile(dir + "/out"), expected), "");
            ASSERT_EQ(WarningCount(outcome.warnings, kWarnRowsOverMaxN), leftOut);
          }
        }
      }
    }
  }
}

// Smaller k derived from the largest equal them counted, for every set of k, on records
// with N runs at their ends and inside, IUPAC codes, soft-masking and records shorter than
// the largest k, whole and in pieces of a few bases.
TEST(SeveralK, DerivedEqualTheLetters) {
  std::mt19937 rng(77);
  const std::string dir = MakeTempDir();
  // The lengths sit around the largest k. With 7 bases, k = 6 counts one k-mer and k = 2 counts
  // five, so four of the shorter ones start after the last 6-mer counted and cannot be read off
  // it. With 6 bases or fewer, k = 6 counts nothing while smaller k still may.
  std::vector<Record> records = {
      {"short", "ACG"}, {"k", "ACGTAC"}, {"k1", "ACGTACG"}, {"allN", "NNNNNNNNNNNN"}, {"one", "A"}};
  std::string mixed;
  for (int i = 0; i < 30; ++i) {
    mixed += RandomSeq(rng, rng() % 40, "ACGTacgt");
    mixed += std::string(rng() % 9, "NRNY"[rng() % 4]);
  }
  records.push_back({"mixed", mixed});
  // N at both ends, and a stretch of only 3 bases near the end, shorter than most k tested.
  records.push_back({"edges", "NNN" + RandomSeq(rng, 200, "ACGT") + "N" + RandomSeq(rng, 3, "ACGT") + "NNNNNNNN"});
  records.push_back({"clean", RandomSeq(rng, 3000, "ACGTACGTacgt")});
  records.push_back({"iupac", RandomSeq(rng, 500, "ACGTACGTACGTRYKMSWN")});
  Options o = Plain(6);
  o.format = InputFormat::kFasta;
  o.layout = LayoutKind::kTable;
  o.values = ValueKind::kCount;
  const std::string input = Serialise(o.format, records);
  WriteFile(dir + "/in", input);
  // Even masks from 2 to 126 cover every set of k from 1 to 6. The six with a single k are passed
  // over because they have no smaller k to derive, which leaves 57.
  for (unsigned mask = 2; mask < 128; mask += 2) {
    if ((mask & (mask - 1)) == 0) continue;
    o.kMask = mask;
    for (int k = 1; k <= 6; ++k)
      if ((mask & (1u << k)) != 0) o.k = k;
    std::string expected = ReferenceLetterHeader(o);
    for (const Record& r : records) expected += ReferenceLetterLines(o, r.name, r.seq);
    // 0 derives the smaller k for every record and SIZE_MAX for none, so both ways are held to the
    // same expected rows.
    for (const size_t deriveMin : {size_t{0}, SIZE_MAX}) {
      for (const int threads : {1, 3}) {
        SCOPED_TRACE("k mask " + std::to_string(mask) + ", derive from " + std::to_string(deriveMin) + ", threads " +
                     std::to_string(threads));
        o.threads = threads;
        o.tuning.deriveMin = deriveMin;
        o.tuning.batchBases = 50;
        o.tuning.readBufferSize = threads == 1 ? 7 : 4096;
        RunProfile(o, (dir + "/in").c_str(), (dir + "/out").c_str());
        ASSERT_EQ(FirstDifference(ReadFile(dir + "/out"), expected), "");
      }
    }
  }
}

// Each run holds all its state: runs in one process at once, with workers and without,
// each give what they give alone.
TEST(Threads, RunsAtOnceEqualRunsOneByOne) {
  const std::string dir = MakeTempDir();
  std::mt19937 rng(31);
  std::vector<Record> records;
  for (int r = 0; r < 40; ++r) records.push_back({"r" + std::to_string(r), RandomSeq(rng, 50 + rng() % 3000, "ACGTacgtNR")});
  WriteFile(dir + "/in", Serialise(InputFormat::kFasta, records));
  std::vector<Options> runs;
  for (const int k : {2, 4, 6}) {
    for (const int threads : {1, 3}) {
      Options o = Plain(k);
      o.format = InputFormat::kFasta;
      o.threads = threads;
      // Only k = 4 has windows and only k = 6 skips N, so the six runs differ in k, windows,
      // skipping and threads. State leaking from one run to another would then show in the output.
      o.window = k == 4 ? 200 : 0;
      o.step = k == 4 ? 70 : 0;
      o.skip = k == 6 ? SkipKind::kN : SkipKind::kNone;
      o.tuning.batchBases = 97;
      runs.push_back(o);
    }
  }
  // Opens, fills and closes a file of its own and returns the failure code. Callers give each run
  // its own path, so runs at once share only the input file, which they read.
  const auto rows = [&](size_t i, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const RunOutcome outcome = RunRows(runs[i], (dir + "/in").c_str(), fd);
    ::close(fd);
    return outcome.failure.code;
  };
  std::vector<std::string> alone;
  for (size_t i = 0; i < runs.size(); ++i) {
    ASSERT_EQ(rows(i, dir + "/alone" + std::to_string(i)), 0);
    alone.push_back(ReadFile(dir + "/alone" + std::to_string(i)));
  }
  // Starts at -1, so a run that stored no code would not pass for a success.
  std::vector<int> codes(runs.size(), -1);
  std::vector<std::thread> threads;
  // Each thread captures i by value, because the loop variable moves on while threads start, and
  // writes only its own element of codes, so no lock is needed.
  for (size_t i = 0; i < runs.size(); ++i)
    threads.emplace_back([&, i] { codes[i] = rows(i, dir + "/together" + std::to_string(i)); });
  // All threads must be joined before the codes and output files are read; until then a run may
  // still be writing them.
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i));
    EXPECT_EQ(codes[i], 0);
    EXPECT_EQ(ReadFile(dir + "/together" + std::to_string(i)), alone[i]);
  }
}

}  // namespace
