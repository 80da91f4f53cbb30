// -part I/N: which bytes of a plain file, or which records of a compressed one, this run
// profiles, so that parts 1 to N, concatenated, are the profile of the whole input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "io/decode.h"

#include "base/settings.h"
#include "parse/sniff.h"

// Reads up to n bytes of the text at offset, as pread does; -1 on an error.
using TextAt = std::function<int64_t(unsigned char* buf, size_t n, uint64_t offset)>;
// The text of a plain file, read at offsets.
TextAt PlainTextAt(int fd, uint64_t start);

// Where part `part` (0-based; 0 gives 0, parts gives size) of a text of `size` bytes read
// in `form` starts: the first line at or after size * part / parts where a record starts
// by the reader's rule (record_start.h), whatever came before it.
uint64_t PartStart(const TextAt& text, uint64_t size, int64_t part, int64_t parts, InputFormat form);

// Compressed input in parts: every part reads it all and keeps its records. Records whose
// header was decoded after `consumed` of the `total` compressed bytes were read belong to
// part (consumed - 1) * parts / total; this run keeps part `part` (1-based).
struct PartByOffset {
  bool on = false;
  uint64_t total = 0;
  int64_t part = 1;
  int64_t parts = 1;
  bool Keeps(uint64_t consumed) const;
};

// Up to `most` bytes of the text from its start (fewer when it is shorter); empty on an error.
std::vector<unsigned char> FirstText(const TextAt& text, size_t most);
// Up to `most` bytes of the plain text of the compressed file fd from offset start on,
// decoded as codec; empty when nothing could be decoded.
std::vector<unsigned char> FirstDecodedText(int fd, uint64_t start, InputCodec codec, size_t most);

// Hands the text to scan from its start until it finds a header of the default form or
// the text ends (then Finish); false on a read or decoding error.
bool ScanText(const TextAt& text, HeaderScan& scan);
bool ScanDecodedText(int fd, uint64_t start, InputCodec codec, HeaderScan& scan);

// Line feeds in the text before `offset`: the lines before a part, so that its warnings
// name the file's own lines. -1 on a read error.
int64_t LinesBefore(const TextAt& text, uint64_t offset);
