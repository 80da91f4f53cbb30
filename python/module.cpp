// The Python module's native part: the engine run in this process. A profile's run is a
// RowStream (row_stream.h): its options read from their words, its rows straight into numpy.
// The whole command line (`tarvolin profile`) is the program's own run, with its settings.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/Tarvolin.h"
#include "engine.h"
#include "model/space.h"
#include "row_stream.h"

namespace py = pybind11;

namespace {

// The index of a set of k (1..6 each) on one strand or both, in the order of the identifiers
// or (alpha) of the names: for each column, its k-mer and, for a pooled pair, the reverse complement ("" for a palindrome or a forward k-mer).
std::vector<std::pair<std::string, std::string>> Columns(const std::vector<int>& ks, bool forward, bool alpha) {
  const std::string refused = std::string(kRefusedLine) + "\nTarvolin: ";
  unsigned mask = 0;
  for (const int k : ks) {
    if (k < 1 || k > 6) throw py::value_error(refused + "-k takes 1 to 6, not '" + std::to_string(k) + "'");
    mask |= 1u << k;
  }
  if (mask == 0) throw py::value_error(refused + "-k is required");
  std::vector<std::pair<std::string, std::string>> columns;
  for (const std::string& kmer : KmerSpace::Of(mask, forward, alpha).kmers) {
    std::string rc(kmer.rbegin(), kmer.rend());
    for (char& c : rc) c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : 'C';
    columns.emplace_back(kmer, forward || rc == kmer ? "" : rc);
  }
  return columns;
}

// A float32 profile's values as a table prints them and a NumPy file of the command line
// holds them: each read back from its "%.5f" text, by the engine's own rule.
py::array_t<float> AsPrintedValues(const py::array_t<float, py::array::c_style | py::array::forcecast>& values) {
  py::array_t<float> printed(values.request().shape);
  const float* from = values.data();
  float* to = printed.mutable_data();
  const auto n = static_cast<size_t>(values.size());
  {
    py::gil_scoped_release release;
    for (size_t i = 0; i < n; ++i) to[i] = AsPrinted(from[i]);
  }
  return printed;
}

// The command line's settings are the process's: one whole command line at a time.
std::mutex gCommandLine;

// The whole command line, as the program runs it (its messages on this process's standard
// output and error, its signal handling); returns the exit status.
int CommandLine(std::vector<std::string> args) {
  args.insert(args.begin(), "Tarvolin");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  py::gil_scoped_release release;
  std::lock_guard<std::mutex> lock(gCommandLine);
  const int status = TarvolinMain(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  return status & 0xFF;
}

}  // namespace

PYBIND11_MODULE(_tarvolin, m) {
  using tarvolin_python::RowStream;
  m.doc() = "Tarvolin's engine, run in this process";
  m.def("index", &Columns, py::arg("ks"), py::arg("forward") = false, py::arg("alpha") = false);
  m.def("command_line", &CommandLine, py::arg("args"));
  m.def("as_printed", &AsPrintedValues, py::arg("values"));
  py::class_<RowStream>(m, "RowStream")
      .def(py::init<const tarvolin_python::Words&, std::optional<std::string>, std::optional<tarvolin_python::Records>,
                    std::optional<std::vector<std::string>>, size_t, size_t>(),
           py::arg("words"), py::arg("path") = py::none(), py::arg("records") = py::none(), py::arg("paths") = py::none(),
           py::arg("reserve") = RowStream::kReservedBytes, py::arg("fail_placing") = 0)
      .def("read", &RowStream::Read, py::arg("rows"))
      .def("starts", &RowStream::Starts)
      .def("finish", &RowStream::Finish);
}
