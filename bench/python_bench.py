#!/usr/bin/python3
"""The Python module's speed: profile() against the command line, and against a plain
Python counter of the kind users write.

  PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--runs N] [--real FILE]
      [--input FILE ...] [--threads 1,N] [--binary PROGRAM]

1. profile() of each input (default: the real set, plain, decompressed once) into numpy,
   k = 4, -format fasta, against build/Tarvolin writing the same profile to /dev/null, at each
   -t of --threads (default 1 and every processor): the two run in turn, --runs times, and the
   medians are compared.
2. profile() of 2,000 sequences of 1 kb, k = 4, against a dict-based counter in Python.
"""
import argparse
import gzip
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import warnings

import tarvolin

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
COMPLEMENT = str.maketrans("ACGT", "TGCA")


def median_time(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def alternated(binary, path, threads, runs):
    """Medians of the command line to /dev/null and of profile(), run in turn: what the
    machine does meanwhile falls on both alike."""
    cli, module = [], []
    command = [binary, "-index", "/dev/null", "-i", path, "-o", "/dev/null", "-k", "4", "-format", "fasta",
               "-t", str(threads)]
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(command, check=True, stderr=subprocess.DEVNULL)
        cli.append(time.perf_counter() - start)
        start = time.perf_counter()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tarvolin.TarvolinWarning)
            result = tarvolin.profile(path, 4, format="fasta", threads=threads)
        module.append(time.perf_counter() - start)
        del result
    return statistics.median(cli), statistics.median(module)


def python_counter(sequences, k):
    """Canonical k-mer frequencies per sequence, as a user would write them."""
    rows = []
    for seq in sequences:
        counts = {}
        for i in range(len(seq) - k + 1):
            kmer = seq[i:i + k]
            rc = kmer.translate(COMPLEMENT)[::-1]
            key = min(kmer, rc)
            counts[key] = counts.get(key, 0) + 1
        rows.append(counts)
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--real", default=os.path.expanduser("~/.cache/tarvolin-bench/real-fasta.fa"))
    ap.add_argument("--input", action="append", help="a FASTA file in place of the real set (repeatable)")
    ap.add_argument("--threads", default="1,%d" % (os.cpu_count() or 1))
    ap.add_argument("--binary", default=os.path.join(ROOT, "build", "Tarvolin"))
    args = ap.parse_args()
    if not args.input and not os.path.exists(args.real):
        # The real genomes, fetched once by scripts/real-data.sh.
        real = subprocess.run([os.path.join(ROOT, "scripts", "real-data.sh")], check=True, capture_output=True,
                              text=True).stdout.strip()
        with gzip.open(real, "rb") as src, open(args.real, "wb") as out:
            shutil.copyfileobj(src, out)
    binary = args.binary
    for path in args.input or [args.real]:
        for threads in [int(t) for t in args.threads.split(",")]:
            cli, module = alternated(binary, path, threads, args.runs)
            print("%s, k=4, -t %d: command line to /dev/null %.3f s, profile() into numpy %.3f s, ratio %.2f"
                  % (os.path.basename(path), threads, cli, module, module / cli))
    rng = random.Random(1)
    sequences = ["".join(rng.choice("ACGT") for _ in range(1000)) for _ in range(2000)]
    plain = median_time(lambda: python_counter(sequences, 4), max(1, args.runs // 2))
    ours = median_time(lambda: tarvolin.profile(sequences, 4), args.runs)
    print("2,000 sequences of 1 kb, k=4: plain Python %.3f s, profile() %.3f s, %.0fx faster"
          % (plain, ours, plain / ours))


if __name__ == "__main__":
    sys.exit(main())
