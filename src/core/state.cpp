/*
 * Defines the run's settings as globals with their defaults, turns option words into enum values
 * and back, and routes the messages. The word tables serve both directions: FormatFrom and its
 * siblings search them, NameOf indexes them. OptionsFromSettings gathers the settings into one
 * Options, and PrintLine and PrintWarnings both go out through EmitMessage.
 */
#include "state.h"

#include "options.h"
#include "warnings.h"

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
LayoutKind egLayout = LayoutKind::kTvl;
unsigned egKMask = 0;
bool egForward = false;
std::vector<FieldKind> egFields{FieldKind::kLength};
double egMaxN = -1;
int egThreads = 1;
int64_t egPart = 1;
int64_t egParts = 1;

bool egVerbose = false;
bool egMessagesOnStderr = false;

bool egIndexFailed = false;

MessageSink egMessageSink = nullptr;

void EmitMessage(MessageStream stream, const std::string& text) {
  // With a sink set, both streams go to it and nothing here touches standard output or standard
  // error.
  if (egMessageSink != nullptr) return egMessageSink(stream, text);
  if (stream == kMessageErr) {
    // Text still buffered in stdout goes out first, so that messages keep their order when both
    // streams end in the same place; write itself bypasses stdio's buffers.
    std::fflush(stdout);
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    return;
  }
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void PrintLine(const char* text) {
  EmitMessage(egMessagesOnStderr ? kMessageErr : kMessageOut, std::string(text) + "\n");
}

namespace {

// Compares exactly, case included, and leaves into untouched when no word matches, so a value set
// beforehand survives a false return.
template <typename Kind, size_t N>
bool FromWords(std::string_view word, Kind& into, const std::pair<const char*, Kind> (&words)[N]) {
  for (const auto& [name, kind] : words)
    if (word == name) {
      into = kind;
      return true;
    }
  return false;
}

// Rows must follow the order of the enumerators, because NameOf uses the enum value as the row
// number: kFastq is 2 and finds "fastq". The aliases fa and fq stand last, in rows 4 and 5, past
// the highest value, kAuto = 3.
const std::pair<const char*, InputFormat> kFormats[] = {{"tvl", InputFormat::kTvl},     {"fasta", InputFormat::kFasta},
                                                        {"fastq", InputFormat::kFastq}, {"auto", InputFormat::kAuto},
                                                        {"fa", InputFormat::kFasta},    {"fq", InputFormat::kFastq}};
const std::pair<const char*, ValueKind> kValues[] = {
    {"profile", ValueKind::kProfile}, {"count", ValueKind::kCount}, {"freq", ValueKind::kFreq}, {"clr", ValueKind::kClr}};
const std::pair<const char*, SkipKind> kSkips[] = {{"none", SkipKind::kNone}, {"n", SkipKind::kN}, {"lower", SkipKind::kLower}};
const std::pair<const char*, LayoutKind> kLayouts[] = {{"tvl", LayoutKind::kTvl}, {"table", LayoutKind::kTable}};
const std::pair<const char*, FieldKind> kFields[] = {
    {"length", FieldKind::kLength}, {"gc", FieldKind::kGc}, {"n", FieldKind::kN}, {"kmers", FieldKind::kKmers}};

}  // namespace

bool FormatFrom(std::string_view word, InputFormat& into) {
  std::string lower(word);
  // Lowers ASCII letters only, whatever the locale: 'F' gives 70 - 65 + 97 = 102, which is 'f'.
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return FromWords(lower, into, kFormats);
}
bool ValuesFrom(std::string_view word, ValueKind& into) { return FromWords(word, into, kValues); }
bool SkipFrom(std::string_view word, SkipKind& into) { return FromWords(word, into, kSkips); }
bool LayoutFrom(std::string_view word, LayoutKind& into) { return FromWords(word, into, kLayouts); }
bool FieldFrom(std::string_view word, FieldKind& into) { return FromWords(word, into, kFields); }

const char* NameOf(InputFormat format) { return kFormats[static_cast<int>(format)].first; }
const char* NameOf(ValueKind values) { return kValues[static_cast<int>(values)].first; }
const char* NameOf(SkipKind skip) { return kSkips[static_cast<int>(skip)].first; }
const char* NameOf(LayoutKind layout) { return kLayouts[static_cast<int>(layout)].first; }
const char* NameOf(FieldKind field) { return kFields[static_cast<int>(field)].first; }

// A new setting reaches Options only once it has a line here. The file paths, egWindowSize and
// egMessagesOnStderr are not handed over.
Options OptionsFromSettings(const Tuning& tuning) {
  Options o;
  o.k = egKMer;
  o.kMask = egKMask;
  o.forward = egForward;
  o.fields = egFields;
  o.maxN = egMaxN;
  o.format = egFormat;
  o.minLength = egMinLength;
  o.window = egWindow;
  o.step = egStep;
  o.values = egValues;
  o.pseudocount = egPseudocount;
  o.skip = egSkip;
  o.layout = egLayout;
  o.threads = egThreads;
  o.part = egPart;
  o.parts = egParts;
  o.verbose = egVerbose;
  o.tuning = tuning;
  return o;
}

WarningTally egWarnings;
uint64_t egRecordsWritten = 0;

void PrintWarnings() {
  const std::string text = TakeWarningText(egWarnings);
  // Without warnings there is no call at all, so a sink gets no empty text from here.
  if (!text.empty()) EmitMessage(kMessageErr, text);
}
