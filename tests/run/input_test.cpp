// Input forms: gzip (one member or several), standard input, ordinary FASTA and the
// progress line; every form of the same records gives the same profile.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>


#include <zlib.h>

#include "io/compress.h"
#include "model/options.h"
#include "run/profile.h"
#include "test_util.h"

namespace {

const char* const kRecords =
    "before the first header\n"
    ">8|s1 first\nACGTTGCA\n"
    ">0|empty\n\n"
    ">12|s2\nacgtNNNNacgt\n"
    ">4|noseq\n"
    ">30|s3\nGATTACAGATTACAGATTACAGATTACAGAT\n";

// The same records as ordinary FASTA: wrapped lines, CR LF, descriptions.
const char* const kFastaRecords =
    "before the first header\n"
    ">s1 first record\r\nACG\r\nTTG\r\nCA\r\n"
    ">empty\n"
    ">s2\nacgtNN\n\nNNacgt\n"
    ">noseq\n"
    ">s3\nGATTACAGAT\nTACAGATTAC\nAGATTACAGAT";

// The same records as FASTQ: descriptions, a "+" line with the name again, a quality line
// that starts with "@", CR LF; a record with no sequence.
const char* const kFastqRecords =
    "before the first record\n"
    "@s1 first\nACGTTGCA\n+\nIIIIIIII\n"
    "@empty\n\n+\n\n"
    "@s2\r\nacgtNNNNacgt\r\n+s2\r\nIIIIIIIIIIII\r\n"
    "@s3\nGATTACAGATTACAGATTACAGATTACAGAT\n+\n@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@";

// FASTQ whose first byte is its first header's '@': what -format auto takes for FASTQ.
const char* const kFastqFromItsFirstRecord = kFastqRecords + std::char_traits<char>::length("before the first record\n");

std::string Gzip(const std::string& bytes) {
  const RunResult r = RunProgram({"/bin/gzip", "-c", "-n"}, "/", bytes);
  EXPECT_EQ(r.status, 0);
  return r.stdOut;
}

RunResult Profile(const std::string& dir, const std::vector<std::string>& input, const std::string& stdinBytes = "") {
  std::vector<std::string> args{"-index", "x.idx", "-o", "x.tvl", "-k", "3"};
  args.insert(args.end(), input.begin(), input.end());
  return RunTool(args, dir, stdinBytes);
}

TEST(InputForms, EveryFormGivesTheSameProfile) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/plain.fa", kRecords);
  ASSERT_EQ(Profile(dir, {"-i", "plain.fa"}).status, 0);
  const std::string expected = ReadFile(dir + "/x.tvl");
  ASSERT_EQ(std::count(expected.begin(), expected.end(), '\n'), 3);

  const std::string records = kRecords;
  const std::string half = records.substr(0, records.size() / 2);
  WriteFile(dir + "/one.fa.gz", Gzip(records));
  const std::string rest = records.substr(half.size());
  WriteFile(dir + "/multi.gz", Gzip(half) + Gzip("") + Gzip(rest));
  WriteFile(dir + "/in.zst", Zstd(half) + Zstd(rest));
  WriteFile(dir + "/in.xz", Xz(half) + Xz(rest));
  WriteFile(dir + "/in.bz2", Bzip2(half) + Bzip2(rest));
  WriteFile(dir + "/wrapped.fasta", kFastaRecords);
  WriteFile(dir + "/-", kRecords);
  WriteFile(dir + "/reads.fq", kFastqRecords);
  WriteFile(dir + "/reads.fq.zst", Zstd(kFastqRecords));

