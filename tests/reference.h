// The plain reference the fast paths are checked against: every window re-encoded by
// the codec routines, every value formatted by printf.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/options.h"

// Window counts of one sequence (tables set up for the current k).
std::vector<int64_t> ReferenceCounts(const std::string& seq);

// The profile line (with its line feed) for these counts and this length.
std::string ReferenceLine(const std::string& name, const std::vector<int64_t>& counts, int64_t length);

// The profile line of one record.
std::string ReferenceLine(const std::string& name, const std::string& seq);

// Counts of one sequence under -skip: the sequence is cut at every skipped byte and each
// piece counted together with the byte after it, so that no counted k-mer holds one.
std::vector<int64_t> ReferenceSkipCounts(const Options& options, const std::string& seq);

// The lines one record writes with these options (-min-length, -window and -step,
// -values, -skip, -layout), each window cut out of seq and counted on its own.
std::string ReferenceRecordLines(const Options& options, const std::string& name, const std::string& seq);

// The header row of -layout table (empty for the default layout).
std::string ReferenceHeader(const Options& options);

// The same from the letters alone, for every option a table may carry: several k
// (options.kMask), -strand forward, -columns, -max-n. Each k-mer of each window is read
// letter by letter (a byte outside ACGTacgt as A on both strands); no table of the
// program is used. Rows left out by -max-n are counted in *leftOut.
std::string ReferenceLetterLines(const Options& options, const std::string& name, const std::string& seq,
                                 uint64_t* leftOut = nullptr);
std::string ReferenceLetterHeader(const Options& options);
// The index of a set of k and strand, from the letters.
std::string ReferenceLetterIndex(const Options& options);
// Counts per identifier of the k-mers of seq (4^k, the one ending on its last byte excluded)
// from the letters: pooled with their reverse complements or as read (forward), leaving out
// those over bytes skip leaves out.
std::vector<int64_t> LetterCounts(int k, bool forward, SkipKind skip, const std::string& seq);
