// The block pool alone: a file read into blocks, in order (as a pipe is) or at offsets
// (as a file is, by the reader or by a worker ahead of it), hands on exactly the bytes
// asked for, in order, at every read-buffer size, with blocks held and released as the
// batches that point into them would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "run/blocks.h"
#include "test_util.h"

namespace {

// A worker that reads the blocks asked of it, as the run's workers do when idle.
class ReadingWorker {
 public:
  ReadingWorker(BlockPool& pool, std::mutex& mutex, std::condition_variable& work)
      : pool_(pool), mutex_(mutex), work_(work), thread_([this] { Run(); }) {}
  ~ReadingWorker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    work_.notify_all();
    thread_.join();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      work_.wait(lock, [this] { return stop_ || pool_.HasReads(); });
      if (stop_) return;
      Block* block = pool_.TakeRead();
      lock.unlock();
      pool_.ReadBlock(*block);
      lock.lock();
      pool_.MarkRead(block);
    }
  }

  BlockPool& pool_;
  std::mutex& mutex_;
  std::condition_variable& work_;
  bool stop_ = false;
  std::thread thread_;
};

struct Taken {
  BlockPool* pool;
  std::string bytes;
  std::vector<Block*> held;  // as a batch holds a block it points into
};

void Take(void* into, const unsigned char* p, size_t n) {
  auto& t = *static_cast<Taken*>(into);
  t.bytes.append(reinterpret_cast<const char*>(p), n);
  Block* block = t.pool->Scanning();
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(t.pool->InScanned(p, p + n));
  ++block->holders;
  t.held.push_back(block);
  // Batches are written a few blocks later: the oldest is released.
  if (t.held.size() > 3) {
    t.pool->Release(t.held.front());
    t.held.erase(t.held.begin());
  }
}

TEST(BlockPool, HandsOnExactlyTheBytesAskedForInOrder) {
  std::mt19937 rng(11);
  std::string text(300000, '\0');
  for (char& c : text) c = "ACGT\n"[rng() % 5];
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/in", text);
  struct Range {
    uint64_t from, to;
  };
  for (const bool atOffsets : {false, true}) {
    for (const bool worker : {false, true}) {
      if (worker && !atOffsets) continue;  // a pipe is read by the reader alone
      for (const size_t readBuffer : {size_t{1} << 0, size_t{7}, size_t{4096}, size_t{1} << 17}) {
        for (const Range range : {Range{0, text.size()}, Range{12345, 200001}, Range{5, 5}}) {
          if (readBuffer == 1 && range.to - range.from > 20000) continue;
          SCOPED_TRACE(std::string(atOffsets ? "at offsets" : "in order") + (worker ? ", with a worker" : "") +
                       ", buffer " + std::to_string(readBuffer) + ", from " + std::to_string(range.from));
          std::mutex mutex;
          std::condition_variable work;
          Failure failure;
          BlockPool pool(mutex, work, readBuffer, ProcessorKernels(), failure);
          std::unique_ptr<ReadingWorker> reading;
          if (worker) reading = std::make_unique<ReadingWorker>(pool, mutex, work);
          const int fd = ::open((dir + "/in").c_str(), O_RDONLY);
          ASSERT_GE(fd, 0);
          if (!atOffsets) {
            ASSERT_EQ(::lseek(fd, static_cast<off_t>(range.from), SEEK_SET), static_cast<off_t>(range.from));
          }
          Taken taken{&pool, {}, {}};
          const int64_t n = pool.Read(fd, atOffsets, range.from, range.to, 4, PlainSink{Take, &taken});
          for (Block* b : taken.held) pool.Release(b);
          reading.reset();
          pool.Clear();
          ::close(fd);
          EXPECT_EQ(n, static_cast<int64_t>(range.to - range.from));
          EXPECT_EQ(taken.bytes, text.substr(range.from, range.to - range.from));
          EXPECT_EQ(failure.code, 0);
        }
      }
    }
  }
}

}  // namespace
