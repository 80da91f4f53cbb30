#include "run/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/status.h"
#include "io/ahead.h"
#include "io/files.h"
#include "io/gzi.h"
#include "model/options.h"
#include "parse/parts.h"
#include "parse/records.h"
#include "parse/sniff.h"
#include "report/warnings.h"
#include "run/batch_run.h"
#include "run/run.h"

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

// Input that did not decode: why, as the decoder said (the BGZF threads' gzip only ever
// finds damage).
InputReader::RawEnd InputReader::Undecodable() const {
  return RawEnd{RawEnd::kDamaged, 0, bgzf_ ? Decoder::Fault::kDamaged : decoder_.LastFault()};
}

// Whether the text's rows cost more to format than their bytes to decode: a row of C
// columns against the bytes per row (records, or windows' steps) seen in the first text.
bool InputReader::FormattingBound(const AheadQueue::Chunk& first) const {
  const unsigned char* t = first.text.get();
  const size_t size = first.used;
  size_t headers = size > 0 && (t[0] == '>' || t[0] == '@') ? 1 : 0;
  for (const unsigned char* p = t;
       (p = static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(t + size - p)))) != nullptr;) {
    ++p;
    if (p < t + size && (*p == '>' || *p == '@')) ++headers;
  }
  const Options& o = run_.options;
  uint64_t rowBytes = headers == 0 ? size : size / headers;
  if (o.window > 0) rowBytes = std::min<uint64_t>(rowBytes, static_cast<uint64_t>(std::max<int64_t>(o.step, 1)));
  return 2 * run_.space.columns.size() > rowBytes;
}

// The decoding thread decodes straight into the queue's chunks.
unsigned char* InputReader::AheadRoom(void* self, size_t n) {
  return static_cast<InputReader*>(self)->aheadQueue_->Room(n);
}

// The decoding thread's pieces go to the queue, with the input bytes read by then.
void InputReader::TakeAhead(void* self, const unsigned char* p, size_t n) {
  InputReader& r = *static_cast<InputReader*>(self);
  if (!r.aheadQueue_->Put(p, n, r.aheadBytes_)) r.aheadStopped_ = true;
}

// Reads the raw input from at to `to` after the first headLen magic bytes of head_ (read
// by Open) and decodes it all; bytesRead counts what was read. Runs on the reader's
// thread, or on one of the run's threads ahead of it, so it touches nothing of the run: it
// says how it ended.
InputReader::RawEnd InputReader::ReadAndDecode(size_t headLen, uint64_t& at, uint64_t to, uint64_t& bytesRead,
                                               const std::function<bool()>& stopNow) {
  aheadStopped_ = false;
  const auto decode = [&](unsigned char* p, size_t n) { return bgzf_ ? bgzf_->Decode(p, n) : decoder_.Decode(p, n); };
  bytesRead += headLen;
  at += headLen;
  ends_.Take(head_, headLen);
  if (!decode(head_, headLen)) return Undecodable();
  for (;;) {
    if (at >= to || aheadStopped_ || stopNow()) break;
    const ssize_t n = ReadRaw(raw_.data(), static_cast<size_t>(std::min<uint64_t>(raw_.size(), to - at)));
    at += static_cast<uint64_t>(std::max<ssize_t>(n, 0));
    if (n < 0) return RawEnd{RawEnd::kReadError, errno};
    if (n == 0) break;
    bytesRead += static_cast<uint64_t>(n);
    ends_.Take(raw_.data(), static_cast<size_t>(n));
    if (!decode(raw_.data(), static_cast<size_t>(n))) return Undecodable();
  }
  if (aheadStopped_ || stopNow()) return RawEnd{RawEnd::kStopped, 0};
  if (!(bgzf_ ? bgzf_->Finish() : decoder_.Finish())) return Undecodable();
  return RawEnd{RawEnd::kEnd, 0};
}

// False, with the run failed, unless the input was read and decoded to its end.
bool InputReader::Ended(const RawEnd& end) {
  if (end.how == RawEnd::kReadError) {
    errno = end.error;
    FailRead();
  } else if (end.how == RawEnd::kDamaged && end.fault == Decoder::Fault::kOutOfMemory) {
    run_.Fail(kExitMemory, "-Error when allocating the memory!");
  } else if (end.how == RawEnd::kDamaged && end.fault == Decoder::Fault::kWindowTooLarge) {
    const std::string reason = std::string(CodecName(codec_)) + " data that needs a window of more than " +
                               std::to_string((size_t{1} << kMostWindowLog) >> 20) + " MiB";
    Fail("cannot read", reason.c_str());
  } else if (end.how == RawEnd::kDamaged) {
    FailDamaged();
  }
  return end.how == RawEnd::kEnd && !run_.Failed();
}

