// The record reader: splits plain input bytes into lines, applies the line-end rule,
// parses headers in the form chosen by -format, and hands each record's sequence to the
// counter and each finished record to the profile writer.
#pragma once

#include <cstddef>

// Prepares the reader for a new input.
void StartRecords();
// Takes the next bytes of the input, in pieces of any size.
void ScanBytes(const unsigned char* p, size_t n);
// Ends the input, finishing a record still open.
void FinishRecords();
