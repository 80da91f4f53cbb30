/*
 * Turns a run's rows into one .npy matrix or a .npz archive. Start leaves room for the matrix
 * header, Take splits the incoming bytes into rows and writes their values out in batches, and
 * Finish fills in the header once the row count is known. For a .npz, names, lengths and tallies
 * gather in memory meanwhile and follow the matrix as further members. The calls must come in that
 * order, with Finish once at the end.
 */
#include "format/numpy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "model/options.h"

namespace {

// Bytes gathered before a write; the matrix, the names and the file paths all go out in batches of
// about this size.
constexpr size_t kPendingBytes = size_t{1} << 20;

// The bytes of a UTF-8 character led by b, and the range its second byte must be in (the
// rest are 0x80..0xBF); 0 for a byte that leads none.
int Lead(unsigned char b, unsigned char& low, unsigned char& high) {
  low = 0x80;
  high = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) {
    // A second byte below 0xA0 would spell a character under U+0800, which two bytes already hold;
    // 0xF0 below has the same rule for U+10000.
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;  // no surrogates
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;  // up to U+10FFFF
    return 4;
  }
  return 0;
}

// A view of v's own memory, valid only while v is unchanged. The arrays are declared "<i8", so
// this relies on a little-endian machine.
std::string_view Bytes(const std::vector<int64_t>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size() * sizeof(int64_t)};
}

}  // namespace

// Callers pass null first to size the buffer, then call again to fill it; nothing is written after
// the last character. The bytes 41 C3 A9 FF give three: U+0041, U+00E9, U+DCFF.
size_t NameCharacters(std::string_view name, char32_t* out) {
  size_t n = 0;
  const auto put = [&](char32_t c) {
    if (out != nullptr) out[n] = c;
    ++n;
  };
  for (size_t i = 0; i < name.size();) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      put(b);
      ++i;
      continue;
    }
    unsigned char low = 0;
    unsigned char high = 0;
    const int length = Lead(b, low, high);
    // The longest start of a character that is valid: what Python's decoder calls invalid.
    size_t valid = 1;
    // For E2 82 41 this stops at 41 with valid at 2: E2 and 82 are escaped one by one and 41 is
    // read afresh as a letter. A byte that leads nothing leaves valid at 1, so the outer loop
    // still advances.
    while (length != 0 && valid < static_cast<size_t>(length) && i + valid < name.size()) {
      const auto c = static_cast<unsigned char>(name[i + valid]);
      if (c < (valid == 1 ? low : 0x80) || c > (valid == 1 ? high : 0xBF)) break;
      ++valid;
    }
    if (length != 0 && valid == static_cast<size_t>(length)) {
      // The shift keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. C3 A9
      // becomes 3 << 6 | 0x29, which is U+00E9.
      char32_t c = b & (0x7F >> length);
      for (size_t j = 1; j < valid; ++j) c = c << 6 | (static_cast<unsigned char>(name[i + j]) & 0x3F);
      put(c);
    } else {
      for (size_t j = 0; j < valid; ++j) put(0xDC00 + static_cast<unsigned char>(name[i + j]));
    }
    i += valid;
  }
  return n;
}

NumpyProfile::NumpyProfile(const Options& options, OutputForm form, int fd, const std::string* input)
    : layout_(RowLayoutOf(options)),
      assembler_(layout_),
      form_(form),
      values_(options.values),
      kmers_(options.Space().kmers),
      out_(fd),
      zip_(out_),
      input_(input) {
  // Lengths are written whatever the fields, and file paths have their own member, so neither
  // enters fields_.
  for (const FieldKind f : options.fields) {
    if (f == FieldKind::kFile) fileField_ = true;
    else if (f != FieldKind::kLength) fields_.push_back(f);
  }
  // The rows carry the fields only when asked (RowFields), whatever the options otherwise.
  if (!layout_.fields) fields_.clear();
}

bool NumpyProfile::Start() {
  // The threshold is tested after each row, so one row beyond it is the most that pending_ holds
  // and it never has to grow.
  pending_.reserve(kPendingBytes + layout_.ValueBytes());
  if (form_ == OutputForm::kNpy) return out_.Write(std::string(kNpyHeaderRoom, ' '));
  return zip_.Begin("matrix.npy", kNpyHeaderRoom);
}

void NumpyProfile::KeepRow(const RowView& row) {
  ++rows_;
  pending_.insert(pending_.end(), row.values, row.values + layout_.ValueBytes());
  if (form_ == OutputForm::kNpy) return;
  names_.append(row.name);
  nameEnds_.push_back(names_.size());
  // Most names are ASCII: a character a byte.
  const bool ascii = std::none_of(row.name.begin(), row.name.end(), [](char c) { return (c & 0x80) != 0; });
  widest_ = std::max(widest_, ascii ? row.name.size() : NameCharacters(row.name, nullptr));
  lengths_.push_back(row.length);
  if (fileField_) {
    const std::string file = input_ != nullptr ? *input_ : std::string();
    // Only the latest path is compared, so inputs a, a, b, a store a, b, a with indices 0, 0, 1,
    // 2.
    if (files_.empty() || files_.back() != file) files_.push_back(file);
    fileOf_.push_back(static_cast<uint32_t>(files_.size() - 1));
  }
  if (fields_.empty()) return;
  int64_t t[3];
  std::memcpy(t, row.fields, sizeof t);
  tallies_.insert(tallies_.end(), t, t + 3);
}

bool NumpyProfile::WriteMatrix() {
  const bool written = form_ == OutputForm::kNpy ? out_.Write(pending_.data(), pending_.size())
                                                 : zip_.Add(pending_.data(), pending_.size());
  pending_.clear();
  return written;
}

