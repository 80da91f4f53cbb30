// The same ordered pipeline on oneTBB's parallel_pipeline, built with -DTARVOLIN_TBB=ON
// only to measure it against OrderedPipeline (see the README's Threads section). The
// reader pushes items while TBB pulls them: its input filter waits for the next item
// handed on; its output filter marks items done, and the reader's thread writes them in
// order as OrderedPipeline does. Idle work (reading ahead) runs on a thread of its own.
#pragma once

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_pipeline.h>
#include <oneapi/tbb/task_arena.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Carries each item by raw pointer through queue_ and the three filters, while inFlight_ owns it
// from HandOn until WriteOldest moves it to spare_ for Fresh to give out again. One mutex guards
// the queue, the done flags, stopping_ and the idle work's state. The calls go Start, then Fresh
// and HandOn for each item, then Drain, then Stop. Fresh, HandOn and Drain belong to a single
// thread, since spare_ and the size of inFlight_ are used there without the lock.
template <typename Item>
class TbbOrderedPipeline {
 public:
  using Step = std::function<void(Item&)>;
  struct Idle {
    std::function<bool()> pending;
    std::function<void(std::unique_lock<std::mutex>&)> run;
  };

  TbbOrderedPipeline() = default;
  TbbOrderedPipeline(const TbbOrderedPipeline&) = delete;
  TbbOrderedPipeline& operator=(const TbbOrderedPipeline&) = delete;
  ~TbbOrderedPipeline() { Stop(); }

  std::mutex& Mutex() { return mutex_; }
  std::condition_variable& WorkSignal() { return work_; }

  void Start(int workers, std::function<Step()> makeStep, Step write, Idle idle) {
    write_ = std::move(write);
    idle_ = std::move(idle);
    stopping_ = false;
    // Also the pipeline's token limit: with 4 workers, 6 items may be in flight, and handing on a
    // seventh first waits for the oldest to be written.
    maxInFlight_ = static_cast<size_t>(workers) + 2;
    // The steps are made here on the caller's thread, before the driver starts, so TakeStep finds
    // them ready.
    for (int i = 0; i < workers; ++i) steps_.push_back(std::make_unique<Step>(makeStep()));
    idler_ = std::thread([this] { RunIdle(); });
    // parallel_pipeline returns only once the input filter stops, so it gets a thread of its own
    // and the caller stays free to hand items on.
    driver_ = std::thread([this, workers] {
      // As many workers as asked, whatever the processor count (as with our own pipeline).
      tbb::global_control threads(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(workers) + 1);
      tbb::task_arena arena(workers, 0);
      arena.execute([this] {
        tbb::parallel_pipeline(
            maxInFlight_,
            tbb::make_filter<void, Item*>(tbb::filter_mode::serial_in_order,
                                          [this](tbb::flow_control& fc) -> Item* {
                                            std::unique_lock<std::mutex> lock(mutex_);
                                            queued_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                                            // The wait ended with nothing queued, so the run is
                                            // stopping; the null returned after fc.stop() goes to
                                            // no filter.
                                            if (queue_.empty()) {
                                              fc.stop();
                                              return nullptr;
                                            }
                                            Item* item = queue_.front();
                                            queue_.pop_front();
                                            return item;
                                          }) &
                tbb::make_filter<Item*, Item*>(tbb::filter_mode::parallel,
                                               [this](Item* item) {
                                                 // The arena lets in at most `workers` threads and
                                                 // each holds one step at a time, so no step is
                                                 // shared by two items at once.
                                                 std::unique_ptr<Step> step = TakeStep();
                                                 (*step)(*item);
                                                 GiveStep(std::move(step));
                                                 return item;
                                               }) &
                tbb::make_filter<Item*, void>(tbb::filter_mode::serial_in_order, [this](Item* item) {
                  std::lock_guard<std::mutex> lock(mutex_);
                  for (auto& f : inFlight_)
                    if (f.item.get() == item) f.done = true;
                  done_.notify_all();
                }));
      });
    });
  }

  std::unique_ptr<Item> Fresh() {
    if (spare_.empty()) return std::make_unique<Item>();
    std::unique_ptr<Item> item = std::move(spare_.back());
    spare_.pop_back();
    return item;
  }

  void HandOn(std::unique_ptr<Item> item) {
    {
      // Both entries go in under one lock, so an item cannot be finished before inFlight_ has the
      // entry that is to be marked done.
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(item.get());
      inFlight_.push_back({std::move(item), false});
    }
    queued_.notify_one();
    while (inFlight_.size() > maxInFlight_) WriteOldest();
  }

  void Drain() {
    while (!inFlight_.empty()) WriteOldest();
  }

  // Items still queued are dropped unwritten, so Drain comes first when they matter. The joinable
  // checks let the destructor call this again after an explicit Stop.
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      queue_.clear();
    }
    queued_.notify_all();
    work_.notify_all();
    // Both threads are joined before anything is cleared, because the filters still use items and
    // steps by pointer.
    if (driver_.joinable()) driver_.join();
    if (idler_.joinable()) idler_.join();
    inFlight_.clear();
    spare_.clear();
    steps_.clear();
  }

 private:
  struct InFlight {
    std::unique_ptr<Item> item;
    bool done;
  };

  std::unique_ptr<Step> TakeStep() {
    std::lock_guard<std::mutex> lock(stepsMutex_);
    std::unique_ptr<Step> step = std::move(steps_.back());
    steps_.pop_back();
    return step;
  }
  void GiveStep(std::unique_ptr<Step> step) {
    std::lock_guard<std::mutex> lock(stepsMutex_);
    steps_.push_back(std::move(step));
  }

  void RunIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      // stopping_ is tested before the idle work runs, so work still pending at the end is left
      // undone.
      work_.wait(lock, [this] { return stopping_ || (idle_.pending && idle_.pending()); });
      if (stopping_) return;
      idle_.run(lock);
    }
  }

  void WriteOldest() {
    std::unique_ptr<Item> item;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Needs at least one item in flight, which both callers check.
      done_.wait(lock, [this] { return inFlight_.front().done; });
      item = std::move(inFlight_.front().item);
      inFlight_.pop_front();
    }
    // Written without the lock, so the filters go on meanwhile.
    write_(*item);
    spare_.push_back(std::move(item));
  }

  std::mutex mutex_;
  std::condition_variable work_;     // idle work is pending, or the run ends
  std::condition_variable queued_;   // an item is queued, or the run ends
  std::condition_variable done_;
  std::deque<Item*> queue_;
  std::deque<InFlight> inFlight_;
  std::vector<std::unique_ptr<Item>> spare_;
  std::mutex stepsMutex_;
  std::vector<std::unique_ptr<Step>> steps_;  // one per worker: each owns its state
  std::thread driver_;
  std::thread idler_;
  Step write_;
  Idle idle_;
  size_t maxInFlight_ = 2;
  bool stopping_ = false;
};
