#include "io/compress.h"

#include <libdeflate.h>
#include <zstd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/ordered.h"

namespace {

// A BGZF block holds at most 64 KiB: its input is kept to what bgzip takes, so that even
// input deflate cannot shrink fits.
constexpr size_t kBlockInput = 0xff00;
constexpr size_t kBlockMost = 65536;
// The gzip header of a BGZF block: an extra field "BC" of 2 bytes, the block's size - 1.
constexpr unsigned char kHeader[18] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C', 2, 0, 0, 0};
// The empty block that ends a BGZF file.
constexpr unsigned char kEnd[28] = {0x1f, 0x8b, 8, 4, 0, 0, 0, 0, 0, 0xff, 6, 0, 'B', 'C', 2, 0,
                                    0x1b, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Blocks handed to one thread at a time: whole blocks' input, so that the blocks are cut
// where one thread alone cuts them.
constexpr size_t kChunkBlocks = 16;

// One thread's compressor for BGZF blocks. libdeflate gives the same bytes for the same
// text on every run; ISA-L's level 1 did not here (now and then a block came out a byte
// longer from one run to the next, its text the same).
struct BlockState {
  libdeflate_compressor* deflate = libdeflate_alloc_compressor(1);
  std::vector<unsigned char> block = std::vector<unsigned char>(kBlockMost);
  BlockState() = default;
  BlockState(const BlockState&) = delete;
  BlockState& operator=(const BlockState&) = delete;
  ~BlockState() { libdeflate_free_compressor(deflate); }
};

void PutLittle32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// One BGZF block of n <= kBlockInput bytes appended to out: the header, libdeflate's
// level-1 deflate and the gzip trailer (CRC-32, length).
bool CompressBlock(BlockState& s, const char* p, size_t n, std::string& out) {
  if (s.deflate == nullptr) return false;
  unsigned char* block = s.block.data();
  std::memcpy(block, kHeader, sizeof kHeader);
  // Text deflate cannot shrink is stored, a few bytes longer: it still fits the block.
  const size_t packed = libdeflate_deflate_compress(s.deflate, p, n, block + sizeof kHeader, kBlockMost - sizeof kHeader - 8);
  if (packed == 0) return false;
  const size_t size = sizeof kHeader + packed + 8;
  block[16] = static_cast<unsigned char>((size - 1) & 0xff);
  block[17] = static_cast<unsigned char>((size - 1) >> 8);
  PutLittle32(block + sizeof kHeader + packed, libdeflate_crc32(0, p, n));
  PutLittle32(block + sizeof kHeader + packed + 4, static_cast<uint32_t>(n));
  out.append(reinterpret_cast<const char*>(block), size);
  return true;
}

bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

// Text compressed by a thread of the pool: its blocks, in order.
struct BgzfChunk {
  std::string text;
  std::string packed;
  bool failed = false;
};

struct Compressor::State {
  BlockState blocks;
  // With threads: chunks of blocks compressed by a pool and appended to *out in order.
  std::unique_ptr<OrderedPipeline<BgzfChunk>> pool;
  std::unique_ptr<BgzfChunk> filling;
  std::string* out = nullptr;
  bool failed = false;
  ZSTD_CCtx* zstd = nullptr;
  std::vector<char> zstdOut;
  ~State() {
    if (pool) pool->Stop();
    ZSTD_freeCCtx(zstd);
  }
};

OutputCodec OutputCodecFor(std::string_view path) {
  if (EndsWith(path, ".gz") || EndsWith(path, ".bgz")) return OutputCodec::kBgzf;
  if (EndsWith(path, ".zst")) return OutputCodec::kZstd;
  return OutputCodec::kPlain;
}

Compressor::Compressor() : s_(std::make_unique<State>()) {}
Compressor::~Compressor() = default;

bool Compressor::Start(OutputCodec codec, int threads, ThreadPool* pool) {
  codec_ = codec;
  pending_.clear();
  if (s_->pool) s_->pool->Stop();
  s_->pool.reset();
  s_->failed = false;
  if (codec == OutputCodec::kBgzf && threads > 1) {
    // Blocks are cut every kBlockInput bytes of text whoever compresses them: the file is
    // the same for every thread count.
    State& s = *s_;
    s.pool = std::make_unique<OrderedPipeline<BgzfChunk>>();
    auto step = [] {
      auto state = std::make_shared<BlockState>();
      return [state](BgzfChunk& c) {
        c.packed.clear();
        c.failed = false;
        for (size_t at = 0; at < c.text.size() && !c.failed; at += kBlockInput)
          c.failed = !::CompressBlock(*state, c.text.data() + at, std::min(kBlockInput, c.text.size() - at), c.packed);
      };
    };
    auto write = [&s](BgzfChunk& c) {
      if (c.failed) s.failed = true;
      if (!s.failed) s.out->append(c.packed);
    };
    if (pool != nullptr) {
      s.pool->Start(*pool, step, write, {});
    } else {
      s.pool->Start(threads, step, write, {});
    }
    s.filling = s.pool->Fresh();
    s.filling->text.reserve(kChunkBlocks * kBlockInput);
  } else if (codec == OutputCodec::kBgzf) {
    pending_.reserve(kBlockInput);
  } else if (codec == OutputCodec::kZstd) {
    if (s_->zstd == nullptr) s_->zstd = ZSTD_createCCtx();
    if (s_->zstd == nullptr) return false;
    ZSTD_CCtx_reset(s_->zstd, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(s_->zstd, ZSTD_c_compressionLevel, 3);
    // Where the library was built without threads this fails, and it compresses alone.
    if (threads > 1) (void)ZSTD_CCtx_setParameter(s_->zstd, ZSTD_c_nbWorkers, threads);
    s_->zstdOut.resize(ZSTD_CStreamOutSize());
  }
  return true;
}

bool Compressor::CompressBlock(const char* p, size_t n, std::string& out) {
  return ::CompressBlock(s_->blocks, p, n, out);
}

// The chunk being filled goes to the pool; chunks done are appended to out in order.
void Compressor::HandOnChunk(std::string& out) {
  State& s = *s_;
  s.out = &out;
  std::unique_ptr<BgzfChunk> next = s.pool->Fresh();
  next->text.clear();
  std::swap(next, s.filling);
  s.pool->HandOn(std::move(next));
}

bool Compressor::Add(const char* p, size_t n, std::string& out) {
  if (codec_ == OutputCodec::kPlain) {
    out.append(p, n);
    return true;
  }
  if (codec_ == OutputCodec::kZstd) {
    ZSTD_inBuffer in{p, n, 0};
    while (in.pos < in.size) {
      ZSTD_outBuffer o{s_->zstdOut.data(), s_->zstdOut.size(), 0};
      if (ZSTD_isError(ZSTD_compressStream2(s_->zstd, &o, &in, ZSTD_e_continue))) return false;
      out.append(s_->zstdOut.data(), o.pos);
    }
    return true;
  }
  if (s_->pool) {
    State& s = *s_;
    s.out = &out;
    const size_t chunk = kChunkBlocks * kBlockInput;
    while (n > 0) {
      const size_t take = std::min(n, chunk - s.filling->text.size());
      s.filling->text.append(p, take);
      p += take;
      n -= take;
      if (s.filling->text.size() == chunk) HandOnChunk(out);
    }
    return !s.failed;
  }
  // Whole blocks straight from p; what is left waits for the next bytes.
  if (!pending_.empty()) {
    const size_t take = std::min(n, kBlockInput - pending_.size());
    pending_.append(p, take);
    p += take;
    n -= take;
    if (pending_.size() < kBlockInput) return true;
    if (!CompressBlock(pending_.data(), pending_.size(), out)) return false;
    pending_.clear();
  }
  for (; n >= kBlockInput; p += kBlockInput, n -= kBlockInput)
    if (!CompressBlock(p, kBlockInput, out)) return false;
  pending_.append(p, n);
  return true;
}

bool Compressor::Finish(std::string& out) {
  if (codec_ == OutputCodec::kZstd) {
    ZSTD_inBuffer in{nullptr, 0, 0};
    for (;;) {
      ZSTD_outBuffer o{s_->zstdOut.data(), s_->zstdOut.size(), 0};
      const size_t left = ZSTD_compressStream2(s_->zstd, &o, &in, ZSTD_e_end);
      if (ZSTD_isError(left)) return false;
      out.append(s_->zstdOut.data(), o.pos);
      if (left == 0) return true;
    }
  }
  if (codec_ == OutputCodec::kBgzf && s_->pool) {
    State& s = *s_;
    if (!s.filling->text.empty()) HandOnChunk(out);
    s.out = &out;
    s.pool->Drain();
    s.pool->Stop();
    s.pool.reset();
    if (s.failed) return false;
    out.append(reinterpret_cast<const char*>(kEnd), sizeof kEnd);
    return true;
  }
  if (codec_ == OutputCodec::kBgzf) {
    if (!pending_.empty() && !CompressBlock(pending_.data(), pending_.size(), out)) return false;
    pending_.clear();
    out.append(reinterpret_cast<const char*>(kEnd), sizeof kEnd);
  }
  return true;
}

bool CompressWhole(OutputCodec codec, std::string_view text, std::string& out) {
  Compressor c;
  out.clear();
  return c.Start(codec, 1) && c.Add(text.data(), text.size(), out) && c.Finish(out);
}