bool NumpyProfile::Take(const char* rows, size_t n) {
  bool written = true;
  assembler_.Feed(rows, n, [&](const RowView& row) {
    KeepRow(row);
    if (pending_.size() >= kPendingBytes) written = WriteMatrix();
    return written;
  });
  return written;
}

bool NumpyProfile::Array(std::string_view name, std::string_view descr, const std::vector<uint64_t>& shape,
                         std::string_view data) {
  // The member is built whole in memory, header and data together; the names and paths are
  // streamed in chunks instead.
  return zip_.Member(std::string(name) + ".npy", NpyHeader(descr, shape).append(data));
}

// The names as numpy's fixed-width unicode: each its characters, zeros after them.
bool NumpyProfile::WriteIdentifiers() {
  const std::string head = NpyHeader("<U" + std::to_string(widest_), {rows_});
  if (!zip_.Begin("identifiers.npy") || !zip_.Add(head.data(), head.size())) return false;
  std::vector<char32_t> chunk;
  // With a widest name of 100 characters a chunk holds 2621 rows; the minimum of 1 serves names
  // too wide for the batch size.
  const size_t perChunk = std::max<size_t>(1, kPendingBytes / (4 * widest_));
  uint64_t from = 0;
  for (uint64_t r = 0; r < rows_; r += perChunk) {
    const uint64_t to = std::min<uint64_t>(rows_, r + perChunk);
    // Zeroing the chunk each time pads short names and clears the previous chunk's characters.
    chunk.assign((to - r) * widest_, 0);
    for (uint64_t i = r; i < to; ++i) {
      const std::string_view name(names_.data() + from, nameEnds_[i] - from);
      NameCharacters(name, chunk.data() + (i - r) * widest_);
      from = nameEnds_[i];
    }
    if (!zip_.Add(reinterpret_cast<const char*>(chunk.data()), chunk.size() * sizeof(char32_t))) return false;
  }
  return zip_.End();
}

// The arrays after the matrix: names, lengths, column names, values, fields.
bool NumpyProfile::WriteBeside() {
  if (!WriteIdentifiers() || !Array("lengths", "<i8", {rows_}, Bytes(lengths_))) return false;
  size_t longest = 1;
  for (const std::string& kmer : kmers_) longest = std::max(longest, kmer.size());
  std::u32string kmers(kmers_.size() * longest, U'\0');
  for (size_t c = 0; c < kmers_.size(); ++c) std::copy(kmers_[c].begin(), kmers_[c].end(), kmers.begin() + c * longest);
  const std::string_view kmerBytes(reinterpret_cast<const char*>(kmers.data()), kmers.size() * sizeof(char32_t));
  if (!Array("kmers", "<U" + std::to_string(longest), {kmers_.size()}, kmerBytes)) return false;
  const std::string valuesWord = NameOf(values_);
  const std::u32string word(valuesWord.begin(), valuesWord.end());
  // The empty shape makes this a zero-dimensional array holding a single string.
  if (!Array("values", "<U" + std::to_string(word.size()), {},
             {reinterpret_cast<const char*>(word.data()), word.size() * sizeof(char32_t)}))
    return false;
  for (const FieldKind f : fields_) {
    std::vector<int64_t> ints;
    std::vector<float> gc;
    for (uint64_t r = 0; r < rows_; ++r) {
      const int64_t* t = tallies_.data() + 3 * r;
      if (f == FieldKind::kGc)  // as the table prints it: the quotient in double, then float
        gc.push_back(t[0] == 0 ? std::numeric_limits<float>::quiet_NaN()
                               : static_cast<float>(static_cast<double>(t[1]) / static_cast<double>(t[0])));
      else
        ints.push_back(f == FieldKind::kN ? lengths_[r] - t[0] : t[2]);
    }
    const bool written =
        f == FieldKind::kGc
            ? Array("gc", "<f4", {rows_}, {reinterpret_cast<const char*>(gc.data()), gc.size() * sizeof(float)})
            : Array(f == FieldKind::kN ? "n" : "counted", "<i8", {rows_}, Bytes(ints));
    if (!written) return false;
  }
  return !fileField_ || WriteFiles();
}

// -columns file: each row's input path, as numpy's fixed-width unicode.
bool NumpyProfile::WriteFiles() {
  size_t widest = 1;
  for (const std::string& f : files_) widest = std::max(widest, NameCharacters(f, nullptr));
  std::vector<std::u32string> wide;
  for (const std::string& f : files_) {
    std::u32string w(widest, U'\0');
    NameCharacters(f, w.data());
    wide.push_back(std::move(w));
  }
  const std::string head = NpyHeader("<U" + std::to_string(widest), {rows_});
  if (!zip_.Begin("file.npy") || !zip_.Add(head.data(), head.size())) return false;
  std::u32string chunk;
  for (uint64_t r = 0; r < rows_; ++r) {
    chunk += wide[fileOf_[r]];
    // The second condition sends the remainder after the last row; without rows the member is its
    // header alone.
    if (chunk.size() * sizeof(char32_t) >= kPendingBytes || r + 1 == rows_) {
      if (!zip_.Add(reinterpret_cast<const char*>(chunk.data()), chunk.size() * sizeof(char32_t))) return false;
      chunk.clear();
    }
  }
  return zip_.End();
}

bool NumpyProfile::Finish() {
  // The rows still below the threshold go out first, since the header can only be completed after
  // the matrix data.
  if (!WriteMatrix()) return false;
  const std::string head =
      NpyHeader(layout_.counts ? "<i8" : "<f4", {rows_, static_cast<uint64_t>(layout_.columns)}, kNpyHeaderRoom);
  if (form_ == OutputForm::kNpy) return out_.WriteAt(head, 0);
  return zip_.End(head) && WriteBeside() && zip_.Finish();
}
