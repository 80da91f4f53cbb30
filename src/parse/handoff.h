// What the record reader knows of the run it reads for: where it reports (warnings, the
// names' check, messages), what tells it which records are its part, and, with workers,
// where its records go instead of its own counter. The run (run/) gives it these; the
// reader includes nothing above its own layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/message.h"
#include "base/settings.h"
#include "report/warnings.h"

class LineFormatter;
struct BlockAhead;
class NameCheck;
struct KmerSpace;
struct Options;
struct PartByOffset;

// The workers' side of the reader's records (the run's batches): see run/batch_run.h.
class RecordHandOff {
 public:
  virtual void Bases(const unsigned char* p, size_t n, int64_t pos, const std::string& name, bool mayCut) = 0;
  virtual void RecordEnd(const std::string& name, int64_t length, bool write, bool noted) = 0;
  virtual void Range(const unsigned char* p, size_t n, InputFormat form, uint64_t lineBase, WarningTally& before) = 0;
  virtual uint64_t RangeBytes(uint64_t recordBytes) const = 0;
  virtual uint64_t AverageRecordBytes(uint64_t ownBytes, uint64_t ownRecords) const = 0;
  virtual bool InSharedBlock(const unsigned char* p, const unsigned char* end) const = 0;
  // The reader is in a FASTA record over many lines, and stays in one until the input's end
  // (a header only ends one to open the next): the blocks read from now on may have their
  // lines joined ahead by the threads that read them (BlockAhead).
  virtual void JoinAhead() = 0;
  // What the thread that read [p, p + n) found in it ahead (when it is a whole block), or null.
  virtual const BlockAhead* AheadOf(const unsigned char* p, size_t n) const = 0;
  // Hands on the last batch and writes everything; returns the lines of the ranges.
  virtual uint64_t Finish() = 0;

 protected:
  ~RecordHandOff() = default;
};

// The reader's run: everything it is lent, for the run's length.
struct ReaderRun {
  const Options& options;
  const KmerSpace& space;
  WarningTally& warnings;
  NameCheck& names;
  const PartByOffset& partByOffset;
  const uint64_t& bytesRead;     // input bytes read so far: which part a record is in
  LineFormatter& lines;          // the writer's lines, for records counted by the reader
  std::function<void(MessageStream, const std::string&)> emit;
  std::function<bool()> failed;  // the run has failed (or was stopped): stop at the next step
  std::string input;             // one of a list's inputs: its name for messages ("'b.fa'"); else empty
};
