// Memory for one array of rows, mapped by the module: it grows by remapping its pages (the
// rows are never copied, nor the new part zeroed as numpy's resize does), its pages can be
// made ahead of the engine by the interpreter's thread, and at the end they become a numpy
// array's, freed with it.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace tarvolin_python {

namespace py = pybind11;

class RowMemory {
 public:
  RowMemory() = default;
  ~RowMemory();
  RowMemory(const RowMemory&) = delete;
  RowMemory& operator=(const RowMemory&) = delete;

  // Address space for `bytes`, taken before the first Grow (as much of it as the system
  // allows, maybe none): growth within it leaves the memory where it is, so that other
  // threads may go on writing into it meanwhile.
  void Reserve(size_t bytes);
  bool GrowsInPlace(size_t bytes) const;
  // Room for `bytes` (never less than now); the memory may move when that is past what was
  // reserved. Throws std::bad_alloc when the system has no room.
  void Grow(size_t bytes);
  char* Data() const { return data_; }
  // Makes the pages of bytes [from, to) now, so that the writer of the rows does not wait
  // for them (by the thread that grows the memory: it does not move meanwhile).
  void Populate(size_t from, size_t to) const;
  size_t Size() const { return size_; }
  // Copies n bytes to offset `at`. Past the first few MiB they bypass the cache: a large
  // matrix is written once and not read back by this thread, and the bytes come from the
  // caches of the threads that made them. Fence() makes such writes seen by other threads.
  void CopyIn(size_t at, const char* from, size_t n) {
    if (at < kCachedBytes || !StreamIn(data_ + at, from, n)) std::memcpy(data_ + at, from, n);
  }
  static void Fence();
  // The first `bytes` as a numpy array of this shape and type (T: float or int64_t), which
  // from now on owns them.
  template <typename T>
  py::array Array(const std::vector<py::ssize_t>& shape, size_t bytes) {
    if (bytes == 0) return py::array_t<T>(shape);
    const T* data = reinterpret_cast<T*>(data_);
    const py::capsule owner = Handed(bytes);
    return py::array(py::dtype::of<T>(), shape, data, owner);
  }

 private:
  static constexpr size_t kCachedBytes = size_t{4} << 20;
  // False where the processor has no such stores (the caller copies instead).
  static bool StreamIn(char* to, const char* from, size_t n);
  py::capsule Handed(size_t bytes);

  char* data_ = nullptr;
  size_t size_ = 0;      // bytes that can be written
  size_t reserved_ = 0;  // bytes of address space mapped from data_ (at least size_)
};

}  // namespace tarvolin_python
