/*
 * Builds expected counts, profile lines, headers and an index in two independent ways, so that one
 * can be held against the other. The first runs sequences through ProcessSequence and ID2KMer and
 * reads the global tables egFreq, egFreqFlag and Weight, so those must already be set up for the k
 * in use. The second works identifiers, strands and column weights out from the letters and the
 * options, and touches none of those globals. In both, a record passes the name and length checks,
 * is cut into windows if asked, is counted, and is then formatted one row at a time.
 */
#include "reference.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "classic/kmer.h"
#include "classic/state.h"
#include "count/count.h"

std::vector<int64_t> ReferenceCounts(const std::string& seq) {
  // ProcessSequence adds into the shared egFreq, so it is zeroed first to keep out earlier counts,
  // and zeroed again after the copy so that none of these are left for later code.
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
    // A zero flag marks an identifier without a column; it is left out here just as in the header
    // row.
    if (egFreqFlag[j] == 0.0f) continue;
    // Computed in double and rounded to float once, before printing; another order could change
    // the last printed digit. Count 3, flag 0.5, Weight 16 and length 10 give 2.40000.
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

// With kNone no byte is skipped. With kN the bytes outside ACGTacgt are, and with any other kind
// lower-case bases are too: 'a' stays under kN and goes otherwise.
bool Skipped(SkipKind skip, unsigned char c) {
  if (skip == SkipKind::kNone) return false;
  const bool upper = c == 'A' || c == 'C' || c == 'G' || c == 'T';
  const bool lower = c == 'a' || c == 'c' || c == 'g' || c == 't';
  return !(upper || (lower && skip == SkipKind::kN));
}

// One row in the chosen kind of value. The second field is the length in the table layout and
// Weight in the other; the total and the log mean are taken over the flagged columns alone, so
// they agree with what is printed.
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
    // The pseudocount keeps the logarithm of a zero count finite. Counts 0 and 3 with pseudocount
    // 1 give ln 1 = 0 and ln 4 = 1.386, mean 0.693, so the values are -0.693 and 0.693.
    logSum += std::log(static_cast<double>(counts[static_cast<size_t>(j)]) + options.pseudocount);
    ++columns;
  }
  for (int j = 0; j < egFreqSize; ++j) {
    if (egFreqFlag[j] == 0.0f) continue;
    const int64_t c = counts[static_cast<size_t>(j)];
    char buf[64];
    if (options.values == ValueKind::kClr) {
      const double v = std::log(static_cast<double>(c) + options.pseudocount) - logSum / columns;
      // to_chars writes the shortest text that reads back as the same float, and no terminator;
      // the range stops one byte early to leave room for the zero put at its end.
      buf[0] = '\t';
      *std::to_chars(buf + 1, buf + sizeof buf - 1, static_cast<float>(v)).ptr = 0;
    } else if (options.values == ValueKind::kCount) {
      std::snprintf(buf, sizeof buf, "\t%lld", static_cast<long long>(c));
    } else if (options.values == ValueKind::kFreq) {
      // A row without counted k-mers prints 0, where the division would give NaN.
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
  // Runs one past the last byte so that the end of the sequence closes the last piece as a skipped
  // byte would.
  for (size_t i = 0; i <= seq.size(); ++i) {
    if (i < seq.size() && !Skipped(options.skip, static_cast<unsigned char>(seq[i]))) continue;
    // Neighbouring skipped bytes, or one at the start, leave an empty piece with nothing to count.
    if (i > from) {
      // The k-mer ending on a text's last byte is not counted, so the extra byte makes that the
      // one over the skipped byte. With k = 2, "ACGNTT" gives "ACGN", counting AC and CG, then
      // "TT", counting nothing; substr stops at the end, so the last piece gains no byte.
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
  // Only whole windows are written, so a record shorter than the window gives no line; step must
  // be above zero for the loop to advance. Names count from 1 with both ends included: length 10,
  // window 4, step 3 give 1-4, 4-7 and 7-10.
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
    // ID2KMer takes its identifier from rvID and leaves the text in rvKMer, so the set, the call
    // and the read must stay in this order.
    rvID = j;
    ID2KMer();
    row += "\t" + std::string(rvKMer);
  }
  return row + "\n";
}

namespace {

// Bit k of the mask stands for k itself, so mask 20 gives 2 and 4; a zero mask falls back on
// options.k. The list ascends, and LetterRow relies on its last entry being the largest and on
// there being at least one.
std::vector<int> KsOf(const Options& options) {
  std::vector<int> ks;
  for (int k = 1; k <= 6; ++k)
    if (options.kMask != 0 ? (options.kMask & (1u << k)) != 0 : k == options.k) ks.push_back(k);
  return ks;
}

// The order A, C, T, G must match the letters in IdText. Any other byte reads as A.
int Digit(char c) {
  switch (c) {
    case 'C': case 'c': return 1;
    case 'T': case 't': return 2;
    case 'G': case 'g': return 3;
    default: return 0;
  }
}

// Another byte comes back unchanged, so Digit reads it as 0 on the reverse strand as well, not as
// the T that a real A would turn into.
char ComplementLetter(char c) {
  switch (c) {
    case 'A': case 'a': return 'T';
    case 'T': case 't': return 'A';
    case 'C': case 'c': return 'G';
    case 'G': case 'g': return 'C';
    default: return c;
  }
}

// Base 4 with the first letter most significant: "CG" is 1 * 4 + 3 = 7.
int TextId(const std::string& text) {
  int id = 0;
  for (const char c : text) id = id * 4 + Digit(c);
  return id;
}

std::string Reverse(const std::string& text) {
  std::string rc(text.rbegin(), text.rend());
  for (char& c : rc) c = ComplementLetter(c);
  return rc;
}

// Undoes TextId from the last letter back: 7 with k = 2 gives 7 % 4 = 3, G, then 1, C, so "CG".
std::string IdText(int id, int k) {
  std::string text(static_cast<size_t>(k), 'A');
  for (int i = k - 1; i >= 0; --i, id /= 4) text[static_cast<size_t>(i)] = "ACTG"[id % 4];
  return text;
}

// The columns of k: identifiers counted, ascending, each with its weight.
std::vector<std::pair<int, double>> LetterColumns(int k, bool forward) {
  std::vector<std::pair<int, double>> columns;
  for (int id = 0; id < (1 << (2 * k)); ++id) {
    // When strands are pooled, the smaller identifier of a pair holds both counts, hence its
    // weight of one half; the larger has no column. AC is 1 and its reverse complement GT is 14,
    // so only 1 is listed; AT is its own reverse complement and keeps weight 1. For k = 2 that
    // leaves 10 columns of 16.
    const int rc = TextId(Reverse(IdText(id, k)));
    if (forward) columns.push_back({id, 1.0});
    else if (id == rc) columns.push_back({id, 1.0});
    else if (id < rc) columns.push_back({id, 0.5});
  }
  return columns;
}


std::string FloatText(float v) {
  char buf[64];
  *std::to_chars(buf, buf + sizeof buf, v).ptr = 0;
  return buf;
}

// One row from its letters, or "" when -max-n leaves it out.
std::string LetterRow(const Options& options, const std::string& name, const std::string& seq, uint64_t* leftOut) {
  const auto length = static_cast<int64_t>(seq.size());
  int64_t acgt = 0;
  int64_t gc = 0;
  for (const char c : seq) {
    const bool base = std::string("ACGTacgt").find(c) != std::string::npos;
    acgt += base ? 1 : 0;
    gc += std::string("CGcg").find(c) != std::string::npos ? 1 : 0;
  }
  // A negative maxN turns the limit off. The share is of this row's own letters, and only one
  // above the limit drops the row: at 0.25, 2 other bytes in 8 stay and 3 go. Callers pass no
  // empty seq, so the division holds.
  if (options.maxN >= 0 && static_cast<double>(length - acgt) / static_cast<double>(length) > options.maxN) {
    if (leftOut != nullptr) ++*leftOut;
    return "";
  }
  const std::vector<int> ks = KsOf(options);
  std::string line = name;
  // With several k the row still has one such field, taken from the largest: 16 for k = 2.
  if (options.layout != LayoutKind::kTable) line += "\t" + std::to_string(1 << (2 * ks.back()));
  std::vector<std::vector<int64_t>> counts;
  for (const int k : ks) counts.push_back(LetterCounts(k, options.forward, options.skip, seq));
  if (options.layout == LayoutKind::kTable) {
    for (const FieldKind f : options.fields) {
      if (f == FieldKind::kLength) line += "\t" + std::to_string(length);
      if (f == FieldKind::kN) line += "\t" + std::to_string(length - acgt);
      // The share is over the ACGT letters, not the whole length; with none of them it is "nan".
      if (f == FieldKind::kGc)
        line += "\t" + (acgt == 0 ? std::string("nan")
                                   : FloatText(static_cast<float>(static_cast<double>(gc) / static_cast<double>(acgt))));
      if (f == FieldKind::kKmers) {
        // Counts k-mers of the largest k alone, after the skipped ones are left out.
        int64_t all = 0;
        for (const int64_t c : counts.back()) all += c;
        line += "\t" + std::to_string(all);
      }
    }
  }
  for (size_t l = 0; l < ks.size(); ++l) {
    const int k = ks[l];
    const auto columns = LetterColumns(k, options.forward);
    // Totals and log means start afresh for each k, so every k is normalised over its own columns.
    int64_t total = 0;
    double logSum = 0;
    for (const auto& [id, w] : columns) {
      total += counts[l][static_cast<size_t>(id)];
      logSum += std::log(static_cast<double>(counts[l][static_cast<size_t>(id)]) + options.pseudocount);
    }
    for (const auto& [id, w] : columns) {
      const int64_t c = counts[l][static_cast<size_t>(id)];
      char buf[64];
      if (options.values == ValueKind::kCount) {
        line += "\t" + std::to_string(c);
      } else if (options.values == ValueKind::kFreq) {
        line += "\t" + FloatText(total == 0 ? 0.0f : static_cast<float>(static_cast<double>(c) / static_cast<double>(total)));
      } else if (options.values == ValueKind::kClr) {
        const double v = std::log(static_cast<double>(c) + options.pseudocount) - logSum / static_cast<double>(columns.size());
        line += "\t" + FloatText(static_cast<float>(v));
      } else {
        // Scaled by 4^k of this column's k, unlike the single field at the start of the row, which
        // uses the largest.
        const auto v = static_cast<float>(static_cast<double>(c) * w * (1 << (2 * k)) / static_cast<double>(length));
        std::snprintf(buf, sizeof buf, "\t%.5f", static_cast<double>(v));
        line += buf;
      }
    }
  }
  return line + "\n";
}

}  // namespace

std::vector<int64_t> LetterCounts(int k, bool forward, SkipKind skip, const std::string& seq) {
  std::vector<int64_t> counts(size_t{1} << (2 * k), 0);
  // The strict comparison leaves out the k-mer ending on the last byte: "ACGT" with k = 2 counts
  // AC and CG, not GT. Adding k on the left, not subtracting it from the unsigned size, keeps a
  // short seq from wrapping round.
  for (size_t s = 0; s + static_cast<size_t>(k) < seq.size(); ++s) {
    const std::string kmer = seq.substr(s, static_cast<size_t>(k));
    bool left = false;
    for (const char c : kmer) left = left || Skipped(skip, static_cast<unsigned char>(c));
    if (left) continue;
    const int id = TextId(kmer);
    const int rc = TextId(Reverse(kmer));
    // Pooling under the smaller identifier matches LetterColumns, so no count lands on an
    // identifier without a column.
    ++counts[static_cast<size_t>(forward ? id : std::min(id, rc))];
  }
  return counts;
}

// Windows are cut and named as in ReferenceRecordLines, but a row may come back empty and is then
// added to leftOut. A record turned away for its name or length is not counted there.
std::string ReferenceLetterLines(const Options& options, const std::string& name, const std::string& seq,
                                 uint64_t* leftOut) {
  const auto length = static_cast<int64_t>(seq.size());
  const int64_t w = options.window;
  if (name.empty() || seq.empty() || length < options.minLength) return "";
  if (w == 0) return LetterRow(options, name, seq, leftOut);
  std::string out;
  for (int64_t start = 0; start + w <= length; start += options.step)
    out += LetterRow(options, name + ":" + std::to_string(start + 1) + "-" + std::to_string(start + w),
                     seq.substr(static_cast<size_t>(start), static_cast<size_t>(w)), leftOut);
  return out;
}

// Fields come first, then the columns of each k in ascending order, as LetterRow writes them. The
// length appears only if it is among the fields.
std::string ReferenceLetterHeader(const Options& options) {
  if (options.layout != LayoutKind::kTable) return "";
  std::string row = "name";
  for (const FieldKind f : options.fields) row += std::string("\t") + NameOf(f);
  for (const int k : KsOf(options))
    for (const auto& [id, w] : LetterColumns(k, options.forward)) row += "\t" + IdText(id, k);
  return row + "\n";
}

std::string ReferenceLetterIndex(const Options& options) {
  std::string index;
  for (const int k : KsOf(options)) {
    for (const auto& [id, w] : LetterColumns(k, options.forward)) {
      index += std::to_string(id) + "\t" + IdText(id, k);
      // Weight one half marks a pooled pair, so both texts are given: for k = 2, identifier 1
      // lists AC and GT, while 2 lists AT alone. Forward columns all weigh 1 and get a single
      // text.
      if (w == 0.5) index += "\t" + Reverse(IdText(id, k));
      index += "\n";
    }
  }
  return index;
}
