// Profiling: window counting, the record reader and the profile writer.
#pragma once

#include <cstddef>
#include <cstdint>

// Reference counter: re-encodes every window of the zero-terminated qSeq with the codec.
void ProcessSequence(const char* qSeq);

// Streaming counter: the bases of one record arrive in pieces of any size.
void CountStart();
void CountBases(const unsigned char* p, size_t n);
int64_t CountedLength();

// Writes v as printf's "%.5f" would (v as a double); returns the end of the text.
char* FormatFixed5(char* p, float v);

// The profile pass: reads fi ("-" is standard input) and writes the profile to fo.
int TVL(const char* fi, const char* fo);
