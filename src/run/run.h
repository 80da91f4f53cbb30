// One profile pass and everything it owns: what it reads, parses, counts, writes and
// reports. Made by the caller for one run and passed by reference to each stage; nothing
// of it outlives the run, and two runs share nothing but the immutable tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/message.h"
#include "base/pool.h"
#include "base/settings.h"
#include "base/status.h"
#include "format/writer.h"
#include "model/options.h"
#include "model/space.h"
#include "parse/parts.h"
#include "parse/records.h"
#include "report/names.h"
#include "report/progress.h"
#include "report/warnings.h"
#include "run/input.h"

class BatchRun;

struct Run {
  explicit Run(const Options& options);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  void Fail(int code, const char* errorLine, std::string cause = "", int osError = 0, std::string path = "") {
    KeepFailure(failure, code, errorLine, std::move(cause), osError, std::move(path));
  }
  // True once the run has failed (memory for the names' check counts, found late) or its
  // caller asked it to stop: every loop of the reader asks this between its blocks.
  bool Failed() {
    if (failure.code == 0 && names.OutOfMemory()) Fail(kExitMemory, "-Error when allocating the memory!");
    if (failure.code == 0 && options.stop != nullptr && options.stop->load(std::memory_order_relaxed))
      Fail(kExitStopped, "-Error: the run was stopped!", "Tarvolin: stopped before the end of the input");
    return failure.code != 0;
  }
  // A message while the run goes on (the form -format auto chose): to options.messages
  // when set, else the process's own.
  void Emit(MessageStream stream, const std::string& text) const;
  // Redraws the progress line.
  void ShowProgress(bool force) { progress.Show(force, bytesBefore + bytesRead, writer.Lines().Written()); }
  // The run's threads (-t of them), made when first asked for: every stage that works in
  // parallel (counting, decoding, compressing) works on them. Null with -t 1, where the
  // run's own thread does everything.
  ThreadPool* Pool() {
    if (pool == nullptr && options.threads > 1) pool = std::make_unique<ThreadPool>(options.threads);
    return pool.get();
  }

  const Options& options;
  const KmerSpace& space;
  std::unique_ptr<ThreadPool> pool;  // first, so that it goes last: everything else stops using it before
  Failure failure;               // the first failure: the run stops at its next step
  WarningTally warnings;
  NameCheck names;
  Progress progress;
  uint64_t bytesRead = 0;        // bytes read from the input (compressed bytes for compressed input)
  uint64_t bytesBefore = 0;      // a list's inputs: the bytes of those before this one
  std::string inputName;         // the input's path as given (-i, or the list's line)
  bool inList = false;           // the input is one of a list's
  int countingThreads;           // of -t: those that count (the rest decode)
  PartShare share;               // this input's share: whole, or -part's, or a part of a list's
  PartByOffset partByOffset;     // compressed input in parts: which records this part keeps
  InputReader input;
  ProfileWriter writer;
  RecordParser reader;
  std::unique_ptr<BatchRun> workers;  // with -t 2 or more
};

// What the run lends its reader.
ReaderRun ReaderOf(Run& run);
// Starts the reader on the run, with workers when more than one thread counts; and the
// workers later, when the input tells that they pay (decoded compressed input).
void StartReader(Run& run);
void StartWorkers(Run& run);
// Ends the input, and the workers with it unless kept for a list's next input.
void FinishReader(Run& run, bool keepWorkers = false);