  struct Form {
    const char* name;
    std::vector<std::string> args;
    std::string stdinBytes;
  };
  const std::vector<Form> forms = {
      {"gzip, one member", {"-i", "one.fa.gz"}, ""},
      {"gzip, several members", {"-i", "multi.gz"}, ""},
      {"standard input", {"-i", "-"}, kRecords},
      {"standard input, gzip", {"-i", "-"}, Gzip(kRecords)},
      {"a file named -", {"-i", "./-"}, ""},
      {"zstd, two frames", {"-i", "in.zst"}, ""},
      {"xz, two streams", {"-i", "in.xz"}, ""},
      {"bzip2, two streams", {"-i", "in.bz2"}, ""},
      {"xz, standard input", {"-i", "-"}, Xz(kRecords)},
      {"default form named", {"-i", "plain.fa", "-format", "tvl"}, ""},
      {"ordinary FASTA", {"-i", "wrapped.fasta", "-format", "fasta"}, ""},
      {"ordinary FASTA, gzip, standard input", {"-i", "-", "-format", "fasta"}, Gzip(kFastaRecords)},
      {"FASTQ", {"-i", "reads.fq", "-format", "fastq"}, ""},
      {"FASTQ, zstd", {"-i", "reads.fq.zst", "-format", "fastq"}, ""},
      {"FASTQ, gzip, standard input", {"-i", "-", "-format", "fastq"}, Gzip(kFastqRecords)},
      {"auto: the default form", {"-i", "plain.fa", "-format", "auto"}, ""},
      {"auto: the default form, gzip, standard input", {"-i", "-", "-format", "auto"}, Gzip(kRecords)},
      {"auto: ordinary FASTA", {"-i", "wrapped.fasta", "-format", "auto"}, ""},
      {"auto: ordinary FASTA, with workers", {"-i", "wrapped.fasta", "-format", "auto", "-t", "2"}, ""},
      {"auto: ordinary FASTA, zstd, standard input", {"-i", "-", "-format", "auto"}, Zstd(kFastaRecords)},
      {"auto: FASTQ, standard input", {"-i", "-", "-format", "auto"}, kFastqFromItsFirstRecord},
      {"auto: FASTQ, gzip, standard input, workers", {"-i", "-", "-format", "auto", "-t", "3"},
       Gzip(kFastqFromItsFirstRecord)},
      {"fa and FQ name the forms", {"-i", "-", "-format", "FQ"}, kFastqRecords},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    ::unlink((dir + "/x.tvl").c_str());
    const RunResult r = Profile(dir, f.args, f.stdinBytes);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdOut, "");
    EXPECT_TRUE(OnlyWarnings(r.stdErr)) << r.stdErr;
    EXPECT_EQ(ReadFile(dir + "/x.tvl"), expected);
  }
}

// Text with no header of the default form would give an empty profile: it fails instead,
// whatever way it comes, and the old outputs stay; a form given, or found, reads it.
TEST(InputForms, TextWithoutDefaultHeadersFailsUnlessItsFormIsGiven) {
  const std::string dir = MakeTempDir();
  const std::string cause =
      "': no header has the form '>LENGTH|NAME'; for ordinary FASTA use -format fasta, for FASTQ -format fastq, "
      "or -format auto to tell the form from the input\n";
  struct Case {
    const char* name;
    std::string input;
    bool fails;
  };
  const std::vector<Case> cases = {
      {"ordinary FASTA", kFastaRecords, true},
      {"FASTQ", kFastqRecords, true},
      {"other text", "sample\tcount\nA\t3\n", true},
      {"empty input", "", false},
      {"blank lines only", "\n\r\n\n", false},
      {"some headers of the default form", kRecords, false},
  };
  struct Way {
    const char* name;
    bool gzip;
    bool piped;
    const char* threads;
  };
  const Way ways[] = {{"file", false, false, "1"}, {"gzip file", true, false, "1"},
                      {"standard input", false, true, "2"}, {"gzip on standard input", true, true, "3"}};
  for (const auto& c : cases) {
    for (const auto& w : ways) {
      SCOPED_TRACE(std::string(c.name) + ", " + w.name);
      WriteFile(dir + "/x.tvl", "old profile\n");
      WriteFile(dir + "/x.idx", "old index\n");
      const std::string bytes = w.gzip ? Gzip(c.input) : c.input;
      WriteFile(dir + "/in", bytes);
      const RunResult r = Profile(dir, {"-i", w.piped ? "-" : "in", "-t", w.threads}, w.piped ? bytes : "");
      if (c.fails) {
        EXPECT_EQ(r.status, 252);
        EXPECT_EQ(r.stdOut, "-Error when reading the sequence file!\n");
        const std::string named = std::string("Tarvolin: cannot read '") + (w.piped ? "standard input" : "in") + cause;
        EXPECT_TRUE(r.stdErr.ends_with(named)) << r.stdErr;
        EXPECT_TRUE(OnlyWarnings(r.stdErr.substr(0, r.stdErr.size() - named.size()))) << r.stdErr;
        EXPECT_EQ(ReadFile(dir + "/x.tvl"), "old profile\n");
        EXPECT_EQ(ReadFile(dir + "/x.idx"), "old index\n");
      } else {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.stdOut, "");
      }
    }
  }
}

