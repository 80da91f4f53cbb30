#include "io/decode.h"

#include <bzlib.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// What xz's decoder may take: the dictionary, and its own state (under 100 KiB besides it).
constexpr uint64_t kXzMemory = (uint64_t{1} << kMostWindowLog) + (uint64_t{1} << 20);

}  // namespace

// The decoders' states: ISA-L's for gzip (about three times zlib's speed), zstd's, xz's and bzip2's.
struct Decoder::States {
  inflate_state inflate;
  ZSTD_DCtx* zstd = nullptr;
  lzma_stream xz = LZMA_STREAM_INIT;
  bz_stream bzip2{};
  bool bzip2Open = false;            // bzip2 holds a decoder to be ended
  ~States() {
    ZSTD_freeDCtx(zstd);
    lzma_end(&xz);
    if (bzip2Open) BZ2_bzDecompressEnd(&bzip2);
  }
};

Decoder::Decoder() : s_(std::make_unique<States>()) {}
Decoder::~Decoder() = default;

int64_t GzipHeaderLength(const unsigned char* p, size_t n) {
  if (n >= 1 && p[0] != 0x1f) return -1;
  if (n >= 2 && p[1] != 0x8b) return -1;
  if (n >= 3 && p[2] != 8) return -1;
  if (n >= 4 && (p[3] & 0xe0) != 0) return -1;
  if (n < 10) return 0;
  const unsigned flags = p[3];
  size_t at = 10;
  if ((flags & 0x04) != 0) {  // FEXTRA: its length, then its bytes
    if (n < at + 2) return 0;
    at += 2 + (p[at] | static_cast<size_t>(p[at + 1]) << 8);
  }
  for (const unsigned field : {0x08u, 0x10u}) {  // FNAME, FCOMMENT: ended by a zero byte
    if ((flags & field) == 0) continue;
    if (at >= n) return 0;
    const void* zero = std::memchr(p + at, 0, n - at);
    if (zero == nullptr) return 0;
    at = static_cast<size_t>(static_cast<const unsigned char*>(zero) - p) + 1;
  }
  if ((flags & 0x02) != 0) {  // FHCRC: the low 16 bits of the CRC-32 of the bytes before it
    if (n < at + 2) return 0;
    const uint32_t crc = crc32_gzip_refl(0, p, at) & 0xffff;
    if (crc != (p[at] | static_cast<uint32_t>(p[at + 1]) << 8)) return -1;
    at += 2;
  }
  return n < at ? 0 : static_cast<int64_t>(at);
}

void Decoder::StartGzipMember() {
  // The header is read here, whole, whatever the reads' sizes: ISA-L misreads one cut
  // between two calls, and refuses a valid header checksum (FHCRC).
  isal_inflate_init(&s_->inflate);
  s_->inflate.crc_flag = ISAL_GZIP_NO_HDR_VER;
  gzipHeader_.clear();
  headerPart_ = HeaderPart::kFixed;
  checkLen_ = 0;
  inGzipHeader_ = true;
  streamDone_ = false;
}

// The part of the member's header after `part`, as its flags say.
Decoder::HeaderPart Decoder::NextHeaderPart(HeaderPart part) const {
  const unsigned flags = gzipHeader_.size() > 3 ? gzipHeader_[3] : 0;
  if (part < HeaderPart::kName && (flags & 0x08) != 0) return HeaderPart::kName;
  if (part < HeaderPart::kComment && (flags & 0x10) != 0) return HeaderPart::kComment;
  if (part < HeaderPart::kCheck && (flags & 0x02) != 0) return HeaderPart::kCheck;
  return HeaderPart::kDone;
}

// The ten bytes and the extra field (its length, then its bytes), kept until whole: at
// most 65 KiB.
bool Decoder::TakeFixedHeader(unsigned char*& in, uint32_t& avail) {
  for (;;) {
    const size_t have = gzipHeader_.size();
    const bool extra = have >= 4 && (gzipHeader_[3] & 0x04) != 0;
    size_t want = 10;
    if (extra && have >= 10) want = 12;
    if (extra && have >= 12) want = 12 + (gzipHeader_[10] | size_t{gzipHeader_[11]} << 8);
    if (have == want) break;
    if (avail == 0) return true;
    const auto take = static_cast<uint32_t>(std::min<size_t>(avail, want - have));
    gzipHeader_.insert(gzipHeader_.end(), in, in + take);
    in += take;
    avail -= take;
    if (GzipHeaderLength(gzipHeader_.data(), std::min<size_t>(gzipHeader_.size(), 10)) < 0) return false;
  }
  headerCrc_ = crc32_gzip_refl(0, gzipHeader_.data(), gzipHeader_.size());
  headerPart_ = NextHeaderPart(HeaderPart::kFixed);
  return true;
}

