// The numbers a line or a row is made of, computed alike for the text and for the rows.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/settings.h"

#include "model/space.h"

// Writes a table's field of -columns for a row of `length` bases with these counts (their
// tallies at space.tallyAt), from the input `input`; returns the end of the text (at most 24
// bytes, or the input's).
char* FormatField(char* p, FieldKind field, const KmerSpace& space, const int64_t* counts, int64_t length,
                  std::string_view input);

// Writes v as printf's "%.5f" would (v as a double); returns the end of the text.
char* FormatFixed5(char* p, float v);

// The float32 the text "%.5f" of v reads back as: a profile value as a table holds it.
float AsPrinted(float v);

// Stored profiles carry values rounded to single precision before printing. key is the
// count times 2 x w (w: 1 for a palindrome, 0.5 for a pair).
inline float ProfileValue(int64_t key, int64_t length, int weight) {
  return static_cast<float>(static_cast<double>(key) * 0.5 * weight / static_cast<double>(length));
}

inline float FreqValue(int64_t count, int64_t total) {
  return total == 0 ? 0.0f : static_cast<float>(static_cast<double>(count) / static_cast<double>(total));
}

// The k-mers a row counted of one k: the sum of that level's columns.
inline int64_t LevelSum(const KmerSpace& space, const KmerSpace::Level& level, const int64_t* counts) {
  int64_t sum = 0;
  for (size_t c = level.columnFrom; c < level.columnTo; ++c) sum += counts[space.columns[c]];
  return sum;
}
