/*
 * Gathers warnings by kind and turns them into text, one line per kind however often it occurred.
 * Warn counts an event and keeps the example of the first; MergeWarnings adds the tally of a later
 * stretch of input to that of an earlier one, moving line numbers on. NameTheInput then adds the
 * input's name to examples that are line numbers, and TakeWarningText writes everything out and
 * empties the tally. Naming must follow merging, because moving a number on rebuilds the example
 * and drops whatever stood after the digits.
 */
#include "report/warnings.h"

#include <unistd.h>

#include <charconv>
#include <vector>


namespace {

std::string Number(uint64_t n) { return std::to_string(n); }

// "1 header has" / "2 headers have".
std::string Counted(uint64_t n, const char* one, const char* many) { return Number(n) + " " + (n == 1 ? one : many); }

// The count picks singular or plural. The amount is a sum whose meaning depends on the kind: times
// an option was given, a value read, tenths of a percent, or bases.
std::string Message(const WarningTally& t, WarningKind kind) {
  const uint64_t n = t.count[kind];
  const std::string& first = t.first[kind];
  switch (kind) {
    case kWarnIgnoredArgument:
      return Counted(n, "argument was", "arguments were") +
             " ignored, being neither an option nor an option's value; the first: '" + first + "'";
    case kWarnMisspelledOption:
      return Counted(n, "argument looks", "arguments look") + " like a misspelled option; the first: " + first;
    case kWarnIndexTwice:
    case kWarnInputTwice:
    case kWarnOutputTwice: {
      const char* option = kind == kWarnIndexTwice ? "-index" : kind == kWarnInputTwice ? "-i" : "-o";
      return std::string(option) + " was given " + Number(t.amount[kind]) + " times; its values were joined into '" +
             first + "'";
    }
    case kWarnKTrailing: return "-k '" + first + "' was read as " + Number(t.amount[kind]);
    case kWarnWindowSize: return "-w has no effect; windows are made with -window W";
    case kWarnBgzfNoEnd: return first + " ends without the BGZF end-of-file block: it may be cut short";
    case kWarnLooksFastq:
      return "the input starts with '@' and looks like FASTQ; with -format fastq it is read as such";
    case kWarnLooksProtein:
      // The amount holds tenths of a percent, so 873 prints as "87.3%" without floating point.
      return "the input looks like protein: " + Number(t.amount[kind] / 10) + "." + Number(t.amount[kind] % 10) +
             "% of its sequence letters (first in " + first +
             ") are neither nucleotides nor IUPAC codes; the profile is still written";
    // The hint about -format fasta is left off once restrictedSeen is set.
    case kWarnUnusableHeader:
      return Counted(n, "header has", "headers have") + " no LENGTH|NAME (\">LENGTH|NAME\"), so " +
             (n == 1 ? "its record was" : "their records were") + " not profiled; the first on line " + first +
             (t.restrictedSeen ? "" : "; for ordinary FASTA use -format fasta");
    case kWarnUnnamedHeader:
      return Counted(n, "header has", "headers have") + " no name, so " +
             (n == 1 ? "its record was" : "their records were") + " not profiled; the first on line " + first;
    case kWarnLengthMismatch:
      return Counted(n, "record has", "records have") + " a declared length that differs from " +
             (n == 1 ? "its" : "their") + " sequence line, the first " + first +
             "; if the sequences are wrapped over several lines, use -format fasta";
    case kWarnSkippedLine:
      return Counted(n, "line", "lines") + " outside records " + (n == 1 ? "was" : "were") +
             " skipped, the first on line " + first;
    case kWarnEmptySequence:
      return Counted(n, "record has", "records have") + " an empty sequence and " + (n == 1 ? "was" : "were") +
             " not profiled, the first " + first;
    case kWarnFastqMalformed:
      return Counted(n, "FASTQ record", "FASTQ records") +
             " without a '+' line or with a quality line of another length than the sequence " +
             (n == 1 ? "was" : "were") + " not profiled, the first " + first;
    // Here the amount counts bases and the count counts records, so the verb follows the amount: 5
    // bases in 1 record "were" read as A.
    case kWarnOtherBases:
      return Counted(t.amount[kind], "base", "bases") + " outside ACGTacgt (N, IUPAC codes or other bytes) in " +
             Counted(n, "record", "records") + " " + (t.amount[kind] == 1 ? "was" : "were") +
             " read as A, the first in " + first;
    case kWarnRowsOverMaxN:
      return Counted(n, "row was", "rows were") + " left out by -max-n, having more of " + (n == 1 ? "its" : "their") +
             " bases outside ACGTacgt than it allows; the first " + first;
    case kWarnRowsNoKmer:
      return Counted(n, "row", "rows") + " counted no k-mer (each of " + (n == 1 ? "its" : "their") +
             " k-mers held a base left out by -skip), the first " + first;
    case kWarnDuplicateName:
      return Counted(n, "record has", "records have") + " the name of an earlier record, so rows share a name; the first " +
             first;
    case kWarnNoRecord: return "no record was profiled: the profile is empty";
    case kWarnOtherLinks:
      return "'" + first + "' has other hard links: it is replaced by a new file, and its other names keep the old content";
    case kWarnKinds: break;
  }
  // Reached only for kWarnKinds, which serves as the loops' bound and is not a warning itself.
  return "";
}

// Examples are cut so that each warning stays one readable line.
std::string Example(const std::string& first) { return first.size() > 200 ? first.substr(0, 200) + "..." : first; }

// For these kinds the example is a bare line number, which has to be moved on in a merge and can
// be given the input's name.
bool IsLineNumber(WarningKind kind) {
  return kind == kWarnUnusableHeader || kind == kWarnUnnamedHeader || kind == kWarnSkippedLine;
}

// A malformed FASTQ record's example is a line number only when it begins with "on line "; the
// returned prefix tells the two forms apart, and is empty for all other examples.
const char* LinePrefix(WarningKind kind, const std::string& first) {
  return kind == kWarnFastqMalformed && first.starts_with("on line ") ? "on line " : "";
}

// An example that is a line number ("12", or "on line 12" for a FASTQ record without a
// name), moved on by offset lines.
std::string MovedOn(WarningKind kind, std::string first, uint64_t offset) {
  const bool number = IsLineNumber(kind);
  const std::string prefix = LinePrefix(kind, first);
  if (offset == 0 || (!number && prefix.empty())) return first;
  uint64_t line = 0;
  std::from_chars(first.data() + prefix.size(), first.data() + first.size(), line);
  return prefix + Number(line + offset);
}

}  // namespace

