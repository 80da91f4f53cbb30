/*
 * Runs the engine with the command line's settings and carries the outcome back into the globals
 * that main reads. The entry points return 0 even when the run failed, so the caller has to ask
 * RunFailed.
 */
#include "classic/tvl.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/message.h"
#include "classic/kmer.h"
#include "classic/state.h"
#include "io/files.h"
#include "io/npy.h"
#include "model/options.h"
#include "report/warnings.h"

void KeepResult(RunOutcome result, const char* fo) {
  if (result.indexError != 0) {
    // IndexFailed takes its reason from errno, so the saved number is put back right before the
    // call.
    errno = result.indexError;
    IndexNotPlaced();
    // A profile written in place (standard output, a device) is there already.
    struct stat st {};
    const bool old = ::stat(fo, &st) == 0;
    if (std::strcmp(fo, "-") != 0 && ReplacedThroughTemporary(fo))
      EmitMessage(kMessageErr, std::string("Tarvolin: '") + fo +
                                   (old ? "' was not replaced either, so the old profile and index still match\n"
                                        : "' was not written either, so no profile stands beside the old index\n"));
  }
  const Failure& f = result.failure;
  // IndexNotPlaced sets only egIndexFailed, so a failure of the run itself still decides the exit
  // code.
  if (f.code != 0) Fail(f.code, f.errorLine.c_str(), f.cause, f.osError, f.path);
  MergeWarnings(egWarnings, result.warnings, 0);
  egRecordsWritten = result.records;
}

namespace {

Options ProfileOptions(const char* fo) {
  Options options = OptionsFromSettings();
  // The profile's name tells its form; standard output is text.
  if (std::strcmp(fo, "-") != 0) options.output = OutputFormFor(fo);
  return options;
}

}  // namespace

int TVL(const char* fi, const char* fo) {
  KeepResult(RunProfile(ProfileOptions(fo), fi, fo), fo);
  return 0;
}

int TVLList(const std::vector<std::string>& inputs, const char* fo) {
  KeepResult(RunProfile(ProfileOptions(fo), inputs, fo), fo);
  return 0;
}

int ProfileRows(const char* fi, int fd) {
  // The name "-" keeps KeepResult from reporting on a profile file, since the rows go to fd.
  KeepResult(RunRows(OptionsFromSettings(), fi, fd), "-");
  return 0;
}
