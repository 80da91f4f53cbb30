/*
 * Cuts an input into parts at record starts and reads its opening text or headers ahead of the
 * real reading. Plain text is reached through a TextAt callback, which PartStart searches through
 * one movable window and the other functions read front to back in chunks. Compressed text can't
 * be cut at an offset, so it is decoded from its start through a sink, and PartByOffset decides
 * record by record from the compressed position. Reads name their offset explicitly, so no
 * function depends on where another left the file.
 */
#include "parse/parts.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/settings.h"
#include "parse/record_start.h"

namespace {

// Holds a product of two 64-bit numbers, so a size times a share's numerator can't overflow.
__extension__ typedef unsigned __int128 Wide;

constexpr size_t kChunk = size_t{1} << 16;

// The text read a chunk at a time: a scan line by line reads each chunk once.
struct TextChunks {
  const TextAt& text;
  uint64_t size;
  std::vector<unsigned char> buf = std::vector<unsigned char>(kChunk);
  uint64_t from = 0;
  size_t length = 0;

  // The bytes from offset on that the window holds (refilled when offset lies outside);
  // none past the end or on a read error.
  const unsigned char* At(uint64_t offset, size_t& available) {
    // A step backwards refills too, and so does the first call, as length is still 0. After a
    // refill from equals offset, so the returned pointer stays inside buf even when nothing was
    // read.
    if (offset < from || offset >= from + length) {
      from = offset;
      const int64_t n = offset < size ? text(buf.data(), kChunk, offset) : 0;
      length = n > 0 ? static_cast<size_t>(n) : 0;
    }
    available = offset < from + length ? static_cast<size_t>(from + length - offset) : 0;
    return buf.data() + (offset - from);
  }
  // The byte at offset, or -1.
  int ByteAt(uint64_t offset) {
    size_t available = 0;
    const unsigned char* p = At(offset, available);
    return available > 0 ? *p : -1;
  }
  // The start of the line after the one holding offset: just past the next line feed at or
  // after offset, or size when there is none.
  uint64_t NextLineStart(uint64_t offset) {
    while (offset < size) {
      size_t available = 0;
      const unsigned char* p = At(offset, available);
      // A read error counts as the end of the text, which also ends the callers' loops.
      if (available == 0) return size;
      const void* lf = std::memchr(p, '\n', available);
      if (lf != nullptr) return offset + static_cast<uint64_t>(static_cast<const unsigned char*>(lf) - p) + 1;
      offset += available;
    }
    return size;
  }
  // In FASTQ a quality line may begin with '@' too, so the first byte of the line two further on
  // is also looked at. For "@r\nACGT\n+\nIIII" from 0, the next lines start at 3 and 8, and the
  // byte at 8 is '+'.
  bool RecordStartsAt(uint64_t line, InputFormat form) {
    const int first = ByteAt(line);
    if (first < 0) return false;
    if (form != InputFormat::kFastq) return StartsRecord(static_cast<unsigned char>(first));
    if (first != '@') return false;
    const uint64_t third = NextLineStart(NextLineStart(line));
    return third < size && LooksLikeFastqHeader(first, ByteAt(third));
  }
};

}  // namespace

TextAt PlainTextAt(int fd, uint64_t start) {
  return [fd, start](unsigned char* buf, size_t n, uint64_t offset) -> int64_t {
    return ::pread(fd, buf, n, static_cast<off_t>(start + offset));
  };
}

// The cut depends only on the text, the fraction and the form, so one part's end and the next
// part's start, asked with the same fraction, meet without gap or overlap.
uint64_t PartStart(const TextAt& text, uint64_t size, uint64_t num, uint64_t den, InputFormat form) {
  if (num == 0) return 0;
  if (num >= den) return size;
  const auto from = static_cast<uint64_t>(Wide{size} * num / den);
  TextChunks window{text, size};
  // A cut just behind a line feed is already a line start, and moving on would pass over a record
  // beginning right there.
  uint64_t line = from == 0 || window.ByteAt(from - 1) == '\n' ? from : window.NextLineStart(from);
  while (line < size && !window.RecordStartsAt(line, form)) line = window.NextLineStart(line);
  return line;
}

