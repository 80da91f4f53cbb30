// How a run ends early: its exit code, its "-Error" line and the cause. The engine keeps
// the first failure and stops at its next step; only main prints it and ends the process.
#pragma once

#include <string>

struct Failure {
  int code = 0;           // the exit code (0: the run has not failed)
  std::string errorLine;  // "-Error when reading the sequence file!", ...
  std::string cause;      // "Tarvolin: cannot open 'x.fa': No such file or directory", or ""
  int osError = 0;        // the system's error number behind it, when there is one
  std::string path;       // the file it concerns, when there is one
};

// Keeps a failure in *into unless one is kept there already.
void KeepFailure(Failure& into, int code, const char* errorLine, std::string cause = "", int osError = 0,
                 std::string path = "");
// "Tarvolin: <what> '<path>': <reason>".
std::string CauseLine(const char* what, const std::string& path, const char* reason);
