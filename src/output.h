// The profile file: each record's line built from its counts, buffered, written in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Writes v as printf's "%.5f" would (v as a double); returns the end of the text.
char* FormatFixed5(char* p, float v);

// Opens the profile for writing (beside the old one, which stays until the new one is
// complete), and writes the header row of a table; a failure ends the run with -4.
void OpenProfile(const char* fo);
// Appends the line of one record or window: its name, 4^k (in a table its length) and a
// value per column, as -values says. With clear, leaves the counts of the columns zero.
void WriteProfileLine(std::string_view name, int64_t* counts, int64_t length, bool clear = true);
// Lines appended from now on may be taken back: they stay in memory until ReleaseLines,
// which writes them (keep) or forgets them.
void HoldLines();
void ReleaseLines(bool keep);
// Writes what is buffered and closes the profile ("-": standard output); a failure ends
// the run with -4.
void CloseProfile();
// At the end of a run that succeeded: the index, then the profile, replace their files.
void PutOutputsInPlace();
// Worker threads: lines built on this thread from now on are collected, not written;
// TakeCollectedLines hands them over in `into` (its first `bytes`), returning how many, and
// takes into's storage for the next ones; the writer appends them, in input order, with
// AppendLines.
void CollectLines();
size_t CollectedBytes();
uint64_t TakeCollectedLines(std::vector<char>& into, size_t& bytes);
void AppendLines(const char* p, size_t n, uint64_t lines);
// In place of a profile file: binary rows to fd, for a program to read (see AppendRow).
void OpenRows(int fd);
void CloseRows();
