// Where an output's path leads: walked one component and one symbolic link at a time, as
// the kernel resolves it, to tell a regular file (replaced through a temporary) from
// what is written in place (a device, a FIFO, a path through /proc), and two names of
// one file.
#include "io/paths.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <vector>

// The path the finished file goes to: a symbolic link is followed, not replaced, and so
// is one that leads to no file yet, which opening it would have made where it leads.
std::string ResolvedTarget(const char* path) {
  char resolved[PATH_MAX];
  if (::realpath(path, resolved) != nullptr) return resolved;
  std::string at = path;
  for (int links = 0; links < 40; ++links) {
    const ssize_t n = ::readlink(at.c_str(), resolved, sizeof resolved - 1);
    if (n <= 0) break;
    resolved[n] = 0;
    at = resolved[0] == '/' ? std::string(resolved) : FolderOf(at) + "/" + resolved;
  }
  return at;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

bool OnProc(const std::string& folder) {
  struct statfs sf {};
  return ::statfs(folder.empty() ? "/" : folder.c_str(), &sf) == 0 && sf.f_type == PROC_SUPER_MAGIC;
}

// Pushes the components of path in front of those still to walk (rest holds them last first).
void PushComponents(std::vector<std::string>& rest, const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    const size_t slash = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(part);
    at = slash + 1;
  }
  rest.insert(rest.end(), parts.rbegin(), parts.rend());
}

// rest, walked from /proc, names one of this process's descriptors: self/fd/N.
int OwnDescriptor(const std::vector<std::string>& rest) {
  if (rest.size() != 3 || rest[1] != "fd") return -1;
  const std::string& who = rest[2];
  if (who != "self" && who != "thread-self" && who != std::to_string(::getpid())) return -1;
  const std::string& n = rest[0];
  if (n.empty() || n.size() > 9 || n.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(n.c_str());
}

}  // namespace

PathWalk WalkPath(const char* path) {
  PathWalk walk;
  std::vector<std::string> rest;
  std::string done = path[0] == '/' ? "" : ".";
  PushComponents(rest, path);
  int links = 0;
  for (;;) {
    if (OnProc(done)) {
      walk.throughProc = true;
      if (done == "/proc") walk.ownDescriptor = OwnDescriptor(rest);
      return walk;
    }
    if (rest.empty()) return walk;
    const std::string next = done + "/" + rest.back();
    rest.pop_back();
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return walk;  // not there yet: an ordinary path
    if (!S_ISLNK(st.st_mode)) {
      done = next;
      continue;
    }
    char target[PATH_MAX];
    const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
    if (n <= 0 || ++links > 40) return walk;
    target[n] = 0;
    if (target[0] == '/') done = "";
    PushComponents(rest, target);
  }
}

bool ReplacedThroughTemporary(const char* path) {
  if (WalkPath(path).throughProc) return false;
  struct stat st {};
  return ::stat(path, &st) != 0 || S_ISREG(st.st_mode);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  const bool ea = ::stat(a.c_str(), &sa) == 0;
  const bool eb = ::stat(b.c_str(), &sb) == 0;
  if (ea != eb) return false;
  // Not there yet: one name in one folder, however each path reaches it.
  if (!ea) {
    const std::string ra = ResolvedTarget(a.c_str());
    const std::string rb = ResolvedTarget(b.c_str());
    if (ra == rb) return true;
    const std::string baseA = ra.substr(ra.rfind('/') + 1);
    const std::string baseB = rb.substr(rb.rfind('/') + 1);
    return !baseA.empty() && baseA == baseB && baseA != ".." && SameFile(FolderOf(ra), FolderOf(rb));
  }
  if (S_ISCHR(sa.st_mode) || S_ISBLK(sa.st_mode)) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool AnotherUsersInStickyFolder(const char* path) {
  struct stat file {};
  struct stat folder {};
  const uid_t me = ::geteuid();
  // Root may rename over any file (other capabilities are not looked for).
  if (me == 0 || ::stat(path, &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid == me) return false;
  return ::stat(FolderOf(ResolvedTarget(path)).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
         folder.st_uid != me;
}
