#include "parse/sniff.h"

#include "base/message.h"
#include "base/settings.h"
#include "model/options.h"
#include "parse/records.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool IsBlank(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// The header's text after '>' has a length (blanks and a sign before it), a bar right
// after its digits and a name: the record reader would profile it. The length goes to
// *declared (capped far above any line).
bool HasLengthAndName(const unsigned char* p, const unsigned char* end, int64_t* declared) {
  while (p < end && IsBlank(*p)) ++p;
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '+' || *p == '-')) ++p;
  if (p == end || !IsDigit(*p)) return false;
  int64_t n = 0;
  for (; p < end && IsDigit(*p); ++p) n = std::min<int64_t>(n * 10 + (*p - '0'), int64_t{1} << 59);
  *declared = negative ? -n : n;
  if (p == end || *p != '|') return false;
  ++p;
  while (p < end && IsBlank(*p)) ++p;
  return p < end;
}

// A header of the default form seen by -format auto: its record is of that form only when
// the declared length is its sequence line's (a line end is '\r' or '\n'). Ordinary FASTA
// whose names start with a number and a bar (">1|contig_1") declares no such length.
// Undecided (kAuto) while the sequence line has not ended within the bytes there are.
InputFormat FormOfLengthHeader(FormGuess& guess, int64_t declared, const unsigned char* line,
                               const unsigned char* end, bool atEnd, bool limitReached) {
  const unsigned char* q = line;
  while (q < end && *q != '\r' && *q != '\n') ++q;
  const auto seen = static_cast<int64_t>(q - line);
  const bool cut = q == end && !atEnd;
  // The line's length is told once it has ended, not by the bytes of it that came first.
  if (cut && !limitReached) return InputFormat::kAuto;
  // A sequence line longer than what is looked at fits if it declares at least as much.
  if (cut && declared >= seen) return InputFormat::kTvl;
  if (seen == declared) return InputFormat::kTvl;
  guess.declared = declared;
  guess.lineLength = seen;
  guess.lineCut = cut;
  guess.lengthDisagrees = true;
  return InputFormat::kFasta;
}

}  // namespace

const char kNoDefaultHeaderCause[] =
    "no header has the form '>LENGTH|NAME'; for ordinary FASTA use -format fasta, for FASTQ -format fastq, or "
    "-format auto to tell the form from the input";

bool OnlyOtherHeaders(const unsigned char* p, size_t n, bool atEnd) {
  const unsigned char* end = p + n;
  bool header = false;
  for (const unsigned char* at = p; at < end;) {
    const auto* lf = static_cast<const unsigned char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    // A header cut off by the end of what is looked at tells nothing.
    if (lf == nullptr && !atEnd) break;
    int64_t declared = 0;
    if (*at == '>') {
      if (HasLengthAndName(at + 1, lf == nullptr ? end : lf, &declared)) return false;
      header = true;
    }
    if (lf == nullptr) break;
    at = lf + 1;
  }
  return header;
}

void HeaderScan::EndHeader() {
  int64_t declared = 0;
  const auto* h = reinterpret_cast<const unsigned char*>(header_.data());
  found_ = found_ || HasLengthAndName(h, h + header_.size(), &declared);
  saw_ = true;
  inHeader_ = false;
  header_.clear();
}

void HeaderScan::Add(const unsigned char* p, size_t n) {
  while (n > 0 && !found_) {
    if (lineStart_) inHeader_ = *p == '>';
    const auto* lf = static_cast<const unsigned char*>(std::memchr(p, '\n', n));
    const size_t line = lf == nullptr ? n : static_cast<size_t>(lf - p);
    if (inHeader_) {
      const size_t from = lineStart_ ? 1 : 0;
      const size_t room = kSniffLimit - std::min(kSniffLimit, header_.size());
      if (line > from) header_.append(reinterpret_cast<const char*>(p + from), std::min(line - from, room));
    }
    lineStart_ = lf != nullptr;
    if (lf != nullptr && inHeader_) EndHeader();
    const size_t used = lf == nullptr ? n : line + 1;
    p += used;
    n -= used;
  }
}

