#include "run/run.h"

#include "run/batch_run.h"

Run::Run(const Options& runOptions)
    : options(runOptions), space(runOptions.Space()), countingThreads(runOptions.threads),
      share{static_cast<uint64_t>(runOptions.part - 1), static_cast<uint64_t>(runOptions.part),
            static_cast<uint64_t>(runOptions.parts)},
      input(*this),
      writer(failure) {}

// The workers stop before anything they use goes.
Run::~Run() {
  workers.reset();
  progress.End();
}

void Run::Emit(MessageStream stream, const std::string& text) const {
  if (options.messages) {
    options.messages(stream, text);
  } else {
    EmitMessage(stream, text);
  }
}

ReaderRun ReaderOf(Run& run) {
  return ReaderRun{run.options,
                   run.space,
                   run.warnings,
                   run.names,
                   run.partByOffset,
                   run.bytesRead,
                   run.writer.Lines(),
                   [&run](MessageStream stream, const std::string& text) { run.Emit(stream, text); },
                   [&run] { return run.Failed(); },
                   !run.inList ? std::string() : run.inputName == "-" ? "standard input" : "'" + run.inputName + "'"};
}

namespace {

// Workers for the input: those of the list's input before it when they are as many.
void MakeWorkers(Run& run, int count) {
  if (run.workers != nullptr && run.workers->Workers() == count) return;
  run.workers.reset();
  run.workers = std::make_unique<BatchRun>(run);
}

}  // namespace

void StartReader(Run& run) {
  if (run.countingThreads > 1) {
    MakeWorkers(run, run.countingThreads);
  } else {
    run.workers.reset();
  }
  run.reader.StartRun(ReaderOf(run), run.workers.get());
}

void StartWorkers(Run& run) {
  MakeWorkers(run, run.countingThreads);
  run.reader.StartWorkers(run.workers.get());
}

void FinishReader(Run& run, bool keepWorkers) {
  run.reader.FinishRun();
  if (!keepWorkers) run.workers.reset();
  // A list's names are checked once over all its inputs, at its end.
  if (!run.inList) run.names.WarnDuplicates(run.warnings);
}
