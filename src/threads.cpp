#include "threads.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "count.h"
#include "kmer.h"
#include "output.h"
#include "state.h"
#include "warnings.h"
#include "windows.h"

size_t egBatchBases = size_t{1} << 19;

namespace {

// What a job is: a whole record; a piece of a long record whose counts the writer sums
// (the last one writes the line); or a piece of a long record cut into windows.
enum JobKind { kWhole, kPiece, kLastPiece, kWindows, kLastWindows };

struct Job {
  JobKind kind;
  size_t nameAt, nameLength;  // in the batch's names
  size_t seqAt, seqLength;    // in the batch's bases
  size_t owned;               // bases of the piece not counted again by the next one
  int64_t offset;             // position of the piece's first base in its record
  int64_t recordLength;       // the record's length (whole records and last pieces)
  size_t outFrom, outTo;      // its lines in the batch's text
  uint64_t others;            // owned bases outside ACGTacgt
  uint64_t skippedOthers;     // such bases in the gap before the piece, which no window holds
  size_t countsAt;            // pieces: where its column counts are in the batch's counts
};

struct Batch {
  std::string names;
  std::string bases;
  std::vector<Job> jobs;
  std::string text;             // the jobs' lines, in order
  std::vector<int64_t> counts;  // pieces: counts per column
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

std::unique_ptr<Batch> gFilling;                // the batch the reader fills
size_t gTextEstimate;                           // its estimated text
size_t gRecordAt;                               // where the current record (or piece) starts in its bases
int64_t gPieceOffset;                           // that start's position in the record
int64_t gDropUntil;                             // bases of the record before this position belong to no window
bool gRecordCut;                                // the current record was cut into pieces
uint64_t gSkippedOthers;                        // bases outside ACGTacgt dropped since the last piece

// The writer's running state for records cut into pieces.
std::vector<int64_t> gPieceSum;                 // summed counts per identifier
uint64_t gPieceOthers;

// Workers: the job they run, for the window lines' names.
thread_local const Job* gJob;
thread_local const Batch* gJobBatch;
thread_local std::vector<int64_t> gWorkerCounts;
thread_local std::string gWindowName;

size_t LineBytes() { return egColumns.size() * 9 + 64; }

// The longest piece of a record: its bases, and with windows also its text, stay within a batch.
size_t PieceLimit() {
  // Each piece ends with a fold of the counter's tables: long pieces make it rare.
  if (egWindow == 0) return 4 * egBatchBases;
  const size_t windows = std::max<size_t>(1, 2 * egBatchBases / LineBytes());
  const auto window = static_cast<size_t>(egWindow);
  return std::max(window, std::min(egBatchBases, (windows - 1) * static_cast<size_t>(egStep) + window));
}

void WindowLine(int64_t start, int64_t* counts) {
  const Job& j = *gJob;
  WindowName(gWindowName, std::string_view(gJobBatch->names).substr(j.nameAt, j.nameLength), j.offset + start);
  WriteProfileLine(gWindowName, counts, egWindow, false);
}

void RunJob(Batch& b, Job& j) {
  gJob = &j;
  gJobBatch = &b;
  const auto* p = reinterpret_cast<const unsigned char*>(b.bases.data()) + j.seqAt;
  CountStart();
  CountBases(p, j.seqLength);
  int64_t* counts = CountFinish();
  j.others = j.skippedOthers + CountedOthers() - CountOthers(p + j.owned, j.seqLength - j.owned);
  if (j.kind == kWhole && egWindow == 0) {
    WriteProfileLine(std::string_view(b.names).substr(j.nameAt, j.nameLength), counts, j.recordLength);
  } else if (j.kind == kPiece || j.kind == kLastPiece) {
    for (const int c : egColumns) b.counts[j.countsAt++] = counts[c];
    ClearCounts(counts);
  }
}

void RunBatch(Batch& b) {
  b.text.clear();
  b.lines = 0;
  for (Job& j : b.jobs) {
    RunJob(b, j);
    j.outFrom = b.text.size();
    b.lines += TakeCollectedLines(b.text);
    j.outTo = b.text.size();
  }
}

void Work() {
  gWorkerCounts.assign(static_cast<size_t>(egFreqSize), 0);
  CountInto(gWorkerCounts.data());
  CollectLines();
  std::unique_lock<std::mutex> lock(gMutex);
  for (;;) {
    gWork.wait(lock, [] { return gStopping || !gQueue.empty(); });
    if (gQueue.empty()) return;
    Batch* b = gQueue.front();
    gQueue.pop_front();
    lock.unlock();
    RunBatch(*b);
    lock.lock();
    b->done = true;
    gDone.notify_all();
  }
}

// The writer: the batch's lines in order, with the lines of records cut into pieces.
void WriteBatch(Batch& b) {
  for (const Job& j : b.jobs) {
    AppendLines(b.text.data() + j.outFrom, j.outTo - j.outFrom, 0);
    const std::string_view name = std::string_view(b.names).substr(j.nameAt, j.nameLength);
    gPieceOthers += j.others;
    if (j.kind == kPiece || j.kind == kLastPiece) {
      size_t at = j.countsAt - egColumns.size();
      for (const int c : egColumns) gPieceSum[static_cast<size_t>(c)] += b.counts[at++];
    }
    if (j.kind == kLastPiece) WriteProfileLine(name, gPieceSum.data(), j.recordLength);
    if (j.kind == kWhole || j.kind == kLastPiece || j.kind == kLastWindows) {
      if (gPieceOthers > 0 && egSkip == "none") Warn(kWarnOtherBases, std::string("'").append(name).append("'"), gPieceOthers);
      gPieceOthers = 0;
    }
  }
  AppendLines(nullptr, 0, b.lines);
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
  b->jobs.clear();
  b->counts.clear();
  b->done = false;
  return b;
}

// Hands the filling batch to the workers (keeping bases from keepFrom on for the next one)
// and writes the oldest batches while too many are in flight.
void HandOn(size_t keepFrom) {
  std::unique_ptr<Batch> next = NewBatch();
  // A piece's last bases are counted again at the start of the next one.
  if (keepFrom < gFilling->bases.size()) next->bases.assign(gFilling->bases, keepFrom);
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gQueue.push_back(gFilling.get());
    gInFlight.push_back(std::move(gFilling));
  }
  gWork.notify_one();
  gFilling = std::move(next);
  gTextEstimate = 0;
  while (gInFlight.size() > static_cast<size_t>(gWorkers + 2)) WriteOldest();
}

void AddJob(JobKind kind, const std::string& name, size_t seqLength, size_t owned, int64_t recordLength) {
  Batch& b = *gFilling;
  Job j{};
  j.kind = kind;
  j.nameAt = b.names.size();
  j.nameLength = name.size();
  b.names += name;
  j.seqAt = gRecordAt;
  j.seqLength = seqLength;
  j.owned = owned;
  j.offset = gPieceOffset;
  j.recordLength = recordLength;
  j.skippedOthers = gSkippedOthers;
  gSkippedOthers = 0;
  if (kind == kPiece || kind == kLastPiece) {
    j.countsAt = b.counts.size();
    b.counts.resize(b.counts.size() + egColumns.size());
  }
  b.jobs.push_back(j);
}

size_t WindowsIn(size_t bases) {
  return bases < static_cast<size_t>(egWindow) ? 0 : (bases - static_cast<size_t>(egWindow)) / static_cast<size_t>(egStep) + 1;
}

// Cuts the current record's bases so far into a piece, handed on with this batch.
void CutPiece(const std::string& name) {
  const size_t length = gFilling->bases.size() - gRecordAt;
  size_t next = 0;  // where the next piece starts, relative to this one
  if (egWindow > 0) {
    const size_t windows = WindowsIn(length);
    if (windows == 0) return;
    next = windows * static_cast<size_t>(egStep);
    AddJob(kWindows, name, length, std::min(next, length), 0);
  } else {
    if (length <= static_cast<size_t>(egKMer)) return;
    next = length - static_cast<size_t>(egKMer);
    AddJob(kPiece, name, length, next, 0);
  }
  gRecordCut = true;
  HandOn(gRecordAt + std::min(next, length));
  gRecordAt = 0;
  gPieceOffset += static_cast<int64_t>(next);
  gDropUntil = gPieceOffset;
}

}  // namespace

