// The texts the command line prints on request or on refusal: the usage text of the
// first versions, and the help.
#include <cstdio>

#include "classic/state.h"
#include "cli/Tarvolin.h"

// Prints a fixed table of lines through PrintLine, one call for each line, where PrintHelp writes
// its text as a single block with fputs. It reads no setting and changes none, so it can be called
// at any point of the command line's handling, before or after the arguments are parsed.
int TVLSyntax() {
  // Each element is one printed line without its line feed, so the line ends are left to
  // PrintLine, and "" stands for a blank line. The commas matter: two literals with no comma
  // between them join into one, which would silently run two lines together. The parentheses
  // around the -w entry mark the one place where that joining is meant, a single line split only
  // to keep the source narrow.
  static const char* const kUsage[] = {
      "Tarvolin             version 1.2",
      "                2009-05-10",
      "",
      "Syntax:",
      "     ./Tarvolin [-index Index.file] -i Input.file.fasta -o Output.KMerVectors.txt -k KMer",
      "Note:",
      "\t[-index Index.file]           (Optional) The ID of each K-mer will be saved into this file.",
      "\t-i Input.file.fasta           The input sequence file in FASTA format.",
      "\t-o Output.KMerVectors.txt     Output.KMerVectors.txt.",
      "\t-k KMer                       The length of the KMer.",
      ("\t-w WindowSize                 The length of the window (the last window of length < WindowSize will be "
       "omitted)."),
      "Example command line:",
      "\t./Tarvolin -index Example.index.txt -i Example.fasta -o Example.Average.tvl -k 5 -w 1000",
      "Some requirements on the input FASTA sequence:",
      "   >SeqLength|SeqName",
      "   Sequence",
  };
  // The loop takes its length from the array itself, so a line can be added or removed above with
  // no count or end marker to keep in step. The order of the array is the order on the screen.
  for (const char* line : kUsage) PrintLine(line);
  // The result is a constant and says nothing about whether the command line was good; the exit
  // status is the caller's to choose. A rejected line gives -1 there, of which the system keeps
  // the low eight bits, hence the 255 that the help lists.
  return 0;
}

