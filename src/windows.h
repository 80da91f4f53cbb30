// Windows along a record (-window, -step) and counting that leaves out k-mers over
// skipped bases (-skip). One base at a time, in place of the fast counter, whenever
// either option is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Receives each finished window: its first base (0-based) and its counts per identifier.
using WindowSink = void (*)(int64_t start, int64_t* counts);

extern bool egCountPlain;  // -window or -skip was given: records are counted here; set by StartWindows

// Sets into to NAME:START-END for the window of record `record` starting at 0-based `start`.
void WindowName(std::string& into, std::string_view record, int64_t start);

// Reads the settings for a run; sink takes every finished window.
void StartWindows(WindowSink sink);
// Starts a record on the calling thread.
void WindowRecordStart();
// Counts the next n bases of the record, the first of them at position offset; returns
// how many of them lie outside ACGTacgt.
uint64_t WindowBases(const unsigned char* p, size_t n, int64_t offset);
// The counts of the whole record (without windows), complete once every base has arrived.
// The caller leaves them zero.
int64_t* WindowRecordCounts();