bool WorkersActive() { return gWorkers > 0; }

void StartWorkers() {
  gWorkers = egThreads > 1 ? egThreads : 0;
  if (gWorkers == 0) return;
  gStopping = false;
  gFilling = NewBatch();
  gTextEstimate = 0;
  gRecordAt = 0;
  gPieceOffset = 0;
  gDropUntil = 0;
  gRecordCut = false;
  gSkippedOthers = 0;
  gPieceSum.assign(static_cast<size_t>(egFreqSize), 0);
  gPieceOthers = 0;
  StartWindows(WindowLine);
  for (int i = 0; i < gWorkers; ++i) gThreads.emplace_back(Work);
}

void FinishWorkers() {
  if (gWorkers == 0) return;
  if (!gFilling->jobs.empty()) HandOn(gFilling->bases.size());
  while (!gInFlight.empty()) WriteOldest();
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gStopping = true;
  }
  gWork.notify_all();
  for (auto& t : gThreads) t.join();
  gThreads.clear();
  gFilling.reset();
  gSpare.clear();
  gWorkers = 0;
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
    const size_t length = gFilling->bases.size() - gRecordAt;
    const size_t take = mayCut ? std::min(n, limit > length ? limit - length : 1) : n;
    gFilling->bases.append(reinterpret_cast<const char*>(p), take);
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

void BatchRecordEnd(const std::string& name, int64_t length, bool write) {
  const size_t bases = gFilling->bases.size() - gRecordAt;
  if (!write) {
    gFilling->bases.resize(gRecordAt);
  } else {
    const JobKind kind = egWindow > 0 ? (gRecordCut ? kLastWindows : kWhole) : (gRecordCut ? kLastPiece : kWhole);
    AddJob(kind, name, bases, bases, length);
    gTextEstimate += egWindow > 0 ? WindowsIn(bases) * LineBytes() : LineBytes();
  }
  gRecordAt = gFilling->bases.size();
  gPieceOffset = 0;
  gDropUntil = 0;
  gRecordCut = false;
  gSkippedOthers = 0;
  if (gFilling->bases.size() >= egBatchBases || gTextEstimate >= 2 * egBatchBases) {
    HandOn(gFilling->bases.size());
    gRecordAt = 0;
  }
}
