#include "model/option_words.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/settings.h"

namespace {

// What is known while the words are read, besides the options themselves.
struct Reading {
  OptionsRead read;
  std::string rejected;       // why the first refused value was refused
  bool kGiven = false;
  std::string kText;          // the last -k
  bool formatRejected = false;  // the last -format named no form
  std::string formatText;
  bool stepGiven = false;
  bool columnsGiven = false;

  Options& o() { return read.options; }
  void Reject(const std::string& cause) {
    if (rejected.empty()) rejected = cause;
  }
};

// The C decimal rule (leading blanks, sign, digits up to the first non-digit), with values
// beyond the int range clamped to its limits.
int DecimalValue(const std::string& text) {
  errno = 0;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// True when the -k text has more after its number than the decimal rule reads.
bool HasTrailingText(const std::string& text) {
  char* end = nullptr;
  (void)std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && *end != 0;
}

// The whole text a decimal number from low to high, or the value rejected (0).
int64_t StrictNumber(Reading& r, std::string_view option, std::string_view text, int64_t low, int64_t high,
                     const char* what = "") {
  int64_t v = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || ptr != end || text.empty() || v < low || v > high) {
    r.Reject(std::string(option) + " takes " + what + std::to_string(low) + " to " + std::to_string(high) + ", not '" +
             std::string(text) + "'");
    return 0;
  }
  return v;
}

// A decimal fraction in (low, high], or [low, high] when low is taken; false when it is not.
bool DecimalIn(std::string_view text, double low, bool lowTaken, double high, double& into) {
  double x = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, x);
  if (ec != std::errc() || ptr != end || text.empty() || !((lowTaken ? x >= low : x > low) && x <= high)) return false;
  into = x;
  return true;
}

// One of the option's words (read by from into a setting), or the value rejected.
template <typename Kind, size_t N>
void OneOf(Reading& r, std::string_view option, std::string_view text, bool (*from)(std::string_view, Kind&), Kind& into,
           const char* const (&words)[N]) {
  if (from(text, into)) return;
  std::string list;
  for (size_t i = 0; i < N; ++i) list += std::string(i == 0 ? "" : i + 1 == N ? " or " : ", ") + words[i];
  r.Reject(std::string(option) + " takes " + list + ", not '" + std::string(text) + "'");
}

// -part I/N with 1 <= I <= N.
void ReadPart(Reading& r, std::string_view value) {
  const char* begin = value.data();
  const char* end = begin + value.size();
  const char* slash = std::find(begin, end, '/');
  int64_t part = 0;
  int64_t parts = 0;
  const auto [pEnd, pErr] = std::from_chars(begin, slash, part);
  const auto [nEnd, nErr] = slash == end ? std::from_chars(end, end, parts) : std::from_chars(slash + 1, end, parts);
  if (slash == end || pErr != std::errc() || pEnd != slash || nErr != std::errc() || nEnd != end || part < 1 ||
      parts > 1000000 || part > parts) {
    r.Reject("-part takes I/N with 1 <= I <= N <= 1000000, not '" + std::string(value) + "'");
    return;
  }
  r.o().part = part;
  r.o().parts = parts;
}

// -k as a list or ranges of k in 1..6 ("2,3,4", "1-6", "2,4-6"): the set of k as bits, or 0
// for any other text, which is read by the decimal rule.
unsigned KList(std::string_view text) {
  if (text.find_first_of(",-") == std::string_view::npos) return 0;
  unsigned mask = 0;
  size_t at = 0;
  const auto next = [&] { return at < text.size() ? text[at] : '\0'; };
  for (;;) {
    if (next() < '1' || next() > '6') return 0;
    const int low = text[at++] - '0';
    int high = low;
    if (next() == '-') {
      ++at;
      if (next() < '1' || next() > '6' || next() - '0' < low) return 0;
      high = text[at++] - '0';
    }
    for (int k = low; k <= high; ++k) mask |= 1u << k;
    if (at == text.size()) return mask;
    if (text[at++] != ',') return 0;
  }
}

// -k: a list or range is the set of k, and the largest is k.
void ReadK(Reading& r, std::string_view value) {
  r.kText = std::string(value);
  r.kGiven = true;
  r.o().kMask = KList(value);
  r.o().k = DecimalValue(r.kText);
  for (int k = 1; k <= 6; ++k)
    if ((r.o().kMask & (1u << k)) != 0) r.o().k = k;
}

