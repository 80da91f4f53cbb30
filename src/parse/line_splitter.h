// Bytes to line events, for the record reader: where lines end, the line-end rule, the
// zero byte that cuts a line, and FASTA's sequence lines joined many at a time.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/cpu.h"
#include "parse/block_ahead.h"
#include "parse/line_ends.h"

// Lines is the reader of the lines, called directly (the calls are made in its own file,
// so that they are inlined):
//   bool StartLine(unsigned char first)   a line starts; false: its text is not wanted
//   void Text(const unsigned char* p, size_t n)
//   void EndLine()
//   bool JoinsAt(unsigned char first)     a fresh line from here may be joined
//   void JoinedLines(const unsigned char* bases, size_t n, uint64_t lines, uint64_t manyBytes)
//   const unsigned char* HandOn(const unsigned char* p, const unsigned char* end)
//   const BlockAhead* AheadOf(const unsigned char* p, size_t n)   what the thread that read
//                                         these bytes found in them ahead, or null
class LineSplitter {
 public:
  void Reset(const Kernels& kernels) {
    kernels_ = kernels;
    atLineStart_ = true;
    skipping_ = false;
    lineCut_ = false;
    holdLen_ = 0;
  }
  bool AtLineStart() const { return atLineStart_; }

  template <class Lines>
  void Scan(Lines& lines, const unsigned char* p, size_t n);
  // The input ends: a line without its line feed ends too.
  template <class Lines>
  void Finish(Lines& lines) {
    if (!atLineStart_) EndLine(lines, false);
  }

 private:
  static bool IsLineEnd(unsigned char c) { return c == '\r' || c == '\n'; }
  const unsigned char* NextLineFeed(const unsigned char* p, const unsigned char* end) {
    if (ahead_.StopsFound()) return ahead_.NextLineFeed(p, end);
    return static_cast<const unsigned char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  }
  template <class Lines>
  void LineText(Lines& lines, const unsigned char* p, size_t n);
  template <class Lines>
  void EndLine(Lines& lines, bool endsWithLineFeed);
  template <class Lines>
  bool JoinLines(Lines& lines, const unsigned char*& p, const unsigned char* end);
  template <class Lines>
  bool TakeJoinedAhead(Lines& lines, const unsigned char*& p);

  Kernels kernels_;                    // line ends are found with these
  bool atLineStart_ = true;
  bool skipping_ = false;              // the line's text is not wanted: only its end is looked for
  bool lineCut_ = false;               // a zero byte ended the line's text; the rest of the line is ignored
  unsigned char hold_[2] = {};         // the last bytes of the line's text, held back for the line-end rule
  int holdLen_ = 0;
  std::vector<unsigned char> joined_;  // FASTA's sequence lines joined
  AheadCursor ahead_;                  // the line ends or joined lines found ahead in the bytes scanned
};

// Passes the line's text on, holding back its last two bytes: the line-end rule may drop them.
template <class Lines>
void LineSplitter::LineText(Lines& lines, const unsigned char* p, size_t n) {
  if (n >= 2) {
    if (holdLen_ > 0) lines.Text(hold_, static_cast<size_t>(holdLen_));
    lines.Text(p, n - 2);
    hold_[0] = p[n - 2];
    hold_[1] = p[n - 1];
    holdLen_ = 2;
  } else if (n == 1) {
    if (holdLen_ == 2) {
      lines.Text(hold_, 1);
      hold_[0] = hold_[1];
      holdLen_ = 1;
    }
    hold_[holdLen_++] = p[0];
  }
}

// The line-end rule: the text's last byte, then the one before it, is cut when it is a CR or LF.
// A text that reached its line feed ends with that line feed.
template <class Lines>
void LineSplitter::EndLine(Lines& lines, bool endsWithLineFeed) {
  int keep = holdLen_;
  if (endsWithLineFeed) {
    if (holdLen_ >= 1 && IsLineEnd(hold_[holdLen_ - 1])) keep = holdLen_ - 1;
  } else {
    if (holdLen_ >= 1 && IsLineEnd(hold_[holdLen_ - 1])) keep = holdLen_ - 1;
    if (holdLen_ >= 2 && IsLineEnd(hold_[holdLen_ - 2])) keep = holdLen_ - 2;
  }
  if (keep > 0) lines.Text(hold_, static_cast<size_t>(keep));
  holdLen_ = 0;
  lines.EndLine();
  atLineStart_ = true;
}

