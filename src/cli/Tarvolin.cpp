#include "cli/Tarvolin.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <thread>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/status.h"
#include "cli/guards.h"
#include "engine.h"
#include "io/decode.h"
#include "io/files.h"
#include "model/options.h"
#include "report/progress.h"
#include "report/warnings.h"
#include "spec/kmer.h"
#include "spec/state.h"
#include "spec/tvl.h"

namespace {

// The C decimal rule (leading blanks, sign, digits up to the first non-digit),
// with values beyond the int range clamped to its limits.
int DecimalValue(const char* text) {
  errno = 0;
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool gFormatRejected;  // -format named no form

bool FormatAccepted() { return !gFormatRejected; }

const char* const kOptions[] = {"-index", "-i", "-o",     "-k",     "-w",    "-format",
                                "-min-length", "-window", "-step", "-values", "-pseudocount", "-skip", "-layout", "-part", "-t",
                                "-strand", "-columns", "-max-n"};

bool gValueRejected;  // a value of the options below was not one they take
std::string gRejectCause;  // why, for the first such value
std::string gKText;        // the text of the last -k, if given
bool gKGiven;
std::string gFormatText;   // the text of -format
bool gStepGiven;      // -step was given
bool gColumnsGiven;   // -columns was given

// Parts are byte ranges of a file or shares of its records: a pipe cannot be split.
bool InputSplittable() {
  struct stat st {};
  return !(egFileSeq == "-" || (::stat(egFileSeq.c_str(), &st) == 0 && !S_ISREG(st.st_mode)));
}

void Reject(const std::string& cause) {
  if (!gValueRejected) gRejectCause = cause;
  gValueRejected = true;
}

// The whole text a decimal number from low to high, or the value rejected.
int64_t StrictNumber(const char* option, const char* text, int64_t low, int64_t high, const char* what = "") {
  int64_t v = 0;
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, v);
  if (ec != std::errc() || ptr != end || *text == 0 || v < low || v > high) {
    Reject(std::string(option) + " takes " + what + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
           text + "'");
    return 0;
  }
  return v;
}

// One of the option's words (read by from into a setting), or the value rejected.
template <typename Kind, size_t N>
void OneOf(const char* option, const char* text, bool (*from)(std::string_view, Kind&), Kind& into,
           const char* const (&words)[N]) {
  if (from(text, into)) return;
  std::string list;
  for (size_t i = 0; i < N; ++i) list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + words[i];
  Reject(std::string(option) + " takes " + list + ", not '" + text + "'");
}

// "I/N" with 1 <= I <= N.
void ParsePart(const char* value) {
  const char* slash = std::strchr(value, '/');
  int64_t part = 0;
  int64_t parts = 0;
  const auto [pEnd, pErr] = std::from_chars(value, slash == nullptr ? value : slash, part);
  const char* end = value + std::strlen(value);
  const auto [nEnd, nErr] = slash == nullptr ? std::from_chars(end, end, parts) : std::from_chars(slash + 1, end, parts);
  if (slash == nullptr || pErr != std::errc() || pEnd != slash || nErr != std::errc() || nEnd != end || part < 1 ||
      parts > 1000000 || part > parts) {
    Reject(std::string("-part takes I/N with 1 <= I <= N <= 1000000, not '") + value + "'");
    return;
  }
  egPart = part;
  egParts = parts;
}

// A number above 0 (at most 10^9), as decimal text.
void ParsePseudocount(const char* value) {
  double x = 0;
  const char* end = value + std::strlen(value);
  const auto [ptr, ec] = std::from_chars(value, end, x);
  if (ec != std::errc() || ptr != end || *value == 0 || !(x > 0 && x <= 1e9)) {
    Reject(std::string("-pseudocount takes a number above 0 (at most 1000000000), not '") + value + "'");
    return;
  }
  egPseudocount = x;
}

// -k as a list or ranges of k in 1..6 ("2,3,4", "1-6", "2,4-6"): the set of k as bits,
// or 0 for any other text, which is read by the decimal rule.
unsigned KList(const char* text) {
  if (std::strpbrk(text, ",-") == nullptr) return 0;
  unsigned mask = 0;
  const char* p = text;
  for (;;) {
    if (*p < '1' || *p > '6') return 0;
    const int low = *p++ - '0';
    int high = low;
    if (*p == '-') {
      ++p;
      if (*p < '1' || *p > '6' || *p - '0' < low) return 0;
      high = *p++ - '0';
    }
    for (int k = low; k <= high; ++k) mask |= 1u << k;
    if (*p == 0) return mask;
    if (*p++ != ',') return 0;
  }
}

// -columns: a table's fields after the name, each once, in the order given.
void ParseColumns(const char* value) {
  std::vector<FieldKind> fields;
  std::string_view rest(value);
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view word = rest.substr(0, comma);
    FieldKind field{};
    if (!FieldFrom(word, field) || std::find(fields.begin(), fields.end(), field) != fields.end()) {
      Reject(std::string("-columns takes a list of length, gc, n and kmers, each once (as gc,n), not '") + value + "'");
      return;
    }
    fields.push_back(field);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  egFields = fields;
}

// -max-n F: a fraction from 0 to 1.
void ParseMaxN(const char* value) {
  double x = 0;
  const char* end = value + std::strlen(value);
  const auto [ptr, ec] = std::from_chars(value, end, x);
  if (ec != std::errc() || ptr != end || *value == 0 || !(x >= 0 && x <= 1)) {
    Reject(std::string("-max-n takes a fraction from 0 to 1, not '") + value + "'");
    return;
  }
  egMaxN = x;
}

// Options that change what is written, each with a value checked as it is read.
void ParseProfileOption(const char* name, const char* value) {
  constexpr int64_t kMostBases = int64_t{1} << 40;
  if (std::strcmp(name, "-min-length") == 0) {
    egMinLength = StrictNumber(name, value, 0, kMostBases, "a number of bases from ");
  } else if (std::strcmp(name, "-window") == 0) {
    egWindow = StrictNumber(name, value, 2, INT32_MAX, "a number of bases from ");
  } else if (std::strcmp(name, "-step") == 0) {
    egStep = StrictNumber(name, value, 1, kMostBases, "a number of bases from ");
    gStepGiven = true;
  } else if (std::strcmp(name, "-values") == 0) {
    OneOf(name, value, ValuesFrom, egValues, {"profile", "count", "freq", "clr"});
  } else if (std::strcmp(name, "-pseudocount") == 0) {
    ParsePseudocount(value);
  } else if (std::strcmp(name, "-skip") == 0) {
    OneOf(name, value, SkipFrom, egSkip, {"none", "n", "lower"});
  } else if (std::strcmp(name, "-layout") == 0) {
    OneOf(name, value, LayoutFrom, egLayout, {"tvl", "table"});
  } else if (std::strcmp(name, "-part") == 0) {
    ParsePart(value);
  } else if (std::strcmp(name, "-strand") == 0) {
    if (std::strcmp(value, "both") == 0 || std::strcmp(value, "forward") == 0)
      egForward = std::strcmp(value, "forward") == 0;
    else
      Reject(std::string("-strand takes both or forward, not '") + value + "'");
  } else if (std::strcmp(name, "-columns") == 0) {
    ParseColumns(value);
    gColumnsGiven = true;
  } else if (std::strcmp(name, "-max-n") == 0) {
    ParseMaxN(value);
  } else if (std::strcmp(name, "-t") == 0) {
    // 0: every processor this process may run on.
    const int64_t threads = StrictNumber(name, value, 0, 256);
    egThreads = threads != 0 ? static_cast<int>(threads)
                             : static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 256));
  }
}

