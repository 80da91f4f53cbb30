// The record reader: splits plain input bytes into lines, applies the line-end rule,
// parses headers in the form chosen by -format, and hands each record's sequence to the
// counter and each finished record to the profile writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "count.h"
#include "output.h"
#include "warnings.h"

extern uint64_t egRangeSample;  // with workers, sequence bytes the reader looks at itself before it hands
                                // whole ranges of short records to them: the protein sample
                                // (tests make it 0)

// Prepares the reader for a new input.
void StartRecords();
// Takes the next bytes of the input, in pieces of any size.
void ScanBytes(const unsigned char* p, size_t n);
// The same, after -format auto has told the form from the first bytes (kept till then).
void ScanInput(const unsigned char* p, size_t n);
// -format auto, for a part of a file: the form told from the file's first bytes before
// the part is looked for.
void DecideFormAhead(const unsigned char* p, size_t n, bool atEnd);
// Ends the input, finishing a record still open.
void FinishRecords();
// After FinishRecords: the input was read in the default form and held text, but not
// one header with a length and a name.
bool HeldNoRecognisedHeader();

// With workers, the reader hands runs of short records to them whole: each worker parses
// its range as the reader would, from a record start to a later one. What it found besides
// its lines, for the writer to count in input order:
struct RangeFound {
  WarningTally warnings;        // line numbers from the range's start
  uint64_t lines = 0;           // lines in the range
  uint64_t records = 0;         // headers in it
  std::string names;            // names of the records that wrote lines, one after the other
  std::vector<size_t> nameEnds;
  std::vector<uint64_t> hashes;
};
// A worker's range, counted with its own counter, its lines built by its own formatter.
void ParseRange(const unsigned char* p, size_t n, RangeFound& found, Counter& counter, LineFormatter& lines);
