#include "io/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/message.h"

// Every signal whose default is to end the process, but for the faults, which cannot wait.
constexpr int kTerminating[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGXFSZ, SIGXCPU,
                                SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGABRT};

namespace {

// Per slot: the temporary being written (malloc'ed, so that a signal handler can read it
// without touching a std::string), and the file it will replace.
char* volatile gTemporary[2];
std::string gTarget[2];
bool gInPlace[2];
// While both files are renamed: a second name of the old index, so that it can be put back
// when the profile's rename fails. A run killed outright (SIGKILL) can leave it behind.
char* volatile gBackup;
// Terminating signals that come while the two renames are done wait for their end.
volatile sig_atomic_t gHolding;
volatile sig_atomic_t gHeldSignal;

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
  if (gHolding != 0) {
    gHeldSignal = sig;
    return;
  }
  RemoveTemporaries();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// A fault cannot wait: the temporaries go at once, and the default action (a core) follows.
void OnFault(int sig) {
  RemoveTemporaries();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

mode_t CurrentUmask() {
  const mode_t m = ::umask(0);
  ::umask(m);
  return m;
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

int OpenStandardOutput(OutputSlot slot) {
  ForgetTemporary(slot);
  gInPlace[slot] = true;
  return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
}

namespace {

// The replacement gets the old file's owner, group and mode where this process may set
// them: root keeps a user's file the user's, a member of its group keeps its group.
void KeepOwnerAndMode(int fd, const struct stat& old, mode_t mode) {
  if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
  // After fchown, which clears the set-user and set-group bits.
  (void)::fchmod(fd, mode);
}

// A temporary beside target (target's folder, a hidden name), or -1 with errno set.
int MakeTemporaryBeside(const std::string& target, std::string& temp) {
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  temp = folder + "." + base + ".tarvolin-XXXXXX";
  return ::mkostemp(temp.data(), O_CLOEXEC);
}

}  // namespace

int OpenOutput(OutputSlot slot, const char* path) {
  ForgetTemporary(slot);
  gInPlace[slot] = true;
  const PathWalk walk = WalkPath(path);
  // Our own descriptor is written through a copy: its offset and O_APPEND stay the shell's.
  if (walk.ownDescriptor >= 0) return ::fcntl(walk.ownDescriptor, F_DUPFD_CLOEXEC, 3);
  struct stat st {};
  const bool exists = ::stat(path, &st) == 0;
  gInPlace[slot] = walk.throughProc || (exists && !S_ISREG(st.st_mode));
  // A path that cannot lead to a file (a loop of links, a file as a folder) fails as opening it would.
  if (gInPlace[slot] || (!exists && errno != ENOENT)) return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // A file the user may not write stays refused, as opening it would be.
  if (exists && ::access(path, W_OK) != 0) return -1;
  gTarget[slot] = ResolvedTarget(path);
  std::string temp;
  // No temporary, no output: a file written in place would be lost if the run failed. A
  // signal between making it and noting its name waits, or the temporary would stay.
  HoldSignals(true);
  const int fd = MakeTemporaryBeside(gTarget[slot], temp);
  if (fd >= 0) gTemporary[slot] = ::strdup(temp.c_str());
  const int made = errno;
  HoldSignals(false);
  errno = made;
  if (fd < 0) return -1;
  const mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());
  if (exists) KeepOwnerAndMode(fd, st, mode);
  if (gTemporary[slot] == nullptr || (!exists && ::fchmod(fd, mode) != 0)) {
    const int saved = errno;
    ::unlink(temp.c_str());
    ::close(fd);
    ForgetTemporary(slot);
    errno = saved;
    return -1;
  }
  return fd;
}

int ReplaceableBeside(const char* path) {
  if (!ReplacedThroughTemporary(path)) return 0;
  const std::string target = ResolvedTarget(path);
  std::string temp;
  // Before the cleanup is installed: a signal while the trial temporary exists waits.
  sigset_t terminating;
  sigset_t before;
  sigemptyset(&terminating);
  for (const int sig : kTerminating) sigaddset(&terminating, sig);
  ::pthread_sigmask(SIG_BLOCK, &terminating, &before);
  const int fd = MakeTemporaryBeside(target, temp);
  const int made = fd < 0 ? errno : 0;
  if (fd >= 0) {
    ::unlink(temp.c_str());
    ::close(fd);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return made;
}

std::string FolderOfOutput(const char* path) {
  // As the user named it, unless a symbolic link leads elsewhere.
  struct stat st {};
  const bool link = ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
  return FolderOf(link ? ResolvedTarget(path) : std::string(path));
}

bool HasOtherNames(const char* path) {
  struct stat st {};
  return ReplacedThroughTemporary(path) && ::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1;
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

namespace {

bool Renamed(OutputSlot slot) { return !gInPlace[slot] && gTemporary[slot] != nullptr; }

// A second name for the file at target, beside it; false when there is no file there or
// the file system has no hard links (then the old index cannot be put back).
bool LinkBackup(const std::string& target) {
  std::string name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = MakeTemporaryBeside(target, name);
    if (fd < 0) return false;
    ::close(fd);
    // The name was free a moment ago; another process taking it makes link fail, not harm.
    ::unlink(name.c_str());
    if (::link(target.c_str(), name.c_str()) == 0) {
      gBackup = ::strdup(name.c_str());
      if (gBackup == nullptr) ::unlink(name.c_str());
      return gBackup != nullptr;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

void DropBackup() {
  char* b = gBackup;
  gBackup = nullptr;
  if (b != nullptr) ::unlink(b);
  std::free(b);
}

// The profile's rename failed after the index's: the old index (or no index) comes back.
// Without a second name of the old one (no hard links there) the new index has to stay.
void UndoIndex(bool hadOldIndex) {
  const int cause = errno;
  if (gBackup != nullptr) {
    if (::rename(gBackup, gTarget[kIndexSlot].c_str()) == 0) {
      std::free(gBackup);
      gBackup = nullptr;
    }
  } else if (!hadOldIndex) {
    ::unlink(gTarget[kIndexSlot].c_str());
  }
  DropBackup();
  errno = cause;
}

bool RenameSlot(OutputSlot slot) {
  if (::rename(gTemporary[slot], gTarget[slot].c_str()) != 0) return false;
  ForgetTemporary(slot);
  return true;
}

}  // namespace

Placement PutBothInPlace() {
  Placement placed;
  const bool index = Renamed(kIndexSlot);
  const bool profile = Renamed(kProfileSlot);
  struct stat st {};
  const bool oldIndex = index && profile && ::stat(gTarget[kIndexSlot].c_str(), &st) == 0;
  if (oldIndex) (void)LinkBackup(gTarget[kIndexSlot]);
  if (index && !RenameSlot(kIndexSlot)) {
    placed.failed = kFailedIndex;
  } else if (profile && !RenameSlot(kProfileSlot)) {
    placed.failed = kFailedProfile;
    if (index) UndoIndex(oldIndex);
  }
  if (placed.failed != kPlacedBoth) {
    placed.error = errno;
    DropBackup();
    RemoveTemporary(kIndexSlot);
    RemoveTemporary(kProfileSlot);
    return placed;
  }
  DropBackup();
  // Both names now lead to the new files; what is left is to make the renames durable.
  std::string folders[2];
  int n = 0;
  for (const OutputSlot slot : {kIndexSlot, kProfileSlot})
    if ((slot == kIndexSlot ? index : profile)) folders[n++] = FolderOf(gTarget[slot]);
  if (n == 2 && SameFile(folders[0], folders[1])) n = 1;
  for (int i = 0; i < n; ++i)
    if (!SyncFolder(folders[i])) {
      placed.failed = kSyncFailed;
      placed.error = errno;
    }
  return placed;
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

constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGSYS, SIGTRAP};

namespace {

// Only over the default action: a signal the caller ignores (nohup's SIGHUP, a shell's
// SIGPIPE) stays ignored, and a sanitizer's own fault handler stays its own.
void CatchOverDefault(int sig, void (*handler)(int)) {
  struct sigaction old {};
  if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) return;
  struct sigaction action {};
  action.sa_handler = handler;
  ::sigaction(sig, &action, nullptr);
}

}  // namespace

void InstallCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int sig : kTerminating) CatchOverDefault(sig, OnTerminatingSignal);
  for (const int sig : kFaults) CatchOverDefault(sig, OnFault);
}

void HoldSignals(bool hold) {
  // A flag, not a signal mask: any thread may be the one a signal is delivered to.
  gHolding = hold ? 1 : 0;
  const int held = gHeldSignal;
  if (!hold && held != 0) {
    gHeldSignal = 0;
    OnTerminatingSignal(held);
  }
}

void ReportCause(const char* what, const std::string& path, const char* reason) {
  std::string line = "Tarvolin: ";
  line.append(what).append(" '").append(path).append("': ").append(reason).append("\n");
  EmitMessage(kMessageErr, line);
}