// Gathers the member's header from in (moving it on past the bytes taken); false when it
// is not a gzip header. The name and the comment are passed over, never kept: a header may
// be of any length, and is read once whatever the reads' sizes.
bool Decoder::TakeGzipHeader(unsigned char*& in, uint32_t& avail) {
  while (avail > 0 && inGzipHeader_) {
    if (headerPart_ == HeaderPart::kFixed) {
      if (!TakeFixedHeader(in, avail)) return false;
    } else if (headerPart_ == HeaderPart::kName || headerPart_ == HeaderPart::kComment) {
      const void* zero = std::memchr(in, 0, avail);
      const auto n = static_cast<uint32_t>(zero == nullptr ? avail : static_cast<const unsigned char*>(zero) - in + 1);
      headerCrc_ = crc32_gzip_refl(headerCrc_, in, n);
      in += n;
      avail -= n;
      if (zero != nullptr) headerPart_ = NextHeaderPart(headerPart_);
    } else if (headerPart_ == HeaderPart::kCheck) {
      // The low 16 bits of the CRC-32 of the bytes before it, after the fixed part.
      checkBytes_[checkLen_++] = *in++;
      --avail;
      if (checkLen_ < 2) continue;
      if ((headerCrc_ & 0xffff) != (checkBytes_[0] | static_cast<uint32_t>(checkBytes_[1]) << 8)) return false;
      headerPart_ = HeaderPart::kDone;
    }
    if (headerPart_ == HeaderPart::kDone) {
      inGzipHeader_ = false;
      gzipHeader_.clear();
    }
  }
  return true;
}

bool Decoder::StartBzip2Stream() {
  if (s_->bzip2Open) BZ2_bzDecompressEnd(&s_->bzip2);
  s_->bzip2 = bz_stream{};
  const int ret = BZ2_bzDecompressInit(&s_->bzip2, 0, 0);
  s_->bzip2Open = ret == BZ_OK;
  streamDone_ = false;
  return s_->bzip2Open || Fails(ret == BZ_MEM_ERROR ? Fault::kOutOfMemory : Fault::kDamaged);
}

// gzip: members one after another, as bgzip writes them. Anything that is not gzip,
// or fails its check, is damage.
bool Decoder::InflateGzip(unsigned char* in, size_t n) {
  s_->inflate.next_in = in;
  s_->inflate.avail_in = static_cast<uint32_t>(n);
  for (;;) {
    if (streamDone_) {
      if (s_->inflate.avail_in == 0) return true;
      unsigned char* next = s_->inflate.next_in;
      const uint32_t avail = s_->inflate.avail_in;
      StartGzipMember();
      s_->inflate.next_in = next;
      s_->inflate.avail_in = avail;
    }
    if (inGzipHeader_) {
      if (!TakeGzipHeader(s_->inflate.next_in, s_->inflate.avail_in)) return false;
      if (inGzipHeader_) return true;
    }
    unsigned char* out = Out();
    s_->inflate.next_out = out;
    s_->inflate.avail_out = static_cast<uint32_t>(plain_.size());
    if (isal_inflate(&s_->inflate) != ISAL_DECOMP_OK) return false;
    const size_t produced = plain_.size() - s_->inflate.avail_out;
    if (produced > 0) sink_(out, produced);
    if (s_->inflate.block_state == ISAL_BLOCK_FINISH) {
      streamDone_ = true;
    } else if (s_->inflate.avail_in == 0 && s_->inflate.avail_out > 0) {
      return true;
    }
  }
}

// zstd: frames one after another; a call that returns 0 has finished a frame.
bool Decoder::DecompressZstd(const unsigned char* in, size_t n) {
  ZSTD_inBuffer input{in, n, 0};
  size_t taken = 0;
  for (;;) {
    unsigned char* out = Out();
    ZSTD_outBuffer output{out, plain_.size(), 0};
    const size_t ret = ZSTD_decompressStream(s_->zstd, &output, &input);
    if (ZSTD_isError(ret)) {
      const ZSTD_ErrorCode code = ZSTD_getErrorCode(ret);
      return Fails(code == ZSTD_error_frameParameter_windowTooLarge ? Fault::kWindowTooLarge
                   : code == ZSTD_error_memory_allocation          ? Fault::kOutOfMemory
                                                                   : Fault::kDamaged);
    }
    if (output.pos > 0) sink_(out, output.pos);
    // A call that takes nothing and gives nothing after a frame's end (its last bytes filled
    // the buffer) would be waiting for the next frame's header: the input still ends whole.
    if (output.pos > 0 || input.pos > taken) streamDone_ = ret == 0;
    taken = input.pos;
    if (input.pos == input.size && output.pos < output.size) return true;
  }
}

