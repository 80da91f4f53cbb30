#include "classic/kmer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/status.h"
#include "classic/state.h"
#include "io/compress.h"
#include "io/files.h"
#include "model/space.h"

const char egNU[4] = {'A', 'C', 'T', 'G'};
const int egNU2IntNumber = 256;
int* egNU2Int = nullptr;
int egFreqSize = 0;
int Weight = 1;
int64_t* egFreq = nullptr;
float* egFreqFlag = nullptr;

char* rvKMer = nullptr;
char* rvKMerRC = nullptr;
int rvID = 0;
int rvRCID = 0;

namespace {

char Complement(char c) {
  switch (c) {
    case 'A': case 'a': return 'T';
    case 'T': case 't': return 'A';
    case 'C': case 'c': return 'G';
    case 'G': case 'g': return 'C';
    default: return c;
  }
}

int TextToID(const char* text) {
  if (std::strlen(text) != static_cast<size_t>(egKMer)) return -1;
  int tID = 0;
  int weight = 1;
  for (int i = 0; i < egKMer; ++i) {
    tID += egNU2Int[static_cast<unsigned char>(text[egKMer - 1 - i])] * weight;
    weight *= 4;
  }
  return tID;
}

void* AllocateZeroed(size_t count, size_t size, const char* message) {
  void* p = std::calloc(count, size);
  if (p == nullptr) Fail(kExitMemory, message);
  return p;
}

void FillBaseTables() {
  static const char kLetters[] = "ACTG";
  std::memset(egNU2Int, 0, sizeof(int) * egNU2IntNumber);
  for (int d = 0; d < 4; ++d) {
    const auto upper = static_cast<unsigned char>(kLetters[d]);
    const auto lower = static_cast<unsigned char>(upper | 0x20);
    egNU2Int[upper] = egNU2Int[lower] = d;
  }
}

// Appends "id\tkmer[\trc]\n" for one canonical identifier.
void AppendIndexLine(std::string& out, bool palindrome) {
  char buf[32];
  char* p = std::to_chars(buf, buf + sizeof buf, rvID).ptr;
  *p++ = '\t';
  out.append(buf, p);
  out.append(rvKMer, static_cast<size_t>(egKMer));
  if (!palindrome) {
    out.push_back('\t');
    out.append(rvKMerRC, static_cast<size_t>(egKMer));
  }
  out.push_back('\n');
}

// Walks every identifier: sets the canonical weights and builds the index text.
void IndexPass(std::string& index) {
  for (int i = 0; i < egFreqSize; ++i) {
    rvID = i;
    ID2KMer();
    KMerRC();
    KMerRC2ID();
    if (rvRCID == rvID) {
      AppendIndexLine(index, true);
      egFreqFlag[rvID] = 1.0f;
    } else if (rvID < rvRCID) {
      AppendIndexLine(index, false);
      egFreqFlag[rvID] = 0.5f;
      egFreqFlag[rvRCID] = 0.0f;
    }
  }
}

std::string gIndexPath;

void IndexFailed(const char* what) {
  const int cause = errno;
  PrintLine("-Error when saving the index file!");
  ReportCause(what, gIndexPath, std::strerror(cause));
  egIndexFailed = true;
}

// The weights do not depend on the file, so a failed index only changes the exit status.
// The index is complete before the input is read, and put in place with the profile.
void SaveIndex(const char* fidx, const std::string& text) {
  gIndexPath = fidx;
  // An index named .gz, .bgz or .zst is written compressed, as the profile is.
  std::string compressed;
  const OutputCodec codec = OutputCodecFor(fidx);
  if (codec != OutputCodec::kPlain) CompressWhole(codec, text, compressed);
  const std::string& index = codec != OutputCodec::kPlain ? compressed : text;
  const bool standardOutput = std::strcmp(fidx, "-") == 0;
  if (standardOutput) gIndexPath = "standard output";
  const int fd = standardOutput ? OpenStandardOutput(kIndexSlot) : OpenOutput(kIndexSlot, fidx);
  if (fd < 0) return IndexFailed("cannot create");
  if (!WriteAll(fd, index.data(), index.size())) {
    DiscardOutput(kIndexSlot, fd);
    return IndexFailed("cannot write");
  }
  if (!CloseOutput(kIndexSlot, fd)) IndexFailed("cannot write");
}

}  // namespace