void InputReader::TakeBlock(void* self, const unsigned char* p, size_t n) {
  InputReader& r = *static_cast<InputReader*>(self);
  const uint64_t packed = r.run_.workers->ScannedPacked();
  r.run_.bytesRead += packed > 0 ? packed : n;
  r.plainSink_(p, n);
  r.run_.ShowProgress(false);
  // The pool reads on until the run's failure is set: a stop asked becomes one here.
  (void)r.run_.Failed();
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
  // The magic bytes are read on their own so that any buffer size sees all of them.
  headLen_ = 0;
  while (headLen_ < sizeof head_) {
    const ssize_t n = ReadRaw(head_ + headLen_, sizeof head_ - headLen_);
    if (n < 0) {
      FailRead();
      return 0;
    }
    if (n == 0) break;
    headLen_ += static_cast<size_t>(n);
  }
  codec_ = DetectCodec(head_, headLen_);
  const Options& options = run_.options;
  indexed_ = !run_.share.Whole() && codec_ == kGzip && path_ != "-" && ::access((path_ + ".gzi").c_str(), F_OK) == 0;
  // With workers, gzip whose first member has extra fields (BGZF's say their size) is
  // decoded block by block by threads of its own; other compressed input on one thread
  // ahead of the reader, which counts alone when that leaves it one thread. (A part of a
  // compressed file without its index reads in order.)
  const bool extra = headLen_ >= 4 && (head_[3] & 0x04) != 0;
  bgzfApart_ = codec_ == kGzip && extra && options.threads > 1 && (run_.share.Whole() || indexed_);
  decodeAhead_ = codec_ != kUncompressed && options.threads > 1 && !bgzfApart_;
  run_.countingThreads = decodeAhead_ ? options.threads - 1 : options.threads;
  return total_;
}

// A file's ends are read where they lie (its parts, and workers, read it out of order); a
// pipe's were kept as they passed.
void InputReader::WarnIfCutShort() {
  if (total_ > 0 && !ends_.Read(fd_, start_, total_)) return;
  if (ends_.CutShort()) Warn(run_.warnings, kWarnBgzfNoEnd, path_ == "-" ? "standard input" : "'" + path_ + "'");
}

// A part is refused where the whole input would be: every part of ordinary FASTA read in
// the default form would otherwise succeed, empty. The first bytes tell most inputs; when
// they hold headers and none of the default form, one further on would let the whole run
// succeed, and the rest is looked through (scanAll) before refusing.
bool InputReader::PartOfRefusedInput(const std::vector<unsigned char>& first, uint64_t textSize,
                                     const std::function<bool(HeaderScan&)>& scanAll) {
  const bool whole = first.size() < kSniffLimit || first.size() == textSize;
  if (!OnlyOtherHeaders(first.data(), first.size(), whole)) return false;
  HeaderScan scan;
  // A read error is left to the reading, which tells it.
  if (!whole && (!scanAll(scan) || scan.FoundDefault())) return false;
  Fail("cannot read", kNoDefaultHeaderCause);
  return true;
}

int64_t InputReader::LinesBeforePart() {
  if (partTextFrom_ == 0) return 0;
  if (!indexed_) return LinesBefore(PlainTextAt(fd_, start_), partTextFrom_);
  BgzfIndex index;
  std::string why;
  if (!index.Load(fd_, total_, path_ + ".gzi", why)) return -1;
  return LinesBefore([&](unsigned char* buf, size_t n, uint64_t offset) { return index.ReadAt(buf, n, offset); },
                     partTextFrom_);
}

void InputReader::Close() {
  if (fd_ != STDIN_FILENO && fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void InputReader::Fail(const char* what, const char* reason, int osError) {
  const std::string named = path_ == "-" ? "standard input" : path_;
  run_.Fail(kExitFile, "-Error when reading the sequence file!", CauseLine(what, named, reason), osError, path_);
}
