// The reader's side of a run with workers: records packed into batches, long ones cut
// into pieces, short ones handed on in ranges.
#include <algorithm>

#include "count/count.h"
#include "run/batch_run.h"

void Batch::Clear() {
  names.clear();
  bases.clear();
  spans.clear();
  baseCount = 0;
  jobs.clear();
  counts.clear();
  ranges.clear();
}

size_t BatchRun::LineBytes() const { return space_.columns.size() * 9 + 64; }

// The longest piece of a record: its bases, and with windows also its text, stay within a batch.
size_t BatchRun::PieceLimit() const {
  const size_t batchBases = options_.tuning.batchBases;
  // Each piece ends with a fold of the counter's tables: long pieces make it rare.
  if (options_.window == 0) return 4 * batchBases;
  const size_t windows = std::max<size_t>(1, 2 * batchBases / LineBytes());
  const auto window = static_cast<size_t>(options_.window);
  return std::max(window, std::min(batchBases, (windows - 1) * static_cast<size_t>(options_.step) + window));
}

size_t BatchRun::WindowsIn(size_t bases) const {
  const auto window = static_cast<size_t>(options_.window);
  return bases < window ? 0 : (bases - window) / static_cast<size_t>(options_.step) + 1;
}

// Adds n bases at p to the filling batch: left in `block` (which the batch then holds),
// or copied, next to the run before when that is a copy of the same record.
void BatchRun::AddBases(const unsigned char* p, size_t n, Block* block) {
  Batch& b = *filling_;
  if (block != nullptr) {
    b.spans.push_back({p, block, 0, n});
    if (b.blocks.empty() || b.blocks.back() != block) {
      b.blocks.push_back(block);
      ++block->holders;
    }
  } else if (b.spans.size() > recordSpan_ && b.spans.back().shared == nullptr) {
    b.spans.back().length += n;
    b.bases.append(reinterpret_cast<const char*>(p), n);
  } else {
    b.spans.push_back({nullptr, nullptr, b.bases.size(), n});
    b.bases.append(reinterpret_cast<const char*>(p), n);
  }
  b.baseCount += n;
  recordBases_ += n;
}

// The reader's bases: a long run inside the block being scanned is left there.
void BatchRun::AppendBases(const unsigned char* p, size_t n) {
  Block* block = blocks_.Scanning();
  const bool inBlock = block != nullptr && p >= block->data && p + n <= block->data + block->size;
  AddBases(p, n, n >= options_.tuning.shareMin && inBlock ? block : nullptr);
}

// Starts the next batch with the last `carry` bases of the filling one.
void BatchRun::CarryBases(const Batch& from, size_t carry) {
  size_t i = from.spans.size();
  size_t skip = 0;
  for (size_t need = carry; need > 0;) {
    --i;
    skip = from.spans[i].length > need ? from.spans[i].length - need : 0;
    need -= from.spans[i].length - skip;
  }
  for (; i < from.spans.size(); ++i, skip = 0) {
    const Span& s = from.spans[i];
    AddBases(from.Bases(s) + skip, s.length - skip, s.block);
  }
}

// Hands the filling batch to the workers (its last `carry` bases start the next one).
void BatchRun::HandOn(size_t carry) {
  std::unique_ptr<Batch> next = pipeline_.Fresh();
  next->Clear();
  std::swap(next, filling_);
  recordSpan_ = 0;
  recordCopyAt_ = 0;
  recordBases_ = 0;
  // A piece's last bases are counted again at the start of the next one.
  if (carry > 0) CarryBases(*next, carry);
  textEstimate_ = 0;
  pipeline_.HandOn(std::move(next));
}

void BatchRun::AddJob(JobKind kind, const std::string& name, size_t owned, int64_t recordLength, bool noted) {
  Batch& b = *filling_;
  // Filled where it lies: a copy through the stack stalled on its own stores.
  Job& j = b.jobs.emplace_back();
  j.kind = kind;
  j.nameAt = b.names.size();
  j.nameLength = name.size();
  b.names += name;
  j.spanFrom = recordSpan_;
  j.spanTo = b.spans.size();
  j.owned = owned;
  j.offset = pieceOffset_;
  j.recordLength = recordLength;
  j.noted = noted;
  j.skippedOthers = skippedOthers_;
  skippedOthers_ = 0;
  if (kind == kPiece || kind == kLastPiece) {
    j.countsAt = b.counts.size();
    b.counts.resize(b.counts.size() + space_.summed.size());
  } else {
    j.countsAt = 0;
  }
}