// -columns: a table's fields after the name, each once, in the order given.
void ReadColumns(Reading& r, std::string_view value) {
  r.columnsGiven = true;
  std::vector<FieldKind> fields;
  std::string_view rest = value;
  for (;;) {
    const size_t comma = rest.find(',');
    FieldKind field{};
    if (!FieldFrom(rest.substr(0, comma), field) || std::find(fields.begin(), fields.end(), field) != fields.end()) {
      r.Reject("-columns takes a list of length, gc, n, kmers and file, each once (as gc,n), not '" + std::string(value) + "'");
      return;
    }
    fields.push_back(field);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  r.o().fields = fields;
}

// -t N; 0: every processor this process may run on.
void ReadThreads(Reading& r, std::string_view value) {
  const int64_t threads = StrictNumber(r, "-t", value, 0, 256);
  r.o().threads = threads != 0 ? static_cast<int>(threads)
                               : static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 256));
}

// The options that change what is written, each value checked as it is read.
void ReadWord(Reading& r, std::string_view name, std::string_view value) {
  constexpr int64_t kMostBases = int64_t{1} << 40;
  constexpr char kBases[] = "a number of bases from ";
  Options& o = r.o();
  if (name == "-k") {
    ReadK(r, value);
  } else if (name == "-format") {
    r.formatText = std::string(value);
    r.formatRejected = !FormatFrom(value, o.format);
  } else if (name == "-min-length") {
    o.minLength = StrictNumber(r, name, value, 0, kMostBases, kBases);
  } else if (name == "-window") {
    o.window = StrictNumber(r, name, value, 2, INT32_MAX, kBases);
  } else if (name == "-step") {
    o.step = StrictNumber(r, name, value, 1, kMostBases, kBases);
    r.stepGiven = true;
  } else if (name == "-values") {
    OneOf(r, name, value, ValuesFrom, o.values, {"profile", "count", "freq", "clr"});
  } else if (name == "-pseudocount") {
    if (!DecimalIn(value, 0, false, 1e9, o.pseudocount))
      r.Reject("-pseudocount takes a number above 0 (at most 1000000000), not '" + std::string(value) + "'");
  } else if (name == "-skip") {
    OneOf(r, name, value, SkipFrom, o.skip, {"none", "n", "lower"});
  } else if (name == "-layout") {
    OneOf(r, name, value, LayoutFrom, o.layout, {"tvl", "table"});
  } else if (name == "-part") {
    ReadPart(r, value);
  } else if (name == "-strand") {
    if (value == "both" || value == "forward")
      o.forward = value == "forward";
    else
      r.Reject("-strand takes both or forward, not '" + std::string(value) + "'");
  } else if (name == "-order") {
    if (value == "id" || value == "alpha")
      o.alpha = value == "alpha";
    else
      r.Reject("-order takes id or alpha, not '" + std::string(value) + "'");
  } else if (name == "-last-kmer") {
    if (value == "skip" || value == "count")
      o.lastKmer = value == "count";
    else
      r.Reject("-last-kmer takes skip or count, not '" + std::string(value) + "'");
  } else if (name == "-columns") {
    ReadColumns(r, value);
  } else if (name == "-max-n") {
    if (!DecimalIn(value, 0, true, 1, o.maxN)) r.Reject("-max-n takes a fraction from 0 to 1, not '" + std::string(value) + "'");
  } else if (name == "-t") {
    ReadThreads(r, value);
  }
}

// Why the options read are refused, the first reason found; "" when they are accepted.
std::string RefusalCause(Reading& r) {
  Options& o = r.o();
  if (!r.kGiven) return "-k is required";
  if (o.k < 1 || o.k > 6) return "-k takes 1 to 6, not '" + r.kText + "'";
  if (r.formatRejected) return "-format takes tvl, fasta, fastq or auto (or fa, fq), not '" + r.formatText + "'";
  if (!r.rejected.empty()) return r.rejected;
  if (o.kMask != 0 && (o.kMask & (o.kMask - 1)) != 0 && o.layout != LayoutKind::kTable)
    return "-k with several values needs -layout table";
  if (r.columnsGiven && o.layout != LayoutKind::kTable) return "-columns needs -layout table";
  if (r.stepGiven && o.window == 0) return "-step is only for windows: it needs -window";
  // Windows are counted by paths of their own (rings, segments), which all leave the last k-mer out.
  if (o.lastKmer && o.window != 0) return "-last-kmer count is for whole records: windows count their W - k k-mers";
  if (o.window != 0 && o.window <= o.k)
    return "-window takes a length above k (" + std::to_string(o.k) + "), not '" + std::to_string(o.window) + "'";
  if (o.window != 0 && !r.stepGiven) o.step = o.window;
  return "";
}

}  // namespace

OptionsRead OptionsFromWords(const std::vector<OptionWord>& words) {
  Reading r;
  for (const OptionWord& word : words) ReadWord(r, word.name, word.value);
  if (r.kGiven && r.o().kMask == 0 && HasTrailingText(r.kText))
    Warn(r.read.warnings, kWarnKTrailing, r.kText, static_cast<uint64_t>(r.o().k));
  r.read.refusal = RefusalCause(r);
  return std::move(r.read);
}
