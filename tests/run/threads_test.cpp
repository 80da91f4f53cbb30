// -t counts a run's threads: decoding ahead, counting and compressing the output share them,
// so that a run never has more than -t threads beside the caller's.
#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "model/options.h"
#include "run/profile.h"
#include "test_util.h"

namespace {

int ThreadsOfThisProcess() {
  int n = 0;
  DIR* d = ::opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (const dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

// Short reads at k = 6, gzip: decoded ahead, with workers counting beside the decoder (the
// records are mostly formatting), and the profile compressed as BGZF.
TEST(Threads, ARunHasAtMostItsThreadsBesideTheCallers) {
  const std::string dir = MakeTempDir();
  std::mt19937 rng(3);
  std::string reads;
  for (int r = 0; r < 30000; ++r) {
    reads += ">150|r" + std::to_string(r) + "\n";
    for (int i = 0; i < 150; ++i) reads += "ACGT"[rng() % 4];
    reads += "\n";
  }
  WriteFile(dir + "/in.fa.gz", Gzip(reads));
  for (const int threads : {2, 3, 5}) {
    SCOPED_TRACE(threads);
    std::atomic<bool> done{false};
    std::atomic<int> most{0};
    std::thread watch([&] {
      while (!done.load()) {
        most = std::max(most.load(), ThreadsOfThisProcess());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const int before = ThreadsOfThisProcess();  // this one and the watcher
    Options o;
    o.k = 6;
    o.threads = threads;
    const RunOutcome outcome = RunProfile(o, (dir + "/in.fa.gz").c_str(), (dir + "/out.tvl.gz").c_str());
    done = true;
    watch.join();
    ASSERT_EQ(outcome.failure.code, 0);
    EXPECT_GT(most.load(), before) << "no worker was seen";
    EXPECT_LE(most.load(), before + threads);
  }
}

}  // namespace