// Cuts the current record's bases so far into a piece, handed on with this batch.
void BatchRun::CutPiece(const std::string& name) {
  const size_t length = recordBases_;
  size_t next = 0;  // where the next piece starts, relative to this one
  if (options_.window > 0) {
    const size_t windows = WindowsIn(length);
    if (windows == 0) return;
    next = windows * static_cast<size_t>(options_.step);
    AddJob(kWindows, name, std::min(next, length), 0);
  } else {
    if (length <= static_cast<size_t>(space_.k)) return;
    next = length - static_cast<size_t>(space_.k);
    AddJob(kPiece, name, next, 0);
  }
  recordCut_ = true;
  HandOn(length - std::min(next, length));
  pieceOffset_ += static_cast<int64_t>(next);
  dropUntil_ = pieceOffset_;
}

void BatchRun::StartRecord() {
  recordSpan_ = filling_->spans.size();
  recordCopyAt_ = filling_->bases.size();
  recordBases_ = 0;
}

void BatchRun::Range(const unsigned char* p, size_t n, InputFormat form, uint64_t lineBase, WarningTally& before) {
  Batch& b = *filling_;
  AddBases(p, n, blocks_.Scanning());
  Job& j = b.jobs.emplace_back();
  j.kind = kRange;
  j.nameAt = j.nameLength = 0;
  j.spanFrom = recordSpan_;
  j.spanTo = b.spans.size();
  j.owned = n;
  j.offset = 0;
  j.recordLength = 0;
  j.noted = false;
  j.skippedOthers = 0;
  j.countsAt = b.ranges.size();
  j.lineBase = lineBase;
  RangeJob& range = b.ranges.emplace_back();
  range.form = form;
  std::swap(range.before, before);
  StartRecord();
  // A range is sized to make about a batch's lines by itself.
  HandOn(0);
}

void BatchRun::Bases(const unsigned char* p, size_t n, int64_t pos, const std::string& name, bool mayCut) {
  const Kernels& kernels = options_.tuning.kernels;
  if (pos < dropUntil_) {
    const auto skip = static_cast<size_t>(std::min<int64_t>(dropUntil_ - pos, static_cast<int64_t>(n)));
    skippedOthers_ += CountOthers(kernels, p, skip);
    p += skip;
    n -= skip;
  }
  const size_t limit = PieceLimit();
  while (n > 0) {
    const size_t length = recordBases_;
    const size_t take = mayCut ? std::min(n, limit > length ? limit - length : 1) : n;
    AppendBases(p, take);
    p += take;
    n -= take;
    if (mayCut && length + take >= limit) {
      const int64_t before = pieceOffset_;
      CutPiece(name);
      // Bases of a gap between windows that were already appended are not counted.
      if (pieceOffset_ > before + static_cast<int64_t>(length + take)) {
        const int64_t skip =
            std::min<int64_t>(pieceOffset_ - before - static_cast<int64_t>(length + take), static_cast<int64_t>(n));
        skippedOthers_ += CountOthers(kernels, p, static_cast<size_t>(skip));
        p += skip;
        n -= static_cast<size_t>(skip);
      }
    }
  }
}

void BatchRun::RecordEnd(const std::string& name, int64_t length, bool write, bool noted) {
  Batch& b = *filling_;
  const size_t bases = recordBases_;
  if (!write) {
    b.spans.resize(recordSpan_);
    b.bases.resize(recordCopyAt_);
    b.baseCount -= bases;
  } else {
    const bool windows = options_.window > 0;
    const JobKind kind = windows ? (recordCut_ ? kLastWindows : kWhole) : (recordCut_ ? kLastPiece : kWhole);
    AddJob(kind, name, bases, length, noted);
    textEstimate_ += windows ? WindowsIn(bases) * LineBytes() : LineBytes();
  }
  StartRecord();
  pieceOffset_ = 0;
  dropUntil_ = 0;
  recordCut_ = false;
  skippedOthers_ = 0;
  const size_t batchBases = options_.tuning.batchBases;
  if (b.baseCount >= batchBases || textEstimate_ >= 2 * batchBases) HandOn(0);
}
