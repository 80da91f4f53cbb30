// The record reader's sinks, one per role: the lone reader's records counted here and
// written to the run's lines; the reader's records handed to the workers' batches (with
// runs of short records handed on whole, as ranges); a worker's range counted with its
// own counter, with what it found besides its lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "count/count.h"
#include "count/windows.h"
#include "format/output.h"
#include "parse/handoff.h"
#include "parse/record_reader.h"
#include "parse/record_sink.h"
#include "report/warnings.h"

struct Options;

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

// Records counted on this thread and written to its lines (the lone reader's, a range's).
struct CountedRecords {
  Counter* counter = nullptr;
  LineFormatter* lines = nullptr;
  const Options* options = nullptr;
  // The record's line, or its windows' lines held so far, are written (or forgotten when
  // it is shorter than -min-length); the counts are left zero. Returns its bases outside
  // ACGTacgt.
  uint64_t End(const Record& record, bool kept);
  void Drop();
};

// The sinks of the run's reader: at the input's end, their warnings go to the run's.
class RunSink : public RecordSink {
 public:
  virtual void EndInput(LineFormatter& lines, WarningTally& warnings) = 0;

 protected:
  ~RunSink() = default;
};

// The lone reader's: counted here, written to the run's lines, the names checked here.
class LoneSink final : public RunSink {
 public:
  // Before the input: the counter set for the run, and the record it writes windows of.
  void Start(const ReaderRun& run, const Record& record);
  bool Opens() override;
  void Named(const Record& record) override;
  void Bases(const Record&, const unsigned char* p, size_t n, bool) override { counted_.counter->Add(p, n); }
  uint64_t End(const Record& record, bool kept, bool noted) override;
  void Drop(const Record&) override { counted_.Drop(); }
  void EndInput(LineFormatter& lines, WarningTally& warnings) override { lines.TakeRowWarnings(warnings); }

 private:
  void WriteWindow(int64_t start, int64_t* counts);

  const ReaderRun* run_ = nullptr;
  const Record* record_ = nullptr;
  CountedRecords counted_;
  Counter counter_;
  WindowCounter windows_;
  std::string windowName_;  // NAME:START-END of the window being written
};

// The reader's records handed to the workers' batches, and runs of short records in a
// block the batches share handed on whole, as ranges.
class HandOffSink final : public RunSink {
 public:
  void Start(const ReaderRun& run, RecordReader& reader, RecordHandOff& workers);
  bool Opens() override;
  void Bases(const Record& record, const unsigned char* p, size_t n, bool sure) override {
    workers_->Bases(p, n, record.bases, record.name, sure);
  }
  uint64_t End(const Record& record, bool kept, bool noted) override {
    workers_->RecordEnd(record.name, record.bases, kept, noted);
    return 0;
  }
  void Drop(const Record& record) override { workers_->RecordEnd(record.name, 0, false, false); }
  const unsigned char* HandOn(const unsigned char* p, const unsigned char* end) override;
  void ManyLinesJoined() override { workers_->JoinAhead(); }
  const BlockAhead* AheadOf(const unsigned char* p, size_t n) const override {
    return workers_->AheadOf(p, n);
  }
  void EndInput(LineFormatter& lines, WarningTally& warnings) override;

 private:
  static constexpr uint64_t kShortRecord = 4096;  // records of fewer bytes on average go to workers in ranges

  uint64_t RecordBytes(const unsigned char* p, const unsigned char* end) const;
  bool MayHandOnRange(const unsigned char* p, const unsigned char* end) const;
  static const unsigned char* LastFastqStart(const unsigned char* p, const unsigned char* limit);
  const unsigned char* LastRecordStart(const unsigned char* p, const unsigned char* limit) const;
  const unsigned char* RangeEnd(const unsigned char* p, const unsigned char* end);
  void HandOnRange(const unsigned char* from, const unsigned char* to);

  const ReaderRun* run_ = nullptr;
  RecordReader* reader_ = nullptr;
  RecordHandOff* workers_ = nullptr;
  // The reader's own share of the input, to tell whether records are short.
  uint64_t records_ = 0;
  uint64_t handedBytes_ = 0;
  const unsigned char* noRangeBefore_ = nullptr;  // in the block ending at noRangeEnd_, no range starts before this
  const unsigned char* noRangeEnd_ = nullptr;
  // Once ranges were handed on, the reader's warnings wait for those of the ranges before them.
  bool rangesHanded_ = false;
  WarningTally heldWarnings_;
};

// A worker's range: counted with its own counter, its lines built by its own formatter,
// the names of the records written kept for the writer.
class RangeSink final : public RecordSink {
 public:
  void Start(const Options& options, RangeFound& found, Counter& counter, LineFormatter& lines);
  bool Opens() override;
  void Bases(const Record&, const unsigned char* p, size_t n, bool) override { counted_.counter->Add(p, n); }
  uint64_t End(const Record& record, bool kept, bool noted) override;
  void Drop(const Record&) override { counted_.Drop(); }

 private:
  RangeFound* found_ = nullptr;
  CountedRecords counted_;
};
