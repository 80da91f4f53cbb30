// One set of threads for a run, shared by everything in it that works in parallel:
// counting, BGZF decoding and compression, and decoding ahead of the reader. What gives the
// threads work is a source (an ordered pipeline, a long task); a thread takes the first
// source's item that is waiting, or else its idle work, so that no set of threads waits
// while another has more work than threads. -t counts these threads.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ThreadPool;

// What a source tells the pool, asked under the pool's mutex.
class PoolSource {
 public:
  virtual bool HasItem() const = 0;
  virtual bool HasIdle() const = 0;
  // Runs the item or idle work on pool thread `thread` (0 .. Size() - 1), called with the
  // lock held; it may release the lock while it works and holds it again on return.
  virtual void RunItem(int thread, std::unique_lock<std::mutex>& lock) = 0;
  virtual void RunIdle(int thread, std::unique_lock<std::mutex>& lock) = 0;

 protected:
  ~PoolSource() = default;
};

class ThreadPool {
 public:
  // Starts `threads` threads (at least one).
  explicit ThreadPool(int threads);
  // Every source is removed first; the threads end.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int Size() const { return static_cast<int>(threads_.size()); }
  // The mutex that guards every source's queue, and the condition a thread waits on for work.
  std::mutex& Mutex() { return mutex_; }
  std::condition_variable& WorkSignal() { return work_; }
  // Under the mutex: a source gives work from now on (served after those before it, or
  // before them all when first), or no more.
  void Add(PoolSource* source, bool first = false) {
    sources_.insert(first ? sources_.begin() : sources_.end(), source);
  }
  void Remove(PoolSource* source);

 private:
  void Work(int thread);

  std::mutex mutex_;
  std::condition_variable work_;
  std::vector<PoolSource*> sources_;  // the first is served first
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// One long task on a pool thread (decoding ahead of the reader): Start hands it over, to be
// taken before any other work, and Wait returns once it has run. The task holds its thread
// until it ends, and throws nothing.
class PoolTask final : public PoolSource {
 public:
  explicit PoolTask(ThreadPool& pool) : pool_(pool) {}
  ~PoolTask() { Wait(); }
  PoolTask(const PoolTask&) = delete;
  PoolTask& operator=(const PoolTask&) = delete;

  void Start(std::function<void()> task);
  void Wait();

  bool HasItem() const override { return waiting_; }
  bool HasIdle() const override { return false; }
  void RunItem(int thread, std::unique_lock<std::mutex>& lock) override;
  void RunIdle(int, std::unique_lock<std::mutex>&) override {}

 private:
  ThreadPool& pool_;
  std::function<void()> task_;
  std::condition_variable done_;
  bool waiting_ = false;  // handed over, not yet taken
  bool started_ = false;  // handed over, not yet waited for
  bool ended_ = false;
};
