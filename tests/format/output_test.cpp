// Formatting of profile values.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "format/output.h"

namespace {

// Compares FormatFixed5 with "%.5f" character by character on chosen values, random bit patterns
// from a fixed seed and sums near ties, so rounding must agree with printf's on the float widened
// to double.
TEST(FormatFixed5, MatchesPrintfOnSinglePrecisionValues) {
  std::mt19937 rng(99);
  std::vector<float> values = {0.0f, 1.0f, 585.14288f, 4096.0f, 0.000005f, 0.000015f, 0.000025f, 9.999995f,
                               1e-30f, 3.4e38f, -1.5f};
  // Random bit patterns of non-negative floats below 4096, and values that fall on a tie.
  for (int i = 0; i < 200000; ++i) {
    const auto bits = static_cast<uint32_t>(rng() % 0x45800000u);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    values.push_back(f);
  }
  // From 128 up, half the gap between floats exceeds 0.000005, so the sum rounds back to the plain
  // eighth.
  for (int i = 0; i < 4096 * 8; ++i) values.push_back(static_cast<float>(i) / 8.0f + 0.000005f);
  for (const float v : values) {
    char expected[128];
    std::snprintf(expected, sizeof expected, "%.5f", static_cast<double>(v));
    char got[128];
    *FormatFixed5(got, v) = 0;
    ASSERT_STREQ(got, expected) << "bits of the value: " << std::hexfloat << v;
  }
}

}  // namespace
