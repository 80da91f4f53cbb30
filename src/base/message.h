// Where the messages go. The engine says what it has to say through EmitMessage; only the
// command line and a program that runs the engine decide where that lands.
#pragma once

#include <string>

// Where the messages go: the -Error lines and the usage text (kMessageOut: standard
// output, or standard error with -o -), and the warnings, notes and causes (kMessageErr:
// standard error). A program that runs the engine in its own process (the Python module)
// sets a sink of its own; null is the process's own standard output and error.
enum MessageStream { kMessageOut, kMessageErr };
using MessageSink = void (*)(MessageStream stream, const std::string& text);
extern MessageSink egMessageSink;
void EmitMessage(MessageStream stream, const std::string& text);
