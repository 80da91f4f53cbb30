#!/usr/bin/env python3
"""Seconds for `tarvolin plot` to draw profiles of 5,000 and 100,000 lines (k = 4, table
layout, 136 columns; names in 800 records of 30 groups, coloured by --prefix), with and
without labels:

  PYTHONPATH=build/python /usr/bin/python3 bench/plot_bench.py
"""
import os
import random
import subprocess
import sys
import tempfile
import time


def write_profile(path, rows):
    rng = random.Random(rows)
    with open(path, "w") as out:
        out.write("name\tlength" + "".join("\tk%d" % c for c in range(136)) + "\n")
        for r in range(rows):
            record = r % 800
            name = "g%d_contig%d:%d-%d" % (record % 30, record, 5000 * r + 1, 5000 * r + 5000)
            values = "\t".join("%.5f" % rng.random() for _ in range(136))
            out.write("%s\t5000\t%s\n" % (name, values))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for rows in (5000, 100000):
            profile = os.path.join(tmp, "p%d.tsv" % rows)
            write_profile(profile, rows)
            for extra in ([], ["--prefix", "_"]):
                start = time.perf_counter()
                subprocess.run([sys.executable, "-m", "tarvolin", "plot", profile, "-o", os.path.join(tmp, "p.png")]
                               + extra, check=True, capture_output=True)
                print("%7d lines %-12s %6.2f s" % (rows, " ".join(extra) or "(no labels)", time.perf_counter() - start))


if __name__ == "__main__":
    main()
