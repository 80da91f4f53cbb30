// The run's reader and a worker's reader of ranges: each chooses its sink once, when it
// starts, and reads through the one record reader.
#include <memory>

#include "base/settings.h"
#include "model/options.h"
#include "parse/parts.h"
#include "parse/records.h"
#include "report/warnings.h"

void RecordParser::StartRun(const ReaderRun& run, RecordHandOff* workers) {
  run_ = std::make_unique<ReaderRun>(run);
  const Options& options = run.options;
  lone_.Start(*run_, reader_.Current());
  sink_ = &lone_;
  reader_.StartInput(options, RecordReader::FormOf(options.format), lone_, run_->warnings);
  if (workers != nullptr) StartWorkers(workers);
  sniffing_ = options.format == InputFormat::kAuto;
  sniffed_.clear();
}

void RecordParser::StartWorkers(RecordHandOff* workers) {
  handOff_.Start(*run_, reader_, *workers);
  sink_ = &handOff_;
  reader_.UseSink(handOff_);
}

void RecordParser::FinishRun() {
  if (sniffing_) ScanSniffed(true);
  reader_.FinishInput();
  sink_->EndInput(run_->lines, run_->warnings);
  reader_.WarnOfProtein(run_->warnings);
}

bool RecordParser::HeldNoRecognisedHeader() const {
  // A part is judged with the whole input, or parts could fail where the whole succeeds.
  const WarningTally& w = run_->warnings;
  return reader_.form() == RecordReader::kDefaultForm && run_->partByOffset.whole && !w.restrictedSeen &&
         WarningCount(w, kWarnUnusableHeader) + WarningCount(w, kWarnSkippedLine) > 0;
}

void RangeParser::Parse(const Options& options, InputFormat form, const unsigned char* p, size_t n,
                        RangeFound& found, Counter& counter, LineFormatter& lines) {
  sink_.Start(options, found, counter, lines);
  reader_.StartRange(options, RecordReader::FormOf(form), sink_, found.warnings);
  reader_.Scan(p, n);
  // The range ends at a header line: it ends an open FASTA record.
  reader_.FinishOpenRecord();
  found.lines = reader_.LineNumber();
}
