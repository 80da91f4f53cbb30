// -input-list: the inputs a run reads in turn into one output, one path a line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct InputList {
  std::string path;                 // the list's own path ("-": standard input); empty: not given
  int given = 0;                    // times -input-list was given
  std::vector<std::string> inputs;  // the paths it names, in order
};

// Reads the inputs from list.path: each line a path as it is, but for a carriage return
// before its line feed; empty lines name nothing. False (errno set) when it cannot be read.
bool ReadInputList(InputList& list);
// Why the list's inputs cannot be read by a run in `parts` parts, with -columns file when
// fileColumn: the first reason found, or "".
std::string InputListCause(const InputList& list, int64_t parts, bool fileColumn);
