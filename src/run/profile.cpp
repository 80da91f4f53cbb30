#include "run/profile.h"

#include <unistd.h>

#include <new>
#include <optional>
#include <system_error>

#include "format/rows.h"
#include "io/files.h"
#include "parse/sniff.h"
#include "report/warnings.h"
#include "run/batch_run.h"
#include "run/list.h"
#include "run/run.h"

namespace {

// An input with text in it but not one header of the default form would give an empty
// profile that looks like success: most often ordinary FASTA or FASTQ without -format.
void RequireRecognisedInput(Run& run) {
  if (run.reader.HeldNoRecognisedHeader())
    run.input.Fail("cannot read", kNoDefaultHeaderCause);
}

// A part's warnings count lines from where it starts: they are moved on to the file's own
// lines, which are counted only when a warning names one.
void NameFileLines(Run& run) {
  if (!NamesALine(run.warnings)) return;
  const int64_t before = run.input.LinesBeforePart();
  if (before <= 0) return;
  WarningTally moved;
  MergeWarnings(moved, run.warnings, static_cast<uint64_t>(before));
  run.warnings = std::move(moved);
}

void ScanInput(void* reader, const unsigned char* p, size_t n) { static_cast<RecordParser*>(reader)->ScanInput(p, n); }

void StartProgress(Run& run, uint64_t inputSize) {
  // Only the command line's own terminal: a program that collects the messages has none.
  run.progress.Start(inputSize, !run.options.messages && egMessageSink == nullptr && ::isatty(STDERR_FILENO) == 1);
}

// The pass over the input, once the output is open; stops early when the run fails.
void ReadRecords(Run& run) {
  StartReader(run);
  run.input.ReadAll(PlainSink{ScanInput, &run.reader});
  // A list's next input is counted by the same workers.
  if (!run.Failed()) FinishReader(run, run.inList);
  if (!run.Failed()) RequireRecognisedInput(run);
  if (!run.Failed()) NameFileLines(run);
}

// The input's path, for -columns file.
void UseInput(Run& run, const char* fi) {
  run.inputName = fi;
  run.writer.UseInput(&run.inputName);
}

// One input of a list, read into the run's output: its warnings come after those of the
// inputs before it, their lines named by its path.
void ReadListed(Run& run, const std::string& input) {
  WarningTally before = std::move(run.warnings);
  run.warnings = WarningTally{};
  run.bytesRead = 0;
  ReadRecords(run);
  // The rows of each input reach the program (or the arrays) before the next one starts.
  if (!run.Failed()) run.writer.Lines().Flush();
  run.bytesBefore += run.bytesRead;
  NameTheInput(run.warnings, input == "-" ? "standard input" : "'" + input + "'");
  MergeWarnings(before, run.warnings, 0);
  run.warnings = std::move(before);
}

// A run that failed: nothing it wrote stays, and no worker goes on.
void Abandon(Run& run) {
  run.workers.reset();
  // Rows go to a program: there is no index file of ours to remove.
  run.writer.Discard(!run.options.rows);
  run.input.Close();
  run.progress.End();
}

// The end of a pass: its output closed; false when the run failed (then nothing it wrote stays).
template <typename Close>
bool EndPass(Run& run, Close close) {
  if (!run.Failed()) close();
  if (run.Failed()) {
    Abandon(run);
    return false;
  }
  run.input.Close();
  run.progress.End();
  return true;
}

// The pass with its output opened and closed by the routines given; false when it failed
// (then nothing it wrote stays).
template <typename Open, typename Close>
bool Pass(Run& run, const char* fi, Open open, Close close) {
  UseInput(run, fi);
  const uint64_t inputSize = run.input.Open(fi);
  if (!run.Failed()) open();
  StartProgress(run, inputSize);
  if (!run.Failed()) ReadRecords(run);
  return EndPass(run, close);
}

// The pass over a list of inputs into one output, each read once, in turn, as a run of its
// own would read it; false when it failed (then nothing it wrote stays).
template <typename Open, typename Close>
bool ListPass(Run& run, const std::vector<std::string>& inputs, RowSink* rows, Open open, Close close) {
  ListShares shares;
  if (SharesOfList(run, inputs, shares)) {
    bool opened = false;
    for (size_t i = 0; i < inputs.size() && !run.Failed(); ++i) {
      if (shares.skip[i]) continue;
      run.share = shares.of[i];
      UseInput(run, inputs[i].c_str());
      run.input.Open(inputs[i].c_str());
      if (!run.Failed() && !opened) {
        open();
        StartProgress(run, shares.total);
        opened = true;
      }
      if (rows != nullptr && !run.Failed()) rows->StartInput(i);
      if (!run.Failed()) ReadListed(run, inputs[i]);
      run.input.Close();
    }
    // A part may hold none of the inputs: its output is there all the same, empty.
    if (!opened && !run.Failed()) open();
    if (!run.Failed()) run.names.WarnDuplicates(run.warnings);
  }
  return EndPass(run, close);
}

// What the run leaves its caller.
RunOutcome Result(Run& run) {
  RunOutcome result;
  run.Failed();
  result.failure = std::move(run.failure);
  result.warnings = std::move(run.warnings);
  result.records = run.writer.Lines().Written();
  result.indexError = run.writer.IndexError();
  return result;
}

constexpr char kMemoryLine[] = "-Error when allocating the memory!";

// A run made and driven by `pass`. Running out of memory anywhere in it (in a worker too:
// the pipeline hands a worker's exception to this thread), or a thread that cannot be
// started for want of it, fails the run like any other failure: nothing it wrote stays,
// and no exception leaves the engine.
template <typename Pass>
RunOutcome Guarded(const Options& options, Pass pass) {
  std::optional<Run> run;
  bool outOfMemory = false;
  try {
    run.emplace(options);
    pass(*run);
  } catch (const std::bad_alloc&) {
    outOfMemory = true;
  } catch (const std::system_error& e) {
    if (e.code() != std::errc::resource_unavailable_try_again) throw;
    outOfMemory = true;
  }
  if (!run) {
    RunOutcome outcome;
    KeepFailure(outcome.failure, kExitMemory, kMemoryLine);
    // Rows go to a program: there is no index file of ours to remove.
    if (!options.rows) DiscardOutput(kIndexSlot, -1);
    return outcome;
  }
  if (outOfMemory) {
    run->Fail(kExitMemory, kMemoryLine);
    Abandon(*run);
  }
  return Result(*run);
}

// A run writing a profile file: `pass` (one input's or a list's) given how to open and close
// it, the profile and the index put in place together when it succeeded.
template <typename PassOver>
RunOutcome ProfileRun(const Options& options, const char* fo, PassOver pass) {
  return Guarded(options, [&](Run& run) {
    if (pass(run, [&] { run.writer.OpenProfile(options, fo, run.Pool()); }, [&] { run.writer.CloseProfile(); })) {
      run.writer.PutInPlace();
      if (run.Failed()) run.writer.Discard(true);
    }
  });
}

// A run handing its rows to sink.
template <typename PassOver>
RunOutcome RowsRun(const Options& options, RowSink& sink, PassOver pass) {
  Options rows = options;
  rows.rows = true;
  return Guarded(rows, [&](Run& run) {
    pass(run, [&] { run.writer.OpenRows(rows, sink); }, [&] { run.writer.CloseRows(); });
  });
}

}  // namespace

