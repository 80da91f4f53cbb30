/*
 * Holds one pending failure for the process: Fail stores it, RunFailed tests it, and TakeFailure
 * hands it over for PrintFailure to report.
 */
#include "status.h"

#include <unistd.h>

#include "state.h"
#include "warnings.h"

namespace {

Failure gFailure;

}  // namespace

// A code of 0 marks the slot as free, so a failure must carry a nonzero code to be kept.
void KeepFailure(Failure& into, int code, const char* errorLine, std::string cause, int osError, std::string path) {
  if (into.code != 0) return;
  into = {code, errorLine, std::move(cause), osError, std::move(path)};
}

void Fail(int code, const char* errorLine, std::string cause, int osError, std::string path) {
  KeepFailure(gFailure, code, errorLine, std::move(cause), osError, std::move(path));
}

bool RunFailed() { return gFailure.code != 0; }

Failure TakeFailure() {
  Failure f = std::move(gFailure);
  // Moving empties the strings at most; the int code keeps its value, so without this reset
  // RunFailed would stay true.
  gFailure = Failure{};
  return f;
}

std::string CauseLine(const char* what, const std::string& path, const char* reason) {
  std::string line = "Tarvolin: ";
  line.append(what).append(" '").append(path).append("': ").append(reason);
  return line;
}

void PrintFailure(const Failure& failure) {
  PrintLine(failure.errorLine.c_str());
  PrintWarnings();
  if (failure.cause.empty()) return;
  EmitMessage(kMessageErr, failure.cause + "\n");
}
