#include "run/blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <new>

#include "io/bgzf.h"
#include "io/files.h"
#include "run/input.h"
#include <isa-l/igzip_lib.h>
#include "base/settings.h"
#include "base/status.h"

// The whole BGZF blocks from at (before to) whose text fits the block, told by their
// headers and trailers, and whose compressed bytes fit it too (empty blocks give no text,
// and a run of them would otherwise be read into memory whole); false when none starts
// there.
bool BlockPool::PlanBgzf(Block& block, uint64_t at, uint64_t to) const {
  block.offset = at;
  block.packed = 0;
  block.want = 0;
  for (;;) {
    unsigned char head[18];
    unsigned char trailer[4];
    if (at + block.packed + sizeof head > to || !ReadAllAt(readFd_, head, sizeof head, at + block.packed)) break;
    const int64_t size = BgzfBlockSize(head, sizeof head);
    if (size < 26 || at + block.packed + static_cast<uint64_t>(size) > to ||
        !ReadAllAt(readFd_, trailer, sizeof trailer, at + block.packed + static_cast<uint64_t>(size) - 4))
      break;
    const uint32_t text = BgzfTextSize(trailer + 4, 4);
    // One byte to spare: a block that decodes to more than it says is caught.
    if (text > kBgzfMostText || block.want + text + 1 > block.capacity) break;
    if (block.packed > 0 && block.packed + static_cast<size_t>(size) > block.capacity) break;
    block.packed += static_cast<size_t>(size);
    block.want += text;
  }
  return block.packed > 0;
}

// A worker's side: the compressed blocks read and decoded into the block's text.
void BlockPool::DecodeBgzf(Block& block) const {
  block.packedBytes.resize(block.packed);
  if (!ReadAllAt(readFd_, block.packedBytes.data(), block.packed, block.offset)) {
    block.error = errno;
    block.size = -1;
    return;
  }
  inflate_state state;
  const unsigned char* p = block.packedBytes.data();
  const unsigned char* end = p + block.packed;
  size_t text = 0;
  block.error = 0;
  block.size = -1;
  while (p < end) {
    const int64_t size = BgzfBlockSize(p, static_cast<size_t>(end - p));
    if (size < 26 || size > end - p) return;
    const uint32_t length = BgzfTextSize(p + size, static_cast<size_t>(size));
    if (text + length + 1 > block.capacity || !InflateBgzfBlock(state, p, static_cast<size_t>(size), block.data + text))
      return;
    text += length;
    p += size;
  }
  block.size = static_cast<ssize_t>(text);
}

void BlockPool::ReadBlock(Block& block) const {
  block.outOfMemory = false;
  // Nothing found ahead yet: FreeBlock cleared it when the block was taken.
  try {
    bgzf_ ? DecodeBgzf(block) : ReadPlain(block);
    if (block.size <= 0) return;
    if (block.joinAhead) {
      block.ahead.Join(kernels_, block.data, static_cast<size_t>(block.size), block.scratch);
    } else {
      block.ahead.FindStops(kernels_, block.data, static_cast<size_t>(block.size));
    }
  } catch (const std::bad_alloc&) {
    block.size = -1;
    block.outOfMemory = true;
  }
}

