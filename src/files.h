// Writing the output files without ever destroying what the user had: each is written
// to a temporary file beside it and renamed onto its name only when complete. Devices
// and FIFOs are written in place.
#pragma once

#include <cstddef>
#include <string>

enum OutputSlot { kIndexSlot, kProfileSlot };

// Writes n bytes to fd, retrying short writes; false on any failure (errno set).
bool WriteAll(int fd, const char* p, size_t n);

// Opens the output for slot; returns a descriptor, or -1 with errno set.
int OpenOutput(OutputSlot slot, const char* path);
// Closes fd and puts the finished file in place; false with errno set (the temporary is removed).
bool CommitOutput(OutputSlot slot, int fd);
// Closes fd and removes the temporary: what was there before stays as it was.
void DiscardOutput(OutputSlot slot, int fd);
// Removes every temporary file not yet put in place. Safe in a signal handler.
void RemoveTemporaries();
// Removes temporaries at every way out: exit, SIGINT, SIGTERM, SIGHUP.
void InstallCleanup();

// True when a and b name one file: the same existing file (device and inode, through
// links), or the same path for a file that does not exist yet. Devices never count.
bool SameFile(const std::string& a, const std::string& b);

// "Tarvolin: <what> '<path>': <reason>" on standard error.
void ReportCause(const char* what, const std::string& path, const char* reason);
