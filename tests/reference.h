// The plain reference the fast paths are checked against: every window re-encoded by
// the codec routines, every value formatted by printf.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Window counts of one sequence (tables set up for the current k).
std::vector<int64_t> ReferenceCounts(const std::string& seq);

// The profile line (with its line feed) for these counts and this length.
std::string ReferenceLine(const std::string& name, const std::vector<int64_t>& counts, int64_t length);

// The profile line of one record.
std::string ReferenceLine(const std::string& name, const std::string& seq);
