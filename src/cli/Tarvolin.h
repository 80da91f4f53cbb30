// Run control: the command line, the usage text and the whole run.
#pragma once

#include <optional>
#include <vector>

#include "profile.h"

// The settings as before any command line.
void ResetSettings();
// Fills the settings from the arguments without judging them.
void ParseARGV(int argc, char** argv);
// True when the settings make a runnable command line.
bool SettingsAccepted();
// Parses and checks the command line, then sets up the tables. Returns the exit status
// when the run ends here (the help, a rejected line: -1, a failed set-up), having printed
// what it says; nothing when the run goes on.
std::optional<int> InitARGV(int argc, char** argv);
// The same checks without the set-up (the help, the version, a rejected line or names).
std::optional<int> CheckCommandLine(int argc, char** argv);
// The profile pass of a command line (argv[0] the program) in this process, its rows in
// binary to fd (see OpenRows), for a program that holds the engine: the settings are
// reset first, and no signal handler is installed. Returns the exit status; what the run
// says goes to the message sink (state.h); a failure is also kept in *failure. With
// records, they are profiled in place of the input file.
struct Failure;
int ProfileToRows(int argc, char** argv, int fd, Failure* failure = nullptr,
                  const std::vector<RecordText>* records = nullptr);
// Writes the usage text to standard output.
int TVLSyntax();
// Writes the help (every option, the input forms, the exit codes) to standard output.
void PrintHelp();
// The whole run, as main performs it; returns the exit status.
int TarvolinMain(int argc, char** argv);