// Why the command line is refused, the first reason found; "" when it is accepted.
std::string RefusalCause() {
  if (egFileIdx.empty()) return "-index is required";
  if (egFileSeq.empty()) return "-i is required";
  if (egFileOut.empty()) return "-o is required";
  if (!gKGiven) return "-k is required";
  if (egKMer < 1 || egKMer > 6) return "-k takes 1 to 6, not '" + gKText + "'";
  if (!FormatAccepted()) return "-format takes tvl, fasta, fastq or auto (or fa, fq), not '" + gFormatText + "'";
  if (gValueRejected) return gRejectCause;
  if (egKMask != 0 && (egKMask & (egKMask - 1)) != 0 && egLayout != LayoutKind::kTable)
    return "-k with several values needs -layout table";
  if (gColumnsGiven && egLayout != LayoutKind::kTable) return "-columns needs -layout table";
  if (gStepGiven && egWindow == 0) return "-step is only for windows: it needs -window";
  if (egWindow != 0 && egWindow <= egKMer)
    return "-window takes a length above k (" + std::to_string(egKMer) + "), not '" + std::to_string(egWindow) + "'";
  if (egWindow != 0 && !gStepGiven) egStep = egWindow;
  if (egFileIdx == "-" && egFileOut == "-") return "-index - and -o - cannot both be standard output";
  if (egParts > 1 && !InputSplittable())
    return "-part needs -i to name a regular file: standard input or a pipe cannot be split";
  return "";
}

