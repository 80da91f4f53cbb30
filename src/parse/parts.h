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

// A run's share of one input file: the records that start from size * lo / of up to
// size * hi / of of its bytes. -part I/N is I - 1 to I of N; a part of a list of inputs
// gives each file the piece of the list's bytes that falls in it; a whole input is 0 to 1.
struct PartShare {
  uint64_t lo = 0;
  uint64_t hi = 1;
  uint64_t of = 1;
  bool Whole() const { return lo == 0 && hi == of; }
  bool Last() const { return hi == of; }
};

// Where the cut at num / den (0 gives 0, den gives size) of a text of `size` bytes read in
// `form` lies: the first line at or after size * num / den where a record starts by the
// reader's rule (record_start.h), whatever came before it.
uint64_t PartStart(const TextAt& text, uint64_t size, uint64_t num, uint64_t den, InputFormat form);

// Compressed input in parts: every part reads it all and keeps its records. A record whose
// header was decoded after `consumed` of the `total` compressed bytes were read lies at
// consumed - 1; this run keeps those from total * share.lo / share.of up to total *
// share.hi / share.of. `whole` says the input is read whole, not in a share (then `on` is false).
struct PartByOffset {
  bool on = false;
  uint64_t total = 0;
  PartShare share;
  bool whole = true;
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
