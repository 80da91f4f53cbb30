// The record readers of the run's roles: the run's reader, whose records are counted and
// written here or handed to the workers (the sink chosen when it starts), and a worker's
// reader of the ranges it is handed. Both read through one RecordReader (record_reader.h).
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "count/count.h"
#include "format/output.h"
#include "parse/handoff.h"
#include "parse/record_reader.h"
#include "parse/sinks.h"

struct Options;
struct FormGuess;

// The run's reader: takes the input's bytes in pieces of any size.
class RecordParser {
 public:
  // With workers (not null) its records go to them, else they are counted and written
  // here. The run and the workers are the caller's, and outlive FinishRun.
  void StartRun(const ReaderRun& run, RecordHandOff* workers);
  void Scan(const unsigned char* p, size_t n) { reader_.Scan(p, n); }
  // After -format auto has told the form from the first bytes, kept till then.
  void ScanInput(const unsigned char* p, size_t n);
  // -format auto, for a part of a file: the form told from the file's first bytes before
  // the part is looked for; returns the form the input is read in.
  InputFormat DecideFormAhead(const unsigned char* p, size_t n, bool atEnd);
  // Before the first byte: the records go to workers after all.
  void StartWorkers(RecordHandOff* workers);
  // Ends the input, finishing a record still open.
  void FinishRun();
  // After FinishRun: the whole input (not a part) was read in the default form and held
  // text, but not one header with a length and a name.
  bool HeldNoRecognisedHeader() const;
  // One record given whole by a program (the Python module's lists), in place of input
  // text: its name and its bases, read as a FASTA record of one sequence line would be.
  void TakeRecord(std::string_view name, std::string_view bases) { reader_.TakeRecord(name, bases, run_->failed); }

 private:
  void ChooseForm(const FormGuess& guess);
  // -format auto: the bytes kept so far scanned once they tell the form (always atEnd).
  void ScanSniffed(bool atEnd);

  std::unique_ptr<ReaderRun> run_;
  RecordReader reader_;
  LoneSink lone_;
  HandOffSink handOff_;
  RunSink* sink_ = nullptr;  // one of the two
  // -format auto: the first bytes, kept until they tell the form, then scanned.
  bool sniffing_ = false;
  std::vector<unsigned char> sniffed_;
};

// A worker's reader of ranges.
class RangeParser {
 public:
  // The range [p, p + n), read in `form`, counted with the worker's counter, its lines
  // built by the worker's formatter.
  void Parse(const Options& options, InputFormat form, const unsigned char* p, size_t n, RangeFound& found,
             Counter& counter, LineFormatter& lines);

 private:
  RecordReader reader_;
  RangeSink sink_;
};
