#include "threads.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "blocks.h"
#include "count.h"
#include "files.h"
#include "input.h"
#include "kmer.h"
#include "names.h"
#include "output.h"
#include "records.h"
#include "state.h"
#include "status.h"
#include "warnings.h"
#include "windows.h"

size_t egShareMin = 4096;
size_t egBatchBases = size_t{1} << 19;

namespace {

// What a job is: a whole record; a piece of a long record whose counts the writer sums
// (the last one writes the line); or a piece of a long record cut into windows.
// Or a range of whole records, which the worker parses itself.
enum JobKind { kWhole, kPiece, kLastPiece, kWindows, kLastWindows, kRange };

// A run of a job's bases: at `shared` in a block, or at `at` in the batch's own copied bases.
struct Span {
  const unsigned char* shared;
  Block* block;  // the block `shared` lies in
  size_t at;
  size_t length;
};

struct Job {
  JobKind kind;
  size_t nameAt, nameLength;  // in the batch's names
  size_t spanFrom, spanTo;    // its bases: the batch's spans [spanFrom, spanTo)
  size_t owned;               // bases of the piece not counted again by the next one
  int64_t offset;             // position of the piece's first base in its record
  int64_t recordLength;       // the record's length (whole records and last pieces)
  bool noted;                 // the record's name goes to the duplicate check (its last job)
  uint64_t skippedOthers;     // bases outside ACGTacgt in the gap before the piece, which no window holds
  size_t countsAt;            // pieces: where its column counts are in the batch's counts; ranges: its RangeJob
  uint64_t lineBase;          // ranges: the lines the reader read itself before it
};

// A range's warnings: the reader's held back before it, and those the worker found in it.
struct RangeJob {
  WarningTally before;
  RangeFound found;
};

// What a worker found for a job, apart from its lines. Kept apart from the jobs, which the
// reader fills again later: a worker's writes would make the reader wait for their lines.
struct JobResult {
  size_t outTo;               // its lines end here in the batch's text
  uint64_t others;            // owned bases outside ACGTacgt
  uint64_t nameHash;          // noted jobs: the hash of the record's name
};

struct Batch {
  std::string names;
  std::string bases;            // copied bases
  std::vector<Span> spans;
  std::vector<Block*> blocks;   // the blocks its spans lie in, each once
  size_t baseCount = 0;         // bases in its spans
  std::vector<Job> jobs;
  std::vector<JobResult> results;  // one per job, by the worker
  std::vector<char> text;       // the jobs' lines, in order: its first textLength bytes
  size_t textLength = 0;
  std::vector<int64_t> counts;  // pieces: counts per column
  std::vector<RangeJob> ranges;
  uint64_t lines = 0;
  bool done = false;
};

int gWorkers;                                   // worker threads of this run (0: none)
std::vector<std::thread> gThreads;
std::mutex gMutex;
std::condition_variable gWork;                  // a batch is queued, or the run ends
std::condition_variable gDone;                  // a batch is done
std::deque<Batch*> gQueue;                      // batches no worker has taken yet
std::deque<std::unique_ptr<Batch>> gInFlight;   // batches handed on and not yet written, in order
std::vector<std::unique_ptr<Batch>> gSpare;     // written batches, for reuse
bool gStopping;
BlockPool gBlocks(gMutex, gWork);                // the blocks of plain input the batches share

std::unique_ptr<Batch> gFilling;                // the batch the reader fills
size_t gTextEstimate;                           // its estimated text
size_t gRecordSpan;                             // the current record's (or piece's) first span in the batch
size_t gRecordCopyAt;                           // the batch's copied bases when it started
size_t gRecordBases;                            // its bases so far
int64_t gPieceOffset;                           // that start's position in the record
int64_t gDropUntil;                             // bases of the record before this position belong to no window
bool gRecordCut;                                // the current record was cut into pieces
uint64_t gSkippedOthers;                        // bases outside ACGTacgt dropped since the last piece

// The writer's running state for records cut into pieces.
std::vector<int64_t> gPieceSum;                 // summed counts per identifier
uint64_t gPieceOthers;
uint64_t gRangeLines;                           // lines of the ranges written
uint64_t gRangeBytes;                           // their bytes
uint64_t gRangeRecords;                         // their records


// What each worker owns: its counter and its table of counts, and the job it runs (for
// the window lines' names).
struct Worker {
  std::vector<int64_t> counts;
  Counter counter;
  WindowCounter windows;
  LineFormatter lines;
  RecordParser parser;  // for ranges
  const Job* job = nullptr;
  const Batch* batch = nullptr;
  std::string windowName;
};

size_t LineBytes() { return egColumns.size() * 9 + 64; }

// The longest piece of a record: its bases, and with windows also its text, stay within a batch.
size_t PieceLimit() {
  // Each piece ends with a fold of the counter's tables: long pieces make it rare.
  if (egWindow == 0) return 4 * egBatchBases;
  const size_t windows = std::max<size_t>(1, 2 * egBatchBases / LineBytes());
  const auto window = static_cast<size_t>(egWindow);
  return std::max(window, std::min(egBatchBases, (windows - 1) * static_cast<size_t>(egStep) + window));
}

void WindowLine(void* context, int64_t start, int64_t* counts) {
  Worker& w = *static_cast<Worker*>(context);
  const Job& j = *w.job;
  WindowName(w.windowName, std::string_view(w.batch->names).substr(j.nameAt, j.nameLength), j.offset + start);
  w.lines.Write(w.windowName, counts, egWindow, false);
}

const unsigned char* SpanBases(const Batch& b, const Span& s) {
  return s.shared != nullptr ? s.shared : reinterpret_cast<const unsigned char*>(b.bases.data()) + s.at;
}

// Bases outside ACGTacgt in the job's bases from position from on.
uint64_t OthersFrom(const Batch& b, const Job& j, size_t from) {
  uint64_t others = 0;
  for (size_t i = j.spanFrom; i < j.spanTo; ++i) {
    const Span& s = b.spans[i];
    if (from < s.length) others += CountOthers(SpanBases(b, s) + from, s.length - from);
    from -= std::min(from, s.length);
  }
  return others;
}

// Counts the job and writes its lines; returns its owned bases outside ACGTacgt.
uint64_t RunJob(Worker& w, Batch& b, const Job& j) {
  if (j.kind == kRange) {
    const Span& s = b.spans[j.spanFrom];
    w.parser.ParseRange(SpanBases(b, s), s.length, b.ranges[j.countsAt].found, w.counter, w.lines);
    return 0;
  }
  w.job = &j;
  w.batch = &b;
  w.counter.Start();
  for (size_t i = j.spanFrom; i < j.spanTo; ++i) w.counter.Add(SpanBases(b, b.spans[i]), b.spans[i].length);
  int64_t* counts = w.counter.Finish();
  const uint64_t others = j.skippedOthers + w.counter.Others() - OthersFrom(b, j, j.owned);
  if (j.kind == kWhole && egWindow == 0) {
    w.lines.Write(std::string_view(b.names).substr(j.nameAt, j.nameLength), counts, j.recordLength);
  } else if (j.kind == kPiece || j.kind == kLastPiece) {
    size_t at = j.countsAt;
    for (const int c : egColumns) b.counts[at++] = counts[c];
    ClearCounts(counts);
  }
  return others;
}

void RunBatch(Worker& w, Batch& b) {
  b.results.resize(b.jobs.size());
  for (size_t i = 0; i < b.jobs.size(); ++i) {
    const Job& j = b.jobs[i];
    const uint64_t others = RunJob(w, b, j);
    const uint64_t hash = j.noted ? NameHash(std::string_view(b.names).substr(j.nameAt, j.nameLength)) : 0;
    b.results[i] = {w.lines.Bytes(), others, hash};
  }
  b.lines = w.lines.TakeLines(b.text, b.textLength);
}

// Counting comes first: a worker with no batch reads ahead for the reader, which reads
// what no worker has taken when it gets there.
void Work() {
  Worker w;
  w.counts.assign(static_cast<size_t>(egFreqSize), 0);
  w.counter.Into(w.counts.data());
  w.windows.sink = WindowLine;
  w.windows.context = &w;
  if (egCountPlain) w.counter.UseWindows(&w.windows);
  w.lines.Collect();
  std::unique_lock<std::mutex> lock(gMutex);
  for (;;) {
    gWork.wait(lock, [] { return gStopping || gBlocks.HasReads() || !gQueue.empty(); });
    if (gQueue.empty() && gBlocks.HasReads()) {
      Block* block = gBlocks.TakeRead();
      lock.unlock();
      gBlocks.ReadBlock(*block);
      lock.lock();
      gBlocks.MarkRead(block);
      continue;
    }
    if (gQueue.empty()) return;
    Batch* b = gQueue.front();
    gQueue.pop_front();
    lock.unlock();
    RunBatch(w, *b);
    lock.lock();
    b->done = true;
    gDone.notify_all();
  }
}

// What a range found besides its lines, counted as if its records had been read here.
void WriteRange(RangeJob& r, const Job& j) {
  MergeWarnings(r.before, gRangeLines);
  MergeWarnings(r.found.warnings, gRangeLines + j.lineBase);
  gRangeLines += r.found.lines;
  gRangeBytes += j.owned;
  gRangeRecords += r.found.records;
  const RangeFound& f = r.found;
  NoteHashedNames(f.hashes.data(), f.nameEnds.data(), f.names, f.hashes.size());
}

// The writer: the batch's lines in order, with the lines of records cut into pieces.
void WriteBatch(Batch& b) {
  const bool warnOthers = egSkip == SkipKind::kNone;
  size_t appended = 0;  // the workers' lines before this are written
  // The filter's words for the names are fetched a few jobs ahead of noting them.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < std::min(kAhead, b.jobs.size()); ++i)
    if (b.jobs[i].noted) ExpectHash(b.results[i].nameHash);
  for (size_t i = 0; i < b.jobs.size(); ++i) {
    const Job& j = b.jobs[i];
    const std::string_view name = std::string_view(b.names).substr(j.nameAt, j.nameLength);
    if (i + kAhead < b.jobs.size() && b.jobs[i + kAhead].noted) ExpectHash(b.results[i + kAhead].nameHash);
    if (j.noted) NoteHashedName(b.results[i].nameHash, name);
    if (j.kind == kRange) WriteRange(b.ranges[j.countsAt], j);
    gPieceOthers += b.results[i].others;
    if (j.kind == kPiece || j.kind == kLastPiece) {
      size_t at = j.countsAt;
      for (const int c : egColumns) gPieceSum[static_cast<size_t>(c)] += b.counts[at++];
    }
    if (j.kind == kLastPiece) {
      WriterLines().Append(b.text.data() + appended, b.results[i].outTo - appended, 0);
      appended = b.results[i].outTo;
      WriterLines().Write(name, gPieceSum.data(), j.recordLength);
    }
    if (j.kind == kWhole || j.kind == kLastPiece || j.kind == kLastWindows) {
      if (gPieceOthers > 0 && warnOthers) Warn(kWarnOtherBases, std::string("'").append(name).append("'"), gPieceOthers);
      gPieceOthers = 0;
    }
  }
  WriterLines().Append(b.text.data() + appended, b.textLength - appended, b.lines);
}

void WriteOldest() {
  std::unique_ptr<Batch> b;
  {
    std::unique_lock<std::mutex> lock(gMutex);
    gDone.wait(lock, [] { return gInFlight.front()->done; });
    b = std::move(gInFlight.front());
    gInFlight.pop_front();
  }
  WriteBatch(*b);
  for (Block* block : b->blocks) gBlocks.Release(block);
  b->blocks.clear();
  gSpare.push_back(std::move(b));
}

std::unique_ptr<Batch> NewBatch() {
  std::unique_ptr<Batch> b;
  if (!gSpare.empty()) {
    b = std::move(gSpare.back());
    gSpare.pop_back();
  } else {
    b = std::make_unique<Batch>();
  }
  b->names.clear();
  b->bases.clear();
  b->spans.clear();
  b->baseCount = 0;
  b->jobs.clear();
  b->counts.clear();
  b->ranges.clear();
  b->done = false;
  return b;
}

// Adds n bases at p to the filling batch: left in `block` (which the batch then holds),
// or copied, next to the run before when that is a copy of the same record.
void AddBases(const unsigned char* p, size_t n, Block* block) {
  Batch& b = *gFilling;
  if (block != nullptr) {
    b.spans.push_back({p, block, 0, n});
    if (b.blocks.empty() || b.blocks.back() != block) {
      b.blocks.push_back(block);
      ++block->holders;
    }
  } else if (b.spans.size() > gRecordSpan && b.spans.back().shared == nullptr) {
    b.spans.back().length += n;
    b.bases.append(reinterpret_cast<const char*>(p), n);
  } else {
    b.spans.push_back({nullptr, nullptr, b.bases.size(), n});
    b.bases.append(reinterpret_cast<const char*>(p), n);
  }
  b.baseCount += n;
  gRecordBases += n;
}

// The reader's bases: a long run inside the block being scanned is left there.
void AppendBases(const unsigned char* p, size_t n) {
  Block* block = gBlocks.Scanning();
  const bool inBlock = block != nullptr && p >= block->data && p + n <= block->data + block->size;
  AddBases(p, n, n >= egShareMin && inBlock ? block : nullptr);
}

// Starts the next batch with the last `carry` bases of the filling one.
void CarryBases(const Batch& from, size_t carry) {
  size_t i = from.spans.size();
  size_t skip = 0;
  for (size_t need = carry; need > 0;) {
    --i;
    skip = from.spans[i].length > need ? from.spans[i].length - need : 0;
    need -= from.spans[i].length - skip;
  }
  for (; i < from.spans.size(); ++i, skip = 0) {
    const Span& s = from.spans[i];
    AddBases(SpanBases(from, s) + skip, s.length - skip, s.block);
  }
}

// Hands the filling batch to the workers (its last `carry` bases start the next one) and
// writes the oldest batches while too many are in flight.
void HandOn(size_t carry) {
  std::unique_ptr<Batch> next = NewBatch();
  std::swap(next, gFilling);
  gRecordSpan = 0;
  gRecordCopyAt = 0;
  gRecordBases = 0;
  // A piece's last bases are counted again at the start of the next one.
  if (carry > 0) CarryBases(*next, carry);
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gQueue.push_back(next.get());
    gInFlight.push_back(std::move(next));
  }
  gWork.notify_one();
  gTextEstimate = 0;
  while (gInFlight.size() > static_cast<size_t>(gWorkers + 2)) WriteOldest();
}

