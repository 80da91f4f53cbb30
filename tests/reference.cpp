#include "reference.h"

#include <algorithm>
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
