/*
 * Builds one pass around the caller's Options, held by reference and so needed until the Run is
 * gone, and routes its messages.
 */
#include "run.h"

#include "batch_run.h"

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
