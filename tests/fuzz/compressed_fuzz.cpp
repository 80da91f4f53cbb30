// libFuzzer target over compressed input as it arrives damaged: the bytes are the file
// itself (gzip, BGZF, zstd, xz, bzip2 or anything else), with a .gzi index beside it or not.
// The first byte chooses the input form, the read-buffer size, whether an index is carved
// out (then the next two bytes give its length and it follows) and the number of parts; the
// second k and the batch size. Every run must end cleanly (a sanitizer report or a crash is
// a finding), and
//   - -t 2 and -t 3 end as -t 1 does: the same status, error line and cause, and when it
//     succeeded the same warnings, messages and profile;
//   - when -t 1 succeeded, its profile is that of the plain text the decoder gives, and the
//     parts (-part I/N, at -t 1 to 3 in turn) concatenate to it. With an index beside the
//     file a part may fail, as the index may not fit (status 252 only); when all succeed
//     they concatenate to the whole.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/status.h"
#include "classic/kmer.h"
#include "classic/state.h"
#include "io/decode.h"
#include "model/options.h"
#include "run/profile.h"

namespace {

// Text beyond this is not profiled (a few bytes of zstd or bzip2 can say hundreds of MiB).
constexpr size_t kMostText = size_t{4} << 20;

struct FuzzCase {
  Options options;
  std::string file;
  std::string index;  // the .gzi beside it
  bool indexed = false;
  int parts = 2;
};

// How one run ended, all that must agree between runs.
struct Outcome {
  int code = 0;
  std::string errorLine, cause, warnings, messages, profile;
};

std::string ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::string& TempPath(const char* suffix) {
  static std::string paths[4];
  static const char* const kSuffixes[4] = {"gz", "gz.gzi", "plain", "out"};
  int slot = 0;
  while (std::strcmp(kSuffixes[slot], suffix) != 0) ++slot;
  if (paths[slot].empty()) {
    const char* base = std::getenv("TMPDIR");
    paths[slot] = std::string(base != nullptr ? base : "/tmp") + "/tarvolin-cfuzz-" + std::to_string(::getpid()) + "." +
                  suffix;
  }
  return paths[slot];
}

bool Carve(const uint8_t* bytes, size_t size, FuzzCase& c) {
  if (size < 2) return false;
  static const InputFormat kForms[] = {InputFormat::kTvl, InputFormat::kFasta, InputFormat::kFastq, InputFormat::kAuto};
  static const size_t kBufferSizes[] = {1, 3, 64, 4096, 1 << 16, 1 << 17};
  const uint8_t a = bytes[0];
  const uint8_t b = bytes[1];
  Options& o = c.options;
  o.format = kForms[a & 3];
  o.tuning.readBufferSize = kBufferSizes[((a >> 2) & 7) % 6];
  c.parts = 2 + (a >> 6) % 3;
  o.k = 1 + b % 6;
  o.tuning.batchBases = (b & 0x40) != 0 ? 1 + (b >> 3) % 8 : o.tuning.batchBases;
  o.tuning.shareMin = (b & 0x80) != 0 ? 1 : o.tuning.shareMin;
  size_t at = 2;
  c.indexed = (a & 0x20) != 0;
  if (c.indexed) {
    if (size < at + 2) return false;
    const size_t length = std::min<size_t>(bytes[at] | size_t{bytes[at + 1]} << 8, size - at - 2);
    c.index.assign(reinterpret_cast<const char*>(bytes + at + 2), length);
    at += 2 + length;
  }
  c.file.assign(reinterpret_cast<const char*>(bytes + at), size - at);
  return true;
}

// The text the decoder gives for the file, as far as it decodes; false when it is longer
// than is worth profiling.
bool PlainText(const std::string& file, std::string& text) {
  text.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(file.data());
  Decoder decoder;
  const PlainSink keep{[](void* into, const unsigned char* q, size_t n) {
                         auto& t = *static_cast<std::string*>(into);
                         if (t.size() > kMostText) return;
                         t.append(reinterpret_cast<const char*>(q), std::min(n, kMostText + 1));
                       },
                       &text};
  // Damaged data gives more text before it fails the smaller the pieces it is decoded in.
  if (decoder.Start(DetectCodec(p, file.size()), keep, 4096))
    (void)decoder.Decode(const_cast<unsigned char*>(p), file.size());
  return text.size() <= kMostText;
}

Outcome Profile(Options o, const std::string& in, int threads, int part, int parts) {
  Outcome out;
  o.threads = threads;
  o.part = part;
  o.parts = parts;
  o.messages = [&out](MessageStream, const std::string& text) { out.messages += text; };
  ::unlink(TempPath("out").c_str());
  RunOutcome r = RunProfile(o, in.c_str(), TempPath("out").c_str());
  out.code = r.failure.code;
  out.errorLine = r.failure.errorLine;
  out.cause = r.failure.cause;
  out.warnings = TakeWarningText(r.warnings);
  if (out.code == 0) out.profile = ReadWhole(TempPath("out"));
  return out;
}

[[noreturn]] void Finding(const char* what, const FuzzCase& c, const Outcome& one, const Outcome& other) {
  std::fprintf(stderr, "%s (k %d, form %d, reads of %zu, %d parts%s)\n  %d %s %s\n%s  %d %s %s\n%s", what,
               c.options.k, static_cast<int>(c.options.format), c.options.tuning.readBufferSize, c.parts,
               c.indexed ? ", with an index" : "", one.code, one.errorLine.c_str(), one.cause.c_str(),
               one.warnings.c_str(), other.code, other.errorLine.c_str(), other.cause.c_str(), other.warnings.c_str());
  std::abort();
}

// A run that fails ends with the same status, error line and cause at every -t; the
// warnings counted by then depend on how far the workers had gone.
bool SameEnd(const Outcome& a, const Outcome& b) {
  if (a.code != b.code || a.errorLine != b.errorLine || a.cause != b.cause) return false;
  return a.code != 0 || (a.warnings == b.warnings && a.messages == b.messages && a.profile == b.profile);
}

// The parts of a run that succeeded: their profiles joined are its own.
void CheckParts(const FuzzCase& c, const Outcome& whole) {
  std::string joined;
  for (int i = 1; i <= c.parts; ++i) {
    const Outcome part = Profile(c.options, TempPath("gz"), 1 + (i - 1) % 3, i, c.parts);
    if (part.code != 0 && c.indexed && part.code == kExitFile) return;
    if (part.code != 0) Finding("a part failed where the whole succeeded", c, whole, part);
    joined += part.profile;
  }
  if (joined != whole.profile) {
    Outcome parts = whole;
    parts.profile = joined;
    Finding("the parts do not join to the whole", c, whole, parts);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  FuzzCase c;
  if (!Carve(bytes, size, c)) return 0;
  std::string text;
  if (!PlainText(c.file, text)) return 0;
  // Reads of a few bytes, and batches of a few bases, on small texts only: on long ones they
  // cost seconds a run (-format auto looks at all it holds again at each read until it
  // decides, for up to 1 MiB), and find nothing more.
  Tuning& tuning = c.options.tuning;
  if (text.size() > (size_t{4} << 10)) tuning.readBufferSize = std::max<size_t>(tuning.readBufferSize, 4096);
  if (text.size() > (size_t{1} << 10)) tuning.batchBases = std::max<size_t>(tuning.batchBases, Tuning{}.batchBases);
  if (egKMer != c.options.k || egFreq == nullptr) {
    egKMer = c.options.k;
    InitTVL("/dev/null");
  }
  WriteWhole(TempPath("gz"), c.file);
  if (c.indexed) {
    WriteWhole(TempPath("gz.gzi"), c.index);
  } else {
    ::unlink(TempPath("gz.gzi").c_str());
  }
  const Outcome one = Profile(c.options, TempPath("gz"), 1, 1, 1);
  for (const int threads : {2, 3}) {
    const Outcome more = Profile(c.options, TempPath("gz"), threads, 1, 1);
    if (!SameEnd(one, more))
      Finding(threads == 2 ? "-t 2 ends otherwise than -t 1" : "-t 3 ends otherwise than -t 1", c, one, more);
  }
  if (one.code != 0) return 0;
  // Plain text that starts with a compressed magic would be read as compressed.
  const auto* t = reinterpret_cast<const unsigned char*>(text.data());
  if (DetectCodec(t, text.size()) == kUncompressed) {
    WriteWhole(TempPath("plain"), text);
    const Outcome plain = Profile(c.options, TempPath("plain"), 1, 1, 1);
    if (plain.code != 0 || plain.profile != one.profile) Finding("the profile is not the plain text's", c, one, plain);
  }
  CheckParts(c, one);
  return 0;
}
