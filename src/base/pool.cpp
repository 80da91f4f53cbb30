/*
 * Runs the work of several sources on a fixed set of threads. Each thread waits under one mutex,
 * picks the first source with an item, or else one with idle work, and calls it with the lock
 * held; the source may release the lock while it works but must hold it again on return. A
 * PoolTask is a source that runs one function and then lets Wait return.
 */
#include "base/pool.h"

#include <algorithm>

ThreadPool::ThreadPool(int threads) {
  const int n = std::max(1, threads);
  threads_.reserve(static_cast<size_t>(n));
  // Threads already started end before the exception goes on when a later one cannot be.
  try {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this, i] { Work(i); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (auto& t : threads_) t.join();
    throw;
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    sources_.clear();
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

// The caller holds the mutex, under which the threads walk sources_.
void ThreadPool::Remove(PoolSource* source) { std::erase(sources_, source); }

void ThreadPool::Work(int thread) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    PoolSource* item = nullptr;
    PoolSource* idle = nullptr;
    work_.wait(lock, [&] {
      item = idle = nullptr;
      if (stopping_) return true;
      for (PoolSource* s : sources_) {
        if (s->HasItem()) {
          item = s;
          return true;
        }
        // Only remembered: an item of a later source still goes before idle work.
        if (idle == nullptr && s->HasIdle()) idle = s;
      }
      return idle != nullptr;
    });
    if (stopping_) return;
    if (item != nullptr) {
      item->RunItem(thread, lock);
    } else {
      idle->RunIdle(thread, lock);
    }
  }
}

void PoolTask::Start(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(pool_.Mutex());
    task_ = std::move(task);
    waiting_ = started_ = true;
    ended_ = false;
    pool_.Add(this, true);
  }
  pool_.WorkSignal().notify_all();
}

void PoolTask::RunItem(int, std::unique_lock<std::mutex>& lock) {
  waiting_ = false;
  // Done before the lock is released, so no other thread finds the task again.
  pool_.Remove(this);
  lock.unlock();
  task_();
  lock.lock();
  ended_ = true;
  done_.notify_all();
}

void PoolTask::Wait() {
  std::unique_lock<std::mutex> lock(pool_.Mutex());
  // A second Wait with no Start between returns at once.
  if (!started_) return;
  done_.wait(lock, [this] { return ended_; });
  started_ = false;
}
