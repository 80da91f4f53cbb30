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
// The command line's failure (the set-up's, or a run's handed on): kept unless one is already.
void Fail(int code, const char* errorLine, std::string cause = "", int osError = 0, std::string path = "");
bool RunFailed();
// The failure kept (code 0 when none), forgotten for the next run.
Failure TakeFailure();
// "Tarvolin: <what> '<path>': <reason>".
std::string CauseLine(const char* what, const std::string& path, const char* reason);
// The error line (on standard output, or standard error with -o -), the warnings counted
// so far, then the cause on standard error.
void PrintFailure(const Failure& failure);
