#!/usr/bin/env python3
"""Tarvolin's speed and memory against the reading limit and against peers.

  bench/run.py [--tiny] [--runs N] [--data DIR] [--sets a,b] [--ks 4,6] [--binary PATH]

Builds build/Tarvolin when needed, makes the data sets (bench/make_data.py, cached in
DIR, default $TARVOLIN_BENCH_DATA or ~/.cache/tarvolin-bench) and, for each set and k,
times on the same file with the page cache warm (median of --runs runs, default 5;
peers, much slower, --peer-runs, default 1):
Tarvolin to /dev/null and to a file, `wc -l`, `cat file > /dev/null`, `cat` of the profile
written, and the peers that are installed: BBTools tetramerfreq.sh, KMC and jellyfish
(each with one thread, and KMC and jellyfish again with the threads of -t N). Peak resident
memory is /usr/bin/time's (package time), or wait4's where that is absent.
Then Tarvolin with -t N (N = the processors, at least 2) beside the reading limit: the time
for one and for N threads to touch every byte of the file (build/touch_bench), with the
processor's model. Then the options that shape the profile (windows, -skip n, -strand forward,
-layout table, -values freq), each as a ratio to the default run on the same set. Then input through a pipe (`cat file |`) and
compressed input (the real set's gzip file, and through `zcat |`; on --tiny sets a gzip made
for the purpose; every set as bgzip writes it, where Debian's tabix is installed) at -t 1, 2 and 8, with peak memory: workers hold at most N + 3 batches; then
igzip -dc of that gzip file (where Debian's isal is installed) and the profile written plain, as
BGZF (.gz) and as zstd (.zst) at -t 2, with the files' sizes. Last, several k in one pass
(-k 1-6 -layout table, -t 2) against -k 6 alone and against six runs, one per k. And the scaling
section (bench/scaling.py): -t 1, 2, 4, 8 and P on the genomes, the real set and 1 M reads.
An absent peer is skipped and said so; nothing is installed. --tiny runs everything once on
small sets in a temporary folder, in seconds (the test suite does that).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from scaling import processor, report_scaling, scaling_rows, scaling_sets

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# Options per set: the real genomes are ordinary FASTA (scripts/real-data.sh).
FORMAT = {"real": ["-format", "fasta"]}


def real_data():
    """The real set's gzip file, fetched once by scripts/real-data.sh; None when it cannot be had."""
    run = subprocess.run([os.path.join(ROOT, "scripts", "real-data.sh")], capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stderr.strip() or "real data: not available", file=sys.stderr)
        return None
    return run.stdout.strip()


TIME = "/usr/bin/time"

# Options that shape the profile, timed against the default run on the same set (k=4, to /dev/null).
VARIANTS = [
    ("genomes", ["-window", "5000", "-step", "2500"]),
    ("genomes", ["-skip", "n"]),
    ("genomes", ["-strand", "forward"]),
    ("reads", ["-layout", "table"]),
    ("reads", ["-values", "freq"]),
]


def run_once(argv, stdout_path=None, cwd=None):
    """Wall seconds and peak resident KiB of one run; fails loudly on a non-zero exit.

    A child forked from this Python process inherits its resident size until it execs,
    which would inflate the peak: /usr/bin/time, a small program, forks the command instead."""
    rss_file = None
    if os.path.exists(TIME):
        fd, rss_file = tempfile.mkstemp(prefix="tarvolin-rss-")
        os.close(fd)
        argv = [TIME, "-f", "%M", "-o", rss_file] + argv
    out = open(stdout_path or os.devnull, "wb")
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL, cwd=cwd)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    out.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError("%s exited with %d" % (" ".join(argv), code))
    rss = usage.ru_maxrss
    if rss_file:
        with open(rss_file) as f:
            rss = int(f.read().split()[-1])
        os.remove(rss_file)
    return wall, rss


def measure(argv, runs, stdout_path=None, cwd=None):
    results = [run_once(argv, stdout_path, cwd) for _ in range(runs)]
    return statistics.median(r[0] for r in results), max(r[1] for r in results)


