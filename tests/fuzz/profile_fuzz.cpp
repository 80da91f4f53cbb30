// libFuzzer target over the whole profile pass. The first byte chooses k (1-6),
// the input form (default, FASTA or FASTQ) and gzip compression, the second the read-buffer size and the
// counting path (one base at a time, AVX2 windows, AVX2 lanes, AVX2 keys), the third and
// fourth the options that shape the profile (-min-length, -window and -step, -values, -skip,
// -layout) and the workers (-t 1 to 3, with batches of a few bases), the fifth several k,
// -strand forward, -columns and -max-n; the rest is the input. The profile written must
// equal one built by an independent, line-by-line reader that counts each record with the
// per-window routines (with the fifth byte's options, from the letters alone).
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/cpu.h"
#include "base/status.h"
#include "classic/kmer.h"
#include "classic/state.h"
#include "count/count.h"
#include "model/options.h"
#include "parse/records.h"
#include "reference.h"
#include "run/profile.h"

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A line's text: up to its first zero byte, then the line-end rule on its last two bytes.
std::string LineText(const std::string& line, bool hadLineFeed) {
  const size_t nul = line.find('\0');
  std::string t = line.substr(0, nul);
  if (nul == std::string::npos && hadLineFeed) t += '\n';
  const size_t len = t.size();
  size_t keep = len;
  if (len >= 1 && (t[len - 1] == '\r' || t[len - 1] == '\n')) keep = len - 1;
  if (len >= 2 && (t[len - 2] == '\r' || t[len - 2] == '\n')) keep = len - 2;
  return t.substr(0, keep);
}

std::vector<std::string> Texts(const std::string& data) {
  std::vector<std::string> texts;
  size_t at = 0;
  while (at < data.size()) {
    const size_t lf = data.find('\n', at);
    if (lf == std::string::npos) {
      texts.push_back(LineText(data.substr(at), false));
      break;
    }
    texts.push_back(LineText(data.substr(at, lf - at), true));
    at = lf + 1;
  }
  return texts;
}

bool Rich(const Options& o) {
  return o.kMask != 0 || o.forward || o.maxN >= 0 || o.fields.size() != 1 || o.fields[0] != FieldKind::kLength;
}

void AddReferenceLine(const Options& o, std::string& out, const std::string& name, const std::string& seq) {
  out += Rich(o) ? ReferenceLetterLines(o, name, seq) : ReferenceRecordLines(o, name, seq);
}

// Several k (the first byte's k among them), either strand, the table's fields and -max-n.
void ChooseTableOptions(Options& o, uint8_t e) {
  if ((e & 1) == 0) return;
  o.kMask = (e & 0x7Eu) | (1u << o.k);
  for (int k = 1; k <= 6; ++k)
    if ((o.kMask & (1u << k)) != 0) o.k = k;
  o.forward = (e & 0x80) != 0;
  static const std::vector<std::vector<FieldKind>> kFields = {
      {FieldKind::kLength},
      {FieldKind::kGc, FieldKind::kN},
      {FieldKind::kKmers, FieldKind::kLength, FieldKind::kGc},
      {FieldKind::kN, FieldKind::kKmers, FieldKind::kGc, FieldKind::kLength}};
  o.fields = kFields[(e >> 1) % 4];
  o.maxN = std::vector<double>{-1, 0, 0.25, 0.5}[(e >> 3) % 4];
}

// Half of the inputs run without these options, so that the default profile stays well covered.
void ChooseProfileOptions(Options& o, uint8_t a, uint8_t b) {
  if ((a & 1) == 0) return;
  if ((a & 2) != 0) o.minLength = b % 64;
  if ((a & 4) != 0) {
    o.window = o.k + 1 + (b >> 2) % 40;
    o.step = 1 + (a >> 5) % 8 * ((b & 1) != 0 ? 7 : 1);
  }
  o.values = (a & 8) != 0 ? ValueKind::kCount : (a & 16) != 0 ? ValueKind::kFreq : ValueKind::kProfile;
  if ((a & 24) == 24) {
    o.values = ValueKind::kClr;
    o.pseudocount = (b & 4) != 0 ? 0.25 : 1.0;
  }
  o.skip = (b & 2) != 0 ? SkipKind::kN : (a & 128) != 0 ? SkipKind::kLower : SkipKind::kNone;
  o.layout = (b & 128) != 0 ? LayoutKind::kTable : LayoutKind::kTvl;
}

