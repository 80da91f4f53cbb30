// One run of the engine for Python: its options read from their words as the command line
// reads them, the engine on a thread of its own, and its rows put as they come straight
// into the arrays handed to Python as numpy's, whole or in blocks. The engine's thread gives
// each row its place in a block, and puts it there or leaves that to the worker that made
// it; the interpreter's makes and grows the blocks and makes the names str as they come.
// The run holds all its state: runs from several threads go on at once, sharing nothing. A
// failure comes back as a status with its messages, never ends the process. While rows are
// awaited the interpreter's signal handlers run every few tens of milliseconds and whenever
// a signal arrives: one that raises (Ctrl-C's KeyboardInterrupt) stops the run and the
// exception goes to the caller.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine.h"
#include "row_memory.h"

namespace tarvolin_python {

namespace py = pybind11;

using Words = std::vector<std::pair<std::string, std::string>>;
using Records = std::vector<std::pair<std::string, std::string>>;

// Names of rows one after the other, put into one block at once.
struct NamePiece {
  size_t firstRow = 0;  // the first one's row in the block
  std::string bytes;
  std::vector<size_t> ends;
};

struct Block;

// Rows given their places whose bytes still lie where the engine's workers made them, one
// after the other: placed by the worker about to reuse those bytes, or by the engine's thread.
struct LastingRows {
  Block* block = nullptr;
  size_t firstRow = 0;
  size_t rows = 0;
  const char* from = nullptr;  // the bytes of the take they came in
  size_t skip = 0;             // rows of those bytes before them
  uint64_t take = 0;           // the take's number in the run: with skip, the piece's name
  bool taken = false;          // a thread is placing them
};

// Where a thread placing rows stopped in a take: the next piece of it goes on from there.
struct TakeCursor {
  uint64_t take = 0;  // none yet
  const char* p = nullptr;
  size_t at = 0;      // the row at p
};

// The arrays a block of rows lands in: filled by the engine's thread and its workers, grown
// and handed to Python as numpy arrays by the interpreter's. The memory moves only under
// the stream's lock, and never while rows are still to be placed in it.
struct Block {
  RowMemory values;
  RowMemory lengths;
  RowMemory fields;  // per row: ACGT bases, G or C bases, k-mers counted
  py::list names;
  size_t capacity = 0;  // rows there is room for (never more than limit, when there is one)
  size_t limit = 0;     // rows the block takes at most (0: any number)
  size_t rows = 0;      // rows filled
  size_t populated = 0; // rows whose pages were made ahead of the engine
  size_t lasting = 0;   // rows still to be placed (under lastingMutex_)
  std::vector<NamePiece> pieces;  // names of rows filled, not yet made str (under lastingMutex_)
  std::vector<NamePiece> early;   // the interpreter's: pieces taken before those ahead of them
  size_t named = 0;               // the interpreter's: rows whose names are made

  bool Full() const { return rows == capacity; }
};

class RowStream final : public RowSink {
 public:
  // Address space kept for a block's arrays, in which they grow without moving (memory
  // comes only as rows do); past it they move once their rows are placed.
  static constexpr size_t kReservedBytes = size_t{64} << 30;

  // words: each option and its text, as the command line takes them; the input is path, or
  // records (name, bases) in its place, or paths read in turn. failPlacing (for tests): the
  // n-th piece of rows placed later fails as when memory runs out (0: none).
  RowStream(const Words& words, std::optional<std::string> path, std::optional<Records> records,
            std::optional<std::vector<std::string>> paths = std::nullopt, size_t reserve = kReservedBytes,
            size_t failPlacing = 0);
  ~RowStream() override;
  RowStream(const RowStream&) = delete;
  RowStream& operator=(const RowStream&) = delete;

  // Up to n rows (every row left when n is 0; n the same at each call): (names, lengths,
  // matrix, fields or None); no rows at the end. The engine goes on into the next block
  // while the caller has this one.
  py::tuple Read(size_t n);
  // Waits for the end of the run: (status, error text, warnings text, errno, path).
  py::tuple Finish();
  // Paths read in turn: where each input's rows start so far, (row, input) pairs, the rows
  // counted over the whole run (an input a part holds nothing of has none).
  py::list Starts();

