// The Python module's native part: runs the engine in this process, on a thread of its
// own, and reads the rows it writes through a pipe as they come, so that a profile can be
// taken whole or in blocks. Each run holds its own state, so runs from several threads go on
// at once; only reading their command lines into the process's settings takes turns. A
// failure comes back as a status with its messages, never ends the process. While rows are
// awaited the interpreter's signal handlers run every few tens of milliseconds: one that
// raises (Ctrl-C's KeyboardInterrupt) stops the run and the exception goes to the caller.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/status.h"
#include "cli/Tarvolin.h"
#include "model/options.h"
#include "model/space.h"
#include "report/warnings.h"
#include "run/profile.h"
#include "spec/state.h"

namespace py = pybind11;

namespace {

std::mutex gEngine;  // held while a command line is read into the process's settings

// The messages of the command line being read (under gEngine).
struct Messages {
  std::string out;
  std::string err;
};
Messages* gMessages = nullptr;

void Collect(MessageStream stream, const std::string& text) {
  (stream == kMessageOut ? gMessages->out : gMessages->err) += text;
}

// The index of a set of k (1..6 each) on one strand or both: for each column, its k-mer
// and, for a pooled pair, the reverse complement ("" for a palindrome or a forward k-mer).
std::vector<std::pair<std::string, std::string>> Columns(const std::vector<int>& ks, bool forward) {
  unsigned mask = 0;
  for (const int k : ks) {
    if (k < 1 || k > 6)
      throw py::value_error("-Error in parameter range!\nTarvolin: -k takes 1 to 6, not '" + std::to_string(k) + "'");
    mask |= 1u << k;
  }
  if (mask == 0) throw py::value_error("-Error in parameter range!\nTarvolin: -k is required");
  std::vector<std::pair<std::string, std::string>> columns;
  for (const std::string& kmer : KmerSpace::Of(mask, forward).kmers) {
    std::string rc(kmer.rbegin(), kmer.rend());
    for (char& c : rc) c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : 'C';
    columns.emplace_back(kmer, forward || rc == kmer ? "" : rc);
  }
  return columns;
}

// How often the interpreter's signal handlers run while rows are awaited: Ctrl-C stops a
// run well within half a second.
constexpr int kSignalCheckMs = 50;

// Signals that the interpreter handles, and SIGPIPE, are kept from the engine's threads:
// they reach a thread of the interpreter (the one awaiting rows wakes at once), and no read
// or write of the engine is cut short by them. Rows no longer wanted (the reader closed its
// end) then end the run as a write error, not by SIGPIPE.
template <typename Body>
std::thread EngineThread(Body body) {
  sigset_t engine, before;
  sigemptyset(&engine);
  for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGCHLD, SIGWINCH})
    sigaddset(&engine, sig);
  pthread_sigmask(SIG_BLOCK, &engine, &before);
  std::thread thread(std::move(body));  // its mask is the one set now, and so its workers'
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread;
}

// Rows' names, one after the other: a string per name would cost more than the names.
struct Names {
  std::string bytes;
  std::vector<size_t> ends;
  size_t size() const { return ends.size(); }
};

