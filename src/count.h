// Window counting: the per-window reference routine and the streaming counter that
// the record reader feeds. The counter's working state belongs to the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

extern bool egUseAvx2;            // count windows with AVX2; set at start when the processor has it
extern size_t egVectorMin;        // shortest piece of a sequence (bytes, >= 64) counted with AVX2
extern size_t egKeyMin;           // shortest record prefix (bytes, >= 64) from which AVX2 counts by multi-window keys

// Reference counter: re-encodes every window of the zero-terminated qSeq with the codec
// and adds its canonical identifier to egFreq.
void ProcessSequence(const char* qSeq);

// Streaming counter: the bases of one record arrive in pieces of any size. Counts go to
// egFreq, or to the table handed to CountInto for this thread.
void CountInto(int64_t* counts);
void CountStart();
void CountBases(const unsigned char* p, size_t n);
// Ends the record: returns its counts per identifier (complete for the canonical ones)
// and its length in bases. The caller leaves the counts zero for the next record.
int64_t* CountFinish();
int64_t CountedLength();
// Bytes of the record outside ACGTacgt, each read as A.
uint64_t CountedOthers();
// Adds the windows of p[0, n) (the one ending on p[n - 1] excluded) to counts with the fast
// kernels, leaving the record this thread is streaming as it was: windows of a record
// counted one by one.
void CountSequence(const unsigned char* p, size_t n, int64_t* counts);
// Bytes of p[0, n) outside ACGTacgt.
uint64_t CountOthers(const unsigned char* p, size_t n);
// Sets the counts of every canonical identifier back to zero.
void ClearCounts(int64_t* counts);
