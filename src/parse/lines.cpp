// The record parser's lines: splitting the input into lines, the line-end rule, what
// each line is in each form, and the headers' names.
#include "parse/records.h"

#include <cstring>
#include <string>

#include "parse/line_ends.h"

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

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

void RecordParser::StartLine(unsigned char first) {
  lineCut_ = false;
  holdLen_ = 0;
  ++lineNumber_;
  if (!firstByteSeen_) {
    firstByteSeen_ = true;
    if (first == '@' && form_ != kFastqForm) Warn(run_->warnings, kWarnLooksFastq, "");
  }
  if (form_ == kFastqForm) {
    StartFastqLine(first);
    return;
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
    return;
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
      fastqStep_ = afterLine_;
      break;
    case kFastqSequence:
    case kFastqPlus: fastqStep_ = afterLine_; break;
    case kFastqQuality:
      fastqStep_ = afterLine_;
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
void RecordParser::StartParser(InputForm form) {
  form_ = form;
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

// FASTA's sequence lines, many at once: their bases joined are taken as the lines one by
// one would give them. False when the line at p is not one of those (the caller reads it).
bool RecordParser::JoinLines(const unsigned char*& p, const unsigned char* end) {
  if (joined_.size() < static_cast<size_t>(end - p) + 64) joined_.resize(static_cast<size_t>(end - p) + 64);
  const JoinedLines joined = JoinSequenceLines(kernels_, p, end, joined_.data());
  if (joined.lines == 0) return false;
  // Records over many lines (a genome wrapped at 60 or 80 bases), not a read's one line:
  // the reader, joining them, reads its input itself.
  if (joined.lines > 1) joinedBytes_ += static_cast<uint64_t>(joined.stop - p);
  if (batching_ && !readsOwn_ && joinedBytes_ >= kOwnReadsAfter) {
    workers_->ReaderCopies();
    readsOwn_ = true;
  }
  lineNumber_ += joined.lines;
  lineKind_ = kFastaSequence;
  // One line (a read's) is its own bytes in the input: taken from there, as the workers may
  // then leave a long one in the shared block.
  TakeSequence(joined.lines == 1 ? p : joined_.data(), joined.bases);
  p = joined.stop;
  return true;
}

void RecordParser::Scan(const unsigned char* p, size_t n) {
  const unsigned char* end = p + n;
  if (found_ == nullptr) ownBytes_ += n;
  while (p < end) {
    const bool fresh = atLineStart_;
    if (fresh && form_ == kFastaForm && recordOpen_ && *p != '>' && JoinLines(p, end)) continue;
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
    const unsigned char* stop = FindLineEnd(kernels_, p, end);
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
