// Helpers shared by the tests: temporary folders, whole-file I/O, running the tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct RunResult {
  int status = -1;     // shell status (0..255), or -1 when the tool did not exit normally
  std::string stdOut;  // everything written to standard output
  std::string stdErr;  // everything written to standard error
  long peakRssKib = 0; // the most resident memory of the program (and of the programs it waited for)
};

// Limits the program runs under (0: none).
struct RunLimits {
  uint64_t addressSpace = 0;  // bytes of virtual memory (RLIMIT_AS)
};

// A fresh folder under the system's temporary folder, removed at process exit.
std::string MakeTempDir();
void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

// Runs the built Tarvolin with args in folder cwd, feeding stdinBytes on standard input.
RunResult RunTool(const std::vector<std::string>& args, const std::string& cwd, const std::string& stdinBytes = "",
                  const RunLimits& limits = {});

// Runs the built Tarvolin with args in folder cwd, reading `file` (in cwd) through a pipe:
// `cat file | Tarvolin args`, the limits on the shell and its programs.
RunResult RunToolPiped(const std::vector<std::string>& args, const std::string& cwd, const std::string& file,
                       const RunLimits& limits = {});

// Runs any program (argv[0] a path).
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd, const std::string& stdinBytes = "",
                     const RunLimits& limits = {});

// The temporaries of outputs left in dir (".NAME.tarvolin-XXXXXX").
std::vector<std::string> LeftTemporaries(const std::string& dir);

// True when every line of err is a warning ("Tarvolin: warning: ..."), or err is empty.
bool OnlyWarnings(const std::string& err);

// The usage text, as a rejected command line prints it after its error line.
extern const char* const kUsageText;

// `text` compressed whole: gzip (one member), zstd (one frame), xz (one stream), bzip2 (one stream).
std::string Gzip(const std::string& text);
std::string Zstd(const std::string& text);
std::string Xz(const std::string& text);
std::string Bzip2(const std::string& text);

// BGZF of `text` in blocks of a few bytes, each followed by an empty block (as files joined
// by cat are), and its index as bgzip -i writes it: every block's start but the first; and
// one that names only every third block.
struct IndexedBgzf {
  std::string file, index, sparseIndex;
};
IndexedBgzf SmallBlocks(const std::string& text);

// "" when a equals b, else where they first differ: the line number and both lines cut
// around the first differing byte (for outputs too long to print whole).
std::string FirstDifference(const std::string& a, const std::string& b);
