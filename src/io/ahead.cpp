#include "ahead.h"

#include <cstring>

void AheadQueue::HandOver() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stopped_ || full_.size() < kChunksAhead; });
  if (stopped_) {
    filling_->text.clear();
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

bool AheadQueue::Put(const unsigned char* p, size_t n, uint64_t bytesRead) {
  if (filling_ == nullptr) filling_ = std::make_unique<Chunk>();
  if (filling_->text.size() + n > kChunkText && !filling_->pieces.empty()) HandOver();
  if (filling_ == nullptr) filling_ = std::make_unique<Chunk>();
  Chunk& c = *filling_;
  c.pieces.push_back(Piece{c.text.size(), n, bytesRead});
  c.text.insert(c.text.end(), p, p + n);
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

std::unique_ptr<AheadQueue::Chunk> AheadQueue::Take() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || !full_.empty(); });
  if (full_.empty()) return nullptr;
  std::unique_ptr<Chunk> chunk = std::move(full_.front());
  full_.pop_front();
  lock.unlock();
  changed_.notify_all();
  return chunk;
}

void AheadQueue::Give(std::unique_ptr<Chunk> chunk) {
  chunk->text.clear();
  chunk->pieces.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  spare_.push_back(std::move(chunk));
}

void AheadQueue::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}