TEST(InputForms, AutoTellsTheFormAndSaysSoWhenAskedOrInDoubt) {
  const std::string dir = MakeTempDir();
  WriteFile(dir + "/wrapped.fasta", kFastaRecords);
  ASSERT_EQ(Profile(dir, {"-i", "wrapped.fasta", "-format", "fasta"}).status, 0);
  const std::string fasta = ReadFile(dir + "/x.tvl");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string stdinBytes;
    std::string said;  // the line about the form, or ""
  };
  const std::vector<Case> cases = {
      {"FASTA, quiet", {"-i", "wrapped.fasta"}, "", ""},
      {"FASTA, -v", {"-i", "wrapped.fasta", "-v"}, "",
       "Tarvolin: -format auto: read as fasta: the first header, on line 2, has no LENGTH|NAME\n"},
      {"default form, -v", {"-v", "-i", "-"}, "\n>4|s\nACGT\n",
       "Tarvolin: -format auto: read as tvl: the first header, on line 2, has the form >LENGTH|NAME\n"},
      {"FASTQ after blank lines, -v", {"-i", "-", "-v"}, "\n\n@r\nACGT\n+\nIIII\n",
       "Tarvolin: -format auto: read as fastq: the input starts with '@'\n"},
      {"no header at all: in doubt", {"-i", "-"}, "just text\n",
       "Tarvolin: -format auto: read as fasta: no header line was found in its first bytes\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-format", "auto"});
    const RunResult r = Profile(dir, args, c.stdinBytes);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdErr.substr(0, c.said.size()), c.said);
    EXPECT_TRUE(OnlyWarnings(r.stdErr.substr(c.said.size()))) << r.stdErr;
  }
  // Where a part of a file starts depends on the form: it is told before the part is looked for.
  std::string parts;
  for (const char* part : {"1/3", "2/3", "3/3"}) {
    ASSERT_EQ(Profile(dir, {"-i", "wrapped.fasta", "-format", "auto", "-part", part}).status, 0);
    parts += ReadFile(dir + "/x.tvl");
  }
  EXPECT_EQ(parts, fasta);
}

// A header of the default form makes -format auto read the default form only when the line
// after it is as long as it declares: ordinary FASTA whose names start with a number and a
// bar (">1|contig_1", wrapped) is FASTA, and says so.
TEST(InputForms, AutoReadsTheDefaultFormOnlyWhereTheDeclaredLengthFits) {
  std::string numbered;
  for (int i = 1; i <= 3; ++i) {
    numbered += ">" + std::to_string(i) + "|contig_" + std::to_string(i) + "\n";
    for (int line = 0; line < 3; ++line) numbered += std::string(60, "ACGT"[(i + line) % 4]) + "GATTACA\n";
  }
  struct Case {
    const char* name;
    std::string input;
    const char* readAs;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"numbered FASTA names, wrapped", numbered, "fasta",
       "Tarvolin: -format auto: read as fasta: the first header, on line 1, declares a length of 1 but the line after "
       "it holds 67 bytes\n"},
      {"the default form, lengths that fit", ">8|s1\nACGTTGCA\n>3|s2\nACG\n", "tvl", ""},
      {"the default form, CR LF", ">8|s1\r\nACGTTGCA\r\n>3|s2\r\nACG\r\n", "tvl", ""},
      {"the first length fits, a later one not", ">8|s1\nACGTTGCA\n>9|s2\nACG\n", "tvl", ""},
      {"a sequence line longer than what is looked at", ">3000000|s1\n" + std::string(3000000, 'G') + "\n", "tvl", ""},
      {"the first length does not fit", ">9|s1\nACGTTGCA\n>3|s2\nACG\n", "fasta",
       "Tarvolin: -format auto: read as fasta: the first header, on line 1, declares a length of 9 but the line after "
       "it holds 8 bytes\n"},
      // Told by the whole line, not by the bytes of it that came first.
      {"a line far longer than declared", ">10|s1\n" + std::string(200000, 'G') + "\n", "fasta",
       "Tarvolin: -format auto: read as fasta: the first header, on line 1, declares a length of 10 but the line after "
       "it holds 200000 bytes\n"},
      {"a length below 0", ">-4|s1\nACGT\n", "fasta",
       "Tarvolin: -format auto: read as fasta: the first header, on line 1, declares a length of -4 but the line after "
       "it holds 4 bytes\n"},
      {"a line longer than declared and than what is looked at", ">10|s1\n" + std::string(3000000, 'G') + "\n", "fasta",
       "Tarvolin: -format auto: read as fasta: the first header, on line 1, declares a length of 10 but the line after "
       "it goes on past the first MiB\n"},
  };
  const std::string dir = MakeTempDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir + "/in.fa", c.input);
    ASSERT_EQ(Profile(dir, {"-i", "in.fa", "-format", c.readAs}).status, 0);
    const std::string expected = ReadFile(dir + "/x.tvl");
    for (const char* threads : {"1", "3"}) {
      const RunResult r = Profile(dir, {"-i", "-", "-format", "auto", "-t", threads}, Gzip(c.input));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(ReadFile(dir + "/x.tvl"), expected);
      EXPECT_EQ(r.stdErr.substr(0, c.said.size()), c.said);
      EXPECT_TRUE(OnlyWarnings(r.stdErr.substr(c.said.size()))) << r.stdErr;
    }
  }
}

