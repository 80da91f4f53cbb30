// Program-wide state: the settings of the run, the tables sized by k and the
// working variables of the k-mer routines. Everything lives for the whole process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Settings, filled from the command line.
extern std::string egFileIdx;     // index-file path; every -index value appended whole
extern std::string egFileSeq;     // input path; every -i value appended whole
extern std::string egFileOut;     // profile-file path; every -o value appended whole
extern int egKMer;                // k, 1..6 once the command line is accepted
extern int egWindowSize;          // value of -w; stored, read by nothing
extern std::string egFormat;      // value of -format: "tvl" (the default form) or "fasta"

// Tables, filled by InitTVL.
extern const char egNU[4];        // digit -> base letter, "ACTG" (no terminator)
extern const int egNU2IntNumber;  // entries of egNU2Int, 256
extern int* egNU2Int;             // byte -> digit: A/a 0, C/c 1, T/t 2, G/g 3, any other byte 0
extern int egFreqSize;            // number of identifiers, 4^k (4..4096)
extern int Weight;                // scale factor of the values, 4^k
extern int64_t* egFreq;           // window count per canonical identifier, egFreqSize entries
extern float* egFreqFlag;         // canonical weight per identifier: 1 palindrome, 0.5 smaller of a pair, 0 larger
extern uint8_t egCodeFw[256];     // byte -> digit on the forward strand (same as egNU2Int)
extern uint8_t egCodeRC[256];     // byte -> digit of its complement byte: A 2, C 3, T 0, G 1, any other byte 0

// Working variables of the k-mer routines.
extern char* rvKMer;              // current k-mer text, k+1 bytes
extern char* rvKMerRC;            // reverse complement of rvKMer, k+1 bytes
extern int rvID;                  // identifier of rvKMer (-1: text not k long); input of ID2KMer
extern int rvRCID;                // identifier of rvKMerRC

// Run outcome and tuning.
extern bool egIndexFailed;        // the index file could not be written: the run ends with -4
extern size_t egReadBufferSize;   // bytes per read of the input, >= 1 (tests make it tiny)
extern bool egUseAvx2;            // count windows with AVX2; set by InitTVL when the processor has it
extern size_t egVectorMin;        // shortest piece of a sequence (bytes, >= 64) counted with AVX2
extern size_t egKeyMin;           // shortest piece (bytes, >= 64) counted with AVX2 by multi-window keys

// Exit codes handed to the process exit.
constexpr int kExitParameters = -1;
constexpr int kExitMemory = -2;
constexpr int kExitKMerId = -3;
constexpr int kExitFile = -4;

// Prints one message line on standard output and flushes it.
void PrintLine(const char* text);