void KMerRC() {
  std::memset(rvKMerRC, 0, static_cast<size_t>(egKMer) + 1);
  for (int i = 0; i < egKMer; ++i) rvKMerRC[egKMer - 1 - i] = Complement(rvKMer[i]);
}

void KMer2ID() { rvID = TextToID(rvKMer); }

void KMerRC2ID() { rvRCID = TextToID(rvKMerRC); }

void ID2KMer() {
  // A negative identifier would index outside egNU, so it is out of range as well.
  if (rvID >= egFreqSize || rvID < 0) {
    Fail(kExitKMerId, "-Error! KMer id out of range!");
    return;
  }
  std::memset(rvKMer, 0, static_cast<size_t>(egKMer) + 1);
  int tID = rvID;
  for (int i = 0; i < egKMer; ++i) {
    const int tPos = tID % 4;
    tID = (tID - tPos) / 4;
    rvKMer[egKMer - 1 - i] = egNU[tPos];
  }
}

void IndexNotPlaced() { IndexFailed("cannot write"); }

int InitTVL(const char* fidx) {
  static const char kMemory[] = "-Error when allocating the memory!";
  static const char kMemoryFreq[] = "-Error when allocating the memory for the frequency vector!";
  // Set-up may run more than once in one process (tests); the tables are then rebuilt.
  std::free(egNU2Int);
  std::free(egFreq);
  std::free(egFreqFlag);
  std::free(rvKMer);
  std::free(rvKMerRC);
  egIndexFailed = false;

  egNU2Int = static_cast<int*>(AllocateZeroed(static_cast<size_t>(egNU2IntNumber), sizeof(int), kMemory));
  if (RunFailed()) return 0;
  FillBaseTables();
  egFreqSize = static_cast<int>(std::pow(4.0, egKMer));
  Weight = egFreqSize;
  const auto size = static_cast<size_t>(egFreqSize);
  egFreq = static_cast<int64_t*>(AllocateZeroed(size, sizeof(int64_t), kMemoryFreq));
  egFreqFlag = static_cast<float*>(AllocateZeroed(size, sizeof(float), kMemoryFreq));
  rvID = 0;
  const auto textSize = static_cast<size_t>(egKMer) + 1;
  rvKMer = static_cast<char*>(AllocateZeroed(textSize, 1, kMemory));
  rvKMerRC = static_cast<char*>(AllocateZeroed(textSize, 1, kMemory));
  // An allocation that failed fails the run before any file is created.
  if (RunFailed()) return 0;

  std::string index;
  IndexPass(index);
  if (RunFailed()) return 0;
  // Several k, k-mers as read or columns by name: each k's columns in turn, from the run's space.
  const KmerSpace& space = KmerSpace::Of(egKMask != 0 ? egKMask : 1u << egKMer, egForward, egOrderAlpha);
  if (space.Joined() || space.forward || space.alpha) index = IndexText(space);
  SaveIndex(fidx, index);
  return 0;
}

void ProcessSequence(const char* qSeq) {
  const int64_t klen = static_cast<int64_t>(std::strlen(qSeq));
  for (int64_t ki = 0; ki < klen - egKMer; ++ki) {
    for (int kj = 0; kj < egKMer; ++kj) rvKMer[kj] = qSeq[ki + kj];
    rvKMer[egKMer] = 0;
    KMerRC();
    KMer2ID();
    KMerRC2ID();
    const int kid = rvID > rvRCID ? rvRCID : rvID;
    egFreq[kid] += 1;
  }
}
