// Warnings: what was surprising about the command line or the input, counted during the
// run and printed on standard error at its end, one line each.
#pragma once

#include <cstdint>
#include <string>

enum WarningKind {
  kWarnIgnoredArgument,  // first: the argument
  kWarnMisspelledOption, // first: the argument and the option it likely meant
  kWarnIndexTwice,       // first: the joined path; amount: times given
  kWarnInputTwice,
  kWarnOutputTwice,
  kWarnKTrailing,        // first: the text of -k; amount: the value read
  kWarnWindowSize,
  kWarnBgzfNoEnd,        // first: the input
  kWarnLooksFastq,
  kWarnLooksProtein,     // first: the record; amount: per mille of letters that are not nucleotide codes
  kWarnUnusableHeader,   // default form; first: line number
  kWarnUnnamedHeader,    // fasta and fastq forms; first: line number
  kWarnLengthMismatch,   // first: the record, declared and real length
  kWarnSkippedLine,      // first: line number
  kWarnEmptySequence,    // first: the record
  kWarnFastqMalformed,   // first: the record
  kWarnOtherBases,       // first: the record; amount: bytes
  kWarnRowsOverMaxN,     // first: the row
  kWarnRowsNoKmer,       // first: the row
  kWarnDuplicateName,    // first: the record
  kWarnNoRecord,
  kWarnOtherLinks,       // first: the output's path
  kWarnKinds,
};

// Warnings counted: a run's, or counted apart (by a worker, or while earlier input is still
// being counted) and merged in input order. Line numbers in a tally count from where it began.
struct WarningTally {
  bool any = false;
  bool restrictedSeen = false;  // a header of the default form had a length and a name
  uint64_t count[kWarnKinds] = {};
  uint64_t amount[kWarnKinds] = {};
  std::string first[kWarnKinds];
};
// Counts one occurrence; the first one's example is kept; amounts add up.
void Warn(WarningTally& tally, WarningKind kind, const std::string& first, uint64_t amount = 1);
// Forgets the occurrences of kind after the first `keep` (lines taken back).
void ForgetWarnings(WarningTally& tally, WarningKind kind, uint64_t keep);
// Some warning's example is a line number (moved on by MergeWarnings).
bool NamesALine(const WarningTally& tally);
// One of several inputs: the examples that are line numbers say whose (input: "'b.fa'", so
// "12 of 'b.fa'"); line
// numbers are no longer moved on after this.
void NameTheInput(WarningTally& tally, const std::string& input);
// Occurrences of kind so far.
uint64_t WarningCount(const WarningTally& tally, WarningKind kind);
// Counts from's warnings in into as if they occurred now, their line numbers moved on by
// lineOffset, and empties from.
void MergeWarnings(WarningTally& into, WarningTally& from, uint64_t lineOffset);
// The warning lines, in the order of the kinds ("Tarvolin: warning: ..."), and forgets them.
std::string TakeWarningText(WarningTally& tally);
