/*
 * Turns the text of an input list into an ordered vector of paths, then checks that vector against
 * the run's other settings. ReadInputList appends to list.inputs and InputListCause only reads it,
 * so the reading has to come first. A failed read is told by false and errno, a refused list by a
 * sentence for the user.
 */
#include "cli/input_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool ReadInputList(InputList& list) {
  const bool fromStdin = list.path == "-";
  const int fd = fromStdin ? STDIN_FILENO : ::open(list.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Closing the file may change errno, so the read's own error is kept across it for the
      // caller.
      const int error = errno;
      if (!fromStdin) ::close(fd);
      errno = error;
      if (n < 0) return false;
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t last = end;
    // "a.fa\r\n" gives "a.fa"; a line of "\r" alone shrinks to nothing and is dropped below.
    if (last > at && text[last - 1] == '\r') --last;
    if (last > at) list.inputs.push_back(text.substr(at, last - at));
    at = end + 1;
  }
  return true;
}

std::string InputListCause(const InputList& list, int64_t parts, bool fileColumn) {
  const std::string named = list.path == "-" ? "standard input" : "'" + list.path + "'";
  if (list.inputs.empty()) return "-input-list " + named + " names no input";
  int stdinEntries = 0;
  for (const std::string& input : list.inputs) {
    // A list read from standard input has used that stream up, so even one "-" in it is refused;
    // otherwise the second "-" is.
    if (input == "-" && (list.path == "-" || ++stdinEntries > 1))
      return "-input-list names standard input ('-') " +
             std::string(list.path == "-" ? "while the list itself is read from it" : "more than once");
    struct stat st {};
    // A path that stat cannot reach passes this test; only one known not to be regular is refused.
    if (parts > 1 && (input == "-" || (::stat(input.c_str(), &st) == 0 && !S_ISREG(st.st_mode))))
      return "-part needs every input of -input-list to be a regular file: standard input or a pipe cannot be split ('" +
             input + "')";
    // A tab would cut the table's line in two fields.
    if (fileColumn && input.find('\t') != std::string::npos)
      return "-columns file cannot write the path '" + input + "': it holds a tab";
  }
  return "";
}