void AddJob(JobKind kind, const std::string& name, size_t owned, int64_t recordLength, bool noted = false) {
  Batch& b = *gFilling;
  // Filled where it lies: a copy through the stack stalled on its own stores.
  Job& j = b.jobs.emplace_back();
  j.kind = kind;
  j.nameAt = b.names.size();
  j.nameLength = name.size();
  b.names += name;
  j.spanFrom = gRecordSpan;
  j.spanTo = b.spans.size();
  j.owned = owned;
  j.offset = gPieceOffset;
  j.recordLength = recordLength;
  j.noted = noted;
  j.skippedOthers = gSkippedOthers;
  gSkippedOthers = 0;
  if (kind == kPiece || kind == kLastPiece) {
    j.countsAt = b.counts.size();
    b.counts.resize(b.counts.size() + egColumns.size());
  } else {
    j.countsAt = 0;
  }
}

size_t WindowsIn(size_t bases) {
  return bases < static_cast<size_t>(egWindow) ? 0 : (bases - static_cast<size_t>(egWindow)) / static_cast<size_t>(egStep) + 1;
}

// Cuts the current record's bases so far into a piece, handed on with this batch.
void CutPiece(const std::string& name) {
  const size_t length = gRecordBases;
  size_t next = 0;  // where the next piece starts, relative to this one
  if (egWindow > 0) {
    const size_t windows = WindowsIn(length);
    if (windows == 0) return;
    next = windows * static_cast<size_t>(egStep);
    AddJob(kWindows, name, std::min(next, length), 0);
  } else {
    if (length <= static_cast<size_t>(egKMer)) return;
    next = length - static_cast<size_t>(egKMer);
    AddJob(kPiece, name, next, 0);
  }
  gRecordCut = true;
  HandOn(length - std::min(next, length));
  gPieceOffset += static_cast<int64_t>(next);
  gDropUntil = gPieceOffset;
}

