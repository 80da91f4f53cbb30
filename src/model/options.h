// What a run is asked to do, read once from the command line or the Python call, and
// the engine's sizes and kernels, which tests make small or force to reach every path.
// The engine receives them as const Options& and never changes them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/cpu.h"
#include "base/message.h"
#include "base/settings.h"
#include "model/space.h"

struct Tuning {
  size_t readBufferSize = size_t{1} << 17;   // bytes per read of the input, >= 1
  size_t batchBases = size_t{1} << 19;       // bases per batch and per piece of a long record, >= 1;
                                             // a batch also closes at about twice that in text
  size_t shareMin = 4096;                    // runs of bases at least this long (>= 1) stay in the
                                             // blocks read instead of being copied into batches
  uint64_t rangeSample = uint64_t{1} << 20;  // sequence bytes the reader counts itself before it
                                             // hands ranges of short records to the workers
  size_t deriveMin = size_t{1} << 13;        // several k: records of this many bases (>= 0) derive
                                             // the smaller k from the largest (SIZE_MAX: never)
  uint64_t joinAheadAfter = uint64_t{1} << 20;  // bytes of FASTA records over several lines the
                                             // reader joins itself before the threads that read
                                             // its blocks join their lines ahead
  int64_t segmentMin = -1;                   // overlapping windows are summed from segments of at
                                             // least this many bases (-1: by a model of their cost)
  Kernels kernels = ProcessorKernels();
};

struct Options {
  int k = 0;                                 // 1..6; with several k, the largest
  unsigned kMask = 0;                        // several k in one pass: bit k for each (0: k alone)
  bool forward = false;                      // -strand forward: k-mers as read, not pooled
  bool alpha = false;                        // -order alpha: columns by their k-mers' letters
  std::vector<FieldKind> fields{FieldKind::kLength};  // -columns: a table's fields after the name
  double maxN = -1;                          // -max-n: rows with more of their bases outside ACGTacgt
                                             // are left out (< 0: none is)
  InputFormat format = InputFormat::kTvl;    // kAuto: told from the input's first bytes
  int64_t minLength = 0;                     // records of fewer bases write nothing
  int64_t window = 0;                        // bases per window; 0 profiles whole records
  int64_t step = 0;                          // bases from one window start to the next
  ValueKind values = ValueKind::kProfile;
  double pseudocount = 1.0;                  // -values clr: ln(count + pseudocount) less the row's mean
  SkipKind skip = SkipKind::kNone;
  bool lastKmer = false;                     // -last-kmer count: L - k + 1 k-mers a record, not L - k
  LayoutKind layout = LayoutKind::kTvl;
  int threads = 1;                           // 1: the reader alone
  int64_t part = 1;                          // this run profiles part `part` of `parts`
  int64_t parts = 1;
  bool verbose = false;                      // say what -format auto chose
  bool rows = false;                         // binary rows for a program in place of text lines
  OutputForm output = OutputForm::kText;     // the profile file's form (its name's ending)
  // Where messages said during the run go (the form -format auto chose), for a program
  // that collects them; unset, the process's own (state.h). With it, no progress line.
  std::function<void(MessageStream, const std::string&)> messages;
  // A program running the engine on a thread of its own (the Python module, on Ctrl-C)
  // sets this to end the run as failed at its next block; null for the command line,
  // whose signals end the process.
  const std::atomic<bool>* stop = nullptr;
  Tuning tuning;

  // The run's k-mer space: its k, or its several k, on one strand or both.
  const KmerSpace& Space() const { return KmerSpace::Of(kMask != 0 ? kMask : 1u << k, forward, alpha); }
  // Binary rows carry their fields (ACGT and GC bases, k-mers counted): -columns beyond length.
  bool RowFields() const { return fields.size() != 1 || fields[0] != FieldKind::kLength; }
  // Rows carry their bases' tallies (ACGT, GC): for -columns gc or n, and for -max-n.
  bool Tally() const {
    if (maxN >= 0) return true;
    for (const FieldKind f : fields)
      if (f == FieldKind::kGc || f == FieldKind::kN) return true;
    return false;
  }
};

