// The reader's search for where a line's text stops: a line feed or a zero byte, found
// in one pass with the widest vectors the processor has.
#pragma once

extern int egLineEndPath;  // 0 plain, 1 AVX2, 2 AVX-512 (BW); set at start to the widest available

// The first '\n' or zero byte in [p, end), or end.
const unsigned char* FindLineEnd(const unsigned char* p, const unsigned char* end);
