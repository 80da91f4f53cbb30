/*
 * Turns option words into enum values and back, with one constant table per enum. Reading a word
 * searches the table from its first row; naming a value uses the value itself as the row index, so
 * the two directions share the tables but lean on them differently. A reader that returns false
 * leaves the caller's setting as it was.
 */
#include "base/settings.h"

#include <string>
#include <utility>

namespace {

template <typename Kind, size_t N>
bool FromWords(std::string_view word, Kind& into, const std::pair<const char*, Kind> (&words)[N]) {
  for (const auto& [name, kind] : words)
    if (word == name) {
      into = kind;
      return true;
    }
  return false;
}

// The first four rows follow the enumerators' order because NameOf indexes by value: kFastq is 2,
// and row 2 is "fastq". The aliases stand after them, so no format is ever named fa or fq.
const std::pair<const char*, InputFormat> kFormats[] = {{"tvl", InputFormat::kTvl},     {"fasta", InputFormat::kFasta},
                                                        {"fastq", InputFormat::kFastq}, {"auto", InputFormat::kAuto},
                                                        {"fa", InputFormat::kFasta},    {"fq", InputFormat::kFastq}};
const std::pair<const char*, ValueKind> kValues[] = {
    {"profile", ValueKind::kProfile}, {"count", ValueKind::kCount}, {"freq", ValueKind::kFreq}, {"clr", ValueKind::kClr}};
const std::pair<const char*, SkipKind> kSkips[] = {{"none", SkipKind::kNone}, {"n", SkipKind::kN}, {"lower", SkipKind::kLower}};
const std::pair<const char*, LayoutKind> kLayouts[] = {{"tvl", LayoutKind::kTvl}, {"table", LayoutKind::kTable}};
// Rows in enumerator order, as NameOf(FieldKind) needs.
const std::pair<const char*, FieldKind> kFields[] = {
    {"length", FieldKind::kLength}, {"gc", FieldKind::kGc}, {"n", FieldKind::kN}, {"kmers", FieldKind::kKmers},
    {"file", FieldKind::kFile}};

}  // namespace

bool FormatFrom(std::string_view word, InputFormat& into) {
  std::string lower(word);
  // Folds ASCII letters only, whatever the locale: "FastQ" becomes "fastq" before the search.
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return FromWords(lower, into, kFormats);
}
bool ValuesFrom(std::string_view word, ValueKind& into) { return FromWords(word, into, kValues); }
bool SkipFrom(std::string_view word, SkipKind& into) { return FromWords(word, into, kSkips); }
bool LayoutFrom(std::string_view word, LayoutKind& into) { return FromWords(word, into, kLayouts); }
bool FieldFrom(std::string_view word, FieldKind& into) { return FromWords(word, into, kFields); }

const char* NameOf(InputFormat format) { return kFormats[static_cast<int>(format)].first; }
const char* NameOf(ValueKind values) { return kValues[static_cast<int>(values)].first; }
const char* NameOf(SkipKind skip) { return kSkips[static_cast<int>(skip)].first; }
const char* NameOf(LayoutKind layout) { return kLayouts[static_cast<int>(layout)].first; }
const char* NameOf(FieldKind field) { return kFields[static_cast<int>(field)].first; }
