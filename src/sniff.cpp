#include "sniff.h"

#include <cstring>

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The header's text after '>' has a length (blanks and a sign before it), a bar right
// after its digits and a name: the record reader would profile it.
bool HasLengthAndName(const unsigned char* p, const unsigned char* end) {
  while (p < end && IsBlank(*p)) ++p;
  if (p < end && (*p == '+' || *p == '-')) ++p;
  if (p == end || !IsDigit(*p)) return false;
  while (p < end && IsDigit(*p)) ++p;
  if (p == end || *p != '|') return false;
  ++p;
  while (p < end && IsBlank(*p)) ++p;
  return p < end;
}

}  // namespace

FormGuess GuessForm(const unsigned char* p, size_t n, bool atEnd) {
  FormGuess guess;
  const unsigned char* end = p + n;
  const unsigned char* q = p;
  while (q < end && IsBlank(*q)) ++q;
  if (q == end) {
    // Nothing but blanks: the default form, whose empty profile an empty input has always had.
    if (atEnd) guess.form = SniffedForm::kDefault;
    return guess;
  }
  if (*q == '@') {
    guess.form = SniffedForm::kFastq;
    return guess;
  }
  uint64_t line = 1;
  for (const unsigned char* at = p; at < end; ++line) {
    const auto* lf = static_cast<const unsigned char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    if (*at == '>') {
      if (lf == nullptr && !atEnd && n < kSniffLimit) return guess;
      const unsigned char* text = lf == nullptr ? end : lf;
      guess.form = HasLengthAndName(at + 1, text) ? SniffedForm::kDefault : SniffedForm::kFasta;
      guess.headerLine = line;
      return guess;
    }
    if (lf == nullptr) break;
    at = lf + 1;
  }
  if (atEnd || n >= kSniffLimit) {
    guess.form = SniffedForm::kFasta;
    guess.doubtful = true;
  }
  return guess;
}
