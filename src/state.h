// The settings of the run, filled from the command line, and what every concern shares:
// the exit codes and the message line.
#pragma once

#include <string>

extern std::string egFileIdx;     // index-file path; every -index value appended whole
extern std::string egFileSeq;     // input path; every -i value appended whole
extern std::string egFileOut;     // profile-file path; every -o value appended whole
extern int egKMer;                // k, 1..6 once the command line is accepted
extern int egWindowSize;          // value of -w; stored, read by nothing
extern std::string egFormat;      // value of -format: "tvl" (the default form) or "fasta"

extern bool egIndexFailed;        // the index file could not be written: the run ends with -4

// Exit codes handed to the process exit.
constexpr int kExitParameters = -1;
constexpr int kExitMemory = -2;
constexpr int kExitKMerId = -3;
constexpr int kExitFile = -4;

// Prints one message line on standard output and flushes it.
void PrintLine(const char* text);
