#include "format/output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/settings.h"
#include "base/status.h"
#include "format/values.h"
#include "format/writer.h"
#include "model/options.h"
#include "report/warnings.h"

namespace {

constexpr size_t kDirectName = size_t{1} << 20;

// -values count: the counts themselves; -values freq: each count over their sum, as
// the shortest text that reads back to the same float.
char* FormatPlainValue(char* p, int64_t count, int64_t total, ValueKind values) {
  *p++ = '\t';
  if (values == ValueKind::kCount) return std::to_chars(p, p + 24, count).ptr;
  return std::to_chars(p, p + 24, FreqValue(count, total)).ptr;
}

char* FormatValue(char* p, int64_t key, int64_t length, int weight) {
  *p++ = '\t';
  return FormatFixed5(p, ProfileValue(key, length, weight));
}

// Makes the text of a slot for this stamp's length; returns its meta.
uint64_t CacheValue(char* texts, uint64_t* metas, size_t slot, int64_t length, uint32_t stamp, int weight) {
  char* const text = texts + 16 * slot;
  const auto size = static_cast<uint64_t>(FormatValue(text, static_cast<int64_t>(slot), length, weight) - text);
  metas[slot] = uint64_t{stamp} << 8 | size;
  return metas[slot];
}

}  // namespace

void LineFormatter::Configure(const Options& options) {
  values_ = options.values;
  // A NumPy file is made of the rows, its profile values as the table prints them.
  rows_ = options.rows || options.output != OutputForm::kText;
  printed_ = options.output != OutputForm::kText;
  table_ = !rows_ && options.layout == LayoutKind::kTable;
  rowFields_ = options.RowFields();
  space_ = &options.Space();
  fields_ = options.fields;
  rowCaches_.clear();
  maxN_ = options.maxN;
  warnNoKmer_ = options.skip != SkipKind::kNone;
  if (values_ == ValueKind::kClr && (logOf_.empty() || pseudocount_ != options.pseudocount)) {
    pseudocount_ = options.pseudocount;
    logOf_.resize(kValueCacheSize);
    for (size_t c = 0; c < kValueCacheSize; ++c) logOf_[c] = std::log(static_cast<double>(c) + pseudocount_);
  }
}

// -values clr: each column's ln(count + X) less their mean over the level's columns, in
// column order: each k is a composition of its own.
const double* LineFormatter::ClrValues(const KmerSpace::Level& level, const int64_t* counts) {
  const std::vector<int>& columns = space_->columns;
  clr_.resize(level.columnTo - level.columnFrom);
  double sum = 0;
  for (size_t i = level.columnFrom; i < level.columnTo; ++i) {
    const int64_t count = counts[columns[i]];
    const double l = static_cast<uint64_t>(count) < kValueCacheSize ? logOf_[static_cast<size_t>(count)]
                                                                    : std::log(static_cast<double>(count) + pseudocount_);
    clr_[i - level.columnFrom] = l;
    sum += l;
  }
  const double mean = sum / static_cast<double>(clr_.size());
  for (double& v : clr_) v -= mean;
  return clr_.data();
}

void LineFormatter::Flush() {
  writer_->Write(out_.data(), outLen_);
  outLen_ = 0;
}

void LineFormatter::PrepareColumns() {
  columnFactor_.clear();
  for (const int j : space_->columns) columnFactor_.push_back(space_->weight[j] == 1.0f ? 2 : 1);
  caches_.assign(space_->levels.size(), ValueCache{});
  for (ValueCache& cache : caches_) {
    cache.texts.assign(kValueCacheSize * 16, 0);
    cache.metas.assign(kValueCacheSize, 0);
    std::memcpy(cache.texts.data(), "\t0.00000", 8);
  }
  columnsFor_ = space_;
}

// One more line is in the buffer: flush it when full, unless lines are held or collected.
void LineFormatter::CountLine() {
  if (collect_) {
    ++collectedLines_;
    return;
  }
  ++written_;
  if (held_) {
    ++heldLines_;
  } else if (outLen_ >= kOutFlush) {
    Flush();
  }
}

// Room for n more bytes at out_ + outLen_.
char* LineFormatter::ReserveOutput(size_t n) {
  if (outLen_ + n > out_.size()) {
    if (held_ || collect_) {
      // Growth touches every byte: a quarter more keeps a worker's buffer near its batch's text.
      out_.resize(std::max(out_.size() + out_.size() / 4, outLen_ + n));
    } else {
      Flush();
      if (n > out_.size()) out_.resize(n);
    }
  }
  return out_.data() + outLen_;
}

// The name, and the second field: 4^k; in a table the fields of -columns (the length alone
// by default).
char* LineFormatter::AppendLineStart(std::string_view name, const int64_t* counts, int64_t length, size_t room) {
  // A name of megabytes goes to the writer as it is: a copy in the buffer would hold it
  // twice (a 1 GB name took 3 GB). Lines kept for a batch hold it whole.
  if (name.size() > kDirectName && !held_ && !collect_) {
    Flush();
    writer_->Write(name.data(), name.size());
    name = {};
  }
  const std::string_view input = input_ != nullptr ? std::string_view(*input_) : std::string_view();
  char* p = ReserveOutput(name.size() + 32 * fields_.size() + input.size() + 32 + room);
  std::memcpy(p, name.data(), name.size());
  p += name.size();
  if (!table_) {
    *p++ = '\t';
    return std::to_chars(p, p + 24, int64_t{space_->ids}).ptr;
  }
  for (const FieldKind field : fields_) {
    *p++ = '\t';
    p = FormatField(p, field, *space_, counts, length, input);
  }
  return p;
}

