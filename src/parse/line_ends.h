// The reader's search for where a line's text stops: a line feed or a zero byte, found
// in one pass with the widest vectors the processor has.
#pragma once

#include "base/cpu.h"

// The first '\n' or zero byte in [p, end), or end, with the widest vectors kernels allow.
const unsigned char* FindLineEnd(const Kernels& kernels, const unsigned char* p, const unsigned char* end);
