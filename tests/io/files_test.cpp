// The user's files: two options naming one file are refused before anything is written,
// and a failed or interrupted run leaves the old profile and index as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

const char* const kInput = ">8|s1\nACGTTGCA\n";
const char* const kAliasError = "-Error: one file is named as two of -i, -index and -o!\n";

// Names in dir other than those given: temporaries left behind would show here.
std::vector<std::string> OtherNames(const std::string& dir, const std::vector<std::string>& known) {
  std::vector<std::string> other;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (std::find(known.begin(), known.end(), name) == known.end()) other.push_back(name);
  }
  return other;
}

TEST(Files, OneFileNamedTwiceIsRefusedBeforeAnythingIsWritten) {
  struct AliasCase {
    const char* name;
    std::vector<std::string> args;
    bool refused;
  };
  const std::vector<AliasCase> cases = {
      {"-i and -index swapped", {"-index", "in.fa", "-i", "x.idx", "-o", "x.tvl"}, true},
      {"-i and -index swapped, gzip input", {"-index", "in.fa.gz", "-i", "x.idx", "-o", "x.tvl"}, true},
      {"-i and -index swapped, xz input", {"-index", "in.fa.xz", "-i", "x.idx", "-o", "x.tvl"}, true},
      {"-o the same as -i", {"-index", "x.idx", "-i", "in.fa", "-o", "in.fa"}, true},
      {"-index the same as -o, neither existing", {"-index", "new.tvl", "-i", "in.fa", "-o", "new.tvl"}, true},
      {"-index the same new file as -o by another path", {"-index", "sub/../new.tvl", "-i", "in.fa", "-o", "./new.tvl"}, true},
      {"-index the same new file as -o through a linked folder", {"-index", "subl/new.tvl", "-i", "in.fa", "-o", "sub/new.tvl"}, true},
      {"-index the same new file as -o through a dangling link", {"-index", "dangling.tvl", "-i", "in.fa", "-o", "sub/new.tvl"}, true},
      {"-o a hard link to the input", {"-index", "x.idx", "-i", "in.fa", "-o", "hard.fa"}, true},
      {"-o a symbolic link to the input", {"-index", "x.idx", "-i", "in.fa", "-o", "soft.fa"}, true},
      {"-o the input by another path", {"-index", "x.idx", "-i", "in.fa", "-o", "./sub/../in.fa"}, true},
      {"/dev/null twice", {"-index", "/dev/null", "-i", "in.fa", "-o", "/dev/null"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/in.fa", kInput);
    WriteFile(dir + "/x.idx", "old index\n");
    WriteFile(dir + "/in.fa.gz", "\x1f\x8b\x08 and the rest");
    WriteFile(dir + "/in.fa.xz", std::string("\xfd" "7zXZ\0 and the rest", 18));
    ASSERT_EQ(::link((dir + "/in.fa").c_str(), (dir + "/hard.fa").c_str()), 0);
    ASSERT_EQ(::symlink("in.fa", (dir + "/soft.fa").c_str()), 0);
    ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("sub", (dir + "/subl").c_str()), 0);
    ASSERT_EQ(::symlink("sub/new.tvl", (dir + "/dangling.tvl").c_str()), 0);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-k", "2"});
    const RunResult r = RunTool(args, dir);
    EXPECT_EQ(ReadFile(dir + "/in.fa"), kInput);
    if (c.refused) {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.stdOut, kAliasError);
      EXPECT_EQ(ReadFile(dir + "/x.idx"), "old index\n");
      EXPECT_EQ(OtherNames(dir, {"in.fa", "x.idx", "hard.fa", "soft.fa", "sub", "subl", "dangling.tvl", "in.fa.gz", "in.fa.xz"}),
                std::vector<std::string>{});
      EXPECT_EQ(OtherNames(dir + "/sub", {}), std::vector<std::string>{});
      EXPECT_TRUE(OnlyWarnings(r.stdErr.substr(r.stdErr.find('\n') + 1)));
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.stdOut, "");
    }
  }
}

