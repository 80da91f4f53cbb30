// The words a run's settings are given in, read once into these kinds, and the exit
// codes: what every layer above shares.
#pragma once

#include <string_view>

// The words of -format, -values, -skip and -layout, read once into these.
enum class InputFormat { kTvl, kFasta, kFastq, kAuto };  // kTvl: the default form
enum class ValueKind { kProfile, kCount, kFreq, kClr };
enum class SkipKind { kNone, kN, kLower };
enum class LayoutKind { kTvl, kTable };
enum class FieldKind { kLength, kGc, kN, kKmers, kFile };  // -columns
// The profile's form, told by its name: text lines, or NumPy's .npz (the matrix and the
// names, lengths and fields beside it) or .npy (the matrix alone).
enum class OutputForm { kText, kNpz, kNpy };
// The word an option takes for a setting, and back (false: a word the option does not
// take). -format also takes any case and fa, fq.
bool FormatFrom(std::string_view word, InputFormat& into);
bool ValuesFrom(std::string_view word, ValueKind& into);
bool SkipFrom(std::string_view word, SkipKind& into);
bool LayoutFrom(std::string_view word, LayoutKind& into);
bool FieldFrom(std::string_view word, FieldKind& into);
const char* NameOf(InputFormat format);
const char* NameOf(ValueKind values);
const char* NameOf(SkipKind skip);
const char* NameOf(LayoutKind layout);
const char* NameOf(FieldKind field);

// Exit codes handed to the process exit.
constexpr int kExitParameters = -1;
constexpr int kExitMemory = -2;
constexpr int kExitKMerId = -3;
constexpr int kExitFile = -4;
// A run its caller stopped (options.stop); the command line never asks for it.
constexpr int kExitStopped = -5;
