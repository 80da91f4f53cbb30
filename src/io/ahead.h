// Decoding ahead of the reader: a thread of its own decodes and hands the plain bytes
// over in order, each piece as the decoder made it with the input bytes read by then, so
// the reader's thread replays exactly what decoding in place would have handed it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class AheadQueue {
 public:
  struct Piece {
    size_t at, n;        // in the chunk's text
    uint64_t bytesRead;  // input bytes read when it was made
  };
  struct Chunk {
    std::unique_ptr<unsigned char[]> text;  // left uninitialised: every byte used is written first
    size_t capacity = 0;
    size_t used = 0;
    std::vector<Piece> pieces;
  };

  // The decoding thread's side. Room: where the decoder writes its next up to n bytes, in
  // the chunk being filled (handed over first when they would not fit, waiting while
  // enough are). Put takes the piece written there (or copies one from elsewhere); false
  // once the reader has stopped.
  unsigned char* Room(size_t n);
  bool Put(const unsigned char* p, size_t n, uint64_t bytesRead);
  // The last chunk, and the end.
  void Close();
  // The end, when the decoding thread fails: the chunks handed over are all there is, and
  // nothing is allocated for the one being filled.
  void CloseEarly();

  // The reader's side: the next chunk in order, or null at the end; a chunk replayed goes
  // back for reuse. Stop ends the decoding early (the run has failed).
  std::unique_ptr<Chunk> Take();
  void Give(std::unique_ptr<Chunk> chunk);
  void Stop();

 private:
  void HandOver();

  static constexpr size_t kChunkText = size_t{1} << 19;
  static constexpr size_t kChunksAhead = 4;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Chunk>> full_;   // in order
  std::vector<std::unique_ptr<Chunk>> spare_;
  std::unique_ptr<Chunk> filling_;            // the thread's own
  bool closed_ = false;
  bool stopped_ = false;
};
