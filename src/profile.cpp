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

int ProfileRows(const char* fi, int fd) {
  const uint64_t inputSize = OpenInput(fi);
  OpenRows(fd);
  StartRecords();
  StartProgress(inputSize);
  ReadAllInput(ScanBytes);
  FinishRecords();
  CloseRows();
  CloseInput();
  EndProgress();
  return 0;
}
