// The profile pass.
#pragma once

struct Options;

// Reads fi ("-" is standard input) and writes one profile line per record to fo, as
// options say, with the tables InitTVL made for options.k. False when it failed: the
// failure is kept for main (status.h), and both old outputs stay as they were.
bool RunProfile(const Options& options, const char* fi, const char* fo);
// The same pass, writing binary rows to fd in place of a profile file.
bool RunRows(const Options& options, const char* fi, int fd);

// The same with the command line's settings.

// Reads fi ("-" is standard input) and writes one profile line per record to fo. A
// failure is kept for main (status.h): then both old outputs stay as they were.
int TVL(const char* fi, const char* fo);

// The same pass, writing binary rows to fd in place of a profile file.
int ProfileRows(const char* fi, int fd);
