#include "run/list.h"

#include <sys/stat.h>

#include <algorithm>

#include "run/run.h"

namespace {

__extension__ typedef unsigned __int128 Wide;

// The regular file's size, or false when it is none: the run failed, naming why.
bool SizeOf(Run& run, const std::string& path, uint64_t& size) {
  struct stat st {};
  if (path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    size = static_cast<uint64_t>(st.st_size);
    return true;
  }
  // The reader says why it cannot open it; what it can open but not cut is said here.
  run.input.Open(path.c_str());
  if (!run.Failed()) run.input.Fail("cannot split", "a part of a list needs every input to be a regular file");
  run.input.Close();
  return false;
}

}  // namespace

bool SharesOfList(Run& run, const std::vector<std::string>& inputs, ListShares& shares) {
  const size_t n = inputs.size();
  shares.of.assign(n, PartShare{});
  shares.skip.assign(n, false);
  const auto part = static_cast<uint64_t>(run.options.part);
  const auto parts = static_cast<uint64_t>(run.options.parts);
  std::vector<uint64_t> sizes(n, 0);
  bool sized = true;
  for (size_t i = 0; i < n; ++i) {
    struct stat st {};
    if (parts > 1) {
      if (!SizeOf(run, inputs[i], sizes[i])) return false;
    } else if (inputs[i] != "-" && ::stat(inputs[i].c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      sizes[i] = static_cast<uint64_t>(st.st_size);
    } else {
      sized = false;
    }
    shares.total += sizes[i];
  }
  if (!sized) shares.total = 0;
  if (parts == 1) return true;
  // The part is [total * (part - 1) / parts, total * part / parts) of the list's bytes; in
  // the input of `size` bytes at `at`, that is [total * (part - 1) - at * parts, ...) of
  // size * parts, kept exact so that a list of one file is cut as the file alone is.
  const Wide total = shares.total;
  Wide at = 0;
  for (size_t i = 0; i < n; ++i) {
    const Wide size = sizes[i];
    const Wide of = size * parts;
    const auto piece = [&](uint64_t cut) {
      const Wide from = total * cut;
      const Wide lo = at * parts;
      return from <= lo ? Wide{0} : std::min(from - lo, of);
    };
    const Wide lo = piece(part - 1);
    const Wide hi = piece(part);
    at += size;
    if (size == 0 || lo == hi) {
      shares.skip[i] = true;
    } else if (of <= UINT64_MAX) {
      shares.of[i] = PartShare{static_cast<uint64_t>(lo), static_cast<uint64_t>(hi), static_cast<uint64_t>(of)};
    } else {
      // Beyond 2^64 / parts bytes: cut at whole bytes of the file.
      shares.of[i] = PartShare{static_cast<uint64_t>(lo / parts), static_cast<uint64_t>(hi / parts), sizes[i]};
      shares.skip[i] = shares.of[i].lo == shares.of[i].hi;
    }
  }
  return true;
}
