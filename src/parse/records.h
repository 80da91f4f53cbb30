// The record reader: splits plain input bytes into lines, applies the line-end rule,
// parses headers in the form chosen by -format, and hands each record's sequence to the
// counter and each finished record to the profile writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/cpu.h"
#include "base/settings.h"
#include "count/count.h"
#include "count/windows.h"
#include "format/output.h"
#include "parse/handoff.h"
#include "parse/record_start.h"
#include "report/warnings.h"

struct Options;

// With workers, the reader hands runs of short records to them whole: each worker parses
// its range as the reader would, from a record start to a later one. What it found besides
// its lines, for the writer to count in input order:
struct RangeFound {
  WarningTally warnings;        // line numbers from the range's start
  uint64_t lines = 0;           // lines in the range
  uint64_t records = 0;         // headers in it
  std::string names;            // names of the records that wrote lines, one after the other
  std::vector<size_t> nameEnds;
  std::vector<uint64_t> hashes;
};
// A worker's range, counted with its own counter, its lines built by its own formatter.
struct FormGuess;

// One thread's record parser: the run's reader, and each worker's for its ranges.
class RecordParser {
 public:
  // The reader of a run: with workers (not null) its records go to them, else they are
  // counted and written here. Takes the input's bytes in pieces of any size (ScanInput:
  // after -format auto has told the form from the first bytes, kept till then). The run
  // and the workers are the caller's, and outlive FinishRun.
  void StartRun(const ReaderRun& run, RecordHandOff* workers);
  void Scan(const unsigned char* p, size_t n);
  void ScanInput(const unsigned char* p, size_t n);
  // -format auto, for a part of a file: the form told from the file's first bytes before
  // the part is looked for; returns the form the input is read in.
  InputFormat DecideFormAhead(const unsigned char* p, size_t n, bool atEnd);
  // Before the first byte: the records go to workers after all.
  void StartWorkers(RecordHandOff* workers);
  // Ends the input, finishing a record still open.
  void FinishRun();
  // After FinishRun: the whole input (not a part) was read in the default form and held
  // text, but not one header with a length and a name.
  bool HeldNoRecognisedHeader() const;
  // One record given whole by a program (the Python module's lists), in place of input
  // text: its name and its bases, read as a FASTA record of one sequence line would be.
  void TakeRecord(std::string_view name, std::string_view bases);
  // A worker's range, read in `form`, counted with its own counter, its lines built by its
  // own formatter.
  void ParseRange(const Options& options, InputFormat form, const unsigned char* p, size_t n, RangeFound& found,
                  Counter& counter, LineFormatter& lines);

 private:
  enum LineKind { kSkip, kHeader, kSequence, kFastaHeader, kFastaSequence, kFastqHeader, kFastqSequence, kFastqPlus,
                  kFastqQuality };
  enum InputForm { kDefaultForm, kFastaForm, kFastqForm };
  enum HeaderStep { kExpectGt, kBeforeNumber, kAfterSign, kInNumber, kBeforeName, kInName, kHeaderDone };