void Warn(WarningTally& tally, WarningKind kind, const std::string& first, uint64_t amount) {
  tally.any = true;
  // The count is tested before it is raised, so only the first warning of a kind stores its
  // example.
  if (tally.count[kind]++ == 0) tally.first[kind] = Example(first);
  tally.amount[kind] += amount;
}

void MergeWarnings(WarningTally& into, WarningTally& from, uint64_t lineOffset) {
  // Carried over before the early return, because a tally may have this flag set without holding a
  // warning.
  if (from.restrictedSeen) into.restrictedSeen = true;
  from.restrictedSeen = false;
  if (!from.any) return;
  from.any = false;
  into.any = true;
  for (int k = 0; k < kWarnKinds; ++k) {
    if (from.count[k] == 0) continue;
    // Must run before the counts are added, as a zero count in into shows that it has no example
    // yet.
    if (into.count[k] == 0) into.first[k] = MovedOn(static_cast<WarningKind>(k), std::move(from.first[k]), lineOffset);
    into.count[k] += from.count[k];
    into.amount[k] += from.amount[k];
    from.count[k] = 0;
    from.amount[k] = 0;
    // A moved-from string has an unspecified value, so it is cleared explicitly.
    from.first[k].clear();
  }
}

// Turns "12" into "12 of " and the input; examples that are not line numbers stay as they are. A
// second call would append the name again.
void NameTheInput(WarningTally& tally, const std::string& input) {
  for (int k = 0; k < kWarnKinds; ++k) {
    const auto kind = static_cast<WarningKind>(k);
    if (tally.count[k] > 0 && (IsLineNumber(kind) || *LinePrefix(kind, tally.first[k]) != 0))
      tally.first[k] += " of " + input;
  }
}

uint64_t WarningCount(const WarningTally& tally, WarningKind kind) { return tally.count[kind]; }

// Uses the same test as NameTheInput, so it tells whether that call would change an example.
bool NamesALine(const WarningTally& tally) {
  for (int k = 0; k < kWarnKinds; ++k) {
    const auto kind = static_cast<WarningKind>(k);
    if (tally.count[k] > 0 && (IsLineNumber(kind) || *LinePrefix(kind, tally.first[k]) != 0)) return true;
  }
  return false;
}

// Drops the latest warnings of a kind until keep remain; the example belongs to the first one, so
// it goes only when keep is 0. Taking one from the amount per dropped warning fits kinds that add
// 1 each time: count 5, amount 5, keep 2 leaves 2 and 2.
void ForgetWarnings(WarningTally& tally, WarningKind kind, uint64_t keep) {
  // Also keeps the unsigned subtraction below from wrapping around.
  if (tally.count[kind] <= keep) return;
  tally.amount[kind] -= tally.count[kind] - keep;
  tally.count[kind] = keep;
  if (keep == 0) tally.first[kind].clear();
}

// Lines come in the order of the kinds' values, not of occurrence, and the result is empty if
// nothing was counted.
std::string TakeWarningText(WarningTally& tally) {
  std::string text;
  for (int k = 0; k < kWarnKinds; ++k) {
    const auto kind = static_cast<WarningKind>(k);
    if (tally.count[kind] == 0) continue;
    text += "Tarvolin: warning: " + Message(tally, kind) + "\n";
  }
  // Resets the flags as well as the counts, so a second call returns nothing until new warnings
  // arrive.
  tally = WarningTally{};
  return text;
}
