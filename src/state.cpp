/*
 * Holds the run's settings at their defaults and passes each message to the sink, if set, or else
 * to a standard stream.
 */
#include "state.h"

#include <unistd.h>

#include <cstdio>

std::string egFileIdx;
std::string egFileSeq;
std::string egFileOut;
int egKMer = 0;
int egWindowSize = 0;
std::string egFormat = "tvl";
int64_t egMinLength = 0;
int64_t egWindow = 0;
int64_t egStep = 0;
std::string egValues = "profile";
std::string egSkip = "none";
std::string egLayout = "tvl";
int egThreads = 1;
int64_t egPart = 1;
int64_t egParts = 1;

bool egVerbose = false;
bool egMessagesOnStderr = false;

bool egIndexFailed = false;

MessageSink egMessageSink = nullptr;

void EmitMessage(MessageStream stream, const std::string& text) {
  if (egMessageSink != nullptr) return egMessageSink(stream, text);
  if (stream == kMessageErr) {
    // The write below bypasses stdio, so buffered standard output must go first to keep the order.
    std::fflush(stdout);
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    return;
  }
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void PrintLine(const char* text) {
  // The newline is added here; callers pass text without one.
  EmitMessage(egMessagesOnStderr ? kMessageErr : kMessageOut, std::string(text) + "\n");
}
