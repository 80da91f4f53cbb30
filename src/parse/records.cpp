#include "parse/records.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "count/count.h"
#include "count/windows.h"
#include "format/output.h"
#include "model/options.h"
#include "parse/line_ends.h"
#include "parse/parts.h"
#include "parse/sniff.h"
#include "report/names.h"
#include "report/warnings.h"

namespace {

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

}  // namespace


void RecordParser::Report(WarningKind kind, const std::string& first, uint64_t amount) {
  Warn(tally_ != nullptr ? *tally_ : run_->warnings, kind, first, amount);
}

// A record that wrote lines: its name goes to the duplicate check, by way of the writer
// for a worker's range.
void RecordParser::NoteRecordName() {
  if (found_ == nullptr) {
    run_->names.Note(name_);
    return;
  }
  found_->names += name_;
  found_->nameEnds.push_back(found_->names.size());
  found_->hashes.push_back(NameHash(name_));
}

void RecordParser::OpenRecord() {
  name_.clear();
  headerStep_ = kExpectGt;
  hasLength_ = false;
  headerLine_ = lineNumber_;
  // A range handed to a worker lies in the part: its offsets are the reader's to follow.
  kept_ = found_ != nullptr || run_->partByOffset.Keeps(run_->bytesRead);
  seqBytes_ = 0;
  if (found_ == nullptr) {
    ++ownRecords_;
  } else {
    ++found_->records;
  }
  if (!batching_) counter_->Start();
}

// The header line has ended: a record without a name will write no line.
void RecordParser::EndHeader() {
  if (!kept_) return;
  if (!name_.empty()) {
    // With workers the writer notes names, from hashes the workers take.
    if (!batching_ && found_ == nullptr) run_->names.Expect(name_);
    if (form_ == kDefaultForm) {
      (tally_ != nullptr ? *tally_ : run_->warnings).restrictedSeen = true;
    }
    return;
  }
  Report(form_ == kDefaultForm ? kWarnUnusableHeader : kWarnUnnamedHeader, std::to_string(headerLine_));
}

// Each window of a named record writes a line as it ends. Lines that may yet be taken
// back (a FASTQ record not yet checked, a record not yet -min-length long) are held.
void RecordParser::WriteWindow(int64_t start, int64_t* counts) {
  if (name_.empty() || !kept_) return;
  const int64_t end = start + options_->window;
  if (form_ == kFastqForm || end < options_->minLength) lines_->Hold();
  WindowName(windowName_, name_, start, options_->window);
  lines_->Write(windowName_, counts, options_->window, false);
}

// Without workers: the record's line, or its windows' lines held so far, are written (or
// forgotten when it is shorter than -min-length); the counts are left zero.
void RecordParser::WriteRecord(bool kept, int64_t length) {
  int64_t* counts = counter_->Finish();
  if (options_->window > 0) {
    lines_->Release(kept);
  } else if (kept) {
    lines_->Write(name_, counts, length);
  } else {
    ClearCounts(counter_->Space(), counts);
  }
  if (kept && counter_->Others() > 0 && options_->skip == SkipKind::kNone) Report(kWarnOtherBases, Quoted(name_), counter_->Others());
}

// A record of this run's part, with a name and at least one base (and -min-length bases),
// writes its line or its windows' lines; with workers it becomes a job of the batch.
void RecordParser::FinishRecord() {
  const int64_t length = seqBytes_;
  const bool named = kept_ && length > 0 && !name_.empty();
  const bool kept = named && length >= options_->minLength;
  // A record whose lines are written keeps its name for the duplicate check.
  const bool noted = kept && (options_->window == 0 || length >= options_->window);
  if (batching_) {
    workers_->RecordEnd(name_, length, kept, noted);
  } else {
    WriteRecord(kept, length);
    if (noted) NoteRecordName();
  }
  if (named && form_ == kDefaultForm && hasLength_ && declared_ != length)
    Report(kWarnLengthMismatch,
         Quoted(name_) + " (declared " + std::to_string(declared_) + ", sequence line of " + std::to_string(length) + " bases)");
  if (kept_ && length == 0 && !name_.empty()) Report(kWarnEmptySequence, Quoted(name_));
  name_.clear();
  recordOpen_ = false;
  awaitSequence_ = false;
}

// A FASTQ record cut short or with a quality line of the wrong length writes no line.
void RecordParser::DropRecord() {
  if (batching_) {
    workers_->RecordEnd(name_, 0, false, false);
  } else {
    ClearCounts(counter_->Space(), counter_->Finish());
    lines_->Release(false);
  }
  if (kept_) Report(kWarnFastqMalformed, name_.empty() ? "on line " + std::to_string(headerLine_) : Quoted(name_));
  name_.clear();
  fastqStep_ = kWantHeader;
}

