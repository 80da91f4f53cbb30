// A list of inputs read in turn into one output (-input-list): with -part, the list's bytes
// are cut as one file's would be, and each input is read for the piece of the cut in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parse/parts.h"

struct Run;

struct ListShares {
  std::vector<PartShare> of;  // each input's share
  std::vector<bool> skip;     // inputs that hold none of this part's bytes
  uint64_t total = 0;         // the list's bytes, for the progress line (0: not all are files)
};

// The shares of the inputs in the run's part; false with the run failed when an input of a
// list in parts cannot be sized (it is missing, or standard input, or a pipe).
bool SharesOfList(Run& run, const std::vector<std::string>& inputs, ListShares& shares);
