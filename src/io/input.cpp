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

#include "batch_run.h"
#include "files.h"
#include "options.h"
#include "parts.h"
#include "records.h"
#include "run.h"
#include "sniff.h"
#include "state.h"
#include "status.h"
#include "warnings.h"

ssize_t InputReader::ReadRaw(unsigned char* buf, size_t cap) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf, cap);
    if (n >= 0 || errno != EINTR) return n;
  }
}

void InputReader::FailDamaged() {
  const std::string reason = std::string("damaged or truncated ") + CodecName(codec_) + " data";
  Fail("cannot read", reason.c_str());
}

void InputReader::FailRead() { Fail("cannot read", std::strerror(errno), errno); }

// False once the run has failed, here or downstream (the profile could not be written).
bool InputReader::Decode(unsigned char* p, size_t n) {
  if (!(bgzf_ ? bgzf_->Decode(p, n) : decoder_.Decode(p, n))) FailDamaged();
  return !run_.Failed();
}

void InputReader::TakeBlock(void* self, const unsigned char* p, size_t n) {
  InputReader& r = *static_cast<InputReader*>(self);
  r.run_.bytesRead += n;
  r.plainSink_(p, n);
  r.run_.ShowProgress(false);
}

uint64_t InputReader::Open(const char* fi) {
  path_ = fi;
  fd_ = std::strcmp(fi, "-") == 0 ? STDIN_FILENO : ::open(fi, O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    Fail("cannot open", std::strerror(errno), errno);
    return 0;
  }
  struct stat st {};
  const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
  // A pipe of 1 MiB lets its writer run ahead while we count (64 KiB kept the two taking
  // turns, and workers made it worse); where the system refuses, the pipe stays as it was.
  if (!regular && S_ISFIFO(st.st_mode)) (void)::fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
  // Standard input may be a file a script has already read part of: the input is the rest.
  const off_t start = regular ? ::lseek(fd_, 0, SEEK_CUR) : 0;
  start_ = start > 0 ? static_cast<uint64_t>(start) : 0;
  const auto size = static_cast<uint64_t>(regular ? st.st_size : 0);
  total_ = size > start_ ? size - start_ : 0;
  return total_;
}

void InputReader::ReadAll(PlainSink sink) {
  if (run_.Failed()) return;
  const Options& options = run_.options;
  const size_t size = std::max<size_t>(options.tuning.readBufferSize, 1);
  raw_.resize(size);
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
  codec_ = codec;
  bgzf_.reset();
  // With workers, gzip made of BGZF blocks is decoded block by block on threads of its own.
  // (A part of a compressed file keeps records by the bytes read, so it reads in order.)
  if (codec == kGzip && options.threads > 1 && options.parts == 1) {
    bgzf_ = std::make_unique<BgzfInput>();
    if (!bgzf_->Start(options.threads, sink, size)) return Fail("cannot read", "the decoder could not start");
  } else if (!decoder_.Start(codec, sink, size)) {
    return Fail("cannot read", "the decoder could not start");
  }
  // A part of a plain file is its byte range: the rest is never read. A part of a
  // compressed file reads it all and keeps the records that fall in its share.
  uint64_t from = 0;
  uint64_t to = UINT64_MAX;
  run_.partByOffset = PartByOffset{};
  if (options.parts > 1 && codec == kUncompressed) {
    // Where a part starts depends on the form.
    InputFormat form = options.format;
    if (form == InputFormat::kAuto) {
      std::vector<unsigned char> first(kSniffLimit);
      const ssize_t n = ::pread(fd_, first.data(), first.size(), static_cast<off_t>(start_));
      if (n < 0) return FailRead();
      form = run_.reader.DecideFormAhead(first.data(), static_cast<size_t>(n), static_cast<size_t>(n) < first.size());
    }
    from = PartStart(fd_, total_, options.part - 1, options.parts, form);
    to = PartStart(fd_, total_, options.part, options.parts, form);
    // The magic bytes already read are the part's own only for the first part.
    headLen = from == 0 ? static_cast<size_t>(std::min<uint64_t>(to, headLen)) : 0;
    if (::lseek(fd_, static_cast<off_t>(from + headLen), SEEK_SET) < 0) return FailRead();
  } else if (options.parts > 1) {
    run_.partByOffset = PartByOffset{true, total_, options.part, options.parts};
  }
  run_.bytesRead += headLen;
  if (!Decode(head, headLen)) return;
  uint64_t at = from + headLen;
  if (codec == kUncompressed && run_.workers != nullptr) {
    // With workers, plain input is read into blocks they share.
    plainSink_ = sink;
    const uint64_t end = to == UINT64_MAX ? to : start_ + to;
    const int64_t n = at < to ? run_.workers->ReadShared(fd_, total_ > 0, start_ + at, end, PlainSink{TakeBlock, this}) : 0;
    if (n < 0) return FailRead();
    if (run_.Failed()) return;
    at += static_cast<uint64_t>(n);
  } else {
    for (;;) {
      if (at >= to) break;
      const ssize_t n = ReadRaw(raw_.data(), static_cast<size_t>(std::min<uint64_t>(raw_.size(), to - at)));
      at += static_cast<uint64_t>(std::max<ssize_t>(n, 0));
      if (n < 0) return FailRead();
      if (n == 0) break;
      run_.bytesRead += static_cast<uint64_t>(n);
      if (!Decode(raw_.data(), static_cast<size_t>(n))) return;
      run_.ShowProgress(false);
    }
  }
  if (!(bgzf_ ? bgzf_->Finish() : decoder_.Finish())) return FailDamaged();
  // A regular file that shrank while it was read would otherwise pass for a shorter input.
  if (total_ > 0 && at < std::min(to, total_)) Fail("cannot read", "the file was cut short while being read");
}

void InputReader::Close() {
  if (fd_ != STDIN_FILENO && fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void InputReader::Fail(const char* what, const char* reason, int osError) {
  const std::string named = path_ == "-" ? "standard input" : path_;
  run_.Fail(kExitFile, "-Error when reading the sequence file!", CauseLine(what, named, reason), osError, path_);
}
