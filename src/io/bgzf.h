// BGZF input (bgzip, samtools, and this program's .gz output): gzip members of at most
// 64 KiB whose header says their size, so they are found without decoding and decoded
// apart, by threads of their own, and handed on in input order. From the first member
// that is not such a block (or does not decode as one) on, the input is decoded in order
// by the one Decoder, which judges it as it judges any gzip.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "io/decode.h"

struct inflate_state;

template <typename Item>
class OrderedPipeline;
class ThreadPool;

// Blocks handed to one thread: their bytes, and what they decode to.
struct BgzfGroup {
  std::vector<unsigned char> packed;   // whole blocks, one after another
  std::vector<size_t> blockEnds;       // each block's end in packed
  std::vector<unsigned char> plain;    // the blocks' text, each at its place
  bool damaged = false;
};

// A BGZF block holds at most 64 KiB of compressed bytes (BSIZE + 1, a 16-bit field) and
// of text: a trailer that states more is not a BGZF block's, and no memory is taken for it.
constexpr size_t kBgzfMostText = 65536;

// The size of the BGZF block at p[0, n) (its BSIZE + 1); 0 when p does not start with a
// whole BGZF header (-1: n is too short to tell).
int64_t BgzfBlockSize(const unsigned char* p, size_t n);

// The text size a BGZF block of `size` bytes ending at `end` gives in its trailer.
uint32_t BgzfTextSize(const unsigned char* end, size_t size);
// Decodes the whole block [block, block + size) into out, which holds its text size + 1
// bytes; false when it does not decode to exactly that size (its checksum checked), or
// the size is more than a block holds.
bool InflateBgzfBlock(inflate_state& state, const unsigned char* block, size_t size, unsigned char* out);

// The first and last bytes of a gzip input, which tell BGZF (its first member a BGZF
// block) that ends without the empty block bgzip writes last: cut at a block boundary, it
// decodes cleanly, and only that block's absence tells that text may be missing.
struct BgzfEnds {
  unsigned char head[64] = {};
  size_t headLen = 0;
  unsigned char tail[28] = {};
  size_t tailLen = 0;
  // The raw bytes as they pass, in order.
  void Take(const unsigned char* p, size_t n);
  // Those of [start, start + size) of a file; false when they cannot be read.
  bool Read(int fd, uint64_t start, uint64_t size);
  bool CutShort() const;
};

class BgzfInput {
 public:
  BgzfInput();
  ~BgzfInput();
  BgzfInput(const BgzfInput&) = delete;
  BgzfInput& operator=(const BgzfInput&) = delete;

  // Plain bytes go to sink, at most bufferSize at a time; blocks are decoded by the threads
  // of pool (the run's).
  bool Start(ThreadPool& pool, PlainSink sink, size_t bufferSize);
  // The next bytes of the input; false once it is known to be damaged.
  bool Decode(const unsigned char* p, size_t n);
  // At the end: every block whole and decoded, every member ended.
  bool Finish();

 private:
  void TakeBlocks();
  void HandOn();
  void Write(BgzfGroup& group);
  void StartSequential();
  void FlushSequential();

  std::unique_ptr<OrderedPipeline<BgzfGroup>> pipeline_;
  std::unique_ptr<BgzfGroup> filling_;
  size_t filledPlain_ = 0;             // text of the blocks in filling_
  std::vector<unsigned char> pending_; // bytes not yet in a whole block
  size_t pendingAt_ = 0;
  bool sequential_ = false;            // the rest is decoded in order by decoder_
  Decoder decoder_;
  PlainSink sink_;
  size_t bufferSize_ = 1;
  bool damaged_ = false;
  bool any_ = false;                   // a block was taken
};
