#!/usr/bin/env python3
"""Makes the benchmark data sets, deterministically (seeded), in Tarvolin's input form.

  make_data.py DIR [--tiny]

genomes.fa     about 1 GiB in sequences of 100 kb to 5 Mb: mostly upper case, some
               lower-case stretches, some N runs
reads.fa       2 million reads of 150 bases
chromosome.fa  one sequence line of 3 gigabases
--tiny makes the same shapes about a thousand times smaller, for the test suite.
A set already present (with its stamp) is not made again.
"""
import os
import random
import sys

VERSION = "1"
UPPER = bytes.maketrans(bytes(range(256)), b"ACGT" * 64)
LOWER = bytes.maketrans(bytes(range(256)), b"acgt" * 64)


def bases(rng, n):
    """n random bases: upper case, with a lower-case stretch and an N run now and then."""
    out = bytearray(rng.randbytes(n).translate(UPPER))
    at = 0
    while at < n:
        at += rng.randrange(20_000, 400_000)
        if at >= n:
            break
        if rng.random() < 0.5:
            length = min(rng.randrange(300, 20_000), n - at)
            out[at:at + length] = out[at:at + length].translate(LOWER)
        else:
            length = min(rng.choice([1, 100, 100, 5_000, 50_000]), n - at)
            out[at:at + length] = b"N" * length
        at += length
    return bytes(out)


def write_genomes(path, rng, total, scale):
    with open(path, "wb") as f:
        written, i = 0, 0
        while written < total:
            n = min(rng.randrange(100_000 // scale, 5_000_001 // scale), max(total - written, 100))
            f.write(b">%d|genome%d\n" % (n, i))
            f.write(bases(rng, n))
            f.write(b"\n")
            written, i = written + n, i + 1


def write_reads(path, rng, count, scale):
    with open(path, "wb") as f:
        batch = 10_000
        for start in range(0, count, batch):
            block = rng.randbytes(150 * min(batch, count - start)).translate(UPPER)
            lines = []
            for j in range(min(batch, count - start)):
                lines.append(b">150|read%d\n" % (start + j))
                lines.append(block[150 * j:150 * (j + 1)] + b"\n")
            f.write(b"".join(lines))


def write_chromosome(path, rng, total, scale):
    with open(path, "wb") as f:
        f.write(b">%d|chromosome\n" % total)
        block = 1 << 26
        for at in range(0, total, block):
            f.write(bases(rng, min(block, total - at)))
        f.write(b"\n")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    tiny = "--tiny" in sys.argv[2:]
    scale = 1000 if tiny else 1
    os.makedirs(out, exist_ok=True)
    sets = [
        ("genomes.fa", write_genomes, 1 << 30),
        ("reads.fa", write_reads, 2_000_000),
        ("chromosome.fa", write_chromosome, 3_000_000_000),
    ]
    for seed, (name, writer, size) in enumerate(sets):
        path = os.path.join(out, name)
        stamp = "%s.%s.%d" % (path, VERSION, scale)
        if os.path.exists(path) and os.path.exists(stamp):
            continue
        print("making %s" % path, file=sys.stderr)
        writer(path + ".part", random.Random(1000 + seed), size // scale, scale)
        os.replace(path + ".part", path)
        open(stamp, "w").close()


if __name__ == "__main__":
    main()