TEST(InputForms, FastaNamesAndJoins) {
  const std::string dir = MakeTempDir();
  // "> x" has an empty name; windows run across line joins; the last window is not counted.
  WriteFile(dir + "/in.fasta", "> x\nACGT\n>s1 d\nACGT\nTGCA\n>s2\n\n>s3\tt\nAC\nG\n");
  const RunResult r = RunTool({"-index", "x.idx", "-i", "in.fasta", "-o", "x.tvl", "-k", "2", "-format", "fasta"}, dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ReadFile(dir + "/x.tvl"),
            "s1\t16\t1.00000\t2.00000\t0.00000\t0.00000\t1.00000\t0.00000\t2.00000\t0.00000\t0.00000\t2.00000\n"
            "s3\t16\t0.00000\t2.66667\t0.00000\t0.00000\t0.00000\t0.00000\t0.00000\t0.00000\t0.00000\t0.00000\n");
}

TEST(InputForms, DamagedCompressedInputIsAReadError) {
  const std::string dir = MakeTempDir();
  std::string records;
  for (int i = 0; i < 200; ++i) records += ">8|s" + std::to_string(i) + "\nACGTTGCAGGATTACA\n";
  struct Compressor {
    const char* name;
    std::string (*compress)(const std::string&);
    size_t magic;
  };
  const Compressor compressors[] = {{"gzip", Gzip, 2}, {"zstd", Zstd, 4}, {"xz", Xz, 6}, {"bzip2", Bzip2, 4}};
  for (const auto& z : compressors) {
    const std::string packed = z.compress(records);
    std::string flipped = packed;
    flipped[packed.size() / 2] = static_cast<char>(flipped[packed.size() / 2] ^ 0x55);
    std::string lastByte = packed;
    lastByte.back() = static_cast<char>(lastByte.back() ^ 0x80);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"truncated", packed.substr(0, packed.size() / 2)},
        {"last bytes cut", packed.substr(0, packed.size() - 3)},
        {"magic only", packed.substr(0, z.magic)},
        {"corrupt data", flipped},
        {"damaged end or checksum", lastByte},
        {"garbage after the end", packed + "garbage"},
    };
    for (const auto& [name, bytes] : cases) {
      SCOPED_TRACE(std::string(z.name) + ", " + name);
      WriteFile(dir + "/in.z", bytes);
      const RunResult r = RunTool({"-index", "x.idx", "-i", "in.z", "-o", "x.tvl", "-k", "2"}, dir);
      EXPECT_EQ(r.status, 252);
      EXPECT_EQ(r.stdOut, "-Error when reading the sequence file!\n");
    }
  }
}

