#include "format/writer.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/message.h"
#include "base/settings.h"
#include "base/status.h"
#include "format/numpy.h"
#include "format/rows.h"
#include "io/files.h"
#include "model/options.h"

namespace {

constexpr uint64_t kWritebackStep = uint64_t{32} << 20;
constexpr char kCompressorFailed[] = "the compressor failed";

}  // namespace

ProfileWriter::ProfileWriter(Failure& failure) : failure_(failure) {}
ProfileWriter::~ProfileWriter() = default;

bool ProfileWriter::WriteBytes(const char* p, size_t n) {
  if (!WriteAll(fd_, p, n)) return false;
  written_ += n;
  if (written_ - writebackFrom_ >= kWritebackStep) {
    // Not for pipes and devices (it fails there, harmlessly): only started, never waited for.
    (void)::sync_file_range(fd_, static_cast<off_t>(writebackFrom_), static_cast<off_t>(written_ - writebackFrom_),
                            SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = written_;
  }
  return true;
}

// The profile cannot be written: the run fails, and what was written goes. The reason is
// the system's (errno) unless given.
void ProfileWriter::FailWith(const char* what, const char* reason) {
  const int cause = errno;
  KeepFailure(failure_, kExitFile, "-Error when writing the profile file!",
              CauseLine(what, path_, reason != nullptr ? reason : std::strerror(cause)));
  // Rows go to the caller's sink: nothing of ours to remove, and no more of them.
  if (fd_ >= 0 && !rows_) DiscardOutput(kProfileSlot, fd_);
  fd_ = -1;
  rowSink_ = nullptr;
}

// The settings of a run, for lines to fd.
void ProfileWriter::Start(const Options& options, int fd) {
  fd_ = fd;
  compressor_.Start(OutputCodec::kPlain, 1);
  written_ = writebackFrom_ = 0;
  lines_.Reset();
  lines_.Configure(options);
  lines_.WriteTo(this);
  rows_ = options.rows;
  numpy_.reset();
}

void ProfileWriter::UseInput(const std::string* path) {
  input_ = path;
  lines_.UseInput(path);
}

void ProfileWriter::Write(const char* p, size_t n, uint64_t lines, bool lasting) {
  if (rowSink_ != nullptr) {
    if (n > 0 && !(lasting ? rowSink_->TakeLasting(p, n, lines) : rowSink_->Take(p, n))) FailWith("cannot write");
    return;
  }
  // Once the run has failed, lines are dropped: the reader stops at its next step.
  if (fd_ < 0) return;
  if (numpy_) {
    if (!numpy_->Take(p, n)) FailWith("cannot write");
    return;
  }
  // Compressed when the profile's name says so.
  if (compressor_.Codec() != OutputCodec::kPlain) {
    compressed_.clear();
    if (!compressor_.Add(p, n, compressed_)) return FailWith("cannot write", kCompressorFailed);
    p = compressed_.data();
    n = compressed_.size();
  }
  if (!WriteBytes(p, n)) FailWith("cannot write");
}

void ProfileWriter::OpenProfile(const Options& options, const char* fo, ThreadPool* pool) {
  const bool standardOutput = std::strcmp(fo, "-") == 0;
  path_ = standardOutput ? "standard output" : fo;
  fd_ = standardOutput ? OpenStandardOutput(kProfileSlot) : OpenOutput(kProfileSlot, fo);
  if (fd_ < 0) return FailWith("cannot create");
  Start(options, fd_);
  if (options.output != OutputForm::kText) {
    numpy_ = std::make_unique<NumpyProfile>(options, options.output, fd_, input_);
    if (!numpy_->Start()) FailWith("cannot write");
    return;
  }
  if (!standardOutput && !compressor_.Start(OutputCodecFor(fo), options.threads, pool))
    return FailWith("cannot write", kCompressorFailed);
  // Parts of one input are concatenated: the first part carries the header row.
  if (options.layout == LayoutKind::kTable && options.part == 1) lines_.AppendHeaderRow();
}

void ProfileWriter::OpenRows(const Options& options, RowSink& sink) {
  path_ = "the rows";
  Start(options, -1);
  rowSink_ = &sink;
  placer_ = sink.PlacesLater() ? &sink : nullptr;
}

void ProfileWriter::CloseRows() {
  lines_.Flush();
  rowSink_ = placer_ = nullptr;
  rows_ = false;
}

void ProfileWriter::CloseProfile() {
  lines_.Flush();
  if (fd_ >= 0 && numpy_ && !numpy_->Finish()) return FailWith("cannot write");
  numpy_.reset();
  if (fd_ >= 0 && compressor_.Codec() != OutputCodec::kPlain) {
    compressed_.clear();
    if (!compressor_.Finish(compressed_)) return FailWith("cannot write", kCompressorFailed);
    if (!WriteBytes(compressed_.data(), compressed_.size())) return FailWith("cannot write");
  }
  const int fd = fd_;
  if (fd < 0) return;
  fd_ = -1;
  if (!CloseOutput(kProfileSlot, fd)) FailWith("cannot write");
}

void ProfileWriter::Discard(bool index) {
  if (fd_ >= 0 && !rows_) DiscardOutput(kProfileSlot, fd_);
  fd_ = -1;
  rowSink_ = placer_ = nullptr;
  rows_ = false;
  if (index) DiscardOutput(kIndexSlot, -1);
}

void ProfileWriter::PutInPlace() {
  // A signal between the two renames would leave a new index beside an old profile.
  HoldSignals(true);
  const Placement placed = PutBothInPlace();
  HoldSignals(false);
  errno = placed.error;
  switch (placed.failed) {
    case kPlacedBoth:
      return;
    case kFailedIndex:
      // Said by the index's owner: the profile stays as it was, with the old index.
      indexError_ = placed.error;
      return;
    case kFailedProfile:
      return FailWith("cannot write");
    case kSyncFailed:
      // The files are whole and where they belong; only their durability after a crash is in doubt.
      return KeepFailure(failure_, kExitFile, "-Error when writing the profile file!",
                         std::string("Tarvolin: the new outputs are in place and complete, but syncing their folder failed: ") +
                             std::strerror(placed.error));
  }
}