TEST(Files, AFailedRunKeepsTheOldProfileAndLeavesNoTemporary) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/x.tvl", "old profile\n");
  WriteFile(dir + "/x.idx", "old index\n");
  std::string records;
  for (int i = 0; i < 2000; ++i) records += ">8|s" + std::to_string(i) + "\nACGTTGCAGGATTACA\n";
  const std::string gz = RunProgram({"/bin/gzip", "-c", "-n"}, "/", records).stdOut;
  WriteFile(dir + "/cut.gz", gz.substr(0, gz.size() / 2));
  const std::vector<std::pair<const char*, std::string>> inputs = {{"truncated gzip", "cut.gz"},
                                                                   {"read error", "/proc/self/mem"}};
  for (const auto& [name, input] : inputs) {
    SCOPED_TRACE(name);
    const RunResult r = RunTool({"-index", "x.idx", "-i", input, "-o", "x.tvl", "-k", "2"}, dir);
    EXPECT_EQ(r.status, 252);
    EXPECT_EQ(ReadFile(dir + "/x.tvl"), "old profile\n");
    // The index was complete before the input was read, but replaces the old one only with the profile.
    EXPECT_EQ(ReadFile(dir + "/x.idx"), "old index\n");
    EXPECT_EQ(OtherNames(dir, {"x.tvl", "x.idx", "cut.gz"}), std::vector<std::string>{});
  }
}

// A signal that ends the run leaves the old files and no temporary, and the status stays
// the signal's; one the run was started with ignored (nohup, a shell's background job)
// stays ignored. $T is the tool's command line, its input never ending for the first rows.
TEST(Files, ASignalPartWayThroughKeepsTheOldFiles) {
  struct SignalCase {
    const char* name;
    std::string command;
    const char* status;
    bool replaced;  // the run went on to its end
  };
  const std::string slow = "(printf '>8|s1\\nACGTTGCA\\n>8|s2\\nACGT'; sleep 2) | ";
  const std::vector<SignalCase> cases = {
      {"SIGTERM", slow + "$T -i - -o x.tvl & pid=$!; sleep 0.5; kill -TERM $pid; wait $pid", "143\n", false},
      // A background job of a script starts with SIGINT ignored: env gives it back its default.
      {"SIGINT", slow + "env --default-signal=INT $T -i - -o x.tvl & pid=$!; sleep 0.5; kill -INT $pid; wait $pid",
       "130\n", false},
      {"SIGPIPE, the profile on a pipe that closes", "$T -i big.fa -o - | head -c 10 >/dev/null; echo ${PIPESTATUS[0]}",
       "141\n", false},
      {"SIGXFSZ, the file size limit", "ulimit -f 16; $T -i big.fa -o x.tvl", "153\n", false},
      {"SIGHUP ignored, as under nohup", slow + "(trap '' HUP; exec $T -i - -o x.tvl) & pid=$!; sleep 0.5; kill -HUP $pid; wait $pid",
       "0\n", true},
  };
  std::string big;
  for (int i = 0; i < 20000; ++i) big += ">16|s" + std::to_string(i) + "\nACGTTGCAGGATTACA\n";
  const std::string tool = std::string("'") + TARVOLIN_EXE + "' -index x.idx -k 2";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/x.tvl", "old profile\n");
    WriteFile(dir + "/x.idx", "old index for another k\n");
    WriteFile(dir + "/big.fa", big);
    std::string command = c.command;
    command.replace(command.find("$T"), 2, tool);
    // The status of the run itself, or of the first command of a pipeline.
    if (command.find("PIPESTATUS") == std::string::npos) command += "; echo $?";
    const RunResult r = RunProgram({"/bin/bash", "-c", command + " > status"}, dir);
    EXPECT_EQ(ReadFile(dir + "/status"), c.status) << r.stdErr;
    EXPECT_EQ(ReadFile(dir + "/x.tvl") == "old profile\n", !c.replaced);
    EXPECT_EQ(ReadFile(dir + "/x.idx") == "old index for another k\n", !c.replaced);
    EXPECT_EQ(OtherNames(dir, {"x.tvl", "x.idx", "status", "big.fa"}), std::vector<std::string>{});
  }
}

const char* const kProfileK2 =
    "s1\t16\t1.00000\t2.00000\t0.00000\t0.00000\t1.00000\t0.00000\t2.00000\t0.00000\t0.00000\t2.00000\n";

