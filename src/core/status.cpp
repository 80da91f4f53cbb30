#include "status.h"

#include <unistd.h>

#include "progress.h"
#include "state.h"
#include "warnings.h"

namespace {

Failure gFailure;

}  // namespace

void Fail(int code, const char* errorLine, std::string cause, int osError, std::string path) {
  if (gFailure.code != 0) return;
  gFailure = {code, errorLine, std::move(cause), osError, std::move(path)};
}

bool RunFailed() { return gFailure.code != 0; }

Failure TakeFailure() {
  Failure f = std::move(gFailure);
  gFailure = Failure{};
  return f;
}

std::string CauseLine(const char* what, const std::string& path, const char* reason) {
  std::string line = "Tarvolin: ";
  line.append(what).append(" '").append(path).append("': ").append(reason);
  return line;
}

void PrintFailure(const Failure& failure) {
  EndProgress();
  PrintLine(failure.errorLine.c_str());
  PrintWarnings();
  if (failure.cause.empty()) return;
  EmitMessage(kMessageErr, failure.cause + "\n");
}