bool PartByOffset::Keeps(uint64_t consumed) const {
  if (!on || total == 0) return true;
  // Bytes past the size first seen (a file that grew) belong to the last share.
  const uint64_t at = std::min(consumed == 0 ? 0 : consumed - 1, total - 1);
  // Multiplying both sides avoids rounding, so neighbouring shares meet exactly. With total 10 and
  // of 3, the shares keep positions 0 to 3, 4 to 6 and 7 to 9.
  const Wide scaled = Wide{at} * share.of;
  return Wide{total} * share.lo <= scaled && scaled < Wide{total} * share.hi;
}

std::vector<unsigned char> FirstText(const TextAt& text, size_t most) {
  std::vector<unsigned char> first(most);
  size_t got = 0;
  // A read may return fewer bytes than asked, so only 0 ends the text.
  while (got < most) {
    const int64_t n = text(first.data() + got, most - got, got);
    if (n < 0) return {};
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  first.resize(got);
  return first;
}

std::vector<unsigned char> FirstDecodedText(int fd, uint64_t start, InputCodec codec, size_t most) {
  struct Keep {
    std::vector<unsigned char> text;
    size_t most;
  } keep{{}, most};
  const PlainSink sink{[](void* into, const unsigned char* p, size_t n) {
                         auto& k = *static_cast<Keep*>(into);
                         // Text beyond most is dropped: with most 100 and 90 bytes held, a piece
                         // of 30 adds 10.
                         k.text.insert(k.text.end(), p, p + std::min(n, k.most - std::min(k.most, k.text.size())));
                       },
                       &keep};
  Decoder decoder;
  if (!decoder.Start(codec, sink, kChunk)) return {};
  std::vector<unsigned char> raw(kChunk);
  for (uint64_t at = start; keep.text.size() < most;) {
    const ssize_t n = ::pread(fd, raw.data(), raw.size(), static_cast<off_t>(at));
    // A failure here keeps what was decoded before it.
    if (n <= 0 || !decoder.Decode(raw.data(), static_cast<size_t>(n))) break;
    at += static_cast<uint64_t>(n);
  }
  return keep.text;
}

bool ScanText(const TextAt& text, HeaderScan& scan) {
  std::vector<unsigned char> buf(kChunk);
  // The scan is asked only between chunks, so it may be given text beyond the header it found.
  for (uint64_t at = 0; !scan.FoundDefault();) {
    const int64_t n = text(buf.data(), buf.size(), at);
    if (n < 0) return false;
    if (n == 0) break;
    scan.Add(buf.data(), static_cast<size_t>(n));
    at += static_cast<uint64_t>(n);
  }
  scan.Finish();
  return true;
}

bool ScanDecodedText(int fd, uint64_t start, InputCodec codec, HeaderScan& scan) {
  const PlainSink sink{[](void* into, const unsigned char* p, size_t n) { static_cast<HeaderScan*>(into)->Add(p, n); },
                       &scan};
  Decoder decoder;
  if (!decoder.Start(codec, sink, kChunk)) return false;
  std::vector<unsigned char> raw(kChunk);
  for (uint64_t at = start; !scan.FoundDefault();) {
    const ssize_t n = ::pread(fd, raw.data(), raw.size(), static_cast<off_t>(at));
    if (n < 0 || (n > 0 && !decoder.Decode(raw.data(), static_cast<size_t>(n)))) return false;
    if (n == 0) break;
    at += static_cast<uint64_t>(n);
  }
  scan.Finish();
  return true;
}

int64_t LinesBefore(const TextAt& text, uint64_t offset) {
  std::vector<unsigned char> buf(kChunk);
  int64_t lines = 0;
  for (uint64_t at = 0; at < offset;) {
    // The read is capped at offset so that line feeds from there on aren't counted.
    const int64_t n = text(buf.data(), static_cast<size_t>(std::min<uint64_t>(kChunk, offset - at)), at);
    // Text ending before offset gives -1 as well.
    if (n <= 0) return -1;
    const auto got = static_cast<size_t>(n);
    lines += std::count(buf.data(), buf.data() + got, '\n');
    at += got;
  }
  return lines;
}
