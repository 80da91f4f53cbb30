// The run's threads shared: pipelines and a long task on one pool each get their work done
// on its threads alone, in order, and a long task holding a thread leaves the others to
// the pipelines.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/ordered.h"
#include "base/pool.h"

namespace {

struct Item {
  int value = 0;
  int doubled = 0;
  std::thread::id doer;
};

// A pipeline on the pool whose step doubles its items and notes which thread did it.
struct Doubling {
  OrderedPipeline<Item> pipeline;
  std::vector<int> written;
  std::set<std::thread::id> doers;

  explicit Doubling(ThreadPool& pool) {
    pipeline.Start(
        pool,
        [] {
          return [](Item& item) {
            if (item.value % 5 == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
            item.doubled = 2 * item.value;
            item.doer = std::this_thread::get_id();
          };
        },
        [this](Item& item) {
          written.push_back(item.doubled);
          doers.insert(item.doer);
        },
        {});
  }
  void HandOn(int value) {
    std::unique_ptr<Item> item = pipeline.Fresh();
    item->value = value;
    pipeline.HandOn(std::move(item));
  }
};

TEST(ThreadPool, PipelinesSharingItWriteTheirItemsInOrderOnItsThreadsAlone) {
  for (const int threads : {1, 2, 5}) {
    SCOPED_TRACE(threads);
    ThreadPool pool(threads);
    Doubling a(pool);
    Doubling b(pool);
    for (int i = 0; i < 300; ++i) {
      a.HandOn(i);
      b.HandOn(1000 + i);
    }
    a.pipeline.Drain();
    b.pipeline.Drain();
    ASSERT_EQ(a.written.size(), 300u);
    ASSERT_EQ(b.written.size(), 300u);
    for (int i = 0; i < 300; ++i) {
      EXPECT_EQ(a.written[static_cast<size_t>(i)], 2 * i);
      EXPECT_EQ(b.written[static_cast<size_t>(i)], 2 * (1000 + i));
    }
    std::set<std::thread::id> doers = a.doers;
    doers.insert(b.doers.begin(), b.doers.end());
    EXPECT_LE(doers.size(), static_cast<size_t>(threads));
    EXPECT_EQ(doers.count(std::this_thread::get_id()), 0u);
    // A pipeline stopped gives the pool no more work; the other goes on.
    a.pipeline.Stop();
    b.HandOn(7);
    b.pipeline.Drain();
    EXPECT_EQ(b.written.back(), 14);
  }
}

// A long task (decoding ahead) holds one thread until it ends; a pipeline on the same pool
// gets its items done on the other meanwhile, which the task waits for here.
TEST(ThreadPool, ALongTaskHoldsOneThreadAndLeavesTheRest) {
  ThreadPool pool(2);
  Doubling d(pool);
  std::atomic<int> seen{0};
  std::thread::id taskThread;
  PoolTask task(pool);
  task.Start([&] {
    taskThread = std::this_thread::get_id();
    while (seen.load() < 50) std::this_thread::sleep_for(std::chrono::microseconds(50));
  });
  for (int i = 0; i < 50; ++i) d.HandOn(i);
  d.pipeline.Drain();
  seen = static_cast<int>(d.written.size());
  task.Wait();
  ASSERT_EQ(d.written.size(), 50u);
  EXPECT_EQ(d.doers.size(), 1u);
  EXPECT_EQ(d.doers.count(taskThread), 0u);
  // Started again, it runs again.
  int runs = 0;
  task.Start([&] { ++runs; });
  task.Wait();
  EXPECT_EQ(runs, 1);
}

}  // namespace
