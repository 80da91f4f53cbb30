// Rows handed to a sink that places them later (as the Python module's arrays do): each
// lasting take is whole rows of the count it says, its bytes are unchanged until they are
// placed (by a worker about to reuse them, or before the batches go), and the rows in order
// are those a sink taking every row at once gets, at every thread count and batch size.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "format/rows.h"
#include "model/option_words.h"
#include "model/options.h"
#include "run/profile.h"
#include "test_util.h"

namespace {

struct Collected final : RowSink {
  std::string bytes;
  bool Take(const char* p, size_t n) override {
    bytes.append(p, n);
    return true;
  }
};

class PlacedLater final : public RowSink {
 public:
  explicit PlacedLater(const RowLayout& layout) : layout_(layout) {}

  bool Take(const char* p, size_t n) override {
    std::lock_guard<std::mutex> lock(mutex_);
    takes_.push_back({nullptr, std::string(p, n), std::string(p, n), true});
    return true;
  }
  bool PlacesLater() const override { return true; }
  bool TakeLasting(const char* p, size_t n, size_t count) override {
    EXPECT_EQ(count, RowsIn(p, n)) << "a lasting take's count is its rows";
    std::lock_guard<std::mutex> lock(mutex_);
    takes_.push_back({p, std::string(p, n), std::string(), false});
    return true;
  }
  void Place(const char* from, const char* to) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Take_& t : takes_) {
      if (t.placed || t.from < from || t.from >= to) continue;
      PlaceOne(t);
      ++byWorkers_;
    }
  }
  void Settle() override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Take_& t : takes_)
      if (!t.placed) PlaceOne(t);
  }

  // The rows in order, as placed; every lasting take must have been placed with the bytes
  // it was taken with.
  std::string Rows() const {
    std::string rows;
    for (const Take_& t : takes_) {
      EXPECT_TRUE(t.placed) << "a lasting take never placed";
      EXPECT_TRUE(t.at == t.seen) << "lasting bytes changed before they were placed";
      rows += t.at;
    }
    return rows;
  }
  size_t ByWorkers() const { return byWorkers_; }

 private:
  struct Take_ {
    const char* from;  // null: taken at once
    std::string seen;  // the bytes when taken
    std::string at;    // ... and when placed
    bool placed;
  };
  void PlaceOne(Take_& t) {
    t.at.assign(t.from, t.seen.size());
    t.placed = true;
  }
  size_t RowsIn(const char* p, size_t n) const {
    RowAssembler assembler(layout_);
    size_t rows = 0;
    assembler.Feed(p, n, [&](const RowView&) { return ++rows, true; });
    EXPECT_FALSE(assembler.Holding()) << "a lasting take ends with a whole row";
    return rows;
  }

  RowLayout layout_;
  std::mutex mutex_;
  std::vector<Take_> takes_;
  size_t byWorkers_ = 0;
};

// Reads of 60 to 300 bases, and long records that batches cut into pieces.
std::string Records(unsigned seed) {
  std::mt19937 random(seed);
  std::string fasta;
  for (int r = 0; r < 3000; ++r) {
    const bool longOne = r % 500 == 7;
    const size_t bases = longOne ? 20000 + random() % 5000 : 60 + random() % 240;
    fasta += ">read" + std::to_string(r) + (r % 3 == 0 ? " with a description" : "") + "\n";
    for (size_t i = 0; i < bases; ++i) fasta += "ACGTN"[random() % (r % 11 == 0 ? 5 : 4)];
    fasta += "\n";
  }
  return fasta;
}

TEST(PlacedRows, AreTheRowsTakenAtOnceAtEveryThreadCountAndBatch) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/in.fa", Records(5));
  struct Case {
    const char* name;
    std::vector<OptionWord> words;
  };
  const std::vector<Case> cases = {
      {"profile values", {{"-k", "4"}}},
      {"counts with fields", {{"-k", "2-3"}, {"-values", "count"}, {"-layout", "table"}, {"-columns", "gc,n,kmers"}}},
      {"windows", {{"-k", "3"}, {"-window", "100"}, {"-step", "40"}}},
  };
  for (const Case& c : cases) {
    OptionsRead read = OptionsFromWords(c.words);
    ASSERT_TRUE(read.Accepted()) << read.refusal;
    for (const size_t batchBases : {size_t{300}, size_t{4096}, size_t{1} << 19}) {
      for (int threads = 1; threads <= 6; ++threads) {
        SCOPED_TRACE(std::string(c.name) + ", batches of " + std::to_string(batchBases) + " bases, -t " +
                     std::to_string(threads));
        Options o = read.options;
        o.format = InputFormat::kFasta;
        o.threads = threads;
        o.tuning.batchBases = batchBases;
        o.tuning.rangeSample = 4096;
        Collected atOnce;
        ASSERT_EQ(RunRows(o, (dir + "/in.fa").c_str(), atOnce).failure.code, 0);
        PlacedLater later(RowLayoutOf(o));
        ASSERT_EQ(RunRows(o, (dir + "/in.fa").c_str(), later).failure.code, 0);
        const std::string rows = later.Rows();
        ASSERT_TRUE(rows == atOnce.bytes) << rows.size() << " bytes of rows against " << atOnce.bytes.size();
        if (threads > 2 && batchBases < 4096) EXPECT_GT(later.ByWorkers(), 0u) << "workers placed none";
      }
    }
  }
}

}  // namespace