// A gzip header with every optional field (as bgzip and samtools write an extra field, and
// gzip a name), the member cut into reads of every size from 1 byte: the same profile.
TEST(InputForms, GzipHeaderFieldsInReadsOfAnySize) {
  const std::string dir = MakeTempDir();
  std::string records;
  for (int i = 0; i < 40; ++i) records += ">16|s" + std::to_string(i) + "\nACGTTGCAGGATTACA\n";
  // The body and the trailer as gzip writes them, after a header of our own.
  const std::string plainMember = Gzip(records);
  const std::string body = plainMember.substr(10);
  std::string header("\x1f\x8b\x08\x1e\0\0\0\0\0\x03", 10);  // FHCRC, FEXTRA, FNAME, FCOMMENT
  header[3] = 0x1e;
  const std::string extra("BC\x02\0\x34\x12" "XY\x03\0abc", 13);
  header += std::string(1, static_cast<char>(extra.size())) + std::string(1, '\0') + extra;
  header += std::string("a stored file name that is long enough to be cut.fa") + '\0';
  header += std::string("and a comment") + '\0';
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
  header += static_cast<char>(crc & 0xff);
  header += static_cast<char>((crc >> 8) & 0xff);
  const std::string member = header + body;
  WriteFile(dir + "/in.fa", records);
  WriteFile(dir + "/in.gz", member + member);
  Options o;
  o.k = 3;
  RunProfile(o, (dir + "/in.fa").c_str(), (dir + "/plain.tvl").c_str());
  const std::string plain = ReadFile(dir + "/plain.tvl");
  for (size_t buffer = 1; buffer <= 90; ++buffer) {
    SCOPED_TRACE("reads of " + std::to_string(buffer) + " bytes");
    o.tuning.readBufferSize = buffer;
    const RunOutcome outcome = RunProfile(o, (dir + "/in.gz").c_str(), (dir + "/x.tvl").c_str());
    ASSERT_EQ(outcome.failure.code, 0) << outcome.failure.cause;
    ASSERT_EQ(ReadFile(dir + "/x.tvl"), plain + plain);
  }
  // A header whose own checksum fails, or cut short, is damage.
  std::string badCrc = member;
  badCrc[header.size() - 1] = static_cast<char>(badCrc[header.size() - 1] ^ 1);
  for (const std::string& bytes : {badCrc, member + member.substr(0, 30)}) {
    WriteFile(dir + "/in.gz", bytes);
    o.tuning.readBufferSize = 7;
    EXPECT_EQ(RunProfile(o, (dir + "/in.gz").c_str(), (dir + "/x.tvl").c_str()).failure.code, -4);
  }
}

