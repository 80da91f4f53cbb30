// A run with workers: what each worker does with a batch, and the writer that puts their
// lines out in input order. The thin routines at the end are the reader's way in.
#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>
#include <string_view>
#include <vector>

#include "count/count.h"
#include "count/windows.h"
#include "format/output.h"
#include "format/rows.h"
#include "format/writer.h"
#include "parse/records.h"
#include "report/names.h"
#include "run/batch_run.h"
#include "run/run.h"

namespace {

// What each worker owns: its counter and its table of counts, its lines, its parser for
// ranges, and the job it runs (for the window lines' names).
struct Worker {
  explicit Worker(const Options& run) : options(run), space(run.Space()) {
    counts.assign(static_cast<size_t>(space.slots), 0);
    counter.UseKernels(run.tuning.kernels);
    counter.UseSpace(space);
    counter.Into(counts.data());
    counter.UseTally(run.Tally());
    counter.UseSkip(run.skip);
    counter.UseLastKmer(run.lastKmer);
    counter.DeriveFrom(run.tuning.deriveMin);
    windows.Configure(run);
    windows.sink = WindowLine;
    windows.context = this;
    if (run.window > 0) counter.UseWindows(&windows);
    lines.Configure(run);
    lines.Collect();
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  static void WindowLine(void* context, int64_t start, int64_t* counts) {
    Worker& w = *static_cast<Worker*>(context);
    const Job& j = *w.job;
    const std::string_view record = std::string_view(w.batch->names).substr(j.nameAt, j.nameLength);
    WindowName(w.windowName, record, j.offset + start, w.options.window);
    w.lines.Write(w.windowName, counts, w.options.window, false);
  }

  const Options& options;
  const KmerSpace& space;
  std::vector<int64_t> counts;
  Counter counter;
  WindowCounter windows;
  LineFormatter lines;
  RangeParser parser;  // for ranges
  const Job* job = nullptr;
  const Batch* batch = nullptr;
  std::string windowName;
};

// Bases outside ACGTacgt in the job's bases from position from on.
uint64_t OthersFrom(const Kernels& kernels, const Batch& b, const Job& j, size_t from) {
  uint64_t others = 0;
  for (size_t i = j.spanFrom; i < j.spanTo; ++i) {
    const Span& s = b.spans[i];
    if (from < s.length) others += CountOthers(kernels, b.Bases(s) + from, s.length - from);
    from -= std::min(from, s.length);
  }
  return others;
}

// Counts the job and writes its lines; returns its owned bases outside ACGTacgt.
uint64_t RunJob(Worker& w, Batch& b, const Job& j) {
  if (j.kind == kRange) {
    // The range's records are whole, and of lengths found as they are read.
    w.counter.OwnUpTo(-1);
    w.counter.Expect(-1);
    const Span& s = b.spans[j.spanFrom];
    RangeJob& range = b.ranges[j.countsAt];
    w.parser.Parse(w.options, range.form, b.Bases(s), s.length, range.found, w.counter, w.lines);
    return 0;
  }
  w.job = &j;
  w.batch = &b;
  w.counter.OwnUpTo(j.kind == kPiece ? static_cast<int64_t>(j.owned) : -1);
  int64_t bases = 0;
  for (size_t i = j.spanFrom; i < j.spanTo; ++i) bases += static_cast<int64_t>(b.spans[i].length);
  w.counter.Expect(bases);
  w.counter.Start();
  for (size_t i = j.spanFrom; i < j.spanTo; ++i) w.counter.Add(b.Bases(b.spans[i]), b.spans[i].length);
  int64_t* counts = w.counter.Finish();
  const uint64_t others = j.skippedOthers + w.counter.Others() - OthersFrom(w.options.tuning.kernels, b, j, j.owned);
  if (j.kind == kWhole && w.options.window == 0) {
    w.lines.Write(std::string_view(b.names).substr(j.nameAt, j.nameLength), counts, j.recordLength);
  } else if (j.kind == kPiece || j.kind == kLastPiece) {
    size_t at = j.countsAt;
    for (const int c : w.space.summed) b.counts[at++] = counts[c];
    ClearCounts(w.space, counts);
  }
  return others;
}

// Lines of a batch handed to a sink that places rows later are read by it until placed:
// before the batch's text is reused its rows are placed, by this worker.
void RunBatch(Worker& w, Batch& b, const ProfileWriter& writer) {
  if (RowSink* placer = writer.Placer(); placer != nullptr && !b.text.empty())
    placer->Place(b.text.data(), b.text.data() + b.text.size());
  b.results.resize(b.jobs.size());
  for (size_t i = 0; i < b.jobs.size(); ++i) {
    const Job& j = b.jobs[i];
    const uint64_t others = RunJob(w, b, j);
    const uint64_t hash = j.noted ? NameHash(std::string_view(b.names).substr(j.nameAt, j.nameLength)) : 0;
    b.results[i] = {w.lines.Bytes(), w.lines.Collected(), others, hash};
  }
  b.lines = w.lines.TakeLines(b.text, b.textLength);
  w.lines.TakeRowWarnings(b.rowWarnings);
}

}  // namespace

BatchRun::BatchRun(Run& run)
    : run_(run),
      options_(run.options),
      space_(run.space),
      workers_(run.countingThreads),
      blocks_(run.Pool()->Mutex(), run.Pool()->WorkSignal(), run.options.tuning.readBufferSize,
              run.options.tuning.kernels, run.failure) {
  const Options& options = options_;
  filling_ = pipeline_.Fresh();
  pieceSum_.assign(static_cast<size_t>(space_.slots), 0);
  // Counting comes first: a worker with no batch reads ahead for the reader, which reads
  // what no worker has taken when it gets there.
  OrderedPipeline<Batch>::Idle readAhead{
      [this] { return blocks_.HasReads(); },
      [this](std::unique_lock<std::mutex>& lock) {
        Block* block = blocks_.TakeRead();
        lock.unlock();
        blocks_.ReadBlock(*block);
        lock.lock();
        blocks_.MarkRead(block);
      }};
  // Workers already started stop before the blocks they may read go, when a later one
  // cannot be started.
  try {
    pipeline_.Start(
        *run.Pool(),
        [&options, input = &run.inputName, writer = &run.writer] {
          auto worker = std::make_shared<Worker>(options);
          worker->lines.UseInput(input);
          return [worker, writer](Batch& b) { RunBatch(*worker, b, *writer); };
        },
        [this](Batch& b) {
          WriteBatch(b);
          for (Block* block : b.blocks) blocks_.Release(block);
          b.blocks.clear();
        },
        readAhead);
  } catch (...) {
    pipeline_.Stop();
    throw;
  }
}

// What a range found besides its lines, counted as if its records had been read here.
void BatchRun::WriteRange(RangeJob& r, const Job& j) {
  MergeWarnings(run_.warnings, r.before, rangeLines_);
  MergeWarnings(run_.warnings, r.found.warnings, rangeLines_ + j.lineBase);
  rangeLines_ += r.found.lines;
  rangeBytes_ += j.owned;
  rangeRecords_ += r.found.records;
  const RangeFound& f = r.found;
  run_.names.NoteHashedNames(f.hashes.data(), f.nameEnds.data(), f.names, f.hashes.size());
}

// The writer: the batch's lines in order, with the lines of records cut into pieces.
void BatchRun::WriteBatch(Batch& b) {
  const bool warnOthers = options_.skip == SkipKind::kNone;
  LineFormatter& out = run_.writer.Lines();
  NameCheck& names = run_.names;
  size_t appended = 0;  // the workers' lines before this are written
  uint64_t linesAppended = 0;
  // The filter's words for the names are fetched a few jobs ahead of noting them.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < std::min(kAhead, b.jobs.size()); ++i)
    if (b.jobs[i].noted) names.ExpectHash(b.results[i].nameHash);
  for (size_t i = 0; i < b.jobs.size(); ++i) {
    const Job& j = b.jobs[i];
    const std::string_view name = std::string_view(b.names).substr(j.nameAt, j.nameLength);
    if (i + kAhead < b.jobs.size() && b.jobs[i + kAhead].noted) names.ExpectHash(b.results[i + kAhead].nameHash);
    if (j.noted) names.NoteHashed(b.results[i].nameHash, name);
    if (j.kind == kRange) WriteRange(b.ranges[j.countsAt], j);
    pieceOthers_ += b.results[i].others;
    if (j.kind == kPiece || j.kind == kLastPiece) {
      size_t at = j.countsAt;
      for (const int c : space_.summed) pieceSum_[static_cast<size_t>(c)] += b.counts[at++];
    }
    if (j.kind == kLastPiece) {
      out.Append(b.text.data() + appended, b.results[i].outTo - appended, b.results[i].linesTo - linesAppended, true);
      appended = b.results[i].outTo;
      linesAppended = b.results[i].linesTo;
      out.Write(name, pieceSum_.data(), j.recordLength);
      // A record's last piece is the first job of its batch.
      out.TakeRowWarnings(run_.warnings);
    }
    if (j.kind == kWhole || j.kind == kLastPiece || j.kind == kLastWindows) {
      if (pieceOthers_ > 0 && warnOthers) Warn(run_.warnings, kWarnOtherBases, std::string("'").append(name).append("'"), pieceOthers_);
      pieceOthers_ = 0;
    }
  }
  out.Append(b.text.data() + appended, b.textLength - appended, b.lines - linesAppended, true);
  MergeWarnings(run_.warnings, b.rowWarnings, 0);
}

void BatchRun::SettleRows() {
  if (RowSink* placer = run_.writer.Placer(); placer != nullptr) placer->Settle();
}

uint64_t BatchRun::Finish() {
  if (!filling_->jobs.empty()) HandOn(0);
  pipeline_.Drain();
  SettleRows();
  blocks_.Rewind();
  // The workers wait for a list's next input, which starts from nothing of this one.
  filling_->Clear();
  recordSpan_ = recordCopyAt_ = recordBases_ = textEstimate_ = 0;
  pieceOffset_ = dropUntil_ = 0;
  recordCut_ = false;
  skippedOthers_ = 0;
  return std::exchange(rangeLines_, 0);
}

uint64_t BatchRun::AverageRecordBytes(uint64_t ownBytes, uint64_t ownRecords) const {
  return (ownBytes + rangeBytes_) / std::max<uint64_t>(1, ownRecords + rangeRecords_) + 1;
}

uint64_t BatchRun::RangeBytes(uint64_t recordBytes) const {
  const uint64_t records = std::max<uint64_t>(1, 2 * options_.tuning.batchBases / LineBytes());
  return std::min<uint64_t>(records * recordBytes, kBlockBuffers * std::max<size_t>(options_.tuning.readBufferSize, 1));
}

int64_t BatchRun::ReadShared(int fd, bool atOffsets, uint64_t from, uint64_t to, TakeBytes take) {
  return blocks_.Read(fd, atOffsets, from, to, static_cast<size_t>(workers_) + 2, take);
}

int64_t BatchRun::ReadSharedBgzf(int fd, uint64_t from, uint64_t to, TakeBytes take, uint64_t* resume,
                                 bool wholeBlocks) {
  return blocks_.ReadBgzf(fd, from, to, static_cast<size_t>(workers_) * 3 + 2, take, resume, wholeBlocks);
}
