// The engine's side of a RowStream: the rows of the run into the blocks, in order. Rows the
// engine says stay where they are (TakeLasting) get their places at once and are put there
// later, names, lengths, fields and values, by the worker about to reuse their bytes (or
// by the engine's thread before it waits or its workers go): one thread reading every row
// out of the workers' caches would hold the whole run back.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>

#include "row_stream.h"

namespace tarvolin_python {

bool RowStream::Take(const char* rows, size_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  const bool more = assembler_.Feed(rows, bytes, [&](const RowView& row) { return Put(row, lock); });
  return Taken(lock, more);
}

bool RowStream::TakeLasting(const char* rows, size_t bytes, size_t count) {
  // After a row cut short, or with no count, the rows are read now.
  if (count == 0 || assembler_.Holding()) return Take(rows, bytes);
  std::unique_lock<std::mutex> lock(mutex_);
  ++takes_;
  for (size_t skip = 0; skip < count;) {
    Block* b = Room(lock);
    if (b == nullptr) return Taken(lock, false);
    const size_t n = std::min(count - skip, b->capacity - b->rows);
    Publish();  // the names of rows put before these
    {
      std::lock_guard<std::mutex> guard(lastingMutex_);
      lasting_.push_back(LastingRows{b, b->rows, n, rows, skip, takes_, false});
      b->lasting += n;
    }
    b->rows += n;
    rowsPut_ += n;
    skip += n;
  }
  return Taken(lock, true);
}

bool RowStream::Taken(std::unique_lock<std::mutex>& lock, bool more) {
  Publish();
  RowMemory::Fence();  // the values streamed in are there before the interpreter's thread looks
  lock.unlock();
  Wake();
  if (!more) errno = ECANCELED;
  return more;
}

bool RowStream::Put(const RowView& row, std::unique_lock<std::mutex>& lock) {
  Block* b = Room(lock);
  if (b == nullptr) return false;
  const size_t at = b->rows++;
  ++rowsPut_;
  PutRow(*b, at, row);
  if (piece_.ends.empty()) piece_.firstRow = at;
  piece_.bytes.append(row.name);
  piece_.ends.push_back(piece_.bytes.size());
  return true;
}

void RowStream::PutRow(Block& b, size_t at, const RowView& row) const {
  b.values.CopyIn(at * layout_.ValueBytes(), row.values, layout_.ValueBytes());
  std::memcpy(b.lengths.Data() + at * sizeof(int64_t), &row.length, sizeof(int64_t));
  if (layout_.fields) std::memcpy(b.fields.Data() + at * layout_.FieldBytes(), row.fields, layout_.FieldBytes());
}

// The block with room for a row, once the interpreter's thread has made it (taken the full
// one and handed another, or grown it); null when the run is to stop. A full block's rows
// are all placed before the engine waits: the interpreter's thread hands it on, or moves it
// to grow it, only then.
Block* RowStream::Room(std::unique_lock<std::mutex>& lock) {
  for (;;) {
    // Rows that could not be placed leave holes no block is handed on with: the run ends as
    // when memory runs out on the engine's own thread.
    if (unplaced_) throw std::bad_alloc();
    if (stop_) return nullptr;
    Block* b = blocks_.empty() ? nullptr : blocks_.back().get();
    if (b != nullptr && !b->Full()) {
      if (b != pieceFor_) {
        Publish();
        pieceFor_ = b;
      }
      return b;
    }
    Publish();
    if (b != nullptr && LastingIn(*b) > 0) {
      lock.unlock();
      PlaceLasting(b);
      lock.lock();
      continue;  // the lock was let go meanwhile: look again
    }
    RowMemory::Fence();
    Wake();
    room_.wait(lock);
  }
}

// The names put so far go to their block, for the interpreter's thread to make str.
void RowStream::Publish() {
  if (pieceFor_ == nullptr || piece_.ends.empty()) return;
  {
    std::lock_guard<std::mutex> guard(lastingMutex_);
    pieceFor_->pieces.push_back(std::move(piece_));
  }
  piece_ = NamePiece{};
}

size_t RowStream::LastingIn(const Block& b) {
  std::lock_guard<std::mutex> lock(lastingMutex_);
  return b.lasting;
}

// Puts the rows of pieces this thread took (no lock held): their blocks do not move while
// they have rows to place. Their names go to the block as a piece of their own.
void RowStream::PlacePieces(std::vector<LastingRows>& pieces, std::vector<NamePiece>& names, TakeCursor& cursor) const {
  names.reserve(pieces.size());
  // The pieces of one take (cut between blocks) in order: each goes on reading where the
  // one before it stopped, on this thread, not from the take's start.
  std::sort(pieces.begin(), pieces.end(), [](const LastingRows& x, const LastingRows& y) {
    return x.take != y.take ? x.take < y.take : x.skip < y.skip;
  });
  const char*& p = cursor.p;
  size_t& at = cursor.at;
  for (const LastingRows& piece : pieces) {
    if (failPlacing_ != 0 && placings_.fetch_add(1) + 1 == failPlacing_) throw std::bad_alloc();
    if (piece.take != cursor.take || at > piece.skip) {
      cursor.take = piece.take;
      p = piece.from;
      at = 0;
    }
    NamePiece piece_names;
    piece_names.firstRow = piece.firstRow;
    piece_names.ends.reserve(piece.rows);
    for (; at < piece.skip + piece.rows; ++at) {
      RowView row;
      uint32_t nameLength = 0;
      std::memcpy(&nameLength, p, RowLayout::kNameBytes);
      p = ReadRow(layout_, p, p + layout_.RowBytes(nameLength), row);
      if (at < piece.skip) continue;
      PutRow(*piece.block, piece.firstRow + at - piece.skip, row);
      piece_names.bytes.append(row.name);
      piece_names.ends.push_back(piece_names.bytes.size());
    }
    names.push_back(std::move(piece_names));
  }
  RowMemory::Fence();
}

// Under lastingMutex_: the pieces are no longer lasting, placed with their names, or given
// up without them (names null: memory ran out), which no one waits for then. Never throws.
void RowStream::Placed(const std::vector<LastingRows>& pieces, std::vector<NamePiece>* names) {
  for (size_t n = 0; n < pieces.size(); ++n) {
    const LastingRows& piece = pieces[n];
    piece.block->lasting -= piece.rows;
    if (names == nullptr || n >= names->size()) {
      unplaced_ = true;
    } else {
      try {
        piece.block->pieces.push_back(std::move((*names)[n]));
      } catch (const std::bad_alloc&) {
        unplaced_ = true;
      }
    }
    for (size_t i = 0; i < lasting_.size(); ++i) {
      if (lasting_[i].take != piece.take || lasting_[i].skip != piece.skip) continue;
      lasting_[i] = lasting_.back();
      lasting_.pop_back();
      break;
    }
  }
  placed_.notify_all();
}

// Takes the lasting pieces that `mine` says, places them, and says so; a piece taken is
// always said to be placed or given up, or the threads waiting for it would wait forever.
template <typename Mine>
void RowStream::PlaceTaken(std::unique_lock<std::mutex>& lock, Mine mine, TakeCursor& cursor) {
  std::vector<LastingRows> taken;
  size_t count = 0;
  for (const LastingRows& piece : lasting_) count += !piece.taken && mine(piece);
  if (count == 0) return;
  taken.reserve(count);  // before any is taken: nothing is lost if there is no room
  for (LastingRows& piece : lasting_) {
    if (piece.taken || !mine(piece)) continue;
    piece.taken = true;
    taken.push_back(piece);
  }
  std::vector<NamePiece> names;
  std::exception_ptr failed;
  lock.unlock();
  try {
    PlacePieces(taken, names, cursor);
  } catch (...) {
    failed = std::current_exception();
  }
  lock.lock();
  Placed(taken, failed ? nullptr : &names);
  if (failed) std::rethrow_exception(failed);
}

// Places the pieces `mine` says, then waits until `done`. When placing fails, those no
// other thread took are given up (their bytes may go once this returns), and the failure
// is thrown once the others are settled.
template <typename Mine, typename Done>
void RowStream::PlaceAll(Mine mine, Done done, TakeCursor& cursor) {
  std::unique_lock<std::mutex> lock(lastingMutex_);
  std::exception_ptr failed;
  try {
    PlaceTaken(lock, mine, cursor);
  } catch (...) {
    failed = std::current_exception();
    // Given up where they lie: no memory is asked for.
    for (size_t i = 0; i < lasting_.size();) {
      if (lasting_[i].taken || !mine(lasting_[i])) {
        ++i;
        continue;
      }
      lasting_[i].block->lasting -= lasting_[i].rows;
      lasting_[i] = lasting_.back();
      lasting_.pop_back();
      unplaced_ = true;
    }
    placed_.notify_all();
  }
  placed_.wait(lock, done);
  if (failed) std::rethrow_exception(failed);
}

// A worker's: the lasting rows whose bytes lie in [from, to), placed by this thread or by
// the engine's, which may have taken some first: the bytes are reused once it returns.
void RowStream::Place(const char* from, const char* to) {
  const auto begin = reinterpret_cast<uintptr_t>(from);
  const auto end = reinterpret_cast<uintptr_t>(to);
  const auto within = [&](const LastingRows& piece) {
    const auto at = reinterpret_cast<uintptr_t>(piece.from);
    return at >= begin && at < end;
  };
  TakeCursor cursor;
  PlaceAll(within, [&] { return std::none_of(lasting_.begin(), lasting_.end(), within); }, cursor);
}

// Every lasting row of block b (of every block when null) is placed, by this thread (the
// engine's) or by the workers that took them first.
void RowStream::PlaceLasting(Block* b) {
  PlaceAll([&](const LastingRows& piece) { return b == nullptr || piece.block == b; },
           [&] { return b != nullptr ? b->lasting == 0 : lasting_.empty(); }, engineCursor_);
}

void RowStream::Settle() { PlaceLasting(nullptr); }

}  // namespace tarvolin_python
