/*
 * Keeps a run's first failure and formats cause lines. A nonzero code marks the slot as taken, so
 * later failures are dropped.
 */
#include "base/status.h"


void KeepFailure(Failure& into, int code, const char* errorLine, std::string cause, int osError, std::string path) {
  if (into.code != 0) return;
  into = {code, errorLine, std::move(cause), osError, std::move(path)};
}

std::string CauseLine(const char* what, const std::string& path, const char* reason) {
  std::string line = "Tarvolin: ";
  line.append(what).append(" '").append(path).append("': ").append(reason);
  return line;
}
