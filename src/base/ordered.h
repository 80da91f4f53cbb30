// One ordered pipeline that knows nothing of what it carries: the reader's thread hands
// items on in order, the threads of a pool run their own step on each (in any order), and
// the reader's thread writes them back in the order they were handed on, with a few in
// flight. A thread with no item runs the idle step (reading ahead for the reader) when
// there is one. A step that throws (out of memory) leaves its item unwritten: the
// exception is thrown again on the reader's thread when that item's turn to be written
// comes, so that a worker's failure ends the run where the reader's would.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/pool.h"

template <typename Item>
class OrderedPipeline final : public PoolSource {
 public:
  using Step = std::function<void(Item&)>;
  // Work taken up by an idle thread: `pending` is asked under the mutex, `run` is called
  // with the lock held and may release it while it works.
  struct Idle {
    std::function<bool()> pending;
    std::function<void(std::unique_lock<std::mutex>&)> run;
  };

  OrderedPipeline() = default;
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;
  ~OrderedPipeline() { Stop(); }

  // The mutex and condition that guard the queue (the pool's), for the idle work's own
  // state. Valid once started.
  std::mutex& Mutex() { return pool_->Mutex(); }
  std::condition_variable& WorkSignal() { return pool_->WorkSignal(); }

  // Starts on the threads of `pool`, shared with the run's other work; makeStep runs on
  // each thread the first time it takes an item and returns its step, which owns that
  // thread's state. write runs on the caller's thread.
  void Start(ThreadPool& pool, std::function<Step()> makeStep, Step write, Idle idle) {
    Stop();
    pool_ = &pool;
    makeStep_ = std::move(makeStep);
    write_ = std::move(write);
    idle_ = std::move(idle);
    steps_.assign(static_cast<size_t>(pool.Size()), Step{});
    maxInFlight_ = static_cast<size_t>(pool.Size()) + 2;
    std::lock_guard<std::mutex> lock(pool.Mutex());
    stopping_ = false;
    pool.Add(this);
  }
  // The same on `workers` threads of its own.
  void Start(int workers, std::function<Step()> makeStep, Step write, Idle idle) {
    Stop();
    ownPool_ = std::make_unique<ThreadPool>(workers);
    Start(*ownPool_, std::move(makeStep), std::move(write), std::move(idle));
  }

  // An item to fill: one already written, or a new one.
  std::unique_ptr<Item> Fresh() {
    if (spare_.empty()) return std::make_unique<Item>();
    std::unique_ptr<Item> item = std::move(spare_.back());
    spare_.pop_back();
    return item;
  }

  // Hands item on; writes the oldest items while too many are in flight.
  void HandOn(std::unique_ptr<Item> item) {
    {
      std::lock_guard<std::mutex> lock(pool_->Mutex());
      queue_.push_back(item.get());
      inFlight_.push_back({std::move(item), false});
    }
    pool_->WorkSignal().notify_one();
    while (inFlight_.size() > maxInFlight_) WriteOldest();
  }

  // Writes every item in flight.
  void Drain() {
    while (!inFlight_.empty()) WriteOldest();
  }

  // The threads stop taking its work; what they were doing is finished or dropped, and
  // nothing they use goes under them.
  void Stop() {
    if (pool_ == nullptr) return;
    {
      std::unique_lock<std::mutex> lock(pool_->Mutex());
      stopping_ = true;
      queue_.clear();
      pool_->Remove(this);
      done_.wait(lock, [this] { return running_ == 0; });
    }
    ownPool_.reset();
    pool_ = nullptr;
    steps_.clear();
    inFlight_.clear();
    spare_.clear();
  }

  bool HasItem() const override { return !stopping_ && !queue_.empty(); }
  bool HasIdle() const override { return !stopping_ && idle_.pending && idle_.pending(); }
  void RunIdle(int, std::unique_lock<std::mutex>& lock) override {
    ++running_;
    idle_.run(lock);
    Ran();
  }
  void RunItem(int thread, std::unique_lock<std::mutex>& lock) override {
    Item* item = queue_.front();
    queue_.pop_front();
    ++running_;
    lock.unlock();
    std::exception_ptr failed;
    try {
      Step& step = steps_[static_cast<size_t>(thread)];
      if (!step) step = MadeStep(makeStep_);
      step(*item);
    } catch (...) {
      failed = std::current_exception();
    }
    lock.lock();
    for (auto& f : inFlight_) {
      if (f.item.get() != item) continue;
      f.done = true;
      f.failed = failed;
    }
    Ran();
  }

 private:
  struct InFlight {
    std::unique_ptr<Item> item;
    bool done;
    std::exception_ptr failed = nullptr;  // what its step threw
  };

  // The thread's step; one that could not be made (its state took more memory than there
  // was) fails each item it takes in the same way.
  static Step MadeStep(const std::function<Step()>& makeStep) {
    try {
      return makeStep();
    } catch (...) {
      return [failed = std::current_exception()](Item&) { std::rethrow_exception(failed); };
    }
  }

  // Under the mutex: one of its works has ended.
  void Ran() {
    --running_;
    done_.notify_all();
  }

  void WriteOldest() {
    std::unique_ptr<Item> item;
    std::exception_ptr failed;
    {
      std::unique_lock<std::mutex> lock(pool_->Mutex());
      done_.wait(lock, [this] { return inFlight_.front().done; });
      item = std::move(inFlight_.front().item);
      failed = inFlight_.front().failed;
      inFlight_.pop_front();
    }
    if (failed) std::rethrow_exception(failed);
    write_(*item);
    spare_.push_back(std::move(item));
  }

  ThreadPool* pool_ = nullptr;
  std::unique_ptr<ThreadPool> ownPool_;  // when started on threads of its own
  std::condition_variable done_;    // an item is done, or a thread left its work
  std::deque<Item*> queue_;         // items no thread has taken yet
  std::deque<InFlight> inFlight_;   // items handed on and not yet written, in order
  std::vector<std::unique_ptr<Item>> spare_;  // written items, for reuse
  std::vector<Step> steps_;         // per pool thread, made when it first takes an item
  std::function<Step()> makeStep_;
  Step write_;
  Idle idle_;
  size_t maxInFlight_ = 2;
  int running_ = 0;                 // items and idle work its threads are running
  bool stopping_ = false;
};
