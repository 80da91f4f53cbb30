/*
 * Gives tests their scratch directories, input files in several compressions, child-process runs
 * and a readable text comparison. A test usually makes a directory, writes plain or compressed
 * bytes into it, runs the program or calls the library, and reads the outputs back. Both tool
 * runners go through RunProgram, which puts the child's three standard streams in files of a new
 * scratch directory. The one piece of shared state is the list of created directories, emptied
 * from disk at normal process exit.
 */
#include "test_util.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <bzlib.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "io/compress.h"

namespace {

// The list is constructed before the exit handler is registered, so at exit the handler runs first
// and still finds it alive. The static flag makes the registration happen once, however many
// directories are added.
std::vector<std::string>& CreatedDirs() {
  static std::vector<std::string> dirs;
  static const bool registered = [] {
    std::atexit([] {
      std::error_code ec;
      for (const auto& d : CreatedDirs()) std::filesystem::remove_all(d, ec);
    });
    return true;
  }();
  (void)registered;
  return dirs;
}

}  // namespace

// Adjacent literals join with nothing between them, so the -w entry is one line of text although
// it is split here.
const char* const kUsageText =
    "Tarvolin             version 1.2\n"
    "                2009-05-10\n"
    "\n"
    "Syntax:\n"
    "     ./Tarvolin [-index Index.file] -i Input.file.fasta -o Output.KMerVectors.txt -k KMer\n"
    "Note:\n"
    "\t[-index Index.file]           (Optional) The ID of each K-mer will be saved into this file.\n"
    "\t-i Input.file.fasta           The input sequence file in FASTA format.\n"
    "\t-o Output.KMerVectors.txt     Output.KMerVectors.txt.\n"
    "\t-k KMer                       The length of the KMer.\n"
    "\t-w WindowSize                 The length of the window (the last window of length < WindowSize will be "
    "omitted).\n"
    "Example command line:\n"
    "\t./Tarvolin -index Example.index.txt -i Example.fasta -o Example.Average.tvl -k 5 -w 1000\n"
    "Some requirements on the input FASTA sequence:\n"
    "   >SeqLength|SeqName\n"
    "   Sequence\n";

// mkdtemp overwrites the X's in place, so pattern holds the real name afterwards, and that name is
// what gets recorded for removal.
std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/tarvolin-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  CreatedDirs().push_back(pattern);
  return pattern;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as an empty string; FileExists tells the two cases apart.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Files rather than pipes carry the streams, so a child that writes much output can't block
