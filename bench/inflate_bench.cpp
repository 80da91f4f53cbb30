// Decompression throughput of the gzip libraries Tarvolin could use, on one file:
//   inflate_bench FILE.gz
// Prints MB/s of uncompressed output for zlib and ISA-L (best of three runs). A BGZF file
// (bgzip) is also decoded block by block, as the workers decode it: ISA-L against libdeflate.
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/bgzf.h"

namespace {

size_t InflateZlib(const std::string& in, std::vector<unsigned char>& out) {
  z_stream z{};
  inflateInit2(&z, 15 + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  size_t total = 0;
  for (;;) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    const int ret = inflate(&z, Z_NO_FLUSH);
    total += out.size() - z.avail_out;
    if (ret == Z_STREAM_END) {
      if (z.avail_in == 0) break;
      inflateReset(&z);
    } else if (ret != Z_OK) {
      std::fprintf(stderr, "zlib error %d\n", ret);
      break;
    }
  }
  inflateEnd(&z);
  return total;
}

size_t InflateIsal(const std::string& in, std::vector<unsigned char>& out) {
  inflate_state st;
  isal_inflate_init(&st);
  st.crc_flag = ISAL_GZIP;
  st.next_in = reinterpret_cast<uint8_t*>(const_cast<char*>(in.data()));
  st.avail_in = static_cast<uint32_t>(in.size());
  size_t total = 0;
  for (;;) {
    st.next_out = out.data();
    st.avail_out = static_cast<uint32_t>(out.size());
    const int ret = isal_inflate(&st);
    total += out.size() - st.avail_out;
    if (ret != ISAL_DECOMP_OK) {
      std::fprintf(stderr, "isal error %d\n", ret);
      break;
    }
    if (st.block_state == ISAL_BLOCK_FINISH) {
      if (st.avail_in == 0) break;
      uint8_t* next = st.next_in;
      const uint32_t avail = st.avail_in;
      isal_inflate_reset(&st);
      st.crc_flag = ISAL_GZIP;
      st.next_in = next;
      st.avail_in = avail;
    }
  }
  return total;
}

// Decodes each whole BGZF block of in with decodeBlock(block, size), which returns the
// block's text size or -1 when it is damaged; the text sizes summed.
template <typename F>
size_t InflateBlocks(const std::string& in, const char* name, F decodeBlock) {
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t total = 0;
  for (size_t at = 0; at < in.size();) {
    const int64_t size = BgzfBlockSize(p + at, in.size() - at);
    if (size < 26 || static_cast<size_t>(size) > in.size() - at) break;
    const int64_t text = decodeBlock(p + at, static_cast<size_t>(size));
    if (text < 0) {
      std::fprintf(stderr, "%s: a damaged block\n", name);
      break;
    }
    total += static_cast<size_t>(text);
    at += static_cast<size_t>(size);
  }
  return total;
}

// Each block by the routine the workers use.
size_t InflateBlocksIsal(const std::string& in, std::vector<unsigned char>& out) {
  inflate_state state;
  return InflateBlocks(in, "isal", [&](const unsigned char* block, size_t size) -> int64_t {
    if (!InflateBgzfBlock(state, block, size, out.data())) return -1;
    return BgzfTextSize(block + size, size);
  });
}

// Each block as a whole gzip member, its checksum checked, by libdeflate.
size_t InflateBlocksLibdeflate(const std::string& in, std::vector<unsigned char>& out) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  const size_t total = InflateBlocks(in, "libdeflate", [&](const unsigned char* block, size_t size) -> int64_t {
    size_t got = 0;
    if (libdeflate_gzip_decompress(d, block, size, out.data(), out.size(), &got) != LIBDEFLATE_SUCCESS) return -1;
    return static_cast<int64_t>(got);
  });
  libdeflate_free_decompressor(d);
  return total;
}

template <typename F>
void Measure(const char* name, F inflateAll, const std::string& in) {
  std::vector<unsigned char> out(1 << 20);
  double best = 1e9;
  size_t bytes = 0;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    bytes = inflateAll(in, out);
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    best = std::min(best, dt.count());
  }
  std::printf("%-16s %10zu bytes out  %7.3f s  %7.0f MB/s\n", name, bytes, best, static_cast<double>(bytes) / best / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: inflate_bench FILE.gz\n");
    return 2;
  }
  std::ifstream f(argv[1], std::ios::binary);
  const std::string in{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  Measure("zlib", InflateZlib, in);
  Measure("isa-l", InflateIsal, in);
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  if (BgzfBlockSize(p, in.size()) > 0) {
    Measure("isa-l block", InflateBlocksIsal, in);
    Measure("libdeflate block", InflateBlocksLibdeflate, in);
  }
  return 0;
}
