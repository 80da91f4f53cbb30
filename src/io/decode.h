// Compressed input: the compression is told by the first bytes, never by the file name,
// and the decoders hand on plain bytes only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

enum InputCodec { kUncompressed, kGzip, kZstd, kXz, kBzip2 };

// The largest window a zstd frame, or dictionary an xz stream, may state: 128 MiB, zstd's
// own limit (xz's presets use at most 64 MiB). Both are stated before any data and taken
// whole by their decoders, so a larger one is refused before the memory is asked for.
// bzip2's blocks are bounded by the format (900 kB), gzip's window is 32 KiB.
constexpr int kMostWindowLog = 27;

// Where decoded bytes go, in order: take(context, p, n).
struct PlainSink {
  void (*take)(void* context, const unsigned char* p, size_t n) = nullptr;
  void* context = nullptr;
  void operator()(const unsigned char* p, size_t n) const { take(context, p, n); }
};

// Where a decoder writes its next decoded bytes: room(context, n) gives room for n, which
// the bytes handed to the sink then lie in (no copy). Without it, a buffer of its own.
struct PlainRoom {
  unsigned char* (*room)(void* context, size_t n) = nullptr;
  void* context = nullptr;
};

// The codec whose magic bytes start head[0, n); n >= 6 unless the input is shorter.
InputCodec DetectCodec(const unsigned char* head, size_t n);
// "gzip", "zstd", "xz", "bzip2" or "plain".
const char* CodecName(InputCodec codec);
// The length of the gzip member header at p[0, n): 0 while it is not whole, -1 when it is
// not a gzip header (or its own checksum fails).
int64_t GzipHeaderLength(const unsigned char* p, size_t n);

// One input's decoder.
class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Prepares for codec; plain bytes go to sink, at most bufferSize at a time. False on failure.
  bool Start(InputCodec codec, PlainSink sink, size_t bufferSize, PlainRoom room = {});
  // Decodes the next input bytes; false when they are damaged.
  bool Decode(unsigned char* p, size_t n);
  // At the end of the input every stream must have ended cleanly; false otherwise.
  bool Finish();

  // Why Decode or Finish returned false: damaged or truncated data, a window (or
  // dictionary) larger than kMostWindowLog allows, or memory the library could not have.
  enum class Fault { kDamaged, kWindowTooLarge, kOutOfMemory };
  Fault LastFault() const { return fault_; }

 private:
  struct States;
  // The parts of a gzip member's header, in order.
  enum class HeaderPart { kFixed, kName, kComment, kCheck, kDone };
  void StartGzipMember();
  HeaderPart NextHeaderPart(HeaderPart part) const;
  bool TakeFixedHeader(unsigned char*& in, uint32_t& avail);
  bool StartBzip2Stream();
  bool InflateGzip(unsigned char* in, size_t n);
  bool TakeGzipHeader(unsigned char*& in, uint32_t& avail);
  bool DecompressZstd(const unsigned char* in, size_t n);
  bool DecompressXz(const unsigned char* in, size_t n, bool finish);
  bool DecompressBzip2(unsigned char* in, size_t n);
  bool Fails(Fault fault) {
    fault_ = fault;
    return false;
  }

  std::unique_ptr<States> s_;
  InputCodec codec_ = kUncompressed;
  PlainSink sink_;
  bool streamDone_ = false;            // the last gzip member, zstd frame, xz or bzip2 stream ended cleanly
  Fault fault_ = Fault::kDamaged;
  unsigned char* Out() { return room_.room != nullptr ? room_.room(room_.context, plain_.size()) : plain_.data(); }

  std::vector<unsigned char> plain_;   // decoded bytes (its size: the most written at a time)
  PlainRoom room_;
  std::vector<unsigned char> gzipHeader_;  // a gzip member's fixed header and extra field
  bool inGzipHeader_ = false;          // the member's header is being read
  HeaderPart headerPart_ = HeaderPart::kFixed;
  uint32_t headerCrc_ = 0;             // of the header's bytes so far
  unsigned char checkBytes_[2] = {};   // its own checksum, as read
  size_t checkLen_ = 0;
};
