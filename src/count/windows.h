// Windows along a record (-window, -step) and counting that leaves out k-mers over
// skipped bases (-skip). Windows are counted by the fast counter, each whole or summed
// from segments, unless many small steps make it one base at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <array>
#include <vector>

#include "count/count.h"

struct Options;

// Receives each finished window: its first base (0-based) and its counts per identifier;
// context is the one given with the sink.
using WindowSink = void (*)(void* context, int64_t start, int64_t* counts);

// Sets into to NAME:START-END for the window of `window` bases of record `record` starting
// at 0-based `start`.
void WindowName(std::string& into, std::string_view record, int64_t start, int64_t window);

// One thread's counter of windows and skipped bases, one base at a time; each finished
// window goes to its sink.
struct WindowCounter {
  WindowSink sink = nullptr;
  void* context = nullptr;

  // Takes the run's windows, skipped bases and kernels.
  void Configure(const Options& options);
  // Starts a record; with owned >= 0, a piece whose bases from owned on are counted again
  // by the next piece: each k counts only its k-mers starting before owned.
  void RecordStart(int64_t owned = -1);
  // Counts the next n bases of the record, the first of them at position offset; returns
  // how many of them lie outside ACGTacgt.
  uint64_t Bases(const unsigned char* p, size_t n, int64_t offset);
  // The counts of the whole record (without windows), complete once every base has
  // arrived. The caller leaves them zero.
  int64_t* RecordCounts();

 private:
  // One k's rolling state: its codes and, for overlapping windows, its ring.
  struct Level {
    const KmerSpace* space;
    int offset;                    // its identifiers' place in the row's table
    uint32_t fw = 0;               // forward code of the last k bases
    uint32_t rc = 0;               // code of their reverse complement
    std::vector<uint16_t> ring;    // overlapping windows: the last W - k k-mers, oldest at ringAt
    size_t ringAt = 0;
  };
  template <int M>
  void AddKMer(Level& level, int64_t s, uint16_t id, int64_t* counts);
  template <int M>
  int64_t CountLevel(Level& level, const unsigned char* p, size_t from, size_t to, int64_t offset);
  template <int M>
  void TallySegment(const unsigned char* p, size_t from, size_t to, int64_t offset);
  template <int M>
  uint64_t CountBasesAs(const unsigned char* p, size_t n, int64_t offset);
  void RecountWindow(const unsigned char* w);
  uint64_t RecountBases(const unsigned char* p, size_t n);
  bool Gather(const unsigned char*& p, size_t& n, size_t size);
  void CountUnskipped(const unsigned char* p, size_t n, int64_t* counts);
  void AddSegment(const unsigned char* s);
  void AddCrossing(const unsigned char* edge, int64_t sign);
  uint64_t SegmentBases(const unsigned char* p, size_t n);
  void ClearWindowCounts();

  const KmerSpace* space_ = nullptr;
  int64_t window_ = 0;             // bases per window, 0 for whole records
  int64_t step_ = 0;
  bool overlap_ = false;           // windows overlap (step < window): counts slide over a ring
  bool recount_ = false;           // each window is counted on its own by the fast counter (a base
                                   // lies in at most 4 windows): faster than the ring
  SkipKind skip_ = SkipKind::kNone;  // -skip: k-mers over skipped bytes are left out
  // Overlapping windows summed from segments of g = gcd(W, S) bases, each counted once by
  // the fast counter: a window is its W / g segments and the k-mers across their joins.
  int64_t segment_ = 0;            // g, or 0 when windows are not summed so
  size_t segmentsPerWindow_ = 0;   // W / g
  size_t segmentsPerStep_ = 0;     // S / g
  size_t segmentsDone_ = 0;        // segments of the record (or piece) so far
  std::vector<int64_t> segmentTables_; // a row's table per segment of the window, and a spare
  std::vector<int64_t*> segmentAt_;    // the window's segments, in a ring
  int64_t* spareSegment_ = nullptr;    // zero: where the next segment is counted
  std::string joins_;              // per segment in the ring: the bases around its start
  std::string lastBases_;          // the last k bases of the segment before
  std::array<uint8_t, 256> skipped_{};  // 1 for a byte whose k-mers are left out under -skip
  Counter kernels_;                // counts a whole window at once when windows are recounted
  std::vector<int64_t> counts_;    // per identifier: the current window's or the record's
  std::vector<Level> levels_;      // one per k
  bool tally_ = false;             // rows carry their bases' tallies
  std::vector<uint8_t> classRing_; // overlapping windows with tallies: the last W bases' classes
  size_t classAt_ = 0;
  int64_t owned_ = -1;
  int64_t lastSkipped_ = -1;       // position of the last skipped base, -1 for none
  int64_t nextEnd_ = 0;            // last base of the next window
  bool counted_ = false;           // counts_ may hold counts: clear them before the next record
  std::string tail_;               // recounting: bases of the next window that have arrived
  int64_t drop_ = 0;               // recounting: bases still to pass before the next window
};
