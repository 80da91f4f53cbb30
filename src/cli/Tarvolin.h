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
// Writes the usage text to standard output.
int TVLSyntax();
// Writes the help (every option, the input forms, the exit codes) to standard output.
void PrintHelp();
// The whole run, as main performs it; returns the exit status.
int TarvolinMain(int argc, char** argv);
