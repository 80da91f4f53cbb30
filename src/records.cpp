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

enum LineKind { kSkip, kHeader, kSequence, kFastaHeader, kFastaSequence, kFastqHeader, kFastqSequence, kFastqPlus,
                kFastqQuality };
enum InputForm { kDefaultForm, kFastaForm, kFastqForm };
// FASTQ: the line the next one must be.
enum FastqStep { kWantHeader, kWantSequence, kWantPlus, kWantQuality };
enum HeaderStep { kExpectGt, kBeforeNumber, kAfterSign, kInNumber, kBeforeName, kInName, kHeaderDone };

thread_local InputForm gForm;            // -format
thread_local bool gAtLineStart;
thread_local LineKind gLineKind;
thread_local bool gLineCut;              // a zero byte ended the line's text; the rest of the line is ignored
thread_local unsigned char gHold[2];     // the last bytes of the line's text, held back for the line-end rule
thread_local int gHoldLen;
thread_local bool gAwaitSequence;        // default form: a header was read, its sequence line comes next
thread_local bool gRecordOpen;           // fasta form: a header was read, sequence lines follow
thread_local HeaderStep gHeaderStep;
thread_local std::string gName;          // name of the current record
thread_local FastqStep gFastqStep;       // fastq form: what the next line is
thread_local uint64_t gQualityLength;    // fastq form: bytes of the quality line so far

// What the warnings report.
thread_local uint64_t gLineNumber;       // 1-based number of the current line
thread_local bool gFirstByteSeen;        // the input's first byte was looked at
thread_local bool gHasLength;            // default form: the header had a number
thread_local int64_t gDeclared;          // default form: that number (saturated)
thread_local uint64_t gHeaderLine;       // line of the current record's header
constexpr uint64_t kProteinSample = uint64_t{1} << 20;
thread_local uint64_t gSampled;          // sequence bytes looked at for protein letters, up to kProteinSample
thread_local uint64_t gSampleLetters;    // letters among them
thread_local uint64_t gSampleProtein;    // letters that are neither nucleotides nor IUPAC codes (nor X)
thread_local std::string gProteinFirst;  // the record where the first such letter was
thread_local int64_t gSeqBytes;          // bases of the current record so far
thread_local bool gKept;                 // the current record belongs to this run's part (always, without -part)
thread_local std::string gWindowName;    // NAME:START-END of the window being written

// The counter of this thread's records: the reader's own, or a worker's for its range.
thread_local Counter* gCounter;
thread_local LineFormatter* gLines;
Counter gReaderCounter;
WindowCounter gReaderWindows;
// Where this thread's records go: with workers, the reader's go to batches; a worker
// parsing a range, and a run without workers, count and write them here.
thread_local bool gBatching;
thread_local RangeFound* gFound;         // the range a worker parses, or null
// Warnings not counted at once: a range's, and the reader's once ranges were handed on
// (those ranges' warnings come first).
thread_local WarningTally* gTally;
WarningTally gHeldWarnings;              // the reader's, since the last range handed on
// The reader's own share of the input, to tell whether records are short.
uint64_t gOwnBytes;
uint64_t gOwnRecords;
constexpr uint64_t kShortRecord = 4096;  // records of fewer bytes on average go to workers in ranges
// -format auto: the first bytes, kept until they tell the form, then scanned.
bool gSniffing;
std::vector<unsigned char> gSniffed;
const unsigned char* gNoRangeBefore;     // in the block ending at gNoRangeEnd, no range starts before this
const unsigned char* gNoRangeEnd;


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
        if (IsDigit(c)) {
          gHeaderStep = kInNumber;
          gHasLength = true;
          gDeclared = c - '0';
        } else if (c == '+' || c == '-') {
          gHeaderStep = kAfterSign;
          gDeclared = c == '-' ? -1 : 1;
        } else if (!IsBlank(c)) {
          gHeaderStep = kHeaderDone;
        }
        break;
      case kAfterSign:
        gHeaderStep = IsDigit(c) ? kInNumber : kHeaderDone;
        gHasLength = IsDigit(c);
        gDeclared *= c - '0';
        break;
      case kInNumber:
        if (c == '|') {
          gHeaderStep = kBeforeName;
        } else if (!IsDigit(c)) {
          gHeaderStep = kHeaderDone;
        } else if (gDeclared > -(int64_t{1} << 59) && gDeclared < (int64_t{1} << 59)) {
          gDeclared = gDeclared * 10 + (gDeclared < 0 ? -(c - '0') : c - '0');
        }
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

// Fasta and fastq forms: ">" (or "@") then the name up to the first blank; the rest is a description.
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


