/*
 * Reads the command line into the process-wide eg settings, checks them and runs one profile.
 * TarvolinMain calls InitARGV, which answers help and version requests, has ParseARGV fill the
 * settings, and ends the process if the settings or file names are refused; only then does TVL
 * run. A bad option value does not stop the parsing: it sets a flag that SettingsAccepted looks at
 * afterwards, so the checks must follow ParseARGV. Warnings are recorded along the way and printed
 * just before the program leaves. As settings and flags are shared by the whole process, two
 * command lines must not be read at once.
 */
#include "Tarvolin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <thread>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "decode.h"
#include "files.h"
#include "kmer.h"
#include "profile.h"
#include "progress.h"
#include "state.h"
#include "warnings.h"

namespace {

// The C decimal rule (leading blanks, sign, digits up to the first non-digit),
// with values beyond the int range clamped to its limits.
int DecimalValue(const char* text) {
  // A number too large for a long comes back from strtol as the nearest long limit, so it ends at
  // the int limits too. Text without a number gives 0, which SettingsAccepted refuses for -k; "3x"
  // gives 3, with a warning from WarnAboutSettings.
  errno = 0;
  const long v = std::strtol(text, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

bool FormatAccepted() { return egFormat == "tvl" || egFormat == "fasta" || egFormat == "fastq"; }

// The options that take a value. ParseARGV and ParseProfileOption compare names on their own, so a
// new option must be added here as well, or it and its value are reported as ignored arguments.
// -h, --help and --version take no value and stay out.
const char* const kOptions[] = {"-index", "-i", "-o",     "-k",     "-w",    "-format",
                                "-min-length", "-window", "-step", "-values", "-skip", "-layout", "-part", "-t"};

// ParseARGV clears these three flags before it reads anything, so one command line does not
// inherit the refusals of another.
bool gValueRejected;  // a value of the options below was not one they take
bool gStepGiven;      // -step was given
bool gPartsNeedFile;  // -part was given for an input that is not a regular file

// Parts are byte ranges of a file or shares of its records: a pipe cannot be split.
bool InputSplittable() {
  struct stat st {};
  // A path that stat cannot find counts as splittable, so a missing file is not reported as a
  // pipe.
  if (egFileSeq == "-" || (::stat(egFileSeq.c_str(), &st) == 0 && !S_ISREG(st.st_mode))) {
    gPartsNeedFile = true;
    return false;
  }
  return true;
}

// The whole text a decimal number from low to high, or the value rejected.
int64_t StrictNumber(const char* text, int64_t low, int64_t high) {
  int64_t v = 0;
  const char* end = text + std::strlen(text);
  const auto [ptr, ec] = std::from_chars(text, end, v);
  // Stricter than DecimalValue: from_chars takes no leading blank or plus sign, ptr must reach the
  // end of the text, and overflow sets ec. So "+5", "5x" and "" are all rejected. The 0 returned
  // then is only a filler; gValueRejected carries the refusal.
  if (ec != std::errc() || ptr != end || *text == 0 || v < low || v > high) {
    gValueRejected = true;
    return 0;
  }
  return v;
}

// One of the words in list, or the value rejected.
std::string OneOf(const char* text, std::initializer_list<const char*> list) {
  for (const char* word : list)
    if (std::strcmp(text, word) == 0) return text;
  gValueRejected = true;
  return "";
}

// "I/N" with 1 <= I <= N.
void ParsePart(const char* value) {
  const char* slash = std::strchr(value, '/');
  if (slash == nullptr) {
    gValueRejected = true;
    return;
  }
  const std::string part(value, slash);
  egParts = StrictNumber(slash + 1, 1, 1000000);
  egPart = StrictNumber(part.c_str(), 1, std::max<int64_t>(egParts, 1));
}

// Options that change what is written, each with a value checked as it is read.
void ParseProfileOption(const char* name, const char* value) {
  // ParseARGV passes on whatever it does not know itself, values and stray words included, so a
  // name that matches nothing here is silently left alone; WarnIgnoredArguments reports the stray
  // ones.
  constexpr int64_t kMostBases = int64_t{1} << 40;
  if (std::strcmp(name, "-min-length") == 0) {
    egMinLength = StrictNumber(value, 0, kMostBases);
  } else if (std::strcmp(name, "-window") == 0) {
    egWindow = StrictNumber(value, 2, INT32_MAX);
  } else if (std::strcmp(name, "-step") == 0) {
    egStep = StrictNumber(value, 1, kMostBases);
    gStepGiven = true;
  } else if (std::strcmp(name, "-values") == 0) {
    egValues = OneOf(value, {"profile", "count", "freq"});
  } else if (std::strcmp(name, "-skip") == 0) {
    egSkip = OneOf(value, {"none", "n", "lower"});
  } else if (std::strcmp(name, "-layout") == 0) {
    egLayout = OneOf(value, {"tvl", "table"});
  } else if (std::strcmp(name, "-part") == 0) {
    ParsePart(value);
  } else if (std::strcmp(name, "-t") == 0) {
    // 0: every processor this process may run on.
    const int64_t threads = StrictNumber(value, 0, 256);
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into one
    // thread and holds large machines to the same 256 that an explicit -t may ask for.
    egThreads = threads != 0 ? static_cast<int>(threads)
                             : static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 256));
  }
}

// Windows longer than k; a step only with windows.
bool ProfileOptionsAccepted() {
  // More than a test: it fills in the default step, so it has to run before egStep is used.
  if (gValueRejected) return false;
  // A window of 0 means that -window was not given, since the option itself takes nothing below 2.
  if (gStepGiven && egWindow == 0) return false;
  if (egWindow != 0 && egWindow <= egKMer) return false;
  // With -window 1000 alone the step becomes 1000, so windows lie end to end without overlap.
  if (egWindow != 0 && !gStepGiven) egStep = egWindow;
  // Tested last, so gPartsNeedFile is set, and its message printed, only when nothing else was
  // wrong with the settings.
  if (egParts > 1 && !InputSplittable()) return false;
  return true;
}

bool IsOption(const char* text) {
  for (const char* option : kOptions)
    if (std::strcmp(text, option) == 0) return true;
  return false;
}

// True when the -k text has more after its number than the decimal rule reads.
bool HasTrailingText(const char* text) {
  char* end = nullptr;
  (void)std::strtol(text, &end, 10);
  // "4x" is true and "4" is false. Text with no number at all is false too, because its value of 0
  // is refused as a k anyway.
  return end != text && *end != 0;
}

// Arguments that are neither an option (with a value after it) nor the value of one.
void WarnIgnoredArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // In "-k 4 extra -t" both "extra" and the final "-t" are reported: the last argument has no
    // value after it, so it does not count as an option. The test i > 1 keeps the program's own
    // name from being taken for an option.
    const bool option = i < argc - 1 && IsOption(argv[i]);
    const bool value = i > 1 && IsOption(argv[i - 1]);
    if (!option && !value) Warn(kWarnIgnoredArgument, argv[i]);
  }
}

