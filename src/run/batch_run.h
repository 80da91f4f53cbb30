// A run with workers: the reader packs records into batches (batcher.cpp), the workers
// count and format them, the writer writes their lines in input order (threads.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/ordered.h"
#include "model/options.h"
#include "model/space.h"
#include "parse/handoff.h"
#include "report/warnings.h"
#include "run/batch.h"
#include "run/blocks.h"

struct Run;

class BatchRun final : public RecordHandOff {
 public:
  explicit BatchRun(Run& run);
  // The workers stop before the blocks they may be reading into go, and the rows a sink
  // places later are placed before the batches they lie in go.
  ~BatchRun() {
    // A sink that could not place them (memory ran out) has given them up, its run failing.
    try {
      SettleRows();
    } catch (const std::bad_alloc&) {
    }
    pipeline_.Stop();
  }
  BatchRun(const BatchRun&) = delete;
  BatchRun& operator=(const BatchRun&) = delete;

  // The reader's side, for the record being read: its bases as they arrive (pos: the first
  // one's position in the record), which may be cut into pieces when mayCut (the record is
  // sure to be written); then its end, which makes it a job (write) or forgets its bases.
  // The writer notes the name of a record whose lines are written (noted).
  void Bases(const unsigned char* p, size_t n, int64_t pos, const std::string& name, bool mayCut) override;
  void RecordEnd(const std::string& name, int64_t length, bool write, bool noted) override;
  // Short records go to workers whole, in ranges that lie in the block the reader scans
  // (InSharedBlock), of about RangeBytes: a batch's lines, at most a block. Range hands
  // [p, p + n), read in `form`, on as one batch. lineBase: the lines the reader read itself
  // before it; before: the reader's warnings held back since the last range, which it empties.
  void Range(const unsigned char* p, size_t n, InputFormat form, uint64_t lineBase, WarningTally& before) override;
  uint64_t RangeBytes(uint64_t recordBytes) const override;
  // Bytes per record on average: of the reader's own records and of the ranges written.
  uint64_t AverageRecordBytes(uint64_t ownBytes, uint64_t ownRecords) const override;
  // A block joined ahead holds no ranges: its joined bytes are no longer lines.
  bool InSharedBlock(const unsigned char* p, const unsigned char* end) const override {
    return blocks_.InScanned(p, end) && !blocks_.ScanningJoinedAhead();
  }
  void JoinAhead() override { blocks_.JoinAhead(); }
  const BlockAhead* AheadOf(const unsigned char* p, size_t n) const override {
    return blocks_.AheadOf(p, n);
  }
  // Reads fd's bytes [from, to) into blocks of a few read buffers and hands each to take in
  // order; long runs of bases that batches take from a block stay there instead of being
  // copied. A file that can be read at offsets is read by the workers, a few blocks ahead.
  // Returns the bytes read, or -1 with errno set.
  int64_t ReadShared(int fd, bool atOffsets, uint64_t from, uint64_t to, TakeBytes take);
  // The same for a file of BGZF blocks, which the workers decode into the shared blocks;
  // *resume: where that stopped (see BlockPool::ReadBgzf).
  // wholeBlocks: take is handed each block whole.
  int64_t ReadSharedBgzf(int fd, uint64_t from, uint64_t to, TakeBytes take, uint64_t* resume, bool wholeBlocks);
  // The compressed bytes of the block being scanned (0: plain input).
  uint64_t ScannedPacked() const { return blocks_.Scanning() != nullptr ? blocks_.Scanning()->packed : 0; }
  // Hands on the last batch and writes everything; returns the lines of the ranges. The
  // workers then wait for the next input's batches.
  uint64_t Finish() override;
  int Workers() const { return workers_; }

 private:
  void SettleRows();
  size_t LineBytes() const;
  size_t PieceLimit() const;
  size_t WindowsIn(size_t bases) const;
  void AddBases(const unsigned char* p, size_t n, Block* block);
  void AppendBases(const unsigned char* p, size_t n);
  void CarryBases(const Batch& from, size_t carry);
  void HandOn(size_t carry);
  void AddJob(JobKind kind, const std::string& name, size_t owned, int64_t recordLength, bool noted = false);
  void CutPiece(const std::string& name);
  void StartRecord();
  void WriteRange(RangeJob& r, const Job& j);
  void WriteBatch(Batch& b);

  Run& run_;
  const Options& options_;
  const KmerSpace& space_;
  int workers_;
  OrderedPipeline<Batch> pipeline_;
  BlockPool blocks_;                  // the blocks of plain input the batches share

  // The reader's side.
  std::unique_ptr<Batch> filling_;    // the batch the reader fills
  size_t textEstimate_ = 0;           // its estimated text
  size_t recordSpan_ = 0;             // the current record's (or piece's) first span in the batch
  size_t recordCopyAt_ = 0;           // the batch's copied bases when it started
  size_t recordBases_ = 0;            // its bases so far
  int64_t pieceOffset_ = 0;           // that start's position in the record
  int64_t dropUntil_ = 0;             // bases of the record before this position belong to no window
  bool recordCut_ = false;            // the current record was cut into pieces
  uint64_t skippedOthers_ = 0;        // bases outside ACGTacgt dropped since the last piece

  // The writer's side: records cut into pieces, and the ranges written.
  std::vector<int64_t> pieceSum_;     // summed counts per identifier
  uint64_t pieceOthers_ = 0;
  uint64_t rangeLines_ = 0;
  uint64_t rangeBytes_ = 0;
  uint64_t rangeRecords_ = 0;
};
