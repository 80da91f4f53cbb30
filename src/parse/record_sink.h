// Where the record reader's records go: one sink per role, chosen when the reader starts,
// so that reading the forms never asks whose records it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct BlockAhead;

// The record being read, as the sinks see it.
struct Record {
  std::string name;
  bool kept = true;    // it belongs to this run's part (always, without -part)
  int64_t bases = 0;   // its bases so far
  bool fastq = false;  // its lines may yet be taken back when its quality line is read
};

class RecordSink {
 public:
  // A header line opens a record: true when it belongs to this run's part.
  virtual bool Opens() = 0;
  // Its header ended with a name, and it is kept.
  virtual void Named(const Record&) {}
  // Bases of the record, its bases so far before them; sure: it will be written (a long
  // record may be cut then).
  virtual void Bases(const Record& record, const unsigned char* p, size_t n, bool sure) = 0;
  // The record ended, written or not; noted: its name goes to the duplicate check. Returns
  // the bases outside ACGTacgt counted in it, for the warning.
  virtual uint64_t End(const Record& record, bool kept, bool noted) = 0;
  // A FASTQ record cut short or with a quality line of the wrong length.
  virtual void Drop(const Record& record) = 0;
  // At a fresh line starting with '>' or '@' from p: where the reader goes on, past bytes
  // the sink took whole (a range for a worker), or p.
  virtual const unsigned char* HandOn(const unsigned char* p, const unsigned char*) { return p; }
  // The reader has joined Tuning::joinAheadAfter bytes of sequence lines of records over
  // several lines: from now on in a FASTA record whose lines the blocks read may join ahead.
  virtual void ManyLinesJoined() {}
  // What was found ahead in [p, p + n) (block_ahead.h), or null.
  virtual const BlockAhead* AheadOf(const unsigned char*, size_t) const { return nullptr; }

 protected:
  ~RecordSink() = default;
};
