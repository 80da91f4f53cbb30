// The rows a run hands a program in place of text lines, and where they go. A row: the
// name's length (uint32) and bytes, the length in bases (int64); with -columns beyond length
// the ACGT bases, G or C bases and k-mers counted of the largest k (int64 each); then a value
// per column: the float printed in text (for a NumPy file, read back from its text), or with
// -values count the int64 count. The writer
// of the rows (LineFormatter) and their reader (the Python module) both go by this header.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

struct Options;

struct RowLayout {
  size_t columns = 0;
  bool counts = false;  // int64 values (-values count), else float
  bool fields = false;  // the three fields are carried

  static constexpr size_t kNameBytes = 4;
  static constexpr size_t kLengthBytes = 8;
  size_t FieldBytes() const { return fields ? 3 * sizeof(int64_t) : 0; }
  size_t ValueBytes() const { return columns * (counts ? sizeof(int64_t) : sizeof(float)); }
  // A row whose name has `name` bytes.
  size_t RowBytes(size_t name) const { return kNameBytes + name + kLengthBytes + FieldBytes() + ValueBytes(); }
};

// The rows of a run with these options.
RowLayout RowLayoutOf(const Options& options);

// One row read back, pointing into the bytes it was read from (unaligned).
struct RowView {
  std::string_view name;
  int64_t length = 0;
  const char* fields = nullptr;  // FieldBytes() bytes
  const char* values = nullptr;  // ValueBytes() bytes
};

// Writes a row's name and length at p; returns where its fields (or values) go.
inline char* StartRow(char* p, std::string_view name, int64_t length) {
  const auto nameLength = static_cast<uint32_t>(name.size());
  std::memcpy(p, &nameLength, RowLayout::kNameBytes);
  std::memcpy(p + RowLayout::kNameBytes, name.data(), name.size());
  p += RowLayout::kNameBytes + name.size();
  std::memcpy(p, &length, RowLayout::kLengthBytes);
  return p + RowLayout::kLengthBytes;
}

// The row at p when [p, end) holds it whole: its end, having filled row; else null.
inline const char* ReadRow(const RowLayout& layout, const char* p, const char* end, RowView& row) {
  const auto left = static_cast<size_t>(end - p);
  if (left < RowLayout::kNameBytes) return nullptr;
  uint32_t nameLength = 0;
  std::memcpy(&nameLength, p, RowLayout::kNameBytes);
  if (left < layout.RowBytes(nameLength)) return nullptr;
  row.name = std::string_view(p + RowLayout::kNameBytes, nameLength);
  p += RowLayout::kNameBytes + nameLength;
  std::memcpy(&row.length, p, RowLayout::kLengthBytes);
  row.fields = p + RowLayout::kLengthBytes;
  row.values = row.fields + layout.FieldBytes();
  return row.values + layout.ValueBytes();
}

// Where a run's rows go, in input order, as they are written: a row may be cut between two
// takes. Take returns false when no more rows are wanted (errno saying why): the run then
// fails as when its output cannot be written.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual bool Take(const char* rows, size_t bytes) = 0;
  // `count` whole rows whose bytes stay where they are until Place is called on them or the
  // run settles: a sink that PlacesLater may read them then, on the thread that calls Place
  // (a worker's: one thread pulling every row out of the others' caches would hold the run
  // back). Any other sink takes them at once.
  virtual bool PlacesLater() const { return false; }
  virtual bool TakeLasting(const char* rows, size_t bytes, size_t count) {
    (void)count;
    return Take(rows, bytes);
  }
  // The bytes [from, to) are about to be reused: every lasting row in them is placed first.
  // Called from any thread, with the run going on.
  virtual void Place(const char* from, const char* to) { (void)from, (void)to; }
  // Every lasting row is placed: none of their bytes is read after this returns.
  virtual void Settle() {}
  // A list's inputs: the rows taken from now on are those of input `index` (0-based; an input
  // a part holds nothing of is passed over), the rows before it all taken already.
  virtual void StartInput(size_t index) { (void)index; }
};

// Rows written to a descriptor (the caller's, left open).
class DescriptorRows final : public RowSink {
 public:
  explicit DescriptorRows(int fd) : fd_(fd) {}
  bool Take(const char* rows, size_t bytes) override;

 private:
  int fd_;
};

// Whole rows from the bytes of successive takes: a row cut between two is kept until the
// rest of it comes.
class RowAssembler {
 public:
  explicit RowAssembler(const RowLayout& layout) : layout_(layout) {}

  // Whether a row cut short waits for the rest of its bytes.
  bool Holding() const { return !kept_.empty(); }

  // Calls each(const RowView&) for every row completed by [p, p + n), in order; false as
  // soon as each does.
  template <typename Each>
  bool Feed(const char* p, size_t n, Each&& each) {
    const char* const end = p + n;
    if (!kept_.empty() && !FeedKept(p, end, each)) return false;
    while (p < end) {
      RowView row;
      const char* next = ReadRow(layout_, p, end, row);
      if (next == nullptr) {
        kept_.assign(p, end);
        return true;
      }
      if (!each(row)) return false;
      p = next;
    }
    return true;
  }

 private:
  // Completes the row kept from the bytes at p (moved past those it takes), if they suffice.
  template <typename Each>
  bool FeedKept(const char*& p, const char* end, Each& each) {
    const auto take = [&](size_t want) {
      const size_t n = std::min(want - std::min(want, kept_.size()), static_cast<size_t>(end - p));
      kept_.insert(kept_.end(), p, p + n);
      p += n;
      return kept_.size() >= want;
    };
    if (!take(RowLayout::kNameBytes)) return true;
    uint32_t nameLength = 0;
    std::memcpy(&nameLength, kept_.data(), RowLayout::kNameBytes);
    if (!take(layout_.RowBytes(nameLength))) return true;
    RowView row;
    ReadRow(layout_, kept_.data(), kept_.data() + kept_.size(), row);
    const bool more = each(row);
    kept_.clear();
    return more;
  }

  RowLayout layout_;
  std::vector<char> kept_;  // the start of a row cut short
};
