#include "reference.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "count.h"
#include "kmer.h"
#include "state.h"

std::vector<int64_t> ReferenceCounts(const std::string& seq) {
  std::fill(egFreq, egFreq + egFreqSize, 0);
  ProcessSequence(seq.c_str());
  std::vector<int64_t> counts(egFreq, egFreq + egFreqSize);
  std::fill(egFreq, egFreq + egFreqSize, 0);
  return counts;
}

std::string ReferenceLine(const std::string& name, const std::vector<int64_t>& counts, int64_t length) {
  std::string line = name;
  line.append("\t").append(std::to_string(Weight));
  for (int j = 0; j < egFreqSize; ++j) {
    if (egFreqFlag[j] == 0.0f) continue;
    const auto v = static_cast<float>(static_cast<double>(counts[static_cast<size_t>(j)]) * egFreqFlag[j] * Weight /
                                      static_cast<double>(length));
    char buf[64];
    std::snprintf(buf, sizeof buf, "\t%.5f", static_cast<double>(v));
    line += buf;
  }
  return line + "\n";
}

std::string ReferenceLine(const std::string& name, const std::string& seq) {
  return ReferenceLine(name, ReferenceCounts(seq), static_cast<int64_t>(seq.size()));
}

namespace {

bool Skipped(SkipKind skip, unsigned char c) {
  if (skip == SkipKind::kNone) return false;
  const bool upper = c == 'A' || c == 'C' || c == 'G' || c == 'T';
  const bool lower = c == 'a' || c == 'c' || c == 'g' || c == 't';
  return !(upper || (lower && skip == SkipKind::kN));
}

std::string ValuesLine(const Options& options, const std::string& name, const std::vector<int64_t>& counts,
                       int64_t length) {
  std::string line = name + "\t" + std::to_string(options.layout == LayoutKind::kTable ? length : int64_t{Weight});
  int64_t total = 0;
  for (int j = 0; j < egFreqSize; ++j)
    if (egFreqFlag[j] != 0.0f) total += counts[static_cast<size_t>(j)];
  // Centred log-ratios, from their definition: ln(c + X) less the mean over the columns.
  double logSum = 0;
  int columns = 0;
  for (int j = 0; j < egFreqSize; ++j) {
    if (egFreqFlag[j] == 0.0f) continue;
    logSum += std::log(static_cast<double>(counts[static_cast<size_t>(j)]) + options.pseudocount);
    ++columns;
  }
  for (int j = 0; j < egFreqSize; ++j) {
    if (egFreqFlag[j] == 0.0f) continue;
    const int64_t c = counts[static_cast<size_t>(j)];
    char buf[64];
    if (options.values == ValueKind::kClr) {
      const double v = std::log(static_cast<double>(c) + options.pseudocount) - logSum / columns;
      buf[0] = '\t';
      *std::to_chars(buf + 1, buf + sizeof buf - 1, static_cast<float>(v)).ptr = 0;
    } else if (options.values == ValueKind::kCount) {
      std::snprintf(buf, sizeof buf, "\t%lld", static_cast<long long>(c));
    } else if (options.values == ValueKind::kFreq) {
      const float v = total == 0 ? 0.0f : static_cast<float>(static_cast<double>(c) / static_cast<double>(total));
      buf[0] = '\t';
      *std::to_chars(buf + 1, buf + sizeof buf - 1, v).ptr = 0;
    } else {
      const auto v = static_cast<float>(static_cast<double>(c) * egFreqFlag[j] * Weight / static_cast<double>(length));
      std::snprintf(buf, sizeof buf, "\t%.5f", static_cast<double>(v));
    }
    line += buf;
  }
  return line + "\n";
}

}  // namespace

std::vector<int64_t> ReferenceSkipCounts(const Options& options, const std::string& seq) {
  std::vector<int64_t> total(static_cast<size_t>(egFreqSize), 0);
  size_t from = 0;
  for (size_t i = 0; i <= seq.size(); ++i) {
    if (i < seq.size() && !Skipped(options.skip, static_cast<unsigned char>(seq[i]))) continue;
    if (i > from) {
      const std::vector<int64_t> piece = ReferenceCounts(seq.substr(from, i - from + 1));
      for (size_t j = 0; j < total.size(); ++j) total[j] += piece[j];
    }
    from = i + 1;
  }
  return total;
}

std::string ReferenceRecordLines(const Options& options, const std::string& name, const std::string& seq) {
  const auto length = static_cast<int64_t>(seq.size());
  const int64_t w = options.window;
  if (name.empty() || seq.empty() || length < options.minLength) return "";
  if (w == 0) return ValuesLine(options, name, ReferenceSkipCounts(options, seq), length);
  std::string out;
  for (int64_t start = 0; start + w <= length; start += options.step) {
    const std::string window = seq.substr(static_cast<size_t>(start), static_cast<size_t>(w));
    out += ValuesLine(options, name + ":" + std::to_string(start + 1) + "-" + std::to_string(start + w),
                      ReferenceSkipCounts(options, window), w);
  }
  return out;
}

std::string ReferenceHeader(const Options& options) {
  if (options.layout != LayoutKind::kTable) return "";
  std::string row = "name\tlength";
  for (int j = 0; j < egFreqSize; ++j) {
    if (egFreqFlag[j] == 0.0f) continue;
    rvID = j;
    ID2KMer();
    row += "\t" + std::string(rvKMer);
  }
  return row + "\n";
}
