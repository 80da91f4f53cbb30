#include "parts.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "record_start.h"
#include "state.h"

namespace {


// floor(a * b / n) without overflow, for b <= n <= 10^6.
uint64_t ScaledDown(uint64_t a, uint64_t b, uint64_t n) { return a / n * b + a % n * b / n; }

constexpr size_t kChunk = size_t{1} << 16;

// The byte at offset, or -1 past the end or on a read error.
int ByteAt(const TextAt& text, uint64_t offset) {
  unsigned char c = 0;
  return text(&c, 1, offset) == 1 ? c : -1;
}

// The start of the line after the one holding offset: just past the next line feed at or
// after offset, or size when there is none.
uint64_t NextLineStart(const TextAt& text, uint64_t offset, uint64_t size) {
  std::vector<unsigned char> buf(kChunk);
  while (offset < size) {
    const int64_t n = text(buf.data(), kChunk, offset);
    if (n <= 0) return size;
    const void* lf = std::memchr(buf.data(), '\n', static_cast<size_t>(n));
    if (lf != nullptr) return offset + static_cast<uint64_t>(static_cast<const unsigned char*>(lf) - buf.data()) + 1;
    offset += static_cast<uint64_t>(n);
  }
  return size;
}

bool RecordStartsAt(const TextAt& text, uint64_t line, uint64_t size, InputFormat form) {
  const int first = ByteAt(text, line);
  if (first < 0) return false;
  if (form != InputFormat::kFastq) return StartsRecord(static_cast<unsigned char>(first));
  if (first != '@') return false;
  const uint64_t third = NextLineStart(text, NextLineStart(text, line, size), size);
  return third < size && LooksLikeFastqHeader(first, ByteAt(text, third));
}

}  // namespace

TextAt PlainTextAt(int fd, uint64_t start) {
  return [fd, start](unsigned char* buf, size_t n, uint64_t offset) -> int64_t {
    return ::pread(fd, buf, n, static_cast<off_t>(start + offset));
  };
}

uint64_t PartStart(const TextAt& text, uint64_t size, int64_t part, int64_t parts, InputFormat form) {
  if (part <= 0) return 0;
  if (part >= parts) return size;
  const uint64_t from = ScaledDown(size, static_cast<uint64_t>(part), static_cast<uint64_t>(parts));
  uint64_t line = from == 0 || ByteAt(text, from - 1) == '\n' ? from : NextLineStart(text, from, size);
  while (line < size && !RecordStartsAt(text, line, size, form)) line = NextLineStart(text, line, size);
  return line;
}

bool PartByOffset::Keeps(uint64_t consumed) const {
  if (!on || total == 0) return true;
  const uint64_t at = consumed == 0 ? 0 : consumed - 1;
  // at < total, so the part is below N: floor(at * N / total), with at * N kept small.
  const auto in = static_cast<int64_t>(static_cast<long double>(at) * static_cast<long double>(parts) /
                                       static_cast<long double>(total));
  return std::min<int64_t>(in, parts - 1) == part - 1;
}
