// One ordered pipeline that knows nothing of what it carries: the reader's thread hands
// items on in order, workers run their own step on each (in any order), and the reader's
// thread writes them back in the order they were handed on, with a few in flight. A
// worker with no item runs the idle step (reading ahead for the reader) when there is one.
// A step that throws (out of memory) leaves its item unwritten: the exception is thrown
// again on the reader's thread when that item's turn to be written comes, so that a
// worker's failure ends the run where the reader's would.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

template <typename Item>
class OrderedPipeline {
 public:
  using Step = std::function<void(Item&)>;
  // Work taken up by an idle worker: `pending` is asked under the mutex, `run` is called
  // with the lock held and may release it while it works.
  struct Idle {
    std::function<bool()> pending;
    std::function<void(std::unique_lock<std::mutex>&)> run;
  };

  OrderedPipeline() = default;
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;
  ~OrderedPipeline() { Stop(); }

  // The mutex and condition that guard the queue, for the idle work's own state.
  std::mutex& Mutex() { return mutex_; }
  std::condition_variable& WorkSignal() { return work_; }

  // Starts `workers` threads; makeStep runs on each and returns its step, which owns the
  // worker's state. write runs on the caller's thread.
  void Start(int workers, std::function<Step()> makeStep, Step write, Idle idle) {
    write_ = std::move(write);
    idle_ = std::move(idle);
    stopping_ = false;
    maxInFlight_ = static_cast<size_t>(workers) + 2;
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this, makeStep] { Work(MadeStep(makeStep)); });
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
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(item.get());
      inFlight_.push_back({std::move(item), false});
    }
    work_.notify_one();
    while (inFlight_.size() > maxInFlight_) WriteOldest();
  }

  // Writes every item in flight.
  void Drain() {
    while (!inFlight_.empty()) WriteOldest();
  }

  // The workers stop; what they were doing is dropped, nothing they use goes under them.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    work_.notify_all();
    for (auto& t : threads_)
      if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
    threads_.clear();
    inFlight_.clear();
    spare_.clear();
  }

 private:
  struct InFlight {
    std::unique_ptr<Item> item;
    bool done;
    std::exception_ptr failed = nullptr;  // what its step threw
  };

  // The worker's step; one that could not be made (its state took more memory than there
  // was) fails each item it takes in the same way.
  static Step MadeStep(const std::function<Step()>& makeStep) {
    try {
      return makeStep();
    } catch (...) {
      return [failed = std::current_exception()](Item&) { std::rethrow_exception(failed); };
    }
  }

  void Work(Step step) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stopping_ || !queue_.empty() || (idle_.pending && idle_.pending()); });
      if (queue_.empty() && !stopping_) {
        idle_.run(lock);
        continue;
      }
      if (queue_.empty()) return;
      Item* item = queue_.front();
      queue_.pop_front();
      lock.unlock();
      std::exception_ptr failed;
      try {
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
      done_.notify_all();
    }
  }

  void WriteOldest() {
    std::unique_ptr<Item> item;
    std::exception_ptr failed;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return inFlight_.front().done; });
      item = std::move(inFlight_.front().item);
      failed = inFlight_.front().failed;
      inFlight_.pop_front();
    }
    if (failed) std::rethrow_exception(failed);
    write_(*item);
    spare_.push_back(std::move(item));
  }

  std::mutex mutex_;
  std::condition_variable work_;    // an item is queued, idle work is pending, or the run ends
  std::condition_variable done_;    // an item is done
  std::deque<Item*> queue_;         // items no worker has taken yet
  std::deque<InFlight> inFlight_;   // items handed on and not yet written, in order
  std::vector<std::unique_ptr<Item>> spare_;  // written items, for reuse
  std::vector<std::thread> threads_;
  Step write_;
  Idle idle_;
  size_t maxInFlight_ = 2;
  bool stopping_ = false;
};
