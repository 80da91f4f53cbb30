#include "profile.h"

#include "input.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "records.h"
#include "status.h"
#include "threads.h"

namespace {

// An input with text in it but not one header of the default form would give an empty
// profile that looks like success: most often ordinary FASTA or FASTQ without -format.
void RequireRecognisedInput() {
  if (HeldNoRecognisedHeader())
    FailInput("cannot read",
              "no header has the form '>LENGTH|NAME'; for ordinary FASTA use -format fasta, for FASTQ "
              "-format fastq, or -format auto to tell the form from the input");
}

}  // namespace

namespace {

// The pass over the input, once the output is open; stops early when the run fails.
void ReadRecords(const Options& options, uint64_t inputSize) {
  StartRecords(options);
  StartProgress(inputSize);
  ReadAllInput(options, ScanInput);
  if (!RunFailed()) FinishRecords();
  if (!RunFailed()) RequireRecognisedInput();
}

// A run that failed: nothing it wrote stays, and no worker goes on.
void Abandon() {
  AbandonWorkers();
  DiscardOutputs();
  CloseInput();
}

}  // namespace

namespace {

// The pass with its output opened and closed by the routines given; false when it failed
// (then nothing it wrote stays).
template <typename Open, typename Close>
bool Pass(const Options& options, const char* fi, Open open, Close close) {
  const uint64_t inputSize = OpenInput(fi);
  if (!RunFailed()) open();
  if (!RunFailed()) ReadRecords(options, inputSize);
  if (!RunFailed()) close();
  if (RunFailed()) {
    Abandon();
    return false;
  }
  CloseInput();
  EndProgress();
  return true;
}

}  // namespace

bool RunProfile(const Options& options, const char* fi, const char* fo) {
  if (!Pass(options, fi, [&] { OpenProfile(options, fo); }, CloseProfile)) return false;
  PutOutputsInPlace();
  if (RunFailed()) DiscardOutputs();
  return !RunFailed();
}

bool RunRows(const Options& options, const char* fi, int fd) {
  Options rows = options;
  rows.rows = true;
  return Pass(rows, fi, [&] { OpenRows(rows, fd); }, CloseRows);
}

bool RunRecordRows(const Options& options, const std::vector<RecordText>& records, int fd) {
  Options rows = options;
  rows.rows = true;
  rows.format = InputFormat::kFasta;
  rows.parts = rows.part = 1;
  OpenRows(rows, fd);
  if (!RunFailed()) {
    StartRecords(rows);
    for (const RecordText& r : records) {
      if (RunFailed()) break;
      TakeRecord(r.name, r.bases);
    }
    if (!RunFailed()) FinishRecords();
  }
  if (!RunFailed()) CloseRows();
  if (RunFailed()) {
    AbandonWorkers();
    DiscardOutputs();
    return false;
  }
  return true;
}

int TVL(const char* fi, const char* fo) {
  RunProfile(OptionsFromSettings(), fi, fo);
  return 0;
}

int ProfileRows(const char* fi, int fd) {
  RunRows(OptionsFromSettings(), fi, fd);
  return 0;
}
