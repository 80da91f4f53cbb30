// The profile file: each record's line built from its counts, buffered, written in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "format/values.h"
#include "model/space.h"
#include "report/warnings.h"

struct Options;
class ProfileWriter;

// One thread's lines: each record's or window's line is built in its buffer. The writer's
// buffer (ProfileWriter::Lines) goes to the profile; a worker's collects its batch's lines, which
// the writer then appends in input order.
class LineFormatter {
 public:
  // The run's values and layout, or binary rows.
  void Configure(const Options& options);
  // The writer's lines: written to `writer` as the buffer fills.
  void WriteTo(ProfileWriter* writer) { writer_ = writer; }
  // The input's path as given, for -columns file: read at each line (a list's inputs change
  // it between inputs, while no line is being made).
  void UseInput(const std::string* path) { input_ = path; }
  // Lines written (or handed to the writer) so far, not counting those held.
  uint64_t Written() const { return written_; }
  // Appends the line of one record or window: its name, 4^k (in a table its length) and a
  // value per column, as -values says. With clear, leaves the counts of the columns zero.
  void Write(std::string_view name, int64_t* counts, int64_t length, bool clear = true);
  // Lines appended from now on may be taken back: they stay in memory until Release,
  // which keeps them (to be written) or forgets them.
  void Hold();
  void Release(bool keep);
  // A worker's: lines are collected, never written; TakeLines hands them over in `into`
  // (its first `bytes`), returning how many, and takes into's storage for the next ones.
  void Collect();
  size_t Bytes() const { return outLen_; }
  uint64_t Collected() const { return collectedLines_; }
  uint64_t TakeLines(std::vector<char>& into, size_t& bytes);
  // The writer's: appends finished lines (a worker's), written in order. Lasting lines stay
  // where they are until their rows are placed (RowSink::TakeLasting): a sink that places
  // rows later is handed them from there.
  void Append(const char* p, size_t n, uint64_t lines, bool lasting = false);
  void Flush();
  void Reset();
  void AppendHeaderRow();
  // Rows left out by -max-n, and rows that counted no k-mer under -skip, since the last
  // take: moved into `into` in the order they were met.
  void TakeRowWarnings(WarningTally& into) { MergeWarnings(into, rowWarnings_, 0); }

 private:
  // -values profile: a level's value texts, made once per distinct key and length.
  struct ValueCache {
    std::vector<char> texts;       // kValueCacheSize texts of 16 bytes: "\t" and the value
    std::vector<uint64_t> metas;   // per text: the stamp it was made for << 8 | its length
    uint32_t stamp = 0;            // stamp of the texts made for stampLength
    int64_t stampLength = -1;      // the length the texts are for: reads of one length share them
    uint64_t eightBelow = 1;       // every key below this has its 8-byte text for stampLength
  };

  bool KeepRow(std::string_view name, const int64_t* counts, int64_t length);
  void PrepareColumns();
  void CountLine();
  char* ReserveOutput(size_t n);
  char* AppendLineStart(std::string_view name, const int64_t* counts, int64_t length, size_t room);
  void EndLine(char* start, char* p);
  char* AppendPlainValues(char* p, const KmerSpace::Level& level, const int64_t* counts);
  const double* ClrValues(const KmerSpace::Level& level, const int64_t* counts);
  char* AppendProfileValues(char* p, size_t levelIndex, const int64_t* counts, int64_t length);
  void AppendTextLine(std::string_view name, const int64_t* counts, int64_t length);
  void AppendRow(std::string_view name, const int64_t* counts, int64_t length);
  char* AppendRowValues(char* p, size_t levelIndex, const int64_t* counts, int64_t length);

  const KmerSpace* space_ = nullptr;
  std::vector<FieldKind> fields_;  // a table's fields after the name
  const std::string* input_ = nullptr;  // -columns file: the input's path
  double maxN_ = -1;               // -max-n, < 0 when not given
  bool warnNoKmer_ = false;        // -skip: rows that counted no k-mer are said
  WarningTally rowWarnings_;
  uint64_t heldRowCounts_[2] = {}; // the row warnings' counts when lines were held
  ProfileWriter* writer_ = nullptr;
  uint64_t written_ = 0;
  ValueKind values_ = ValueKind::kProfile;
  // -values clr: ln(count + X) for the counts below kValueCacheSize, and a line's values.
  std::vector<double> logOf_;
  double pseudocount_ = 1.0;
  std::vector<double> clr_;
  bool rows_ = false;
  bool printed_ = false;           // rows' profile values as read back from their text
  // Rows' values (-values profile, freq): each distinct key's float made once for what it
  // depends on besides (the length; the level's sum), as the text's are.
  struct RowValueCache {
    std::vector<float> values;     // kValueCacheSize
    std::vector<uint32_t> stamps;  // per value: the stamp it was made for
    uint32_t stamp = 0;
    int64_t dependsOn = -1;        // the stamp's length or sum
    uint64_t below = 0;            // every key below this is made for the stamp
  };
  std::vector<RowValueCache> rowCaches_;  // one per level, made at the first row
  bool table_ = false;             // -layout table: the fields in place of 4^k
  bool rowFields_ = false;         // binary rows carry their fields
  std::vector<char> out_;          // lines not yet written or handed over: out_[0, outLen_)
  size_t outLen_ = 0;
  bool collect_ = false;           // a worker's buffer: it grows and is never written here
  uint64_t collectedLines_ = 0;
  bool held_ = false;              // lines from heldFrom_ on may still be taken back: nothing is flushed
  size_t heldFrom_ = 0;
  uint64_t heldLines_ = 0;
  // Per column: the factor that makes its count a value key (count x factor), 2 for a
  // palindrome (weight 1) and 1 for a pair (weight 0.5).
  std::vector<int64_t> columnFactor_;
  const KmerSpace* columnsFor_ = nullptr;  // the space they were made for
  // Within a record a value depends only on count x weight, so each distinct one is
  // formatted once: keyed by count for pooled pairs and 2 x count for palindromes.
  std::vector<ValueCache> caches_;     // one per level
  // -values count and freq: within a line a value depends on the count alone, so each
  // distinct count is formatted once, as for profile values.
  std::vector<char> plainTexts_;       // kValueCacheSize texts of 32 bytes: "\t" and the value
  std::vector<uint8_t> plainLengths_;
  std::vector<uint32_t> plainStamps_;
  uint32_t plainLine_ = 0;             // stamp of the texts made for plainFor_
  int64_t plainFor_ = -2;              // what they depend on: the sum of counts (freq), -1 for count
};

constexpr size_t kValueCacheSize = 4096;
constexpr size_t kOutFlush = size_t{1} << 20;


