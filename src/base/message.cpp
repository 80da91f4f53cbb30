/*
 * Hands each message to the sink, or to the process's own streams when none is set.
 */
#include "base/message.h"

#include <unistd.h>

#include <cstdio>

MessageSink egMessageSink = nullptr;

void EmitMessage(MessageStream stream, const std::string& text) {
  if (egMessageSink != nullptr) return egMessageSink(stream, text);
  if (stream == kMessageErr) {
    // Buffered output goes first, as write bypasses stdio.
    std::fflush(stdout);
    (void)!::write(STDERR_FILENO, text.data(), text.size());
    return;
  }
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}