// The name of a FASTA or FASTQ header: after its first byte, up to the first blank.
std::string NameOf(const std::string& header) {
  size_t end = 1;
  while (end < header.size() && !(header[end] == ' ' || (header[end] >= '\t' && header[end] <= '\r'))) ++end;
  return header.substr(1, end - 1);
}

std::string ReferenceDefaultForm(const Options& o, const std::vector<std::string>& texts) {
  std::string out;
  size_t i = 0;
  while (i < texts.size()) {
    const std::string& t = texts[i++];
    if (t.empty() || t[0] != '>') continue;
    int length = 0;
    std::vector<char> name(t.size() + 1, 0);
    const bool named = std::sscanf(t.c_str(), ">%d|%s", &length, name.data()) == 2;
    if (i < texts.size() && (texts[i].empty() || texts[i][0] != '>')) {
      AddReferenceLine(o, out, named ? name.data() : "", texts[i]);
      ++i;
    }
  }
  return out;
}

// Text in the default form with no header that has a length and a name, but with a
// header or a line that is not blank, is a failed run (status 252), not an empty profile.
bool DefaultFormFails(const std::string& data, const std::vector<std::string>& texts) {
  std::vector<char> firsts;  // each line's first byte, before a zero byte cuts its text
  for (size_t at = 0; at < data.size();) {
    firsts.push_back(data[at]);
    const size_t lf = data.find('\n', at);
    if (lf == std::string::npos) break;
    at = lf + 1;
  }
  bool named = false;
  bool other = false;
  for (size_t i = 0; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    if (firsts[i] != '>') {
      other = other || (firsts[i] != '\n' && firsts[i] != '\r');
      continue;
    }
    int length = 0;
    std::vector<char> name(t.size() + 1, 0);
    named = named || std::sscanf(t.c_str(), ">%d|%s", &length, name.data()) == 2;
    other = true;
    if (i + 1 < texts.size() && firsts[i + 1] != '>') ++i;  // its sequence line
  }
  return !named && other;
}

std::string ReferenceFasta(const Options& o, const std::vector<std::string>& texts) {
  std::string out;
  std::string name;
  std::string seq;
  bool open = false;
  for (const auto& t : texts) {
    if (!t.empty() && t[0] == '>') {
      if (open) AddReferenceLine(o, out, name, seq);
      name = NameOf(t);
      seq.clear();
      open = true;
    } else if (open) {
      seq += t;
    }
  }
  if (open) AddReferenceLine(o, out, name, seq);
  return out;
}

// Four-line records: "@NAME", the sequence, a line starting with "+", a quality line as
// long as the sequence. Anything else between records is skipped; a bad record is dropped.
std::string ReferenceFastq(const Options& o, const std::vector<std::string>& texts) {
  std::string out;
  size_t i = 0;
  while (i < texts.size()) {
    const std::string& h = texts[i++];
    if (h.empty() || h[0] != '@') continue;
    if (i + 1 >= texts.size() || texts[i + 1].empty() || texts[i + 1][0] != '+') {
      ++i;  // the sequence line; the line after it is looked at again as a header
      continue;
    }
    if (i + 2 >= texts.size()) break;
    const std::string& seq = texts[i];
    if (texts[i + 2].size() == seq.size()) AddReferenceLine(o, out, NameOf(h), seq);
    i += 3;
  }
  return out;
}

// Compresses data as two gzip members, cut at `split`.
std::string GzipMembers(const std::string& data, size_t split) {
  std::string out;
  for (const std::string& part : {data.substr(0, split), data.substr(split)}) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> buf(deflateBound(&z, part.size()) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
    z.avail_in = static_cast<uInt>(part.size());
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    deflate(&z, Z_FINISH);
    out.append(reinterpret_cast<char*>(buf.data()), z.total_out);
    deflateEnd(&z);
  }
  return out;
}

const std::string& TempPath(const char* suffix) {
  static std::string paths[2];
  const int slot = std::strcmp(suffix, "in") == 0 ? 0 : 1;
  if (paths[slot].empty()) {
    const char* base = std::getenv("TMPDIR");
    paths[slot] = std::string(base != nullptr ? base : "/tmp") + "/tarvolin-fuzz-" + std::to_string(::getpid()) + "." + suffix;
  }
  return paths[slot];
}