RunOutcome RunProfile(const Options& options, const std::vector<std::string>& inputs, const char* fo) {
  return ProfileRun(options, fo, [&](Run& run, auto open, auto close) {
    run.inList = true;
    return ListPass(run, inputs, nullptr, open, close);
  });
}

RunOutcome RunRows(const Options& options, const std::vector<std::string>& inputs, RowSink& sink) {
  return RowsRun(options, sink, [&](Run& run, auto open, auto close) {
    run.inList = true;
    return ListPass(run, inputs, &sink, open, close);
  });
}

RunOutcome RunProfile(const Options& options, const char* fi, const char* fo) {
  return ProfileRun(options, fo, [&](Run& run, auto open, auto close) { return Pass(run, fi, open, close); });
}

RunOutcome RunRows(const Options& options, const char* fi, RowSink& sink) {
  return RowsRun(options, sink, [&](Run& run, auto open, auto close) { return Pass(run, fi, open, close); });
}

RunOutcome RunRows(const Options& options, const char* fi, int fd) {
  DescriptorRows sink(fd);
  return RunRows(options, fi, sink);
}

RunOutcome RunRecordRows(const Options& options, const std::vector<RecordText>& records, int fd) {
  DescriptorRows sink(fd);
  return RunRecordRows(options, records, sink);
}

RunOutcome RunRecordRows(const Options& options, const std::vector<RecordText>& records, RowSink& sink) {
  Options rows = options;
  rows.rows = true;
  rows.format = InputFormat::kFasta;
  rows.parts = rows.part = 1;
  return Guarded(rows, [&](Run& run) {
    run.writer.OpenRows(rows, sink);
    if (!run.Failed()) {
      StartReader(run);
      for (const RecordText& r : records) {
        if (run.Failed()) break;
        run.reader.TakeRecord(r.name, r.bases);
      }
      if (!run.Failed()) FinishReader(run);
    }
    if (!run.Failed()) run.writer.CloseRows();
    if (run.Failed()) Abandon(run);
  });
}
