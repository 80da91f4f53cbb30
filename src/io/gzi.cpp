#include "io/gzi.h"

#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "io/bgzf.h"
#include "io/files.h"

namespace {

uint64_t Little64(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The size of the BGZF block at offset, told by its header; 0 when none starts there.
uint64_t BlockSizeAt(int fd, uint64_t fileSize, uint64_t offset) {
  unsigned char head[18];
  if (offset + sizeof head > fileSize || !ReadAllAt(fd, head, sizeof head, offset)) return 0;
  const int64_t size = BgzfBlockSize(head, sizeof head);
  if (size < 26 || offset + static_cast<uint64_t>(size) > fileSize) return 0;
  return static_cast<uint64_t>(size);
}

// What starts at an offset the index or a walk over the blocks leads to.
enum class BlockFound { kBlock, kNone, kImpossible };

// The size and text size of the BGZF block at offset: kNone when none starts there,
// kImpossible when its trailer states more text than a block holds.
BlockFound BlockAt(int fd, uint64_t fileSize, uint64_t offset, uint64_t& size, uint32_t& text) {
  size = BlockSizeAt(fd, fileSize, offset);
  unsigned char trailer[4];
  if (size == 0 || !ReadAllAt(fd, trailer, sizeof trailer, offset + size - 4)) return BlockFound::kNone;
  text = BgzfTextSize(trailer + 4, 4);
  return text > kBgzfMostText ? BlockFound::kImpossible : BlockFound::kBlock;
}

// The most text the blocks in `bytes` bytes of a file can hold: each has 26 bytes or more.
uint64_t MostText(uint64_t bytes) { return bytes / 26 * kBgzfMostText; }

// The index file's bytes, of at most `most`; false, with why, when it cannot be read.
bool ReadIndexFile(const std::string& gziPath, uint64_t most, std::vector<unsigned char>& bytes, std::string& why) {
  const int gzi = ::open(gziPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (gzi < 0) {
    why = "cannot read its index " + gziPath + ": " + std::strerror(errno);
    return false;
  }
  bytes.clear();
  unsigned char buf[1 << 16];
  // One byte past the most tells an index too long for the file.
  while (bytes.size() <= most) {
    const ssize_t n = ::read(gzi, buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, most + 1 - bytes.size())));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = "cannot read its index " + gziPath + ": " + std::strerror(errno);
      ::close(gzi);
      return false;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(gzi);
  return true;
}

}  // namespace

BgzfIndex::BgzfIndex() : state_(std::make_unique<inflate_state>()) {}
BgzfIndex::~BgzfIndex() = default;

bool BgzfIndex::Load(int fd, uint64_t fileSize, const std::string& gziPath, std::string& why) {
  fd_ = fd;
  fileSize_ = fileSize;
  damaged_ = false;
  for (Decoded& d : cache_) d.at = Entry{UINT64_MAX, 0};
  entries_.assign(1, Entry{0, 0});
  // An entry per block but the first, of 16 bytes each after the count: no index of this
  // file is longer, and a longer one is not read into memory.
  std::vector<unsigned char> bytes;
  if (!ReadIndexFile(gziPath, 8 + fileSize / 26 * 16, bytes, why)) return false;
  why = "its index " + gziPath + " does not match it";
  if (bytes.size() < 8) return false;
  const uint64_t count = Little64(bytes.data());
  if (count > (bytes.size() - 8) / 16 || bytes.size() != 8 + count * 16) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const Entry e{Little64(bytes.data() + 8 + i * 16), Little64(bytes.data() + 16 + i * 16)};
    const Entry& last = entries_.back();
    // Blocks follow one another in the file; an empty one leaves the text where it was,
    // and the blocks between two entries hold no more text than blocks can.
    if (e.file <= last.file || e.file >= fileSize || e.plain < last.plain ||
        e.plain - last.plain > MostText(e.file - last.file))
      return false;
    entries_.push_back(e);
  }
  // The text's length: the blocks after the last entry, walked to the end of the file.
  uint64_t file = entries_.back().file;
  uint64_t plain = entries_.back().plain;
  while (file < fileSize) {
    uint64_t size = 0;
    uint32_t text = 0;
    const BlockFound found = BlockAt(fd, fileSize, file, size, text);
    damaged_ = found == BlockFound::kImpossible;
    if (found != BlockFound::kBlock) return false;
    file += size;
    plain += text;
  }
  plainSize_ = plain;
  entries_.push_back(Entry{fileSize, plainSize_});
  why.clear();
  return true;
}

bool BgzfIndex::Covering(uint64_t from, uint64_t to, Span& span) const {
  span = Span{0, 0, from, from};
  if (from >= to) return true;
  // The last entry at or before from, and the first at or after to (the end is one).
  auto first = std::upper_bound(entries_.begin(), entries_.end(), from,
                                [](uint64_t v, const Entry& e) { return v < e.plain; });
  --first;
  auto last = std::lower_bound(entries_.begin(), entries_.end(), to,
                               [](const Entry& e, uint64_t v) { return e.plain < v; });
  if (last == entries_.end()) --last;
  span = Span{first->file, last->file, first->plain, last->plain};
  uint64_t size = 0;
  uint32_t text = 0;
  return BlockAt(fd_, fileSize_, span.fileFrom, size, text) == BlockFound::kBlock &&
         (span.fileTo == fileSize_ || BlockAt(fd_, fileSize_, span.fileTo, size, text) == BlockFound::kBlock);
}

// The text of the block at `at`, or null when none decodes there.
const BgzfIndex::Decoded* BgzfIndex::DecodeBlockAt(const Entry& at) {
  for (const Decoded& d : cache_)
    if (d.at.file == at.file) return &d;
  const auto size = static_cast<size_t>(BlockSizeAt(fd_, fileSize_, at.file));
  if (size == 0) return nullptr;
  Decoded& d = cache_[older_];
  older_ ^= 1;
  d.at = Entry{UINT64_MAX, 0};
  packed_.resize(size);
  if (!ReadAllAt(fd_, packed_.data(), size, at.file)) return nullptr;
  // The text size from the block's own trailer, read with it: checked before memory is
  // taken for it.
  const uint32_t text = BgzfTextSize(packed_.data() + size, size);
  if (text > kBgzfMostText) {
    damaged_ = true;
    return nullptr;
  }
  d.text.resize(size_t{text} + 1);
  if (!InflateBgzfBlock(*state_, packed_.data(), size, d.text.data())) return nullptr;
  d.text.resize(text);
  d.packed = size;
  d.at = at;
  return &d;
}

int64_t BgzfIndex::ReadAt(unsigned char* buf, size_t n, uint64_t offset) {
  size_t done = 0;
  while (done < n && offset < plainSize_) {
    // From the last entry at or before offset, block by block (an index may skip blocks).
    auto e = std::upper_bound(entries_.begin(), entries_.end(), offset,
                              [](uint64_t v, const Entry& x) { return v < x.plain; });
    Entry block = *--e;
    const Decoded* d = nullptr;
    for (;;) {
      d = DecodeBlockAt(block);
      if (d == nullptr) return -1;
      if (offset < block.plain + d->text.size()) break;
      block = Entry{block.file + d->packed, block.plain + d->text.size()};
      if (block.file >= fileSize_) return -1;
    }
    const size_t at = static_cast<size_t>(offset - block.plain);
    const size_t take = std::min(n - done, d->text.size() - at);
    std::memcpy(buf + done, d->text.data() + at, take);
    done += take;
    offset += take;
  }
  return static_cast<int64_t>(done);
}