// The order index, input, output is shared by pathCounts, twice and paths, and must stay the same
// in all three and in ParseARGV. kText is null when -k was not given.
void WarnAboutSettings(int argc, char** argv, int pathCounts[3], const char* kText, bool windowGiven) {
  WarnIgnoredArguments(argc, argv);
  const WarningKind twice[3] = {kWarnIndexTwice, kWarnInputTwice, kWarnOutputTwice};
  const std::string* paths[3] = {&egFileIdx, &egFileSeq, &egFileOut};
  for (int p = 0; p < 3; ++p)
    if (pathCounts[p] > 1) Warn(twice[p], *paths[p], static_cast<uint64_t>(pathCounts[p]));
  if (kText != nullptr && HasTrailingText(kText)) Warn(kWarnKTrailing, kText, static_cast<uint64_t>(egKMer));
  if (windowGiven) Warn(kWarnWindowSize, "");
}

// -h or --help anywhere but as an option's value; --version likewise.
bool AskedFor(int argc, char** argv, const char* a, const char* b) {
  for (int i = 1; i < argc; ++i) {
    // Steps over an option together with its value, so "-o -h" names a file called -h and does not
    // ask for help.
    if (IsOption(argv[i]) && i < argc - 1) {
      ++i;
      continue;
    }
    if (std::strcmp(argv[i], a) == 0 || (b != nullptr && std::strcmp(argv[i], b) == 0)) return true;
  }
  return false;
}

