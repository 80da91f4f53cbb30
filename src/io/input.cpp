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
#include "gzi.h"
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

// An indexed part's blocks: the text before the part and after it is dropped.
void InputReader::TakeWindow(void* self, const unsigned char* p, size_t n) {
  TextWindow& w = static_cast<InputReader*>(self)->window_;
  const uint64_t at = w.seen;
  w.seen += n;
  const uint64_t begin = std::max(at, w.skip);
  const uint64_t end = std::min(at + n, w.skip + w.keep);
  if (begin < end) w.to(p + (begin - at), static_cast<size_t>(end - begin));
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
  // A part of a plain file is its byte range: the rest is never read. So is a part of a
  // BGZF file with its index beside it, read from the block that holds its first byte.
  // A part of any other compressed file reads it all and keeps the records in its share.
  uint64_t from = 0;
  uint64_t to = UINT64_MAX;
  run_.partByOffset = PartByOffset{};
  window_ = TextWindow{};
  BgzfIndex index;
  const bool indexed = options.parts > 1 && codec == kGzip && ::access((path_ + ".gzi").c_str(), F_OK) == 0;
  if (indexed) {
    std::string why;
    if (!index.Load(fd_, total_, path_ + ".gzi", why)) return Fail("cannot read", why.c_str());
  }
  if (options.parts > 1 && (codec == kUncompressed || indexed)) {
    bool textFailed = false;
    const TextAt plain = PlainTextAt(fd_, start_);
    const TextAt text = !indexed ? plain : TextAt([&](unsigned char* buf, size_t n, uint64_t offset) {
      const int64_t got = index.ReadAt(buf, n, offset);
      if (got < 0) textFailed = true;
      return got;
    });
    const uint64_t textSize = indexed ? index.PlainSize() : total_;
    // Where a part starts depends on the form.
    InputFormat form = options.format;
    if (form == InputFormat::kAuto) {
      std::vector<unsigned char> first(kSniffLimit);
      const int64_t n = text(first.data(), first.size(), 0);
      if (n < 0 && !indexed) return FailRead();
      if (n >= 0)
        form = run_.reader.DecideFormAhead(first.data(), static_cast<size_t>(n), static_cast<size_t>(n) < first.size());
    }
    from = PartStart(text, textSize, options.part - 1, options.parts, form);
    to = PartStart(text, textSize, options.part, options.parts, form);
    BgzfIndex::Span span{};
    if (textFailed || (indexed && !index.Covering(from, to, span)))
      return Fail("cannot read", ("its index " + path_ + ".gzi does not match it").c_str());
    if (indexed) {
      // The whole blocks that hold the part: their text before and after it is dropped.
      window_ = TextWindow{true, sink, from - span.plainFrom, to - from, span.plainTo - span.plainFrom, 0};
      from = span.fileFrom;
      to = span.fileTo;
      sink = PlainSink{TakeWindow, this};
      headLen = 0;
    } else {
      // The magic bytes already read are the part's own only for the first part.
      headLen = from == 0 ? static_cast<size_t>(std::min<uint64_t>(to, headLen)) : 0;
    }
    if (::lseek(fd_, static_cast<off_t>(start_ + from + headLen), SEEK_SET) < 0) return FailRead();
  } else if (options.parts > 1) {
    run_.partByOffset = PartByOffset{true, total_, options.part, options.parts};
  }
  // An indexed part that holds no text reads nothing.
  const InputCodec decodeAs = indexed && from == to ? kUncompressed : codec;
  bgzf_.reset();
  // With workers, gzip made of BGZF blocks is decoded block by block on threads of its own.
  // (A part of a compressed file without its index keeps records by the bytes read, so it
  // reads in order.)
  if (decodeAs == kGzip && options.threads > 1 && (options.parts == 1 || indexed)) {
    bgzf_ = std::make_unique<BgzfInput>();
    if (!bgzf_->Start(options.threads, sink, size)) return Fail("cannot read", "the decoder could not start");
  } else if (!decoder_.Start(decodeAs, sink, size)) {
    return Fail("cannot read", "the decoder could not start");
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
  // The blocks of an indexed part decode to the text the index gives them.
  if (window_.on && window_.seen != window_.expected)
    return Fail("cannot read", ("its index " + path_ + ".gzi does not match it").c_str());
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
