// Decompression throughput of the gzip libraries Tarvolin could use, on one file:
//   inflate_bench FILE.gz
// Prints MB/s of uncompressed output for zlib and ISA-L (best of three runs).
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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
  std::printf("%-6s %10zu bytes out  %7.3f s  %7.0f MB/s\n", name, bytes, best, static_cast<double>(bytes) / best / 1e6);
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
  return 0;
}
