// Writing the output files without ever destroying what the user had: each is written
// to a temporary file beside it, synced, and renamed onto its name only at the end of a
// run that succeeded, the index first. What is not an ordinary path to a regular file
// (a device, a FIFO, a socket, or a path through /proc such as /dev/stdout or /dev/fd/N)
// is written in place and never renamed over; this process's own descriptors are written
// through a copy of the descriptor, so that `>> log` appends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/paths.h"

enum OutputSlot { kIndexSlot, kProfileSlot };

// Writes n bytes to fd, retrying short writes; false on any failure (errno set).
bool WriteAll(int fd, const char* p, size_t n);
// Reads n bytes at offset with pread, retrying short reads; false on an error (errno set)
// or when the file ends first (errno 0).
bool ReadAllAt(int fd, unsigned char* buf, size_t n, uint64_t offset);

// Opens the output for slot; returns a descriptor, or -1 with errno set. "-" is not
// special here: the caller opens standard output with OpenStandardOutput.
int OpenOutput(OutputSlot slot, const char* path);
int OpenStandardOutput(OutputSlot slot);
// Syncs and closes fd; a temporary stays until PutBothInPlace. False with errno set (the
// temporary is then removed).
bool CloseOutput(OutputSlot slot, int fd);
// Renames the closed temporaries onto their names, the index first, and syncs their
// folders; nothing to do for an output written in place. When the profile's rename fails
// the old index is put back, so the two files stay a pair: both old or both new. On a
// failure the temporaries are removed; a failed sync comes after both renames.
enum PlacementFailure { kPlacedBoth, kFailedIndex, kFailedProfile, kSyncFailed };
struct Placement {
  PlacementFailure failed = kPlacedBoth;
  int error = 0;  // errno of the failure
};
Placement PutBothInPlace();
// Closes fd (if >= 0) and removes the temporary: what was there before stays as it was.
void DiscardOutput(OutputSlot slot, int fd);
// Removes every temporary file not yet put in place. Safe in a signal handler.
void RemoveTemporaries();
// Removes temporaries on every signal that ends the process and can be caught (SIGPIPE
// and SIGXFSZ among them), then lets the signal end it as it would have; signals the
// caller ignores stay ignored. The program removes them itself at every other way out.
void InstallCleanup();
// Terminating signals wait while both outputs are renamed, so that a run stopped then
// leaves both new files or both old ones; the signal takes effect when the hold ends.
void HoldSignals(bool hold);

// 0 when path is written in place or a temporary can be made beside it, else the errno
// of trying (a folder its user cannot write: EACCES). Makes and removes a temporary.
int ReplaceableBeside(const char* path);
// The folder a path's file is (or will be) in: as named, or where a symbolic link leads.
std::string FolderOfOutput(const char* path);
// A regular file that will be replaced and has other hard links, which keep the old content.
bool HasOtherNames(const char* path);


// "Tarvolin: <what> '<path>': <reason>" on standard error.
void ReportCause(const char* what, const std::string& path, const char* reason);
