#include "row_memory.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvolin_python {

namespace {

constexpr size_t kPage = 4096;
constexpr size_t kHugePage = size_t{2} << 20;

size_t Pages(size_t bytes) { return (bytes + kPage - 1) / kPage * kPage; }

// A mapping handed to numpy: unmapped when its array goes.
struct Mapping {
  void* data;
  size_t size;
};

}  // namespace

RowMemory::~RowMemory() {
  if (data_ != nullptr) ::munmap(data_, reserved_);
}

// Address space costs no memory, but a limit on it (ulimit -v) counts it: an eighth of
// that at most, and less when the system refuses.
void RowMemory::Reserve(size_t bytes) {
  if (data_ != nullptr) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    bytes = std::min<size_t>(bytes, limit.rlim_cur / 8);
  for (bytes = Pages(bytes); bytes >= kPage; bytes = Pages(bytes / 2)) {
    void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) continue;
    // Large rows are written once, in order: a page of 2 MiB costs one fault where 4 KiB
    // pages cost 512 (the system may say no, and then small pages serve).
    if (bytes >= kHugePage) (void)::madvise(p, bytes, MADV_HUGEPAGE);
    data_ = static_cast<char*>(p);
    reserved_ = bytes;
    return;
  }
}

bool RowMemory::GrowsInPlace(size_t bytes) const { return Pages(bytes) <= reserved_; }

void RowMemory::Grow(size_t bytes) {
  bytes = Pages(bytes);
  if (bytes <= size_) return;
  if (bytes <= reserved_) {
    if (::mprotect(data_ + size_, bytes - size_, PROT_READ | PROT_WRITE) != 0) throw std::bad_alloc();
    size_ = bytes;
    return;
  }
  // Past the reservation: what is left of it goes, and the memory may move.
  if (reserved_ > size_) ::munmap(data_ + size_, reserved_ - size_);
  void* p = data_ == nullptr || size_ == 0 ? MAP_FAILED : ::mremap(data_, size_, bytes, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) {
    // New memory (or pages whose protections were set apart, which mremap may refuse).
    p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p != MAP_FAILED && size_ > 0) {
      std::memcpy(p, data_, size_);
      ::munmap(data_, size_);
    }
  }
  if (p == MAP_FAILED) {
    if (size_ == 0) data_ = nullptr;
    reserved_ = size_;
    throw std::bad_alloc();
  }
  if (bytes >= kHugePage) (void)::madvise(p, bytes, MADV_HUGEPAGE);
  data_ = static_cast<char*>(p);
  size_ = reserved_ = bytes;
}

void RowMemory::Populate(size_t from, size_t to) const {
  from = from / kPage * kPage;
  to = std::min(Pages(to), size_);
  // Systems before Linux 5.14 refuse it: the writer then makes the pages as it goes.
  if (from < to) (void)::madvise(data_ + from, to - from, MADV_POPULATE_WRITE);
}

bool RowMemory::StreamIn(char* to, const char* from, size_t n) {
#if defined(__SSE2__)
  const size_t head = std::min(n, (16 - reinterpret_cast<uintptr_t>(to) % 16) % 16);
  std::memcpy(to, from, head);
  size_t at = head;
  for (; at + 16 <= n; at += 16)
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + at), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
  std::memcpy(to + at, from + at, n - at);
  return true;
#else
  (void)to, (void)from, (void)n;
  return false;
#endif
}

void RowMemory::Fence() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

py::capsule RowMemory::Handed(size_t bytes) {
  // What lies beyond the rows goes back to the system now.
  const size_t keep = Pages(bytes);
  if (keep < reserved_ && ::munmap(data_ + keep, reserved_ - keep) == 0) size_ = reserved_ = keep;
  auto* mapping = new Mapping{data_, reserved_};
  data_ = nullptr;
  size_ = reserved_ = 0;
  return py::capsule(mapping, [](void* m) {
    auto* held = static_cast<Mapping*>(m);
    ::munmap(held->data, held->size);
    delete held;
  });
}

}  // namespace tarvolin_python
