// What the command line checks before anything is written, so that no file of the
// user's is destroyed.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Two of -i, -index and -o naming one file would destroy it, and so would -index or -o
// naming an input of -input-list (listed) or the list itself (list, "" without one): why, or "".
std::string SharedFileCause(const std::vector<std::string>& listed, const std::string& list);
// -index, or -o, names an existing file that holds sequences (as when -i is swapped with it).
bool IndexPathHoldsSequences();
bool OutputPathHoldsSequences();

// -index or -o named for a compression that is read but not written (.xz, .bz2, .lzma):
// the cause, or "".
std::string UnwritableCompression(const char* option, const std::string& path);

// A writable file in a folder its user cannot write could only be written in place, and a
// run failing part way would lose it: such a run is refused before anything is written
// (its error line and cause printed, the status returned). Warns of outputs with other
// hard links.
std::optional<int> RefuseUnreplaceableOutputs();
