// The profile as NumPy's arrays: a run's rows (format/rows.h) in, a .npz or .npy out. The
// matrix is written as its rows come, its header last; what goes beside it in a .npz (the
// names, lengths and fields, a few bytes a row) is kept until the end.
//
// A .npz holds matrix (float32, int64 with -values count; a row per line of the table),
// identifiers (the names, numpy unicode), lengths (int64), kmers (the column names, as in the
// table's header), values (what -values the matrix holds) and a field of -columns each: gc
// (float32), n (int64) and counted (int64; "kmers" is taken by the column names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.h"
#include "format/rows.h"
#include "io/npy.h"

class NumpyProfile {
 public:
  // The rows of a run with these options, to fd, which must be a file (its headers are
  // written over at the end). form: kNpz or kNpy. input: the path of the input the rows
  // taken are of, for -columns file (the caller's; null without one).
  NumpyProfile(const Options& options, OutputForm form, int fd, const std::string* input = nullptr);
  // False from any of these: a write failed (errno says why).
  bool Start();
  bool Take(const char* rows, size_t n);
  bool Finish();

 private:
  void KeepRow(const RowView& row);
  bool WriteMatrix();
  bool WriteIdentifiers();
  bool WriteBeside();
  bool WriteFiles();
  bool Array(std::string_view name, std::string_view descr, const std::vector<uint64_t>& shape, std::string_view data);

  RowLayout layout_;
  RowAssembler assembler_;
  OutputForm form_;
  ValueKind values_;
  std::vector<FieldKind> fields_;    // the fields asked besides the length
  std::vector<std::string> kmers_;
  OutputBytes out_;
  ZipWriter zip_;
  std::vector<char> pending_;        // matrix bytes not yet written
  uint64_t rows_ = 0;
  std::string names_;                // the names one after the other, their ends in nameEnds_
  std::vector<uint64_t> nameEnds_;
  size_t widest_ = 1;                // characters of the longest name (numpy's width is at least 1)
  std::vector<int64_t> lengths_;
  std::vector<int64_t> tallies_;     // per row, when fields are asked: ACGT, GC, k-mers counted
  const std::string* input_;         // -columns file: the rows' input, its paths one per change
  std::vector<std::string> files_;   // and each row's among them
  std::vector<uint32_t> fileOf_;
  bool fileField_ = false;
};

// The characters of a name as Python reads bytes with 'utf-8' and 'surrogateescape' (as the
// Python module makes names str): each byte of what is not UTF-8 becomes U+DC00 + the byte.
// Written to out when not null; returns how many.
size_t NameCharacters(std::string_view name, char32_t* out);
