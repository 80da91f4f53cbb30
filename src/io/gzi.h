// The index bgzip writes beside a BGZF file (bgzip -i: NAME.gzi): where each block starts in
// the file and in the text. With it, a part of the file is read from the block that holds
// its first byte, and its bounds fall where a plain file's would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct inflate_state;

class BgzfIndex {
 public:
  BgzfIndex();
  ~BgzfIndex();
  BgzfIndex(const BgzfIndex&) = delete;
  BgzfIndex& operator=(const BgzfIndex&) = delete;

  // Reads `gziPath` for the BGZF file open at fd (fileSize bytes). False, with why, when the
  // index cannot be read or does not match the file (or Damaged()).
  bool Load(int fd, uint64_t fileSize, const std::string& gziPath, std::string& why);
  // Whether the last failure was a block whose trailer states more text than a block holds:
  // damage to the file, not a wrong index.
  bool Damaged() const { return damaged_; }
  // The length of the text.
  uint64_t PlainSize() const { return plainSize_; }
  // Fills buf[0, n) with the text from offset on, as pread would; -1 when a block does not
  // decode as the index says.
  int64_t ReadAt(unsigned char* buf, size_t n, uint64_t offset);

  // The whole blocks that hold the text [from, to): [fileFrom, fileTo) of the file, which
  // decode to the text [plainFrom, plainTo). False when a block does not start where the
  // index says.
  struct Span {
    uint64_t fileFrom, fileTo, plainFrom, plainTo;
  };
  bool Covering(uint64_t from, uint64_t to, Span& span) const;

 private:
  struct Entry {
    uint64_t file, plain;
  };
  // A block's text. Two are kept: a scan for line starts reads across a block's end once
  // per line.
  struct Decoded {
    Entry at{UINT64_MAX, 0};
    size_t packed = 0;
    std::vector<unsigned char> text;
  };
  const Decoded* DecodeBlockAt(const Entry& at);

  int fd_ = -1;
  uint64_t fileSize_ = 0;
  uint64_t plainSize_ = 0;
  bool damaged_ = false;
  std::vector<Entry> entries_;   // every block's start, from (0, 0), then the file's end
  Decoded cache_[2];
  size_t older_ = 0;             // the cache entry to fill next
  std::vector<unsigned char> packed_;
  std::unique_ptr<inflate_state> state_;
};
