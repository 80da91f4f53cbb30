#include "profile.h"

#include "input.h"
#include "output.h"
#include "progress.h"
#include "records.h"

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

int TVL(const char* fi, const char* fo) {
  const uint64_t inputSize = OpenInput(fi);
  OpenProfile(fo);
  StartRecords();
  StartProgress(inputSize);
  ReadAllInput(ScanInput);
  FinishRecords();
  RequireRecognisedInput();
  CloseProfile();
  CloseInput();
  EndProgress();
  PutOutputsInPlace();
  return 0;
}

int ProfileRows(const char* fi, int fd) {
  const uint64_t inputSize = OpenInput(fi);
  OpenRows(fd);
  StartRecords();
  StartProgress(inputSize);
  ReadAllInput(ScanInput);
  FinishRecords();
  RequireRecognisedInput();
  CloseRows();
  CloseInput();
  EndProgress();
  return 0;
}
