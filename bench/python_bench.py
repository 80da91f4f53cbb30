#!/usr/bin/python3
"""The Python module's speed: profile() against the command line, and against a plain
Python counter of the kind users write.

  PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--runs N] [--real FILE]

1. profile() of the real set (plain, decompressed once) into numpy, k = 4, against
   build/Tarvolin writing the same profile to /dev/null (medians of --runs).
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
    args = ap.parse_args()
    if not os.path.exists(args.real):
        # The real genomes, fetched once by scripts/real-data.sh.
        real = subprocess.run([os.path.join(ROOT, "scripts", "real-data.sh")], check=True, capture_output=True,
                              text=True).stdout.strip()
        with gzip.open(real, "rb") as src, open(args.real, "wb") as out:
            shutil.copyfileobj(src, out)
    binary = os.path.join(ROOT, "build", "Tarvolin")
    cli = median_time(lambda: subprocess.run([binary, "-index", "/dev/null", "-i", args.real, "-o", "/dev/null", "-k",
                                              "4", "-format", "fasta"], check=True, stderr=subprocess.DEVNULL), args.runs)
    module = median_time(lambda: tarvolin.profile(args.real, 4), args.runs)
    print("real set, k=4: command line to /dev/null %.3f s, profile() into numpy %.3f s, ratio %.2f"
          % (cli, module, module / cli))
    rng = random.Random(1)
    sequences = ["".join(rng.choice("ACGT") for _ in range(1000)) for _ in range(2000)]
    plain = median_time(lambda: python_counter(sequences, 4), max(1, args.runs // 2))
    ours = median_time(lambda: tarvolin.profile(sequences, 4), args.runs)
    print("2,000 sequences of 1 kb, k=4: plain Python %.3f s, profile() %.3f s, %.0fx faster"
          % (plain, ours, plain / ours))


if __name__ == "__main__":
    sys.exit(main())