// One run: the engine writes binary rows (name length, name, length, a value per column)
// into a pipe from its thread; Read takes them in blocks.
class RowStream {
 public:
  // records: (name, bases) pairs profiled in place of the input named in args.
  // fields: each row carries its ACGT bases, G or C bases and k-mers counted.
  RowStream(std::vector<std::string> args, size_t width, bool counts, bool fields,
            std::optional<std::vector<std::pair<std::string, std::string>>> records)
      : rowValues_(width * (counts ? 8 : 4)), rowFields_(fields ? 24 : 0), width_(width), counts_(counts),
        records_(std::move(records)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("Tarvolin: cannot make a pipe: ") + std::strerror(errno));
    readFd_ = fds[0];
    const int writeFd = fds[1];
    // A wide pipe lets the engine run ahead while rows are taken (the system may refuse).
    (void)::fcntl(writeFd, F_SETPIPE_SZ, 1 << 20);
    args.insert(args.begin(), "Tarvolin");
    thread_ = EngineThread([this, args = std::move(args), writeFd]() mutable { Run(std::move(args), writeFd); });
  }

  ~RowStream() { Close(); }

  // Up to n rows (every row left when n is 0): (names, lengths, matrix, fields: per row its
  // ACGT bases, G or C bases and k-mers counted, or None); no rows at the end.
  // The matrix is filled where it lies: when it must grow, numpy's resize moves large
  // arrays by remapping their pages, so the rows are not copied again.
  py::tuple Read(size_t n) {
    Names names;
    size_t capacity = n != 0 ? n : 4096;
    py::array matrix = NewMatrix(capacity);
    py::array_t<int64_t> lengths(static_cast<py::ssize_t>(capacity));
    py::array_t<int64_t> fields(std::vector<py::ssize_t>{static_cast<py::ssize_t>(rowFields_ != 0 ? capacity : 0), 3});
    char* values = static_cast<char*>(matrix.mutable_data());
    int64_t* length = lengths.mutable_data();
    int64_t* field = fields.mutable_data();
    {
      py::gil_scoped_release release;
      while (n == 0 || names.size() < n) {
        if (names.size() == capacity) {
          py::gil_scoped_acquire acquire;
          capacity *= 2;
          Resize(matrix, capacity);
          lengths.attr("resize")(capacity, py::arg("refcheck") = false);
          if (rowFields_ != 0) fields.attr("resize")(py::make_tuple(capacity, 3), py::arg("refcheck") = false);
          values = static_cast<char*>(matrix.mutable_data());
          length = lengths.mutable_data();
          field = fields.mutable_data();
        }
        const size_t row = names.size();
        if (!TakeRow(names, length + row, field + 3 * row, values + row * rowValues_) && !Fill()) break;
      }
    }
    if (interrupted_) {
      // The handler's exception (KeyboardInterrupt) is the caller's once the run has ended.
      py::error_already_set raised;
      Close();
      throw raised;
    }
    Resize(matrix, names.size());
    lengths.attr("resize")(names.size(), py::arg("refcheck") = false);
    if (rowFields_ != 0) fields.attr("resize")(py::make_tuple(names.size(), 3), py::arg("refcheck") = false);
    py::list pyNames(static_cast<py::ssize_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
      // A name that is not UTF-8 comes back as it was, its other bytes as surrogates.
      const size_t from = i == 0 ? 0 : names.ends[i - 1];
      PyObject* text = PyUnicode_DecodeUTF8(names.bytes.data() + from, static_cast<py::ssize_t>(names.ends[i] - from),
                                            "surrogateescape");
      if (text == nullptr) throw py::error_already_set();
      PyList_SET_ITEM(pyNames.ptr(), static_cast<py::ssize_t>(i), text);
    }
    return py::make_tuple(pyNames, lengths, matrix, rowFields_ != 0 ? py::object(fields) : py::object(py::none()));
  }

  // Waits for the end of the run: (status, error text, warnings text, errno, path).
  py::tuple Finish() {
    Close();
    std::string message;
    if (status_ != 0) {
      // The error line, then its cause and any warnings (not the usage text).
      message = out_.substr(0, out_.find('\n')) + "\n" + err_;
      while (!message.empty() && message.back() == '\n') message.pop_back();
    }
    return py::make_tuple(status_, message, status_ == 0 ? err_ : std::string(), failure_.osError, failure_.path);
  }

 private:
  void Run(std::vector<std::string> args, int writeFd) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Messages messages;
    Options options;
    WarningTally warnings;
    std::optional<int> refused;
    std::string input;
    {
      // The command line is read into the process's settings: one at a time.
      std::lock_guard<std::mutex> lock(gEngine);
      gMessages = &messages;
      egMessageSink = Collect;
      refused = CheckProgramLine(static_cast<int>(args.size()), argv.data(), options, warnings);
      input = egFileSeq;
      egMessageSink = nullptr;
      gMessages = nullptr;
    }
    if (refused) {
      status_ = *refused;
    } else {
      // The run itself holds all its state: runs from several threads go on at once.
      options.stop = &stop_;
      options.messages = [&messages](MessageStream stream, const std::string& text) {
        (stream == kMessageOut ? messages.out : messages.err) += text;
      };
      std::vector<RecordText> records;
      if (records_) {
        records.reserve(records_->size());
        for (const auto& [name, bases] : *records_) records.push_back({name, bases});
      }
      RunOutcome outcome = records_ ? RunRecordRows(options, records, writeFd) : RunRows(options, input.c_str(), writeFd);
      MergeWarnings(warnings, outcome.warnings, 0);
      failure_ = std::move(outcome.failure);
      status_ = failure_.code;
      // As the command line says it: the error line, the warnings, then the cause.
      if (status_ != 0) messages.out += failure_.errorLine + "\n";
      messages.err += TakeWarningText(warnings);
      if (status_ != 0 && !failure_.cause.empty()) messages.err += failure_.cause + "\n";
    }
    ::close(writeFd);
    out_ = std::move(messages.out);
    err_ = std::move(messages.err);
  }

  // Ends the run (at its next block when it is not over) and waits for its thread.
  void Close() {
    stop_ = true;
    if (readFd_ >= 0) ::close(readFd_);
    readFd_ = -1;
    if (thread_.joinable()) {
      py::gil_scoped_release release;
      thread_.join();
    }
  }

  // Reads more of the pipe after what is left in the buffer; false at its end.
  bool Fill() {
    if (readFd_ < 0) return false;
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    // A row longer than the buffer (a very long name) makes it grow.
    if (end_ == buffer_.size()) buffer_.resize(std::max<size_t>(size_t{1} << 20, 2 * buffer_.size()));
    if (!AwaitRows()) {
      interrupted_ = true;
      return false;
    }
    ssize_t got = 0;
    do {
      got = ::read(readFd_, buffer_.data() + end_, buffer_.size() - end_);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    end_ += static_cast<size_t>(got);
    return true;
  }

  // Waits (without the GIL) until the pipe has bytes or has ended, running the signal
  // handlers every kSignalCheckMs and when a signal wakes the wait; false when one raised
  // (its exception is set).
  bool AwaitRows() {
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= nextCheck_) {
        nextCheck_ = now + std::chrono::milliseconds(kSignalCheckMs);
        py::gil_scoped_acquire acquire;
        if (PyErr_CheckSignals() != 0) return false;
      }
      pollfd ready{readFd_, POLLIN, 0};
      const int n = ::poll(&ready, 1, kSignalCheckMs);
      if (n > 0 || (n < 0 && errno != EINTR)) return true;  // read() takes the bytes, or says why not
      if (n < 0) nextCheck_ = now;                          // a signal: its handler runs now
    }
  }

  py::array NewMatrix(size_t rows) const {
    const auto shape = std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(width_)};
    return counts_ ? py::array(py::array_t<int64_t>(shape)) : py::array(py::array_t<float>(shape));
  }

  void Resize(py::array& matrix, size_t rows) const {
    matrix.attr("resize")(py::make_tuple(rows, width_), py::arg("refcheck") = false);
  }

  // Moves one whole row from the buffer, its values to `values`; false when the buffer
  // does not hold one yet.
  bool TakeRow(Names& names, int64_t* length, int64_t* fields, char* values) {
    const size_t left = end_ - begin_;
    if (left < 4) return false;
    uint32_t nameLength = 0;
    std::memcpy(&nameLength, buffer_.data() + begin_, 4);
    const size_t row = 4 + nameLength + 8 + rowFields_ + rowValues_;
    if (left < row) return false;
    const char* p = buffer_.data() + begin_;
    names.bytes.append(p + 4, nameLength);
    names.ends.push_back(names.bytes.size());
    std::memcpy(length, p + 4 + nameLength, 8);
    if (rowFields_ != 0) std::memcpy(fields, p + 4 + nameLength + 8, rowFields_);
    std::memcpy(values, p + 4 + nameLength + 8 + rowFields_, rowValues_);
    begin_ += row;
    return true;
  }

  int readFd_ = -1;
  std::thread thread_;
  std::vector<char> buffer_;  // bytes read from the pipe: buffer_[begin_, end_) not yet taken
  size_t begin_ = 0;
  size_t end_ = 0;
  const size_t rowValues_;
  const size_t rowFields_;
  const size_t width_;
  const bool counts_;
  const std::optional<std::vector<std::pair<std::string, std::string>>> records_;
  std::atomic<bool> stop_{false};  // the run ends at its next block (options.stop)
  bool interrupted_ = false;       // a signal's handler raised while rows were awaited
  std::chrono::steady_clock::time_point nextCheck_{};  // when the signal handlers run next
  int status_ = 0;
  Failure failure_;
  std::string out_;
  std::string err_;
};

// The whole command line, as the program runs it (its messages on this process's standard
// output and error, its signal handling); returns the exit status.
int CommandLine(std::vector<std::string> args) {
  args.insert(args.begin(), "Tarvolin");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(gEngine);
  const int status = TarvolinMain(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  return status & 0xFF;
}

}  // namespace

PYBIND11_MODULE(_tarvolin, m) {
  m.doc() = "Tarvolin's engine, run in this process";
  m.def("index", &Columns, py::arg("ks"), py::arg("forward") = false);
  m.def("command_line", &CommandLine, py::arg("args"));
  py::class_<RowStream>(m, "RowStream")
      .def(py::init<std::vector<std::string>, size_t, bool, bool,
                    std::optional<std::vector<std::pair<std::string, std::string>>>>(),
           py::arg("args"), py::arg("width"), py::arg("counts"), py::arg("fields") = false,
           py::arg("records") = py::none())
      .def("read", &RowStream::Read, py::arg("rows"))
      .def("finish", &RowStream::Finish);
}
