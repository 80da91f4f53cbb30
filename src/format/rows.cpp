#include "format/rows.h"

#include <algorithm>
#include <cstring>

#include "format/output.h"
#include "format/values.h"
#include "io/files.h"
#include "model/options.h"

RowLayout RowLayoutOf(const Options& options) {
  RowLayout layout;
  layout.columns = options.Space().columns.size();
  layout.counts = options.values == ValueKind::kCount;
  layout.fields = options.RowFields();
  return layout;
}

bool DescriptorRows::Take(const char* rows, size_t bytes) { return WriteAll(fd_, rows, bytes); }

// A row for a program, laid out as rows.h says.
void LineFormatter::AppendRow(std::string_view name, const int64_t* counts, int64_t length) {
  const size_t columns = space_->columns.size();
  char* const start = ReserveOutput(4 + name.size() + 32 + columns * 8);
  char* p = StartRow(start, name, length);
  if (rowFields_) {
    const int64_t kmers = LevelSum(*space_, space_->levels.back(), counts);
    std::memcpy(p, counts + space_->tallyAt, 16);
    std::memcpy(p + 16, &kmers, 8);
    p += 24;
  }
  for (size_t l = 0; l < space_->levels.size(); ++l) {
    const KmerSpace::Level& level = space_->levels[l];
    if (values_ == ValueKind::kClr) {
      const double* values = ClrValues(level, counts);
      for (size_t i = 0; i < level.columnTo - level.columnFrom; ++i, p += 4) {
        const auto v = static_cast<float>(values[i]);
        std::memcpy(p, &v, 4);
      }
    } else if (values_ == ValueKind::kCount) {
      for (size_t c = level.columnFrom; c < level.columnTo; ++c, p += 8) std::memcpy(p, counts + space_->columns[c], 8);
    } else {
      p = AppendRowValues(p, l, counts, length);
    }
  }
  outLen_ += static_cast<size_t>(p - start);
  CountLine();
}

// A level's floats of -values profile or freq: a division each, so each distinct key's is
// made once while what it depends on stays (reads of one length share them).
char* LineFormatter::AppendRowValues(char* p, size_t levelIndex, const int64_t* counts, int64_t length) {
  if (columnsFor_ != space_) PrepareColumns();
  if (rowCaches_.empty())
    rowCaches_.assign(space_->levels.size(), RowValueCache{std::vector<float>(kValueCacheSize),
                                                           std::vector<uint32_t>(kValueCacheSize, 0)});
  const KmerSpace::Level& level = space_->levels[levelIndex];
  RowValueCache& cache = rowCaches_[levelIndex];
  const bool freq = values_ == ValueKind::kFreq;
  const int64_t total = freq ? LevelSum(*space_, level, counts) : 0;
  const int64_t dependsOn = freq ? total : length;
  if (dependsOn != cache.dependsOn || cache.stamp == 0) {
    cache.dependsOn = dependsOn;
    cache.below = 0;
    if (++cache.stamp == 0) {
      std::fill(cache.stamps.begin(), cache.stamps.end(), 0);
      cache.stamp = 1;
    }
  }
  const bool printed = printed_;
  const auto value = [&](int64_t key) {
    if (freq) return FreqValue(key, total);
    const float v = ProfileValue(key, length, level.ids);
    return printed ? AsPrinted(v) : v;
  };
  const int* const ids = space_->columns.data();
  // A pooled pair's key is its count, a palindrome's twice that (its weight is 1, not 0.5).
  const int64_t* const factors = columnFactor_.data();
  float* const values = cache.values.data();
  uint32_t* const stamps = cache.stamps.data();
  // Keys below `below` are known to be made for this stamp: only the others are looked up.
  uint64_t below = cache.below;
  for (size_t c = level.columnFrom; c < level.columnTo; ++c, p += 4) {
    const auto key = static_cast<uint64_t>(counts[ids[c]] * (freq ? 1 : factors[c]));
    if (key >= below) {
      if (key >= kValueCacheSize) {
        const float v = value(static_cast<int64_t>(key));
        std::memcpy(p, &v, 4);
        continue;
      }
      if (stamps[key] != cache.stamp) {
        values[key] = value(static_cast<int64_t>(key));
        stamps[key] = cache.stamp;
      }
      while (below < kValueCacheSize && stamps[below] == cache.stamp) ++below;
    }
    std::memcpy(p, values + key, 4);
  }
  cache.below = below;
  return p;
}