// BGZF (bgzip's blocks, as the program's own .gz output writes them) is decoded block by
// block by the workers, a file's straight into the blocks they share: the same profile for
// every thread count and read size, a plain gzip member after the blocks read in order, and
// damage anywhere a read error.
TEST(InputForms, BgzfBlocksDecodedApartByTheWorkers) {
  const std::string dir = MakeTempDir();
  std::mt19937 rng(9);
  std::string records;
  for (int i = 0; records.size() < (size_t{9} << 17); ++i) {
    std::string seq;
    const size_t n = 100 + rng() % 5000;
    for (size_t j = 0; j < n; ++j) seq += "ACGTNacgt"[rng() % 9];
    records += ">" + std::to_string(n) + "|r" + std::to_string(i) + "\n" + seq + "\n";
  }
  std::string bgzf;
  ASSERT_TRUE(CompressWhole(OutputCodec::kBgzf, records, bgzf));
  ASSERT_GT(bgzf.size(), size_t{200000});
  WriteFile(dir + "/in.fa", records + records);
  Options o;
  o.k = 4;
  RunProfile(o, (dir + "/in.fa").c_str(), (dir + "/plain.tvl").c_str());
  const std::string plain = ReadFile(dir + "/plain.tvl");
  // The blocks twice, and the blocks followed by an ordinary gzip member.
  for (const std::string& input : {bgzf + bgzf, bgzf + Gzip(records)}) {
    WriteFile(dir + "/in.gz", input);
    for (const size_t buffer : {size_t{13}, size_t{1} << 17}) {
      for (int threads = 1; threads <= 4; ++threads) {
        SCOPED_TRACE("reads of " + std::to_string(buffer) + ", threads " + std::to_string(threads));
        o.tuning.readBufferSize = buffer;
        o.threads = threads;
        const RunOutcome outcome = RunProfile(o, (dir + "/in.gz").c_str(), (dir + "/x.tvl").c_str());
        ASSERT_EQ(outcome.failure.code, 0) << outcome.failure.cause;
        ASSERT_EQ(FirstDifference(ReadFile(dir + "/x.tvl"), plain), "");
      }
    }
  }
  // From a pipe the blocks are decoded by threads of their own, and copied.
  WriteFile(dir + "/in.fa", records + records);
  ASSERT_EQ(RunTool({"-index", "x.idx", "-i", "in.fa", "-o", "plain.tvl", "-k", "4"}, dir).status, 0);
  for (int threads = 1; threads <= 3; ++threads) {
    SCOPED_TRACE("standard input, threads " + std::to_string(threads));
    const RunResult r =
        RunTool({"-index", "x.idx", "-i", "-", "-o", "x.tvl", "-k", "4", "-t", std::to_string(threads)}, dir, bgzf + bgzf);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(FirstDifference(ReadFile(dir + "/x.tvl"), ReadFile(dir + "/plain.tvl")), "");
  }
  // A block size that lies is not damage to gzip: the input is then read in order, as at
  // -t 1, and gives the same profile.
  std::string lying = bgzf + bgzf;
  lying[16] = static_cast<char>(0xff);
  lying[17] = static_cast<char>(0xff);
  WriteFile(dir + "/in.gz", lying);
  for (int threads = 1; threads <= 3; ++threads) {
    SCOPED_TRACE("a block size that lies, threads " + std::to_string(threads));
    o.threads = threads;
    o.tuning.readBufferSize = 4096;
    ASSERT_EQ(RunProfile(o, (dir + "/in.gz").c_str(), (dir + "/x.tvl").c_str()).failure.code, 0);
    ASSERT_EQ(FirstDifference(ReadFile(dir + "/x.tvl"), plain), "");
  }
  // Damage: a flipped byte inside a block, in the last text block's checksum or length
  // (before the 28-byte end block), a file cut inside a block or a few bytes into one.
  const auto flip = [&bgzf](size_t at) {
    std::string bytes = bgzf;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    return bytes;
  };
  for (const std::string& bytes : {flip(bgzf.size() / 2), flip(bgzf.size() - 28 - 8), flip(bgzf.size() - 28 - 4),
                                   bgzf.substr(0, bgzf.size() / 2), bgzf + bgzf.substr(0, 5)}) {
    WriteFile(dir + "/in.gz", bytes);
    for (int threads = 1; threads <= 3; ++threads) {
      SCOPED_TRACE("damaged, threads " + std::to_string(threads));
      o.threads = threads;
      o.tuning.readBufferSize = 4096;
      const RunOutcome outcome = RunProfile(o, (dir + "/in.gz").c_str(), (dir + "/x.tvl").c_str());
      EXPECT_EQ(outcome.failure.code, -4);
      EXPECT_NE(outcome.failure.cause.find("damaged or truncated gzip data"), std::string::npos);
    }
  }
}

