// Reading the input: a file or standard input, by read() into a buffer small enough to
// stay in cache, decoded when compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bgzf.h"
#include "decode.h"

struct Run;

// A run's input. Failures are kept in the run, with the input's error line.
class InputReader {
 public:
  explicit InputReader(Run& run) : run_(run) {}
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;
  ~InputReader() { Close(); }

  // Opens fi ("-" is standard input). Returns the input's size when it is a regular file,
  // else 0.
  uint64_t Open(const char* fi);
  // Reads the whole input (this run's part of it) and hands its plain bytes to sink in
  // order; stops early once the run has failed.
  void ReadAll(PlainSink sink);
  void Close();
  // Fails the run with -4, the input's error line and its cause (osError: errno behind it).
  void Fail(const char* what, const char* reason, int osError = 0);

 private:
  ssize_t ReadRaw(unsigned char* buf, size_t cap);
  bool Decode(unsigned char* p, size_t n);
  void FailDamaged();
  void FailRead();
  static void TakeBlock(void* self, const unsigned char* p, size_t n);
  static void TakeWindow(void* self, const unsigned char* p, size_t n);

  // An indexed part of a BGZF file: of the text its blocks decode to, `keep` bytes from
  // `skip` on go to `to`; the blocks must decode to `expected` bytes.
  struct TextWindow {
    bool on = false;
    PlainSink to;
    uint64_t skip = 0, keep = 0, expected = 0, seen = 0;
  };

  Run& run_;
  int fd_ = -1;
  std::string path_;                 // as named on the command line; "-" is standard input
  uint64_t total_ = 0;               // bytes of a regular file from where reading starts, else 0
  uint64_t start_ = 0;               // that start: 0, or where standard input was left by earlier readers
  std::vector<unsigned char> raw_;   // bytes as read from the input
  InputCodec codec_ = kUncompressed;
  Decoder decoder_;
  std::unique_ptr<BgzfInput> bgzf_;  // gzip with workers: BGZF blocks decoded by threads of their own
  PlainSink plainSink_;              // where plain input goes, for shared blocks
  TextWindow window_;
};
