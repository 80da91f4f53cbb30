// Reading the input: a file or standard input, by read() into a buffer small enough to
// stay in cache, decoded when compressed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decode.h"

struct Options;

// Opens fi ("-" is standard input); a failure fails the run with -4. Returns the
// input's size when it is a regular file, else 0.
uint64_t OpenInput(const char* fi);
// Reads the whole input and hands its plain bytes to sink in order; stops early once the
// run has failed.
void ReadAllInput(const Options& options, PlainSink sink);
void CloseInput();
// Fails the run with -4, the input's error line and its cause (osError: errno behind it).
void FailInput(const char* what, const char* reason, int osError = 0);
