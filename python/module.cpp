// The Python module's native part: runs the profile pass in a child process, so that a
// failure (which ends a run of the command line with its exit code) becomes an exception
// and never ends the interpreter, and hands the rows over as numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Tarvolin.h"
#include "kmer.h"
#include "profile.h"
#include "state.h"
#include "status.h"
#include "warnings.h"

namespace py = pybind11;

namespace {

int NewMemoryFile(const char* name) {
  const int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::string("Tarvolin: cannot create a memory file: ") + std::strerror(errno));
  return fd;
}

std::string ReadMemoryFile(int fd) {
  std::string out;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size > 0) {
    out.resize(static_cast<size_t>(size));
    size_t at = 0;
    while (at < out.size()) {
      const ssize_t n = ::pread(fd, out.data() + at, out.size() - at, static_cast<off_t>(at));
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    out.resize(at);
  }
  ::close(fd);
  return out;
}

// Ends the child with the run's status before anything of the interpreter's is torn down.
void LeaveChild(int status, void*) {
  std::fflush(nullptr);
  ::_exit(status);
}

[[noreturn]] void RunChild(std::vector<std::string> args, int rowsFd, int outFd, int errFd) {
  ::dup2(outFd, STDOUT_FILENO);
  ::dup2(errFd, STDERR_FILENO);
  ::on_exit(LeaveChild, nullptr);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (const std::optional<int> end = InitARGV(static_cast<int>(args.size()), argv.data())) std::exit(*end);
  ProfileRows(egFileSeq.c_str(), rowsFd);
  if (RunFailed()) {
    const Failure failure = TakeFailure();
    PrintFailure(failure);
    std::exit(failure.code);
  }
  PrintWarnings();
  std::exit(0);
}

struct ChildResult {
  int status = -1;
  std::string rows;
  std::string out;
  std::string err;
};

ChildResult RunProfile(const std::vector<std::string>& args) {
  const int rowsFd = NewMemoryFile("tarvolin-rows");
  const int outFd = NewMemoryFile("tarvolin-stdout");
  const int errFd = NewMemoryFile("tarvolin-stderr");
  std::fflush(nullptr);
  ChildResult r;
  {
    py::gil_scoped_release release;
    const pid_t pid = ::fork();
    if (pid == 0) RunChild(args, rowsFd, outFd, errFd);
    int status = 0;
    if (pid > 0) {
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
  }
  r.rows = ReadMemoryFile(rowsFd);
  r.out = ReadMemoryFile(outFd);
  r.err = ReadMemoryFile(errFd);
  return r;
}

// The index of k (1..6): for each column, its canonical k-mer and, unless it is a
// palindrome, the reverse complement.
std::vector<std::pair<std::string, std::string>> Columns(int k) {
  if (k < 1 || k > 6) throw py::value_error("-Error in parameter range! (k is 1 to 6)");
  egKMer = k;
  InitTVL("/dev/null");
  std::vector<std::pair<std::string, std::string>> columns;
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

// args: the command line after "Tarvolin" (without -index and -o). Returns names,
// lengths, matrix, k-mers and the warnings text; a failed run raises.
py::tuple Profile(std::vector<std::string> args, int k, bool counts) {
  std::vector<std::string> full = {"Tarvolin", "-index", "/dev/null", "-o", "/dev/null"};
  full.insert(full.end(), args.begin(), args.end());
  ChildResult r = RunProfile(full);
  if (r.status != 0) {
    // The error line, then its cause and any warnings (not the usage text).
    std::string message = r.out.substr(0, r.out.find('\n')) + "\n" + r.err;
    while (!message.empty() && message.back() == '\n') message.pop_back();
    if (r.status == 255) throw py::value_error(message);
    throw std::runtime_error(message.empty() ? "Tarvolin: the profile pass ended with status " + std::to_string(r.status)
                                             : message);
  }
  const auto columns = Columns(k);
  const size_t width = columns.size();
  const size_t valueSize = counts ? 8 : 4;
  py::list names;
  std::vector<int64_t> lengths;
  const char* p = r.rows.data();
  const char* end = p + r.rows.size();
  while (p < end) {
    uint32_t nameLength = 0;
    std::memcpy(&nameLength, p, 4);
    // A name that is not UTF-8 comes back as it was, its other bytes as surrogates.
    PyObject* name = PyUnicode_DecodeUTF8(p + 4, nameLength, "surrogateescape");
    if (name == nullptr) throw py::error_already_set();
    names.append(py::reinterpret_steal<py::str>(name));
    p += 4 + nameLength;
    int64_t length = 0;
    std::memcpy(&length, p, 8);
    lengths.push_back(length);
    p += 8 + width * valueSize;
  }
  const auto rows = static_cast<py::ssize_t>(py::len(names));
  py::array matrix = counts ? py::array(py::array_t<int64_t>({rows, static_cast<py::ssize_t>(width)}))
                            : py::array(py::array_t<float>({rows, static_cast<py::ssize_t>(width)}));
  auto* out = static_cast<char*>(matrix.mutable_data());
  p = r.rows.data();
  for (py::ssize_t row = 0; row < rows; ++row) {
    uint32_t nameLength = 0;
    std::memcpy(&nameLength, p, 4);
    p += 4 + nameLength + 8;
    std::memcpy(out + row * width * valueSize, p, width * valueSize);
    p += width * valueSize;
  }
  std::vector<std::string> kmers;
  for (const auto& c : columns) kmers.push_back(c.first);
  return py::make_tuple(names, py::array_t<int64_t>(static_cast<py::ssize_t>(lengths.size()), lengths.data()), matrix,
                        kmers, r.err);
}

}  // namespace

PYBIND11_MODULE(_tarvolin, m) {
  m.doc() = "Tarvolin's profile pass, run in a child process";
  m.def("profile", &Profile, py::arg("args"), py::arg("k"), py::arg("counts"));
  m.def("index", &Columns, py::arg("k"));
}
