// The reader's records handed to the workers: each record's bases and end to the batches,
// and ranges of short records, where one may start and end, handed on whole.
#include <cstring>
#include <string>

#include "base/settings.h"
#include "model/options.h"
#include "parse/parts.h"
#include "parse/sinks.h"

void HandOffSink::Start(const ReaderRun& run, RecordReader& reader, RecordHandOff& workers) {
  run_ = &run;
  reader_ = &reader;
  workers_ = &workers;
  records_ = 0;
  handedBytes_ = 0;
  noRangeBefore_ = noRangeEnd_ = nullptr;
  rangesHanded_ = false;
  heldWarnings_ = WarningTally{};
}

bool HandOffSink::Opens() {
  ++records_;
  return run_->partByOffset.Keeps(run_->bytesRead);
}

void HandOffSink::EndInput(LineFormatter& lines, WarningTally& warnings) {
  const uint64_t rangeLines = workers_->Finish();
  lines.TakeRowWarnings(warnings);
  if (rangesHanded_) {
    rangesHanded_ = false;
    MergeWarnings(warnings, heldWarnings_, rangeLines);
  }
}

// The reader's own bytes before p.
uint64_t HandOffSink::RecordBytes(const unsigned char* p, const unsigned char* end) const {
  const uint64_t own = reader_->Scanned() - handedBytes_;
  return workers_->AverageRecordBytes(own - static_cast<uint64_t>(end - p), records_);
}

// The reader is at a header line with nothing pending: whole records from here may go to
// a worker when they are short and lie in a block the batches can share.
bool HandOffSink::MayHandOnRange(const unsigned char* p, const unsigned char* end) const {
  const Options& options = run_->options;
  if (options.window > 0 || run_->partByOffset.on || !reader_->MayStartAt(*p)) return false;
  if (reader_->Sampled() < options.tuning.rangeSample || records_ == 0) return false;
  if (RecordBytes(p, end) > kShortRecord) return false;
  if (end == noRangeEnd_ && p < noRangeBefore_) return false;
  return workers_->InSharedBlock(p, end);
}

const unsigned char* HandOffSink::HandOn(const unsigned char* p, const unsigned char* end) {
  if (!MayHandOnRange(p, end)) return p;
  const unsigned char* to = RangeEnd(p, end);
  if (to != p) HandOnRange(p, to);
  return to;
}

// FASTQ from a header at p: the last line start before limit where a header is wanted,
// followed line by line; p when there is none.
const unsigned char* HandOffSink::LastFastqStart(const unsigned char* p, const unsigned char* limit) {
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
const unsigned char* HandOffSink::LastRecordStart(const unsigned char* p, const unsigned char* limit) const {
  if (reader_->form() == RecordReader::kFastqForm) return LastFastqStart(p, limit);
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
const unsigned char* HandOffSink::RangeEnd(const unsigned char* p, const unsigned char* end) {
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

void HandOffSink::HandOnRange(const unsigned char* from, const unsigned char* to) {
  // The header at `from` ends an open FASTA record.
  reader_->FinishOpenRecord();
  // From now on the reader's warnings wait for those of the ranges before them.
  rangesHanded_ = true;
  reader_->ReportTo(heldWarnings_);
  const auto n = static_cast<size_t>(to - from);
  handedBytes_ += n;
  workers_->Range(from, n, RecordReader::FormatOf(reader_->form()), reader_->LineNumber(), heldWarnings_);
}
