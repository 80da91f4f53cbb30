// The progress display: one line on standard error while it is a terminal, erased at the end.
#pragma once

#include <cstdint>

extern uint64_t egBytesRead;        // bytes read from the input so far (compressed bytes for compressed input)
extern uint64_t egRecordsWritten;   // profile lines written so far

// Starts the display when standard error is a terminal; inputTotal is the input's size, 0 if unknown.
void StartProgress(uint64_t inputTotal);
// Redraws the line, at most every 250 ms unless forced.
void ShowProgress(bool force);
// Erases the line; called before any message and at the end of the run.
void EndProgress();