// The workers stop without their work being written: the run has failed, or the process
// ends; nothing they use is torn down under them and no waiting thread keeps it alive.
void StopThreads() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gStopping = true;
    gQueue.clear();
    gBlocks.ClearReads();
  }
  gWork.notify_all();
  for (auto& t : gThreads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
}

}  // namespace

bool WorkersActive() { return gWorkers > 0; }

void StartWorkers() {
  gWorkers = egThreads > 1 ? egThreads : 0;
  if (gWorkers == 0) return;
  static const bool stopAtExit = std::atexit(StopThreads) == 0;
  (void)stopAtExit;
  gStopping = false;
  gFilling = NewBatch();
  gTextEstimate = 0;
  gRecordSpan = 0;
  gRecordCopyAt = 0;
  gRecordBases = 0;
  gPieceOffset = 0;
  gDropUntil = 0;
  gRecordCut = false;
  gSkippedOthers = 0;
  gPieceSum.assign(static_cast<size_t>(egFreqSize), 0);
  gPieceOthers = 0;
  gRangeLines = 0;
  gRangeBytes = 0;
  gRangeRecords = 0;
  for (int i = 0; i < gWorkers; ++i) gThreads.emplace_back(Work);
}

namespace {

// The workers have stopped: everything of their run goes.
void ForgetWorkers() {
  gThreads.clear();
  gInFlight.clear();
  gFilling.reset();
  gSpare.clear();
  gBlocks.Clear();
  gWorkers = 0;
}

}  // namespace

