// The ordered pipeline alone, with items that are numbers: whatever the workers' order
// and speed, items are written back in the order they were handed on; each worker's step
// owns its state; a step that throws fails the run where that item's turn comes; the idle
// step runs when there is nothing to do; and Stop leaves nothing running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/ordered.h"

namespace {

struct Item {
  int value = 0;
  int squared = 0;
  std::thread::id worker;
};

// A step that squares its item, now and then slowly, so that later items overtake it.
OrderedPipeline<Item>::Step Squaring(std::atomic<int>& steps) {
  ++steps;
  return [](Item& item) {
    if (item.value % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    item.squared = item.value * item.value;
    item.worker = std::this_thread::get_id();
  };
}

TEST(OrderedPipeline, WritesItemsInTheOrderTheyWereHandedOn) {
  for (const int workers : {1, 2, 3, 8}) {
    SCOPED_TRACE(workers);
    std::atomic<int> steps{0};
    std::vector<int> written;
    std::set<std::thread::id> doers;
    OrderedPipeline<Item> pipeline;
    pipeline.Start(
        workers, [&] { return Squaring(steps); },
        [&](Item& item) {
          written.push_back(item.squared);
          doers.insert(item.worker);
        },
        {});
    for (int i = 0; i < 500; ++i) {
      std::unique_ptr<Item> item = pipeline.Fresh();
      item->value = i;
      pipeline.HandOn(std::move(item));
    }
    pipeline.Drain();
    pipeline.Stop();
    ASSERT_EQ(written.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(written[static_cast<size_t>(i)], i * i) << i;
    // One step, and so one state, per thread that took an item.
    EXPECT_GE(steps.load(), 1);
    EXPECT_LE(steps.load(), workers);
    EXPECT_LE(doers.size(), static_cast<size_t>(steps.load()));
    EXPECT_LE(doers.size(), static_cast<size_t>(workers));
    EXPECT_EQ(doers.count(std::this_thread::get_id()), 0u);
  }
}

// A failing step (or a worker whose state could not be made) is thrown again on the
// writer's thread at that item's turn: the items before it are written, none after it.
TEST(OrderedPipeline, AStepThatThrowsFailsAtItsItemsTurn) {
  for (const bool failsToStart : {false, true}) {
    SCOPED_TRACE(failsToStart ? "no state for the workers" : "a step throws");
    OrderedPipeline<Item> pipeline;
    std::vector<int> written;
    pipeline.Start(
        2,
        [&]() -> OrderedPipeline<Item>::Step {
          if (failsToStart) throw std::bad_alloc();
          return [](Item& item) {
            if (item.value == 40) throw std::bad_alloc();
          };
        },
        [&](Item& item) { written.push_back(item.value); }, {});
    bool thrown = false;
    try {
      for (int i = 0; i < 100; ++i) {
        std::unique_ptr<Item> item = pipeline.Fresh();
        item->value = i;
        pipeline.HandOn(std::move(item));
      }
      pipeline.Drain();
    } catch (const std::bad_alloc&) {
      thrown = true;
    }
    pipeline.Stop();
    EXPECT_TRUE(thrown);
    const size_t expected = failsToStart ? 0 : 40;
    ASSERT_EQ(written.size(), expected);
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(written[i], static_cast<int>(i));
  }
}

// With no item to work on, a worker runs the idle step while it is pending (the blocks
// read ahead for the reader); Stop ends the workers even while nothing was handed on.
TEST(OrderedPipeline, IdleWorkersRunTheIdleStepAndStopEndsThem) {
  OrderedPipeline<Item> pipeline;
  int pending = 5;  // guarded by the pipeline's mutex
  int ran = 0;
  pipeline.Start(
      3, [] { return [](Item&) {}; }, [](Item&) {},
      OrderedPipeline<Item>::Idle{[&] { return pending > 0; },
                                  [&](std::unique_lock<std::mutex>&) {
                                    --pending;
                                    ++ran;
                                  }});
  pipeline.WorkSignal().notify_all();
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard<std::mutex> lock(pipeline.Mutex());
      if (pending == 0) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  pipeline.Stop();
  EXPECT_EQ(ran, 5);
  EXPECT_EQ(pending, 0);
}

}  // namespace
