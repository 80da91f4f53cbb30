#include "row_stream.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tarvolin_python {

namespace {

// How often the interpreter's signal handlers run while rows are awaited: Ctrl-C stops a
// run well within half a second.
constexpr int kSignalCheckMs = 50;
// Rows a block's arrays start with (fewer when it takes fewer); they double as the rows come.
constexpr size_t kFirstRows = 4096;
constexpr size_t kPopulateAhead = size_t{32} << 20;  // bytes of values made ahead of the engine
constexpr size_t kPopulateStep = size_t{4} << 20;    // ... at a time, between looks at the engine

// Signals that the interpreter handles, and SIGPIPE, are kept from the engine's threads:
// they reach a thread of the interpreter (the one awaiting rows wakes at once), and no read
// of the engine is cut short by them.
template <typename Body>
std::thread EngineThread(Body body) {
  sigset_t engine, before;
  sigemptyset(&engine);
  for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGCHLD, SIGWINCH})
    sigaddset(&engine, sig);
  pthread_sigmask(SIG_BLOCK, &engine, &before);
  std::thread thread(std::move(body));  // its mask is the one set now, and so its workers'
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return thread;
}

}  // namespace

RowStream::RowStream(const Words& words, std::optional<std::string> path, std::optional<Records> records,
                     std::optional<std::vector<std::string>> paths, size_t reserve, size_t failPlacing)
    : reserve_(reserve), failPlacing_(failPlacing), assembler_(RowLayout{}) {
  std::vector<OptionWord> given;
  for (const auto& [name, value] : words) given.push_back({name, value});
  OptionsRead read = OptionsFromWords(given);
  if (!read.Accepted()) {
    // As the command line says it: the error line, the warnings, then the cause.
    status_ = kExitParameters;
    out_ = std::string(kRefusedLine) + "\n";
    err_ = TakeWarningText(read.warnings) + "Tarvolin: " + read.refusal + "\n";
    ended_ = true;
    return;
  }
  options_ = std::move(read.options);
  wordWarnings_ = std::move(read.warnings);
  options_.stop = &stop_;
  layout_ = RowLayoutOf(options_);
  assembler_ = RowAssembler(layout_);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) throw std::runtime_error(std::string("Tarvolin: cannot make an eventfd: ") + std::strerror(errno));
  thread_ = EngineThread([this, path = std::move(path), records = std::move(records), paths = std::move(paths)]() mutable {
    Run(std::move(path), std::move(records), std::move(paths));
  });
}

RowStream::~RowStream() {
  Close();
  if (wake_ >= 0) ::close(wake_);
}

void RowStream::Run(std::optional<std::string> path, std::optional<Records> records,
                    std::optional<std::vector<std::string>> paths) {
  std::string out;
  std::string err;
  options_.messages = [&out, &err](MessageStream stream, const std::string& text) {
    (stream == kMessageOut ? out : err) += text;
  };
  RunOutcome outcome;
  if (records) {
    std::vector<RecordText> texts;
    texts.reserve(records->size());
    for (const auto& [name, bases] : *records) texts.push_back({name, bases});
    outcome = RunRecordRows(options_, texts, *this);
  } else if (paths) {
    outcome = RunRows(options_, *paths, *this);
  } else {
    outcome = RunRows(options_, path->c_str(), *this);
  }
  WarningTally warnings = std::move(wordWarnings_);
  MergeWarnings(warnings, outcome.warnings, 0);
  failure_ = std::move(outcome.failure);
  status_ = failure_.code;
  // As the command line says it: the error line, the warnings, then the cause.
  if (status_ != 0) out += failure_.errorLine + "\n";
  err += TakeWarningText(warnings);
  if (status_ != 0 && !failure_.cause.empty()) err += failure_.cause + "\n";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    out_ = std::move(out);
    err_ = std::move(err);
    ended_ = true;
  }
  Wake();
}

void RowStream::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  room_.notify_all();
  if (thread_.joinable()) {
    py::gil_scoped_release release;
    thread_.join();
  }
}

void RowStream::Wake() const {
  const uint64_t one = 1;
  if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
}

// ---- The interpreter's side (with the GIL unless said).