// Compressed input that is not BGZF is decoded by a thread of its own ahead of the reader
// when -t is 2 or more: short records then go to workers, long ones are counted by the
// reader. Every form, thread count and read size gives the profile of -t 1, parts without
// an index keep the records -t 1 keeps, damage is damage, and a run whose output fails
// stops the decoding thread.
TEST(InputForms, DecodedAheadOfTheReader) {
  const std::string dir = MakeTempDir();
  std::mt19937 rng(4);
  const auto records = [&](int count, size_t length) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      std::string seq(length / 2 + rng() % length, 'A');
      for (auto& c : seq) c = "ACGTNacgt"[rng() % 9];
      text += ">" + std::to_string(seq.size()) + "|r" + std::to_string(i) + "\n" + seq + "\n";
    }
    return text;
  };
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> texts = {{"short records", records(10000, 40)}, {"long records", records(6, 150000)}};
  const std::pair<const char*, std::string (*)(const std::string&)> codecs[] = {
      {"gzip", Gzip}, {"zstd", Zstd}, {"xz", Xz}, {"bzip2", Bzip2}};
  Options o;
  o.k = 4;
  for (const auto& t : texts) {
    for (const auto& [codec, compress] : codecs) {
      WriteFile(dir + "/in.z", compress(t.text));
      // Parts with one codec: what a part keeps is the same for all.
      const std::vector<int64_t> partCounts =
          std::string(codec) == "gzip" ? std::vector<int64_t>{1, 3} : std::vector<int64_t>{1};
      for (const int64_t parts : partCounts) {
        for (int64_t part = 1; part <= parts; ++part) {
          o.part = part;
          o.parts = parts;
          // (A part keeps the records whose header was decoded within its share of the
          // compressed bytes read, so what it keeps depends on the size of the reads.)
          for (const size_t buffer : {size_t{4093}, size_t{1} << 17}) {
            o.threads = 1;
            o.tuning.readBufferSize = buffer;
            ASSERT_EQ(RunProfile(o, (dir + "/in.z").c_str(), (dir + "/one.tvl").c_str()).failure.code, 0);
            const std::string one = ReadFile(dir + "/one.tvl");
            for (const int threads : {2, 4}) {
              SCOPED_TRACE(std::string(t.name) + ", " + codec + ", part " + std::to_string(part) + "/" +
                           std::to_string(parts) + ", reads of " + std::to_string(buffer) + ", threads " +
                           std::to_string(threads));
              o.threads = threads;
              o.tuning.readBufferSize = buffer;
              const RunOutcome outcome = RunProfile(o, (dir + "/in.z").c_str(), (dir + "/x.tvl").c_str());
              ASSERT_EQ(outcome.failure.code, 0) << outcome.failure.cause;
              ASSERT_EQ(FirstDifference(ReadFile(dir + "/x.tvl"), one), "");
            }
          }
        }
      }
    }
  }
  o.part = o.parts = 1;
  o.tuning.readBufferSize = size_t{1} << 17;
  const std::string gz = Gzip(texts[0].text);
  WriteFile(dir + "/cut.gz", gz.substr(0, gz.size() * 2 / 3));
  WriteFile(dir + "/in.gz", gz);
  // A pipe: standard input, at every thread count, as the file at -t 1.
  for (const auto& t : texts) {
    WriteFile(dir + "/in.fa", t.text);
    ASSERT_EQ(RunTool({"-index", "x.idx", "-i", "in.fa", "-o", "one.tvl", "-k", "4"}, dir).status, 0);
    for (int threads = 1; threads <= 4; ++threads) {
      SCOPED_TRACE(std::string(t.name) + ", standard input, threads " + std::to_string(threads));
      const RunResult r = RunTool({"-index", "x.idx", "-i", "-", "-o", "x.tvl", "-k", "4", "-t", std::to_string(threads)},
                                  dir, Gzip(t.text));
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(FirstDifference(ReadFile(dir + "/x.tvl"), ReadFile(dir + "/one.tvl")), "");
    }
  }
  const int readOnly = ::open((dir + "/in.gz").c_str(), O_RDONLY);
  for (int threads = 1; threads <= 3; ++threads) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    o.threads = threads;
    const RunOutcome cut = RunProfile(o, (dir + "/cut.gz").c_str(), (dir + "/x.tvl").c_str());
    EXPECT_EQ(cut.failure.code, -4);
    EXPECT_NE(cut.failure.cause.find("damaged or truncated gzip data"), std::string::npos);
    // Rows to a descriptor that cannot be written: the run fails, and returns.
    EXPECT_EQ(RunRows(o, (dir + "/in.gz").c_str(), readOnly).failure.code, -4);
  }
  ::close(readOnly);
}

TEST(InputForms, ProgressLineOnlyOnATerminal) {
  const std::string dir = MakeTempDir();
  // The pause makes the run outlast one refresh of the display.
  const std::string command = "(printf '>8|s1\\nACGT'; sleep 0.6; printf 'TGCA\\n') | '" TARVOLIN_EXE
                              "' -index x.idx -i - -o x.tvl -k 2";
  const RunResult tty = RunProgram({"/usr/bin/script", "-qec", command, "/dev/null"}, dir);
  EXPECT_EQ(tty.status, 0);
  EXPECT_NE(tty.stdOut.find("Tarvolin: "), std::string::npos) << tty.stdOut;
  EXPECT_EQ(tty.stdOut.substr(tty.stdOut.size() - 4), "\r\033[K");  // removed at the end
  EXPECT_EQ(ReadFile(dir + "/x.tvl"),
            "s1\t16\t1.00000\t2.00000\t0.00000\t0.00000\t1.00000\t0.00000\t2.00000\t0.00000\t0.00000\t2.00000\n");

  const RunResult piped = RunProgram({"/bin/sh", "-c", command}, dir);
  EXPECT_EQ(piped.status, 0);
  EXPECT_EQ(piped.stdOut, "");
  EXPECT_EQ(piped.stdErr, "");
}

}  // namespace
