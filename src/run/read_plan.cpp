// The read plan: how this run reads its input, chosen once from the input's kind and the
// run's part and threads, then carried out by one small routine per way.
#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "base/pool.h"
#include "io/gzi.h"
#include "model/options.h"
#include "parse/parts.h"
#include "parse/records.h"
#include "parse/sniff.h"
#include "run/batch_run.h"
#include "run/input.h"
#include "run/run.h"

void InputReader::ReadAll(PlainSink sink) {
  if (run_.Failed()) return;
  raw_.resize(std::max<size_t>(run_.options.tuning.readBufferSize, 1));
  partTextFrom_ = 0;
  run_.partByOffset = PartByOffset{};
  run_.partByOffset.whole = run_.share.Whole();
  window_ = TextWindow{};
  ends_ = BgzfEnds{};
  ReadPlan plan;
  plan.headLen = headLen_;
  plan.decodeAs = codec_;
  plan.sink = sink;
  if (!PlanPart(plan)) return;
  if (!ChooseWay(plan)) return;
  uint64_t at = plan.from;
  bool read = false;
  switch (plan.way) {
    case ReadPlan::kSharedPlain: read = ReadSharedPlain(plan, at); break;
    case ReadPlan::kSharedBgzf: read = ReadSharedBgzf(plan, at); break;
    case ReadPlan::kDecodeAhead: read = ReadDecodedAhead(plan, at); break;
    case ReadPlan::kInOrder: read = Ended(ReadAndDecode(plan.headLen, at, plan.to, run_.bytesRead, [this] {
                               run_.ShowProgress(false);
                               return run_.Failed();
                             }));
      break;
  }
  if (read) FinishReading(plan, at);
}

// A part of a plain file is its byte range: the rest is never read. So is a part of a BGZF
// file with its index beside it, read from the block that holds its first byte. A part of
// any other compressed file reads it all and keeps the records in its share. False when
// the run failed.
bool InputReader::PlanPart(ReadPlan& plan) {
  const Options& options = run_.options;
  const PartShare share = run_.share;
  if (share.Whole()) return true;
  if (codec_ != kUncompressed && !indexed_) {
    if (options.format == InputFormat::kTvl &&
        PartOfRefusedInput(FirstDecodedText(fd_, start_, codec_, kSniffLimit), UINT64_MAX,
                           [this](HeaderScan& scan) { return ScanDecodedText(fd_, start_, codec_, scan); }))
      return false;
    run_.partByOffset = PartByOffset{true, total_, share, false};
    return true;
  }
  BgzfIndex index;
  if (indexed_) {
    std::string why;
    if (!index.Load(fd_, total_, path_ + ".gzi", why)) {
      index.Damaged() ? FailDamaged() : Fail("cannot read", why.c_str());
      return false;
    }
  }
  bool textFailed = false;
  const TextAt text = !indexed_ ? PlainTextAt(fd_, start_) : TextAt([&](unsigned char* buf, size_t n, uint64_t offset) {
    const int64_t got = index.ReadAt(buf, n, offset);
    if (got < 0) textFailed = true;
    return got;
  });
  const uint64_t textSize = indexed_ ? index.PlainSize() : total_;
  InputFormat form = options.format;
  if (!PartForm(text, textSize, form)) return false;
  plan.from = PartStart(text, textSize, share.lo, share.of, form);
  plan.to = PartStart(text, textSize, share.hi, share.of, form);
  partTextFrom_ = plan.from;
  BgzfIndex::Span span{};
  if (textFailed && index.Damaged()) return FailDamaged(), false;
  if (textFailed || (indexed_ && !index.Covering(plan.from, plan.to, span)))
    return Fail("cannot read", ("its index " + path_ + ".gzi does not match it").c_str()), false;
  if (indexed_) {
    // The whole blocks that hold the part: their text before and after it is dropped.
    window_ = TextWindow{true, plan.sink, plan.from - span.plainFrom, plan.to - plan.from, span.plainTo - span.plainFrom, 0};
    plan.from = span.fileFrom;
    plan.to = span.fileTo;
    plan.sink = PlainSink{TakeWindow, this};
    plan.headLen = 0;
    // An indexed part that holds no text reads nothing.
    if (plan.from == plan.to) plan.decodeAs = kUncompressed;
  } else {
    // The magic bytes already read are the part's own only for the first part.
    plan.headLen = plan.from == 0 ? static_cast<size_t>(std::min<uint64_t>(plan.to, plan.headLen)) : 0;
  }
  if (::lseek(fd_, static_cast<off_t>(start_ + plan.from + plan.headLen), SEEK_SET) < 0) return FailRead(), false;
  return true;
}

