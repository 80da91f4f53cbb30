// -t: workers that count and format records while the reader reads on. The reader packs
// records into batches (a record longer than a batch is cut into pieces, each counted on
// its own); workers take batches; the writer writes their lines in input order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "state.h"
#include "warnings.h"

struct Options;

// True when this run has workers (options.threads > 1): records go to batches.
bool WorkersActive();
// Starts the workers for a run; FinishWorkers hands on the last batch, writes everything,
// stops them and returns the lines of the ranges they parsed (see BatchRange).
void StartWorkers(const Options& options);
uint64_t FinishWorkers();
// A run that failed: the workers stop, and what they were doing is dropped.
void AbandonWorkers();

// The reader's side, for the record being read: its bases as they arrive (pos: the first
// one's position in the record), which may be cut into pieces when mayCut (the record is
// sure to be written); then its end, which makes it a job (write) or forgets its bases. The
// writer notes the name of a record whose lines are written (noted) for the duplicate check.
void BatchBases(const unsigned char* p, size_t n, int64_t pos, const std::string& name, bool mayCut);
void BatchRecordEnd(const std::string& name, int64_t length, bool write, bool noted);

// Reads fd's bytes [from, to) into blocks of a few read buffers and hands each to take in
// order; long runs of bases that batches take from a block stay there instead of being
// copied. A file that can be read at offsets is read by the workers, a few blocks ahead.
// Returns the bytes read, or -1 with errno set.
int64_t ReadShared(int fd, bool atOffsets, uint64_t from, uint64_t to,
                   void (*take)(const unsigned char* p, size_t n));

// Short records go to workers whole, in ranges that lie in the block the reader scans
// (InSharedBlock), of about RangeBytes: a batch's lines, at most a block. BatchRange hands
// [p, p + n), read in `form`, on as one batch. lineBase: the lines the reader read itself
// before it; before: the reader's warnings held back since the last range, which it empties.
uint64_t RangeBytes(uint64_t recordBytes);
// Bytes per record on average: of the reader's own records and of the ranges written.
uint64_t AverageRecordBytes(uint64_t ownBytes, uint64_t ownRecords);
bool InSharedBlock(const unsigned char* p, const unsigned char* end);
void BatchRange(const unsigned char* p, size_t n, InputFormat form, uint64_t lineBase, WarningTally& before);
