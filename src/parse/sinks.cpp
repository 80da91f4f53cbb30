// The sinks that count records on their own thread: the lone reader's and a worker's range.
#include "parse/sinks.h"

#include <string>

#include "model/options.h"
#include "parse/parts.h"
#include "report/names.h"

uint64_t CountedRecords::End(const Record& record, bool kept) {
  int64_t* counts = counter->Finish();
  if (options->window > 0) {
    lines->Release(kept);
  } else if (kept) {
    lines->Write(record.name, counts, record.bases);
  } else {
    ClearCounts(counter->Space(), counts);
  }
  return kept ? counter->Others() : 0;
}

void CountedRecords::Drop() {
  ClearCounts(counter->Space(), counter->Finish());
  lines->Release(false);
}

void LoneSink::Start(const ReaderRun& run, const Record& record) {
  const Options& options = run.options;
  run_ = &run;
  record_ = &record;
  windows_.Configure(options);
  windows_.sink = [](void* sink, int64_t start, int64_t* counts) { static_cast<LoneSink*>(sink)->WriteWindow(start, counts); };
  windows_.context = this;
  counter_.UseKernels(options.tuning.kernels);
  counter_.UseSpace(run.space);
  counter_.UseTally(options.Tally());
  counter_.UseSkip(options.skip);
  counter_.UseLastKmer(options.lastKmer);
  counter_.DeriveFrom(options.tuning.deriveMin);
  counter_.UseWindows(options.window > 0 ? &windows_ : nullptr);
  counted_ = CountedRecords{&counter_, &run.lines, &options};
}

bool LoneSink::Opens() {
  counter_.Start();
  return run_->partByOffset.Keeps(run_->bytesRead);
}

// With workers the writer notes names, from hashes the workers take; here they are noted
// as they come.
void LoneSink::Named(const Record& record) { run_->names.Expect(record.name); }

uint64_t LoneSink::End(const Record& record, bool kept, bool noted) {
  const uint64_t others = counted_.End(record, kept);
  if (noted) run_->names.Note(record.name);
  return others;
}

// Each window of a named record writes a line as it ends. Lines that may yet be taken
// back (a FASTQ record not yet checked, a record not yet -min-length long) are held.
void LoneSink::WriteWindow(int64_t start, int64_t* counts) {
  const Record& record = *record_;
  if (record.name.empty() || !record.kept) return;
  const Options& options = run_->options;
  const int64_t end = start + options.window;
  if (record.fastq || end < options.minLength) run_->lines.Hold();
  WindowName(windowName_, record.name, start, options.window);
  run_->lines.Write(windowName_, counts, options.window, false);
}

void RangeSink::Start(const Options& options, RangeFound& found, Counter& counter, LineFormatter& lines) {
  found_ = &found;
  found.names.clear();
  found.nameEnds.clear();
  found.hashes.clear();
  found.records = 0;
  counted_ = CountedRecords{&counter, &lines, &options};
}

// A range handed to a worker lies in the part: its offsets were the reader's to follow.
bool RangeSink::Opens() {
  ++found_->records;
  counted_.counter->Start();
  return true;
}

// The names of the records that wrote lines go to the duplicate check by way of the writer.
uint64_t RangeSink::End(const Record& record, bool kept, bool noted) {
  const uint64_t others = counted_.End(record, kept);
  if (noted) {
    found_->names += record.name;
    found_->nameEnds.push_back(found_->names.size());
    found_->hashes.push_back(NameHash(record.name));
  }
  return others;
}
