#include "output.h"

#include <fcntl.h>

#include <charconv>
#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "files.h"
#include "kmer.h"
#include "progress.h"
#include "state.h"
#include "warnings.h"

namespace {

int gOutputFd = -1;
std::string gOutputPath;
// The profile's bytes written, and those whose write-back to disk was started: the sync
// at the end then waits for the last few MiB only, not for the whole file.
uint64_t gWritten;
uint64_t gWritebackFrom;
constexpr uint64_t kWritebackStep = uint64_t{32} << 20;

bool WriteProfileBytes(const char* p, size_t n) {
  if (!WriteAll(gOutputFd, p, n)) return false;
  gWritten += n;
  if (gWritten - gWritebackFrom >= kWritebackStep) {
    // Not for pipes and devices (it fails there, harmlessly): only started, never waited for.
    (void)::sync_file_range(gOutputFd, static_cast<off_t>(gWritebackFrom), static_cast<off_t>(gWritten - gWritebackFrom),
                            SYNC_FILE_RANGE_WRITE);
    gWritebackFrom = gWritten;
  }
  return true;
}
// Each thread builds lines in its own buffer: the writer's is flushed to the profile, a
// worker's is collected (see CollectLines).
thread_local std::vector<char> gOut;  // profile bytes not yet written: gOut[0, gOutLen)
thread_local size_t gOutLen;
thread_local bool gCollect;           // a worker's buffer: it grows and is never written here
thread_local uint64_t gCollectedLines;
constexpr size_t kOutFlush = size_t{1} << 20;
enum Values { kProfileValues, kCountValues, kFreqValues };
Values gValues;             // -values
bool gTable;                // -layout table: a header row, and the length in place of 4^k
bool gRows;                 // binary rows for a program (the Python module) in place of text
bool gHeld;                 // lines from gHeldFrom on may still be taken back: nothing is flushed
size_t gHeldFrom;
uint64_t gHeldLines;

// Per column: the shift that makes its count a value key (count << shift), 1 for a
// palindrome (weight 1) and 0 for a pair (weight 0.5).
thread_local std::vector<int> gColumnShift;
thread_local int gColumnsFor;  // k it was made for

// Within a record a value depends only on count x weight, so each distinct one is
// formatted once: keyed by count for pooled pairs and 2 x count for palindromes.
constexpr size_t kValueCacheSize = 4096;
// Kept on the heap: the thread's own storage stays small.
thread_local std::vector<char> gValueTextStore;          // kValueCacheSize texts of 16 bytes: "\t" and the value
thread_local std::vector<uint64_t> gValueMetaStore;      // per text: the stamp it was made for << 8 | its length
thread_local uint32_t gStamp;                           // stamp of the texts made for gStampLength
thread_local int64_t gStampLength = -1;                 // the length the texts are for: reads of one length share them
thread_local uint64_t gEightBelow = 1;                  // every key below this has its 8-byte text for gStampLength

[[noreturn]] void FailOutputWith(const char* what) {
  const int cause = errno;
  EndProgress();
  PrintLine("-Error when writing the profile file!");
  PrintWarnings();
  ReportCause(what, gOutputPath, std::strerror(cause));
  if (gOutputFd >= 0) DiscardOutput(kProfileSlot, gOutputFd);
  std::exit(kExitFile);
}

void FlushOutput() {
  if (!WriteProfileBytes(gOut.data(), gOutLen)) FailOutputWith("cannot write");
  gOutLen = 0;
}

void PrepareColumns() {
  gColumnShift.clear();
  for (const int j : egColumns) gColumnShift.push_back(egFreqFlag[j] == 1.0f ? 1 : 0);
  gValueTextStore.assign(kValueCacheSize * 16, 0);
  gValueMetaStore.assign(kValueCacheSize, 0);
  gEightBelow = 1;
  std::memcpy(gValueTextStore.data(), "\t0.00000", 8);
  gColumnsFor = egKMer;
}

// One more line is in the buffer: flush it when full, unless lines are held or collected.
void CountLine() {
  if (gCollect) {
    ++gCollectedLines;
    return;
  }
  ++egRecordsWritten;
  if (gHeld) {
    ++gHeldLines;
  } else if (gOutLen >= kOutFlush) {
    FlushOutput();
  }
}

// Room for n more bytes at gOut + gOutLen.
char* ReserveOutput(size_t n) {
  if (gOutLen + n > gOut.size()) {
    if (gHeld || gCollect) {
      // Growth touches every byte: a quarter more keeps a worker's buffer near its batch's text.
      gOut.resize(std::max(gOut.size() + gOut.size() / 4, gOutLen + n));
    } else {
      FlushOutput();
      if (n > gOut.size()) gOut.resize(n);
    }
  }
  return gOut.data() + gOutLen;
}

// The name, and the second field: 4^k, or in a table the length.
char* AppendLineStart(std::string_view name, int64_t length, size_t room) {
  char* p = ReserveOutput(name.size() + 32 + room);
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  *p++ = '\t';
  return std::to_chars(p, p + 24, gTable ? length : int64_t{Weight}).ptr;
}

void EndLine(char* start, char* p) {
  *p++ = '\n';
  gOutLen += static_cast<size_t>(p - start);
  CountLine();
}

// -values count and freq: within a line a value depends on the count alone, so each
// distinct count is formatted once, as for profile values.
thread_local std::vector<char> gPlainTextStore;     // kValueCacheSize texts of 32 bytes: "\t" and the value
thread_local std::vector<uint8_t> gPlainLengthStore;
thread_local std::vector<uint32_t> gPlainStampStore;
thread_local uint32_t gPlainLine;                   // stamp of the texts made for gPlainFor
thread_local int64_t gPlainFor = -2;                // what they depend on: the sum of counts (freq), -1 for count

// Stored profiles carry values rounded to single precision before printing. key is the
// count times 2 x w (w: 1 for a palindrome, 0.5 for a pair).
float ProfileValue(int64_t key, int64_t length) {
  return static_cast<float>(static_cast<double>(key) * 0.5 * Weight / static_cast<double>(length));
}

float FreqValue(int64_t count, int64_t total) {
  return total == 0 ? 0.0f : static_cast<float>(static_cast<double>(count) / static_cast<double>(total));
}

// -values count: the counts themselves; -values freq: each count over their sum, as
// the shortest text that reads back to the same float.
char* FormatPlainValue(char* p, int64_t count, int64_t total) {
  *p++ = '\t';
  if (gValues == kCountValues) return std::to_chars(p, p + 24, count).ptr;
  return std::to_chars(p, p + 24, FreqValue(count, total)).ptr;
}

void AppendPlainValues(std::string_view name, const int64_t* counts, int64_t length) {
  int64_t total = 0;
  for (const int j : egColumns) total += counts[j];
  char* p = AppendLineStart(name, length, egColumns.size() * 32);
  char* const lineStart = gOut.data() + gOutLen;
  if (gPlainStampStore.empty()) {
    gPlainTextStore.assign(kValueCacheSize * 32, 0);
    gPlainLengthStore.assign(kValueCacheSize, 0);
    gPlainStampStore.assign(kValueCacheSize, 0);
  }
  char* const texts = gPlainTextStore.data();
  uint8_t* const lengths = gPlainLengthStore.data();
  uint32_t* const stamps = gPlainStampStore.data();
  const int64_t dependsOn = gValues == kCountValues ? -1 : total;
  if (dependsOn != gPlainFor) {
    gPlainFor = dependsOn;
    if (++gPlainLine == 0) {
      std::fill(stamps, stamps + kValueCacheSize, 0);
      gPlainLine = 1;
    }
  }
  for (const int j : egColumns) {
    const int64_t count = counts[j];
    if (static_cast<uint64_t>(count) >= kValueCacheSize) {
      p = FormatPlainValue(p, count, total);
      continue;
    }
    const auto slot = static_cast<size_t>(count);
    char* const text = texts + 32 * slot;
    if (stamps[slot] != gPlainLine) {
      lengths[slot] = static_cast<uint8_t>(FormatPlainValue(text, count, total) - text);
      stamps[slot] = gPlainLine;
    }
    std::memcpy(p, text, 32);
    p += lengths[slot];
  }
  EndLine(lineStart, p);
}

char* FormatValue(char* p, int64_t key, int64_t length) {
  *p++ = '\t';
  return FormatFixed5(p, ProfileValue(key, length));
}

// Makes the text of a slot for this stamp's length; returns its meta.
uint64_t CacheValue(char* texts, uint64_t* metas, size_t slot, int64_t length, uint32_t stamp) {
  char* const text = texts + 16 * slot;
  const auto size = static_cast<uint64_t>(FormatValue(text, static_cast<int64_t>(slot), length) - text);
  metas[slot] = uint64_t{stamp} << 8 | size;
  return metas[slot];
}

// The line of a record with these counts: each column's key (count << shift) is taken as
// its text is placed.
void AppendProfileLine(std::string_view name, const int64_t* counts, int64_t length) {
  // A value is below 4^k (at most 10 characters) and a tab; 16 bytes are copied at a time.
  const size_t columns = egColumns.size();
  char* p = AppendLineStart(name, length, columns * 16 + 16);
  char* const start = gOut.data() + gOutLen;
  char* const texts = gValueTextStore.data();
  uint64_t* const metas = gValueMetaStore.data();
  // A value depends on its key and the length alone.
  if (length != gStampLength) {
    gStampLength = length;
    gEightBelow = 1;
    if (++gStamp == 0) {
      std::fill(metas, metas + kValueCacheSize, 0);
      gStamp = 1;
    }
  }
  const uint32_t stamp = gStamp;
  const uint64_t eightNow = uint64_t{stamp} << 8 | 8;  // made for this length, and 8 bytes long
  metas[0] = eightNow;  // a zero count reads 0.00000 whatever the length
  const int* const ids = egColumns.data();
  const int* const shifts = gColumnShift.data();
  // Most lines hold only values below 10, eight bytes each with their tab: those are
  // placed at fixed offsets. A line with any longer value is built again field by field.
  // Keys below gEightBelow are known to be such values: only the others are looked up.
  uint64_t below = gEightBelow;
  bool eight = true;
  for (size_t c = 0; c < columns; ++c) {
    const auto slot = static_cast<uint64_t>(counts[ids[c]] << shifts[c]);
    if (slot >= below) {
      if (slot >= kValueCacheSize) {
        eight = false;
        break;
      }
      uint64_t meta = metas[slot];
      if (meta >> 8 != stamp) meta = CacheValue(texts, metas, slot, length, stamp);
      if (meta != eightNow) {
        eight = false;
        break;
      }
      while (below < kValueCacheSize && metas[below] == eightNow) ++below;
    }
    std::memcpy(p + 8 * c, texts + 16 * slot, 8);
  }
  gEightBelow = below;
  if (eight) {
    p += 8 * columns;
  } else {
    for (size_t c = 0; c < columns; ++c) {
      const int64_t key = counts[ids[c]] << shifts[c];
      if (static_cast<uint64_t>(key) < kValueCacheSize) {
        const auto slot = static_cast<size_t>(key);
        uint64_t meta = metas[slot];
        if (meta >> 8 != stamp) meta = CacheValue(texts, metas, slot, length, stamp);
        std::memcpy(p, texts + 16 * slot, 16);
        p += meta & 0xff;
      } else {
        p = FormatValue(p, key, length);
      }
    }
  }
  EndLine(start, p);
}

// The header row of a table: name, length and the k-mer of each column, as in the index.
void AppendHeaderRow() {
  std::string row = "name\tlength";
  for (const int j : egColumns) {
    rvID = j;
    ID2KMer();
    row.append("\t").append(rvKMer, static_cast<size_t>(egKMer));
  }
  row += '\n';
  std::memcpy(ReserveOutput(row.size()), row.data(), row.size());
  gOutLen += row.size();
}

// A binary row: the name's length (uint32) and bytes, the length in bases (int64), then a
// value per column: the float printed in text, or with -values count the int64 count.
void AppendRow(std::string_view name, const int64_t* counts, int64_t length) {
  const size_t columns = egColumns.size();
  char* const start = ReserveOutput(4 + name.size() + 8 + columns * 8);
  char* p = start;
  const auto nameLength = static_cast<uint32_t>(name.size());
  std::memcpy(p, &nameLength, 4);
  std::memcpy(p + 4, name.data(), name.size());
  p += 4 + name.size();
  std::memcpy(p, &length, 8);
  p += 8;
  int64_t total = 0;
  for (const int j : egColumns) total += counts[j];
  for (const int j : egColumns) {
    const int64_t count = counts[j];
    if (gValues == kCountValues) {
      std::memcpy(p, &count, 8);
      p += 8;
      continue;
    }
    const float v = gValues == kFreqValues ? FreqValue(count, total)
                                           : ProfileValue(count << (egFreqFlag[j] == 1.0f ? 1 : 0), length);
    std::memcpy(p, &v, 4);
    p += 4;
  }
  gOutLen += static_cast<size_t>(p - start);
  CountLine();
}

// The settings of a run, for lines to fd (rows: binary rows in place of text).
void StartWriting(int fd, bool rows) {
  gOutputFd = fd;
  gWritten = gWritebackFrom = 0;
  gOut.resize(kOutFlush + (size_t{1} << 16));
  gOutLen = 0;
  gHeld = false;
  gRows = rows;
  gValues = egValues == "count" ? kCountValues : egValues == "freq" ? kFreqValues : kProfileValues;
  gTable = !rows && egLayout == "table";
}

}  // namespace

