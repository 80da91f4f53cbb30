#include "profile.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kmer.h"
#include "state.h"

namespace {

// ---- streaming counter -------------------------------------------------------
uint32_t gRollFw;      // forward code of the last k bases
uint32_t gRollRC;      // code of the reverse complement of the last k bases
int64_t gRollLength;   // bases of the record seen so far

// ---- reader ------------------------------------------------------------------
enum LineKind { kSkip, kHeader, kSequence, kFastaHeader, kFastaSequence };
enum HeaderStep { kExpectGt, kBeforeNumber, kAfterSign, kInNumber, kBeforeName, kInName, kHeaderDone };

bool gFastaInput;           // -format fasta
int gInputFd = -1;
int gOutputFd = -1;
bool gAtLineStart;
LineKind gLineKind;
bool gLineCut;              // a zero byte ended the line's text; the rest of the line is ignored
unsigned char gHold[2];     // the last bytes of the line's text, held back for the line-end rule
int gHoldLen;
bool gAwaitSequence;        // default form: a header was read, its sequence line comes next
bool gRecordOpen;           // fasta form: a header was read, sequence lines follow
HeaderStep gHeaderStep;
std::string gName;          // name of the current record
std::vector<int> gColumns;  // identifiers with a non-zero weight, ascending
std::string gOut;           // profile bytes not yet written
uint64_t gRecordsWritten;   // profile lines written
bool gProgressOn;           // standard error is a terminal: a progress line is shown there

constexpr size_t kOutFlush = size_t{1} << 20;

bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

void EndProgress() {
  if (gProgressOn) (void)!::write(STDERR_FILENO, "\r\033[K", 4);
  gProgressOn = false;
}

[[noreturn]] void FailInput() {
  EndProgress();
  PrintLine("-Error when reading the sequence file!");
  std::exit(kExitFile);
}

[[noreturn]] void FailOutput() {
  EndProgress();
  PrintLine("-Error when writing the profile file!");
  std::exit(kExitFile);
}

void FlushOutput() {
  if (!WriteAll(gOutputFd, gOut.data(), gOut.size())) FailOutput();
  gOut.clear();
}

// ---- header parsing ----------------------------------------------------------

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

// ---- profile lines -----------------------------------------------------------

void AppendValue(int64_t count, float flag, int64_t length) {
  // Stored profiles carry values rounded to single precision before printing.
  const auto v = static_cast<float>(static_cast<double>(count) * flag * Weight / static_cast<double>(length));
  char buf[64];
  buf[0] = '\t';
  const auto r = std::to_chars(buf + 1, buf + sizeof buf, static_cast<double>(v), std::chars_format::fixed, 5);
  gOut.append(buf, r.ptr);
}

void WriteProfileLine(int64_t length) {
  gOut += gName;
  char buf[16];
  buf[0] = '\t';
  gOut.append(buf, std::to_chars(buf + 1, buf + sizeof buf, Weight).ptr);
  for (const int j : gColumns) AppendValue(egFreq[j], egFreqFlag[j], length);
  gOut.push_back('\n');
  ++gRecordsWritten;
  if (gOut.size() >= kOutFlush) FlushOutput();
}

void OpenRecord() {
  gName.clear();
  gHeaderStep = kExpectGt;
  CountStart();
}

void FinishRecord() {
  const int64_t length = CountedLength();
  if (length > 0 && !gName.empty()) WriteProfileLine(length);
  std::fill(egFreq, egFreq + egFreqSize, 0);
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

void FinishInput() {
  if (!gAtLineStart) EndLine(false);
  if (gRecordOpen || gAwaitSequence) FinishRecord();
}

// ---- input: plain or gzip, from a file or standard input ------------------------

bool gGzipInput;                   // the input starts with the gzip magic bytes
bool gMemberDone;                  // gzip: the last member ended; another may follow
inflate_state gInflate;            // gzip decoder state
std::vector<unsigned char> gRaw;   // bytes as read from the input
std::vector<unsigned char> gPlain; // gzip: decompressed bytes

ssize_t ReadRaw(unsigned char* buf, size_t cap) {
  for (;;) {
    const ssize_t n = ::read(gInputFd, buf, cap);
    if (n >= 0 || errno != EINTR) return n;
  }
}

void StartMember() {
  isal_inflate_init(&gInflate);
  gInflate.crc_flag = ISAL_GZIP;
  gMemberDone = false;
}

// Decompresses n bytes of input (members one after another, as bgzip writes them)
// and scans what comes out. Anything that is not gzip, or fails its check, is an error.
void Inflate(unsigned char* in, size_t n) {
  gInflate.next_in = in;
  gInflate.avail_in = static_cast<uint32_t>(n);
  for (;;) {
    if (gMemberDone) {
      if (gInflate.avail_in == 0) return;
      unsigned char* next = gInflate.next_in;
      const uint32_t avail = gInflate.avail_in;
      StartMember();
      gInflate.next_in = next;
      gInflate.avail_in = avail;
    }
    gInflate.next_out = gPlain.data();
    gInflate.avail_out = static_cast<uint32_t>(gPlain.size());
    if (isal_inflate(&gInflate) != ISAL_DECOMP_OK) FailInput();
    const size_t produced = gPlain.size() - gInflate.avail_out;
    if (produced > 0) ScanBytes(gPlain.data(), produced);
    if (gInflate.block_state == ISAL_BLOCK_FINISH) {
      gMemberDone = true;
    } else if (gInflate.avail_in == 0 && gInflate.avail_out > 0) {
      return;
    }
  }
}

void TakeInput(unsigned char* p, size_t n) {
  if (gGzipInput) Inflate(p, n);
  else ScanBytes(p, n);
}

// ---- progress on a terminal ----------------------------------------------------

uint64_t gInputBytes;     // bytes read from the input (compressed bytes for gzip)
uint64_t gInputTotal;     // size of the input when it is a regular file, else 0
std::chrono::steady_clock::time_point gProgressStart;
std::chrono::steady_clock::time_point gProgressShown;

void FormatBytes(char* out, size_t size, double bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  int u = 0;
  while (bytes >= 1000.0 && u < 4) {
    bytes /= 1000.0;
    ++u;
  }
  std::snprintf(out, size, u == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[u]);
}

void ShowProgress(bool force) {
  if (!gProgressOn) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - gProgressShown < std::chrono::milliseconds(250)) return;
  gProgressShown = now;
  const double seconds = std::chrono::duration<double>(now - gProgressStart).count();
  char done[32];
  char total[32];
  char rate[32];
  FormatBytes(done, sizeof done, static_cast<double>(gInputBytes));
  FormatBytes(rate, sizeof rate, seconds > 0 ? static_cast<double>(gInputBytes) / seconds : 0.0);
  char line[160];
  int len = 0;
  if (gInputTotal > 0) {
    FormatBytes(total, sizeof total, static_cast<double>(gInputTotal));
    len = std::snprintf(line, sizeof line, "\rTarvolin: %s of %s (%.0f%%), %llu records, %s/s\033[K", done, total,
                        100.0 * static_cast<double>(gInputBytes) / static_cast<double>(gInputTotal),
                        static_cast<unsigned long long>(gRecordsWritten), rate);
  } else {
    len = std::snprintf(line, sizeof line, "\rTarvolin: %s, %llu records, %s/s\033[K", done,
                        static_cast<unsigned long long>(gRecordsWritten), rate);
  }
  // The display is a courtesy: a failed write to the terminal changes nothing.
  if (len > 0) (void)!::write(STDERR_FILENO, line, std::min(static_cast<size_t>(len), sizeof line - 1));
}

void StartProgress() {
  gProgressOn = ::isatty(STDERR_FILENO) == 1;
  gInputBytes = 0;
  gRecordsWritten = 0;
  struct stat st {};
  gInputTotal = ::fstat(gInputFd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  gProgressStart = std::chrono::steady_clock::now();
  gProgressShown = gProgressStart;
}

// Reads the whole input through the scanner, decompressing when it starts with the gzip magic.
void ReadAllInput() {
  const size_t size = std::max<size_t>(egReadBufferSize, 1);
  gRaw.resize(size);
  gPlain.resize(size);
  // The magic is read on its own so that any buffer size sees both bytes.
  unsigned char head[2];
  size_t headLen = 0;
  while (headLen < 2) {
    const ssize_t n = ReadRaw(head + headLen, 2 - headLen);
    if (n < 0) FailInput();
    if (n == 0) break;
    headLen += static_cast<size_t>(n);
  }
  gGzipInput = headLen == 2 && head[0] == 0x1f && head[1] == 0x8b;
  if (gGzipInput) StartMember();
  gInputBytes = headLen;
  TakeInput(head, headLen);
  for (;;) {
    const ssize_t n = ReadRaw(gRaw.data(), gRaw.size());
    if (n < 0) FailInput();
    if (n == 0) break;
    gInputBytes += static_cast<uint64_t>(n);
    TakeInput(gRaw.data(), static_cast<size_t>(n));
    ShowProgress(false);
  }
  // A gzip stream cut short, or a lone magic, is as bad as a failed read.
  if (gGzipInput && !gMemberDone) FailInput();
}

void ResetReader() {
  gFastaInput = egFormat == "fasta";
  gAtLineStart = true;
  gLineKind = kSkip;
  gLineCut = false;
  gHoldLen = 0;
  gAwaitSequence = false;
  gRecordOpen = false;
  gName.clear();
  gOut.clear();
  gColumns.clear();
  for (int j = 0; j < egFreqSize; ++j)
    if (egFreqFlag[j] != 0.0f) gColumns.push_back(j);
  std::fill(egFreq, egFreq + egFreqSize, 0);
}

}  // namespace

void ProcessSequence(const char* qSeq) {
  const int64_t klen = static_cast<int64_t>(std::strlen(qSeq));
  for (int64_t ki = 0; ki < klen - egKMer; ++ki) {
    for (int kj = 0; kj < egKMer; ++kj) rvKMer[kj] = qSeq[ki + kj];
    rvKMer[egKMer] = 0;
    KMerRC();
    KMer2ID();
    KMerRC2ID();
    const int kid = rvID > rvRCID ? rvRCID : rvID;
    egFreq[kid] += 1;
  }
}

void CountStart() {
  gRollFw = 0;
  gRollRC = 0;
  gRollLength = 0;
}

int64_t CountedLength() { return gRollLength; }

void CountBases(const unsigned char* p, size_t n) {
  const auto k = static_cast<int64_t>(egKMer);
  const auto mask = static_cast<uint32_t>(egFreqSize - 1);
  const int shiftRC = 2 * (egKMer - 1);
  uint32_t fw = gRollFw;
  uint32_t rc = gRollRC;
  size_t i = 0;
  // A window is counted when the base after it arrives: the window ending on the
  // record's last base is never counted.
  for (; i < n && gRollLength + static_cast<int64_t>(i) < k; ++i) {
    fw = ((fw << 2) | egCodeFw[p[i]]) & mask;
    rc = (rc >> 2) | (static_cast<uint32_t>(egCodeRC[p[i]]) << shiftRC);
  }
  int64_t* freq = egFreq;
  for (; i < n; ++i) {
    freq[std::min(fw, rc)] += 1;
    fw = ((fw << 2) | egCodeFw[p[i]]) & mask;
    rc = (rc >> 2) | (static_cast<uint32_t>(egCodeRC[p[i]]) << shiftRC);
  }
  gRollFw = fw;
  gRollRC = rc;
  gRollLength += static_cast<int64_t>(n);
}

int TVL(const char* fi, const char* fo) {
  const bool fromStdin = std::strcmp(fi, "-") == 0;
  gInputFd = fromStdin ? STDIN_FILENO : ::open(fi, O_RDONLY | O_CLOEXEC);
  if (gInputFd < 0) FailInput();
  gOutputFd = ::open(fo, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (gOutputFd < 0) FailOutput();

  ResetReader();
  StartProgress();
  ReadAllInput();
  FinishInput();
  FlushOutput();
  if (::close(gOutputFd) != 0) FailOutput();
  if (!fromStdin) ::close(gInputFd);
  EndProgress();
  return 0;
}
