#include "decode.h"

#include <bzlib.h>
#include <isa-l/igzip_lib.h>
#include <lzma.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

InputCodec gCodec;
PlainSink gSink;
bool gStreamDone;                  // the last gzip member, zstd frame, xz or bzip2 stream ended cleanly
inflate_state gInflate;            // gzip (ISA-L, about three times zlib's speed)
ZSTD_DCtx* gZstd;                  // zstd
lzma_stream gXz = LZMA_STREAM_INIT;
bz_stream gBzip2;
bool gBzip2Open;                   // gBzip2 holds a decoder to be ended
std::vector<unsigned char> gPlain; // decoded bytes

void StartGzipMember() {
  isal_inflate_init(&gInflate);
  gInflate.crc_flag = ISAL_GZIP;
  gStreamDone = false;
}

bool StartBzip2Stream() {
  if (gBzip2Open) BZ2_bzDecompressEnd(&gBzip2);
  gBzip2 = bz_stream{};
  gBzip2Open = BZ2_bzDecompressInit(&gBzip2, 0, 0) == BZ_OK;
  gStreamDone = false;
  return gBzip2Open;
}

// gzip: members one after another, as bgzip writes them. Anything that is not gzip,
// or fails its check, is damage.
bool InflateGzip(unsigned char* in, size_t n) {
  gInflate.next_in = in;
  gInflate.avail_in = static_cast<uint32_t>(n);
  for (;;) {
    if (gStreamDone) {
      if (gInflate.avail_in == 0) return true;
      unsigned char* next = gInflate.next_in;
      const uint32_t avail = gInflate.avail_in;
      StartGzipMember();
      gInflate.next_in = next;
      gInflate.avail_in = avail;
    }
    gInflate.next_out = gPlain.data();
    gInflate.avail_out = static_cast<uint32_t>(gPlain.size());
    if (isal_inflate(&gInflate) != ISAL_DECOMP_OK) return false;
    const size_t produced = gPlain.size() - gInflate.avail_out;
    if (produced > 0) gSink(gPlain.data(), produced);
    if (gInflate.block_state == ISAL_BLOCK_FINISH) {
      gStreamDone = true;
    } else if (gInflate.avail_in == 0 && gInflate.avail_out > 0) {
      return true;
    }
  }
}

// zstd: frames one after another; a call that returns 0 has finished a frame.
bool DecompressZstd(const unsigned char* in, size_t n) {
  ZSTD_inBuffer input{in, n, 0};
  for (;;) {
    ZSTD_outBuffer output{gPlain.data(), gPlain.size(), 0};
    const size_t ret = ZSTD_decompressStream(gZstd, &output, &input);
    if (ZSTD_isError(ret)) return false;
    if (output.pos > 0) gSink(gPlain.data(), output.pos);
    gStreamDone = ret == 0;
    if (input.pos == input.size && output.pos < output.size) return true;
  }
}

// xz: concatenated streams; at the end of the input the decoder must reach a stream end.
bool DecompressXz(const unsigned char* in, size_t n, bool finish) {
  gXz.next_in = in;
  gXz.avail_in = n;
  for (;;) {
    gXz.next_out = gPlain.data();
    gXz.avail_out = gPlain.size();
    const lzma_ret ret = lzma_code(&gXz, finish ? LZMA_FINISH : LZMA_RUN);
    const size_t produced = gPlain.size() - gXz.avail_out;
    if (produced > 0) gSink(gPlain.data(), produced);
    if (ret == LZMA_STREAM_END) {
      gStreamDone = true;
      return true;
    }
    if (ret != LZMA_OK) return false;
    if (gXz.avail_in == 0 && gXz.avail_out > 0 && !finish) return true;
    if (finish && produced == 0) return false;
  }
}

// bzip2: streams one after another, as parallel compressors write them.
bool DecompressBzip2(unsigned char* in, size_t n) {
  gBzip2.next_in = reinterpret_cast<char*>(in);
  gBzip2.avail_in = static_cast<unsigned>(n);
  for (;;) {
    if (gStreamDone) {
      if (gBzip2.avail_in == 0) return true;
      char* next = gBzip2.next_in;
      const unsigned avail = gBzip2.avail_in;
      if (!StartBzip2Stream()) return false;
      gBzip2.next_in = next;
      gBzip2.avail_in = avail;
    }
    gBzip2.next_out = reinterpret_cast<char*>(gPlain.data());
    gBzip2.avail_out = static_cast<unsigned>(gPlain.size());
    const int ret = BZ2_bzDecompress(&gBzip2);
    if (ret != BZ_OK && ret != BZ_STREAM_END) return false;
    const size_t produced = gPlain.size() - gBzip2.avail_out;
    if (produced > 0) gSink(gPlain.data(), produced);
    if (ret == BZ_STREAM_END) {
      gStreamDone = true;
    } else if (gBzip2.avail_in == 0 && gBzip2.avail_out > 0) {
      return true;
    }
  }
}

}  // namespace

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

bool StartDecoder(InputCodec codec, PlainSink sink, size_t bufferSize) {
  gCodec = codec;
  gSink = sink;
  gStreamDone = false;
  if (codec != kUncompressed) gPlain.resize(bufferSize);
  switch (codec) {
    case kGzip: StartGzipMember(); break;
    case kZstd:
      if (gZstd == nullptr) gZstd = ZSTD_createDCtx();
      if (gZstd == nullptr) return false;
      ZSTD_DCtx_reset(gZstd, ZSTD_reset_session_only);
      break;
    case kXz:
      lzma_end(&gXz);
      gXz = LZMA_STREAM_INIT;
      if (lzma_stream_decoder(&gXz, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK) return false;
      break;
    case kBzip2: return StartBzip2Stream();
    case kUncompressed: break;
  }
  return true;
}

bool DecodeBytes(unsigned char* p, size_t n) {
  switch (gCodec) {
    case kUncompressed: gSink(p, n); return true;
    case kGzip: return InflateGzip(p, n);
    case kZstd: return DecompressZstd(p, n);
    case kXz: return DecompressXz(p, n, false);
    case kBzip2: return DecompressBzip2(p, n);
  }
  return false;
}

bool FinishDecoder() {
  if (gCodec == kXz && !DecompressXz(nullptr, 0, true)) return false;
  // One cut short, or a lone magic, is as bad as a failed read.
  return gCodec == kUncompressed || gStreamDone;
}
