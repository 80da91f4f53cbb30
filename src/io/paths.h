// Where an output's path leads, and whether two paths name one file.
#pragma once

#include <string>

// The path the finished file goes to: a symbolic link is followed (to where it leads even
// when no file is there yet), not replaced.
std::string ResolvedTarget(const char* path);
// The folder of a path ("." for a bare name).
std::string FolderOf(const std::string& path);

// Where a path leads, walked one component and one symbolic link at a time as the kernel
// resolves it. realpath() cannot tell: it reads /proc/self/fd/1 as the file fd 1 is open on.
struct PathWalk {
  bool throughProc = false;  // some folder on the way lies in /proc
  int ownDescriptor = -1;    // the walk ends at /proc/self/fd/N (or /proc/<our pid>/fd/N)
};
PathWalk WalkPath(const char* path);

// How a path will be written: true when it names a regular file by an ordinary path (so
// it goes through a temporary); false for in place.
bool ReplacedThroughTemporary(const char* path);

// True when a and b name one file: the same existing file (device and inode, through
// links), or one name in one folder for a file that does not exist yet. Devices never count.
bool SameFile(const std::string& a, const std::string& b);

// A regular file of another user in a sticky folder (as /tmp) that is not this user's:
// only its owner may rename over it, however it may be written.
bool AnotherUsersInStickyFolder(const char* path);
