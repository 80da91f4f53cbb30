// A record of more than 2^31 bases, streamed through a pipe: the values must be those of
// 64-bit counts and lengths. It streams 2.2 GB, so it runs only when TARVOLIN_GIANT is set.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "classic/kmer.h"
#include "classic/state.h"
#include "reference.h"
#include "run/profile.h"
#include "test_util.h"

namespace {

// Runs the tool on standard input fed from a pipe with `repeats` copies of `unit`.
int RunOnPipe(const std::string& dir, const std::string& header, const std::string& unit, int64_t repeats, int k) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[0], 0);
    ::close(fds[0]);
    ::close(fds[1]);
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    const std::string kText = std::to_string(k);
    ::execl(TARVOLIN_EXE, TARVOLIN_EXE, "-index", "x.idx", "-i", "-", "-o", "x.tvl", "-k", kText.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);
  std::string block;
  while (block.size() < (1u << 20)) block += unit;
  const int64_t perBlock = static_cast<int64_t>(block.size() / unit.size());
  bool ok = ::write(fds[1], header.data(), header.size()) == static_cast<ssize_t>(header.size());
  for (int64_t left = repeats; ok && left > 0;) {
    const int64_t n = std::min(left, perBlock);
    const size_t bytes = static_cast<size_t>(n) * unit.size();
    for (size_t done = 0; ok && done < bytes;) {
      const ssize_t w = ::write(fds[1], block.data() + done, bytes - done);
      ok = w > 0;
      done += ok ? static_cast<size_t>(w) : 0;
    }
    left -= n;
  }
  ok = ok && ::write(fds[1], "\n", 1) == 1;
  ::close(fds[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return ok && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GiantInput, MoreThan2To31BasesOnOneLine) {
  if (std::getenv("TARVOLIN_GIANT") == nullptr) GTEST_SKIP() << "set TARVOLIN_GIANT=1 to stream 2.2 GB";
  const std::string unit = "ACGTNNacgtTTGCAgAtG";  // 19 bases: mixed case, N, palindromes
  const int64_t repeats = (int64_t{1} << 31) / static_cast<int64_t>(unit.size()) + 12345;
  const int64_t length = repeats * static_cast<int64_t>(unit.size());
  ASSERT_GT(length, int64_t{1} << 31);
  for (const int k : {2, 6}) {
    SCOPED_TRACE(k);
    const std::string dir = MakeTempDir();
    ASSERT_EQ(RunOnPipe(dir, ">1|giant\n", unit, repeats, k), 0);

    // Expected counts: every window of the repeated unit, once per repeat, but the
    // last k windows of the sequence, which are not counted.
    egKMer = k;
    InitTVL((dir + "/ref.idx").c_str());
    const auto p = static_cast<int64_t>(unit.size());
    const std::string twice = unit + unit;
    std::vector<int64_t> counts(static_cast<size_t>(egFreqSize), 0);
    for (int64_t r = 0; r < p; ++r) {
      const auto window = ReferenceCounts(twice.substr(static_cast<size_t>(r), static_cast<size_t>(k) + 1));
      const int64_t times = r >= p - k ? repeats - 1 : repeats;
      for (size_t j = 0; j < counts.size(); ++j) counts[j] += window[j] * times;
    }
    EXPECT_EQ(ReadFile(dir + "/x.tvl"), ReferenceLine("giant", counts, length));
  }
}

}  // namespace
