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

// The path the finished file goes to: a symbolic link is followed, not replaced.
std::string ResolvedTarget(const char* path) {
  char resolved[PATH_MAX];
  if (::realpath(path, resolved) != nullptr) return resolved;
  return path;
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
  if (!ea) return a == b;
  if (S_ISCHR(sa.st_mode) || S_ISBLK(sa.st_mode)) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
