/*
 * Holds the command line's settings, the warnings and the first failure as globals, and copies the
 * settings to and from the engine's Options. Fail stores a failure, RunFailed tests for one, and
 * TakeFailure empties the slot and returns what it held, ready for PrintFailure. No lock here
 * guards these globals.
 */
#include "classic/state.h"

#include "model/options.h"
#include "report/warnings.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

std::string egFileIdx;
std::string egFileSeq;
std::string egFileOut;
int egKMer = 0;
int egWindowSize = 0;
InputFormat egFormat = InputFormat::kTvl;
int64_t egMinLength = 0;
int64_t egWindow = 0;
int64_t egStep = 0;
ValueKind egValues = ValueKind::kProfile;
double egPseudocount = 1.0;
SkipKind egSkip = SkipKind::kNone;
bool egLastKmer = false;
LayoutKind egLayout = LayoutKind::kTvl;
// With k 3 and 5 the mask is 8 + 32 = 40; when it is 0, InitTVL uses 1 << egKMer instead.
unsigned egKMask = 0;
bool egForward = false;
bool egOrderAlpha = false;
std::vector<FieldKind> egFields{FieldKind::kLength};
double egMaxN = -1;
int egThreads = 1;
int64_t egPart = 1;
int64_t egParts = 1;

bool egVerbose = false;
bool egMessagesOnStderr = false;

bool egIndexFailed = false;

void PrintLine(const char* text) {
  // The stream is chosen at each call, so the flag has to be set before the first line that
  // depends on it.
  EmitMessage(egMessagesOnStderr ? kMessageErr : kMessageOut, std::string(text) + "\n");
}

// A setting missing from this copy reaches the engine as its default. The output form is not set
// here; ProfileOptions derives it from the file name.
Options OptionsFromSettings(const Tuning& tuning) {
  Options o;
  o.k = egKMer;
  o.kMask = egKMask;
  o.forward = egForward;
  o.alpha = egOrderAlpha;
  o.fields = egFields;
  o.maxN = egMaxN;
  o.format = egFormat;
  o.minLength = egMinLength;
  o.window = egWindow;
  o.step = egStep;
  o.values = egValues;
  o.pseudocount = egPseudocount;
  o.skip = egSkip;
  o.lastKmer = egLastKmer;
  o.layout = egLayout;
  o.threads = egThreads;
  o.part = egPart;
  o.parts = egParts;
  o.verbose = egVerbose;
  o.tuning = tuning;
  return o;
}

void SettingsFromOptions(const Options& o) {
  egKMer = o.k;
  egKMask = o.kMask;
  egForward = o.forward;
  egOrderAlpha = o.alpha;
  egFields = o.fields;
  egMaxN = o.maxN;
  egFormat = o.format;
  egMinLength = o.minLength;
  egWindow = o.window;
  egStep = o.step;
  egValues = o.values;
  egPseudocount = o.pseudocount;
  egSkip = o.skip;
  egLastKmer = o.lastKmer;
  egLayout = o.layout;
  egThreads = o.threads;
  egPart = o.part;
  egParts = o.parts;
}

WarningTally egWarnings;
uint64_t egRecordsWritten = 0;

void PrintWarnings() {
  const std::string text = TakeWarningText(egWarnings);
  if (!text.empty()) EmitMessage(kMessageErr, text);
}

namespace {

Failure gFailure;

}  // namespace

void Fail(int code, const char* errorLine, std::string cause, int osError, std::string path) {
  KeepFailure(gFailure, code, errorLine, std::move(cause), osError, std::move(path));
}

bool RunFailed() { return gFailure.code != 0; }

Failure TakeFailure() {
  Failure f = std::move(gFailure);
  // Moving leaves the int code as it was, so without this reset RunFailed would stay true.
  gFailure = Failure{};
  return f;
}

void PrintFailure(const Failure& failure) {
  PrintLine(failure.errorLine.c_str());
  PrintWarnings();
  if (failure.cause.empty()) return;
  EmitMessage(kMessageErr, failure.cause + "\n");
}

Options OptionsFromSettings() { return OptionsFromSettings(Tuning{}); }