// A block of at most `limit` rows starts as small as a whole profile's and grows as its
// rows come: room for a limit asked of 10^9 rows would be more than the system has (or,
// its bytes counted past 2^64, none at all).
std::unique_ptr<Block> RowStream::NewBlock(size_t rows, size_t limit) const {
  auto b = std::make_unique<Block>();
  // The arrays' place is kept for every row the block may take: workers write rows into
  // them as they grow.
  const size_t rowBytes = layout_.ValueBytes() + sizeof(int64_t) + layout_.FieldBytes();
  const size_t most = limit != 0 ? std::min(limit, reserve_ / rowBytes) : reserve_ / rowBytes;
  const size_t first = limit != 0 ? std::min(rows, limit) : rows;
  if (first < most) {  // else it never grows
    b->values.Reserve(most * layout_.ValueBytes());
    b->lengths.Reserve(most * sizeof(int64_t));
    if (layout_.fields) b->fields.Reserve(most * layout_.FieldBytes());
  }
  Reserve(*b, first);
  b->limit = limit;
  return b;
}

void RowStream::Reserve(Block& b, size_t rows) const {
  b.values.Grow(rows * layout_.ValueBytes());
  b.lengths.Grow(rows * sizeof(int64_t));
  if (layout_.fields) b.fields.Grow(rows * layout_.FieldBytes());
  b.capacity = rows;
}

// A block's arrays double (up to its limit), before the engine finds them full: their
// pages are remapped, not copied. Arrays that would move past their reserved place wait
// until every row is placed (the engine places them when it finds the block full); false
// until then.
bool RowStream::Grow(Block& b) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t rows = b.limit != 0 ? std::min(2 * b.capacity, b.limit) : 2 * b.capacity;
    const bool inPlace = b.values.GrowsInPlace(rows * layout_.ValueBytes()) &&
                         b.lengths.GrowsInPlace(rows * sizeof(int64_t)) &&
                         (!layout_.fields || b.fields.GrowsInPlace(rows * layout_.FieldBytes()));
    if (!inPlace && LastingIn(b) > 0) return false;
    Reserve(b, rows);
  }
  room_.notify_all();
  return true;
}

// The pages of the rows the engine fills next, made on this thread a little at a time ahead
// of it, which would otherwise wait for each (tens of MiB of matrix: half its time at -t 1).
// False when they are made far enough ahead.
bool RowStream::PopulateAhead(Block& b, size_t rows) const {
  const size_t rowBytes = std::max<size_t>(1, layout_.ValueBytes());
  const size_t ahead = kPopulateAhead / rowBytes + 1;
  const size_t target = std::min(b.capacity, rows + ahead);
  if (b.populated >= target) return false;
  const size_t to = std::min(target, b.populated + kPopulateStep / rowBytes + 1);
  b.values.Populate(b.populated * layout_.ValueBytes(), to * layout_.ValueBytes());
  b.lengths.Populate(b.populated * sizeof(int64_t), to * sizeof(int64_t));
  if (layout_.fields) b.fields.Populate(b.populated * layout_.FieldBytes(), to * layout_.FieldBytes());
  b.populated = to;
  return true;
}

// The names of the pieces come in any order (workers place rows as they go): each is made
// once those of the rows before it are.
void RowStream::MakeNames(Block& b, std::vector<NamePiece>& pieces) const {
  for (NamePiece& piece : pieces) b.early.push_back(std::move(piece));
  pieces.clear();
  std::sort(b.early.begin(), b.early.end(),
            [](const NamePiece& x, const NamePiece& y) { return x.firstRow > y.firstRow; });
  while (!b.early.empty() && b.early.back().firstRow == b.named) {
    MakeNamesOf(b, b.early.back());
    b.named += b.early.back().ends.size();
    b.early.pop_back();
  }
}

// A name that is not UTF-8 comes back as it was, its other bytes as surrogates.
void RowStream::MakeNamesOf(Block& b, const NamePiece& piece) const {
  size_t from = 0;
  for (const size_t end : piece.ends) {
    PyObject* text = PyUnicode_DecodeUTF8(piece.bytes.data() + from, static_cast<py::ssize_t>(end - from),
                                          "surrogateescape");
    if (text == nullptr || PyList_Append(b.names.ptr(), text) != 0) {
      Py_XDECREF(text);
      throw py::error_already_set();
    }
    Py_DECREF(text);
    from = end;
  }
}

// Without the GIL: until something is to be done, a signal arrives, or a while has passed;
// false when a signal's handler raised (its exception is set).
bool RowStream::AwaitWake() {
  const auto now = std::chrono::steady_clock::now();
  if (now >= nextCheck_) {
    nextCheck_ = now + std::chrono::milliseconds(kSignalCheckMs);
    py::gil_scoped_acquire acquire;
    if (PyErr_CheckSignals() != 0) return false;
  }
  pollfd ready{wake_, POLLIN, 0};
  const int n = ::poll(&ready, 1, kSignalCheckMs);
  if (n > 0) {
    uint64_t count = 0;
    (void)!::read(wake_, &count, sizeof count);
  } else if (n < 0 && errno == EINTR) {
    nextCheck_ = now;  // a signal: its handler runs now
  }
  return true;
}