std::string Quoted(const std::string& name) { return "'" + name + "'"; }

void Report(WarningKind kind, const std::string& first, uint64_t amount = 1) {
  if (gTally != nullptr) {
    TallyWarning(*gTally, kind, first, amount);
  } else {
    Warn(kind, first, amount);
  }
}

// A record that wrote lines: its name goes to the duplicate check, by way of the writer
// for a worker's range.
void NoteRecordName() {
  if (gFound == nullptr) {
    NoteName(gName);
    return;
  }
  gFound->names += gName;
  gFound->nameEnds.push_back(gFound->names.size());
  gFound->hashes.push_back(NameHash(gName));
}

void OpenRecord() {
  gName.clear();
  gHeaderStep = kExpectGt;
  gHasLength = false;
  gHeaderLine = gLineNumber;
  // A range handed to a worker lies in the part: its offsets are the reader's to follow.
  gKept = gFound != nullptr || OffsetInPart(egBytesRead);
  gSeqBytes = 0;
  if (gFound == nullptr) {
    ++gOwnRecords;
  } else {
    ++gFound->records;
  }
  if (!gBatching) gCounter->Start();
}

// The header line has ended: a record without a name will write no line.
void EndHeader() {
  if (!gKept) return;
  if (!gName.empty()) {
    // With workers the writer notes names, from hashes the workers take.
    if (!gBatching && gFound == nullptr) ExpectName(gName);
    if (gForm == kDefaultForm) {
      if (gTally != nullptr) {
        gTally->restrictedSeen = true;
      } else {
        egWarnRestrictedSeen = true;
      }
    }
    return;
  }
  Report(gForm == kDefaultForm ? kWarnUnusableHeader : kWarnUnnamedHeader, std::to_string(gHeaderLine));
}

// Each window of a named record writes a line as it ends. Lines that may yet be taken
// back (a FASTQ record not yet checked, a record not yet -min-length long) are held.
void WriteWindow(int64_t start, int64_t* counts) {
  if (gName.empty() || !gKept) return;
  const int64_t end = start + egWindow;
  if (gForm == kFastqForm || end < egMinLength) gLines->Hold();
  WindowName(gWindowName, gName, start);
  gLines->Write(gWindowName, counts, egWindow, false);
}

// Without workers: the record's line, or its windows' lines held so far, are written (or
// forgotten when it is shorter than -min-length); the counts are left zero.
void WriteRecord(bool kept, int64_t length) {
  int64_t* counts = gCounter->Finish();
  if (egWindow > 0) {
    gLines->Release(kept);
  } else if (kept) {
    gLines->Write(gName, counts, length);
  } else {
    ClearCounts(counts);
  }
  if (kept && gCounter->Others() > 0 && egSkip == "none") Report(kWarnOtherBases, Quoted(gName), gCounter->Others());
}

// A record of this run's part, with a name and at least one base (and -min-length bases),
// writes its line or its windows' lines; with workers it becomes a job of the batch.
void FinishRecord() {
  const int64_t length = gSeqBytes;
  const bool named = gKept && length > 0 && !gName.empty();
  const bool kept = named && length >= egMinLength;
  // A record whose lines are written keeps its name for the duplicate check.
  const bool noted = kept && (egWindow == 0 || length >= egWindow);
  if (gBatching) {
    BatchRecordEnd(gName, length, kept, noted);
  } else {
    WriteRecord(kept, length);
    if (noted) NoteRecordName();
  }
  if (named && gForm == kDefaultForm && gHasLength && gDeclared != length)
    Report(kWarnLengthMismatch,
         Quoted(gName) + " (declared " + std::to_string(gDeclared) + ", sequence line of " + std::to_string(length) + " bases)");
  if (gKept && length == 0 && !gName.empty()) Report(kWarnEmptySequence, Quoted(gName));
  gName.clear();
  gRecordOpen = false;
  gAwaitSequence = false;
}

// A FASTQ record cut short or with a quality line of the wrong length writes no line.
void DropRecord() {
  if (gBatching) {
    BatchRecordEnd(gName, 0, false, false);
  } else {
    ClearCounts(gCounter->Finish());
    gLines->Release(false);
  }
  if (gKept) Report(kWarnFastqMalformed, gName.empty() ? "on line " + std::to_string(gHeaderLine) : Quoted(gName));
  gName.clear();
  gFastqStep = kWantHeader;
}

