// Compressed output, chosen by the file's name: BGZF for .gz and .bgz (gzip members of at
// most 64 KiB, as bgzip writes them: zcat, gzip, bgzip and Python's gzip read them, and
// parts written so concatenate into a valid file), zstd for .zst.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class ThreadPool;

enum class OutputCodec { kPlain, kBgzf, kZstd };

OutputCodec OutputCodecFor(std::string_view path);

// One output's compressor: bytes in, compressed bytes appended to `out`.
class Compressor {
 public:
  Compressor();
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  // Prepares for codec; BGZF and zstd compress on `threads` threads (1: none, the caller's):
  // BGZF on those of `pool` when given (the run's), else on threads of its own; zstd on the
  // library's. The bytes are the same for every thread count. False when the compressor
  // could not start.
  bool Start(OutputCodec codec, int threads, ThreadPool* pool = nullptr);
  OutputCodec Codec() const { return codec_; }
  // Takes the next bytes; whole blocks (frames' pieces) go to out. False on a failure.
  bool Add(const char* p, size_t n, std::string& out);
  // The rest, and the end of the stream (BGZF's empty last block, zstd's frame end).
  bool Finish(std::string& out);

 private:
  struct State;
  bool CompressBlock(const char* p, size_t n, std::string& out);
  void HandOnChunk(std::string& out);

  OutputCodec codec_ = OutputCodec::kPlain;
  std::unique_ptr<State> s_;
  std::string pending_;  // BGZF: bytes of the next block
};

// A whole small text (the index file) compressed for a name: plain, BGZF or zstd.
bool CompressWhole(OutputCodec codec, std::string_view text, std::string& out);
