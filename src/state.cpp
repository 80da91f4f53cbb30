#include "state.h"

#include <cstdio>

std::string egFileIdx;
std::string egFileSeq;
std::string egFileOut;
int egKMer = 0;
int egWindowSize = 0;
std::string egFormat = "tvl";

const char egNU[4] = {'A', 'C', 'T', 'G'};
const int egNU2IntNumber = 256;
int* egNU2Int = nullptr;
int egFreqSize = 0;
int Weight = 1;
int64_t* egFreq = nullptr;
float* egFreqFlag = nullptr;
uint8_t egCodeFw[256];
uint8_t egCodeRC[256];

char* rvKMer = nullptr;
char* rvKMerRC = nullptr;
int rvID = 0;
int rvRCID = 0;

bool egIndexFailed = false;
size_t egReadBufferSize = size_t{1} << 20;
bool egUseAvx2 = false;
size_t egVectorMin = 4096;
size_t egKeyMin = size_t{1} << 17;

void PrintLine(const char* text) {
  std::fputs(text, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}