  // The engine's side: the rows of the run, in order, each given its place in a block;
  // lasting rows are put there later (row_take.cpp).
  bool Take(const char* rows, size_t bytes) override;
  bool PlacesLater() const override { return true; }
  bool TakeLasting(const char* rows, size_t bytes, size_t count) override;
  void Place(const char* from, const char* to) override;
  void Settle() override;
  void StartInput(size_t index) override;

 private:
  void Run(std::optional<std::string> path, std::optional<Records> records,
           std::optional<std::vector<std::string>> paths);
  void Close();
  std::unique_ptr<Block> NewBlock(size_t rows, size_t limit) const;
  void Reserve(Block& block, size_t rows) const;
  bool Grow(Block& block);
  bool PopulateAhead(Block& block, size_t rows) const;
  void MakeNames(Block& block, std::vector<NamePiece>& pieces) const;
  void MakeNamesOf(Block& block, const NamePiece& piece) const;
  std::unique_ptr<Block> AwaitBlock(size_t n);
  bool AwaitWake();
  bool Taken(std::unique_lock<std::mutex>& lock, bool more);
  bool Put(const RowView& row, std::unique_lock<std::mutex>& lock);
  void PutRow(Block& block, size_t at, const RowView& row) const;
  Block* Room(std::unique_lock<std::mutex>& lock);
  void Publish();
  void PlacePieces(std::vector<LastingRows>& pieces, std::vector<NamePiece>& names, TakeCursor& cursor) const;
  void Placed(const std::vector<LastingRows>& pieces, std::vector<NamePiece>* names);
  template <typename Mine>
  void PlaceTaken(std::unique_lock<std::mutex>& lock, Mine mine, TakeCursor& cursor);
  template <typename Mine, typename Done>
  void PlaceAll(Mine mine, Done done, TakeCursor& cursor);
  void PlaceLasting(Block* block);
  size_t LastingIn(const Block& block);
  void Wake() const;

  Options options_;
  size_t reserve_;
  WarningTally wordWarnings_;     // what reading the words warned of, said with the run's
  RowLayout layout_;
  std::thread thread_;
  std::atomic<bool> stop_{false};  // the run ends at its next block (options.stop)

  // Shared by both threads, under mutex_.
  std::mutex mutex_;
  std::condition_variable room_;  // a block has room, or the run is to stop
  std::deque<std::unique_ptr<Block>> blocks_;  // the engine fills the last, the caller takes the first
  bool ended_ = false;            // the engine has put its last row and said why it ended
  uint64_t rowsPut_ = 0;          // rows put so far
  std::vector<std::pair<uint64_t, size_t>> starts_;  // each input's first row, and its index
  int wake_ = -1;                 // eventfd: the interpreter's thread has something to do
  // Rows whose values are still to be placed, and each block's count of them: under
  // lastingMutex_ (taken after mutex_ when both are), which the workers take alone.
  std::mutex lastingMutex_;
  std::vector<LastingRows> lasting_;
  std::condition_variable placed_;    // some of them were placed
  // Some could not be (memory ran out): the run ends and no block is handed on from then.
  std::atomic<bool> unplaced_{false};
  size_t failPlacing_ = 0;
  mutable std::atomic<size_t> placings_{0};

  // The engine's own.
  RowAssembler assembler_;
  NamePiece piece_;               // names of rows put since the last Publish
  uint64_t takes_ = 0;            // lasting takes so far
  TakeCursor engineCursor_;       // where this thread stopped placing rows
  Block* pieceFor_ = nullptr;     // the block they belong to

  // The interpreter's own.
  bool interrupted_ = false;      // a signal's handler raised while rows were awaited
  std::chrono::steady_clock::time_point nextCheck_{};  // when the signal handlers run next

  // The run's end, written by the engine before ended_.
  int status_ = 0;
  Failure failure_;
  std::string out_;
  std::string err_;
};

}  // namespace tarvolin_python
