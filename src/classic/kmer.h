// K-mer codec (text <-> identifier, reverse complement), the tables sized by k
// and the index file that keys the profile columns.
#pragma once

#include <cstdint>

// Tables, filled by InitTVL.
extern const char egNU[4];        // digit -> base letter, "ACTG" (no terminator)
extern const int egNU2IntNumber;  // entries of egNU2Int, 256
extern int* egNU2Int;             // byte -> digit: A/a 0, C/c 1, T/t 2, G/g 3, any other byte 0
extern int egFreqSize;            // number of identifiers, 4^k (4..4096)
extern int Weight;                // scale factor of the values, 4^k
extern int64_t* egFreq;           // window count per canonical identifier, egFreqSize entries
extern float* egFreqFlag;         // canonical weight per identifier: 1 palindrome, 0.5 smaller of a pair, 0 larger

// Working variables of the codec routines.
extern char* rvKMer;              // current k-mer text, k+1 bytes
extern char* rvKMerRC;            // reverse complement of rvKMer, k+1 bytes
extern int rvID;                  // identifier of rvKMer (-1: text not k long); input of ID2KMer
extern int rvRCID;                // identifier of rvKMerRC

// Digits A=0 C=1 T=2 G=3: with this order a base's complement is its digit with bit 1 flipped.
void KMerRC();     // rvKMer -> rvKMerRC (first k bytes, complemented and reversed)
void KMer2ID();    // rvKMer -> rvID, or -1 when the text is not k long
void KMerRC2ID();  // rvKMerRC -> rvRCID, or -1 when the text is not k long
void ID2KMer();    // rvID -> rvKMer (upper case); an identifier out of range fails the run with -3

// Allocates every table, writes the index file and sets the canonical weights (an
// allocation that fails fails the run, see status.h). A file
// that replaces another waits beside it until the end of the run (PutBothInPlace).
int InitTVL(const char* fidx);
// The finished index could not be put in place (errno says why): said as an index failure.
void IndexNotPlaced();

// Reference counter: re-encodes every window of the zero-terminated qSeq with the codec
// and adds its canonical identifier to egFreq.
void ProcessSequence(const char* qSeq);