void HeaderScan::Finish() {
  if (inHeader_) EndHeader();
}

FormGuess GuessForm(const unsigned char* p, size_t n, bool atEnd) {
  FormGuess guess;
  const unsigned char* end = p + n;
  const unsigned char* q = p;
  while (q < end && IsBlank(*q)) ++q;
  if (q == end) {
    // Nothing but blanks: the default form, whose empty profile an empty input has always had.
    if (atEnd) guess.form = InputFormat::kTvl;
    return guess;
  }
  if (*q == '@') {
    guess.form = InputFormat::kFastq;
    return guess;
  }
  uint64_t line = 1;
  for (const unsigned char* at = p; at < end; ++line) {
    const auto* lf = static_cast<const unsigned char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    if (*at == '>') {
      const bool final = atEnd || n >= kSniffLimit;
      if (lf == nullptr && !final) return guess;
      const unsigned char* text = lf == nullptr ? end : lf;
      int64_t declared = 0;
      const bool lengthHeader = HasLengthAndName(at + 1, text, &declared);
      guess.form = !lengthHeader  ? InputFormat::kFasta
                   : lf == nullptr ? InputFormat::kTvl
                                   : FormOfLengthHeader(guess, declared, lf + 1, end, atEnd, n >= kSniffLimit);
      guess.headerLine = guess.form == InputFormat::kAuto ? 0 : line;
      return guess;
    }
    if (lf == nullptr) break;
    at = lf + 1;
  }
  if (atEnd || n >= kSniffLimit) {
    guess.form = InputFormat::kFasta;
    guess.doubtful = true;
  }
  return guess;
}

// The record parser holds the first bytes of an input read with -format auto until they
// tell its form.
void RecordParser::ChooseForm(const FormGuess& guess) {
  sniffing_ = false;
  reader_.UseForm(RecordReader::FormOf(guess.form));
  std::string why;
  if (guess.form == InputFormat::kFastq) why = "the input starts with '@'";
  else if (guess.doubtful) why = "no header line was found in its first bytes";
  else if (guess.form == InputFormat::kTvl && guess.headerLine == 0) why = "the input holds nothing";
  else if (guess.form == InputFormat::kTvl) why = "the first header, on line " + std::to_string(guess.headerLine) + ", has the form >LENGTH|NAME";
  else if (guess.lengthDisagrees)
    why = "the first header, on line " + std::to_string(guess.headerLine) + ", declares a length of " +
          std::to_string(guess.declared) + " but the line after it " +
          (guess.lineCut ? std::string("goes on past the first MiB") : "holds " + std::to_string(guess.lineLength) + " bytes");
  else why = "the first header, on line " + std::to_string(guess.headerLine) + ", has no LENGTH|NAME";
  // A header of the default form read as FASTA is a surprise worth a line.
  if (run_->options.verbose || guess.doubtful || guess.lengthDisagrees) {
    const std::string whose = run_->input.empty() ? "" : run_->input + " ";
    const std::string line = "Tarvolin: -format auto: " + whose + "read as " + NameOf(guess.form) + ": " + why + "\n";
    run_->emit(kMessageErr, line);
  }
}

InputFormat RecordParser::DecideFormAhead(const unsigned char* p, size_t n, bool atEnd) {
  if (sniffing_) ChooseForm(GuessForm(p, n, atEnd));
  return RecordReader::FormatOf(reader_.form());
}

void RecordParser::ScanInput(const unsigned char* p, size_t n) {
  if (!sniffing_) return reader_.Scan(p, n);
  sniffed_.insert(sniffed_.end(), p, p + n);
  ScanSniffed(false);
}

void RecordParser::ScanSniffed(bool atEnd) {
  const FormGuess guess = GuessForm(sniffed_.data(), sniffed_.size(), atEnd);
  if (guess.form == InputFormat::kAuto) return;
  ChooseForm(guess);
  std::vector<unsigned char> bytes;
  std::swap(bytes, sniffed_);
  reader_.Scan(bytes.data(), bytes.size());
}
