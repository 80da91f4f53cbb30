#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "options.h"
#include "parts.h"
#include "progress.h"
#include "records.h"
#include "sniff.h"
#include "status.h"
#include "state.h"
#include "threads.h"
#include "warnings.h"

namespace {

int gInputFd = -1;
std::string gInputPath;            // as named on the command line; "-" is standard input
uint64_t gInputTotal;              // bytes of a regular file from where reading starts, else 0
uint64_t gInputStart;              // that start: 0, or where standard input was left by earlier readers
std::vector<unsigned char> gRaw;   // bytes as read from the input

ssize_t ReadRaw(unsigned char* buf, size_t cap) {
  for (;;) {
    const ssize_t n = ::read(gInputFd, buf, cap);
    if (n >= 0 || errno != EINTR) return n;
  }
}

InputCodec gCodec;                 // the compression of this input

void FailDamaged() {
  const std::string reason = std::string("damaged or truncated ") + CodecName(gCodec) + " data";
  FailInput("cannot read", reason.c_str());
}

void FailRead() { FailInput("cannot read", std::strerror(errno), errno); }

// False once the run has failed, here or downstream (the profile could not be written).
bool Decode(unsigned char* p, size_t n) {
  if (!DecodeBytes(p, n)) FailDamaged();
  return !RunFailed();
}

PlainSink gPlainSink;              // where plain input goes, for shared blocks

void TakeBlock(const unsigned char* p, size_t n) {
  egBytesRead += n;
  gPlainSink(p, n);
  ShowProgress(false);
}

}  // namespace

uint64_t OpenInput(const char* fi) {
  gInputPath = fi;
  gInputFd = std::strcmp(fi, "-") == 0 ? STDIN_FILENO : ::open(fi, O_RDONLY | O_CLOEXEC);
  if (gInputFd < 0) {
    FailInput("cannot open", std::strerror(errno), errno);
    return 0;
  }
  struct stat st {};
  const bool regular = ::fstat(gInputFd, &st) == 0 && S_ISREG(st.st_mode);
  // A pipe of 1 MiB lets its writer run ahead while we count (64 KiB kept the two taking
  // turns, and workers made it worse); where the system refuses, the pipe stays as it was.
  if (!regular && S_ISFIFO(st.st_mode)) (void)::fcntl(gInputFd, F_SETPIPE_SZ, 1 << 20);
  // Standard input may be a file a script has already read part of: the input is the rest.
  const off_t start = regular ? ::lseek(gInputFd, 0, SEEK_CUR) : 0;
  gInputStart = start > 0 ? static_cast<uint64_t>(start) : 0;
  const auto size = static_cast<uint64_t>(regular ? st.st_size : 0);
  gInputTotal = size > gInputStart ? size - gInputStart : 0;
  return gInputTotal;
}

void ReadAllInput(const Options& options, PlainSink sink) {
  if (RunFailed()) return;
  const size_t size = std::max<size_t>(options.tuning.readBufferSize, 1);
  gRaw.resize(size);
  // The magic bytes are read on their own so that any buffer size sees all of them.
  unsigned char head[6];
  size_t headLen = 0;
  while (headLen < sizeof head) {
    const ssize_t n = ReadRaw(head + headLen, sizeof head - headLen);
    if (n < 0) return FailRead();
    if (n == 0) break;
    headLen += static_cast<size_t>(n);
  }
  const InputCodec codec = DetectCodec(head, headLen);
  gCodec = codec;
  if (!StartDecoder(codec, sink, size)) return FailInput("cannot read", "the decoder could not start");
  // A part of a plain file is its byte range: the rest is never read. A part of a
  // compressed file reads it all and keeps the records that fall in its share.
  uint64_t from = 0;
  uint64_t to = UINT64_MAX;
  egPartByOffset = false;
  if (options.parts > 1 && codec == kUncompressed) {
    // Where a part starts depends on the form.
    InputFormat form = options.format;
    if (form == InputFormat::kAuto) {
      std::vector<unsigned char> first(kSniffLimit);
      const ssize_t n = ::pread(gInputFd, first.data(), first.size(), static_cast<off_t>(gInputStart));
      if (n < 0) return FailRead();
      form = DecideFormAhead(first.data(), static_cast<size_t>(n), static_cast<size_t>(n) < first.size());
    }
    from = PartStart(gInputFd, gInputTotal, options.part - 1, options.parts, form);
    to = PartStart(gInputFd, gInputTotal, options.part, options.parts, form);
    // The magic bytes already read are the part's own only for the first part.
    headLen = from == 0 ? static_cast<size_t>(std::min<uint64_t>(to, headLen)) : 0;
    if (::lseek(gInputFd, static_cast<off_t>(from + headLen), SEEK_SET) < 0) return FailRead();
  } else if (options.parts > 1) {
    StartPartByOffset(gInputTotal, options.part, options.parts);
  }
  egBytesRead += headLen;
  if (!Decode(head, headLen)) return;
  uint64_t at = from + headLen;
  if (codec == kUncompressed && WorkersActive()) {
    // With workers, plain input is read into blocks they share.
    gPlainSink = sink;
    const uint64_t end = to == UINT64_MAX ? to : gInputStart + to;
    const int64_t n = at < to ? ReadShared(gInputFd, gInputTotal > 0, gInputStart + at, end, TakeBlock) : 0;
    if (n < 0) return FailRead();
    if (RunFailed()) return;
    at += static_cast<uint64_t>(n);
  } else {
    for (;;) {
      if (at >= to) break;
      const ssize_t n = ReadRaw(gRaw.data(), static_cast<size_t>(std::min<uint64_t>(gRaw.size(), to - at)));
      at += static_cast<uint64_t>(std::max<ssize_t>(n, 0));
      if (n < 0) return FailRead();
      if (n == 0) break;
      egBytesRead += static_cast<uint64_t>(n);
      if (!Decode(gRaw.data(), static_cast<size_t>(n))) return;
      ShowProgress(false);
    }
  }
  if (!FinishDecoder()) return FailDamaged();
  // A regular file that shrank while it was read would otherwise pass for a shorter input.
  if (gInputTotal > 0 && at < std::min(to, gInputTotal)) FailInput("cannot read", "the file was cut short while being read");
}

void CloseInput() {
  if (gInputFd != STDIN_FILENO && gInputFd >= 0) ::close(gInputFd);
  gInputFd = -1;
}

void FailInput(const char* what, const char* reason, int osError) {
  const std::string named = gInputPath == "-" ? "standard input" : gInputPath;
  Fail(kExitFile, "-Error when reading the sequence file!", CauseLine(what, named, reason), osError, gInputPath);
}