uint64_t FinishWorkers() {
  if (gWorkers == 0) return 0;
  if (!gFilling->jobs.empty()) HandOn(0);
  while (!gInFlight.empty()) WriteOldest();
  StopThreads();
  ForgetWorkers();
  return gRangeLines;
}

void AbandonWorkers() {
  if (gWorkers == 0) return;
  StopThreads();
  ForgetWorkers();
}

uint64_t AverageRecordBytes(uint64_t ownBytes, uint64_t ownRecords) {
  return (ownBytes + gRangeBytes) / std::max<uint64_t>(1, ownRecords + gRangeRecords) + 1;
}

uint64_t RangeBytes(uint64_t recordBytes) {
  const uint64_t records = std::max<uint64_t>(1, 2 * egBatchBases / LineBytes());
  return std::min<uint64_t>(records * recordBytes, kBlockBuffers * std::max<size_t>(egReadBufferSize, 1));
}

bool InSharedBlock(const unsigned char* p, const unsigned char* end) { return gBlocks.InScanned(p, end); }

int64_t ReadShared(int fd, bool atOffsets, uint64_t from, uint64_t to, void (*take)(const unsigned char* p, size_t n)) {
  return gBlocks.Read(fd, atOffsets, from, to, static_cast<size_t>(gWorkers) + 2, take);
}