// xz: concatenated streams; at the end of the input the decoder must reach a stream end.
bool Decoder::DecompressXz(const unsigned char* in, size_t n, bool finish) {
  s_->xz.next_in = in;
  s_->xz.avail_in = n;
  for (;;) {
    unsigned char* out = Out();
    s_->xz.next_out = out;
    s_->xz.avail_out = plain_.size();
    const lzma_ret ret = lzma_code(&s_->xz, finish ? LZMA_FINISH : LZMA_RUN);
    const size_t produced = plain_.size() - s_->xz.avail_out;
    if (produced > 0) sink_(out, produced);
    if (ret == LZMA_STREAM_END) {
      streamDone_ = true;
      return true;
    }
    if (ret == LZMA_MEMLIMIT_ERROR) return Fails(Fault::kWindowTooLarge);
    if (ret == LZMA_MEM_ERROR) return Fails(Fault::kOutOfMemory);
    if (ret != LZMA_OK) return false;
    if (s_->xz.avail_in == 0 && s_->xz.avail_out > 0 && !finish) return true;
    if (finish && produced == 0) return false;
  }
}

// bzip2: streams one after another, as parallel compressors write them.
bool Decoder::DecompressBzip2(unsigned char* in, size_t n) {
  s_->bzip2.next_in = reinterpret_cast<char*>(in);
  s_->bzip2.avail_in = static_cast<unsigned>(n);
  for (;;) {
    if (streamDone_) {
      if (s_->bzip2.avail_in == 0) return true;
      char* next = s_->bzip2.next_in;
      const unsigned avail = s_->bzip2.avail_in;
      if (!StartBzip2Stream()) return false;
      s_->bzip2.next_in = next;
      s_->bzip2.avail_in = avail;
    }
    unsigned char* out = Out();
    s_->bzip2.next_out = reinterpret_cast<char*>(out);
    s_->bzip2.avail_out = static_cast<unsigned>(plain_.size());
    const int ret = BZ2_bzDecompress(&s_->bzip2);
    if (ret == BZ_MEM_ERROR) return Fails(Fault::kOutOfMemory);
    if (ret != BZ_OK && ret != BZ_STREAM_END) return false;
    const size_t produced = plain_.size() - s_->bzip2.avail_out;
    if (produced > 0) sink_(out, produced);
    if (ret == BZ_STREAM_END) {
      streamDone_ = true;
    } else if (s_->bzip2.avail_in == 0 && s_->bzip2.avail_out > 0) {
      return true;
    }
  }
}

InputCodec DetectCodec(const unsigned char* h, size_t n) {
  if (n >= 2 && h[0] == 0x1f && h[1] == 0x8b) return kGzip;
  if (n >= 4 && h[0] == 0x28 && h[1] == 0xb5 && h[2] == 0x2f && h[3] == 0xfd) return kZstd;
  if (n >= 6 && std::memcmp(h, "\xfd" "7zXZ\0", 6) == 0) return kXz;
  if (n >= 4 && h[0] == 'B' && h[1] == 'Z' && h[2] == 'h' && h[3] >= '1' && h[3] <= '9') return kBzip2;
  return kUncompressed;
}

const char* CodecName(InputCodec codec) {
  switch (codec) {
    case kGzip: return "gzip";
    case kZstd: return "zstd";
    case kXz: return "xz";
    case kBzip2: return "bzip2";
    case kUncompressed: break;
  }
  return "plain";
}

bool Decoder::Start(InputCodec codec, PlainSink sink, size_t bufferSize, PlainRoom room) {
  room_ = room;
  codec_ = codec;
  sink_ = sink;
  streamDone_ = false;
  fault_ = Fault::kDamaged;
  if (codec != kUncompressed) plain_.resize(bufferSize);
  switch (codec) {
    case kGzip: StartGzipMember(); break;
    case kZstd:
      if (s_->zstd == nullptr) s_->zstd = ZSTD_createDCtx();
      if (s_->zstd == nullptr) return false;
      ZSTD_DCtx_reset(s_->zstd, ZSTD_reset_session_only);
      // zstd's default, said here: a frame's window is the memory its decoder takes.
      if (ZSTD_isError(ZSTD_DCtx_setParameter(s_->zstd, ZSTD_d_windowLogMax, kMostWindowLog))) return false;
      break;
    case kXz:
      lzma_end(&s_->xz);
      s_->xz = LZMA_STREAM_INIT;
      if (lzma_stream_decoder(&s_->xz, kXzMemory, LZMA_CONCATENATED) != LZMA_OK) return false;
      break;
    case kBzip2: return StartBzip2Stream();
    case kUncompressed: break;
  }
  return true;
}

bool Decoder::Decode(unsigned char* p, size_t n) {
  switch (codec_) {
    case kUncompressed: sink_(p, n); return true;
    case kGzip: return InflateGzip(p, n);
    case kZstd: return DecompressZstd(p, n);
    case kXz: return DecompressXz(p, n, false);
    case kBzip2: return DecompressBzip2(p, n);
  }
  return false;
}

bool Decoder::Finish() {
  if (codec_ == kXz && !DecompressXz(nullptr, 0, true)) return false;
  // One cut short, or a lone magic, is as bad as a failed read.
  return codec_ == kUncompressed || streamDone_;
}
