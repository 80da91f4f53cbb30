#include "cli/Tarvolin.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/status.h"
#include "classic/kmer.h"
#include "classic/state.h"
#include "classic/tvl.h"
#include "cli/guards.h"
#include "cli/input_list.h"
#include "engine.h"
#include "io/decode.h"
#include "io/files.h"
#include "io/npy.h"
#include "model/option_words.h"
#include "model/options.h"
#include "report/progress.h"
#include "report/warnings.h"

namespace {

const char* const kOptions[] = {"-index", "-i", "-o",     "-k",     "-w",    "-format",
                                "-min-length", "-window", "-step", "-values", "-pseudocount", "-skip", "-layout", "-part", "-t",
                                "-strand", "-columns", "-max-n", "-input-list", "-last-kmer", "-order"};

// The C decimal rule (leading blanks, sign, digits up to the first non-digit), with values
// beyond the int range clamped to its limits.
int DecimalValue(const char* text) {
  errno = 0;
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

std::string gOptionsRefusal;  // why the run's options are refused ("": they are not)
InputList gList;              // -input-list

// Parts are byte ranges of a file or shares of its records: a pipe cannot be split.
bool InputSplittable() {
  struct stat st {};
  return !(egFileSeq == "-" || (::stat(egFileSeq.c_str(), &st) == 0 && !S_ISREG(st.st_mode)));
}

// A NumPy file's headers are written last, over its start: it needs a file to write over,
// which a pipe, a device or standard output is not; and numpy.load reads no compression.
std::string NumpyOutputCause() {
  if (CompressedNumpyName(egFileOut))
    return "-o '" + egFileOut + "': a .npz or .npy is written uncompressed (numpy.load reads no other); name it without the compression";
  if (OutputFormFor(egFileOut) != OutputForm::kText && !ReplacedThroughTemporary(egFileOut.c_str()))
    return "-o '" + egFileOut + "': a .npz or .npy is written with its sizes at its start, so it needs a regular file, not a pipe, a device or standard output";
  return "";
}

// Why the command line is refused, the first reason found; "" when it is accepted.
std::string RefusalCause() {
  if (egFileIdx.empty()) return "-index is required";
  if (egFileSeq.empty() && gList.given == 0) return "-i is required";
  if (!egFileSeq.empty() && gList.given > 0) return "-i and -input-list cannot both be given: name the inputs with one";
  if (gList.given > 1) return "-input-list is given " + std::to_string(gList.given) + " times: one list names every input";
  if (egFileOut.empty()) return "-o is required";
  if (!gOptionsRefusal.empty()) return gOptionsRefusal;
  if (egFileIdx == "-" && egFileOut == "-") return "-index - and -o - cannot both be standard output";
  if (const std::string cause = NumpyOutputCause(); !cause.empty()) return cause;
  if (egParts > 1 && gList.given == 0 && !InputSplittable())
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
      {"strand", "-strand"}, {"columns", "-columns"}, {"max-n", "-max-n"}, {"max_n", "-max-n"}, {"maxn", "-max-n"},
      {"input-list", "-input-list"}, {"input_list", "-input-list"}, {"inputlist", "-input-list"},
      {"last-kmer", "-last-kmer"}, {"last_kmer", "-last-kmer"}, {"order", "-order"}};
  for (const auto& m : kMeant)
    if (word == m[0]) return std::strcmp(text, m[1]) == 0 ? nullptr : m[1];
  return nullptr;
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
  gList = InputList{};
  egKMer = 0;
  egWindowSize = 0;
  egFormat = InputFormat::kTvl;
  egMinLength = 0;
  egWindow = 0;
  egStep = 0;
  egValues = ValueKind::kProfile;
  egPseudocount = 1.0;
  egSkip = SkipKind::kNone;
  egLastKmer = false;
  egLayout = LayoutKind::kTvl;
  egThreads = 1;
  egPart = egParts = 1;
  egKMask = 0;
  egForward = false;
  egOrderAlpha = false;
  egFields = {FieldKind::kLength};
  egMaxN = -1;
  egVerbose = false;
  egMessagesOnStderr = false;
}

void ParseARGV(int argc, char** argv) {
  int pathCounts[3] = {0, 0, 0};
  bool windowGiven = false;
  std::vector<OptionWord> words;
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
    } else if (std::strcmp(name, "-input-list") == 0) {
      gList.path = value;
      ++gList.given;
    } else if (std::strcmp(name, "-w") == 0) {
      egWindowSize = DecimalValue(value);
      windowGiven = true;
    } else if (IsOption(name)) {
      words.push_back({name, value});
    }
  }
  // A NumPy file has no lines to lay out: it takes what a table takes (several k, -columns).
  const bool layoutGiven = std::any_of(words.begin(), words.end(), [](const OptionWord& w) { return w.name == "-layout"; });
  if (OutputFormFor(egFileOut) != OutputForm::kText && !layoutGiven) words.insert(words.begin(), {"-layout", "table"});
  // The run's options are read as any caller of the engine has them read; the first
  // routines find them in their settings.
  OptionsRead read = OptionsFromWords(words);
  SettingsFromOptions(read.options);
  gOptionsRefusal = read.refusal;
  MergeWarnings(egWarnings, read.warnings, 0);
  egVerbose = AskedFor(argc, argv, "-v", nullptr);
  egMessagesOnStderr = egFileOut == "-" || egFileIdx == "-";
  WarnAboutSettings(argc, argv, pathCounts, windowGiven);
}

bool SettingsAccepted() { return RefusalCause().empty(); }

namespace {

// A command line refused: its error line, the usage text, the warnings, then the cause.
int RefusedParameters(const std::string& cause) {
  PrintLine(kRefusedLine);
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
  if (gList.given > 0) {
    if (!ReadInputList(gList)) {
      const int error = errno;
      PrintLine("-Error when reading the sequence file!");
      PrintWarnings();
      ReportCause("cannot open", gList.path == "-" ? "standard input" : gList.path, std::strerror(error));
      return kExitFile;
    }
    const bool fileColumn = std::find(egFields.begin(), egFields.end(), FieldKind::kFile) != egFields.end();
    if (const std::string refused = InputListCause(gList, egParts, fileColumn); !refused.empty())
      return RefusedParameters(refused);
  }
  const std::string shared = SharedFileCause(gList.inputs, gList.given > 0 ? gList.path : "");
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
  if (gList.given > 0)
    TVLList(gList.inputs, egFileOut.c_str());
  else
    TVL(egFileSeq.c_str(), egFileOut.c_str());
  if (RunFailed()) return Ended();
  // A part may well hold no record.
  if (egRecordsWritten == 0 && egParts == 1) Warn(egWarnings, kWarnNoRecord, "");
  PrintWarnings();
  return egIndexFailed ? kExitFile : 0;
}
