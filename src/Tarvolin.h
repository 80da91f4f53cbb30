// Run control: the command line, the usage text and the whole run.
#pragma once

// Fills the settings from the arguments without judging them.
void ParseARGV(int argc, char** argv);
// True when the settings make a runnable command line.
bool SettingsAccepted();
// Parses and checks the command line, then sets up the tables; a rejected line ends the run with -1.
int InitARGV(int argc, char** argv);
// Writes the usage text to standard output.
int TVLSyntax();
// The whole run, as main performs it; returns the exit status.
int TarvolinMain(int argc, char** argv);
