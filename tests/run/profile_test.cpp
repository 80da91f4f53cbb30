// A run its caller stops (options.stop): it ends at its next block as a failure, leaves the
// old outputs as they were and no temporary behind, and does not read its input to the end.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "classic/state.h"
#include "model/options.h"
#include "run/profile.h"
#include "test_util.h"

namespace {

constexpr size_t kChunk = size_t{1} << 16;
constexpr size_t kBeforeStop = size_t{1} << 22;  // well past the pipe's 1 MiB: the run is reading
constexpr size_t kMost = size_t{1} << 30;        // a run that missed the stop reads all of this

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  for (dirent* e; d != nullptr && (e = ::readdir(d)) != nullptr;)
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.emplace_back(e->d_name);
  if (d != nullptr) ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Feeds one endless record into the FIFO, asks for the stop once the run has taken
// kBeforeStop bytes, and goes on until the run closes its end (or kMost bytes); returns
// the bytes written.
size_t Feed(const std::string& fifo, const std::string& header, std::atomic<bool>& stop) {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);  // a closed end is EPIPE for this thread
  const int fd = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  std::string chunk;
  while (chunk.size() < kChunk) chunk += "ACGTTGCAGGATTACAGATTACCA";
  size_t written = static_cast<size_t>(std::max<ssize_t>(::write(fd, header.data(), header.size()), 0));
  while (written < kMost) {
    const ssize_t n = ::write(fd, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
    if (written >= kBeforeStop) stop = true;
  }
  ::close(fd);
  return written;
}

TEST(Stop, EndsTheRunAtItsNextBlockAsAFailure) {
  struct Case {
    const char* name;
    int threads;
    InputFormat format;
    const char* header;
  };
  const Case cases[] = {
      {"the reader alone", 1, InputFormat::kTvl, ">1000000000000|endless\n"},
      {"with workers", 3, InputFormat::kTvl, ">1000000000000|endless\n"},
      {"ordinary FASTA, with workers", 2, InputFormat::kFasta, ">endless\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    const std::string fifo = dir + "/in.fa";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    WriteFile(dir + "/out.tvl", "old profile\n");
    std::atomic<bool> stop{false};
    Options o;
    o.k = 4;
    o.threads = c.threads;
    o.format = c.format;
    o.stop = &stop;
    size_t written = 0;
    std::thread feeder([&] { written = Feed(fifo, c.header, stop); });
    const RunOutcome outcome = RunProfile(o, fifo.c_str(), (dir + "/out.tvl").c_str());
    feeder.join();
    EXPECT_TRUE(stop);
    EXPECT_EQ(outcome.failure.code, kExitStopped);
    EXPECT_EQ(outcome.failure.cause, "Tarvolin: stopped before the end of the input");
    EXPECT_LT(written, kMost);
    EXPECT_EQ(ReadFile(dir + "/out.tvl"), "old profile\n");
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"in.fa", "out.tvl"}));
  }
}

// Records held in memory (the Python module's lists) are never parsed from text: the
// stop reaches them too, and no row is written.
TEST(Stop, RecordsInMemoryWriteNoRowOnceStopped) {
  const std::vector<RecordText> records = {{"a", "ACGTTGCA"}, {"b", "GGGCCCAT"}};
  std::atomic<bool> stop{true};
  Options o;
  o.k = 2;
  o.stop = &stop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const RunOutcome outcome = RunRecordRows(o, records, fds[1]);
  ::close(fds[1]);
  char byte = 0;
  EXPECT_EQ(::read(fds[0], &byte, 1), 0);
  ::close(fds[0]);
  EXPECT_EQ(outcome.failure.code, kExitStopped);
  EXPECT_EQ(outcome.records, 0u);
}

}  // namespace
