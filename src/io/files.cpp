#include "files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "state.h"

namespace {

// Per slot: the temporary being written (malloc'ed, so that a signal handler can read it
// without touching a std::string), and the file it will replace.
char* volatile gTemporary[2];
std::string gTarget[2];
bool gInPlace[2];

void ForgetTemporary(OutputSlot slot) {
  char* t = gTemporary[slot];
  gTemporary[slot] = nullptr;
  std::free(t);
}

void RemoveTemporary(OutputSlot slot) {
  const int cause = errno;
  if (gTemporary[slot] != nullptr) ::unlink(gTemporary[slot]);
  ForgetTemporary(slot);
  errno = cause;
}

void OnTerminatingSignal(int sig) {
  RemoveTemporaries();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

mode_t CurrentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
}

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

// Where a path leads, walked one component and one symbolic link at a time as the kernel
// resolves it. realpath() cannot tell: it reads /proc/self/fd/1 as the file fd 1 is open on.
struct PathWalk {
  bool throughProc = false;  // some folder on the way lies in /proc
  int ownDescriptor = -1;    // the walk ends at /proc/self/fd/N (or /proc/<our pid>/fd/N)
};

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

bool SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Some file systems cannot sync a folder; the rename itself has been done.
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
  ::close(fd);
  return ok;
}

}  // namespace

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReadAllAt(int fd, unsigned char* buf, size_t n, uint64_t offset) {
  while (n > 0) {
    const ssize_t r = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      if (r == 0) errno = 0;
      return false;
    }
    buf += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
  }
  return true;
}

bool ReplacedThroughTemporary(const char* path) {
  if (WalkPath(path).throughProc) return false;
  struct stat st {};
  return ::stat(path, &st) != 0 || S_ISREG(st.st_mode);
}

int OpenStandardOutput(OutputSlot slot) {
  ForgetTemporary(slot);
  gInPlace[slot] = true;
  return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
}

int OpenOutput(OutputSlot slot, const char* path) {
  ForgetTemporary(slot);
  gInPlace[slot] = true;
  const PathWalk walk = WalkPath(path);
  // Our own descriptor is written through a copy: its offset and O_APPEND stay the shell's.
  if (walk.ownDescriptor >= 0) return ::fcntl(walk.ownDescriptor, F_DUPFD_CLOEXEC, 3);
  struct stat st {};
  const bool exists = ::stat(path, &st) == 0;
  gInPlace[slot] = walk.throughProc || (exists && !S_ISREG(st.st_mode));
  // A file the user may not write stays refused, as opening it would be.
  if (exists && !gInPlace[slot] && ::access(path, W_OK) != 0) return -1;
  if (!gInPlace[slot]) {
    gTarget[slot] = exists ? ResolvedTarget(path) : std::string(path);
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    const size_t slash = gTarget[slot].rfind('/');
    const std::string folder = slash == std::string::npos ? "" : gTarget[slot].substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? gTarget[slot] : gTarget[slot].substr(slash + 1);
    std::string temp = folder + "." + base + ".tarvolin-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd >= 0) {
      gTemporary[slot] = ::strdup(temp.c_str());
      if (gTemporary[slot] == nullptr || ::fchmod(fd, mode) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        ::close(fd);
        ForgetTemporary(slot);
        errno = saved;
        return -1;
      }
      return fd;
    }
    // A writable file in a folder that is not: it can only be written in place.
    if (!exists || (errno != EACCES && errno != EPERM && errno != EROFS)) return -1;
    gInPlace[slot] = true;
  }
  return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

bool CloseOutput(OutputSlot slot, int fd) {
  const bool temporary = !gInPlace[slot] && gTemporary[slot] != nullptr;
  // A renamed file whose data never reached the disk could be empty after a crash.
  bool ok = !temporary || ::fsync(fd) == 0;
  const int saved = errno;
  ok = ::close(fd) == 0 && ok;
  if (!ok && temporary) {
    if (errno == 0) errno = saved;
    RemoveTemporary(slot);
  }
  return ok;
}

bool PutInPlace(OutputSlot slot) {
  if (gInPlace[slot] || gTemporary[slot] == nullptr) return true;
  if (::rename(gTemporary[slot], gTarget[slot].c_str()) != 0) {
    RemoveTemporary(slot);
    return false;
  }
  ForgetTemporary(slot);
  return SyncFolder(FolderOf(gTarget[slot]));
}

void DiscardOutput(OutputSlot slot, int fd) {
  const int cause = errno;
  if (fd >= 0) ::close(fd);
  RemoveTemporary(slot);
  errno = cause;
}

void RemoveTemporaries() {
  for (char* t : {gTemporary[0], gTemporary[1]})
    if (t != nullptr) ::unlink(t);
}

void InstallCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = OnTerminatingSignal;
    ::sigaction(sig, &action, nullptr);
  }
}

void HoldSignals(bool hold) {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  ::pthread_sigmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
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

void ReportCause(const char* what, const std::string& path, const char* reason) {
  std::string line = "Tarvolin: ";
  line.append(what).append(" '").append(path).append("': ").append(reason).append("\n");
  EmitMessage(kMessageErr, line);
}
