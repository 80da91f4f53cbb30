// The Python module's native part: runs the engine in this process, on a thread of its
// own, and reads the rows it writes through a pipe as they come, so that a profile can be
// taken whole or in blocks. The engine's settings and tables are one per process: runs
// take turns. A failure comes back as a status with its messages, never ends the process.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Tarvolin.h"
#include "kmer.h"
#include "state.h"
#include "status.h"

namespace py = pybind11;

namespace {

std::mutex gEngine;  // held by the run in progress

// The threads reading a stream of rows not yet finished: the engine waits for them to read
// on, so such a thread asking for another run would wait for itself.
std::mutex gReadersMutex;
std::vector<std::thread::id> gReaders;

void RefuseWhileReading() {
  std::lock_guard<std::mutex> lock(gReadersMutex);
  for (const auto& id : gReaders)
    if (id == std::this_thread::get_id())
      throw std::runtime_error("Tarvolin: this thread is still reading an iter_profiles(); finish or close it first");
}

// The messages of the run in progress (under gEngine).
struct Messages {
  std::string out;
  std::string err;
};
Messages* gMessages = nullptr;

void Collect(MessageStream stream, const std::string& text) {
  (stream == kMessageOut ? gMessages->out : gMessages->err) += text;
}

// The index of k (1..6): for each column, its canonical k-mer and, unless it is a
// palindrome, the reverse complement.
std::vector<std::pair<std::string, std::string>> Columns(int k) {
  if (k < 1 || k > 6) throw py::value_error("-Error in parameter range!\nTarvolin: -k takes 1 to 6, not '" + std::to_string(k) + "'");
  RefuseWhileReading();
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(gEngine);
  egKMer = k;
  InitTVL("/dev/null");
  std::vector<std::pair<std::string, std::string>> columns;
  if (TakeFailure().code != 0) return columns;
  for (const int id : egColumns) {
    rvID = id;
    ID2KMer();
    KMerRC();
    const std::string kmer(rvKMer, static_cast<size_t>(k));
    const std::string rc(rvKMerRC, static_cast<size_t>(k));
    columns.emplace_back(kmer, rc == kmer ? "" : rc);
  }
  return columns;
}

// One run: the engine writes binary rows (name length, name, length, a value per column)
// into a pipe from its thread; Read takes them in blocks.
class RowStream {
 public:
  RowStream(std::vector<std::string> args, size_t width, bool counts)
      : rowValues_(width * (counts ? 8 : 4)), width_(width), counts_(counts) {
    RefuseWhileReading();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("Tarvolin: cannot make a pipe: ") + std::strerror(errno));
    readFd_ = fds[0];
    const int writeFd = fds[1];
    args.insert(args.begin(), "Tarvolin");
    {
      std::lock_guard<std::mutex> lock(gReadersMutex);
      gReaders.push_back(reader_);
    }
    thread_ = std::thread([this, args = std::move(args), writeFd]() mutable { Run(std::move(args), writeFd); });
  }

  ~RowStream() { Close(); }

  // Up to n rows (every row left when n is 0): (names, lengths, matrix); no rows at the end.
  py::tuple Read(size_t n) {
    std::vector<std::string> names;
    std::vector<int64_t> lengths;
    std::vector<char> values;
    {
      py::gil_scoped_release release;
      while (n == 0 || names.size() < n) {
        if (!TakeRow(names, lengths, values) && !Fill()) break;
      }
    }
    py::list pyNames;
    for (const std::string& name : names) {
      // A name that is not UTF-8 comes back as it was, its other bytes as surrogates.
      PyObject* text = PyUnicode_DecodeUTF8(name.data(), static_cast<py::ssize_t>(name.size()), "surrogateescape");
      if (text == nullptr) throw py::error_already_set();
      pyNames.append(py::reinterpret_steal<py::str>(text));
    }
    const auto rows = static_cast<py::ssize_t>(names.size());
    const auto width = static_cast<py::ssize_t>(width_);
    py::array matrix = counts_ ? py::array(py::array_t<int64_t>({rows, width})) : py::array(py::array_t<float>({rows, width}));
    if (!values.empty()) std::memcpy(matrix.mutable_data(), values.data(), values.size());
    return py::make_tuple(pyNames, py::array_t<int64_t>(rows, lengths.data()), matrix);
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
    // Rows no longer wanted (the reader closed its end) end the run as a write error.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Messages messages;
    {
      std::lock_guard<std::mutex> lock(gEngine);
      gMessages = &messages;
      egMessageSink = Collect;
      status_ = ProfileToRows(static_cast<int>(args.size()), argv.data(), writeFd, &failure_);
      egMessageSink = nullptr;
      gMessages = nullptr;
    }
    ::close(writeFd);
    out_ = std::move(messages.out);
    err_ = std::move(messages.err);
  }

  void Close() {
    if (readFd_ >= 0) ::close(readFd_);
    readFd_ = -1;
    if (thread_.joinable()) {
      py::gil_scoped_release release;
      thread_.join();
    }
    std::lock_guard<std::mutex> lock(gReadersMutex);
    for (auto it = gReaders.begin(); it != gReaders.end(); ++it)
      if (*it == reader_) {
        gReaders.erase(it);
        break;
      }
    reader_ = std::thread::id();
  }

  // Reads more of the pipe; false at its end.
  bool Fill() {
    if (readFd_ < 0) return false;
    if (at_ > 0) {
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(at_));
      at_ = 0;
    }
    const size_t had = buffer_.size();
    buffer_.resize(had + (size_t{1} << 20));
    ssize_t got = 0;
    do {
      got = ::read(readFd_, buffer_.data() + had, buffer_.size() - had);
    } while (got < 0 && errno == EINTR);
    buffer_.resize(had + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    return got > 0;
  }

  // Moves one whole row from the buffer; false when it does not hold one yet.
  bool TakeRow(std::vector<std::string>& names, std::vector<int64_t>& lengths, std::vector<char>& values) {
    const size_t left = buffer_.size() - at_;
    if (left < 4) return false;
    uint32_t nameLength = 0;
    std::memcpy(&nameLength, buffer_.data() + at_, 4);
    const size_t row = 4 + nameLength + 8 + rowValues_;
    if (left < row) return false;
    const char* p = buffer_.data() + at_;
    names.emplace_back(p + 4, nameLength);
    int64_t length = 0;
    std::memcpy(&length, p + 4 + nameLength, 8);
    lengths.push_back(length);
    values.insert(values.end(), p + 4 + nameLength + 8, p + row);
    at_ += row;
    return true;
  }

  std::thread::id reader_ = std::this_thread::get_id();  // the thread that reads the rows
  int readFd_ = -1;
  std::thread thread_;
  std::vector<char> buffer_;  // bytes read from the pipe: buffer_[at_, size) not yet taken
  size_t at_ = 0;
  const size_t rowValues_;
  const size_t width_;
  const bool counts_;
  int status_ = 0;
  Failure failure_;
  std::string out_;
  std::string err_;
};

}  // namespace

PYBIND11_MODULE(_tarvolin, m) {
  m.doc() = "Tarvolin's engine, run in this process";
  m.def("index", &Columns, py::arg("k"));
  py::class_<RowStream>(m, "RowStream")
      .def(py::init<std::vector<std::string>, size_t, bool>(), py::arg("args"), py::arg("width"), py::arg("counts"))
      .def("read", &RowStream::Read, py::arg("rows"))
      .def("finish", &RowStream::Finish);
}