bool IsOption(const char* text) {
  for (const char* option : kOptions)
    if (std::strcmp(text, option) == 0) return true;
  return false;
}

// The option a misspelled one most likely meant (--format, --threads, -input), or null.
const char* MeantOption(const char* text) {
  if (text[0] != '-') return nullptr;
  std::string word(text + std::strspn(text, "-"));
  for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const kMeant[][2] = {
      {"index", "-index"}, {"i", "-i"},         {"input", "-i"},           {"in", "-i"},
      {"o", "-o"},         {"output", "-o"},    {"out", "-o"},             {"k", "-k"},
      {"kmer", "-k"},      {"w", "-w"},         {"format", "-format"},     {"min-length", "-min-length"},
      {"min_length", "-min-length"}, {"minlength", "-min-length"}, {"window", "-window"}, {"step", "-step"},
      {"values", "-values"}, {"pseudocount", "-pseudocount"}, {"skip", "-skip"}, {"layout", "-layout"},     {"part", "-part"},
      {"t", "-t"},         {"threads", "-t"},   {"v", "-v"},               {"verbose", "-v"},
      {"strand", "-strand"}, {"columns", "-columns"}, {"max-n", "-max-n"}, {"max_n", "-max-n"}, {"maxn", "-max-n"}};
  for (const auto& m : kMeant)
    if (word == m[0]) return std::strcmp(text, m[1]) == 0 ? nullptr : m[1];
  return nullptr;
}

// True when the -k text has more after its number than the decimal rule reads.
bool HasTrailingText(const char* text) {
  char* end = nullptr;
  (void)std::strtol(text, &end, 10);
  return end != text && *end != 0;
}

// Arguments that are neither an option (with a value after it) nor the value of one.
void WarnIgnoredArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const bool option = i < argc - 1 && IsOption(argv[i]);
    const bool value = i > 1 && IsOption(argv[i - 1]);
    if (option || value || std::strcmp(argv[i], "-v") == 0) continue;
    Warn(egWarnings, kWarnIgnoredArgument, argv[i]);
    if (const char* meant = MeantOption(argv[i]))
      Warn(egWarnings, kWarnMisspelledOption, std::string("'") + argv[i] + "' (did you mean " + meant + "?)");
  }
}

