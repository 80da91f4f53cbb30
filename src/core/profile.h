// The profile pass.
#pragma once

#include <string_view>
#include <vector>

struct Options;

// A record a program holds in memory: its name and bases.
struct RecordText {
  std::string_view name;
  std::string_view bases;
};

// Reads fi ("-" is standard input) and writes one profile line per record to fo, as
// options say, with the tables InitTVL made for options.k. False when it failed: the
// failure is kept for main (status.h), and both old outputs stay as they were.
bool RunProfile(const Options& options, const char* fi, const char* fo);
// The same pass, writing binary rows to fd in place of a profile file.
bool RunRows(const Options& options, const char* fi, int fd);
// The same for records given in memory (read as FASTA records, each whole): no text is
// parsed, so no name or base can start another record.
bool RunRecordRows(const Options& options, const std::vector<RecordText>& records, int fd);

// The same with the command line's settings.

// Reads fi ("-" is standard input) and writes one profile line per record to fo. A
// failure is kept for main (status.h): then both old outputs stay as they were.
int TVL(const char* fi, const char* fo);

// The same pass, writing binary rows to fd in place of a profile file.
int ProfileRows(const char* fi, int fd);