// The first block once it is complete (n rows, or the run's end), its names made as its
// rows came, growing it meanwhile when it takes every row.
std::unique_ptr<Block> RowStream::AwaitBlock(size_t n) {
  bool ended = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    ended = ended_;
    if (!blocks_.empty()) ended = false;
  }
  if (ended) return NewBlock(0, n);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (blocks_.empty()) blocks_.push_back(NewBlock(kFirstRows, n));
  }
  room_.notify_all();
  std::unique_ptr<Block> done;
  bool unplaced = false;
  py::gil_scoped_release release;
  while (!done) {
    std::vector<NamePiece> pieces;
    Block* first = nullptr;
    bool grow = false;
    size_t filled = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      first = blocks_.front().get();
      filled = first->rows;
      size_t lasting = 0;
      {
        std::lock_guard<std::mutex> guard(lastingMutex_);
        pieces.swap(first->pieces);
        lasting = first->lasting;
      }
      ended = ended_;
      unplaced = unplaced_;
      // A full block goes once its rows are placed (the engine's run places them all before it ends).
      if (ended || (first->limit != 0 && first->rows == first->limit && lasting == 0 && !unplaced)) {
        done = std::move(blocks_.front());
        blocks_.pop_front();
      } else {
        grow = first->capacity != first->limit && first->rows >= first->capacity / 2;
      }
    }
    if (grow) grow = Grow(*first);
    // The pages first: the engine waits for them, not for the names.
    const bool populating = !done && PopulateAhead(*first, filled);
    if (!pieces.empty()) {
      py::gil_scoped_acquire acquire;
      MakeNames(*first, pieces);
    }
    if (done && !unplaced && done->named != done->rows) throw std::logic_error("Tarvolin: rows were taken without their names");
    if (!done && !grow && !populating && !AwaitWake()) {
      interrupted_ = true;
      break;
    }
  }
  if (done && unplaced) {
    // Rows with holes are none: the run's failure says why (memory ran out).
    py::gil_scoped_acquire acquire;
    done = NewBlock(0, n);
  }
  if (done && !ended && n != 0) {
    // The engine goes on into the next block while the caller has this one.
    py::gil_scoped_acquire acquire;
    std::unique_ptr<Block> next = NewBlock(kFirstRows, n);
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(std::move(next));
    room_.notify_all();
  }
  return done;
}

py::tuple RowStream::Read(size_t n) {
  std::unique_ptr<Block> b = AwaitBlock(n);
  if (interrupted_) {
    // The handler's exception (KeyboardInterrupt) is the caller's once the run has ended.
    py::error_already_set raised;
    Close();
    throw raised;
  }
  const auto rows = static_cast<py::ssize_t>(b->rows);
  py::array matrix = layout_.counts
                         ? b->values.Array<int64_t>({rows, static_cast<py::ssize_t>(layout_.columns)}, b->rows * layout_.ValueBytes())
                         : b->values.Array<float>({rows, static_cast<py::ssize_t>(layout_.columns)}, b->rows * layout_.ValueBytes());
  py::array lengths = b->lengths.Array<int64_t>({rows}, b->rows * sizeof(int64_t));
  py::object fields = py::none();
  if (layout_.fields) fields = b->fields.Array<int64_t>({rows, 3}, b->rows * layout_.FieldBytes());
  return py::make_tuple(b->names, lengths, matrix, fields);
}

void RowStream::StartInput(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  starts_.emplace_back(rowsPut_, index);
}

py::list RowStream::Starts() {
  std::lock_guard<std::mutex> lock(mutex_);
  py::list starts;
  for (const auto& [row, index] : starts_) starts.append(py::make_tuple(row, index));
  return starts;
}

py::tuple RowStream::Finish() {
  Close();
  std::string message;
  if (status_ != 0) {
    // The error line, then its cause and any warnings (not the usage text).
    message = out_.substr(0, out_.find('\n')) + "\n" + err_;
    while (!message.empty() && message.back() == '\n') message.pop_back();
  }
  return py::make_tuple(status_, message, status_ == 0 ? err_ : std::string(), failure_.osError, failure_.path);
}

}  // namespace tarvolin_python