void PrintHelp() {
  // The limits and defaults quoted in this text are set in ParseARGV, ParseProfileOption and
  // ProfileOptionsAccepted; change them together.
  static const char kHelp[] =
      "Tarvolin 1.2: k-mer composition profiles of DNA sequences\n"
      "\n"
      "Usage: Tarvolin -index FILE -i FILE -o FILE -k K [options]\n"
      "\n"
      "For every sequence of the input, one profile line: its name, 4^k, and for each k-mer\n"
      "pooled with its reverse complement (in the order of the index file) the value\n"
      "count x w x 4^k / L, where w is 1 for a palindrome and 0.5 otherwise and L is the\n"
      "sequence length. The index file lists the pooled k-mers, one per profile column.\n"
      "\n"
      "Options (each takes the next argument as its value):\n"
      "  -index FILE    the index file to write (required)\n"
      "  -i FILE        the input sequences (required); - reads standard input\n"
      "  -o FILE        the profile file to write (required)\n"
      "  -k K           the k-mer length, 1 to 6 (required)\n"
      "  -format F      the input form: tvl (default), fasta or fastq\n"
      "  -min-length N  leave out records of fewer than N bases (default 0: keep all)\n"
      "  -window W      profile windows of W bases (k < W) starting every -step bases; a line\n"
      "                 is named NAME:START-END (1-based, inclusive); the shorter end of a\n"
      "                 record is left out\n"
      "  -step S        bases from one window start to the next (default W)\n"
      "  -values V      profile (default): count x w x 4^k / L; count: the window counts;\n"
      "                 freq: the counts over their sum, so that a line sums to 1\n"
      "  -skip S        none (default): count every window; n: leave out windows holding a\n"
      "                 byte outside ACGTacgt; lower: also those holding a lower-case base\n"
      "  -layout L      tvl (default): lines as above; table: a header row (name, length,\n"
      "                 the k-mers) and each line's length in place of 4^k\n"
      "  -t N           threads that count and format (default 1; 0: every processor); the\n"
      "                 output is the same for every N\n"
      "  -part I/N      profile only part I of N (1 <= I <= N) of a file: parts 1 to N,\n"
      "                 concatenated, are the whole profile; the index is the same for each\n"
      "  -w N           accepted and ignored; windows are made with -window\n"
      "  -h, --help     print this help and exit\n"
      "  --version      print the version and exit\n"
      "\n"
      "Input forms:\n"
      "  tvl    each record on two lines: \">LENGTH|NAME\", then the whole sequence on one line\n"
      "  fasta  ordinary FASTA: \">NAME description\", then the sequence over any number of lines\n"
      "  fastq  four-line records: \"@NAME\", the sequence, a \"+\" line, the quality line\n"
      "  Input compressed with gzip, zstd, xz or bzip2 is read as such, known by its first bytes.\n"
      "  Bases are ACGT in either case; any other byte is read as A (a warning says how many),\n"
      "  unless -skip leaves out the windows that hold it.\n"
      "\n"
      "The profile and the index replace their files only once complete: a failed run leaves\n"
      "what was there. Warnings and the causes of errors go to standard error.\n"
      "\n"
      "Exit status:\n"
      "  0    both files written\n"
      "  255  the command line was rejected, or names one file twice\n"
      "  254  out of memory\n"
      "  253  internal k-mer identifier out of range\n"
      "  252  a file could not be read or written\n";
  std::fputs(kHelp, stdout);
  std::fflush(stdout);
}

// Two of -i, -index and -o naming one file would destroy it.
bool FilesDistinct() {
  // "-" then stands for standard input, not for a file of that name, so only the index and the
  // output are compared.
  const bool readsStdin = egFileSeq == "-";
  return !(SameFile(egFileIdx, egFileOut) || (!readsStdin && SameFile(egFileSeq, egFileIdx)) ||
           (!readsStdin && SameFile(egFileSeq, egFileOut)));
}

// An index file starts with "0\t"; one that starts as sequences do (">", "@" or the magic
// of a compressed file) is the input given as -index, as when -i and -index are swapped.
bool IndexPathHoldsSequences() {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe. A path that
  // cannot be opened, such as an index not written yet, holds no sequences as far as this check
  // goes.
  const int fd = ::open(egFileIdx.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  unsigned char head[6] = {};  // the longest magic, xz's
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // Only a regular file is read, so no bytes are taken from a pipe or device. An empty file gives
  // 0 and passes; a short one is judged by the n bytes it has.
  const ssize_t n = regular ? ::read(fd, head, sizeof head) : 0;
  ::close(fd);
  if (n < 1) return false;
  return head[0] == '>' || head[0] == '@' || DetectCodec(head, static_cast<size_t>(n)) != kUncompressed;
}

}  // namespace