void LineFormatter::EndLine(char* start, char* p) {
  *p++ = '\n';
  outLen_ += static_cast<size_t>(p - start);
  CountLine();
}


char* LineFormatter::AppendPlainValues(char* p, const KmerSpace::Level& level, const int64_t* counts) {
  const int* const ids = space_->columns.data();
  const int64_t total = LevelSum(*space_, level, counts);
  if (plainStamps_.empty()) {
    plainTexts_.assign(kValueCacheSize * 32, 0);
    plainLengths_.assign(kValueCacheSize, 0);
    plainStamps_.assign(kValueCacheSize, 0);
  }
  char* const texts = plainTexts_.data();
  uint8_t* const lengths = plainLengths_.data();
  uint32_t* const stamps = plainStamps_.data();
  const int64_t dependsOn = values_ == ValueKind::kCount ? -1 : total;
  if (dependsOn != plainFor_) {
    plainFor_ = dependsOn;
    if (++plainLine_ == 0) {
      std::fill(stamps, stamps + kValueCacheSize, 0);
      plainLine_ = 1;
    }
  }
  for (size_t c = level.columnFrom; c < level.columnTo; ++c) {
    const int64_t count = counts[ids[c]];
    if (static_cast<uint64_t>(count) >= kValueCacheSize) {
      p = FormatPlainValue(p, count, total, values_);
      continue;
    }
    const auto slot = static_cast<size_t>(count);
    char* const text = texts + 32 * slot;
    if (stamps[slot] != plainLine_) {
      lengths[slot] = static_cast<uint8_t>(FormatPlainValue(text, count, total, values_) - text);
      stamps[slot] = plainLine_;
    }
    std::memcpy(p, text, 32);
    p += lengths[slot];
  }
  return p;
}

// A level's profile values: each column's key (count << shift) is taken as its text is
// placed.
char* LineFormatter::AppendProfileValues(char* p, size_t levelIndex, const int64_t* counts, int64_t length) {
  const KmerSpace::Level& level = space_->levels[levelIndex];
  ValueCache& cache = caches_[levelIndex];
  const size_t columns = level.columnTo - level.columnFrom;
  char* const texts = cache.texts.data();
  uint64_t* const metas = cache.metas.data();
  const int scale = level.ids;
  // A value depends on its key and the length alone.
  if (length != cache.stampLength) {
    cache.stampLength = length;
    cache.eightBelow = 1;
    if (++cache.stamp == 0) {
      std::fill(metas, metas + kValueCacheSize, 0);
      cache.stamp = 1;
    }
  }
  const uint32_t stamp = cache.stamp;
  const uint64_t eightNow = uint64_t{stamp} << 8 | 8;  // made for this length, and 8 bytes long
  metas[0] = eightNow;  // a zero count reads 0.00000 whatever the length
  const int* const ids = space_->columns.data() + level.columnFrom;
  // A multiply: a shift by a count read from memory is three micro-operations on Intel
  // processors when built without BMI2.
  const int64_t* const factors = columnFactor_.data() + level.columnFrom;
  // Most lines hold only values below 10, eight bytes each with their tab: those are
  // placed at fixed offsets. A line with any longer value is built again field by field.
  // Keys below eightBelow are known to be such values: only the others are looked up.
  uint64_t below = cache.eightBelow;
  bool eight = true;
  for (size_t c = 0; c < columns; ++c) {
    const auto slot = static_cast<uint64_t>(counts[ids[c]] * factors[c]);
    if (slot >= below) {
      if (slot >= kValueCacheSize) {
        eight = false;
        break;
      }
      uint64_t meta = metas[slot];
      if (meta >> 8 != stamp) meta = CacheValue(texts, metas, slot, length, stamp, scale);
      if (meta != eightNow) {
        eight = false;
        break;
      }
      while (below < kValueCacheSize && metas[below] == eightNow) ++below;
    }
    std::memcpy(p + 8 * c, texts + 16 * slot, 8);
  }
  cache.eightBelow = below;
  if (eight) return p + 8 * columns;
  for (size_t c = 0; c < columns; ++c) {
    const int64_t key = counts[ids[c]] * factors[c];
    if (static_cast<uint64_t>(key) < kValueCacheSize) {
      const auto slot = static_cast<size_t>(key);
      uint64_t meta = metas[slot];
      if (meta >> 8 != stamp) meta = CacheValue(texts, metas, slot, length, stamp, scale);
      std::memcpy(p, texts + 16 * slot, 16);
      p += meta & 0xff;
    } else {
      p = FormatValue(p, key, length, scale);
    }
  }
  return p;
}