// The text is a constant written by hand and nothing in it is computed from the options
// themselves. A default, a range or an accepted name changed where the arguments are parsed or
// checked therefore has to be changed here as well, or the help will describe another program. It
// returns nothing, so the caller decides how the run ends after it.
void PrintHelp() {
  // The pieces join into one string, so each needs its own \n. Being static, the array is not
  // copied to the stack at each call. The formula in numbers: with k = 2, a k-mer counted 10 times
  // in 1000 bases gives 10 x 0.5 x 16 / 1000 = 0.08, and a palindrome 0.16. Pooling leaves 10
  // columns for k = 2: the palindromes AT, CG, GC and TA, and the other 12 k-mers in six pairs.
  // With -window 1000 -step 500, a record of 1700 bases gives NAME:1-1000 and NAME:501-1500; a
  // window from 1001 would pass its end.
  static const char kHelp[] =
      "Tarvolin 1.2: k-mer composition profiles of DNA sequences\n"
      "\n"
      "Usage: Tarvolin -index FILE -i FILE -o FILE -k K [options]\n"
      "\n"
      "For every sequence of the input, one profile line: its name, 4^k, and for each k-mer\n"
      "pooled with its reverse complement (in the order of the index file) the value\n"
      "count x w x 4^k / L, where w is 1 for a palindrome and 0.5 otherwise and L is the\n"
      "sequence length. The index file lists the pooled k-mers, one per profile column.\n"
      "\n"
      "Options (each takes the next argument as its value):\n"
      "  -index FILE    the index file to write (required); compressed as -o by its name;\n"
      "                 - writes it to standard output (not with -o -)\n"
      "  -i FILE        the input sequences (required, or -input-list); - reads standard input\n"
      "  -input-list FILE  in place of -i: a file naming one input per line (- in it: standard\n"
      "                 input, once; FILE - reads the list from standard input), each in any\n"
      "                 form of -format (auto tells each apart) and any compression, profiled\n"
      "                 in turn into one output (a table has one header); empty lines name\n"
      "                 nothing; warnings name the input of the line they give\n"
      "  -o FILE        the profile file to write (required); - writes it to standard output\n"
      "                 (the -Error lines then go to standard error); a name ending in .gz\n"
      "                 or .bgz is written as BGZF, .zst as zstd; .xz, .bz2 and .lzma are\n"
      "                 refused (read, not written); .npz writes NumPy's arrays (matrix,\n"
      "                 identifiers, lengths, kmers, values and the -columns fields: gc, n,\n"
      "                 counted) and .npy the matrix alone, taking several k and -columns\n"
      "                 without -layout table; a regular file, not compressed\n"
      "  -k K           the k-mer length, 1 to 6 (required); with -layout table also a list or\n"
      "                 range (2,3,4 or 1-6 or 2,4-6): each k's columns in turn, in one pass\n"
      "  -format F      the input form: tvl (default), fasta, fastq, or auto: told from the\n"
      "                 first bytes (fastq when they start with '@', tvl when the first header\n"
      "                 is >LENGTH|NAME and the line after it is LENGTH long, fasta otherwise);\n"
      "                 fa, fq and upper case are taken too\n"
      "  -min-length N  leave out records of fewer than N bases (default 0: keep all)\n"
      "  -window W      profile windows of W bases (k < W) starting every -step bases; a line\n"
      "                 is named NAME:START-END (1-based, inclusive); the shorter end of a\n"
      "                 record is left out\n"
      "  -step S        bases from one window start to the next (default W)\n"
      "  -values V      profile (default): count x w x 4^k / L; count: the window counts;\n"
      "                 freq: the counts over their sum, so that a line sums to 1; clr: the\n"
      "                 centred log-ratio ln(count + X) less its mean over the line (with\n"
      "                 several k, freq and clr take each k's columns on their own)\n"
      "  -pseudocount X added to each count before its logarithm with -values clr (a\n"
      "                 number above 0; default 1)\n"
      "  -skip S        none (default): count every window; n: leave out windows holding a\n"
      "                 byte outside ACGTacgt; lower: also those holding a lower-case base\n"
      "  -layout L      tvl (default): lines as above; table: a header row (name, length,\n"
      "                 the k-mers) and each line's length in place of 4^k\n"
      "  -columns LIST  with -layout table, the fields after the name, in the order given\n"
      "                 (default length): length; gc, G+C over the ACGT bases (nan with\n"
      "                 none); n, bases outside ACGTacgt; kmers, k-mers counted (largest k);\n"
      "                 file, the input's path as -i or -input-list gives it (no tab in it)\n"
      "  -strand S      both (default): each k-mer pooled with its reverse complement;\n"
      "                 forward: k-mers as read, 4^k columns, weight 1\n"
      "  -last-kmer L   skip (default): a record counts L - k k-mers, the one ending on its\n"
      "                 last base left out; count: all L - k + 1, as jellyfish, KMC and\n"
      "                 BBTools count (not with -window)\n"
      "  -order O       id (default): columns in identifier order; alpha: each pooled column\n"
      "                 named by the alphabetically smaller of the k-mer and its reverse\n"
      "                 complement, columns and index lines sorted by name (forward: the\n"
      "                 k-mers sorted), each k in turn\n"
      "  -max-n F       leave out records and windows with more than F (0 to 1) of their\n"
      "                 bases outside ACGTacgt; exactly F is kept (a warning counts them)\n"
      "  -t N           threads that count, format, decode compressed input and compress\n"
      "                 the output (default 1; 0: every processor); the output is the same\n"
      "                 for every N\n"
      "  -part I/N      profile only part I of N (1 <= I <= N) of a file: parts 1 to N,\n"
      "                 concatenated, are the whole profile; the index is the same for each;\n"
      "                 a BGZF file F with its index F.gzi beside it (bgzip -i) is read from\n"
      "                 its part on; with -input-list the list's bytes are cut as one file's\n"
      "                 (every input a regular file), each input read for its share\n"
      "  -w N           accepted and ignored; windows are made with -window\n"
      "  -v             say on standard error which form -format auto chose\n"
      "  -h, --help     print this help and exit\n"
      "  --version      print the version and exit\n"
      "\n"
      "Input forms:\n"
      "  tvl    each record on two lines: \">LENGTH|NAME\", then the whole sequence on one line\n"
      "  fasta  ordinary FASTA: \">NAME description\", then the sequence over any number of lines\n"
      "  fastq  four-line records: \"@NAME\", the sequence, a \"+\" line, the quality line\n"
      "  Input compressed with gzip, zstd, xz or bzip2 is read as such, known by its first bytes.\n"
      "  Bases are ACGT in either case; any other byte is read as A (a warning says how many),\n"
      "  unless -skip leaves out the windows that hold it.\n"
      "\n"
      "The profile and the index replace their files together, synced, at the end of a run that\n"
      "succeeded: a failed or stopped run (any signal but SIGKILL) leaves both as they were.\n"
      "A replaced file keeps its owner, group and mode where the user may set them; its other\n"
      "hard links keep the old content (a warning says so). A file in a folder its user cannot\n"
      "write is refused before anything is written. A device, a FIFO, standard output and\n"
      "/dev/fd/N are written in place. An existing -o file that holds sequences is never\n"
      "replaced. SIGKILL can leave a hidden .NAME.tarvolin-XXXXXX beside an output. Text with no\n"
      ">LENGTH|NAME header fails unless -format says its form (so does each -part of it).\n"
      "Warnings and the causes of errors go to standard error.\n"
      "\n"
      "Exit status:\n"
      "  0    both files written\n"
      "  255  the command line was rejected, or names one file twice\n"
      "  254  out of memory\n"
      "  253  internal k-mer identifier out of range\n"
      "  252  a file could not be read or written\n";
  // fputs writes the string as it stands: a percent sign added to the text would need no doubling,
  // as it would in a printf format. Unlike puts it adds no line feed, so the \n of the last piece
  // is what ends the output.
  std::fputs(kHelp, stdout);
  // Standard output is usually held in a buffer when it goes to a file or a pipe. Flushing here
  // sends the whole help out before the function returns, so it cannot land after something
  // written later straight to the descriptor, nor be lost if the process ends without the usual
  // clean-up of its streams.
  std::fflush(stdout);
}
