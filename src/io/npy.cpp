#include "io/npy.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>

#include <cerrno>

#include "io/files.h"

namespace {

bool EndsWith(std::string_view s, std::string_view end) {
  return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Little-endian fields appended to a header.
void Le(std::string& into, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) into += static_cast<char>((v >> (8 * i)) & 0xff);
}

constexpr uint32_t kAll = 0xFFFFFFFF;
constexpr uint16_t kZip64Version = 45;
constexpr uint16_t kDate = 0x21;  // 1980-01-01: an archive's bytes depend on its content alone

// The fields a local and a central header share, from "version needed" to the extra's length.
void Common(std::string& h, uint32_t crc, size_t nameLength, size_t extraLength) {
  Le(h, kZip64Version, 2);
  Le(h, 0, 2);      // flags
  Le(h, 0, 2);      // stored
  Le(h, 0, 2);      // time
  Le(h, kDate, 2);
  Le(h, crc, 4);
  Le(h, kAll, 4);   // sizes: in the zip64 field
  Le(h, kAll, 4);
  Le(h, nameLength, 2);
  Le(h, extraLength, 2);
}

// Reflected CRC-32 arithmetic modulo its polynomial: a times b.
uint32_t Times(uint32_t a, uint32_t b) {
  uint32_t m = uint32_t{1} << 31;
  uint32_t p = 0;
  for (;;) {
    if ((a & m) != 0) {
      p ^= b;
      if ((a & (m - 1)) == 0) break;
    }
    m >>= 1;
    b = (b & 1) != 0 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return p;
}

// x to the power 8 n: what a CRC is multiplied by when n zero bytes follow it.
uint32_t PowerOfBytes(uint64_t n) {
  uint32_t square = uint32_t{1} << 23;  // x^8, then x^16, x^32, ...
  uint32_t p = uint32_t{1} << 31;       // 1
  for (; n != 0; n >>= 1) {
    if ((n & 1) != 0) p = Times(square, p);
    square = Times(square, square);
  }
  return p;
}

}  // namespace

OutputForm OutputFormFor(std::string_view path) {
  if (EndsWith(path, ".npz")) return OutputForm::kNpz;
  if (EndsWith(path, ".npy")) return OutputForm::kNpy;
  return OutputForm::kText;
}

bool CompressedNumpyName(std::string_view path) {
  for (const char* codec : {".gz", ".bgz", ".zst", ".xz", ".bz2", ".lzma"}) {
    if (!EndsWith(path, codec)) continue;
    const std::string_view rest = path.substr(0, path.size() - std::string_view(codec).size());
    if (OutputFormFor(rest) != OutputForm::kText) return true;
  }
  return false;
}

std::string NpyHeader(std::string_view descr, const std::vector<uint64_t>& shape, size_t size) {
  // As numpy writes it: "(N,)" for one dimension, "(N, C)" for two.
  std::string dims;
  for (size_t i = 0; i < shape.size(); ++i) dims += (i == 0 ? "" : ", ") + std::to_string(shape[i]);
  if (shape.size() == 1) dims += ',';
  const std::string dict = "{'descr': '" + std::string(descr) + "', 'fortran_order': False, 'shape': (" + dims + "), }";
  constexpr size_t kPrefix = 10;  // magic, version, header length
  const size_t least = (kPrefix + dict.size() + 1 + 63) / 64 * 64;
  const size_t total = size >= least ? size : least;
  std::string h = "\x93NUMPY\x01";
  h += '\0';
  Le(h, total - kPrefix, 2);
  h += dict;
  h.append(total - h.size() - 1, ' ');
  h += '\n';
  return h;
}

uint32_t Crc32(uint32_t crc, const void* p, size_t n) { return libdeflate_crc32(crc, p, n); }

uint32_t Crc32Joined(uint32_t first, uint32_t second, uint64_t secondBytes) {
  return Times(PowerOfBytes(secondBytes), first) ^ second;
}

bool OutputBytes::Write(const char* p, size_t n) {
  if (!WriteAll(fd_, p, n)) return false;
  at_ += n;
  // Not for pipes and devices (it fails there, harmlessly): only started, never waited for.
  constexpr uint64_t kWritebackStep = uint64_t{32} << 20;
  if (at_ - writebackFrom_ >= kWritebackStep) {
    (void)::sync_file_range(fd_, static_cast<off_t>(writebackFrom_), static_cast<off_t>(at_ - writebackFrom_),
                            SYNC_FILE_RANGE_WRITE);
    writebackFrom_ = at_;
  }
  return true;
}

bool OutputBytes::WriteAt(std::string_view bytes, uint64_t at) {
  if (at + bytes.size() > at_) {
    errno = EINVAL;
    return false;
  }
  return ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(bytes.size());
}

bool ZipWriter::Begin(std::string_view name, size_t headBytes) {
  entries_.push_back({std::string(name), out_.Written(), 0, 0});
  std::string h;
  Le(h, 0x04034b50, 4);
  Common(h, 0, name.size(), 20);
  h += name;
  Le(h, 0x0001, 2);
  Le(h, 16, 2);
  Le(h, 0, 8);
  Le(h, 0, 8);
  h.append(headBytes, ' ');
  headBytes_ = headBytes;
  dataAt_ = out_.Written() + h.size() - headBytes;
  crc_ = 0;
  return out_.Write(h);
}

bool ZipWriter::Add(const char* p, size_t n) {
  crc_ = Crc32(crc_, p, n);
  return out_.Write(p, n);
}

bool ZipWriter::End(std::string_view head) {
  if (head.size() != headBytes_) {
    errno = EINVAL;
    return false;
  }
  Entry& e = entries_.back();
  e.size = out_.Written() - dataAt_;
  e.crc = Crc32Joined(Crc32(0, head.data(), head.size()), crc_, e.size - headBytes_);
  std::string crc;
  Le(crc, e.crc, 4);
  std::string sizes;
  Le(sizes, e.size, 8);
  Le(sizes, e.size, 8);
  constexpr uint64_t kCrcAt = 14;
  constexpr uint64_t kNameAt = 30;
  constexpr uint64_t kZip64Sizes = 4;  // after the extra field's tag and length
  return out_.WriteAt(head, dataAt_) && out_.WriteAt(crc, e.offset + kCrcAt) &&
         out_.WriteAt(sizes, e.offset + kNameAt + e.name.size() + kZip64Sizes);
}

bool ZipWriter::Member(std::string_view name, std::string_view bytes) {
  return Begin(name) && Add(bytes.data(), bytes.size()) && End();
}

bool ZipWriter::Finish() {
  const uint64_t directoryAt = out_.Written();
  std::string d;
  for (const Entry& e : entries_) {
    Le(d, 0x02014b50, 4);
    Le(d, 3 << 8 | kZip64Version, 2);  // made on Unix
    Common(d, e.crc, e.name.size(), 28);
    Le(d, 0, 2);                        // comment
    Le(d, 0, 2);                        // disk
    Le(d, 0, 2);                        // internal attributes
    Le(d, uint64_t{0100644} << 16, 4);  // a regular file, rw-r--r--
    Le(d, kAll, 4);                     // offset: in the zip64 field
    d += e.name;
    Le(d, 0x0001, 2);
    Le(d, 24, 2);
    Le(d, e.size, 8);
    Le(d, e.size, 8);
    Le(d, e.offset, 8);
  }
  const uint64_t directoryBytes = d.size();
  const uint64_t endAt = directoryAt + directoryBytes;
  Le(d, 0x06064b50, 4);  // zip64's end of the directory
  Le(d, 44, 8);
  Le(d, kZip64Version, 2);
  Le(d, kZip64Version, 2);
  Le(d, 0, 4);
  Le(d, 0, 4);
  Le(d, entries_.size(), 8);
  Le(d, entries_.size(), 8);
  Le(d, directoryBytes, 8);
  Le(d, directoryAt, 8);
  Le(d, 0x07064b50, 4);  // where that is
  Le(d, 0, 4);
  Le(d, endAt, 8);
  Le(d, 1, 4);
  Le(d, 0x06054b50, 4);  // the end of the directory, its counts in zip64's
  Le(d, 0, 4);
  Le(d, 0xFFFF, 2);
  Le(d, 0xFFFF, 2);
  Le(d, kAll, 4);
  Le(d, kAll, 4);
  Le(d, 0, 2);
  return out_.Write(d);
}
