// NumPy's file bytes: the CRC of an array whose header is written after its data, and the
// header numpy reads.
#include <gtest/gtest.h>

#include <string>

#include "io/npy.h"

namespace {

TEST(Npy, JoinedCrcIsTheCrcOfTheJoinedBytes) {
  std::string bytes;
  for (int i = 0; i < (1 << 20) + 77; ++i) bytes += static_cast<char>((i * 2654435761u) >> 13);
  for (const size_t cut : {size_t{0}, size_t{1}, size_t{128}, size_t{4093}, bytes.size() - 1, bytes.size()}) {
    SCOPED_TRACE(cut);
    const uint32_t first = Crc32(0, bytes.data(), cut);
    const uint32_t second = Crc32(0, bytes.data() + cut, bytes.size() - cut);
    EXPECT_EQ(Crc32Joined(first, second, bytes.size() - cut), Crc32(0, bytes.data(), bytes.size()));
  }
}

TEST(Npy, HeaderIsNumpysAndKeepsItsRoom) {
  const struct {
    const char* descr;
    std::vector<uint64_t> shape;
    const char* dict;
  } cases[] = {
      {"<f4", {3, 136}, "{'descr': '<f4', 'fortran_order': False, 'shape': (3, 136), }"},
      {"<U12", {0}, "{'descr': '<U12', 'fortran_order': False, 'shape': (0,), }"},
      {"<U7", {}, "{'descr': '<U7', 'fortran_order': False, 'shape': (), }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dict);
    const std::string h = NpyHeader(c.descr, c.shape);
    EXPECT_EQ(h.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    EXPECT_EQ(h.size() % 64, 0u);
    EXPECT_EQ(static_cast<size_t>(static_cast<unsigned char>(h[8]) | static_cast<unsigned char>(h[9]) << 8), h.size() - 10);
    EXPECT_EQ(h.substr(10, std::string(c.dict).size()), c.dict);
    EXPECT_EQ(h.back(), '\n');
  }
  // The largest matrix header fits the room kept for it.
  EXPECT_EQ(NpyHeader("<i8", {UINT64_MAX, 8190}, kNpyHeaderRoom).size(), kNpyHeaderRoom);
}

}  // namespace
