#include "Tarvolin.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kmer.h"
#include "profile.h"
#include "state.h"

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

bool FormatAccepted() { return egFormat == "tvl" || egFormat == "fasta"; }

}  // namespace

void ParseARGV(int argc, char** argv) {
  // The value is examined as an option name too (i + 1, not i + 2), and the last
  // argument is never an option name.
  for (int i = 1; i < argc - 1; ++i) {
    const char* name = argv[i];
    const char* value = argv[i + 1];
    if (std::strcmp(name, "-index") == 0) {
      egFileIdx += value;
    } else if (std::strcmp(name, "-i") == 0) {
      egFileSeq += value;
    } else if (std::strcmp(name, "-o") == 0) {
      egFileOut += value;
    } else if (std::strcmp(name, "-k") == 0) {
      egKMer = DecimalValue(value);
    } else if (std::strcmp(name, "-w") == 0) {
      egWindowSize = DecimalValue(value);
    } else if (std::strcmp(name, "-format") == 0) {
      egFormat = value;
    }
  }
}

bool SettingsAccepted() {
  return !egFileIdx.empty() && !egFileSeq.empty() && !egFileOut.empty() && egKMer >= 1 && egKMer <= 6 &&
         FormatAccepted();
}

int InitARGV(int argc, char** argv) {
  ParseARGV(argc, argv);
  if (!SettingsAccepted()) {
    PrintLine("-Error in parameter range!");
    TVLSyntax();
    std::exit(kExitParameters);
  }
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
  InitARGV(argc, argv);
  TVL(egFileSeq.c_str(), egFileOut.c_str());
  return egIndexFailed ? kExitFile : 0;
}
