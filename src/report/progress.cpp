#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "state.h"

uint64_t egBytesRead;
uint64_t egRecordsWritten;

namespace {

bool gProgressOn;         // standard error is a terminal: the line is shown there
uint64_t gInputTotal;     // size of the input when it is a regular file, else 0
std::chrono::steady_clock::time_point gProgressStart;
std::chrono::steady_clock::time_point gProgressShown;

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

void ShowProgress(bool force) {
  if (!gProgressOn) return;
  const auto now = std::chrono::steady_clock::now();
  if (!force && now - gProgressShown < std::chrono::milliseconds(250)) return;
  gProgressShown = now;
  const double seconds = std::chrono::duration<double>(now - gProgressStart).count();
  char done[32];
  char total[32];
  char rate[32];
  FormatBytes(done, sizeof done, static_cast<double>(egBytesRead));
  FormatBytes(rate, sizeof rate, seconds > 0 ? static_cast<double>(egBytesRead) / seconds : 0.0);
  char line[160];
  int len = 0;
  if (gInputTotal > 0) {
    FormatBytes(total, sizeof total, static_cast<double>(gInputTotal));
    len = std::snprintf(line, sizeof line, "\rTarvolin: %s of %s (%.0f%%), %llu records, %s/s\033[K", done, total,
                        100.0 * static_cast<double>(egBytesRead) / static_cast<double>(gInputTotal),
                        static_cast<unsigned long long>(egRecordsWritten), rate);
  } else {
    len = std::snprintf(line, sizeof line, "\rTarvolin: %s, %llu records, %s/s\033[K", done,
                        static_cast<unsigned long long>(egRecordsWritten), rate);
  }
  // The display is a courtesy: a failed write to the terminal changes nothing.
  if (len > 0) (void)!::write(STDERR_FILENO, line, std::min(static_cast<size_t>(len), sizeof line - 1));
}

void StartProgress(uint64_t inputTotal) {
  // Only the command line's own terminal: a program that collects the messages has none.
  gProgressOn = egMessageSink == nullptr && ::isatty(STDERR_FILENO) == 1;
  egBytesRead = 0;
  egRecordsWritten = 0;
  gInputTotal = inputTotal;
  gProgressStart = std::chrono::steady_clock::now();
  gProgressShown = gProgressStart;
}

void EndProgress() {
  if (gProgressOn) (void)!::write(STDERR_FILENO, "\r\033[K", 4);
  gProgressOn = false;
}
