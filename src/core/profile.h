// The profile pass.
#pragma once

// Reads fi ("-" is standard input) and writes one profile line per record to fo. A
// failure is kept for main (status.h): then both old outputs stay as they were.
int TVL(const char* fi, const char* fo);

// The same pass, writing binary rows to fd in place of a profile file.
int ProfileRows(const char* fi, int fd);
