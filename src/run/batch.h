// What the reader hands the workers: batches of jobs (whole records, pieces of long ones,
// ranges of short ones) over bases that lie in shared blocks or in the batch's own copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "parse/records.h"
#include "report/warnings.h"
#include "run/blocks.h"

// What a job is: a whole record; a piece of a long record whose counts the writer sums
// (the last one writes the line); or a piece of a long record cut into windows.
// Or a range of whole records, which the worker parses itself.
enum JobKind { kWhole, kPiece, kLastPiece, kWindows, kLastWindows, kRange };

// A run of a job's bases: at `shared` in a block, or at `at` in the batch's own copied bases.
struct Span {
  const unsigned char* shared;
  Block* block;  // the block `shared` lies in
  size_t at;
  size_t length;
};

struct Job {
  JobKind kind;
  size_t nameAt, nameLength;  // in the batch's names
  size_t spanFrom, spanTo;    // its bases: the batch's spans [spanFrom, spanTo)
  size_t owned;               // bases of the piece not counted again by the next one
  int64_t offset;             // position of the piece's first base in its record
  int64_t recordLength;       // the record's length (whole records and last pieces)
  bool noted;                 // the record's name goes to the duplicate check (its last job)
  uint64_t skippedOthers;     // bases outside ACGTacgt in the gap before the piece, which no window holds
  size_t countsAt;            // pieces: where its column counts are in the batch's counts; ranges: its RangeJob
  uint64_t lineBase;          // ranges: the lines the reader read itself before it
};

// A range: the form it is read in, the reader's warnings held back before it, and what
// the worker found in it.
struct RangeJob {
  InputFormat form;
  WarningTally before;
  RangeFound found;
};

// What a worker found for a job, apart from its lines. Kept apart from the jobs, which the
// reader fills again later: a worker's writes would make the reader wait for their lines.
struct JobResult {
  size_t outTo;               // its lines end here in the batch's text
  uint64_t linesTo;           // ... and the lines of the batch so far, its own with them
  uint64_t others;            // owned bases outside ACGTacgt
  uint64_t nameHash;          // noted jobs: the hash of the record's name
};

struct Batch {
  std::string names;
  std::string bases;            // copied bases
  std::vector<Span> spans;
  std::vector<Block*> blocks;   // the blocks its spans lie in, each once
  size_t baseCount = 0;         // bases in its spans
  std::vector<Job> jobs;
  std::vector<JobResult> results;  // one per job, by the worker
  std::vector<char> text;       // the jobs' lines, in order: its first textLength bytes
  size_t textLength = 0;
  std::vector<int64_t> counts;  // pieces: counts per column
  std::vector<RangeJob> ranges;
  uint64_t lines = 0;
  WarningTally rowWarnings;     // the worker's rows left out or without a k-mer, in order

  void Clear();
  const unsigned char* Bases(const Span& s) const {
    return s.shared != nullptr ? s.shared : reinterpret_cast<const unsigned char*>(bases.data()) + s.at;
  }
};
