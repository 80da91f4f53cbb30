// The settings of the run, filled from the command line, and what every concern shares:
// the exit codes and the message line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern std::string egFileIdx;     // index-file path; every -index value appended whole
extern std::string egFileSeq;     // input path; every -i value appended whole
extern std::string egFileOut;     // profile-file path; every -o value appended whole
extern int egKMer;                // k, 1..6 once the command line is accepted
extern int egWindowSize;          // value of -w; stored, read by nothing
// The words of -format, -values, -skip and -layout, read once into these.
enum class InputFormat { kTvl, kFasta, kFastq, kAuto };  // kTvl: the default form
enum class ValueKind { kProfile, kCount, kFreq, kClr };
enum class SkipKind { kNone, kN, kLower };
enum class LayoutKind { kTvl, kTable };
enum class FieldKind { kLength, kGc, kN, kKmers };  // -columns
// The word an option takes for a setting, and back (false: a word the option does not
// take). -format also takes any case and fa, fq.
bool FormatFrom(std::string_view word, InputFormat& into);
bool ValuesFrom(std::string_view word, ValueKind& into);
bool SkipFrom(std::string_view word, SkipKind& into);
bool LayoutFrom(std::string_view word, LayoutKind& into);
bool FieldFrom(std::string_view word, FieldKind& into);
const char* NameOf(InputFormat format);
const char* NameOf(ValueKind values);
const char* NameOf(SkipKind skip);
const char* NameOf(LayoutKind layout);
const char* NameOf(FieldKind field);

extern InputFormat egFormat;      // -format; kAuto until the input tells which
extern int64_t egMinLength;       // -min-length: records of fewer bases write nothing; 0 keeps every record
extern int64_t egWindow;          // -window: bases per window (k < W); 0 profiles whole records
extern int64_t egStep;            // -step: bases from one window start to the next (>= 1; W when not given)
extern ValueKind egValues;        // -values
extern double egPseudocount;      // -pseudocount: added to each count before its logarithm (-values clr), > 0
extern SkipKind egSkip;           // -skip
extern LayoutKind egLayout;       // -layout
extern unsigned egKMask;          // -k LIST or RANGE: bit k for each k (0: egKMer alone)
extern bool egForward;            // -strand forward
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

// Exit codes handed to the process exit.
constexpr int kExitParameters = -1;
constexpr int kExitMemory = -2;
constexpr int kExitKMerId = -3;
constexpr int kExitFile = -4;
// A run its caller stopped (options.stop); the command line never asks for it.
constexpr int kExitStopped = -5;

// Where the messages go: the -Error lines and the usage text (kMessageOut: standard
// output, or standard error with -o -), and the warnings, notes and causes (kMessageErr:
// standard error). A program that runs the engine in its own process (the Python module)
// sets a sink of its own; null is the process's own standard output and error.
enum MessageStream { kMessageOut, kMessageErr };
using MessageSink = void (*)(MessageStream stream, const std::string& text);
extern MessageSink egMessageSink;
void EmitMessage(MessageStream stream, const std::string& text);

// Prints one message line on standard output (standard error with -o -) and flushes it.
void PrintLine(const char* text);
