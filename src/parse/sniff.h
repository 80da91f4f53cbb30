// -format auto: the input's form told from its first bytes, the same way for a file, a
// pipe and compressed input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/settings.h"

struct FormGuess {
  InputFormat form = InputFormat::kAuto;  // kAuto: not decided yet
  bool doubtful = false;  // no header was found where one was looked for
  uint64_t headerLine = 0;  // the first header's line, when one decided
  // The first header has the form >LENGTH|NAME, but the line after it is not that long.
  bool lengthDisagrees = false;
  int64_t declared = 0;
  int64_t lineLength = 0;
  bool lineCut = false;  // the line goes on past what is looked at
};

// Bytes looked at, at most, before the form is decided without a header.
constexpr size_t kSniffLimit = size_t{1} << 20;

// FASTQ when the first byte that is not blank is '@'; the default form when the first
// header line has a length and a name (">LENGTH|NAME") and the line after it holds that
// many bytes; ordinary FASTA otherwise.
// Undecided (kAuto) while the bytes [p, p + n) are not enough, unless atEnd (no more
// follow) or n reaches kSniffLimit.
FormGuess GuessForm(const unsigned char* p, size_t n, bool atEnd);

// The default form's input with no header of its form: the cause of the run's failure.
extern const char kNoDefaultHeaderCause[];

// The first bytes of an input [p, p + n) (atEnd: all of it) hold headers, every one without
// a length and a name (">LENGTH|NAME"): the whole input read in the default form would
// most likely be refused, and so is a part of it.
bool OnlyOtherHeaders(const unsigned char* p, size_t n, bool atEnd);

// The headers of a text handed on in pieces from its start: whether one has a length and
// a name (">LENGTH|NAME"), and whether any was seen. Each header's first kSniffLimit bytes
// are looked at.
class HeaderScan {
 public:
  void Add(const unsigned char* p, size_t n);
  // After the last piece: a last header without its line end counts too.
  void Finish();
  bool FoundDefault() const { return found_; }
  bool SawHeader() const { return saw_; }

 private:
  void EndHeader();
  std::string header_;
  bool lineStart_ = true;
  bool inHeader_ = false;
  bool found_ = false;
  bool saw_ = false;
};
