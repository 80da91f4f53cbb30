#include "parse/block_ahead.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "parse/line_ends.h"

namespace {

// Bytes of input joined at a time through the scratch, which a core's cache holds.
constexpr size_t kPiece = size_t{64} << 10;

const unsigned char* LineFeed(const unsigned char* p, const unsigned char* end) {
  return static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
}

// The lines joined from the line start at `at` to the block's end, piece by piece: each
// piece joins its whole lines into the scratch, which goes back over the lines' first
// bytes (never past what was read). A piece that ends inside a line starts the next one
// there; a line longer than a piece is taken whole.
JoinedStretch JoinFrom(const Kernels& kernels, unsigned char* data, size_t size, size_t at,
                       std::vector<unsigned char>& scratch) {
  JoinedStretch s{at, 0, 0, at};
  size_t in = at;
  while (in < size) {
    size_t end = std::min(size, in + kPiece);
    if (end < size && LineFeed(data + in, data + end) == nullptr) {
      const unsigned char* lf = LineFeed(data + end, data + size);
      end = lf != nullptr ? static_cast<size_t>(lf - data) + 1 : size;
    }
    if (scratch.size() < end - in + 64) scratch.resize(end - in + 64);
    const JoinedLines j = JoinSequenceLines(kernels, data + in, data + end, scratch.data());
    std::memmove(data + at + s.bases, scratch.data(), j.bases);
    s.bases += j.bases;
    s.lines += j.lines;
    const auto stop = static_cast<size_t>(j.stop - data);
    s.stop = stop;
    // Stopped before a line of the piece that ends in it: a line not joined.
    if (end == size || LineFeed(data + stop, data + end) != nullptr) break;
    in = stop;
  }
  return s;
}

}  // namespace

void BlockAhead::FindStops(const Kernels& kernels, const unsigned char* data, size_t size) {
  stopsFound = false;
  stops.clear();
  if (size > UINT32_MAX) return;
  stops.reserve(kMostStops);
  const unsigned char* end = data + size;
  for (const unsigned char* p = data;;) {
    const unsigned char* stop = FindLineEnd(kernels, p, end);
    if (stop == end) break;
    // Many lines: the reader finds them as it goes.
    if (stops.size() == kMostStops) return;
    stops.push_back(static_cast<uint32_t>(stop - data));
    p = stop + 1;
  }
  stopsFound = true;
}

void BlockAhead::Join(const Kernels& kernels, unsigned char* data, size_t size, std::vector<unsigned char>& scratch) {
  joined = false;
  stretches.clear();
  const unsigned char* lf = LineFeed(data, data + size);
  from = lf != nullptr ? static_cast<size_t>(lf - data) + 1 : size;
  for (size_t at = from; at < size;) {
    const JoinedStretch s = JoinFrom(kernels, data, size, at, scratch);
    stretches.push_back(s);
    if (s.stop == size) break;
    if (s.stop != at) stretches.push_back({s.stop, 0, 0, s.stop});
    // The line at the stop is the reader's to read as it is; the next stretch follows it.
    lf = LineFeed(data + s.stop, data + size);
    if (lf == nullptr) break;
    at = static_cast<size_t>(lf - data) + 1;
  }
  joined = true;
}
