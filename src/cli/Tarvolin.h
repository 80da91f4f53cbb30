// Run control: the command line, the usage text and the whole run.
#pragma once

#include <optional>
#include <vector>

#include "engine.h"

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
// For a program that holds the engine (the Python module): a command line (argv[0] the
// program) checked as the program's own would be, into the options of its run and the
// warnings it gave; the settings are reset first, and no signal handler is installed.
// Returns the exit status when the line is refused (or asks for the help), having said why
// through the message sink (state.h). The settings are one per process: the caller holds
// its own lock around this, and runs the options it got without it.
struct Options;
struct WarningTally;
std::optional<int> CheckProgramLine(int argc, char** argv, Options& options, WarningTally& warnings);
// Writes the usage text to standard output.
int TVLSyntax();
// Writes the help (every option, the input forms, the exit codes) to standard output.
void PrintHelp();
// The whole run, as main performs it; returns the exit status.
int TarvolinMain(int argc, char** argv);
