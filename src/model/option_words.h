// A run's options from the words they are given in: the texts the command line takes after
// -k, -values, -part, ..., whoever gives them (the command line, the Python module). One
// reading, so that both accept and refuse alike, with the same cause.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/options.h"
#include "report/warnings.h"

// One option and its text, as given: {"-k", "2,4-6"}.
struct OptionWord {
  std::string_view name;
  std::string_view value;
};

// What the words make: the options, filled as far as they were read (a refused value leaves
// what it would have set at its default or 0), and why they are refused: "" when they are
// accepted, else the cause as the command line prints it after "Tarvolin: ".
struct OptionsRead {
  Options options;
  std::string refusal;
  WarningTally warnings;  // what was read but is doubtful (-k 4x read as 4)
  bool Accepted() const { return refusal.empty(); }
};

// Reads the words in order, as the command line reads its options: a later value replaces an
// earlier one, but the first value refused is the one the refusal names (-format, -k: the
// last). Names that are not run options (-i, -o, -index, -w, anything else) are passed over.
// Without -k the words are refused ("-k is required"). Touches nothing but its result.
OptionsRead OptionsFromWords(const std::vector<OptionWord>& words);

// What a refused set of options says before its cause, on the command line and in Python.
inline constexpr char kRefusedLine[] = "-Error in parameter range!";
