// The profile pass under its first name, with the command line's settings: the run's
// failure and warnings are kept for main (state.h).
#pragma once

#include <string>
#include <vector>

#include "engine.h"

// Reads fi ("-" is standard input) and writes one profile line per record to fo. A
// failure is kept for main (status.h): then both old outputs stay as they were.
int TVL(const char* fi, const char* fo);
// The same over the inputs of a list, in turn, into one profile.
int TVLList(const std::vector<std::string>& inputs, const char* fo);

// The same pass, writing binary rows to fd in place of a profile file.
int ProfileRows(const char* fi, int fd);
// Keeps a run's failure, warnings and lines written for main, and says when its index (and
// so its profile fo) could not replace the old one.
void KeepResult(RunOutcome result, const char* fo);
