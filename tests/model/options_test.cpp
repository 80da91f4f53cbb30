// The options read from their words: refused as the command line refuses them, with the
// same cause, and accepted into the fields a run reads.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "model/option_words.h"
#include "report/warnings.h"
#include "test_util.h"

namespace {

using Words = std::vector<std::pair<std::string, std::string>>;

// Turns the pairs into option words one for one, keeping their order and repeats: cases that give
// -k or -values twice depend on both reaching OptionsFromWords.
OptionsRead Read(const Words& words) {
  std::vector<OptionWord> given;
  for (const auto& [name, value] : words) given.push_back({name, value});
  return OptionsFromWords(given);
}

// Every field a run reads from the words, as one text to compare and to show.
std::string Described(const Options& o) {
  // Both sides of a comparison pass through here, so a field left out would go unchecked.
  // Fractions print with the stream's default six significant digits: 0.5 and 0.25 show exactly,
  // but values that differ only beyond that would compare equal.
  std::ostringstream s;
  s << "k " << o.k << " kMask " << o.kMask << " forward " << o.forward << " fields";
  // Printed in the order held, so the same columns in another order count as a difference.
  for (const FieldKind f : o.fields) s << ' ' << NameOf(f);
  s << " maxN " << o.maxN << " format " << NameOf(o.format) << " minLength " << o.minLength << " window " << o.window
    << " step " << o.step << " values " << NameOf(o.values) << " pseudocount " << o.pseudocount << " skip "
    << NameOf(o.skip) << " layout " << NameOf(o.layout) << " threads " << o.threads << " part " << o.part << "/"
    << o.parts;
  return s.str();
}

struct Refused {
  const char* name;
  Words words;
  // The bare cause, without the "Tarvolin: " and line end that the tool puts around it on standard
  // error.
  const char* cause;
};

TEST(OptionWords, RefusedWithTheCommandLinesCause) {
  // Most cases give a valid -k, so that the word under test is what gets refused. With -k 2 and
  // then -k 0 the cause quotes '0': the later value replaces the earlier one before the range is
  // judged.
  const std::vector<Refused> cases = {
      {"no -k", {{"-values", "count"}}, "-k is required"},
      {"k beyond 6", {{"-k", "7"}}, "-k takes 1 to 6, not '7'"},
      {"the last k is judged", {{"-k", "2"}, {"-k", "0"}}, "-k takes 1 to 6, not '0'"},
      {"a form that is none", {{"-k", "2"}, {"-format", "fastx"}}, "-format takes tvl, fasta, fastq or auto (or fa, fq), not 'fastx'"},
      {"the first value refused is named", {{"-k", "2"}, {"-skip", "N"}, {"-values", "percent"}, {"-values", "clr"}},
       "-skip takes none, n or lower, not 'N'"},
      {"a window no longer than k", {{"-k", "4"}, {"-window", "4"}}, "-window takes a length above k (4), not '4'"},
      {"a window with a unit", {{"-k", "2"}, {"-window", "5kb"}}, "-window takes a number of bases from 2 to 2147483647, not '5kb'"},
      {"a step without a window", {{"-k", "2"}, {"-step", "5"}}, "-step is only for windows: it needs -window"},
      {"several k without a table", {{"-k", "2,4-6"}}, "-k with several values needs -layout table"},
      {"columns without a table", {{"-k", "2"}, {"-columns", "gc"}}, "-columns needs -layout table"},
      {"a pseudocount of 0", {{"-k", "2"}, {"-pseudocount", "0"}}, "-pseudocount takes a number above 0 (at most 1000000000), not '0'"},
      {"max-n as True", {{"-k", "2"}, {"-max-n", "True"}}, "-max-n takes a fraction from 0 to 1, not 'True'"},
      {"a part beyond the parts", {{"-k", "2"}, {"-part", "3/2"}}, "-part takes I/N with 1 <= I <= N <= 1000000, not '3/2'"},
      {"threads beyond 256", {{"-k", "2"}, {"-t", "257"}}, "-t takes 0 to 256, not '257'"},
      {"a strand that is none", {{"-k", "2"}, {"-strand", "reverse"}}, "-strand takes both or forward, not 'reverse'"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    const OptionsRead read = Read(c.words);
    EXPECT_FALSE(read.Accepted());
    EXPECT_EQ(read.refusal, c.cause);
    // The command line, given the same words, says the same.
    const std::string dir = MakeTempDir();
    // A well-formed record, its stated length 4 matching ACGT, so the input gives the tool no
    // other reason to fail.
    WriteFile(dir + "/a.fa", ">4|s\nACGT\n");
    std::vector<std::string> args = {"-index", "x.idx", "-i", "a.fa", "-o", "x.tvl"};
    // Appended in the case's own order, repeats included, so the tool judges the same sequence of
    // words as Read did.
    for (const auto& [name, value] : c.words) args.insert(args.end(), {name, value});
    const RunResult r = RunTool(args, dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.stdOut, std::string(kRefusedLine) + "\n" + kUsageText);
    // Compared with what Read gave rather than with the case's text, which holds the two ways in
    // to each other even if the expected wording above is off.
    EXPECT_EQ(r.stdErr, "Tarvolin: " + read.refusal + "\n");
  }
}

struct Accepted {
  const char* name;
  Words words;
  // Applied to a default Options, so a case names just its differences, and a field changed by
  // mistake fails as well.
  std::function<void(Options&)> expected;  // what the words change from the defaults
  bool kTrailing = false;                  // -k's text had more than its number
};

TEST(OptionWords, AcceptedIntoTheirFields) {
  // With -k 9 and then -k 2 the run is accepted although 9 is out of range, since only the last is
  // judged. The final case shows that -i, -w and -v are passed over without a refusal.
  const std::vector<Accepted> cases = {
      {"k alone", {{"-k", "4"}}, [](Options& o) { o.k = 4; }},
      {"the last k", {{"-k", "9"}, {"-k", "2"}}, [](Options& o) { o.k = 2; }},
      {"k by the decimal rule", {{"-k", " 5x"}}, [](Options& o) { o.k = 5; }, true},
      {"several k in a table", {{"-k", "2,4-6"}, {"-layout", "table"}},
       [](Options& o) {
         o.k = 6;
         // One bit for each k, at the position of its value: 2,4-6 gives 4 + 16 + 32 + 64 = 116,
         // while k holds the largest, 6.
         o.kMask = 1u << 2 | 1u << 4 | 1u << 5 | 1u << 6;
         o.layout = LayoutKind::kTable;
       }},
      {"a window steps by itself", {{"-k", "3"}, {"-window", "50"}}, [](Options& o) {
         o.k = 3;
         // Without -step the step takes the window's length, so windows of 50 follow one another
         // with no overlap.
         o.window = o.step = 50;
       }},
      {"a window and its step", {{"-step", "20"}, {"-window", "50"}, {"-k", "3"}}, [](Options& o) {
         o.k = 3;
         o.window = 50;
         // The step comes before the window in the words, and must not be overwritten by the
         // window's 50 when that is read later.
         o.step = 20;
       }},
      {"values and their words", {{"-k", "2"}, {"-values", "clr"}, {"-pseudocount", "0.5"}, {"-skip", "lower"},
                                  {"-format", "FASTA"}, {"-min-length", "100"}, {"-strand", "forward"}},
       [](Options& o) {
         o.k = 2;
         o.values = ValueKind::kClr;
         o.pseudocount = 0.5;
         o.skip = SkipKind::kLower;
         o.format = InputFormat::kFasta;
         o.minLength = 100;
         o.forward = true;
       }},
      {"a table's fields", {{"-k", "2"}, {"-layout", "table"}, {"-columns", "gc,n,kmers,length"}, {"-max-n", "0.25"}},
       [](Options& o) {
         o.k = 2;
         o.layout = LayoutKind::kTable;
         // The fields keep the order of the -columns text, not that of the enum or the defaults.
         o.fields = {FieldKind::kGc, FieldKind::kN, FieldKind::kKmers, FieldKind::kLength};
         o.maxN = 0.25;
       }},
      {"a part and threads", {{"-k", "2"}, {"-part", "2/3"}, {"-t", "4"}}, [](Options& o) {
         o.k = 2;
         o.part = 2;
         o.parts = 3;
         o.threads = 4;
       }},
      {"names that are not run options", {{"-i", "x.fa"}, {"-k", "1"}, {"-w", "7"}, {"-v", "x"}}, [](Options& o) { o.k = 1; }},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.name);
    OptionsRead read = Read(c.words);
    EXPECT_EQ(read.refusal, "");
    Options expected;
    c.expected(expected);
    EXPECT_EQ(Described(read.options), Described(expected));
    // Cases without trailing text must count 0, so a warning given for a plain number fails too.
    EXPECT_EQ(WarningCount(read.warnings, kWarnKTrailing), c.kTrailing ? 1u : 0u);
  }
}

}  // namespace
