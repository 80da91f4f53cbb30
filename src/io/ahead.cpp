/*
 * Passes decoded bytes from a decoding thread to a reader through a bounded queue of reusable
 * chunks. Room and Put fill a chunk outside the lock, since the mutex guards just the queue, the
 * spares and the flags. A full chunk is queued, waiting while four are already there; Take removes
 * the oldest and Give returns it for refilling.
 */
#include "io/ahead.h"

#include <algorithm>
#include <cstring>

void AheadQueue::HandOver() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || full_.size() < kChunksAhead; });
  if (stopped_) {
    // After a stop the chunk is emptied and kept, so a decoder that has not yet seen Put return
    // false can write on without waiting.
    filling_->used = 0;
    filling_->pieces.clear();
    return;
  }
  full_.push_back(std::move(filling_));
  if (!spare_.empty()) {
    filling_ = std::move(spare_.back());
    spare_.pop_back();
  }
  lock.unlock();
  changed_.notify_all();
}

unsigned char* AheadQueue::Room(size_t n) {
  if (filling_ != nullptr && filling_->used + n > filling_->capacity && !filling_->pieces.empty()) HandOver();
  if (filling_ == nullptr) filling_ = std::make_unique<Chunk>();
  Chunk& c = *filling_;
  // Earlier pieces have been handed over or dropped by now, so replacing the text loses nothing.
  if (c.used + n > c.capacity) {
    // Only an empty chunk grows.
    c.capacity = std::max(kChunkText, n);
    c.text = std::make_unique_for_overwrite<unsigned char[]>(c.capacity);
    c.used = 0;
  }
  return c.text.get() + c.used;
}

bool AheadQueue::Put(const unsigned char* p, size_t n, uint64_t bytesRead) {
  unsigned char* room = Room(n);
  if (p != room) std::memcpy(room, p, n);
  Chunk& c = *filling_;
  c.pieces.push_back(Piece{c.used, n, bytesRead});
  c.used += n;
  std::lock_guard<std::mutex> lock(mutex_);
  return !stopped_;
}

void AheadQueue::Close() {
  if (filling_ != nullptr && !filling_->pieces.empty()) HandOver();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void AheadQueue::CloseEarly() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::unique_ptr<AheadQueue::Chunk> AheadQueue::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || !full_.empty(); });
  // Closing discards no queued chunk: null comes once they have all been taken.
  if (full_.empty()) return nullptr;
  std::unique_ptr<Chunk> chunk = std::move(full_.front());
  full_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return chunk;
}

void AheadQueue::Give(std::unique_ptr<Chunk> chunk) {
  chunk->used = 0;
  chunk->pieces.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  // Nobody is notified, because HandOver never waits for a spare.
  spare_.push_back(std::move(chunk));
}

void AheadQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}
