#include "io/bgzf.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>

#include "base/ordered.h"
#include "io/files.h"

namespace {

constexpr size_t kGroupText = size_t{1} << 20;  // text per group handed to a thread

uint32_t Little32(const unsigned char* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Decodes each block of the group into its place in the text; marks the group damaged
// when a block does not decode to exactly the size its trailer gives, or gives more than
// a block holds (before any memory is taken for it).
void DecodeGroup(inflate_state& state, BgzfGroup& g) {
  size_t text = 0;
  g.damaged = false;
  for (const size_t end : g.blockEnds) {
    const uint32_t length = BgzfTextSize(g.packed.data() + end, end);
    if (length > kBgzfMostText) {
      g.damaged = true;
      return;
    }
    text += length;
  }
  // One byte more: a block that decodes to more than it says is caught.
  g.plain.resize(text + 1);
  size_t at = 0;
  size_t from = 0;
  for (const size_t end : g.blockEnds) {
    if (!InflateBgzfBlock(state, g.packed.data() + from, end - from, g.plain.data() + at)) {
      g.damaged = true;
      return;
    }
    at += BgzfTextSize(g.packed.data() + end, end - from);
    from = end;
  }
  g.plain.resize(text);
}

}  // namespace

uint32_t BgzfTextSize(const unsigned char* end, size_t size) { return size < 4 ? 0 : Little32(end - 4); }

bool InflateBgzfBlock(inflate_state& state, const unsigned char* block, size_t size, unsigned char* out) {
  const int64_t header = GzipHeaderLength(block, size);
  if (header <= 0 || size < static_cast<size_t>(header) + 8) return false;
  const uint32_t length = BgzfTextSize(block + size, size);
  if (length > kBgzfMostText) return false;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_GZIP_NO_HDR_VER;
  state.next_in = const_cast<unsigned char*>(block + header);
  state.avail_in = static_cast<uint32_t>(size - static_cast<size_t>(header));
  state.next_out = out;
  state.avail_out = length + 1;
  // The whole block is at hand: the one-shot call decodes straight into out, where the
  // streaming one decodes its first 64 KiB into its own buffer and copies them.
  return isal_inflate_stateless(&state) == ISAL_DECOMP_OK && state.block_state == ISAL_BLOCK_FINISH &&
         state.avail_out == 1;
}

int64_t BgzfBlockSize(const unsigned char* p, size_t n) {
  if (n < 12) return -1;
  if (p[0] != 0x1f || p[1] != 0x8b || p[2] != 8 || (p[3] & 0x04) == 0) return 0;
  const size_t extra = p[10] | static_cast<size_t>(p[11]) << 8;
  if (n < 12 + extra) return -1;
  // The subfield BC of two bytes: the block's size less one.
  for (size_t at = 12; at + 4 <= 12 + extra;) {
    const size_t length = p[at + 2] | static_cast<size_t>(p[at + 3]) << 8;
    if (p[at] == 'B' && p[at + 1] == 'C' && length == 2 && at + 6 <= 12 + extra)
      return static_cast<int64_t>(p[at + 4] | static_cast<size_t>(p[at + 5]) << 8) + 1;
    at += 4 + length;
  }
  return 0;
}

void BgzfEnds::Take(const unsigned char* p, size_t n) {
  const size_t first = std::min(n, sizeof head - headLen);
  std::memcpy(head + headLen, p, first);
  headLen += first;
  if (n >= sizeof tail) {
    std::memcpy(tail, p + n - sizeof tail, sizeof tail);
    tailLen = sizeof tail;
    return;
  }
  const size_t keep = std::min(tailLen, sizeof tail - n);
  std::memmove(tail, tail + tailLen - keep, keep);
  std::memcpy(tail + keep, p, n);
  tailLen = keep + n;
}

bool BgzfEnds::Read(int fd, uint64_t start, uint64_t size) {
  headLen = static_cast<size_t>(std::min<uint64_t>(size, sizeof head));
  tailLen = size >= sizeof tail ? sizeof tail : 0;
  return ReadAllAt(fd, head, headLen, start) && ReadAllAt(fd, tail, tailLen, start + size - tailLen);
}

bool BgzfEnds::CutShort() const {
  const bool endBlock = tailLen == sizeof tail && BgzfBlockSize(tail, tailLen) == sizeof tail &&
                        BgzfTextSize(tail + tailLen, tailLen) == 0;
  return BgzfBlockSize(head, headLen) > 0 && !endBlock;
}

BgzfInput::BgzfInput() = default;
BgzfInput::~BgzfInput() {
  if (pipeline_) pipeline_->Stop();
}

bool BgzfInput::Start(ThreadPool& pool, PlainSink sink, size_t bufferSize) {
  sink_ = sink;
  bufferSize_ = std::max<size_t>(bufferSize, 1);
  pipeline_ = std::make_unique<OrderedPipeline<BgzfGroup>>();
  pipeline_->Start(
      pool,
      [] {
        auto state = std::make_shared<inflate_state>();
        return [state](BgzfGroup& g) { DecodeGroup(*state, g); };
      },
      [this](BgzfGroup& g) { Write(g); }, {});
  filling_ = pipeline_->Fresh();
  return true;
}

// On the reader's thread, in input order. A group that does not decode as BGZF (a size that
// lies, damage) and everything after it go to the one decoder, which judges them as it
// would any gzip: the outcome is the same for every thread count.
void BgzfInput::Write(BgzfGroup& g) {
  if (!sequential_ && g.damaged) StartSequential();
  if (sequential_) {
    if (!g.packed.empty() && !decoder_.Decode(g.packed.data(), g.packed.size())) damaged_ = true;
    return;
  }
  for (size_t at = 0; at < g.plain.size(); at += bufferSize_)
    sink_(g.plain.data() + at, std::min(bufferSize_, g.plain.size() - at));
}

void BgzfInput::StartSequential() {
  sequential_ = true;
  if (!decoder_.Start(kGzip, sink_, bufferSize_)) damaged_ = true;
}

void BgzfInput::HandOn() {
  if (filling_->blockEnds.empty()) return;
  std::unique_ptr<BgzfGroup> next = pipeline_->Fresh();
  next->packed.clear();
  next->blockEnds.clear();
  std::swap(next, filling_);
  filledPlain_ = 0;
  pipeline_->HandOn(std::move(next));
}

// Once the rest goes to the one decoder: the blocks taken so far, then the bytes not yet
// in a block, in order.
void BgzfInput::FlushSequential() {
  HandOn();
  pipeline_->Drain();
  if (pendingAt_ < pending_.size() && !damaged_ &&
      !decoder_.Decode(pending_.data() + pendingAt_, pending_.size() - pendingAt_))
    damaged_ = true;
  pending_.clear();
  pendingAt_ = 0;
}

// Whole blocks go to the group being filled; a member that is not BGZF makes the rest of
// the input go to the one decoder.
void BgzfInput::TakeBlocks() {
  while (!sequential_ && pendingAt_ < pending_.size()) {
    const unsigned char* p = pending_.data() + pendingAt_;
    const size_t left = pending_.size() - pendingAt_;
    const int64_t size = BgzfBlockSize(p, left);
    if (size < 0 || static_cast<size_t>(size) > left) break;
    if (size < 26) {
      HandOn();
      pipeline_->Drain();
      if (!sequential_) StartSequential();
      break;
    }
    BgzfGroup& g = *filling_;
    g.packed.insert(g.packed.end(), p, p + size);
    g.blockEnds.push_back(g.packed.size());
    filledPlain_ += std::min<size_t>(Little32(p + size - 4), kBgzfMostText);
    pendingAt_ += static_cast<size_t>(size);
    any_ = true;
    // Empty blocks add no text: a run of them is handed on by its compressed bytes.
    if (filledPlain_ >= kGroupText || g.packed.size() >= kGroupText) HandOn();
  }
  if (sequential_) return FlushSequential();
  if (pendingAt_ > 0 && pendingAt_ * 2 >= pending_.size()) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pendingAt_));
    pendingAt_ = 0;
  }
}

bool BgzfInput::Decode(const unsigned char* p, size_t n) {
  // Read in order, with nothing held back or in flight: straight to the decoder.
  if (sequential_) {
    if (!damaged_ && !decoder_.Decode(const_cast<unsigned char*>(p), n)) damaged_ = true;
    return !damaged_;
  }
  pending_.insert(pending_.end(), p, p + n);
  TakeBlocks();
  return !damaged_;
}

bool BgzfInput::Finish() {
  // Bytes that make no whole block are the one decoder's to judge.
  if (!sequential_ && pendingAt_ < pending_.size()) {
    HandOn();
    pipeline_->Drain();
    if (!sequential_) StartSequential();
  }
  if (sequential_) FlushSequential();
  HandOn();
  pipeline_->Drain();
  pipeline_->Stop();
  if (damaged_) return false;
  return sequential_ ? decoder_.Finish() : any_;
}
