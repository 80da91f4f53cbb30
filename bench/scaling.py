"""The scaling section of bench/run.py: how one run speeds up from -t 1 to -t P.

P is the machine's processors, at most 16 (and at least 2, so that there is a second thread to
measure). Each set is counted at k = 4 to /dev/null with -t 1, 2, 4, 8 (those below P) and P:
seconds, the speed-up over -t 1 and the peak resident memory, beside the targets the threads
are held to: -t 2 at least 1.7 times -t 1, -t P at least max(1.7, 0.5 x P) times, and -t P in
at most 64 MiB + 4 MiB per thread.
"""
import os

MOST_THREADS = 16
TWO_TARGET = 1.7
MEMORY_BASE_MIB = 64
MEMORY_PER_THREAD_MIB = 4


def processor():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown processor"


def processors():
    return min(MOST_THREADS, max(2, os.cpu_count() or 1))


def thread_counts(p):
    return [n for n in (1, 2, 4, 8) if n < p] + [p]


def speedup_target(p):
    return max(TWO_TARGET, 0.5 * p)


def memory_target_mib(p):
    return MEMORY_BASE_MIB + MEMORY_PER_THREAD_MIB * p


def first_half(reads, out):
    """The first half of the reads set's records (its 2 M reads: 1 M), made once beside it and
    again when the set is newer. Each read is two lines."""
    if os.path.exists(out) and os.path.getmtime(out) >= os.path.getmtime(reads):
        return out
    with open(reads, "rb") as f:
        lines = sum(block.count(b"\n") for block in iter(lambda: f.read(1 << 20), b""))
    keep = lines // 4 * 2
    with open(reads, "rb") as f, open(out + ".part", "wb") as o:
        for _ in range(keep):
            o.write(f.readline())
    os.replace(out + ".part", out)
    return out


def scaling_sets(files, wanted, data):
    """(name, path or None, options) of the sets the section times, in the order printed."""
    sets = []
    if "genomes" in wanted:
        sets.append(("genomes", files["genomes"], []))
    if "real" in wanted:
        sets.append(("real fasta", files.get("real"), ["-format", "fasta"]))
    if "reads" in wanted:
        sets.append(("reads 1M", first_half(files["reads"], os.path.join(data, "reads-half.fa")), []))
    return sets


def scaling_rows(measure, binary, sets, runs):
    """(name, [(threads, seconds, peak KiB)]) per set; a set without its file has None cells."""
    p = processors()
    rows = []
    for name, path, options in sets:
        if path is None:
            rows.append((name, None))
            continue
        measure(["cat", path], 1)  # page cache warm
        cells = []
        for n in thread_counts(p):
            argv = [binary, "-i", path, "-k", "4", "-t", str(n), "-o", "/dev/null", "-index", "/dev/null"] + options
            seconds, rss = measure(argv, runs)
            cells.append((n, seconds, rss))
        rows.append((name, cells))
    return rows


def verdict(cells, p):
    """The targets met or missed by one row's cells."""
    one = cells[0][1]
    by_threads = {n: (seconds, rss) for n, seconds, rss in cells}
    marks = []
    if 2 in by_threads:
        two = one / by_threads[2][0]
        marks.append("-t 2 %s" % ("ok" if two >= TWO_TARGET else "LOW"))
    seconds, rss = by_threads[p]
    marks.append("-t P %s" % ("ok" if one / seconds >= speedup_target(p) else "LOW"))
    marks.append("RSS %s" % ("ok" if rss / 1024 <= memory_target_mib(p) else "HIGH"))
    return ", ".join(marks)


def report_scaling(rows, runs):
    if not rows:
        return
    p = processors()
    counts = thread_counts(p)
    print()
    print("Scaling (%s, %d processors, P = %d): k = 4 to /dev/null, median of %d run(s); seconds, speed-up"
          % (processor(), os.cpu_count() or 1, p, runs))
    print("over -t 1 and peak RSS in MiB. Targets: -t 2 at least %.2fx, -t %d at least %.2fx, RSS at -t %d at "
          "most %d MiB" % (TWO_TARGET, p, speedup_target(p), p, memory_target_mib(p)))
    print("%-10s " % "set" + " ".join("%19s" % ("-t %d" % n) for n in counts) + "  targets")
    for name, cells in rows:
        if cells is None:
            print("%-10s absent (scripts/real-data.sh fetches it; --tiny never reads it): row skipped" % name)
            continue
        one = cells[0][1]
        print("%-10s " % name + " ".join("%7.3f %5.2fx %5.1f" % (seconds, one / seconds, rss / 1024)
                                          for _, seconds, rss in cells) + "  " + verdict(cells, p))