// Protein letters are looked for in the first sequence bytes only: a sample is enough.
void SampleLetters(const unsigned char* p, size_t n) {
  static const auto kNucleotide = [] {
    bool t[256] = {};
    for (const char* c = "ACGTUNRYSWKMBDHVX"; *c != 0; ++c) t[static_cast<unsigned char>(*c)] = t[static_cast<unsigned char>(*c | 0x20)] = true;
    return std::to_array(t);
  }();
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, kProteinSample - gSampled));
  for (size_t i = 0; i < take; ++i) {
    const unsigned char c = p[i];
    if (!((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) continue;
    ++gSampleLetters;
    if (kNucleotide[c]) continue;
    if (gSampleProtein++ == 0) gProteinFirst = Quoted(gName);
  }
  gSampled += take;
}

void TakeSequence(const unsigned char* p, size_t n) {
  if (gSampled < kProteinSample) SampleLetters(p, n);
  if (gBatching) {
    // A long record may be cut once it is sure to be written (a FASTQ record is not, until its quality line).
    const bool sure = gForm != kFastqForm && gKept && !gName.empty() && gSeqBytes >= egMinLength;
    BatchBases(p, n, gSeqBytes, gName, sure);
  } else {
    gCounter->Add(p, n);
  }
  gSeqBytes += static_cast<int64_t>(n);
}

// ---- lines -------------------------------------------------------------------

void TakeText(const unsigned char* p, size_t n) {
  if (n == 0) return;
  switch (gLineKind) {
    case kHeader: HeaderBytes(p, n); break;
    case kFastaHeader: FastaHeaderBytes(p, n); break;
    case kFastqHeader: FastaHeaderBytes(p, n); break;
    case kSequence:
    case kFastaSequence:
    case kFastqSequence: TakeSequence(p, n); break;
    case kFastqQuality: gQualityLength += n; break;
    case kFastqPlus:
    case kSkip: break;
  }
}

void SkipLine(unsigned char first) {
  gLineKind = kSkip;
  if (first != '\n' && first != '\r') Report(kWarnSkippedLine, std::to_string(gLineNumber));
}

void StartFastqLine(unsigned char first) {
  if (gFastqStep == kWantPlus && first != '+') DropRecord();
  switch (gFastqStep) {
    case kWantHeader:
      if (first == '@') {
        OpenRecord();
        gLineKind = kFastqHeader;
      } else {
        SkipLine(first);
      }
      break;
    case kWantSequence: gLineKind = kFastqSequence; break;
    case kWantPlus: gLineKind = kFastqPlus; break;
    case kWantQuality:
      gLineKind = kFastqQuality;
      gQualityLength = 0;
      break;
  }
}

void StartLine(unsigned char first) {
  gLineCut = false;
  gHoldLen = 0;
  ++gLineNumber;
  if (!gFirstByteSeen) {
    gFirstByteSeen = true;
    if (first == '@' && gForm != kFastqForm) Warn(kWarnLooksFastq, "");
  }
  if (gForm == kFastqForm) {
    StartFastqLine(first);
    return;
  }
  if (gForm == kFastaForm) {
    if (first == '>') {
      if (gRecordOpen) FinishRecord();
      OpenRecord();
      gLineKind = kFastaHeader;
    } else if (gRecordOpen) {
      gLineKind = kFastaSequence;
    } else {
      SkipLine(first);
    }
    return;
  }
  if (first == '>') {
    // A header right after a header leaves the first record without a sequence.
    if (gAwaitSequence) FinishRecord();
    OpenRecord();
    gLineKind = kHeader;
  } else if (gAwaitSequence) {
    gLineKind = kSequence;
  } else {
    SkipLine(first);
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
    case kHeader:
      EndHeader();
      gAwaitSequence = true;
      break;
    case kSequence: FinishRecord(); break;
    case kFastaHeader:
      EndHeader();
      gRecordOpen = true;
      break;
    case kFastqHeader:
      EndHeader();
      gFastqStep = kWantSequence;
      break;
    case kFastqSequence: gFastqStep = kWantPlus; break;
    case kFastqPlus: gFastqStep = kWantQuality; break;
    case kFastqQuality:
      gFastqStep = kWantHeader;
      if (gQualityLength == static_cast<uint64_t>(gSeqBytes)) {
        FinishRecord();
      } else {
        DropRecord();
      }
      break;
    case kFastaSequence:
    case kSkip: break;
  }
  gAtLineStart = true;
}

// This thread's parser before the first line of an input, or of a range: nothing open.
void StartParser() {
  gForm = egFormat == "fasta" ? kFastaForm : egFormat == "fastq" ? kFastqForm : kDefaultForm;
  gFastqStep = kWantHeader;
  gLineNumber = 0;
  gAtLineStart = true;
  gLineKind = kSkip;
  gLineCut = false;
  gHoldLen = 0;
  gAwaitSequence = false;
  gRecordOpen = false;
  gName.clear();
}

// ---- ranges of records for workers -------------------------------------------

uint64_t RecordBytes(const unsigned char* p, const unsigned char* end) {
  return AverageRecordBytes(gOwnBytes - static_cast<uint64_t>(end - p), gOwnRecords);
}

// The reader is at a header line with nothing pending: whole records from here may go to
// a worker when they are short and lie in a block the batches can share.
bool MayHandOnRange(const unsigned char* p, const unsigned char* end) {
  if (!gBatching || egWindow > 0 || egPartByOffset || gAwaitSequence) return false;
  if (gForm == kFastqForm ? *p != '@' || gFastqStep != kWantHeader : *p != '>') return false;
  if (gSampled < egRangeSample || gOwnRecords == 0) return false;
  if (RecordBytes(p, end) > kShortRecord) return false;
  if (end == gNoRangeEnd && p < gNoRangeBefore) return false;
  return InSharedBlock(p, end);
}

// FASTQ: what the next line must be after a line with this first byte (a line that should
// have been the '+' line drops its record and is taken as a header or skipped).
FastqStep NextFastqStep(FastqStep step, unsigned char first) {
  switch (step) {
    case kWantSequence: return kWantPlus;
    case kWantPlus: return first == '+' ? kWantQuality : first == '@' ? kWantSequence : kWantHeader;
    case kWantQuality: return kWantHeader;
    case kWantHeader: break;
  }
  return first == '@' ? kWantSequence : kWantHeader;
}

// FASTQ from a header at p: the last line start before limit where a header is wanted,
// followed line by line; p when there is none.
const unsigned char* LastFastqStart(const unsigned char* p, const unsigned char* limit) {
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
// last 64 KiB before limit; p when there is none. A record starts at a '>' line; in the
// default form not right after another '>' line, which is then a record's sequence.
const unsigned char* LastRecordStart(const unsigned char* p, const unsigned char* limit) {
  if (gForm == kFastqForm) return LastFastqStart(p, limit);
  constexpr size_t kLookBack = size_t{1} << 16;
  // c = lf + 1 with p < c < limit, so p <= lf < limit - 1.
  const unsigned char* lo = static_cast<size_t>(limit - p) > kLookBack ? limit - kLookBack : p;
  const unsigned char* hi = limit - 1;
  while (hi > lo) {
    const auto* lf = static_cast<const unsigned char*>(::memrchr(lo, '\n', static_cast<size_t>(hi - lo)));
    if (lf == nullptr) return p;
    if (lf[1] == '>') {
      if (gForm == kFastaForm) return lf + 1;
      const auto* before = static_cast<const unsigned char*>(::memrchr(p, '\n', static_cast<size_t>(lf - p)));
      if (*(before == nullptr ? p : before + 1) != '>') return lf + 1;
    }
    hi = lf;
  }
  return p;
}

// Where a range of about a batch's lines from p ends, or p when the records there are too
// few to be worth a job of their own (the reader then reads on to the searched limit).
const unsigned char* RangeEnd(const unsigned char* p, const unsigned char* end) {
  const uint64_t target = RangeBytes(RecordBytes(p, end));
  const unsigned char* limit = static_cast<uint64_t>(end - p) > target ? p + target : end;
  const unsigned char* to = LastRecordStart(p, limit);
  if (static_cast<uint64_t>(to - p) * 4 < target) {
    gNoRangeEnd = end;
    gNoRangeBefore = limit;
    return p;
  }
  return to;
}

void HandOnRange(const unsigned char* from, const unsigned char* to) {
  // The header at `from` ends an open FASTA record.
  if (gRecordOpen) FinishRecord();
  // From now on the reader's warnings wait for those of the ranges before them.
  gTally = &gHeldWarnings;
  const auto n = static_cast<size_t>(to - from);
  gOwnBytes -= n;
  BatchRange(from, n, gLineNumber, gHeldWarnings);
}

}  // namespace

void ParseRange(const unsigned char* p, size_t n, RangeFound& found, Counter& counter, LineFormatter& lines) {
  gCounter = &counter;
  gLines = &lines;
  found.names.clear();
  found.nameEnds.clear();
  found.hashes.clear();
  found.records = 0;
  StartParser();
  gBatching = false;
  gFound = &found;
  gTally = &found.warnings;
  gFirstByteSeen = true;
  gSampled = kProteinSample;  // the reader's sample was complete
  ScanBytes(p, n);
  // The range ends at a header line: it ends an open FASTA record.
  if (gRecordOpen) FinishRecord();
  found.lines = gLineNumber;
  gFound = nullptr;
  gTally = nullptr;
}

void ScanBytes(const unsigned char* p, size_t n) {
  const unsigned char* end = p + n;
  if (gFound == nullptr) gOwnBytes += n;
  while (p < end) {
    const bool fresh = gAtLineStart;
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
      gAtLineStart = false;
    }
    if (gLineCut || gLineKind == kSkip) {
      // The rest of the line is not looked at: only its end is.
      const auto* lf = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      if (lf == nullptr) return;
      EndLine(!gLineCut);
      p = lf + 1;
      continue;
    }
    const unsigned char* stop = FindLineEnd(p, end);
    if (stop < end && *stop == 0) {
      // A zero byte ends the line's text; the line goes on to its line feed.
      LineText(p, static_cast<size_t>(stop - p));
      gLineCut = true;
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

namespace {

void ChooseForm(const FormGuess& guess) {
  gSniffing = false;
  egFormat = FormName(guess.form);
  gForm = guess.form == SniffedForm::kFasta ? kFastaForm : guess.form == SniffedForm::kFastq ? kFastqForm : kDefaultForm;
  std::string why;
  if (guess.form == SniffedForm::kFastq) why = "the input starts with '@'";
  else if (guess.doubtful) why = "no header line was found in its first bytes";
  else if (guess.form == SniffedForm::kDefault && guess.headerLine == 0) why = "the input holds nothing";
  else if (guess.form == SniffedForm::kDefault) why = "the first header, on line " + std::to_string(guess.headerLine) + ", has the form >LENGTH|NAME";
  else why = "the first header, on line " + std::to_string(guess.headerLine) + ", has no LENGTH|NAME";
  if (egVerbose || guess.doubtful) {
    const std::string line = std::string("Tarvolin: -format auto: read as ") + egFormat + ": " + why + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
  }
}

}  // namespace

void DecideFormAhead(const unsigned char* p, size_t n, bool atEnd) {
  if (!gSniffing) return;
  ChooseForm(GuessForm(p, n, atEnd || n >= kSniffLimit));
}

void ScanInput(const unsigned char* p, size_t n) {
  if (!gSniffing) return ScanBytes(p, n);
  gSniffed.insert(gSniffed.end(), p, p + n);
  const FormGuess guess = GuessForm(gSniffed.data(), gSniffed.size(), false);
  if (guess.form == SniffedForm::kUndecided) return;
  ChooseForm(guess);
  std::vector<unsigned char> bytes;
  std::swap(bytes, gSniffed);
  ScanBytes(bytes.data(), bytes.size());
}

void StartRecords() {
  StartParser();
  gFirstByteSeen = false;
  gSampled = gSampleLetters = gSampleProtein = 0;
  StartNames();
  std::fill(egFreq, egFreq + egFreqSize, 0);
  StartWindows();
  gReaderWindows.sink = [](void*, int64_t start, int64_t* counts) { WriteWindow(start, counts); };
  gReaderCounter.UseWindows(egCountPlain ? &gReaderWindows : nullptr);
  gCounter = &gReaderCounter;
  gLines = &WriterLines();
  StartWorkers();
  gBatching = WorkersActive();
  gFound = nullptr;
  gTally = nullptr;
  gHeldWarnings = WarningTally{};
  gOwnBytes = 0;
  gOwnRecords = 0;
  gNoRangeBefore = gNoRangeEnd = nullptr;
  gSniffing = egFormat == "auto";
  gSniffed.clear();
}

void FinishRecords() {
  if (gSniffing) {
    ChooseForm(GuessForm(gSniffed.data(), gSniffed.size(), true));
    std::vector<unsigned char> bytes;
    std::swap(bytes, gSniffed);
    ScanBytes(bytes.data(), bytes.size());
  }
  if (!gAtLineStart) EndLine(false);
  if (gRecordOpen || gAwaitSequence) FinishRecord();
  if (gForm == kFastqForm && gFastqStep != kWantHeader) DropRecord();
  const uint64_t rangeLines = FinishWorkers();
  if (gTally != nullptr) {
    gTally = nullptr;
    MergeWarnings(gHeldWarnings, rangeLines);
  }
  WarnDuplicateNames();
  // More than 1% of the letters sampled, and at least ten, are protein letters.
  if (gSampleProtein >= 10 && gSampleProtein * 100 > gSampleLetters)
    Warn(kWarnLooksProtein, gProteinFirst, gSampleProtein * 1000 / gSampleLetters);
}

bool HeldNoRecognisedHeader() {
  return gForm == kDefaultForm && !egWarnRestrictedSeen &&
         WarningCount(kWarnUnusableHeader) + WarningCount(kWarnSkippedLine) > 0;
}
