// Where a record starts: one rule for the reader, the workers' ranges and -part, so that
// each of them cuts the input where the others would.
#pragma once

// The default form and FASTA: every line whose first byte is '>' starts a record (in the
// default form a header right after a header leaves the first record without a sequence).
constexpr bool StartsRecord(unsigned char first) { return first == '>'; }

// FASTQ: what each line must be, in turn.
enum FastqStep { kWantHeader, kWantSequence, kWantPlus, kWantQuality };

// FASTQ: the step due after a line with this first byte, when `due` was due. A line that
// should have been the '+' line drops its record and is read as a header ('@') or skipped;
// a record starts at a line read while a header is due.
constexpr FastqStep NextFastqStep(FastqStep due, unsigned char first) {
  switch (due) {
    case kWantSequence: return kWantPlus;
    case kWantPlus: return first == '+' ? kWantQuality : first == '@' ? kWantSequence : kWantHeader;
    case kWantQuality: return kWantHeader;
    case kWantHeader: break;
  }
  return first == '@' ? kWantSequence : kWantHeader;
}

// FASTQ from an unknown point (a part of a file): an '@' line whose next line but one
// starts with '+' is taken to be a header due.
constexpr bool LooksLikeFastqHeader(int first, int thirdFirst) { return first == '@' && thirdFirst == '+'; }
