// Reading the input: a file or standard input, by read() into a buffer small enough to
// stay in cache, decoded when compressed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/ahead.h"
#include "io/bgzf.h"
#include "io/decode.h"
#include "parse/parts.h"

struct Run;

// A run's input. Failures are kept in the run, with the input's error line.
class InputReader {
 public:
  explicit InputReader(Run& run) : run_(run) {}
  InputReader(const InputReader&) = delete;
  InputReader& operator=(const InputReader&) = delete;
  ~InputReader() { Close(); }

  // Opens fi ("-" is standard input) and reads its magic bytes, which tell how it is
  // decoded and so how many of the run's threads count (the run's countingThreads).
  // Returns the input's size when it is a regular file, else 0.
  uint64_t Open(const char* fi);
  // Reads the whole input (this run's part of it) and hands its plain bytes to sink in
  // order; stops early once the run has failed.
  void ReadAll(PlainSink sink);
  // The lines of the file before this run's part (0 for a whole input, or a part read from
  // the file's start); -1 on a read error. Read only when asked: when a warning names a line.
  int64_t LinesBeforePart();
  void Close();
  // Fails the run with -4, the input's error line and its cause (osError: errno behind it).
  void Fail(const char* what, const char* reason, int osError = 0);

 private:
  // How this run reads its input: chosen once (PlanPart, ChooseWay), then carried out by
  // one routine per way (read_plan.cpp).
  struct ReadPlan {
    enum Way { kInOrder, kSharedPlain, kSharedBgzf, kDecodeAhead } way = kInOrder;
    uint64_t from = 0;                  // the raw bytes read: a part's, or all
    uint64_t to = UINT64_MAX;
    size_t headLen = 0;                 // of the magic bytes Open read, those that are the plan's own
    InputCodec decodeAs = kUncompressed;
    PlainSink sink;                     // where the plain text goes
  };
  bool PlanPart(ReadPlan& plan);
  bool PartForm(const TextAt& text, uint64_t textSize, InputFormat& form);
  bool ChooseWay(ReadPlan& plan);
  bool ReadSharedPlain(ReadPlan& plan, uint64_t& at);
  bool ReadSharedBgzf(ReadPlan& plan, uint64_t& at);
  bool ReadDecodedAhead(ReadPlan& plan, uint64_t& at);
  void ReplayAhead(AheadQueue& ahead, const PlainSink& sink);
  void FinishReading(const ReadPlan& plan, uint64_t at);
  // How reading and decoding the raw input ended.
  struct RawEnd {
    enum How { kEnd, kStopped, kReadError, kDamaged } how = kEnd;
    int error = 0;  // errno of a read error
    Decoder::Fault fault = Decoder::Fault::kDamaged;  // what kDamaged was
  };
  RawEnd Undecodable() const;
  ssize_t ReadRaw(unsigned char* buf, size_t cap);
  RawEnd ReadAndDecode(size_t headLen, uint64_t& at, uint64_t to, uint64_t& bytesRead,
                       const std::function<bool()>& stopNow);
  bool Ended(const RawEnd& end);
  static void TakeAhead(void* self, const unsigned char* p, size_t n);
  static unsigned char* AheadRoom(void* self, size_t n);
  bool FormattingBound(const AheadQueue::Chunk& first) const;
  bool PartOfRefusedInput(const std::vector<unsigned char>& first, uint64_t textSize,
                          const std::function<bool(HeaderScan&)>& scanAll);
  void FailDamaged();
  void WarnIfCutShort();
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
  unsigned char head_[6] = {};       // the magic bytes, read by Open
  size_t headLen_ = 0;
  InputCodec codec_ = kUncompressed;
  bool indexed_ = false;             // a part of BGZF with its index beside it
  bool bgzfApart_ = false;           // BGZF blocks decoded apart by the run's threads
  bool decodeAhead_ = false;         // decoded on a thread of its own ahead of the reader
  AheadQueue* aheadQueue_ = nullptr;  // that thread's pieces, and the input bytes read by then
  uint64_t aheadBytes_ = 0;
  bool aheadStopped_ = false;         // the reader stopped taking them
  Decoder decoder_;
  std::unique_ptr<BgzfInput> bgzf_;  // gzip with workers: BGZF blocks decoded by threads of their own
  PlainSink plainSink_;              // where plain input goes, for shared blocks
  TextWindow window_;
  uint64_t partTextFrom_ = 0;        // where this run's part starts in the text of a plain or indexed file
  BgzfEnds ends_;                    // of the raw input read in order
};