char* FormatFixed5(char* p, float v) {
  // A float times 10^5 is exact in a double (24 + 17 bits), so rounding that product to
  // an integer, ties to even, rounds exactly as printf's "%.5f" does.
  if (!(v >= 0.0f && v < 1e12f)) return std::to_chars(p, p + 64, static_cast<double>(v), std::chars_format::fixed, 5).ptr;
  const auto scaled = static_cast<uint64_t>(std::nearbyint(static_cast<double>(v) * 100000.0));
  p = std::to_chars(p, p + 24, scaled / 100000).ptr;
  uint64_t fraction = scaled % 100000;
  p[0] = '.';
  for (int i = 5; i >= 1; --i) {
    p[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  return p + 6;
}

void WriteProfileLine(std::string_view name, int64_t* counts, int64_t length, bool clear) {
  if (gRows) {
    AppendRow(name, counts, length);
  } else if (gValues != kProfileValues) {
    AppendPlainValues(name, counts, length);
  } else {
    if (gColumnsFor != egKMer) PrepareColumns();
    AppendProfileLine(name, counts, length);
  }
  // Only the columns are ever counted: the table is cleared in one sweep.
  if (clear) std::memset(counts, 0, static_cast<size_t>(egFreqSize) * sizeof(int64_t));
}

void CollectLines() {
  gCollect = true;
  gOutLen = 0;
  gCollectedLines = 0;
}

size_t CollectedBytes() { return gOutLen; }

uint64_t TakeCollectedLines(std::vector<char>& into, size_t& bytes) {
  into.swap(gOut);
  bytes = gOutLen;
  gOutLen = 0;
  const uint64_t lines = gCollectedLines;
  gCollectedLines = 0;
  return lines;
}

void AppendLines(const char* p, size_t n, uint64_t lines) {
  // A long run of lines is written from where it lies, after what the buffer holds.
  if (n >= kOutFlush / 4 && !gHeld && !gCollect) {
    FlushOutput();
    if (!WriteProfileBytes(p, n)) FailOutputWith("cannot write");
    n = 0;
  }
  while (n > 0) {
    const size_t take = std::min(n, kOutFlush);
    std::memcpy(ReserveOutput(take), p, take);
    gOutLen += take;
    p += take;
    n -= take;
    if (gOutLen >= kOutFlush) FlushOutput();
  }
  egRecordsWritten += lines;
}

void HoldLines() {
  if (gHeld) return;
  gHeld = true;
  gHeldFrom = gOutLen;
  gHeldLines = 0;
}

void ReleaseLines(bool keep) {
  if (!gHeld) return;
  gHeld = false;
  if (!keep) {
    gOutLen = gHeldFrom;
    egRecordsWritten -= gHeldLines;
  }
  if (gOutLen >= kOutFlush) FlushOutput();
}

void OpenProfile(const char* fo) {
  const bool standardOutput = std::strcmp(fo, "-") == 0;
  gOutputPath = standardOutput ? "standard output" : fo;
  gOutputFd = standardOutput ? OpenStandardOutput(kProfileSlot) : OpenOutput(kProfileSlot, fo);
  if (gOutputFd < 0) FailOutputWith("cannot create");
  StartWriting(gOutputFd, false);
  // Parts of one input are concatenated: the first part carries the header row.
  if (gTable && egPart == 1) AppendHeaderRow();
}

void OpenRows(int fd) {
  gOutputPath = "the rows";
  StartWriting(fd, true);
}

void CloseRows() {
  FlushOutput();
  gOutputFd = -1;
  gRows = false;
}

void CloseProfile() {
  FlushOutput();
  const int fd = gOutputFd;
  gOutputFd = -1;
  if (!CloseOutput(kProfileSlot, fd)) FailOutputWith("cannot write");
}

void PutOutputsInPlace() {
  // A signal between the two renames would leave a new index beside an old profile.
  HoldSignals(true);
  PutIndexInPlace();
  if (!PutInPlace(kProfileSlot)) FailOutputWith("cannot write");
  HoldSignals(false);
}