// Resets the flags, the part and the thread count; the other settings keep what they held unless
// an option changes them.
void ParseARGV(int argc, char** argv) {
  int pathCounts[3] = {0, 0, 0};
  const char* kText = nullptr;
  gValueRejected = false;
  gStepGiven = false;
  gPartsNeedFile = false;
  egPart = egParts = 1;
  egThreads = 1;
  bool windowGiven = false;
  // The value is examined as an option name too (i + 1, not i + 2), and the last
  // argument is never an option name.
  for (int i = 1; i < argc - 1; ++i) {
    const char* name = argv[i];
    const char* value = argv[i + 1];
    if (std::strcmp(name, "-index") == 0) {
      // Paths are appended, not replaced: "-i a -i b" names the file "ab", and the count above 1
      // brings a warning. The path strings must therefore be empty before parsing starts.
      egFileIdx += value;
      ++pathCounts[0];
    } else if (std::strcmp(name, "-i") == 0) {
      egFileSeq += value;
      ++pathCounts[1];
    } else if (std::strcmp(name, "-o") == 0) {
      egFileOut += value;
      ++pathCounts[2];
    } else if (std::strcmp(name, "-k") == 0) {
      // The last -k wins, and kText follows it so that the trailing-text warning quotes the value
      // in use. The range 1 to 6 is checked later, in SettingsAccepted.
      egKMer = DecimalValue(value);
      kText = value;
    } else if (std::strcmp(name, "-w") == 0) {
      egWindowSize = DecimalValue(value);
      windowGiven = true;
    } else if (std::strcmp(name, "-format") == 0) {
      egFormat = value;
    } else {
      ParseProfileOption(name, value);
    }
  }
  // Has to follow the loop, since the warnings quote the final paths and k. They are recorded even
  // for a line that is then refused.
  WarnAboutSettings(argc, argv, pathCounts, kText, windowGiven);
}

bool SettingsAccepted() {
  // The order matters: ProfileOptionsAccepted comes last because it compares the window with a k
  // already known to be in range and may call stat on an input path known not to be empty.
  return !egFileIdx.empty() && !egFileSeq.empty() && !egFileOut.empty() && egKMer >= 1 && egKMer <= 6 &&
         FormatAccepted() && ProfileOptionsAccepted();
}

int InitARGV(int argc, char** argv) {
  // Asked before anything is parsed, so help and version work on an otherwise incomplete line.
  if (AskedFor(argc, argv, "-h", "--help")) {
    PrintHelp();
    std::exit(0);
  }
  if (AskedFor(argc, argv, "--version", nullptr)) {
    PrintLine("Tarvolin 1.2");
    std::exit(0);
  }
  ParseARGV(argc, argv);
  if (!SettingsAccepted()) {
    PrintLine("-Error in parameter range!");
    TVLSyntax();
    if (gPartsNeedFile)
      std::fputs("Tarvolin: -part needs -i to name a regular file: standard input or a pipe cannot be split\n", stderr);
    PrintWarnings();
    std::exit(kExitParameters);
  }
  // Looks at what the index path holds now, so it must come before InitTVL is given that path. The
  // result is kept because both refusals share one error line and only the swapped case adds a
  // cause.
  const bool swapped = IndexPathHoldsSequences();
  if (!FilesDistinct() || swapped) {
    PrintLine("-Error: one file is named as two of -i, -index and -o!");
    if (swapped)
      ReportCause("will not replace", egFileIdx, "it holds sequences, not an index (are -i and -index swapped?)");
    PrintWarnings();
    std::exit(kExitParameters);
  }
  InstallCleanup();
  InitTVL(egFileIdx.c_str());
  return 0;
}

int TVLSyntax() {
  static const char* const kUsage[] = {
      "Tarvolin             version 1.2",
      "                2009-05-10",
      "",
      "Syntax:",
      "     ./Tarvolin [-index Index.file] -i Input.file.fasta -o Output.KMerVectors.txt -k KMer",
      "Note:",
      "\t[-index Index.file]           (Optional) The ID of each K-mer will be saved into this file.",
      "\t-i Input.file.fasta           The input sequence file in FASTA format.",
      "\t-o Output.KMerVectors.txt     Output.KMerVectors.txt.",
      "\t-k KMer                       The length of the KMer.",
      ("\t-w WindowSize                 The length of the window (the last window of length < WindowSize will be "
       "omitted)."),
      "Example command line:",
      "\t./Tarvolin -index Example.index.txt -i Example.fasta -o Example.Average.tvl -k 5 -w 1000",
      "Some requirements on the input FASTA sequence:",
      "   >SeqLength|SeqName",
      "   Sequence",
  };
  for (const char* line : kUsage) PrintLine(line);
  return 0;
}

int TarvolinMain(int argc, char** argv) {
  // Does not return when the line is refused or only asks for help or the version, so TVL sees
  // accepted settings.
  InitARGV(argc, argv);
  TVL(egFileSeq.c_str(), egFileOut.c_str());
  // A part may well hold no record.
  if (egRecordsWritten == 0 && egParts == 1) Warn(kWarnNoRecord, "");
  // Printed after the run, so that warnings recorded during it are included.
  PrintWarnings();
  // A failed index does not keep the profile from being run; it shows in the exit status at the
  // end.
  return egIndexFailed ? kExitFile : 0;
}
