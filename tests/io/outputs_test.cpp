// Where the outputs go when their names lead elsewhere: links that lead to no file yet,
// standard output named by a path, and files that a rename could not replace.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

const char* const kInput = ">8|s1\nACGTTGCA\n";

std::vector<std::string> NamesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A link that leads to no file yet is followed as opening it would be: the file is made
// where it leads and the link stays a link.
TEST(Outputs, ALinkToNoFileYetMakesTheFileWhereItLeads) {
  struct LinkCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> links;  // name, where it leads
  };
  const std::vector<LinkCase> cases = {
      {"links into another folder", {{"x.tvl", "d/p.tvl"}, {"x.idx", "d/p.idx"}}},
      {"links by absolute paths", {{"x.tvl", "@/d/p.tvl"}, {"x.idx", "@/d/p.idx"}}},
      {"a link to a link", {{"x.tvl", "l.tvl"}, {"l.tvl", "d/p.tvl"}, {"x.idx", "l.idx"}, {"l.idx", "d/p.idx"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/in.fa", kInput);
    ASSERT_EQ(::mkdir((dir + "/d").c_str(), 0755), 0);
    std::vector<std::string> top = {"d", "in.fa"};
    for (const auto& [name, target] : c.links) {
      const std::string to = target[0] == '@' ? dir + target.substr(1) : target;
      ASSERT_EQ(::symlink(to.c_str(), (dir + "/" + name).c_str()), 0);
      top.push_back(name);
    }
    std::sort(top.begin(), top.end());
    const RunResult r = RunTool({"-index", "x.idx", "-i", "in.fa", "-o", "x.tvl", "-k", "1"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdOut, "");
    EXPECT_EQ(r.stdErr, "");
    EXPECT_EQ(ReadFile(dir + "/d/p.tvl"), "s1\t4\t0.75000\t1.00000\n");
    EXPECT_EQ(ReadFile(dir + "/d/p.idx"), "0\tA\tT\n1\tC\tG\n");
    EXPECT_EQ(NamesIn(dir + "/d"), (std::vector<std::string>{"p.idx", "p.tvl"}));
    EXPECT_EQ(NamesIn(dir), top);
    for (const auto& link : c.links) {
      struct stat st {};
      ASSERT_EQ(::lstat((dir + "/" + link.first).c_str(), &st), 0);
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << link.first;
    }
  }
}

// -index - writes the index to standard output, so -o may not name that file by a path.
TEST(Outputs, TheIndexOnStandardOutputAndAProfileNamingItAreRefused) {
  for (const char* out : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(out);
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/in.fa", kInput);
    const RunResult r = RunTool({"-index", "-", "-i", "in.fa", "-o", out, "-k", "1"}, dir);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.stdOut, "");
    EXPECT_EQ(r.stdErr,
              "-Error: one file is named as two of -i, -index and -o!\n"
              "Tarvolin: will not write over the input: -index and -o name the same file\n");
  }
}

// In a sticky folder (as /tmp) a file of another user cannot be renamed over, even where it
// may be written: such a run is refused before anything is written, and leaves nothing
// behind. Run as a user who is not root, over a file of root's.
TEST(Outputs, AnotherUsersFileInAStickyFolderIsRefusedBeforeAnythingIsWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run the tool as another user";
  struct StickyCase {
    const char* name;
    std::vector<std::string> outputs;  // -index, -o
    std::string stdOut;
    std::string path;
  };
  const std::vector<StickyCase> cases = {
      {"the profile", {"new.idx", "t/x.tvl"}, "-Error when writing the profile file!\n", "t/x.tvl"},
      {"the index", {"t/x.idx", "new.tvl"}, "-Error when saving the index file!\n", "t/x.idx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((dir + "/t").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((dir + "/t").c_str(), 01777), 0);
    WriteFile(dir + "/in.fa", kInput);
    for (const char* name : {"/t/x.tvl", "/t/x.idx"}) {
      WriteFile(dir + name, "old\n");
      ASSERT_EQ(::chmod((dir + name).c_str(), 0666), 0);
    }
    const RunResult r = RunProgram({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", TARVOLIN_EXE,
                                    "-index", c.outputs[0], "-i", "in.fa", "-o", c.outputs[1], "-k", "2"},
                                   dir);
    EXPECT_EQ(r.status, 252);
    EXPECT_EQ(r.stdOut, c.stdOut);
    EXPECT_EQ(r.stdErr, "Tarvolin: will not replace '" + c.path +
                            "': it is another user's file in the sticky folder 't', which only its owner may replace\n");
    EXPECT_EQ(ReadFile(dir + "/t/x.tvl"), "old\n");
    EXPECT_EQ(ReadFile(dir + "/t/x.idx"), "old\n");
    EXPECT_EQ(NamesIn(dir + "/t"), (std::vector<std::string>{"x.idx", "x.tvl"}));
    EXPECT_EQ(NamesIn(dir), (std::vector<std::string>{"in.fa", "t"}));
  }
}

// A signal that comes just as a temporary has been made, before its name is noted (strace
// sends it as the open returns), still leaves no temporary behind: those the outputs are
// written to, those that try, before the run, whether the folders can take one, and the one
// that finds a free name for the old index's second link.
TEST(Outputs, ASignalAsATemporaryIsMadeLeavesNoTemporary) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed (scripts/setup.sh installs it)";
  const std::vector<std::string> tool = {TARVOLIN_EXE, "-index", "x.idx", "-i", "in.fa", "-o", "x.tvl", "-k", "2"};
  // The opens that make the temporaries, counted among all of the run's opens.
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/in.fa", kInput);
  WriteFile(dir + "/x.tvl", "old profile\n");
  WriteFile(dir + "/x.idx", "old index\n");
  std::vector<std::string> traced = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-o", "trace", "-e",
                                     "trace=openat"};
  traced.insert(traced.end(), tool.begin(), tool.end());
  ASSERT_EQ(RunProgram(traced, dir).status, 0);
  const std::string trace = ReadFile(dir + "/trace");
  std::vector<int> makes;
  int line = 0;
  for (size_t at = 0; at < trace.size(); at = trace.find('\n', at) + 1) {
    ++line;
    const std::string text = trace.substr(at, trace.find('\n', at) - at);
    if (text.find(".tarvolin-") != std::string::npos && text.find("O_CREAT") != std::string::npos) makes.push_back(line);
  }
  ASSERT_GE(makes.size(), 4u) << trace;
  for (const int when : makes) {
    SCOPED_TRACE("the open number " + std::to_string(when));
    const std::string run = MakeTempDir();
    WriteFile(run + "/in.fa", kInput);
    WriteFile(run + "/x.tvl", "old profile\n");
    WriteFile(run + "/x.idx", "old index\n");
    std::vector<std::string> argv = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-o", "/dev/null",
                                     "-e", "trace=openat", "-e", "inject=openat:signal=TERM:when=" + std::to_string(when)};
    argv.insert(argv.end(), tool.begin(), tool.end());
    // strace ends as its tracee did: by the signal.
    EXPECT_EQ(RunProgram(argv, run).status, -1);
    // The last is made while the renames are under way, when the signal waits for their end.
    const bool replaced = when == makes.back();
    EXPECT_EQ(ReadFile(run + "/x.tvl") == "old profile\n", !replaced);
    EXPECT_EQ(ReadFile(run + "/x.idx") == "old index\n", !replaced);
    EXPECT_EQ(NamesIn(run), (std::vector<std::string>{"in.fa", "x.idx", "x.tvl"}));
  }
}

}  // namespace
