#include "records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "count.h"
#include "kmer.h"
#include "output.h"
#include "state.h"

namespace {

enum LineKind { kSkip, kHeader, kSequence, kFastaHeader, kFastaSequence };
enum HeaderStep { kExpectGt, kBeforeNumber, kAfterSign, kInNumber, kBeforeName, kInName, kHeaderDone };

bool gFastaInput;           // -format fasta
bool gAtLineStart;
LineKind gLineKind;
bool gLineCut;              // a zero byte ended the line's text; the rest of the line is ignored
unsigned char gHold[2];     // the last bytes of the line's text, held back for the line-end rule
int gHoldLen;
bool gAwaitSequence;        // default form: a header was read, its sequence line comes next
bool gRecordOpen;           // fasta form: a header was read, sequence lines follow
HeaderStep gHeaderStep;
std::string gName;          // name of the current record

bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Default form ">%d|%s": a number (blanks and a sign before it), a bar right after its
// digits, then the name up to the first blank. The length only decides whether the name counts.
void HeaderBytes(const unsigned char* p, size_t n) {
  const unsigned char* end = p + n;
  while (p < end) {
    const unsigned char c = *p;
    switch (gHeaderStep) {
      case kExpectGt: gHeaderStep = kBeforeNumber; break;
      case kBeforeNumber:
        if (IsDigit(c)) gHeaderStep = kInNumber;
        else if (c == '+' || c == '-') gHeaderStep = kAfterSign;
        else if (!IsBlank(c)) gHeaderStep = kHeaderDone;
        break;
      case kAfterSign: gHeaderStep = IsDigit(c) ? kInNumber : kHeaderDone; break;
      case kInNumber:
        if (c == '|') gHeaderStep = kBeforeName;
        else if (!IsDigit(c)) gHeaderStep = kHeaderDone;
        break;
      case kBeforeName:
        if (IsBlank(c)) break;
        gHeaderStep = kInName;
        [[fallthrough]];
      case kInName: {
        const unsigned char* q = p;
        while (q < end && !IsBlank(*q)) ++q;
        gName.append(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
        if (q < end) gHeaderStep = kHeaderDone;
        p = q;
        continue;
      }
      case kHeaderDone: return;
    }
    ++p;
  }
}

// Fasta form: ">" then the name up to the first blank; the rest is a description.
void FastaHeaderBytes(const unsigned char* p, size_t n) {
  const unsigned char* end = p + n;
  if (gHeaderStep == kExpectGt) {
    gHeaderStep = kInName;
    ++p;
  }
  if (gHeaderStep != kInName) return;
  const unsigned char* q = p;
  while (q < end && !IsBlank(*q)) ++q;
  gName.append(reinterpret_cast<const char*>(p), static_cast<size_t>(q - p));
  if (q < end) gHeaderStep = kHeaderDone;
}

// ---- records -----------------------------------------------------------------

void OpenRecord() {
  gName.clear();
  gHeaderStep = kExpectGt;
  CountStart();
}

// A record with a name and at least one base writes a line; the counts are left zero.
void FinishRecord() {
  int64_t* counts = CountFinish();
  const int64_t length = CountedLength();
  if (length > 0 && !gName.empty()) {
    WriteProfileLine(gName, counts, length);
  } else {
    ClearCounts(counts);
  }
  gName.clear();
  gRecordOpen = false;
  gAwaitSequence = false;
}

// ---- lines -------------------------------------------------------------------

void TakeText(const unsigned char* p, size_t n) {
  if (n == 0) return;
  switch (gLineKind) {
    case kHeader: HeaderBytes(p, n); break;
    case kFastaHeader: FastaHeaderBytes(p, n); break;
    case kSequence:
    case kFastaSequence: CountBases(p, n); break;
    case kSkip: break;
  }
}

void StartLine(unsigned char first) {
  gLineCut = false;
  gHoldLen = 0;
  if (gFastaInput) {
    if (first == '>') {
      if (gRecordOpen) FinishRecord();
      OpenRecord();
      gLineKind = kFastaHeader;
    } else {
      gLineKind = gRecordOpen ? kFastaSequence : kSkip;
    }
    return;
  }
  if (first == '>') {
    // A header right after a header leaves the first record without a sequence.
    if (gAwaitSequence) FinishRecord();
    OpenRecord();
    gLineKind = kHeader;
  } else {
    gLineKind = gAwaitSequence ? kSequence : kSkip;
  }
}

// Passes the line's text on, holding back its last two bytes: the line-end rule may drop them.
void LineText(const unsigned char* p, size_t n) {
  if (n >= 2) {
    if (gHoldLen > 0) TakeText(gHold, static_cast<size_t>(gHoldLen));
    TakeText(p, n - 2);
    gHold[0] = p[n - 2];
    gHold[1] = p[n - 1];
    gHoldLen = 2;
  } else if (n == 1) {
    if (gHoldLen == 2) {
      TakeText(gHold, 1);
      gHold[0] = gHold[1];
      gHoldLen = 1;
    }
    gHold[gHoldLen++] = p[0];
  }
}

// The line-end rule: the text's last byte, then the one before it, is cut when it is a CR or LF.
// A text that reached its line feed ends with that line feed.
void EndLine(bool endsWithLineFeed) {
  int keep = gHoldLen;
  if (endsWithLineFeed) {
    if (gHoldLen >= 1 && IsLineEnd(gHold[gHoldLen - 1])) keep = gHoldLen - 1;
  } else {
    if (gHoldLen >= 1 && IsLineEnd(gHold[gHoldLen - 1])) keep = gHoldLen - 1;
    if (gHoldLen >= 2 && IsLineEnd(gHold[gHoldLen - 2])) keep = gHoldLen - 2;
  }
  if (keep > 0) TakeText(gHold, static_cast<size_t>(keep));
  gHoldLen = 0;
  switch (gLineKind) {
    case kHeader: gAwaitSequence = true; break;
    case kSequence: FinishRecord(); break;
    case kFastaHeader: gRecordOpen = true; break;
    case kFastaSequence:
    case kSkip: break;
  }
  gAtLineStart = true;
}

}  // namespace

void ScanBytes(const unsigned char* p, size_t n) {
  const unsigned char* end = p + n;
  while (p < end) {
    if (gAtLineStart) {
      StartLine(*p);
      gAtLineStart = false;
    }
    const auto* lf = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    const unsigned char* stop = lf != nullptr ? lf : end;
    if (!gLineCut && gLineKind != kSkip) {
      const auto* nul = static_cast<const unsigned char*>(std::memchr(p, 0, static_cast<size_t>(stop - p)));
      if (nul != nullptr) {
        gLineCut = true;
        stop = nul;
      }
      LineText(p, static_cast<size_t>(stop - p));
    }
    if (lf == nullptr) return;
    EndLine(!gLineCut);
    p = lf + 1;
  }
}

void StartRecords() {
  gFastaInput = egFormat == "fasta";
  gAtLineStart = true;
  gLineKind = kSkip;
  gLineCut = false;
  gHoldLen = 0;
  gAwaitSequence = false;
  gRecordOpen = false;
  gName.clear();
  std::fill(egFreq, egFreq + egFreqSize, 0);
}

void FinishRecords() {
  if (!gAtLineStart) EndLine(false);
  if (gRecordOpen || gAwaitSequence) FinishRecord();
}
