#include "records.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "count.h"
#include "kmer.h"
#include "line_ends.h"
#include "names.h"
#include "output.h"
#include "parts.h"
#include "progress.h"
#include "sniff.h"
#include "state.h"
#include "threads.h"
#include "warnings.h"
#include "windows.h"

uint64_t egRangeSample = uint64_t{1} << 20;

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

}  // namespace

// Default form ">%d|%s": a number (blanks and a sign before it), a bar right after its
// digits, then the name up to the first blank. The length only decides whether the name counts.
void RecordParser::HeaderBytes(const unsigned char* p, size_t n) {
  const unsigned char* end = p + n;
  while (p < end) {
    const unsigned char c = *p;
    switch (headerStep_) {
      case kExpectGt: headerStep_ = kBeforeNumber; break;
      case kBeforeNumber:
        if (IsDigit(c)) {
          headerStep_ = kInNumber;
          hasLength_ = true;
          declared_ = c - '0';
        } else if (c == '+' || c == '-') {
          headerStep_ = kAfterSign;
          declared_ = c == '-' ? -1 : 1;
        } else if (!IsBlank(c)) {
          headerStep_ = kHeaderDone;
        }
        break;
      case kAfterSign:
        headerStep_ = IsDigit(c) ? kInNumber : kHeaderDone;
        hasLength_ = IsDigit(c);
        declared_ *= c - '0';
        break;
      case kInNumber:
        if (c == '|') {
          headerStep_ = kBeforeName;
        } else if (!IsDigit(c)) {
          headerStep_ = kHeaderDone;
        } else if (declared_ > -(int64_t{1} << 59) && declared_ < (int64_t{1} << 59)) {
          declared_ = declared_ * 10 + (declared_ < 0 ? -(c - '0') : c - '0');
        }
        break;
      case kBeforeName:
        if (IsBlank(c)) break;
        headerStep_ = kInName;
        [[fallthrough]];
      case kInName: {
        const unsigned char* q = p;
        while (q < end && !IsBlank(*q)) ++q;
        name_.append(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
        if (q < end) headerStep_ = kHeaderDone;
        p = q;
        continue;
      }
      case kHeaderDone: return;
    }
    ++p;
  }
}

// Fasta and fastq forms: ">" (or "@") then the name up to the first blank; the rest is a description.
void RecordParser::FastaHeaderBytes(const unsigned char* p, size_t n) {
  const unsigned char* end = p + n;
  if (headerStep_ == kExpectGt) {
    headerStep_ = kInName;
    ++p;
  }
  if (headerStep_ != kInName) return;
  const unsigned char* q = p;
  while (q < end && !IsBlank(*q)) ++q;
  name_.append(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
  if (q < end) headerStep_ = kHeaderDone;
}

// ---- records -----------------------------------------------------------------


void RecordParser::Report(WarningKind kind, const std::string& first, uint64_t amount) {
  if (tally_ != nullptr) {
    TallyWarning(*tally_, kind, first, amount);
  } else {
    Warn(kind, first, amount);
  }
}

// A record that wrote lines: its name goes to the duplicate check, by way of the writer
// for a worker's range.
void RecordParser::NoteRecordName() {
  if (found_ == nullptr) {
    NoteName(name_);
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
  kept_ = found_ != nullptr || OffsetInPart(egBytesRead);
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
    if (!batching_ && found_ == nullptr) ExpectName(name_);
    if (form_ == kDefaultForm) {
      if (tally_ != nullptr) {
        tally_->restrictedSeen = true;
      } else {
        egWarnRestrictedSeen = true;
      }
    }
    return;
  }
  Report(form_ == kDefaultForm ? kWarnUnusableHeader : kWarnUnnamedHeader, std::to_string(headerLine_));
}

// Each window of a named record writes a line as it ends. Lines that may yet be taken
// back (a FASTQ record not yet checked, a record not yet -min-length long) are held.
void RecordParser::WriteWindow(int64_t start, int64_t* counts) {
  if (name_.empty() || !kept_) return;
  const int64_t end = start + egWindow;
  if (form_ == kFastqForm || end < egMinLength) lines_->Hold();
  WindowName(windowName_, name_, start);
  lines_->Write(windowName_, counts, egWindow, false);
}

// Without workers: the record's line, or its windows' lines held so far, are written (or
// forgotten when it is shorter than -min-length); the counts are left zero.
void RecordParser::WriteRecord(bool kept, int64_t length) {
  int64_t* counts = counter_->Finish();
  if (egWindow > 0) {
    lines_->Release(kept);
  } else if (kept) {
    lines_->Write(name_, counts, length);
  } else {
    ClearCounts(counts);
  }
  if (kept && counter_->Others() > 0 && egSkip == SkipKind::kNone) Report(kWarnOtherBases, Quoted(name_), counter_->Others());
}

// A record of this run's part, with a name and at least one base (and -min-length bases),
// writes its line or its windows' lines; with workers it becomes a job of the batch.
void RecordParser::FinishRecord() {
  const int64_t length = seqBytes_;
  const bool named = kept_ && length > 0 && !name_.empty();
  const bool kept = named && length >= egMinLength;
  // A record whose lines are written keeps its name for the duplicate check.
  const bool noted = kept && (egWindow == 0 || length >= egWindow);
  if (batching_) {
    BatchRecordEnd(name_, length, kept, noted);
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
    BatchRecordEnd(name_, 0, false, false);
  } else {
    ClearCounts(counter_->Finish());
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
    const bool sure = form_ != kFastqForm && kept_ && !name_.empty() && seqBytes_ >= egMinLength;
    BatchBases(p, n, seqBytes_, name_, sure);
  } else {
    counter_->Add(p, n);
  }
  seqBytes_ += static_cast<int64_t>(n);
}

// ---- lines -------------------------------------------------------------------

void RecordParser::TakeText(const unsigned char* p, size_t n) {
  if (n == 0) return;
  switch (lineKind_) {
    case kHeader: HeaderBytes(p, n); break;
    case kFastaHeader: FastaHeaderBytes(p, n); break;
    case kFastqHeader: FastaHeaderBytes(p, n); break;
    case kSequence:
    case kFastaSequence:
    case kFastqSequence: TakeSequence(p, n); break;
    case kFastqQuality: qualityLength_ += n; break;
    case kFastqPlus:
    case kSkip: break;
  }
}

void RecordParser::SkipLine(unsigned char first) {
  lineKind_ = kSkip;
  if (first != '\n' && first != '\r') Report(kWarnSkippedLine, std::to_string(lineNumber_));
}

void RecordParser::StartFastqLine(unsigned char first) {
  if (fastqStep_ == kWantPlus && first != '+') DropRecord();
  switch (fastqStep_) {
    case kWantHeader:
      if (first == '@') {
        OpenRecord();
        lineKind_ = kFastqHeader;
      } else {
        SkipLine(first);
      }
      break;
    case kWantSequence: lineKind_ = kFastqSequence; break;
    case kWantPlus: lineKind_ = kFastqPlus; break;
    case kWantQuality:
      lineKind_ = kFastqQuality;
      qualityLength_ = 0;
      break;
  }
}

void RecordParser::StartLine(unsigned char first) {
  lineCut_ = false;
  holdLen_ = 0;
  ++lineNumber_;
  if (!firstByteSeen_) {
    firstByteSeen_ = true;
    if (first == '@' && form_ != kFastqForm) Warn(kWarnLooksFastq, "");
  }
  if (form_ == kFastqForm) {
    StartFastqLine(first);
    return;
  }
  if (form_ == kFastaForm) {
    if (first == '>') {
      if (recordOpen_) FinishRecord();
      OpenRecord();
      lineKind_ = kFastaHeader;
    } else if (recordOpen_) {
      lineKind_ = kFastaSequence;
    } else {
      SkipLine(first);
    }
    return;
  }
  if (first == '>') {
    // A header right after a header leaves the first record without a sequence.
    if (awaitSequence_) FinishRecord();
    OpenRecord();
    lineKind_ = kHeader;
  } else if (awaitSequence_) {
    lineKind_ = kSequence;
  } else {
    SkipLine(first);
  }
}

// Passes the line's text on, holding back its last two bytes: the line-end rule may drop them.
void RecordParser::LineText(const unsigned char* p, size_t n) {
  if (n >= 2) {
    if (holdLen_ > 0) TakeText(hold_, static_cast<size_t>(holdLen_));
    TakeText(p, n - 2);
    hold_[0] = p[n - 2];
    hold_[1] = p[n - 1];
    holdLen_ = 2;
  } else if (n == 1) {
    if (holdLen_ == 2) {
      TakeText(hold_, 1);
      hold_[0] = hold_[1];
      holdLen_ = 1;
    }
    hold_[holdLen_++] = p[0];
  }
}

// The line-end rule: the text's last byte, then the one before it, is cut when it is a CR or LF.
// A text that reached its line feed ends with that line feed.
void RecordParser::EndLine(bool endsWithLineFeed) {
  int keep = holdLen_;
  if (endsWithLineFeed) {
    if (holdLen_ >= 1 && IsLineEnd(hold_[holdLen_ - 1])) keep = holdLen_ - 1;
  } else {
    if (holdLen_ >= 1 && IsLineEnd(hold_[holdLen_ - 1])) keep = holdLen_ - 1;
    if (holdLen_ >= 2 && IsLineEnd(hold_[holdLen_ - 2])) keep = holdLen_ - 2;
  }
  if (keep > 0) TakeText(hold_, static_cast<size_t>(keep));
  holdLen_ = 0;
  switch (lineKind_) {
    case kHeader:
      EndHeader();
      awaitSequence_ = true;
      break;
    case kSequence: FinishRecord(); break;
    case kFastaHeader:
      EndHeader();
      recordOpen_ = true;
      break;
    case kFastqHeader:
      EndHeader();
      fastqStep_ = kWantSequence;
      break;
    case kFastqSequence: fastqStep_ = kWantPlus; break;
    case kFastqPlus: fastqStep_ = kWantQuality; break;
    case kFastqQuality:
      fastqStep_ = kWantHeader;
      if (qualityLength_ == static_cast<uint64_t>(seqBytes_)) {
        FinishRecord();
      } else {
        DropRecord();
      }
      break;
    case kFastaSequence:
    case kSkip: break;
  }
  atLineStart_ = true;
}

// This thread's parser before the first line of an input, or of a range: nothing open.
void RecordParser::StartParser() {
  form_ = egFormat == InputFormat::kFasta ? kFastaForm : egFormat == InputFormat::kFastq ? kFastqForm : kDefaultForm;
  fastqStep_ = kWantHeader;
  lineNumber_ = 0;
  atLineStart_ = true;
  lineKind_ = kSkip;
  lineCut_ = false;
  holdLen_ = 0;
  awaitSequence_ = false;
  recordOpen_ = false;
  name_.clear();
}

void RecordParser::Scan(const unsigned char* p, size_t n) {
  const unsigned char* end = p + n;
  if (found_ == nullptr) ownBytes_ += n;
  while (p < end) {
    const bool fresh = atLineStart_;
    if (fresh && (*p == '>' || *p == '@') && MayHandOnRange(p, end)) {
      const unsigned char* to = RangeEnd(p, end);
      if (to != p) {
        HandOnRange(p, to);
        p = to;
        continue;
      }
    }
    if (fresh) {
      StartLine(*p);
      atLineStart_ = false;
    }
    if (lineCut_ || lineKind_ == kSkip) {
      // The rest of the line is not looked at: only its end is.
      const auto* lf = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (lf == nullptr) return;
      EndLine(!lineCut_);
      p = lf + 1;
      continue;
    }
    const unsigned char* stop = FindLineEnd(p, end);
    if (stop < end && *stop == 0) {
      // A zero byte ends the line's text; the line goes on to its line feed.
      LineText(p, static_cast<size_t>(stop - p));
      lineCut_ = true;
      p = stop;
      continue;
    }
    if (stop == end) {
      LineText(p, static_cast<size_t>(end - p));
      return;
    }
    if (fresh) {
      // The whole line is here: its text, less a CR before the line feed, goes on at once.
      size_t length = static_cast<size_t>(stop - p);
      if (length > 0 && p[length - 1] == '\r') --length;
      TakeText(p, length);
    } else {
      LineText(p, static_cast<size_t>(stop - p));
    }
    EndLine(true);
    p = stop + 1;
  }
}

void RecordParser::StartRun() {
  // Runs in one process (tests, the fuzz target) each judge their own input.
  egWarnRestrictedSeen = false;
  textLinesBefore_ = WarningCount(kWarnUnusableHeader) + WarningCount(kWarnSkippedLine);
  StartParser();
  firstByteSeen_ = false;
  sampled_ = sampleLetters_ = sampleProtein_ = 0;
  StartNames();
  std::fill(egFreq, egFreq + egFreqSize, 0);
  StartWindows();
  readerWindows_.sink = [](void* parser, int64_t start, int64_t* counts) {
    static_cast<RecordParser*>(parser)->WriteWindow(start, counts);
  };
  readerWindows_.context = this;
  readerCounter_.UseWindows(egCountPlain ? &readerWindows_ : nullptr);
  counter_ = &readerCounter_;
  lines_ = &WriterLines();
  StartWorkers();
  batching_ = WorkersActive();
  found_ = nullptr;
  tally_ = nullptr;
  heldWarnings_ = WarningTally{};
  ownBytes_ = 0;
  ownRecords_ = 0;
  noRangeBefore_ = noRangeEnd_ = nullptr;
  sniffing_ = egFormat == InputFormat::kAuto;
  sniffed_.clear();
}

void RecordParser::FinishRun() {
  if (sniffing_) {
    ChooseForm(GuessForm(sniffed_.data(), sniffed_.size(), true));
    std::vector<unsigned char> bytes;
    std::swap(bytes, sniffed_);
    Scan(bytes.data(), bytes.size());
  }
  if (!atLineStart_) EndLine(false);
  if (recordOpen_ || awaitSequence_) FinishRecord();
  if (form_ == kFastqForm && fastqStep_ != kWantHeader) DropRecord();
  const uint64_t rangeLines = FinishWorkers();
  if (tally_ != nullptr) {
    tally_ = nullptr;
    MergeWarnings(heldWarnings_, rangeLines);
  }
  WarnDuplicateNames();
  // More than 1% of the letters sampled, and at least ten, are protein letters.
  if (sampleProtein_ >= 10 && sampleProtein_ * 100 > sampleLetters_)
    Warn(kWarnLooksProtein, proteinFirst_, sampleProtein_ * 1000 / sampleLetters_);
}

bool RecordParser::HeldNoRecognisedHeader() const {
  // A part is judged with the whole input, or parts could fail where the whole succeeds.
  return form_ == kDefaultForm && egParts == 1 && !egWarnRestrictedSeen &&
         WarningCount(kWarnUnusableHeader) + WarningCount(kWarnSkippedLine) > textLinesBefore_;
}

namespace {

// The run's reader, behind the routines the profile pass calls.
RecordParser gReader;

}  // namespace

void StartRecords() { gReader.StartRun(); }
void ScanBytes(const unsigned char* p, size_t n) { gReader.Scan(p, n); }
void ScanInput(const unsigned char* p, size_t n) { gReader.ScanInput(p, n); }
void DecideFormAhead(const unsigned char* p, size_t n, bool atEnd) { gReader.DecideFormAhead(p, n, atEnd); }
void FinishRecords() { gReader.FinishRun(); }
bool HeldNoRecognisedHeader() { return gReader.HeldNoRecognisedHeader(); }
