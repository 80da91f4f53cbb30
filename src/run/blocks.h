// Plain input read into blocks that batches share: free -> read (by the reader, or a
// worker ahead of it) and scanned by the reader -> held by the batches whose bases lie in
// it -> free. A long run of bases is never copied: a batch points into its block.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/cpu.h"
#include "base/status.h"
#include "io/decode.h"
#include "parse/block_ahead.h"

// A block of plain input. Batches whose bases lie in it hold it until written.
struct Block {
  unsigned char* data = nullptr;  // in a slab; left uninitialised: every byte used is read first
  size_t capacity = 0;
  uint64_t offset = 0;  // a file's block: where a worker reads it from
  size_t want = 0;      // bytes asked for
  ssize_t size = 0;     // bytes read into it; -1 on an error
  int error = 0;        // errno of that error
  bool outOfMemory = false;  // reading it took more memory than there was (then size is -1)
  bool read = false;    // a worker has read it (under the pipeline's mutex)
  int holders = 0;      // the reader while it scans the block, and the batches pointing into it
  // BGZF: the whole compressed blocks at offset that decode into it (0: plain bytes), and
  // their copy, read by the worker that decodes them. A run of them that does not decode
  // as BGZF leaves size -1 and error 0.
  size_t packed = 0;
  std::vector<unsigned char> packedBytes;
  // What the thread that read it found ahead of the reader: its line ends, or FASTA's
  // sequence lines joined (asked when it was planned) through its scratch.
  bool joinAhead = false;
  BlockAhead ahead;
  std::vector<unsigned char> scratch;
};
constexpr size_t kBlockBuffers = 4;  // a block holds this many read buffers: fewer, longer reads

using TakeBytes = PlainSink;

// The blocks of a run. Only the reader's thread takes and releases them; the reads asked
// of the workers are guarded by the pipeline's mutex, and a worker is woken for them by
// its condition.
class BlockPool {
 public:
  // readBuffer: bytes per read of the input; a block holds kBlockBuffers of them. The run
  // keeps its failure in failure: reading stops once it has one.
  BlockPool(std::mutex& mutex, std::condition_variable& work, size_t readBuffer, const Kernels& kernels,
            Failure& failure)
      : mutex_(mutex),
        work_(work),
        capacity_(kBlockBuffers * std::max<size_t>(readBuffer, 1)),
        kernels_(kernels),
        failure_(failure) {}

  // Reads fd's bytes [from, to) into blocks and hands each to take in order: at offsets
  // (a file, `ahead` blocks asked of the workers at a time), or in order (a pipe). Returns
  // the bytes read, or -1 with errno set.
  int64_t Read(int fd, bool atOffsets, uint64_t from, uint64_t to, size_t ahead, TakeBytes take);
  // The same for a file of BGZF blocks, each block of the pool filled with the text of the
  // whole ones that fit, decoded by the workers. Reading stops where no BGZF block starts or
  // a run of them does not decode: *resume is that offset (else to), from which the caller
  // decodes the rest in order. Returns the text handed on, or -1 with errno set.
  // wholeBlocks: take is handed each block whole (its lines may be joined ahead).
  int64_t ReadBgzf(int fd, uint64_t from, uint64_t to, size_t ahead, TakeBytes take, uint64_t* resume,
                   bool wholeBlocks);
  // The block the reader scans, or null; whether [p, end) lies in it.
  Block* Scanning() const { return scanning_; }
  bool InScanned(const unsigned char* p, const unsigned char* end) const;
  void Release(Block* block);
  // The end of a run: every block goes.
  void Clear();
  // The blocks planned from now on have their FASTA sequence lines joined ahead by the
  // thread that reads them, which would otherwise be the reader's work on bytes that came
  // to it from another processor's cache. Until the input's end, and only when each block is
  // scanned whole (wholeBlocks of ReadBgzf).
  void JoinAhead() { joinAhead_ = true; }
  // What was found ahead in [p, p + n) when that is the block being scanned, whole.
  const BlockAhead* AheadOf(const unsigned char* p, size_t n) const;
  bool ScanningJoinedAhead() const { return scanning_ != nullptr && scanning_->ahead.joined; }
  // The end of an input: the blocks, all free again, stay for the next one of a list (whose
  // reads would otherwise fault their memory in again); any still held go as with Clear.
  void Rewind();

  // A worker's side, under the mutex: a block to read, taken from the queue; then, once
  // read (without the mutex), marked so (under it again).
  bool HasReads() const { return !reads_.empty(); }
  Block* TakeRead();
  // Reads (or decodes) the block; out of memory is marked in it, never thrown, so that the
  // reader waiting for it hears of it.
  void ReadBlock(Block& block) const;
  void MarkRead(Block* block);
  void ClearReads() { reads_.clear(); }

 private:
  void AddBlocks();
  Block* FreeBlock();
  void ScanBlock(Block* block, TakeBytes take);
  int64_t ReadInOrder(int fd, uint64_t from, uint64_t to, TakeBytes take);
  int64_t ReadAtOffsets(int fd, uint64_t from, uint64_t to, size_t ahead, TakeBytes take, uint64_t* resume);
  bool PlanBgzf(Block& block, uint64_t at, uint64_t to) const;
  void DecodeBgzf(Block& block) const;
  void ReadPlain(Block& block) const;

  std::mutex& mutex_;
  std::condition_variable& work_;             // a worker waits on it for batches and reads
  std::condition_variable blockRead_;         // a worker has read a block
  size_t capacity_;                           // bytes per block
  Kernels kernels_;                           // lines joined ahead are joined with these
  Failure& failure_;
  std::vector<std::unique_ptr<Block>> blocks_;  // every block of this run
  std::vector<std::unique_ptr<unsigned char, decltype(&std::free)>> slabs_;  // the memory they lie in
  std::vector<Block*> free_;
  Block* scanning_ = nullptr;                 // the block the reader scans, or null
  int readFd_ = -1;                           // a file read at offsets by the workers
  bool bgzf_ = false;                         // ... whose BGZF blocks they decode
  bool joinAhead_ = false;                    // blocks planned are joined ahead
  bool bgzfWhole_ = false;                    // ... BGZF ones too: each is scanned whole
  std::deque<Block*> reads_;                  // blocks for the workers to read (under the mutex)
};
