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
// Syncs and closes fd; a temporary stays until PutInPlace. False with errno set (the
// temporary is then removed).
bool CloseOutput(OutputSlot slot, int fd);
// Renames the slot's closed temporary onto its name and syncs the folder; nothing to do
// for an output written in place. False with errno set (the temporary is removed).
bool PutInPlace(OutputSlot slot);
// Closes fd (if >= 0) and removes the temporary: what was there before stays as it was.
void DiscardOutput(OutputSlot slot, int fd);
// Removes every temporary file not yet put in place. Safe in a signal handler.
void RemoveTemporaries();
// Removes temporaries on SIGINT, SIGTERM and SIGHUP (the program removes them itself at
// every other way out).
void InstallCleanup();
// Terminating signals wait while both outputs are renamed, so that a run stopped then
// leaves both new files or both old ones.
void HoldSignals(bool hold);

// How a path will be written: true when it names a regular file by an ordinary path (so
// it goes through a temporary); false for in place.
bool ReplacedThroughTemporary(const char* path);

// True when a and b name one file: the same existing file (device and inode, through
// links), or the same path for a file that does not exist yet. Devices never count.
bool SameFile(const std::string& a, const std::string& b);

// "Tarvolin: <what> '<path>': <reason>" on standard error.
void ReportCause(const char* what, const std::string& path, const char* reason);
