#include "run/run.h"

#include "run/batch_run.h"

Run::Run(const Options& runOptions)
    : options(runOptions), space(runOptions.Space()), countingThreads(runOptions.threads), input(*this), writer(failure) {}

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
                   [&run] { return run.Failed(); }};
}

void StartReader(Run& run) {
  if (run.countingThreads > 1) run.workers = std::make_unique<BatchRun>(run);
  run.reader.StartRun(ReaderOf(run), run.workers.get());
}

void StartWorkers(Run& run) {
  run.workers = std::make_unique<BatchRun>(run);
  run.reader.StartWorkers(run.workers.get());
}

void FinishReader(Run& run) {
  run.reader.FinishRun();
  run.workers.reset();
}
