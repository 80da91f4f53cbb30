// The record reader's records: opened, named, their bases taken, ended or dropped, and
// what each tells the warnings; where they go is the sink's.
#include "parse/record_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/options.h"
#include "report/warnings.h"

namespace {

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

}  // namespace

void RecordReader::Start(const Options& options, Form form, RecordSink& sink, WarningTally& tally) {
  options_ = &options;
  sink_ = &sink;
  tally_ = &tally;
  splitter_.Reset(options.tuning.kernels);
  form_ = form;
  fastqStep_ = kWantHeader;
  lineNumber_ = 0;
  lineKind_ = kSkip;
  awaitSequence_ = false;
  recordOpen_ = false;
  record_.name.clear();
}

void RecordReader::StartInput(const Options& options, Form form, RecordSink& sink, WarningTally& tally) {
  Start(options, form, sink, tally);
  firstByteSeen_ = false;
  scanned_ = 0;
  joinedBytes_ = 0;
  toldJoined_ = false;
  sampled_ = sampleLetters_ = sampleProtein_ = 0;
}

void RecordReader::StartRange(const Options& options, Form form, RecordSink& sink, WarningTally& tally) {
  Start(options, form, sink, tally);
  firstByteSeen_ = true;
  sampled_ = kProteinSample;  // the reader's sample was complete
}

void RecordReader::OpenRecord() {
  record_.name.clear();
  headerStep_ = kExpectGt;
  hasLength_ = false;
  headerLine_ = lineNumber_;
  record_.kept = sink_->Opens();
  record_.bases = 0;
  record_.fastq = form_ == kFastqForm;
}

// The header line has ended: a record without a name will write no line.
void RecordReader::EndHeader() {
  if (!record_.kept) return;
  if (!record_.name.empty()) {
    sink_->Named(record_);
    if (form_ == kDefaultForm) tally_->restrictedSeen = true;
    return;
  }
  Report(form_ == kDefaultForm ? kWarnUnusableHeader : kWarnUnnamedHeader, std::to_string(headerLine_));
}

// A record of this run's part, with a name and at least one base (and -min-length bases),
// writes its line or its windows' lines.
void RecordReader::FinishRecord() {
  const std::string& name = record_.name;
  const int64_t length = record_.bases;
  const bool named = record_.kept && length > 0 && !name.empty();
  const bool kept = named && length >= options_->minLength;
  // A record whose lines are written keeps its name for the duplicate check.
  const bool noted = kept && (options_->window == 0 || length >= options_->window);
  const uint64_t others = sink_->End(record_, kept, noted);
  if (kept && others > 0 && options_->skip == SkipKind::kNone) Report(kWarnOtherBases, Quoted(name), others);
  if (named && form_ == kDefaultForm && hasLength_ && declared_ != length)
    Report(kWarnLengthMismatch,
           Quoted(name) + " (declared " + std::to_string(declared_) + ", sequence line of " + std::to_string(length) + " bases)");
  if (record_.kept && length == 0 && !name.empty()) Report(kWarnEmptySequence, Quoted(name));
  record_.name.clear();
  recordOpen_ = false;
  awaitSequence_ = false;
}

// A FASTQ record cut short or with a quality line of the wrong length writes no line.
void RecordReader::DropRecord() {
  sink_->Drop(record_);
  if (record_.kept) Report(kWarnFastqMalformed, record_.name.empty() ? "on line " + std::to_string(headerLine_) : Quoted(record_.name));
  record_.name.clear();
  fastqStep_ = kWantHeader;
}

// Protein letters are looked for in the first sequence bytes only: a sample is enough.
void RecordReader::SampleLetters(const unsigned char* p, size_t n) {
  static const auto kNucleotide = [] {
    bool t[256] = {};
    for (const char* c = "ACGTUNRYSWKMBDHVX"; *c != 0; ++c) t[static_cast<unsigned char>(*c)] = t[static_cast<unsigned char>(*c | 0x20)] = true;
    return std::to_array(t);
  }();
  const size_t take = static_cast<size_t>(std::min<uint64_t>(n, kProteinSample - sampled_));
  for (size_t i = 0; i < take; ++i) {
    const unsigned char c = p[i];
    if (!((c | 0x20) >= 'a' && (c | 0x20) <= 'z')) continue;
    ++sampleLetters_;
    if (kNucleotide[c]) continue;
    if (sampleProtein_++ == 0) proteinFirst_ = Quoted(record_.name);
  }
  sampled_ += take;
}

void RecordReader::TakeSequence(const unsigned char* p, size_t n) {
  if (sampled_ < kProteinSample) SampleLetters(p, n);
  // A long record may be cut once it is sure to be written (a FASTQ record is not, until its quality line).
  const bool sure = form_ != kFastqForm && record_.kept && !record_.name.empty() && record_.bases >= options_->minLength;
  sink_->Bases(record_, p, n, sure);
  record_.bases += static_cast<int64_t>(n);
}

void RecordReader::TakeRecord(std::string_view name, std::string_view bases, const std::function<bool()>& failed) {
  firstByteSeen_ = true;
  ++lineNumber_;
  OpenRecord();
  record_.name.assign(name);
  EndHeader();
  recordOpen_ = true;
  ++lineNumber_;
  // In pieces, so that a stop asked is seen within a long record too.
  constexpr size_t kPiece = size_t{1} << 20;
  const auto* p = reinterpret_cast<const unsigned char*>(bases.data());
  for (size_t at = 0; at < bases.size(); at += kPiece) {
    if (failed()) return;
    TakeSequence(p + at, std::min(kPiece, bases.size() - at));
  }
  FinishRecord();
}

void RecordReader::WarnOfProtein(WarningTally& warnings) const {
  if (sampleProtein_ >= 10 && sampleProtein_ * 100 > sampleLetters_)
    Warn(warnings, kWarnLooksProtein, proteinFirst_, sampleProtein_ * 1000 / sampleLetters_);
}