void WarnAboutSettings(int argc, char** argv, int pathCounts[3], bool windowGiven) {
  WarnIgnoredArguments(argc, argv);
  const WarningKind twice[3] = {kWarnIndexTwice, kWarnInputTwice, kWarnOutputTwice};
  const std::string* paths[3] = {&egFileIdx, &egFileSeq, &egFileOut};
  for (int p = 0; p < 3; ++p)
    if (pathCounts[p] > 1) Warn(egWarnings, twice[p], *paths[p], static_cast<uint64_t>(pathCounts[p]));
  if (gKGiven && egKMask == 0 && HasTrailingText(gKText.c_str())) Warn(egWarnings, kWarnKTrailing, gKText, static_cast<uint64_t>(egKMer));
  if (windowGiven) Warn(egWarnings, kWarnWindowSize, "");
}

// -h or --help anywhere but as an option's value; --version likewise.
bool AskedFor(int argc, char** argv, const char* a, const char* b) {
  for (int i = 1; i < argc; ++i) {
    if (IsOption(argv[i]) && i < argc - 1) {
      ++i;
      continue;
    }
    if (std::strcmp(argv[i], a) == 0 || (b != nullptr && std::strcmp(argv[i], b) == 0)) return true;
  }
  return false;
}


}  // namespace

void ResetSettings() {
  egFileIdx.clear();
  egFileSeq.clear();
  egFileOut.clear();
  egKMer = 0;
  egWindowSize = 0;
  egFormat = InputFormat::kTvl;
  egMinLength = 0;
  egWindow = 0;
  egStep = 0;
  egValues = ValueKind::kProfile;
  egPseudocount = 1.0;
  egSkip = SkipKind::kNone;
  egLayout = LayoutKind::kTvl;
  egThreads = 1;
  egPart = egParts = 1;
  egKMask = 0;
  egForward = false;
  egFields = {FieldKind::kLength};
  egMaxN = -1;
  egVerbose = false;
  egMessagesOnStderr = false;
}

void ParseARGV(int argc, char** argv) {
  int pathCounts[3] = {0, 0, 0};
  gValueRejected = false;
  gFormatRejected = false;
  gRejectCause.clear();
  gKGiven = false;
  gStepGiven = false;
  gColumnsGiven = false;
  egKMask = 0;
  egForward = false;
  egFields = {FieldKind::kLength};
  egMaxN = -1;
  egPart = egParts = 1;
  egThreads = 1;
  bool windowGiven = false;
  // The value is examined as an option name too (i + 1, not i + 2), and the last
  // argument is never an option name.
  for (int i = 1; i < argc - 1; ++i) {
    const char* name = argv[i];
    const char* value = argv[i + 1];
    if (std::strcmp(name, "-index") == 0) {
      egFileIdx += value;
      ++pathCounts[0];
    } else if (std::strcmp(name, "-i") == 0) {
      egFileSeq += value;
      ++pathCounts[1];
    } else if (std::strcmp(name, "-o") == 0) {
      egFileOut += value;
      ++pathCounts[2];
    } else if (std::strcmp(name, "-k") == 0) {
      // A list or range is the set of k; the largest is k.
      egKMask = KList(value);
      egKMer = DecimalValue(value);
      for (int k = 1; k <= 6; ++k)
        if ((egKMask & (1u << k)) != 0) egKMer = k;
      gKText = value;
      gKGiven = true;
    } else if (std::strcmp(name, "-w") == 0) {
      egWindowSize = DecimalValue(value);
      windowGiven = true;
    } else if (std::strcmp(name, "-format") == 0) {
      gFormatText = value;
      gFormatRejected = !FormatFrom(value, egFormat);
    } else {
      ParseProfileOption(name, value);
    }
  }
  egVerbose = AskedFor(argc, argv, "-v", nullptr);
  egMessagesOnStderr = egFileOut == "-" || egFileIdx == "-";
  WarnAboutSettings(argc, argv, pathCounts, windowGiven);
}

bool SettingsAccepted() { return RefusalCause().empty(); }

