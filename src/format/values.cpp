#include "format/values.h"

#include <charconv>
#include <cmath>
#include <cstring>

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

float AsPrinted(float v) {
  // Read back from the text itself: a quotient of the scaled integer would round twice.
  char text[80];
  char* const end = FormatFixed5(text, v);
  float read = 0;
  std::from_chars(text, end, read);
  return read;
}

char* FormatField(char* p, FieldKind field, const KmerSpace& space, const int64_t* counts, int64_t length,
                  std::string_view input) {
  switch (field) {
    case FieldKind::kLength: return std::to_chars(p, p + 24, length).ptr;
    case FieldKind::kN: return std::to_chars(p, p + 24, length - counts[space.tallyAt]).ptr;
    case FieldKind::kGc: {
      const int64_t acgt = counts[space.tallyAt];
      if (acgt == 0) {
        std::memcpy(p, "nan", 3);
        return p + 3;
      }
      const auto gc = static_cast<float>(static_cast<double>(counts[space.tallyAt + 1]) / static_cast<double>(acgt));
      return std::to_chars(p, p + 24, gc).ptr;
    }
    case FieldKind::kKmers: return std::to_chars(p, p + 24, LevelSum(space, space.levels.back(), counts)).ptr;
    case FieldKind::kFile:
      std::memcpy(p, input.data(), input.size());
      return p + input.size();
  }
  return p;
}
