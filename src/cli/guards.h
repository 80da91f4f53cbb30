// What the command line checks before anything is written, so that no file of the
// user's is destroyed.
#pragma once

#include <string>

// Two of -i, -index and -o naming one file would destroy it: why, or "".
std::string SharedFileCause();
// -index, or -o, names an existing file that holds sequences (as when -i is swapped with it).
bool IndexPathHoldsSequences();
bool OutputPathHoldsSequences();
