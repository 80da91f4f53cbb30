// The record reader of every role: the lines of each form (the default form, FASTA,
// FASTQ), the headers' names and what the warnings report, over one line splitter and the
// one record-start rule; its records go to the sink its role gives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/cpu.h"
#include "base/settings.h"
#include "parse/line_splitter.h"
#include "parse/record_sink.h"
#include "parse/record_start.h"
#include "report/warnings.h"

struct Options;

class RecordReader {
 public:
  enum Form { kDefaultForm, kFastaForm, kFastqForm };
  static Form FormOf(InputFormat format) {
    return format == InputFormat::kFasta ? kFastaForm : format == InputFormat::kFastq ? kFastqForm : kDefaultForm;
  }
  static InputFormat FormatOf(Form form) {
    return form == kFastaForm ? InputFormat::kFasta : form == kFastqForm ? InputFormat::kFastq : InputFormat::kTvl;
  }

  // Before an input's first byte: the letters sampled afresh, nothing joined yet.
  void StartInput(const Options& options, Form form, RecordSink& sink, WarningTally& tally);
  // Before a worker's range: its first line is numbered 1, the reader's sample was complete.
  void StartRange(const Options& options, Form form, RecordSink& sink, WarningTally& tally);
  void UseSink(RecordSink& sink) { sink_ = &sink; }
  // Where the warnings go from now on.
  void ReportTo(WarningTally& tally) { tally_ = &tally; }
  void UseForm(Form form) { form_ = form; }
  Form form() const { return form_; }
  // The record being read (the lone reader's windows are named from it).
  const Record& Current() const { return record_; }

  void Scan(const unsigned char* p, size_t n);
  // The input ends, finishing a record still open.
  void FinishInput();
  // A range ends before a header line: it ends an open FASTA record.
  void FinishOpenRecord() {
    if (recordOpen_) FinishRecord();
  }
  // One record given whole, read as a FASTA record of one sequence line would be.
  void TakeRecord(std::string_view name, std::string_view bases, const std::function<bool()>& failed);

  // What the hand-off of ranges asks: a record may start at a line with this first byte,
  // nothing pending before it.
  bool MayStartAt(unsigned char first) const {
    if (awaitSequence_) return false;
    return form_ == kFastqForm ? first == '@' && fastqStep_ == kWantHeader : StartsRecord(first);
  }
  uint64_t LineNumber() const { return lineNumber_; }
  uint64_t Sampled() const { return sampled_; }
  uint64_t Scanned() const { return scanned_; }  // bytes given to Scan since StartInput
  // More than 1% of the letters sampled, and at least ten, are protein letters.
  void WarnOfProtein(WarningTally& warnings) const;

 private:
  friend class LineSplitter;
  enum LineKind { kSkip, kHeader, kSequence, kFastaHeader, kFastaSequence, kFastqHeader, kFastqSequence, kFastqPlus,
                  kFastqQuality };
  enum HeaderStep { kExpectGt, kBeforeNumber, kAfterSign, kInNumber, kBeforeName, kInName, kHeaderDone };

  // The splitter's line events (line_splitter.h).
  bool StartLine(unsigned char first);
  void Text(const unsigned char* p, size_t n);
  void EndLine();
  bool JoinsAt(unsigned char first) const { return form_ == kFastaForm && recordOpen_ && first != '>'; }
  void JoinedLines(const unsigned char* bases, size_t n, uint64_t lines, uint64_t manyBytes);
  const unsigned char* HandOn(const unsigned char* p, const unsigned char* end) { return sink_->HandOn(p, end); }
  const BlockAhead* AheadOf(const unsigned char* p, size_t n) const { return sink_->AheadOf(p, n); }

  void Start(const Options& options, Form form, RecordSink& sink, WarningTally& tally);
  void HeaderBytes(const unsigned char* p, size_t n);
  void FastaHeaderBytes(const unsigned char* p, size_t n);
  void Report(WarningKind kind, const std::string& first, uint64_t amount = 1) { Warn(*tally_, kind, first, amount); }
  void OpenRecord();
  void EndHeader();
  void FinishRecord();
  void DropRecord();
  void SampleLetters(const unsigned char* p, size_t n);
  void TakeSequence(const unsigned char* p, size_t n);
  void SkipLine(unsigned char first);
  void StartFastqLine(unsigned char first);

  static constexpr uint64_t kProteinSample = uint64_t{1} << 20;  // sequence bytes looked at for protein letters

  LineSplitter splitter_;
  RecordSink* sink_ = nullptr;
  WarningTally* tally_ = nullptr;
  const Options* options_ = nullptr;   // the run's, or the range's
  Form form_ = kDefaultForm;           // -format, or the form it told
  LineKind lineKind_ = kSkip;
  bool awaitSequence_ = false;         // default form: a header was read, its sequence line comes next
  bool recordOpen_ = false;            // fasta form: a header was read, sequence lines follow
  HeaderStep headerStep_ = kExpectGt;
  Record record_;
  FastqStep fastqStep_ = kWantHeader;  // fastq form: what the next line is
  FastqStep afterLine_ = kWantHeader;  // fastq form: what the line after this one must be
  uint64_t qualityLength_ = 0;         // fastq form: bytes of the quality line so far

  // What the warnings report.
  uint64_t lineNumber_ = 0;            // 1-based number of the current line
  bool firstByteSeen_ = false;         // the input's first byte was looked at
  bool hasLength_ = false;             // default form: the header had a number
  int64_t declared_ = 0;               // default form: that number (saturated)
  uint64_t headerLine_ = 0;            // line of the current record's header
  uint64_t sampled_ = 0;               // sequence bytes looked at for protein letters
  uint64_t sampleLetters_ = 0;         // letters among them
  uint64_t sampleProtein_ = 0;         // letters that are neither nucleotides nor IUPAC codes (nor X)
  std::string proteinFirst_;           // the record where the first such letter was

  uint64_t scanned_ = 0;
  uint64_t joinedBytes_ = 0;           // bytes of records over several lines joined
  bool toldJoined_ = false;            // the sink was told of them
};