void BatchRange(const unsigned char* p, size_t n, uint64_t lineBase, WarningTally& before) {
  Batch& b = *gFilling;
  AddBases(p, n, gBlocks.Scanning());
  Job& j = b.jobs.emplace_back();
  j.kind = kRange;
  j.nameAt = j.nameLength = 0;
  j.spanFrom = gRecordSpan;
  j.spanTo = b.spans.size();
  j.owned = n;
  j.offset = 0;
  j.recordLength = 0;
  j.noted = false;
  j.skippedOthers = 0;
  j.countsAt = b.ranges.size();
  j.lineBase = lineBase;
  std::swap(b.ranges.emplace_back().before, before);
  gRecordSpan = b.spans.size();
  gRecordCopyAt = b.bases.size();
  gRecordBases = 0;
  // A range is sized to make about a batch's lines by itself.
  HandOn(0);
}

void BatchBases(const unsigned char* p, size_t n, int64_t pos, const std::string& name, bool mayCut) {
  if (pos < gDropUntil) {
    const auto skip = static_cast<size_t>(std::min<int64_t>(gDropUntil - pos, static_cast<int64_t>(n)));
    gSkippedOthers += CountOthers(p, skip);
    p += skip;
    n -= skip;
  }
  const size_t limit = PieceLimit();
  while (n > 0) {
    const size_t length = gRecordBases;
    const size_t take = mayCut ? std::min(n, limit > length ? limit - length : 1) : n;
    AppendBases(p, take);
    p += take;
    n -= take;
    if (mayCut && length + take >= limit) {
      const int64_t before = gPieceOffset;
      CutPiece(name);
      // Bases of a gap between windows that were already appended are not counted.
      if (gPieceOffset > before + static_cast<int64_t>(length + take)) {
        const int64_t skip =
            std::min<int64_t>(gPieceOffset - before - static_cast<int64_t>(length + take), static_cast<int64_t>(n));
        gSkippedOthers += CountOthers(p, static_cast<size_t>(skip));
        p += skip;
        n -= static_cast<size_t>(skip);
      }
    }
  }
}

void BatchRecordEnd(const std::string& name, int64_t length, bool write, bool noted) {
  Batch& b = *gFilling;
  const size_t bases = gRecordBases;
  if (!write) {
    b.spans.resize(gRecordSpan);
    b.bases.resize(gRecordCopyAt);
    b.baseCount -= bases;
  } else {
    const JobKind kind = egWindow > 0 ? (gRecordCut ? kLastWindows : kWhole) : (gRecordCut ? kLastPiece : kWhole);
    AddJob(kind, name, bases, length, noted);
    gTextEstimate += egWindow > 0 ? WindowsIn(bases) * LineBytes() : LineBytes();
  }
  gRecordSpan = b.spans.size();
  gRecordCopyAt = b.bases.size();
  gRecordBases = 0;
  gPieceOffset = 0;
  gDropUntil = 0;
  gRecordCut = false;
  gSkippedOthers = 0;
  if (b.baseCount >= egBatchBases || gTextEstimate >= 2 * egBatchBases) HandOn(0);
}
