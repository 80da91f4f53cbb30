// The profile's writer: the file (or standard output, or the rows for a program) that the
// writer's lines go to, synced and put in place at the end of a run that succeeded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "format/output.h"
#include "io/compress.h"

class NumpyProfile;
struct Failure;
struct Options;
class RowSink;

class ProfileWriter {
 public:
  // A failure to write is kept in *failure.
  explicit ProfileWriter(Failure& failure);
  ~ProfileWriter();
  ProfileWriter(const ProfileWriter&) = delete;
  ProfileWriter& operator=(const ProfileWriter&) = delete;

  // The writer's lines: the reader's without workers, and the batches' in order.
  LineFormatter& Lines() { return lines_; }
  // The input's path, for -columns file (the caller's, read as rows are written): every
  // row written after a change is the new input's.
  void UseInput(const std::string* path);

  // Opens the profile for writing (beside the old one, which stays until the new one is
  // complete), and writes the header row of a table.
  // A compressed profile is compressed on the threads of pool (the run's; null: its own).
  void OpenProfile(const Options& options, const char* fo, ThreadPool* pool = nullptr);
  // In place of a profile file: rows for a program, handed to sink (format/rows.h).
  void OpenRows(const Options& options, RowSink& sink);
  // Writes what is buffered and closes the profile ("-": standard output).
  void CloseProfile();
  void CloseRows();
  // The lines' bytes go to the profile (dropped once the run has failed). Lasting bytes, of
  // `lines` whole lines, stay where they are until their rows are placed (RowSink::TakeLasting).
  void Write(const char* p, size_t n, uint64_t lines = 0, bool lasting = false);
  // The sink of rows that places lasting rows later, if any (read by the workers while the
  // rows are open; set only while none works). Its rows are settled before the bytes they
  // lie in go.
  RowSink* Placer() const { return placer_; }
  // At the end of a run that succeeded: the index, then the profile, replace their files.
  // When the index cannot, neither does the profile, and IndexError says why (errno).
  void PutInPlace();
  int IndexError() const { return indexError_; }
  // A run that failed: the temporaries go (the index's too, with index), and the old files
  // stay as they were.
  void Discard(bool index);

 private:
  void Start(const Options& options, int fd);
  bool WriteBytes(const char* p, size_t n);
  void FailWith(const char* what, const char* reason = nullptr);

  Failure& failure_;
  LineFormatter lines_;
  const std::string* input_ = nullptr;
  int fd_ = -1;
  std::string path_;
  // The profile's bytes written, and those whose write-back to disk was started: the sync
  // at the end then waits for the last few MiB only, not for the whole file.
  uint64_t written_ = 0;
  uint64_t writebackFrom_ = 0;
  int indexError_ = 0;
  bool rows_ = false;          // rows for a program (the Python module) in place of text
  RowSink* rowSink_ = nullptr; // where they go while the run writes them
  RowSink* placer_ = nullptr;  // rowSink_ when it places rows later
  Compressor compressor_;      // a file named .gz, .bgz or .zst is written compressed
  std::string compressed_;
  std::unique_ptr<NumpyProfile> numpy_;  // a profile named .npz or .npy: NumPy's arrays of the rows
};