def build(binary):
    if binary:
        return binary
    subprocess.run(["cmake", "-S", ROOT, "-B", os.path.join(ROOT, "build"), "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", os.path.join(ROOT, "build"), "--target", "Tarvolin", "-j"],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(ROOT, "build", "Tarvolin")


def peers(path, k, work, threads=1):
    """(name, argv) of the peers installed on this machine, with `threads` threads each (BBTools'
    tetramerfreq only with one)."""
    found = []
    tetramerfreq = shutil.which("tetramerfreq.sh") or shutil.which("tetramerfreq.sh", path="/usr/share/bbmap")
    if tetramerfreq and k == 4 and threads == 1:  # it counts tetramers only
        found.append(("tetramerfreq", [tetramerfreq, "in=" + path, "out=" + os.path.join(work, "tf.txt"),
                                       "w=0", "short=t", "k=%d" % k, "t=1", "ow=t"]))
    if shutil.which("kmc"):
        found.append(("kmc", ["kmc", "-k%d" % k, "-ci1", "-t%d" % threads, "-fm", path, os.path.join(work, "kmc"),
                              work]))
    if shutil.which("jellyfish"):
        found.append(("jellyfish", ["jellyfish", "count", "-C", "-m", str(k), "-s", "1M", "-t", str(threads),
                                    "-o", os.path.join(work, "jf.out"), path]))
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tiny", action="store_true")
    ap.add_argument("--runs", type=int, default=None)
    ap.add_argument("--peer-runs", type=int, default=1)
    ap.add_argument("--data", default=None)
    ap.add_argument("--sets", default="genomes,reads,chromosome,real")
    ap.add_argument("--ks", default="4,6")
    ap.add_argument("--binary", default=None)
    args = ap.parse_args()
    runs = args.runs or (1 if args.tiny else 5)
    peer_runs = args.peer_runs
    tmp = tempfile.mkdtemp(prefix="tarvolin-bench-")
    try:
        data = args.data or (os.path.join(tmp, "data") if args.tiny else os.environ.get(
            "TARVOLIN_BENCH_DATA", os.path.expanduser("~/.cache/tarvolin-bench")))
        binary = build(args.binary)
        subprocess.run([sys.executable, os.path.join(HERE, "make_data.py"), data] + (["--tiny"] if args.tiny else []),
                       check=True)
        files = {name: os.path.join(data, name + ".fa") for name in ("genomes", "reads", "chromosome")}
        wanted = args.sets.split(",")
        real = real_data() if "real" in wanted and not args.tiny else None
        if real:
            files["real"] = os.path.join(data, "real-fasta.fa")
            if not os.path.exists(files["real"]):
                with open(files["real"] + ".part", "wb") as out:
                    subprocess.run(["gzip", "-dc", real], stdout=out, check=True)
                os.replace(files["real"] + ".part", files["real"])
        elif "real" in wanted and not args.tiny:
            print("real data: row skipped")
        found = [name for name, _ in peers("-", 4, tmp)]
        for name in ("tetramerfreq", "kmc", "jellyfish"):
            if name not in found:
                print("peer %s: not installed, skipped (see the README)" % name)

        rows = []
        thread_rows = []
        threads = max(2, os.cpu_count() or 1)
        toucher = os.path.join(os.path.dirname(binary), "touch_bench")
        if not os.path.exists(toucher):
            subprocess.run(["cmake", "--build", os.path.dirname(binary), "--target", "touch_bench"], check=True,
                           stdout=subprocess.DEVNULL)

        def touch(path, n, runs):
            """The reading limit: median seconds for n threads to touch every byte of path."""
            return statistics.median(float(subprocess.run([toucher, path, str(n)], check=True, capture_output=True,
                                                          text=True).stdout.split()[0]) for _ in range(runs))

        for name in wanted:
            if name not in files:
                continue
            path = files[name]
            size = os.path.getsize(path)
            measure(["cat", path], 1)  # page cache warm
            wc, _ = measure(["wc", "-l", path], runs)
            cat, _ = measure(["cat", path], runs)
            touch1 = touch(path, 1, runs)
            touchn = touch(path, threads, runs)
            for k in [int(x) for x in args.ks.split(",")]:
                index = os.path.join(tmp, "index.txt")
                profile = os.path.join(tmp, "profile.tvl")
                base = [binary, "-index", index, "-i", path, "-k", str(k)] + FORMAT.get(name, [])
                null, rss_null = measure(base + ["-o", "/dev/null"], runs)
                null_n, rss_null_n = measure(base + ["-o", "/dev/null", "-t", str(threads)], runs)
                to_file, rss_file = measure(base + ["-o", profile], runs)
                # The profiles just written go to disk now, not while the next runs are timed.
                os.sync()
                profile_size = os.path.getsize(profile)
                cat_profile, _ = measure(["cat", profile], runs)
                wc_profile, _ = measure(["wc", "-l", profile], runs)
                os.remove(profile)
                os.sync()
                peer_times = {}
                for peer, argv in peers(path, k, tmp):
                    try:
                        peer_times[peer] = measure(argv, peer_runs, cwd=tmp)[0]
                    except RuntimeError as err:
                        peer_times[peer] = None
                        print("peer %s failed: %s" % (peer, err))
                peer_times_n = {}
                for peer, argv in peers(path, k, tmp, threads):
                    try:
                        peer_times_n[peer] = measure(argv, peer_runs, cwd=tmp)[0]
                    except RuntimeError as err:
                        peer_times_n[peer] = None
                        print("peer %s -t %d failed: %s" % (peer, threads, err))
                rows.append((name, k, size, null, rss_null, to_file, rss_file, profile_size, wc, cat,
                             cat_profile, peer_times))
                thread_rows.append((name, k, null, null_n, rss_null_n, wc, touch1, touchn, wc_profile, peer_times_n))
        variant_rows = []
        for name, options in VARIANTS:
            if name not in wanted or name not in files:
                continue
            base = [binary, "-index", os.path.join(tmp, "index.txt"), "-i", files[name], "-k", "4", "-o", "/dev/null"]
            base += FORMAT.get(name, [])
            default_time, _ = measure(base, runs)
            with_options, rss = measure(base + options, runs)
            variant_rows.append((name, " ".join(options), default_time, with_options, rss))
        stream_rows = []
        compressed_rows = []
        k = int(args.ks.split(",")[0])
        for name in wanted:
            if name not in files:
                continue
            gz = real if name == "real" else None
            if args.tiny:
                gz = os.path.join(tmp, name + ".fa.gz")
                with open(gz, "wb") as out:
                    subprocess.run(["gzip", "-c", "-1", files[name]], stdout=out, check=True)
            ways = [("cat |", "cat '%s' | '%s' -i - " % (files[name], binary))]
            if gz:
                ways += [("gzip file", "'%s' -i '%s' " % (binary, gz)),
                         ("zcat |", "zcat '%s' | '%s' -i - " % (gz, binary))]
            # The set as bgzip writes it (BGZF blocks, decoded apart with workers), made once beside it.
            bgz = None
            if shutil.which("bgzip"):
                bgz = files[name] + ".bgz"
                if not os.path.exists(bgz):
                    with open(bgz + ".part", "wb") as out:
                        subprocess.run(["bgzip", "-@", str(threads), "-c", files[name]], stdout=out, check=True)
                    os.replace(bgz + ".part", bgz)
                # Half of it, read from its .gzi index (bgzip -r writes one for a file made without).
                if not os.path.exists(bgz + ".gzi"):
                    subprocess.run(["bgzip", "-r", "-I", bgz + ".gzi", bgz], check=True)
                ways += [("bgzip file", "'%s' -i '%s' " % (binary, bgz)),
                         ("bgzip 1/2", "'%s' -i '%s' -part 1/2 " % (binary, bgz))]
            for way, command in ways:
                cells = []
                for n in STREAM_THREADS:
                    line = command + "-index /dev/null -o /dev/null -k %d -t %d %s" % (k, n, " ".join(FORMAT.get(name, [])))
                    cells.append(measure(["sh", "-c", line], runs))
                stream_rows.append((name, way, k, cells))
            # The decoder alone, beside the gzip file's rows; and the profile written plain,
            # as BGZF and as zstd (-t 2, to a file), with the files' sizes.
            decoder = bgz_decoder = None
            if gz and shutil.which("igzip"):
                decoder, _ = measure(["sh", "-c", "igzip -dc '%s' > /dev/null" % gz], runs)
            if bgz and shutil.which("igzip"):
                bgz_decoder, _ = measure(["sh", "-c", "igzip -dc '%s' > /dev/null" % bgz], runs)
            outputs = []
            for ext in ("", ".gz", ".zst"):
                out = os.path.join(tmp, "out.tvl" + ext)
                seconds, rss = measure([binary, "-i", files[name], "-k", str(k), "-t", "2", "-o", out, "-index",
                                        "/dev/null"] + FORMAT.get(name, []), runs)
                outputs.append((ext or "plain", seconds, rss, os.path.getsize(out)))
                os.remove(out)
                os.sync()
            compressed_rows.append((name, k, decoder, bgz_decoder, outputs))
        several_rows = []
        for name in ("genomes", "reads", "real"):
            if name not in wanted or name not in files:
                continue
            base = [binary, "-index", os.path.join(tmp, "index.txt"), "-i", files[name], "-o", "/dev/null",
                    "-layout", "table", "-t", "2"] + FORMAT.get(name, [])
            k6, _ = measure(base + ["-k", "6"], runs)
            all_k, rss = measure(base + ["-k", "1-6"], runs)
            singles = sum(measure(base + ["-k", str(k)], runs)[0] for k in range(1, 7))
            several_rows.append((name, k6, all_k, singles, rss))
        scaled = scaling_rows(measure, binary, scaling_sets(files, wanted, data), runs)
        report(rows, runs, peer_runs, found)
        report_threads(thread_rows, threads, found)
        report_variants(variant_rows)
        report_streams(stream_rows)
        report_compressed(compressed_rows)
        report_several(several_rows)
        report_scaling(scaled, runs)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def report(rows, runs, peer_runs, available):
    mb = 1e6
    print()
    print("Tarvolin benchmark: median of %d run(s), page cache warm; times in seconds, memory in MiB" % runs)
    head = ("set", "k", "input MB", "->null", "MB/s", "RSS", "->file", "RSS", "profile MB", "wc -l", "cat",
            "cat prof", "null/wc", "null/catprof")
    print("%-10s %2s %9s %7s %6s %5s %7s %5s %10s %6s %6s %8s %7s %12s" % head)
    for (name, k, size, null, rss_null, to_file, rss_file, prof, wc, cat, cat_prof, _) in rows:
        print("%-10s %2d %9.0f %7.3f %6.0f %5.1f %7.3f %5.1f %10.0f %6.3f %6.3f %8.3f %7.2f %12.2f" % (
            name, k, size / mb, null, size / mb / null, rss_null / 1024, to_file, rss_file / 1024, prof / mb, wc,
            cat, cat_prof, null / wc, null / cat_prof))
    print()
    print("Peers (one thread each, median of %d run(s)): seconds, and the peer's time over Tarvolin's "
          "to /dev/null" % peer_runs)
    print("%-10s %2s %22s %22s %22s" % ("set", "k", "tetramerfreq", "kmc", "jellyfish"))
    for (name, k, _, null, *_rest, peer_times) in rows:
        cells = []
        for peer in ("tetramerfreq", "kmc", "jellyfish"):
            t = peer_times.get(peer, "absent" if peer not in available else "n/a")
            cells.append(t if isinstance(t, str) else "failed" if t is None else "%.3f (x%.1f)" % (t, t / null))
        print("%-10s %2d %22s %22s %22s" % (name, k, *cells))


def report_threads(rows, threads, available):
    print()
    print("Threads and the reading limit (%s, %d processors): seconds to /dev/null; touch N = %d threads reading"
          % (processor(), os.cpu_count() or 1, threads))
    print("every byte (build/touch_bench); 'wc prof' = wc -l of the set's own profile")
    head = ("set", "k", "-t 1", "-t %d" % threads, "RSS", "wc -l", "touch 1", "touch N", "wc prof", "t1/wc", "tN/wc",
            "t1/touch1", "tN/touchN", "t1/wcprof", "tN/wcprof")
    print("%-10s %2s %7s %7s %5s %6s %7s %7s %7s %6s %6s %9s %9s %9s %9s" % head)
    for (name, k, t1, tn, rss, wc, touch1, touchn, wc_prof, _) in rows:
        print("%-10s %2d %7.3f %7.3f %5.1f %6.3f %7.3f %7.3f %7.3f %6.2f %6.2f %9.2f %9.2f %9.2f %9.2f" % (
            name, k, t1, tn, rss / 1024, wc, touch1, touchn, wc_prof, t1 / wc, tn / wc, t1 / touch1, tn / touchn,
            t1 / wc_prof, tn / wc_prof))
    print()
    print("Peers with %d threads: seconds, and the peer's time over Tarvolin's with -t %d" % (threads, threads))
    print("%-10s %2s %22s %22s" % ("set", "k", "kmc", "jellyfish"))
    for (name, k, _, tn, *_rest, peer_times) in rows:
        cells = []
        for peer in ("kmc", "jellyfish"):
            t = peer_times.get(peer, "absent" if peer not in available else "n/a")
            cells.append(t if isinstance(t, str) else "failed" if t is None else "%.3f (x%.1f)" % (t, t / tn))
        print("%-10s %2d %22s %22s" % (name, k, *cells))


STREAM_THREADS = (1, 2, 8)


def report_streams(rows):
    if not rows:
        return
    print()
    print("Pipes and compressed input (to /dev/null): seconds and peak RSS in MiB at -t %s" %
          ", ".join(str(n) for n in STREAM_THREADS))
    print("%-10s %-10s %2s " % ("set", "input", "k") + " ".join("%8s %6s" % ("-t %d" % n, "RSS") for n in STREAM_THREADS))
    for name, way, k, cells in rows:
        print("%-10s %-10s %2d " % (name, way, k) + " ".join("%8.3f %6.1f" % (t, rss / 1024) for t, rss in cells))


def report_compressed(rows):
    if not rows:
        return
    print()
    print("igzip -dc of the gzip file and of the bgzip file (seconds; - where igzip, from Debian's isal, or the")
    print("file is absent), and the profile written to a file at -t 2 plain, as BGZF (.gz) and as zstd (.zst): seconds, MB")
    print("%-10s %2s %8s %8s " % ("set", "k", "igzip", "igzip bgz") +
          " ".join("%8s %8s" % (ext, "MB") for ext in ("plain", ".gz", ".zst")))
    for name, k, decoder, bgz_decoder, outputs in rows:
        print("%-10s %2d %8s %8s " % (name, k, "-" if decoder is None else "%.3f" % decoder,
                                      "-" if bgz_decoder is None else "%.3f" % bgz_decoder) +
              " ".join("%8.3f %8.1f" % (seconds, size / 1e6) for _, seconds, _, size in outputs))


def report_variants(rows):
    if not rows:
        return
    print()
    print("Profile options (k=4, to /dev/null): seconds, and the ratio to the default run")
    print("%-10s %-28s %8s %8s %6s %5s" % ("set", "options", "default", "options", "ratio", "RSS"))
    for name, options, default_time, with_options, rss in rows:
        print("%-10s %-28s %8.3f %8.3f %6.2f %5.1f" % (name, options, default_time, with_options,
                                                       with_options / default_time, rss / 1024))


def report_several(rows):
    if not rows:
        return
    print()
    print("Several k in one pass (-layout table, -t 2, to /dev/null): seconds, and -k 1-6 over -k 6")
    print("%-10s %8s %8s %12s %6s %5s" % ("set", "-k 6", "-k 1-6", "six runs", "ratio", "RSS"))
    for name, k6, all_k, singles, rss in rows:
        print("%-10s %8.3f %8.3f %12.3f %6.2f %5.1f" % (name, k6, all_k, singles, all_k / k6, rss / 1024))


if __name__ == "__main__":
    main()
