// NumPy's array files as bytes: a .npy (its header, then the array's data) and a .npz, a zip
// archive of them, stored uncompressed, as numpy.savez writes it and numpy.load reads it. An
// array whose size is known only at its end has its header written last, over bytes kept for
// it, so that it can be written as it is made, never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"

// What an output's name ending says it is: .npz and .npy are NumPy's, anything else text.
OutputForm OutputFormFor(std::string_view path);
// True when the name says NumPy's form under a compression (x.npz.gz, x.npy.zst): neither
// numpy.load nor this writer takes that.
bool CompressedNumpyName(std::string_view path);

// The .npy header of an array of `descr` ('<f4', '<i8', '<U12') with its shape (() for one
// value): version 1.0, padded with spaces to `size` bytes (a multiple of 64; 0: the least
// that holds it).
std::string NpyHeader(std::string_view descr, const std::vector<uint64_t>& shape, size_t size = 0);
// A header of this size holds any shape of up to two dimensions of any descr above.
constexpr size_t kNpyHeaderRoom = 128;

// The CRC-32 of zip (and gzip) of bytes following those of `crc`; and that of two runs of
// bytes joined, from each one's and the second's length.
uint32_t Crc32(uint32_t crc, const void* p, size_t n);
uint32_t Crc32Joined(uint32_t first, uint32_t second, uint64_t secondBytes);

// Bytes written to fd in order, their write-back to disk started as they go (the sync at the
// end then waits for the last few MiB only), and bytes written over later.
class OutputBytes {
 public:
  explicit OutputBytes(int fd) : fd_(fd) {}
  bool Write(const char* p, size_t n);
  bool Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
  // Over bytes written already, `at` from the first.
  bool WriteAt(std::string_view bytes, uint64_t at);
  uint64_t Written() const { return at_; }

 private:
  int fd_;
  uint64_t at_ = 0;
  uint64_t writebackFrom_ = 0;
};

// Writes a zip archive of stored members to `out`. Every header is
// in zip64's form, so that the form an archive past 4 GiB needs is the one every archive
// has. False from any call: the write failed (errno set); the archive is then not whole.
class ZipWriter {
 public:
  explicit ZipWriter(OutputBytes& out) : out_(out) {}
  // Starts a member: its local header, then headBytes bytes its End fills in.
  bool Begin(std::string_view name, size_t headBytes = 0);
  // The member's next bytes.
  bool Add(const char* p, size_t n);
  // Ends the member: head (headBytes long) written at its start, its CRC and size into its header.
  bool End(std::string_view head = {});
  // A whole member at once.
  bool Member(std::string_view name, std::string_view bytes);
  // The central directory and the end records: the archive is whole.
  bool Finish();

 private:
  struct Entry {
    std::string name;
    uint64_t offset = 0;  // of its local header
    uint64_t size = 0;
    uint32_t crc = 0;
  };

  OutputBytes& out_;
  std::vector<Entry> entries_;
  size_t headBytes_ = 0;     // of the member being written
  uint64_t dataAt_ = 0;      // where its bytes start
  uint32_t crc_ = 0;         // of its bytes after the head
};