  void HeaderBytes(const unsigned char* p, size_t n);
  void FastaHeaderBytes(const unsigned char* p, size_t n);
  void Report(WarningKind kind, const std::string& first, uint64_t amount = 1);
  void NoteRecordName();
  void OpenRecord();
  void EndHeader();
  void WriteWindow(int64_t start, int64_t* counts);
  void WriteRecord(bool kept, int64_t length);
  void FinishRecord();
  void DropRecord();
  void SampleLetters(const unsigned char* p, size_t n);
  void TakeSequence(const unsigned char* p, size_t n);
  void TakeText(const unsigned char* p, size_t n);
  void SkipLine(unsigned char first);
  void StartFastqLine(unsigned char first);
  void StartLine(unsigned char first);
  void LineText(const unsigned char* p, size_t n);
  bool JoinLines(const unsigned char*& p, const unsigned char* end);
  void EndLine(bool endsWithLineFeed);
  void StartParser(InputForm form);
  uint64_t RecordBytes(const unsigned char* p, const unsigned char* end);
  bool MayHandOnRange(const unsigned char* p, const unsigned char* end);
  static const unsigned char* LastFastqStart(const unsigned char* p, const unsigned char* limit);
  const unsigned char* LastRecordStart(const unsigned char* p, const unsigned char* limit);
  const unsigned char* RangeEnd(const unsigned char* p, const unsigned char* end);
  void HandOnRange(const unsigned char* from, const unsigned char* to);
  void ChooseForm(const FormGuess& guess);
  // -format auto: the bytes kept so far scanned once they tell the form (always atEnd).
  void ScanSniffed(bool atEnd);
  static InputForm FormOf(InputFormat format) {
    return format == InputFormat::kFasta ? kFastaForm : format == InputFormat::kFastq ? kFastqForm : kDefaultForm;
  }
  static InputFormat FormatOf(InputForm form) {
    return form == kFastaForm ? InputFormat::kFasta : form == kFastqForm ? InputFormat::kFastq : InputFormat::kTvl;
  }

  static constexpr uint64_t kProteinSample = uint64_t{1} << 20;  // sequence bytes looked at for protein letters
  static constexpr uint64_t kOwnReadsAfter = uint64_t{1} << 20;  // bytes joined before the reader reads itself
  static constexpr uint64_t kShortRecord = 4096;  // records of fewer bytes on average go to workers in ranges

  std::unique_ptr<ReaderRun> run_;     // the reader's run (a worker's parser has none)
  RecordHandOff* workers_ = nullptr;   // with workers, where the records go
  const Options* options_ = nullptr;   // the run's, or the range's
  Kernels kernels_;                    // line ends are found with these
  InputForm form_ = kDefaultForm;      // -format, or the form it told
  bool atLineStart_ = true;
  LineKind lineKind_ = kSkip;
  bool lineCut_ = false;               // a zero byte ended the line's text; the rest of the line is ignored
  unsigned char hold_[2] = {};         // the last bytes of the line's text, held back for the line-end rule
  int holdLen_ = 0;
  bool awaitSequence_ = false;         // default form: a header was read, its sequence line comes next
  bool recordOpen_ = false;            // fasta form: a header was read, sequence lines follow
  HeaderStep headerStep_ = kExpectGt;
  std::string name_;                   // name of the current record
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
  int64_t seqBytes_ = 0;               // bases of the current record so far
  bool kept_ = true;                   // the current record belongs to this run's part (always, without -part)
  std::string windowName_;             // NAME:START-END of the window being written

  // Where records are counted and their lines built: the reader's own counter and the
  // writer's lines, or a worker's for its range.
  Counter* counter_ = nullptr;
  LineFormatter* lines_ = nullptr;
  Counter readerCounter_;
  WindowCounter readerWindows_;
  // With workers the reader's records go to batches; a worker parsing a range, and a run
  // without workers, count and write them here.
  bool batching_ = false;
  RangeFound* found_ = nullptr;        // the range a worker parses, or null
  // Warnings not counted at once: a range's, and the reader's once ranges were handed on
  // (those ranges' warnings come first).
  WarningTally* tally_ = nullptr;
  WarningTally heldWarnings_;          // the reader's, since the last range handed on
  // The reader's own share of the input, to tell whether records are short.
  uint64_t ownBytes_ = 0;
  uint64_t ownRecords_ = 0;
  const unsigned char* noRangeBefore_ = nullptr;  // in the block ending at noRangeEnd_, no range starts before this
  const unsigned char* noRangeEnd_ = nullptr;
  // -format auto: the first bytes, kept until they tell the form, then scanned.
  bool sniffing_ = false;
  std::vector<unsigned char> sniffed_;
  std::vector<unsigned char> joined_;  // FASTA's sequence lines joined
  bool readsOwn_ = false;              // the workers were told that the reader copies them
  uint64_t joinedBytes_ = 0;           // bytes of records over several lines joined
};