// Where a part starts depends on the form: -format auto tells it from the file's first
// bytes, and a part of text the default form cannot read is refused as the whole would be.
bool InputReader::PartForm(const TextAt& text, uint64_t textSize, InputFormat& form) {
  if (form == InputFormat::kAuto) {
    std::vector<unsigned char> first(kSniffLimit);
    const int64_t n = text(first.data(), first.size(), 0);
    if (n < 0 && !indexed_) return FailRead(), false;
    if (n >= 0)
      form = run_.reader.DecideFormAhead(first.data(), static_cast<size_t>(n), static_cast<size_t>(n) < first.size());
  }
  if (form != InputFormat::kTvl) return true;
  const std::vector<unsigned char> first = FirstText(text, static_cast<size_t>(std::min<uint64_t>(kSniffLimit, textSize)));
  return !PartOfRefusedInput(first, textSize, [&text](HeaderScan& scan) { return ScanText(text, scan); });
}

// With workers, plain input is read into blocks they share, and a BGZF file's blocks are
// decoded by them straight into those blocks (a pipe's by the run's threads too, and
// copied); other compressed input is decoded on one of the run's threads ahead of the reader,
// or in order by the reader. Starts the decoder the way needs; false when it cannot.
bool InputReader::ChooseWay(ReadPlan& plan) {
  const bool sharedBgzf = plan.decodeAs == kGzip && bgzfApart_ && total_ > 0 && run_.workers != nullptr;
  // A file of one read (as most of a list of small files) is read by the reader at once:
  // blocks ahead of it would cost more than the file.
  const bool oneRead = total_ > 0 && total_ <= raw_.size();
  plan.way = codec_ == kUncompressed && run_.workers != nullptr && !oneRead ? ReadPlan::kSharedPlain
             : sharedBgzf                                         ? ReadPlan::kSharedBgzf
             : decodeAhead_                                       ? ReadPlan::kDecodeAhead
                                                                  : ReadPlan::kInOrder;
  bgzf_.reset();
  aheadQueue_ = nullptr;
  const PlainSink decoded = decodeAhead_ ? PlainSink{TakeAhead, this} : plan.sink;
  const size_t size = raw_.size();
  if (plan.decodeAs == kGzip && bgzfApart_ && !sharedBgzf) {
    bgzf_ = std::make_unique<BgzfInput>();
    if (!bgzf_->Start(*run_.Pool(), decoded, size)) return Fail("cannot read", "the decoder could not start"), false;
  } else if (!decoder_.Start(plan.decodeAs, decoded, size, decodeAhead_ ? PlainRoom{AheadRoom, this} : PlainRoom{})) {
    return Fail("cannot read", "the decoder could not start"), false;
  }
  return true;
}

bool InputReader::ReadSharedPlain(ReadPlan& plan, uint64_t& at) {
  run_.bytesRead += plan.headLen;
  at += plan.headLen;
  if (!decoder_.Decode(head_, plan.headLen)) return FailDamaged(), false;
  plainSink_ = plan.sink;
  const uint64_t end = plan.to == UINT64_MAX ? plan.to : start_ + plan.to;
  const int64_t n =
      at < plan.to ? run_.workers->ReadShared(fd_, total_ > 0, start_ + at, end, PlainSink{TakeBlock, this}) : 0;
  if (n < 0) return FailRead(), false;
  if (run_.Failed()) return false;
  at += static_cast<uint64_t>(n);
  return true;
}

