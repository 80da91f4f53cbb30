// The profile file: each record's line built from its counts, buffered, written in order.
#pragma once

#include <cstdint>
#include <string>

// Writes v as printf's "%.5f" would (v as a double); returns the end of the text.
char* FormatFixed5(char* p, float v);

// Opens the profile for writing (beside the old one, which stays until the new one is
// complete); a failure ends the run with -4.
void OpenProfile(const char* fo);
// Appends the line of one record: its name, 4^k and a value per column. Reads the counts
// of the columns and leaves them zero.
void WriteProfileLine(const std::string& name, int64_t* counts, int64_t length);
// Writes what is buffered and closes the profile; a failure ends the run with -4.
void CloseProfile();
