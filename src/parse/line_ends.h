// The reader's search for where a line's text stops: a line feed or a zero byte, found
// in one pass with the widest vectors the processor has.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/cpu.h"

// The first '\n' or zero byte in [p, end), or end, with the widest vectors kernels allow.
const unsigned char* FindLineEnd(const Kernels& kernels, const unsigned char* p, const unsigned char* end);

// The sequence lines of a FASTA record, joined: from p, a line start, the whole lines
// before the first that starts with '>' or holds a carriage return or a zero byte (which
// the reader takes line by line), or before the last line when it is cut by end. Their
// bytes less the line feeds are written to out, which has room for end - p + 64 bytes (the
// vector kernels store whole vectors).
struct JoinedLines {
  const unsigned char* stop;  // the start of the first line not joined
  size_t bases;               // bytes written to out
  uint64_t lines;             // whole lines joined
};
JoinedLines JoinSequenceLines(const Kernels& kernels, const unsigned char* p, const unsigned char* end,
                              unsigned char* out);
