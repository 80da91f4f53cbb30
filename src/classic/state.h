// The settings of the command line under their first names, filled once by the command
// line and read only by the routines of this folder and by the command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/message.h"
#include "base/settings.h"
#include "base/status.h"

extern std::string egFileIdx;     // index-file path; every -index value appended whole
extern std::string egFileSeq;     // input path; every -i value appended whole
extern std::string egFileOut;     // profile-file path; every -o value appended whole
extern int egKMer;                // k, 1..6 once the command line is accepted
extern int egWindowSize;          // value of -w; stored, read by nothing
extern InputFormat egFormat;      // -format; kAuto until the input tells which
extern int64_t egMinLength;       // -min-length: records of fewer bases write nothing; 0 keeps every record
extern int64_t egWindow;          // -window: bases per window (k < W); 0 profiles whole records
extern int64_t egStep;            // -step: bases from one window start to the next (>= 1; W when not given)
extern ValueKind egValues;        // -values
extern double egPseudocount;      // -pseudocount: added to each count before its logarithm (-values clr), > 0
extern SkipKind egSkip;           // -skip
extern bool egLastKmer;           // -last-kmer count: the k-mer ending on a record's last base is counted
extern LayoutKind egLayout;       // -layout
extern unsigned egKMask;          // -k LIST or RANGE: bit k for each k (0: egKMer alone)
extern bool egForward;            // -strand forward
extern bool egOrderAlpha;         // -order alpha: columns and index lines by their k-mers' letters
extern std::vector<FieldKind> egFields;  // -columns
extern double egMaxN;             // -max-n F (-1: not given)
extern int egThreads;             // -t: threads counting and formatting, 1..256 (1: the reader alone)
extern int64_t egPart;            // -part I/N: this run profiles part I (1..N) ...
extern int64_t egParts;           // ... of N (1 when -part is not given)

extern bool egVerbose;            // -v: say what was chosen for the user (the form -format auto found)
extern bool egMessagesOnStderr;   // -o - or -index -: an output is standard output, so the -Error lines go to standard error

extern bool egIndexFailed;        // the index file could not be written: the run ends with -4

// What main prints at the end: the warnings of the command line and of the run, and the
// run's lines written (none: a warning).
struct WarningTally;
extern WarningTally egWarnings;
extern uint64_t egRecordsWritten;
// Prints the warnings kept, in the order of their kinds, and forgets them.
void PrintWarnings();

// Prints one message line on standard output (standard error with -o -) and flushes it.
void PrintLine(const char* text);

// The command line's failure (the set-up's, or a run's handed on): kept unless one is already.
void Fail(int code, const char* errorLine, std::string cause = "", int osError = 0, std::string path = "");
bool RunFailed();
// The failure kept (code 0 when none), forgotten for the next run.
Failure TakeFailure();
// The error line (on standard output, or standard error with -o -), the warnings counted
// so far, then the cause on standard error.
void PrintFailure(const Failure& failure);

// The command line's settings (the eg names) as options, and back (all but -v's).
struct Options;
struct Tuning;
Options OptionsFromSettings(const Tuning& tuning);
Options OptionsFromSettings();
void SettingsFromOptions(const Options& o);
