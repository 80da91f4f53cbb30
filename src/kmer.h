// K-mer codec (text <-> identifier, reverse complement), the tables sized by k
// and the index file that keys the profile columns.
#pragma once

// Digits A=0 C=1 T=2 G=3: with this order a base's complement is its digit with bit 1 flipped.
void KMerRC();     // rvKMer -> rvKMerRC (first k bytes, complemented and reversed)
void KMer2ID();    // rvKMer -> rvID, or -1 when the text is not k long
void KMerRC2ID();  // rvKMerRC -> rvRCID, or -1 when the text is not k long
void ID2KMer();    // rvID -> rvKMer (upper case); an identifier out of range ends the run with -3

// Allocates every table, writes the index file and sets the canonical weights.
int InitTVL(const char* fidx);

// Writes n bytes to fd, retrying short writes; false on any failure.
bool WriteAll(int fd, const char* p, unsigned long n);
