#include "profile.h"

#include "input.h"
#include "output.h"
#include "progress.h"
#include "records.h"

int TVL(const char* fi, const char* fo) {
  const uint64_t inputSize = OpenInput(fi);
  OpenProfile(fo);
  StartRecords();
  StartProgress(inputSize);
  ReadAllInput(ScanBytes);
  FinishRecords();
  CloseProfile();
  CloseInput();
  EndProgress();
  return 0;
}
