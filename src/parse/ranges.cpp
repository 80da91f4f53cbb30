// Ranges of short records for the workers: where one may start and end, handing it on,
// and a worker parsing it.
#include "parse/records.h"

#include <cstring>
#include <string>

#include "base/settings.h"
#include "model/options.h"
#include "parse/parts.h"

uint64_t RecordParser::RecordBytes(const unsigned char* p, const unsigned char* end) {
  return workers_->AverageRecordBytes(ownBytes_ - static_cast<uint64_t>(end - p), ownRecords_);
}

// The reader is at a header line with nothing pending: whole records from here may go to
// a worker when they are short and lie in a block the batches can share.
bool RecordParser::MayHandOnRange(const unsigned char* p, const unsigned char* end) {
  if (!batching_ || options_->window > 0 || run_->partByOffset.on || awaitSequence_) return false;
  if (form_ == kFastqForm ? *p != '@' || fastqStep_ != kWantHeader : !StartsRecord(*p)) return false;
  if (sampled_ < options_->tuning.rangeSample || ownRecords_ == 0) return false;
  if (RecordBytes(p, end) > kShortRecord) return false;
  if (end == noRangeEnd_ && p < noRangeBefore_) return false;
  return workers_->InSharedBlock(p, end);
}

// FASTQ from a header at p: the last line start before limit where a header is wanted,
// followed line by line; p when there is none.
const unsigned char* RecordParser::LastFastqStart(const unsigned char* p, const unsigned char* limit) {
  const unsigned char* last = p;
  FastqStep step = kWantHeader;
  for (const unsigned char* line = p; line < limit;) {
    if (step == kWantHeader && line != p) last = line;
    step = NextFastqStep(step, *line);
    const auto* lf = static_cast<const unsigned char*>(std::memchr(line, '\n', static_cast<size_t>(limit - line)));
    if (lf == nullptr) break;
    line = lf + 1;
  }
  return last;
}

// The start of the last record that begins after p and before limit, looked for in the
// last 64 KiB before limit; p when there is none.
const unsigned char* RecordParser::LastRecordStart(const unsigned char* p, const unsigned char* limit) {
  if (form_ == kFastqForm) return LastFastqStart(p, limit);
  constexpr size_t kLookBack = size_t{1} << 16;
  // c = lf + 1 with p < c < limit, so p <= lf < limit - 1.
  const unsigned char* lo = static_cast<size_t>(limit - p) > kLookBack ? limit - kLookBack : p;
  const unsigned char* hi = limit - 1;
  while (hi > lo) {
    const auto* lf = static_cast<const unsigned char*>(::memrchr(lo, '\n', static_cast<size_t>(hi - lo)));
    if (lf == nullptr) return p;
    if (StartsRecord(lf[1])) return lf + 1;
    hi = lf;
  }
  return p;
}

// Where a range of about a batch's lines from p ends, or p when the records there are too
// few to be worth a job of their own (the reader then reads on to the searched limit).
const unsigned char* RecordParser::RangeEnd(const unsigned char* p, const unsigned char* end) {
  const uint64_t target = workers_->RangeBytes(RecordBytes(p, end));
  const unsigned char* limit = static_cast<uint64_t>(end - p) > target ? p + target : end;
  const unsigned char* to = LastRecordStart(p, limit);
  if (static_cast<uint64_t>(to - p) * 4 < target) {
    noRangeEnd_ = end;
    noRangeBefore_ = limit;
    return p;
  }
  return to;
}

void RecordParser::HandOnRange(const unsigned char* from, const unsigned char* to) {
  // The header at `from` ends an open FASTA record.
  if (recordOpen_) FinishRecord();
  // From now on the reader's warnings wait for those of the ranges before them.
  tally_ = &heldWarnings_;
  const auto n = static_cast<size_t>(to - from);
  ownBytes_ -= n;
  workers_->Range(from, n, FormatOf(form_), lineNumber_, heldWarnings_);
}

void RecordParser::ParseRange(const Options& options, InputFormat form, const unsigned char* p, size_t n,
                              RangeFound& found, Counter& counter, LineFormatter& lines) {
  run_.reset();
  options_ = &options;
  kernels_ = options.tuning.kernels;
  counter_ = &counter;
  lines_ = &lines;
  found.names.clear();
  found.nameEnds.clear();
  found.hashes.clear();
  found.records = 0;
  StartParser(FormOf(form));
  batching_ = false;
  found_ = &found;
  tally_ = &found.warnings;
  firstByteSeen_ = true;
  sampled_ = kProteinSample;  // the reader's sample was complete
  Scan(p, n);
  // The range ends at a header line: it ends an open FASTA record.
  if (recordOpen_) FinishRecord();
  found.lines = lineNumber_;
  found_ = nullptr;
  tally_ = nullptr;
}