// A text line: the name, the fields, then each level's values as -values says.
void LineFormatter::AppendTextLine(std::string_view name, const int64_t* counts, int64_t length) {
  // A profile value is below 4^k (at most 10 characters) and a tab; 16 bytes are copied at
  // a time. Other values take at most 32 bytes with their tab.
  const size_t room = space_->columns.size() * (values_ == ValueKind::kProfile ? 16 : 32) + 16;
  char* p = AppendLineStart(name, counts, length, room);
  char* const start = out_.data() + outLen_;
  for (size_t l = 0; l < space_->levels.size(); ++l) {
    const KmerSpace::Level& level = space_->levels[l];
    if (values_ == ValueKind::kProfile) {
      p = AppendProfileValues(p, l, counts, length);
    } else if (values_ == ValueKind::kClr) {
      const double* values = ClrValues(level, counts);
      for (size_t i = 0; i < level.columnTo - level.columnFrom; ++i) {
        *p++ = '\t';
        p = std::to_chars(p, p + 24, static_cast<float>(values[i])).ptr;
      }
    } else {
      p = AppendPlainValues(p, level, counts);
    }
  }
  EndLine(start, p);
}

// The header row of a table: name, length and the k-mer of each column, as in the index.
void LineFormatter::AppendHeaderRow() {
  std::string row = "name";
  for (const FieldKind field : fields_) row.append("\t").append(NameOf(field));
  for (const std::string& kmer : space_->kmers) row.append("\t").append(kmer);
  row += '\n';
  std::memcpy(ReserveOutput(row.size()), row.data(), row.size());
  outLen_ += row.size();
}

void LineFormatter::Reset() {
  out_.resize(kOutFlush + (size_t{1} << 16));
  outLen_ = 0;
  held_ = false;
  written_ = 0;
}

// -max-n leaves a row out, and under -skip a row without a k-mer is said; each is counted
// for its warning line.
bool LineFormatter::KeepRow(std::string_view name, const int64_t* counts, int64_t length) {
  if (maxN_ >= 0 && length > 0) {
    const int64_t others = length - counts[space_->tallyAt];
    // The ratio as a division: exactly F is kept whatever the decimal text of F.
    if (static_cast<double>(others) / static_cast<double>(length) > maxN_) {
      Warn(rowWarnings_, kWarnRowsOverMaxN, std::string("'").append(name).append("'"));
      return false;
    }
  }
  if (warnNoKmer_) {
    // A k-mer of any k holds one of the smallest k, so the smallest k tells.
    if (LevelSum(*space_, space_->levels.front(), counts) == 0) Warn(rowWarnings_, kWarnRowsNoKmer, std::string("'").append(name).append("'"));
  }
  return true;
}

void LineFormatter::Write(std::string_view name, int64_t* counts, int64_t length, bool clear) {
  if (KeepRow(name, counts, length)) {
    if (rows_) {
      AppendRow(name, counts, length);
    } else {
      if (values_ == ValueKind::kProfile && columnsFor_ != space_) PrepareColumns();
      AppendTextLine(name, counts, length);
    }
  }
  // Only the columns and the tallies are ever counted: the table is cleared in one sweep.
  if (clear) std::memset(counts, 0, static_cast<size_t>(space_->slots) * sizeof(int64_t));
}

void LineFormatter::Collect() {
  collect_ = true;
  outLen_ = 0;
  collectedLines_ = 0;
}

uint64_t LineFormatter::TakeLines(std::vector<char>& into, size_t& bytes) {
  into.swap(out_);
  bytes = outLen_;
  outLen_ = 0;
  const uint64_t lines = collectedLines_;
  collectedLines_ = 0;
  return lines;
}

void LineFormatter::Append(const char* p, size_t n, uint64_t lines, bool lasting) {
  // A long run of lines is written from where it lies, after what the buffer holds.
  lasting = lasting && writer_->Placer() != nullptr;
  if ((n >= kOutFlush / 4 || lasting) && !held_ && !collect_) {
    Flush();
    writer_->Write(p, n, lines, lasting);
    n = 0;
  }
  while (n > 0) {
    const size_t take = std::min(n, kOutFlush);
    std::memcpy(ReserveOutput(take), p, take);
    outLen_ += take;
    p += take;
    n -= take;
    if (outLen_ >= kOutFlush) Flush();
  }
  written_ += lines;
}

void LineFormatter::Hold() {
  if (held_) return;
  held_ = true;
  heldFrom_ = outLen_;
  heldLines_ = 0;
  heldRowCounts_[0] = WarningCount(rowWarnings_, kWarnRowsOverMaxN);
  heldRowCounts_[1] = WarningCount(rowWarnings_, kWarnRowsNoKmer);
}

void LineFormatter::Release(bool keep) {
  if (!held_) return;
  held_ = false;
  if (!keep) {
    outLen_ = heldFrom_;
    written_ -= heldLines_;
    ForgetWarnings(rowWarnings_, kWarnRowsOverMaxN, heldRowCounts_[0]);
    ForgetWarnings(rowWarnings_, kWarnRowsNoKmer, heldRowCounts_[1]);
  }
  if (outLen_ >= kOutFlush) Flush();
}