// FASTA's sequence lines, many at once: their bases joined are taken as the lines one by
// one would give them. False when the line at p is not one of those (the caller reads it).
template <class Lines>
bool LineSplitter::JoinLines(Lines& lines, const unsigned char*& p, const unsigned char* end) {
  if (ahead_.Joined()) {
    if (p >= ahead_.From()) return TakeJoinedAhead(lines, p);
    // The block's first line, which its thread could not tell from the middle of a line.
    end = ahead_.From();
  }
  if (joined_.size() < static_cast<size_t>(end - p) + 64) joined_.resize(static_cast<size_t>(end - p) + 64);
  const JoinedLines joined = JoinSequenceLines(kernels_, p, end, joined_.data());
  if (joined.lines == 0) return false;
  // Records over many lines (a genome wrapped at 60 or 80 bases), not a read's one line.
  const uint64_t many = joined.lines > 1 ? static_cast<uint64_t>(joined.stop - p) : 0;
  // One line (a read's) is its own bytes in the input: taken from there, as the workers may
  // then leave a long one in the shared block.
  lines.JoinedLines(joined.lines == 1 ? p : joined_.data(), joined.bases, joined.lines, many);
  p = joined.stop;
  return true;
}

// Lines joined ahead: every line start the reader comes to in them has its stretch, as the
// block's thread followed the same lines (an open FASTA record's, which only a header line
// or a line with a lone CR or a zero byte interrupts); the bytes it joined are never read
// as lines.
template <class Lines>
bool LineSplitter::TakeJoinedAhead(Lines& lines, const unsigned char*& p) {
  const JoinedStretch* s = ahead_.At(p);
  assert(s != nullptr);
  if (s == nullptr || s->lines == 0) return false;
  const uint64_t many = s->lines > 1 ? static_cast<uint64_t>(s->stop - s->at) : 0;
  lines.JoinedLines(ahead_.Base() + s->at, s->bases, s->lines, many);
  p = ahead_.Base() + s->stop;
  return true;
}

template <class Lines>
void LineSplitter::Scan(Lines& lines, const unsigned char* p, size_t n) {
  const unsigned char* end = p + n;
  ahead_.Reset(lines.AheadOf(p, n), p);
  while (p < end) {
    const bool fresh = atLineStart_;
    if (fresh && lines.JoinsAt(*p) && JoinLines(lines, p, end)) continue;
    if (fresh && (*p == '>' || *p == '@')) {
      const unsigned char* to = lines.HandOn(p, end);
      if (to != p) {
        p = to;
        continue;
      }
    }
    if (fresh) {
      lineCut_ = false;
      holdLen_ = 0;
      skipping_ = !lines.StartLine(*p);
      atLineStart_ = false;
    }
    if (lineCut_ || skipping_) {
      // The rest of the line is not looked at: only its end is.
      const unsigned char* lf = NextLineFeed(p, end);
      if (lf == nullptr) return;
      EndLine(lines, !lineCut_);
      p = lf + 1;
      continue;
    }
    const unsigned char* stop = ahead_.StopsFound() ? ahead_.NextStop(p, end) : FindLineEnd(kernels_, p, end);
    if (stop < end && *stop == 0) {
      // A zero byte ends the line's text; the line goes on to its line feed.
      LineText(lines, p, static_cast<size_t>(stop - p));
      lineCut_ = true;
      p = stop;
      continue;
    }
    if (stop == end) {
      LineText(lines, p, static_cast<size_t>(end - p));
      return;
    }
    if (fresh) {
      // The whole line is here: its text, less a CR before the line feed, goes on at once.
      size_t length = static_cast<size_t>(stop - p);
      if (length > 0 && p[length - 1] == '\r') --length;
      lines.Text(p, length);
    } else {
      LineText(lines, p, static_cast<size_t>(stop - p));
    }
    EndLine(lines, true);
    p = stop + 1;
  }
}