bool StartsCompressed(const std::string& d) {
  const auto starts = [&d](const char* magic, size_t n) { return d.size() >= n && d.compare(0, n, magic, n) == 0; };
  return starts("\x1f\x8b", 2) || starts("\x28\xb5\x2f\xfd", 4) || starts("\xfd" "7zXZ\0", 6) ||
         (starts("BZh", 3) && d.size() >= 4 && d[3] >= '1' && d[3] <= '9');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 5) return 0;
  const int k = 1 + bytes[0] % 6;
  const bool fasta = (bytes[0] & 0x08) != 0;
  const bool fastq = !fasta && (bytes[0] & 0x20) != 0;
  const bool gzip = (bytes[0] & 0x10) != 0;
  static const size_t kBufferSizes[] = {1, 2, 3, 5, 7, 64, 4096, 1 << 16};
  Options o;
  o.k = k;
  o.tuning.readBufferSize = kBufferSizes[bytes[1] % 8];
  const int path = (bytes[1] >> 3) % 4;
  const Kernels& processor = ProcessorKernels();
  o.tuning.kernels.vectorMin = path >= 2 ? 64 : SIZE_MAX;
  o.tuning.kernels.lanesMostK = 6;
  o.tuning.kernels.keyMin = path == 3 ? 64 : SIZE_MAX;
  std::string data(reinterpret_cast<const char*>(bytes + 5), size - 5);
  // Plain input that starts with the magic bytes of gzip, zstd, xz or bzip2 is read as
  // such (by design): leave it out.
  if (!gzip && StartsCompressed(data)) return 0;

  if (egKMer != k || egFreq == nullptr) {
    egKMer = k;
    InitTVL("/dev/null");
  }
  o.tuning.kernels.avx2 = processor.avx2 && path != 0;
  o.tuning.kernels.avx512 = processor.avx512 && (bytes[1] & 0x20) != 0;
  // Several k: the smaller derived from the largest for every record, or for long ones.
  o.tuning.deriveMin = (bytes[1] & 0x40) != 0 ? 0 : o.tuning.deriveMin;
  ChooseTableOptions(o, bytes[4]);
  ChooseProfileOptions(o, bytes[2], bytes[3]);
  if (Rich(o)) o.layout = LayoutKind::kTable;
  o.threads = 1 + (bytes[3] >> 4) % 3;
  o.tuning.batchBases = 1 + (bytes[3] >> 2) % 16;
  o.tuning.shareMin = (bytes[0] & 0x40) != 0 ? 1 : 4096;
  o.tuning.rangeSample = (bytes[0] & 0x80) != 0 ? uint64_t{1} << 20 : 0;
  o.tuning.joinAheadAfter = (bytes[1] & 0x80) != 0 ? 0 : o.tuning.joinAheadAfter;
  o.format = fasta ? InputFormat::kFasta : fastq ? InputFormat::kFastq : InputFormat::kTvl;
  {
    std::ofstream f(TempPath("in"), std::ios::binary | std::ios::trunc);
    const std::string stored = gzip ? GzipMembers(data, data.size() / 3) : data;
    f.write(stored.data(), static_cast<std::streamsize>(stored.size()));
  }
  const std::vector<std::string> texts = Texts(data);
  ::unlink(TempPath("out").c_str());
  const Failure failure = RunProfile(o, TempPath("in").c_str(), TempPath("out").c_str()).failure;
  if (!fasta && !fastq && DefaultFormFails(data, texts)) {
    // The run fails, and writes nothing.
    if (failure.code != -4 || ::access(TempPath("out").c_str(), F_OK) == 0) {
      std::fprintf(stderr, "text with no usable header did not fail (status %d)\n", failure.code);
      std::abort();
    }
    return 0;
  }
  if (failure.code != 0) {
    std::fprintf(stderr, "the run failed: %s %s\n", failure.errorLine.c_str(), failure.cause.c_str());
    std::abort();
  }
  const std::string got = ReadWhole(TempPath("out"));
  const std::string expected = (Rich(o) ? ReferenceLetterHeader(o) : ReferenceHeader(o)) + (fasta   ? ReferenceFasta(o, texts)
                                                   : fastq ? ReferenceFastq(o, texts)
                                                           : ReferenceDefaultForm(o, texts));
  if (got != expected) {
    std::fprintf(stderr, "profile differs from the reference (k %d, k mask %u, %s%s, %d threads)\n", o.k, o.kMask,
                 NameOf(o.format), gzip ? ", gzip" : "", o.threads);
    std::abort();
  }
  return 0;
}