namespace {

// A command line refused: its error line, the usage text, the warnings, then the cause.
int RefusedParameters(const std::string& cause) {
  PrintLine("-Error in parameter range!");
  TVLSyntax();
  PrintWarnings();
  EmitMessage(kMessageErr, "Tarvolin: " + cause + "\n");
  return kExitParameters;
}

}  // namespace

std::optional<int> CheckCommandLine(int argc, char** argv) {
  if (AskedFor(argc, argv, "-h", "--help")) {
    PrintHelp();
    return 0;
  }
  if (AskedFor(argc, argv, "--version", nullptr)) {
    PrintLine("Tarvolin 1.2");
    return 0;
  }
  ParseARGV(argc, argv);
  if (const std::string refused = RefusalCause(); !refused.empty()) return RefusedParameters(refused);
  const std::string shared = SharedFileCause();
  const bool indexSwapped = shared.empty() && IndexPathHoldsSequences();
  const bool outputSwapped = shared.empty() && !indexSwapped && OutputPathHoldsSequences();
  if (!shared.empty() || indexSwapped || outputSwapped) {
    PrintLine("-Error: one file is named as two of -i, -index and -o!");
    PrintWarnings();
    if (indexSwapped)
      ReportCause("will not replace", egFileIdx, "it holds sequences, not an index (are -i and -index swapped?)");
    else if (outputSwapped)
      ReportCause("will not replace", egFileOut, "it holds sequences, not a profile (are -i and -o swapped?)");
    else
      EmitMessage(kMessageErr, "Tarvolin: will not write over the input: " + shared + "\n");
    return kExitParameters;
  }
  // After the checks above: an input given as -index x.fa.xz is told as such.
  for (const auto& [option, path] : {std::pair{"-index", &egFileIdx}, std::pair{"-o", &egFileOut}}) {
    const std::string cause = UnwritableCompression(option, *path);
    if (!cause.empty()) return RefusedParameters(cause);
  }
  return std::nullopt;
}

namespace {

// Ends a run that failed: what it says is printed, and its code is the exit status.
int Ended(Failure* keep = nullptr) {
  const Failure failure = TakeFailure();
  PrintFailure(failure);
  if (keep != nullptr) *keep = failure;
  return failure.code;
}

}  // namespace

std::optional<int> InitARGV(int argc, char** argv) {
  if (const std::optional<int> end = CheckCommandLine(argc, argv)) return end;
  if (const std::optional<int> end = RefuseUnreplaceableOutputs()) return end;
  InstallCleanup();
  InitTVL(egFileIdx.c_str());
  if (RunFailed()) return Ended();
  return std::nullopt;
}

std::optional<int> CheckProgramLine(int argc, char** argv, Options& options, WarningTally& warnings) {
  ResetSettings();
  egWarnings = WarningTally{};
  if (const std::optional<int> end = CheckCommandLine(argc, argv)) return end;
  options = OptionsFromSettings();
  warnings = std::move(egWarnings);
  egWarnings = WarningTally{};
  return std::nullopt;
}


int TarvolinMain(int argc, char** argv) {
  // Buffers pass between threads (a worker's lines become its batch's): with an arena per
  // thread, each one freed far from where it was made left memory idle in another arena
  // (-t 8: 10 MB more). Set for the program only: a host process keeps its own allocator.
  mallopt(M_ARENA_MAX, 1);
  // Whatever way the run ends, no temporary of ours stays behind.
  struct LeftTemporaries {
    ~LeftTemporaries() { RemoveTemporaries(); }
  } removeLeftTemporaries;
  if (const std::optional<int> end = InitARGV(argc, argv)) return *end;
  TVL(egFileSeq.c_str(), egFileOut.c_str());
  if (RunFailed()) return Ended();
  // A part may well hold no record.
  if (egRecordsWritten == 0 && egParts == 1) Warn(egWarnings, kWarnNoRecord, "");
  PrintWarnings();
  return egIndexFailed ? kExitFile : 0;
}