// against a parent that is only waiting. A status of 127 can mean that the setup or the exec
// failed, and -1 that the child did not exit normally, as when a signal killed it.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd, const std::string& stdinBytes,
                     const RunLimits& limits) {
  const std::string dir = MakeTempDir();
  const std::string inPath = dir + "/stdin";
  const std::string outPath = dir + "/stdout";
  const std::string errPath = dir + "/stderr";
  WriteFile(inPath, stdinBytes);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open(inPath.c_str(), O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The files are opened before the directory changes, so a relative scratch path still
    // resolves. _exit skips the inherited exit handler, which would delete directories the parent
    // is still using.
    if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
    const rlimit space{limits.addressSpace, limits.addressSpace};
    // Set before exec, which keeps the limit; zero leaves the address space as inherited.
    if (limits.addressSpace > 0 && ::setrlimit(RLIMIT_AS, &space) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int wstatus = 0;
  rusage usage{};
  ::wait4(pid, &wstatus, 0, &usage);
  RunResult r;
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.peakRssKib = usage.ru_maxrss;
  r.stdOut = ReadFile(outPath);
  r.stdErr = ReadFile(errPath);
  return r;
}

RunResult RunTool(const std::vector<std::string>& args, const std::string& cwd, const std::string& stdinBytes,
                  const RunLimits& limits) {
  std::vector<std::string> argv{TARVOLIN_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, cwd, stdinBytes, limits);
}

// The tool reads from a pipe, which can't seek, instead of the regular file RunTool gives it. The
// pipeline's status is that of its last command, the tool, and an address-space limit holds for
// the shell and cat as well.
RunResult RunToolPiped(const std::vector<std::string>& args, const std::string& cwd, const std::string& file,
                       const RunLimits& limits) {
  const auto quoted = [](const std::string& word) {
    std::string q = "'";
    // A single quote closes the quoted word, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    for (const char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  std::string command = "cat " + quoted(file) + " | " + quoted(TARVOLIN_EXE);
  for (const std::string& a : args) command += " " + quoted(a);
  return RunProgram({"/bin/sh", "-c", command}, cwd, "", limits);
}

std::vector<std::string> LeftTemporaries(const std::string& dir) {
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename();
    if (name.starts_with(".") && name.find(".tarvolin-") != std::string::npos) left.push_back(name);
  }
  return left;
}

// Empty text passes, but a blank line among the warnings does not.
bool OnlyWarnings(const std::string& err) {
  std::istringstream lines(err);
  std::string line;
  while (std::getline(lines, line))
    if (line.rfind("Tarvolin: warning: ", 0) != 0) return false;
  return true;
}

std::string FirstDifference(const std::string& a, const std::string& b) {
  if (a == b) return "";
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  // Searching from at - 1 keeps a differing newline on the line it ends; with no earlier newline,
  // npos + 1 wraps to 0.
  const size_t lineStart = at == 0 ? 0 : a.rfind('\n', at - 1) + 1;
  const size_t line = static_cast<size_t>(std::count(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(at), '\n')) + 1;
  // Starts at most 60 bytes before the difference and never before its line, so long lines stay
  // readable.
  const size_t from = std::max(lineStart, at < 60 ? 0 : at - 60);
  auto cut = [&](const std::string& s) { return from < s.size() ? s.substr(from, 120) : std::string("(end)"); };
  return "line " + std::to_string(line) + ", byte " + std::to_string(at - lineStart) + ":\n  " + cut(a) + "\n  " + cut(b);
}

namespace {

// Low byte first whatever the host's order: 258 gives 02 01 and six zero bytes.
std::string Little64(uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>(v >> (8 * i) & 0xff);
  return s;
}

}  // namespace

std::string Gzip(const std::string& text) {
  z_stream z{};
  // Adding 16 to the window bits of 15 asks zlib for a gzip wrapper instead of its own. The
  // deflateBound buffer lets the single Z_FINISH call complete.
  deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string Zstd(const std::string& bytes) {
  std::string out(ZSTD_compressBound(bytes.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3));
  return out;
}

std::string Xz(const std::string& bytes) {
  std::string out(lzma_stream_buffer_bound(bytes.size()), '\0');
  size_t used = 0;
  if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                              reinterpret_cast<uint8_t*>(out.data()), &used, out.size()) != LZMA_OK)
    return {};
  out.resize(used);
  return out;
}

std::string Bzip2(const std::string& bytes) {
  std::string in = bytes;
  // Room for the worst case bzip2 documents, 1% plus 600 bytes: 1000 bytes get 1610. The call then
  // replaces size with the length written.
  auto size = static_cast<unsigned>(bytes.size() + bytes.size() / 100 + 600);
  std::string out(size, '\0');
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, in.data(), static_cast<unsigned>(in.size()), 9, 0, 0) != BZ_OK) return {};
  out.resize(size);
  return out;
}


// Cuts the text into pieces of 1 to 40 bytes, each followed by an empty block, so block edges fall
// densely and empty blocks occur mid-file. The fixed seed repeats the same cuts on every run.
IndexedBgzf SmallBlocks(const std::string& text) {
  std::mt19937 rng(5);
  IndexedBgzf out;
  std::vector<std::pair<uint64_t, uint64_t>> starts;  // in the file, in the text
  for (size_t at = 0; at < text.size();) {
    const size_t n = std::min<size_t>(1 + rng() % 40, text.size() - at);
    std::string blocks;  // the text's block and the empty one that ends a file
    if (!CompressWhole(OutputCodec::kBgzf, text.substr(at, n), blocks)) return {};
    starts.emplace_back(out.file.size(), at);
    // The empty block takes the last 28 bytes of what was compressed, and its text offset equals
    // that of the next piece.
    starts.emplace_back(out.file.size() + blocks.size() - 28, at + n);
    out.file += blocks;
    at += n;
  }
  // An index is a count, then pairs of file and text offsets; the first block, at 0 and 0, is left
  // out. Three pieces make six starts: the full index lists entries 1 to 5, the sparse one only
  // entry 3.
  for (const size_t every : {1, 3}) {
    std::string entries;
    size_t count = 0;
    for (size_t i = every; i < starts.size(); i += every, ++count)
      entries += Little64(starts[i].first) + Little64(starts[i].second);
    (every == 1 ? out.index : out.sparseIndex) = Little64(count) + entries;
  }
  return out;
}

