// The progress display: one line on standard error while it is a terminal, erased at the end.
#pragma once

#include <chrono>
#include <cstdint>

class Progress {
 public:
  // Starts the display when `on` (standard error is the command line's terminal);
  // inputTotal is the input's size, 0 if unknown.
  void Start(uint64_t inputTotal, bool on);
  // Redraws the line, at most every 250 ms unless forced: bytes read so far (compressed
  // bytes for compressed input) and profile lines written.
  void Show(bool force, uint64_t bytesRead, uint64_t records);
  // Erases the line; called before any message and at the end of the run.
  void End();

 private:
  bool on_ = false;
  uint64_t inputTotal_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point shown_;
};