bool InputReader::ReadSharedBgzf(ReadPlan& plan, uint64_t& at) {
  plainSink_ = plan.sink;
  const uint64_t end = std::min(plan.to, total_);
  uint64_t resume = start_ + end;
  const int64_t n =
      at < end ? run_.workers->ReadSharedBgzf(fd_, start_ + at, start_ + end, PlainSink{TakeBlock, this}, &resume,
                                              !window_.on)
               : 0;
  if (n < 0) return FailRead(), false;
  if (run_.Failed()) return false;
  // From a member that is not a BGZF block, or blocks that do not decode as such, the one
  // decoder reads the rest in order and judges it as at -t 1.
  at = resume - start_;
  if (at >= end) return true;
  if (::lseek(fd_, static_cast<off_t>(resume), SEEK_SET) < 0) return FailRead(), false;
  return Ended(ReadAndDecode(0, at, plan.to, run_.bytesRead, [this] {
    run_.ShowProgress(false);
    return run_.Failed();
  }));
}

// A thread of the run's reads and decodes; this one replays what it made, in order.
bool InputReader::ReadDecodedAhead(ReadPlan& plan, uint64_t& at) {
  AheadQueue ahead;
  aheadQueue_ = &ahead;
  RawEnd end{};
  aheadBytes_ = run_.bytesRead;
  std::exception_ptr decodingFailed;  // out of memory there, thrown again here
  PoolTask decoding(*run_.Pool());
  // However the reader leaves (out of memory too), the decoding ends first.
  const struct Joined {
    AheadQueue& queue;
    PoolTask& task;
    ~Joined() {
      queue.Stop();
      task.Wait();
    }
  } joined{ahead, decoding};
  decoding.Start([&] {
    try {
      end = ReadAndDecode(plan.headLen, at, plan.to, aheadBytes_, [&] { return false; });
      ahead.Close();
    } catch (...) {
      decodingFailed = std::current_exception();
      ahead.CloseEarly();
    }
  });
  ReplayAhead(ahead, plan.sink);
  decoding.Wait();
  aheadQueue_ = nullptr;
  if (decodingFailed) std::rethrow_exception(decodingFailed);
  if (run_.Failed()) return false;
  return Ended(end);
}

void InputReader::ReplayAhead(AheadQueue& ahead, const PlainSink& sink) {
  std::unique_ptr<AheadQueue::Chunk> chunk = ahead.Take();
  // Short records with many columns are mostly formatting: workers then count beside
  // the decoder (the reads at k = 6: 7.2 s alone, 4.7 s with two); long records are
  // mostly decoding, and the reader counts them faster alone than it hands them on.
  if (chunk != nullptr && run_.options.threads > 1 && FormattingBound(*chunk)) {
    run_.countingThreads = run_.options.threads;
    StartWorkers(run_);
  }
  for (; chunk != nullptr; chunk = ahead.Take()) {
    for (const AheadQueue::Piece& piece : chunk->pieces) {
      run_.bytesRead = piece.bytesRead;
      sink(chunk->text.get() + piece.at, piece.n);
      run_.ShowProgress(false);
      if (run_.Failed()) break;
    }
    ahead.Give(std::move(chunk));
    if (run_.Failed()) {
      ahead.Stop();
      break;
    }
  }
}

void InputReader::FinishReading(const ReadPlan& plan, uint64_t at) {
  // The blocks of an indexed part decode to the text the index gives them.
  if (window_.on && window_.seen != window_.expected)
    return Fail("cannot read", ("its index " + path_ + ".gzi does not match it").c_str());
  // A regular file that shrank while it was read would otherwise pass for a shorter input.
  if (total_ > 0 && at < std::min(plan.to, total_)) Fail("cannot read", "the file was cut short while being read");
  // Of the parts, the last reads the end.
  if (!run_.Failed() && codec_ == kGzip && run_.share.Last()) WarnIfCutShort();
}
