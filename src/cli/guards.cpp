// Guards before anything is written: two options naming one file, and a file of
// sequences named where a profile or an index would replace it.
#include "cli/guards.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "classic/state.h"
#include "io/compress.h"
#include "io/decode.h"
#include "io/files.h"
#include "report/warnings.h"

namespace {

// The first bytes of path when it is a regular file that a run would replace.
std::string HeadOfReplacedFile(const std::string& path, size_t most) {
  if (path == "-" || !ReplacedThroughTemporary(path.c_str())) return "";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return "";
  struct stat st {};
  // A file named to be written compressed (x.tvl.gz) is judged by what it holds once
  // decompressed (our own earlier profile or index may be replaced, sequences may not):
  // enough of it is read to decompress.
  const bool compressedName = OutputCodecFor(path) != OutputCodec::kPlain;
  std::string head(compressedName ? std::max(most, size_t{1} << 16) : most, '\0');
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  const ssize_t n = regular ? ::read(fd, head.data(), head.size()) : 0;
  ::close(fd);
  head.resize(n > 0 ? static_cast<size_t>(n) : 0);
  auto* bytes = reinterpret_cast<unsigned char*>(head.data());
  const InputCodec codec = DetectCodec(bytes, head.size());
  if (compressedName && (codec == kGzip || codec == kZstd)) {
    // Only its first `most` bytes are kept: 64 KiB of a long run of one letter decode to
    // tens of MiB.
    struct Kept {
      std::string plain;
      size_t most;
    } kept{"", most};
    const PlainSink keep{[](void* into, const unsigned char* p, size_t m) {
                           Kept& k = *static_cast<Kept*>(into);
                           const size_t room = k.most - std::min(k.most, k.plain.size());
                           k.plain.append(reinterpret_cast<const char*>(p), std::min(m, room));
                         },
                         &kept};
    Decoder decoder;
    if (decoder.Start(codec, keep, size_t{1} << 16)) (void)decoder.Decode(bytes, head.size());
    // Nothing readable in it: it stays a compressed file of unknown content, not replaced.
    if (!kept.plain.empty()) return kept.plain;
  }
  head.resize(std::min(head.size(), most));
  return head;
}

bool StartsAsSequences(const std::string& head) {
  return !head.empty() && (head[0] == '>' || head[0] == '@' ||
                           DetectCodec(reinterpret_cast<const unsigned char*>(head.data()), head.size()) != kUncompressed);
}

}  // namespace

// Two of -i, -index and -o naming one file would destroy it: the cause, or "".
std::string SharedFileCause(const std::vector<std::string>& listed, const std::string& list) {
  const bool readsStdin = egFileSeq == "-";
  // -o - is standard output: the file it is open on, if any.
  const std::string out = egFileOut == "-" ? "/proc/self/fd/1" : egFileOut;
  const std::string index = egFileIdx == "-" ? "/proc/self/fd/1" : egFileIdx;
  if (SameFile(index, out)) return "-index and -o name the same file";
  if (!readsStdin && SameFile(egFileSeq, index)) return "-i and -index name the same file";
  if (!readsStdin && SameFile(egFileSeq, out)) return "-i and -o name the same file";
  if (!list.empty() && list != "-" && (SameFile(list, index) || SameFile(list, out)))
    return std::string("-input-list and ") + (SameFile(list, index) ? "-index" : "-o") + " name the same file";
  for (const std::string& input : listed)
    if (input != "-" && (SameFile(input, index) || SameFile(input, out)))
      return "-input-list names '" + input + "', which " + (SameFile(input, index) ? "-index" : "-o") + " names too";
  return "";
}

// An index file starts with "0\t"; one that starts as sequences do (">", "@" or the magic
// of a compressed file) is the input given as -index, as when -i and -index are swapped.
bool IndexPathHoldsSequences() { return StartsAsSequences(HeadOfReplacedFile(egFileIdx, 6)); }

// A profile line starts with its name, a tab and 4^k (then a tab, or the line's end when
// the index failed); a name may start with '>' or '@'. Any other file that starts as
// sequences do is the input given as -o.
bool OutputPathHoldsSequences() {
  const std::string head = HeadOfReplacedFile(egFileOut, size_t{64} << 10);
  if (!StartsAsSequences(head)) return false;
  const size_t tab = head.find('\t');
  if (tab == std::string::npos || tab == 0 || head.find('\n') < tab) return true;
  const size_t end = head.find_first_of("\t\r\n", tab + 1);
  if (end == std::string::npos) return true;
  const std::string weight = head.substr(tab + 1, end - tab - 1);
  for (const char* w : {"4", "16", "64", "256", "1024", "4096"})
    if (weight == w) return false;
  return true;
}

// A name that says a compression this program reads but does not write: written as plain
// text it would lie about its content.
std::string UnwritableCompression(const char* option, const std::string& path) {
  for (const char* ext : {".xz", ".bz2", ".lzma"}) {
    const size_t n = std::strlen(ext);
    if (path.size() > n && path.compare(path.size() - n, n, ext) == 0)
      return std::string(option) + " '" + path + "': " + (ext + 1) +
             " is read but not written; name the file .gz, .bgz or .zst to write it compressed, or without them for plain text";
  }
  return "";
}

// A writable file in a folder its user cannot write could only be written in place, and a
// run failing part way would lose it: such a run is refused before anything is written.
std::optional<int> RefuseUnreplaceableOutputs() {
  const std::pair<const std::string*, const char*> outputs[] = {{&egFileIdx, "-Error when saving the index file!"},
                                                                {&egFileOut, "-Error when writing the profile file!"}};
  for (const auto& [path, errorLine] : outputs) {
    struct stat st {};
    if (*path == "-" || ::stat(path->c_str(), &st) != 0 || ::access(path->c_str(), W_OK) != 0) continue;
    const std::string folder = FolderOfOutput(path->c_str());
    std::string reason;
    // Its rename would fail once the whole run had been done.
    if (AnotherUsersInStickyFolder(path->c_str()))
      reason = "it is another user's file in the sticky folder '" + folder + "', which only its owner may replace";
    const int error = reason.empty() ? ReplaceableBeside(path->c_str()) : 0;
    if (error == EACCES || error == EPERM)
      reason = "its folder '" + folder + "' cannot be written (" + std::strerror(error) +
               "), so the old file could not be kept if the run failed";
    if (reason.empty()) continue;
    PrintLine(errorLine);
    PrintWarnings();
    ReportCause("will not replace", *path, reason.c_str());
    return kExitFile;
  }
  for (const std::string* path : {&egFileIdx, &egFileOut})
    if (*path != "-" && HasOtherNames(path->c_str())) Warn(egWarnings, kWarnOtherLinks, *path);
  return std::nullopt;
}