void BlockPool::ReadPlain(Block& block) const {
  size_t got = 0;
  while (got < block.want) {
    const ssize_t n = ::pread(readFd_, block.data + got, block.want - got, static_cast<off_t>(block.offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      block.error = errno;
      block.size = -1;
      return;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  block.size = static_cast<ssize_t>(got);
}


void BlockPool::Release(Block* block) {
  if (--block->holders == 0) free_.push_back(block);
}


// Blocks of 64 KiB and more come four to a slab of 2 MiB (or one to a slab of whole
// 2 MiB), which the kernel may back with a huge page: reading into it then costs far
// fewer page faults and TLB misses (genomes, -t 2: 0.32 s -> 0.26 s).
void BlockPool::AddBlocks() {
  constexpr size_t kSlab = size_t{2} << 20;
  const size_t capacity = capacity_;
  const bool huge = capacity >= (size_t{64} << 10);
  const size_t count = huge ? std::clamp<size_t>(kSlab / capacity, 1, 4) : 1;
  const size_t bytes = huge ? (count * capacity + kSlab - 1) / kSlab * kSlab : capacity;
  void* slab = std::aligned_alloc(huge ? kSlab : 64, (bytes + 63) / 64 * 64);
  if (slab == nullptr) {
    KeepFailure(failure_, kExitMemory, "-Error when allocating the memory!");
    return;
  }
  if (huge) ::madvise(slab, bytes, MADV_HUGEPAGE);
  slabs_.emplace_back(static_cast<unsigned char*>(slab), &std::free);
  for (size_t i = 0; i < count; ++i) {
    blocks_.push_back(std::make_unique<Block>());
    blocks_.back()->data = static_cast<unsigned char*>(slab) + i * capacity;
    blocks_.back()->capacity = capacity;
    free_.push_back(blocks_.back().get());
  }
}

// A free block, or null when memory ran out (the run has failed).
Block* BlockPool::FreeBlock() {
  if (free_.empty()) AddBlocks();
  if (free_.empty()) return nullptr;
  Block* block = free_.back();
  free_.pop_back();
  block->holders = 1;
  // What was found ahead in its last bytes is not of its next: a pipe's blocks, read in
  // order, are never looked at ahead (a list's pipe after a file reuses the file's blocks).
  block->ahead.joined = block->ahead.stopsFound = false;
  return block;
}

void BlockPool::ScanBlock(Block* block, TakeBytes take) {
  scanning_ = block;
  take(block->data, static_cast<size_t>(block->size));
  scanning_ = nullptr;
}

// A pipe or a terminal: the reader reads on its own, in order.
int64_t BlockPool::ReadInOrder(int fd, uint64_t from, uint64_t to, TakeBytes take) {
  const uint64_t start = from;
  while (from < to && failure_.code == 0) {
    Block* block = FreeBlock();
    if (block == nullptr) break;
    // A pipe hands over a few KiB per read: the block is filled before it is scanned, or
    // the batches sharing it would each keep a whole block for a few KiB of bases.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(block->capacity, to - from));
    size_t got = 0;
    ssize_t n = 1;
    while (got < want) {
      n = ::read(fd, block->data + got, want - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    block->size = static_cast<ssize_t>(got);
    if (got > 0 && n >= 0) ScanBlock(block, take);
    Release(block);
    if (n < 0) return -1;
    from += got;
    if (n == 0) break;
  }
  return static_cast<int64_t>(from - start);
}


int64_t BlockPool::Read(int fd, bool atOffsets, uint64_t from, uint64_t to, size_t ahead, TakeBytes take) {
  if (!atOffsets) return ReadInOrder(fd, from, to, take);
  bgzf_ = false;
  return ReadAtOffsets(fd, from, to, ahead, take, nullptr);
}

int64_t BlockPool::ReadBgzf(int fd, uint64_t from, uint64_t to, size_t ahead, TakeBytes take, uint64_t* resume,
                            bool wholeBlocks) {
  bgzf_ = true;
  bgzfWhole_ = wholeBlocks;
  // A block holds at least one BGZF block's text, whatever the read size: smaller ones kept
  // from a list's plain input before go.
  if (capacity_ < size_t{65536} + 1) {
    capacity_ = size_t{65536} + 1;
    if (!blocks_.empty()) Clear();
  }
  *resume = to;
  const int64_t n = ReadAtOffsets(fd, from, to, ahead, take, resume);
  bgzf_ = false;
  return n;
}

int64_t BlockPool::ReadAtOffsets(int fd, uint64_t from, uint64_t to, size_t ahead, TakeBytes take, uint64_t* resume) {
  readFd_ = fd;
  std::deque<Block*> asked;  // in input order
  uint64_t next = from;
  uint64_t done = 0;
  int error = 0;
  bool ended = false;  // an error or the file's end: blocks still asked for are dropped
  for (;;) {
    // A failed run (the profile could not be written) reads no further.
    if (failure_.code != 0) ended = true;
    while (!ended && asked.size() < ahead && next < to) {
      Block* block = FreeBlock();
      if (block == nullptr) {
        ended = true;
        break;
      }
      if (bgzf_) {
        // No BGZF block at next: the rest is the caller's, decoded in order.
        if (!PlanBgzf(*block, next, to)) {
          Release(block);
          if (next < to) *resume = next;
          next = to;
          break;
        }
        next += block->packed;
      } else {
        block->offset = next;
        block->packed = 0;
        block->want = static_cast<size_t>(std::min<uint64_t>(block->capacity, to - next));
        next += block->want;
      }
      block->read = false;
      block->joinAhead = joinAhead_ && (!bgzf_ || bgzfWhole_);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        reads_.push_back(block);
      }
      work_.notify_one();
      asked.push_back(block);
    }
    if (asked.empty()) break;
    Block* block = asked.front();
    asked.pop_front();
    // While the workers are all counting, the reader reads the block it needs itself.
    bool mine = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const auto queued = std::find(reads_.begin(), reads_.end(), block);
      if (queued != reads_.end()) {
        reads_.erase(queued);
        mine = true;
      } else {
        blockRead_.wait(lock, [block] { return block->read; });
      }
    }
    if (mine) ReadBlock(*block);
    if (block->outOfMemory) {
      KeepFailure(failure_, kExitMemory, "-Error when allocating the memory!");
      ended = true;
    }
    if (!ended && block->size > 0) {
      ScanBlock(block, take);
      done += static_cast<uint64_t>(block->size);
    }
    // A run that does not decode as BGZF, and all after it, is the caller's to judge.
    if (!ended && block->size < 0 && block->packed > 0 && block->error == 0) *resume = block->offset;
    else if (!ended && block->size < 0) error = block->error;
    // A file that ends early (it shrank) ends at its first short block.
    if (block->size < static_cast<ssize_t>(block->want)) ended = true;
    Release(block);
  }
  if (error == 0) return static_cast<int64_t>(done);
  errno = error;
  return -1;
}

const BlockAhead* BlockPool::AheadOf(const unsigned char* p, size_t n) const {
  const Block* block = scanning_;
  if (block == nullptr || (!block->ahead.joined && !block->ahead.stopsFound)) return nullptr;
  const bool whole = p == block->data && n == static_cast<size_t>(block->size);
  // Joined ahead, a block is handed on whole and only so: its joined bytes are not lines.
  assert(whole || !block->ahead.joined);
  return whole ? &block->ahead : nullptr;
}

bool BlockPool::InScanned(const unsigned char* p, const unsigned char* end) const {
  const Block* block = scanning_;
  return block != nullptr && p >= block->data && end <= block->data + block->size;
}

// Between a list's inputs the workers wait on, looking at the reads under the mutex.
void BlockPool::Clear() {
  joinAhead_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.clear();
  }
  blocks_.clear();
  free_.clear();
  slabs_.clear();
  scanning_ = nullptr;
}

void BlockPool::Rewind() {
  joinAhead_ = false;
  if (free_.size() != blocks_.size()) return Clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reads_.clear();
  }
  scanning_ = nullptr;
  readFd_ = -1;
  bgzf_ = false;
}

Block* BlockPool::TakeRead() {
  Block* block = reads_.front();
  reads_.pop_front();
  return block;
}

void BlockPool::MarkRead(Block* block) {
  block->read = true;
  blockRead_.notify_all();
}