// Protein letters are looked for in the first sequence bytes only: a sample is enough.
void RecordParser::SampleLetters(const unsigned char* p, size_t n) {
  static const auto kNucleotide = [] {
    bool t[256] = {};
    for (const char* c = "ACGTUNRYSWKMBDHVX"; *c != 0; ++c) t[static_cast<unsigned char>(*c)] = t[static_cast<unsigned char>(*c | 0x20)] = true;
    return std::to_array(t);
  }();
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, kProteinSample - sampled_));
  for (size_t i = 0; i < take; ++i) {
    const unsigned char c = p[i];
    if (!((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) continue;
    ++sampleLetters_;
    if (kNucleotide[c]) continue;
    if (sampleProtein_++ == 0) proteinFirst_ = Quoted(name_);
  }
  sampled_ += take;
}

void RecordParser::TakeSequence(const unsigned char* p, size_t n) {
  if (sampled_ < kProteinSample) SampleLetters(p, n);
  if (batching_) {
    // A long record may be cut once it is sure to be written (a FASTQ record is not, until its quality line).
    const bool sure = form_ != kFastqForm && kept_ && !name_.empty() && seqBytes_ >= options_->minLength;
    workers_->Bases(p, n, seqBytes_, name_, sure);
  } else {
    counter_->Add(p, n);
  }
  seqBytes_ += static_cast<int64_t>(n);
}

void RecordParser::StartWorkers(RecordHandOff* workers) {
  workers_ = workers;
  readsOwn_ = false;
  batching_ = true;
}

void RecordParser::StartRun(const ReaderRun& run, RecordHandOff* workers) {
  run_ = std::make_unique<ReaderRun>(run);
  const Options& options = run.options;
  options_ = &options;
  kernels_ = options.tuning.kernels;
  StartParser(FormOf(options.format));
  firstByteSeen_ = false;
  readsOwn_ = false;
  joinedBytes_ = 0;
  sampled_ = sampleLetters_ = sampleProtein_ = 0;
  readerWindows_.Configure(options);
  readerWindows_.sink = [](void* parser, int64_t start, int64_t* counts) {
    static_cast<RecordParser*>(parser)->WriteWindow(start, counts);
  };
  readerWindows_.context = this;
  readerCounter_.UseKernels(options.tuning.kernels);
  readerCounter_.UseSpace(run.space);
  readerCounter_.UseTally(options.Tally());
  readerCounter_.UseSkip(options.skip);
  readerCounter_.UseLastKmer(options.lastKmer);
  readerCounter_.DeriveFrom(options.tuning.deriveMin);
  readerCounter_.UseWindows(options.window > 0 ? &readerWindows_ : nullptr);
  counter_ = &readerCounter_;
  lines_ = &run.lines;
  workers_ = workers;
  batching_ = workers != nullptr;
  found_ = nullptr;
  tally_ = nullptr;
  heldWarnings_ = WarningTally{};
  ownBytes_ = 0;
  ownRecords_ = 0;
  noRangeBefore_ = noRangeEnd_ = nullptr;
  sniffing_ = options.format == InputFormat::kAuto;
  sniffed_.clear();
}

void RecordParser::FinishRun() {
  if (sniffing_) ScanSniffed(true);
  if (!atLineStart_) EndLine(false);
  if (recordOpen_ || awaitSequence_) FinishRecord();
  if (form_ == kFastqForm && fastqStep_ != kWantHeader) DropRecord();
  const uint64_t rangeLines = workers_ != nullptr ? workers_->Finish() : 0;
  workers_ = nullptr;
  lines_->TakeRowWarnings(run_->warnings);
  if (tally_ != nullptr) {
    tally_ = nullptr;
    MergeWarnings(run_->warnings, heldWarnings_, rangeLines);
  }
  // More than 1% of the letters sampled, and at least ten, are protein letters.
  if (sampleProtein_ >= 10 && sampleProtein_ * 100 > sampleLetters_)
    Warn(run_->warnings, kWarnLooksProtein, proteinFirst_, sampleProtein_ * 1000 / sampleLetters_);
}

void RecordParser::TakeRecord(std::string_view name, std::string_view bases) {
  firstByteSeen_ = true;
  ++lineNumber_;
  OpenRecord();
  name_.assign(name);
  EndHeader();
  recordOpen_ = true;
  ++lineNumber_;
  // In pieces, so that a stop asked is seen within a long record too.
  constexpr size_t kPiece = size_t{1} << 20;
  const auto* p = reinterpret_cast<const unsigned char*>(bases.data());
  for (size_t at = 0; at < bases.size(); at += kPiece) {
    if (run_->failed()) return;
    TakeSequence(p + at, std::min(kPiece, bases.size() - at));
  }
  FinishRecord();
}

bool RecordParser::HeldNoRecognisedHeader() const {
  // A part is judged with the whole input, or parts could fail where the whole succeeds.
  const WarningTally& w = run_->warnings;
  return form_ == kDefaultForm && run_->partByOffset.whole && !w.restrictedSeen &&
         WarningCount(w, kWarnUnusableHeader) + WarningCount(w, kWarnSkippedLine) > 0;
}
