#include "input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "parts.h"
#include "progress.h"
#include "state.h"

size_t egReadBufferSize = size_t{1} << 20;

namespace {

int gInputFd = -1;
std::string gInputPath;            // as named on the command line; "-" is standard input
uint64_t gInputTotal;              // size of a regular file, else 0
std::vector<unsigned char> gRaw;   // bytes as read from the input

// A plain regular file is scanned through a sliding read-only mapping: no copy into a
// buffer, and at most one window of it resident at a time.
constexpr size_t kMapWindow = size_t{4} << 20;
constexpr size_t kMapMinBuffer = size_t{1} << 16;
constexpr size_t kScanSlice = size_t{1} << 16;

ssize_t ReadRaw(unsigned char* buf, size_t cap) {
  for (;;) {
    const ssize_t n = ::read(gInputFd, buf, cap);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// A file cut short while mapped makes its missing pages raise SIGBUS: that is a failed read.
void OnBusError(int) {
  static const char kMessage[] = "-Error when reading the sequence file!\n";
  static const char kCause[] = "Tarvolin: cannot read the input: the file was cut short while being read\n";
  (void)!::write(STDOUT_FILENO, kMessage, sizeof kMessage - 1);
  (void)!::write(STDERR_FILENO, kCause, sizeof kCause - 1);
  RemoveTemporaries();
  ::_exit(kExitFile & 0xff);
}

// Scans the file from `from` to `to` through the mapping; returns how far it got (`from`
// when the file cannot be mapped at all, so that reading takes over).
uint64_t ScanMapped(uint64_t from, uint64_t to, PlainSink sink) {
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = OnBusError;
  ::sigaction(SIGBUS, &action, &previous);
  const auto page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  uint64_t offset = from;
  while (offset < to) {
    // Mappings start on a page; a part may start anywhere.
    const uint64_t mapStart = offset / page * page;
    const auto skip = static_cast<size_t>(offset - mapStart);
    const auto length = static_cast<size_t>(std::min<uint64_t>(kMapWindow, to - mapStart));
    void* window = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, gInputFd, static_cast<off_t>(mapStart));
    if (window == MAP_FAILED) break;
    // Slices small enough to stay in cache between finding line ends and counting.
    const auto* bytes = static_cast<const unsigned char*>(window);
    for (size_t at = skip; at < length; at += kScanSlice) {
      // Hardware prefetchers stop at page ends: ask for the next slice while this one is counted.
      for (size_t ahead = at + kScanSlice; ahead < std::min(at + 2 * kScanSlice, length); ahead += 64)
        __builtin_prefetch(bytes + ahead, 0, 2);
      sink(bytes + at, std::min(kScanSlice, length - at));
    }
    ::munmap(window, length);
    offset = mapStart + length;
    egBytesRead = offset;
    ShowProgress(false);
  }
  ::sigaction(SIGBUS, &previous, nullptr);
  return offset;
}

InputCodec gCodec;                 // the compression of this input

[[noreturn]] void FailDamaged() {
  const std::string reason = std::string("damaged or truncated ") + CodecName(gCodec) + " data";
  FailInput("cannot read", reason.c_str());
}

[[noreturn]] void FailRead() { FailInput("cannot read", std::strerror(errno)); }

void Decode(unsigned char* p, size_t n) {
  if (!DecodeBytes(p, n)) FailDamaged();
}

}  // namespace

uint64_t OpenInput(const char* fi) {
  gInputPath = fi;
  gInputFd = std::strcmp(fi, "-") == 0 ? STDIN_FILENO : ::open(fi, O_RDONLY | O_CLOEXEC);
  if (gInputFd < 0) FailInput("cannot open", std::strerror(errno));
  struct stat st {};
  gInputTotal = ::fstat(gInputFd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
  return gInputTotal;
}

void ReadAllInput(PlainSink sink) {
  const size_t size = std::max<size_t>(egReadBufferSize, 1);
  gRaw.resize(size);
  // The magic bytes are read on their own so that any buffer size sees all of them.
  unsigned char head[6];
  size_t headLen = 0;
  while (headLen < sizeof head) {
    const ssize_t n = ReadRaw(head + headLen, sizeof head - headLen);
    if (n < 0) FailRead();
    if (n == 0) break;
    headLen += static_cast<size_t>(n);
  }
  const InputCodec codec = DetectCodec(head, headLen);
  gCodec = codec;
  if (!StartDecoder(codec, sink, size)) FailInput("cannot read", "the decoder could not start");
  // A part of a plain file is its byte range: the rest is never read. A part of a
  // compressed file reads it all and keeps the records that fall in its share.
  uint64_t from = 0;
  uint64_t to = UINT64_MAX;
  egPartByOffset = false;
  if (egParts > 1 && codec == kUncompressed) {
    from = PartStart(gInputFd, gInputTotal, egPart - 1);
    to = PartStart(gInputFd, gInputTotal, egPart);
    // The magic bytes already read are the part's own only for the first part.
    headLen = from == 0 ? static_cast<size_t>(std::min<uint64_t>(to, headLen)) : 0;
    if (::lseek(gInputFd, static_cast<off_t>(from + headLen), SEEK_SET) < 0) FailRead();
  } else if (egParts > 1) {
    StartPartByOffset(gInputTotal);
  }
  // Small read buffers (tests) keep to reading, so that pieces end anywhere.
  if (codec == kUncompressed && gInputTotal > 0 && gInputFd != STDIN_FILENO && egReadBufferSize >= kMapMinBuffer) {
    const uint64_t scanned = ScanMapped(from, std::min(to, gInputTotal), sink);
    if (scanned > from) {
      // Read on from there: what a failed mapping left, or what was appended meanwhile.
      if (::lseek(gInputFd, static_cast<off_t>(scanned), SEEK_SET) < 0) FailRead();
      headLen = 0;
      from = scanned;
    }
  }
  egBytesRead += headLen;
  Decode(head, headLen);
  uint64_t at = from + headLen;
  for (;;) {
    if (at >= to) break;
    const ssize_t n = ReadRaw(gRaw.data(), static_cast<size_t>(std::min<uint64_t>(gRaw.size(), to - at)));
    at += static_cast<uint64_t>(std::max<ssize_t>(n, 0));
    if (n < 0) FailRead();
    if (n == 0) break;
    egBytesRead += static_cast<uint64_t>(n);
    Decode(gRaw.data(), static_cast<size_t>(n));
    ShowProgress(false);
  }
  if (!FinishDecoder()) FailDamaged();
}

void CloseInput() {
  if (gInputFd != STDIN_FILENO && gInputFd >= 0) ::close(gInputFd);
  gInputFd = -1;
}

[[noreturn]] void FailInput(const char* what, const char* reason) {
  EndProgress();
  PrintLine("-Error when reading the sequence file!");
  ReportCause(what, gInputPath == "-" ? "standard input" : gInputPath, reason);
  std::exit(kExitFile);
}
