#include "state.h"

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

void PrintLine(const char* text) {
  FILE* to = egMessagesOnStderr ? stderr : stdout;
  std::fputs(text, to);
  std::fputc('\n', to);
  std::fflush(to);
}
