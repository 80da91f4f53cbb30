// The profile pass.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "report/warnings.h"

struct Options;
class RowSink;

// What a run leaves its caller: its failure (code 0 when it succeeded), its warnings
// (not yet printed) and the profile lines it wrote.
struct RunOutcome {
  Failure failure;
  WarningTally warnings;
  uint64_t records = 0;
  int indexError = 0;  // errno when the finished index could not replace its file (nor the profile its own)
};

// A record a program holds in memory: its name and bases.
struct RecordText {
  std::string_view name;
  std::string_view bases;
};

// Reads fi ("-" is standard input) and writes one profile line per record to fo, as
// options say. A run that failed leaves both old outputs as they were (the index file
// InitTVL wrote waits beside its old one, and is put in place with the profile).
RunOutcome RunProfile(const Options& options, const char* fi, const char* fo);
// The same pass, handing rows to sink (format/rows.h) in place of writing a profile file; or
// writing them to the descriptor fd.
RunOutcome RunRows(const Options& options, const char* fi, RowSink& sink);
RunOutcome RunRows(const Options& options, const char* fi, int fd);
// The same passes over several inputs in turn ("-" is standard input), into one output, each
// input read as a run of its own would read it; -part cuts the list's bytes as one file's.
// The sink is told where each input's rows start (RowSink::StartInput).
RunOutcome RunProfile(const Options& options, const std::vector<std::string>& inputs, const char* fo);
RunOutcome RunRows(const Options& options, const std::vector<std::string>& inputs, RowSink& sink);
// The same for records given in memory (read as FASTA records, each whole): no text is
// parsed, so no name or base can start another record.
RunOutcome RunRecordRows(const Options& options, const std::vector<RecordText>& records, RowSink& sink);
RunOutcome RunRecordRows(const Options& options, const std::vector<RecordText>& records, int fd);
