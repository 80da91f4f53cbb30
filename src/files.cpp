/*
 * Carries up to two outputs, one per slot, from OpenOutput through the caller's writes to
 * CommitOutput or DiscardOutput. The slot's globals remember the way chosen at opening: a
 * temporary later renamed onto its target, or the path itself opened and truncated. A non-null
 * gTemporary entry means a temporary still has to be renamed or unlinked, and the exit and signal
 * cleanup goes by that.
 */
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// Per slot: the temporary being written (malloc'ed, so that a signal handler can read it
// without touching a std::string), and the file it will replace.
char* volatile gTemporary[2];
std::string gTarget[2];
bool gInPlace[2];

void ForgetTemporary(OutputSlot slot) {
  // The slot is emptied before the free, so a signal arriving in between finds null and not freed
  // memory.
  char* t = gTemporary[slot];
  gTemporary[slot] = nullptr;
  std::free(t);
}

void OnTerminatingSignal(int sig) {
  RemoveTemporaries();
  // With the default action back, raising the signal again ends the process by that signal, so its
  // parent sees the true cause.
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

}  // namespace

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write that returns zero sets no errno and could repeat forever, so it becomes an I/O
    // error.
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

int OpenOutput(OutputSlot slot, const char* path) {
  ForgetTemporary(slot);
  struct stat st {};
  const bool exists = ::stat(path, &st) == 0;
  gInPlace[slot] = exists && !S_ISREG(st.st_mode);
  // A file the user may not write stays refused, as opening it would be.
  if (exists && !gInPlace[slot] && ::access(path, W_OK) != 0) return -1;
  if (!gInPlace[slot]) {
    gTarget[slot] = exists ? ResolvedTarget(path) : std::string(path);
    // mkostemp creates the file with mode 0600, so the final mode is worked out here: the replaced
    // file's own bits, or for a new file 0666 less the umask, which is 0644 under 022.
    const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
    const size_t slash = gTarget[slot].rfind('/');
    // The temporary shares the target's folder because rename cannot cross file systems: out/a.txt
    // gives out/.a.txt.tarvolin-XXXXXX.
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

bool CommitOutput(OutputSlot slot, int fd) {
  // Close can report a write error that was delayed, so its result decides whether the old file
  // may be replaced.
  bool ok = ::close(fd) == 0;
  if (gInPlace[slot] || gTemporary[slot] == nullptr) return ok;
  const int saved = errno;
  if (ok && ::rename(gTemporary[slot], gTarget[slot].c_str()) == 0) {
    ForgetTemporary(slot);
    return true;
  }
  const int cause = ok ? errno : saved;
  ::unlink(gTemporary[slot]);
  ForgetTemporary(slot);
  errno = cause;
  return false;
}

void DiscardOutput(OutputSlot slot, int fd) {
  // Closing and unlinking may change errno, so the cause of the earlier failure is kept across
  // them.
  const int cause = errno;
  if (fd >= 0) ::close(fd);
  if (gTemporary[slot] != nullptr) ::unlink(gTemporary[slot]);
  ForgetTemporary(slot);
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
  std::atexit(RemoveTemporaries);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action {};
    action.sa_handler = OnTerminatingSignal;
    ::sigaction(sig, &action, nullptr);
  }
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  const bool ea = ::stat(a.c_str(), &sa) == 0;
  const bool eb = ::stat(b.c_str(), &sb) == 0;
  if (ea != eb) return false;
  // When neither exists only the text can be compared, so a and ./a count as different.
  if (!ea) return a == b;
  if (S_ISCHR(sa.st_mode) || S_ISBLK(sa.st_mode)) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void ReportCause(const char* what, const std::string& path, const char* reason) {
  std::string line = "Tarvolin: ";
  line.append(what).append(" '").append(path).append("': ").append(reason).append("\n");
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}
