// The profile's writer: the file (or standard output, or the rows for a program) that
// the writer's lines go to, synced and put in place at the end of a run that succeeded.
#include "output.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "files.h"
#include "kmer.h"
#include "options.h"
#include "state.h"
#include "status.h"

namespace {

int gOutputFd = -1;
std::string gOutputPath;
// The profile's bytes written, and those whose write-back to disk was started: the sync
// at the end then waits for the last few MiB only, not for the whole file.
uint64_t gWritten;
uint64_t gWritebackFrom;
constexpr uint64_t kWritebackStep = uint64_t{32} << 20;

bool WriteProfileBytes(const char* p, size_t n) {
  if (!WriteAll(gOutputFd, p, n)) return false;
  gWritten += n;
  if (gWritten - gWritebackFrom >= kWritebackStep) {
    // Not for pipes and devices (it fails there, harmlessly): only started, never waited for.
    (void)::sync_file_range(gOutputFd, static_cast<off_t>(gWritebackFrom), static_cast<off_t>(gWritten - gWritebackFrom),
                            SYNC_FILE_RANGE_WRITE);
    gWritebackFrom = gWritten;
  }
  return true;
}
bool gRows;                 // binary rows for a program (the Python module) in place of text

// The profile cannot be written: the run fails, and what was written goes.
void FailOutputWith(const char* what) {
  const int cause = errno;
  Fail(kExitFile, "-Error when writing the profile file!", CauseLine(what, gOutputPath, std::strerror(cause)));
  // Rows go to a descriptor the caller owns.
  if (gOutputFd >= 0 && !gRows) DiscardOutput(kProfileSlot, gOutputFd);
  gOutputFd = -1;
}

// The writer's lines: those of the reader without workers, and the batches' in order.
LineFormatter gWriterLines;

// The settings of a run, for lines to fd (rows: binary rows in place of text).
void StartWriting(const Options& options, int fd) {
  gOutputFd = fd;
  gWritten = gWritebackFrom = 0;
  gWriterLines.Reset();
  gWriterLines.Configure(options);
  gRows = options.rows;
}

}  // namespace

LineFormatter& WriterLines() { return gWriterLines; }

void WriteToProfile(const char* p, size_t n) {
  // Once the run has failed, lines are dropped: the reader stops at its next step.
  if (gOutputFd >= 0 && !WriteProfileBytes(p, n)) FailOutputWith("cannot write");
}

void OpenProfile(const Options& options, const char* fo) {
  const bool standardOutput = std::strcmp(fo, "-") == 0;
  gOutputPath = standardOutput ? "standard output" : fo;
  gOutputFd = standardOutput ? OpenStandardOutput(kProfileSlot) : OpenOutput(kProfileSlot, fo);
  if (gOutputFd < 0) return FailOutputWith("cannot create");
  StartWriting(options, gOutputFd);
  // Parts of one input are concatenated: the first part carries the header row.
  if (options.layout == LayoutKind::kTable && options.part == 1) gWriterLines.AppendHeaderRow();
}

void OpenRows(const Options& options, int fd) {
  gOutputPath = "the rows";
  StartWriting(options, fd);
}

void CloseRows() {
  gWriterLines.Flush();
  gOutputFd = -1;
  gRows = false;
}

void CloseProfile() {
  gWriterLines.Flush();
  const int fd = gOutputFd;
  if (fd < 0) return;
  gOutputFd = -1;
  if (!CloseOutput(kProfileSlot, fd)) FailOutputWith("cannot write");
}

void DiscardOutputs() {
  if (gOutputFd >= 0 && !gRows) DiscardOutput(kProfileSlot, gOutputFd);
  gOutputFd = -1;
  gRows = false;
  DiscardOutput(kIndexSlot, -1);
}

void PutOutputsInPlace() {
  // A signal between the two renames would leave a new index beside an old profile.
  HoldSignals(true);
  PutIndexInPlace();
  if (!PutInPlace(kProfileSlot)) FailOutputWith("cannot write");
  HoldSignals(false);
}
