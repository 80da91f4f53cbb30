/*
 * Keeps a status line on standard error that redraws itself in place. Start sets the switch, the
 * total and both clocks. Show returns at once while the switch is off; otherwise it builds the
 * text in stack buffers and sends it with one write. End wipes the line and turns the switch off,
 * so later calls to Show draw nothing until the next Start.
 */
#include "report/progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>


namespace {

// Steps are of 1000, not 1024: 1234567 is divided twice and prints as "1.2 MB". The bound on u
// keeps the index inside kUnits, so larger values stay in TB.
void FormatBytes(char* out, size_t size, double bytes) {
  static const char* const kUnits[] = {"B", "kB", "MB", "GB", "TB"};
  int u = 0;
  while (bytes >= 1000.0 && u < 4) {
    bytes /= 1000.0;
    ++u;
  }
  std::snprintf(out, size, u == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[u]);
}

}  // namespace

void Progress::Show(bool force, uint64_t bytesRead, uint64_t records) {
  if (!on_) return;
  const auto now = std::chrono::steady_clock::now();
  // Start sets shown_ to the start time, so the first unforced line appears no sooner than 250 ms
  // into the run.
  if (!force && now - shown_ < std::chrono::milliseconds(250)) return;
  shown_ = now;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  char done[32];
  char total[32];
  char rate[32];
  FormatBytes(done, sizeof done, static_cast<double>(bytesRead));
  FormatBytes(rate, sizeof rate, seconds > 0 ? static_cast<double>(bytesRead) / seconds : 0.0);
  char line[160];
  int len = 0;
  // A total of 0 means unknown; this branch also keeps the percentage from dividing by zero.
  if (inputTotal_ > 0) {
    FormatBytes(total, sizeof total, static_cast<double>(inputTotal_));
    // The carriage return goes back to the line's start and \033[K clears what a longer earlier
    // text left behind. snprintf returns the length it wanted, hence the min before the write.
    len = std::snprintf(line, sizeof line, "\rTarvolin: %s of %s (%.0f%%), %llu records, %s/s\033[K", done, total,
                        100.0 * static_cast<double>(bytesRead) / static_cast<double>(inputTotal_),
                        static_cast<unsigned long long>(records), rate);
  } else {
    len = std::snprintf(line, sizeof line, "\rTarvolin: %s, %llu records, %s/s\033[K", done,
                        static_cast<unsigned long long>(records), rate);
  }
  // The display is a courtesy: a failed write to the terminal changes nothing.
  if (len > 0) (void)!::write(STDERR_FILENO, line, std::min(static_cast<size_t>(len), sizeof line - 1));
}

void Progress::Start(uint64_t inputTotal, bool on) {
  on_ = on;
  inputTotal_ = inputTotal;
  start_ = std::chrono::steady_clock::now();
  shown_ = start_;
}

void Progress::End() {
  if (on_) (void)!::write(STDERR_FILENO, "\r\033[K", 4);
  on_ = false;
}
