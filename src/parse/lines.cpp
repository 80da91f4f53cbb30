// The record reader's lines: what each line is in each form, and the headers' names. The
// line splitter's loop is made here, where the calls it makes are inlined.
#include "parse/record_reader.h"

#include <string>

#include "model/options.h"
#include "parse/line_splitter.h"

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Default form ">%d|%s": a number (blanks and a sign before it), a bar right after its
// digits, then the name up to the first blank. The length only decides whether the name counts.
void RecordReader::HeaderBytes(const unsigned char* p, size_t n) {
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
        record_.name.append(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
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
void RecordReader::FastaHeaderBytes(const unsigned char* p, size_t n) {
  const unsigned char* end = p + n;
  if (headerStep_ == kExpectGt) {
    headerStep_ = kInName;
    ++p;
  }
  if (headerStep_ != kInName) return;
  const unsigned char* q = p;
  while (q < end && !IsBlank(*q)) ++q;
  record_.name.append(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
  if (q < end) headerStep_ = kHeaderDone;
}

void RecordReader::Text(const unsigned char* p, size_t n) {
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

void RecordReader::SkipLine(unsigned char first) {
  lineKind_ = kSkip;
  if (first != '\n' && first != '\r') Report(kWarnSkippedLine, std::to_string(lineNumber_));
}

void RecordReader::StartFastqLine(unsigned char first) {
  afterLine_ = NextFastqStep(fastqStep_, first);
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

// What the line is, in its form; false when it is skipped (its text is not looked at).
bool RecordReader::StartLine(unsigned char first) {
  ++lineNumber_;
  if (!firstByteSeen_) {
    firstByteSeen_ = true;
    if (first == '@' && form_ != kFastqForm) Report(kWarnLooksFastq, "");
  }
  if (form_ == kFastqForm) {
    StartFastqLine(first);
    return lineKind_ != kSkip;
  }
  if (form_ == kFastaForm) {
    if (StartsRecord(first)) {
      if (recordOpen_) FinishRecord();
      OpenRecord();
      lineKind_ = kFastaHeader;
    } else if (recordOpen_) {
      lineKind_ = kFastaSequence;
    } else {
      SkipLine(first);
    }
    return lineKind_ != kSkip;
  }
  if (StartsRecord(first)) {
    // A header right after a header leaves the first record without a sequence.
    if (awaitSequence_) FinishRecord();
    OpenRecord();
    lineKind_ = kHeader;
  } else if (awaitSequence_) {
    lineKind_ = kSequence;
  } else {
    SkipLine(first);
  }
  return lineKind_ != kSkip;
}

void RecordReader::EndLine() {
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
      fastqStep_ = afterLine_;
      break;
    case kFastqSequence:
    case kFastqPlus: fastqStep_ = afterLine_; break;
    case kFastqQuality:
      fastqStep_ = afterLine_;
      if (qualityLength_ == static_cast<uint64_t>(record_.bases)) {
        FinishRecord();
      } else {
        DropRecord();
      }
      break;
    case kFastaSequence:
    case kSkip: break;
  }
}

// Sequence lines joined by the splitter: taken as they would be one by one. Once enough of
// records over several lines was joined, the sink is told (the threads that read the input
// then join its lines ahead).
void RecordReader::JoinedLines(const unsigned char* bases, size_t n, uint64_t lines, uint64_t manyBytes) {
  joinedBytes_ += manyBytes;
  if (!toldJoined_ && joinedBytes_ >= options_->tuning.joinAheadAfter) {
    toldJoined_ = true;
    sink_->ManyLinesJoined();
  }
  lineNumber_ += lines;
  lineKind_ = kFastaSequence;
  TakeSequence(bases, n);
}

void RecordReader::Scan(const unsigned char* p, size_t n) {
  scanned_ += n;
  splitter_.Scan(*this, p, n);
}

void RecordReader::FinishInput() {
  splitter_.Finish(*this);
  if (recordOpen_ || awaitSequence_) FinishRecord();
  if (form_ == kFastqForm && fastqStep_ != kWantHeader) DropRecord();
}