// Paths that are not an ordinary path to a regular file are written where they point and
// never renamed over. fd1 is this test's own link to /proc/self/fd/1, never /dev/stdout.
TEST(Files, OutputThroughADescriptorIsWrittenInPlace) {
  struct PathCase {
    const char* name;
    std::string command;  // $T is the tool's command up to -o
    std::string file;     // the file to read afterwards
    std::string expected;
  };
  const std::string tool = std::string("'") + TARVOLIN_EXE + "' -index x.idx -i in.fa -k 2";
  const std::vector<PathCase> cases = {
      {"link to fd 1, appending", "echo old > log; ln log same; $T -o fd1 >> log", "same", std::string("old\n") + kProfileK2},
      {"link to fd 1, truncating", "echo old > log; ln log same; $T -o fd1 > log", "same", kProfileK2},
      {"link to fd 1, a pipe", "$T -o fd1 | cat > got", "got", kProfileK2},
      {"a folder link to /proc/self/fd", "echo old > log; ln log same; $T -o fds/1 >> log", "same",
       std::string("old\n") + kProfileK2},
      {"-o -, appending", "echo old > log; ln log same; $T -o - >> log", "same", std::string("old\n") + kProfileK2},
      {"-o -, a pipe", "$T -o - | cat > got", "got", kProfileK2},
      {"-o ./- is a file named -", "$T -o ./- > got", "-", kProfileK2},
      {"a FIFO", "mkfifo f; cat f > got & $T -o f; wait", "got", kProfileK2},
      {"/dev/null", "$T -o /dev/null > got", "got", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/in.fa", kInput);
    ASSERT_EQ(::symlink("/proc/self/fd/1", (dir + "/fd1").c_str()), 0);
    ASSERT_EQ(::symlink("/proc/self/fd", (dir + "/fds").c_str()), 0);
    std::string command = c.command;
    command.replace(command.find("$T"), 2, tool);
    const RunResult r = RunProgram({"/bin/sh", "-c", command}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(OnlyWarnings(r.stdErr)) << r.stdErr;
    EXPECT_EQ(ReadFile(dir + "/" + c.file), c.expected);
    EXPECT_EQ(ReadFile(dir + "/x.idx").substr(0, 8), "0\tAA\tTT\n");
    struct stat link {};
    ASSERT_EQ(::lstat((dir + "/fd1").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_EQ(OtherNames(dir, {"in.fa", "x.idx", "fd1", "fds", "log", "same", "got", "f", "-"}), std::vector<std::string>{});
  }
  // With -o - the error lines go to standard error: standard output holds only the profile.
  const std::string dir = MakeTempDir();
  const RunResult r = RunTool({"-index", "x.idx", "-i", "missing.fa", "-o", "-", "-k", "2"}, dir);
  EXPECT_EQ(r.status, 252);
  EXPECT_EQ(r.stdOut, "");
  EXPECT_EQ(r.stdErr, "-Error when reading the sequence file!\nTarvolin: cannot open 'missing.fa': No such file or directory\n");
  const RunResult bad = RunTool({"-index", "x.idx", "-i", "missing.fa", "-o", "-", "-k", "9"}, dir);
  EXPECT_EQ(bad.status, 255);
  EXPECT_EQ(bad.stdOut, "");
  EXPECT_EQ(bad.stdErr, std::string("-Error in parameter range!\n") + kUsageText + "Tarvolin: -k takes 1 to 6, not '9'\n");
}

// A file of sequences given as -o, as when -i and -o are swapped, is never replaced; a
// profile of any k or layout is.
TEST(Files, SequencesGivenAsTheProfileAreRefused) {
  struct SwapCase {
    const char* name;
    std::string old;
    bool refused;
  };
  const std::vector<SwapCase> cases = {
      {"FASTA", ">s1 first\nACGT\n", true},
      {"the default form", ">8|s1\nACGTTGCA\n", true},
      {"FASTQ", "@r1\nACGT\n+\nIIII\n", true},
      {"gzip", "\x1f\x8b\x08 and the rest", true},
      {"a header with a tab but no 4^k", ">s1\t17\tx\n", true},
      {"a profile of another k", "s1\t256\t0.50000\n", false},
      {"a profile whose names start with '>'", ">s1\t4096\t0.50000\n", false},
      {"a profile written without its index", "@r1\t16\n", false},
      {"a table", "name\tlength\tA\tC\n", false},
      {"an empty file", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/in.fa", kInput);
    WriteFile(dir + "/old", c.old);
    const RunResult r = RunTool({"-index", "x.idx", "-i", "in.fa", "-o", "old", "-k", "2"}, dir);
    if (c.refused) {
      EXPECT_EQ(r.status, 255);
      EXPECT_EQ(r.stdOut, kAliasError);
      EXPECT_EQ(r.stdErr, "Tarvolin: will not replace 'old': it holds sequences, not a profile (are -i and -o swapped?)\n");
      EXPECT_EQ(ReadFile(dir + "/old"), c.old);
      EXPECT_FALSE(FileExists(dir + "/x.idx"));
    } else {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(ReadFile(dir + "/old"), kProfileK2);
    }
    EXPECT_EQ(OtherNames(dir, {"in.fa", "old", "x.idx"}), std::vector<std::string>{});
  }
}

TEST(Files, AReplacedFileKeepsItsModeAndALinkIsFollowed) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/in.fa", kInput);
  WriteFile(dir + "/real.tvl", "old profile\n");
  ASSERT_EQ(::chmod((dir + "/real.tvl").c_str(), 0640), 0);
  ASSERT_EQ(::symlink("real.tvl", (dir + "/x.tvl").c_str()), 0);
  const RunResult r = RunTool({"-index", "x.idx", "-i", "in.fa", "-o", "x.tvl", "-k", "2"}, dir);
  EXPECT_EQ(r.status, 0);
  struct stat link {};
  ASSERT_EQ(::lstat((dir + "/x.tvl").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  struct stat real {};
  ASSERT_EQ(::stat((dir + "/real.tvl").c_str(), &real), 0);
  EXPECT_EQ(real.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(dir + "/real.tvl").substr(0, 3), "s1\t");
  EXPECT_EQ(OtherNames(dir, {"in.fa", "real.tvl", "x.tvl", "x.idx"}), std::vector<std::string>{});
}

// Replacing keeps what the old file had: its owner and group where this process may set
// them (root replacing a user's file), and its other hard links, which keep the old
// content and are named in a warning.
TEST(Files, AReplacedFileKeepsItsOwnerAndItsOtherNamesTheOldContent) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/in.fa", kInput);
  WriteFile(dir + "/x.tvl", "old profile\n");
  ASSERT_EQ(::link((dir + "/x.tvl").c_str(), (dir + "/other.tvl").c_str()), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir + "/x.tvl").c_str(), 65534, 65534), 0);
  }
  const RunResult r = RunTool({"-index", "x.idx", "-i", "in.fa", "-o", "x.tvl", "-k", "2"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.stdErr,
            "Tarvolin: warning: 'x.tvl' has other hard links: it is replaced by a new file, and its other names keep "
            "the old content\n");
  EXPECT_EQ(ReadFile(dir + "/x.tvl"), kProfileK2);
  EXPECT_EQ(ReadFile(dir + "/other.tvl"), "old profile\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/x.tvl").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  if (!root) GTEST_SKIP() << "owner and group: only root may give a file to another user";
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

// A file its user may write in a folder the user may not: a temporary cannot be made
// beside it, and writing it in place would lose it if the run failed, so the run is
// refused before anything is written. Run as a user who is not root (root writes anywhere).
TEST(Files, AFolderItsUserCannotWriteIsRefusedBeforeAnythingIsWritten) {
  const std::string dir = MakeTempDir();
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((dir + "/d").c_str(), 0777), 0);
  WriteFile(dir + "/in.fa", kInput);
  struct OutputCase {
    const char* name;
    std::vector<std::string> outputs;  // -index, -o
    std::string stdOut;
    std::string cause;
  };
  const std::vector<OutputCase> cases = {
      {"the profile", {"new.idx", "d/x.tvl"}, "-Error when writing the profile file!\n",
       "Tarvolin: will not replace 'd/x.tvl': its folder 'd' cannot be written (Permission denied), so the old file "
       "could not be kept if the run failed\n"},
      {"the index", {"d/x.idx", "new.tvl"}, "-Error when saving the index file!\n",
       "Tarvolin: will not replace 'd/x.idx': its folder 'd' cannot be written (Permission denied), so the old file "
       "could not be kept if the run failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"/d/x.tvl", "/d/x.idx"}) {
      WriteFile(dir + name, "old\n");
      ASSERT_EQ(::chmod((dir + name).c_str(), 0666), 0);
    }
    ASSERT_EQ(::chmod((dir + "/d").c_str(), 0555), 0);
    std::vector<std::string> argv = {TARVOLIN_EXE, "-index", c.outputs[0], "-i", "in.fa", "-o", c.outputs[1], "-k", "2"};
    if (::geteuid() == 0)
      argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    const RunResult r = RunProgram(argv, dir);
    ASSERT_EQ(::chmod((dir + "/d").c_str(), 0777), 0);
    EXPECT_EQ(r.status, 252);
    EXPECT_EQ(r.stdOut, c.stdOut);
    EXPECT_EQ(r.stdErr, c.cause);
    EXPECT_EQ(ReadFile(dir + "/d/x.tvl"), "old\n");
    EXPECT_EQ(ReadFile(dir + "/d/x.idx"), "old\n");
    EXPECT_EQ(OtherNames(dir, {"in.fa", "d"}), std::vector<std::string>{});
  }
}

// The two renames at the end, made to fail by strace's fault injection: when the profile's
// fails, the new index is taken back (the old one returns, or none when there was none), so
// the pair is never a new index beside an old profile; a failed sync of their folder after
// both renames says the files are in place.
TEST(Files, AFailedRenameKeepsThePairAndAFailedSyncSaysTheFilesAreInPlace) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed (scripts/setup.sh installs it)";
  struct InjectCase {
    const char* name;
    const char* inject;
    bool oldIndex;
    std::string stdOut;
    std::string stdErr;
    bool replaced;
    bool oldProfile = true;
  };
  const std::vector<InjectCase> cases = {
      {"the profile's rename", "rename,renameat,renameat2:error=EIO:when=2", true, "-Error when writing the profile file!\n",
       "Tarvolin: cannot write 'x.tvl': Input/output error\n", false},
      {"the profile's rename, no index before", "rename,renameat,renameat2:error=EIO:when=2", false,
       "-Error when writing the profile file!\n", "Tarvolin: cannot write 'x.tvl': Input/output error\n", false},
      {"the index's rename", "rename,renameat,renameat2:error=EIO:when=1", true, "-Error when saving the index file!\n",
       "Tarvolin: cannot write 'x.idx': Input/output error\n"
       "Tarvolin: 'x.tvl' was not replaced either, so the old profile and index still match\n",
       false},
      {"the index's rename, no profile before", "rename,renameat,renameat2:error=EIO:when=1", true, "-Error when saving the index file!\n",
       "Tarvolin: cannot write 'x.idx': Input/output error\n"
       "Tarvolin: 'x.tvl' was not written either, so no profile stands beside the old index\n",
       false, false},
      {"syncing the folder", "fsync:error=EIO:when=3", true, "-Error when writing the profile file!\n",
       "Tarvolin: the new outputs are in place and complete, but syncing their folder failed: Input/output error\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = MakeTempDir();
    WriteFile(dir + "/in.fa", kInput);
    if (c.oldProfile) WriteFile(dir + "/x.tvl", "old profile\n");
    if (c.oldIndex) WriteFile(dir + "/x.idx", "old index\n");
    // ARM's Linux has no rename call, only renameat: the faults name each.
    // LeakSanitizer cannot run under ptrace: a sanitized build checks for leaks elsewhere.
    const RunResult r = RunProgram({"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f", "-o",
                                    "/dev/null", "-e", std::string("inject=") + c.inject, TARVOLIN_EXE, "-index",
                                    "x.idx", "-i", "in.fa", "-o", "x.tvl", "-k", "2"},
                                   dir);
    EXPECT_EQ(r.status, 252);
    EXPECT_EQ(r.stdOut, c.stdOut);
    EXPECT_EQ(r.stdErr, c.stdErr);
    EXPECT_EQ(ReadFile(dir + "/x.tvl") == kProfileK2, c.replaced);
    EXPECT_EQ(FileExists(dir + "/x.tvl"), c.oldProfile || c.replaced);
    if (c.oldIndex) {
      EXPECT_EQ(ReadFile(dir + "/x.idx") == "old index\n", !c.replaced);
    } else {
      EXPECT_FALSE(FileExists(dir + "/x.idx"));
    }
    EXPECT_EQ(OtherNames(dir, {"in.fa", "x.tvl", "x.idx"}), std::vector<std::string>{});
  }
}

}  // namespace
