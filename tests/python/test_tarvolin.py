"""The Python module against the command line: same values, same errors."""
import os
import random
import subprocess
import sys

import numpy
import pytest

import tarvolin
from common import EXAMPLE, TARVOLIN



def command_line_table(tmp_path, path, k, *options):
    """Names, lengths and value texts of the command line's table."""
    out = tmp_path / "cli.tsv"
    subprocess.run([TARVOLIN, "-index", "/dev/null", "-i", str(path), "-o", str(out), "-k", str(k),
                    "-layout", "table", *options], check=True, capture_output=True)
    rows = [line.split("\t") for line in out.read_text().splitlines()]
    return [r[0] for r in rows[1:]], [int(r[1]) for r in rows[1:]], [r[2:] for r in rows[1:]], rows[0][2:]


def as_text(matrix, values):
    if values == "count":
        return [[str(int(v)) for v in row] for row in matrix]
    if values in ("freq", "clr"):
        # The shortest text that reads back to the same float: compare as floats.
        return [[numpy.float32(v) for v in row] for row in matrix]
    return [["%.5f" % v for v in row] for row in matrix]


def assert_same_as_command_line(tmp_path, path, k, options, kwargs):
    names, lengths, texts, kmers = command_line_table(tmp_path, path, k, *options)
    p = tarvolin.profile(str(path), k, **kwargs)
    assert p.names == names
    assert p.lengths.dtype == numpy.int64 and p.lengths.tolist() == lengths
    assert p.kmers == kmers == tarvolin.kmers(k)
    values = kwargs.get("values", "profile")
    assert p.matrix.dtype == (numpy.int64 if values == "count" else numpy.float32)
    expected = [[numpy.float32(t) for t in row] for row in texts] if values in ("freq", "clr") else texts
    assert as_text(p.matrix, values) == expected


@pytest.mark.parametrize("k", [1, 4, 6])
def test_example_equals_command_line(tmp_path, k):
    assert_same_as_command_line(tmp_path, EXAMPLE, k, [], {})


CASES = [
    ([], {}),
    (["-values", "count"], {"values": "count"}),
    (["-values", "freq", "-skip", "n"], {"values": "freq", "skip": "n"}),
    (["-window", "50", "-step", "20", "-skip", "lower"], {"window": 50, "step": 20, "skip": "lower"}),
    (["-min-length", "100", "-format", "fasta"], {"min_length": 100, "format": "fasta"}),
    (["-values", "clr", "-pseudocount", "0.5"], {"values": "clr", "pseudocount": 0.5}),
]


@pytest.mark.parametrize("options,kwargs", CASES)
def test_random_inputs_equal_command_line(tmp_path, options, kwargs):
    rng = random.Random(len(options))
    path = tmp_path / "random.fa"
    with open(path, "w") as f:
        for i in range(40):
            seq = "".join(rng.choice("ACGTACGTacgtNR") for _ in range(rng.randrange(1, 400)))
            f.write(">r%d\n%s\n" % (i, seq) if kwargs.get("format") == "fasta" else ">%d|r%d\n%s\n" % (len(seq), i, seq))
    assert_same_as_command_line(tmp_path, path, 3, options, kwargs)


RICH_CASES = [
    ("1-3", [], {"k": [1, 2, 3]}),
    ("2,4", ["-columns", "length,gc,n,kmers", "-values", "count"], {"k": range(2, 5, 2), "columns": ["gc", "n", "kmers"], "values": "count"}),
    ("3", ["-strand", "forward", "-columns", "kmers,gc", "-values", "freq"], {"k": 3, "strand": "forward", "columns": "kmers,gc", "values": "freq"}),
    ("1,2", ["-max-n", "0.1", "-columns", "n", "-values", "clr", "-window", "60", "-step", "25"],
     {"k": [2, 1], "max_n": 0.1, "columns": ["n"], "values": "clr", "window": 60, "step": 25}),
    ("2-4", ["-strand", "forward", "-skip", "n", "-columns", "gc"], {"k": [2, 3, 4], "strand": "forward", "skip": "n", "columns": ["gc"]}),
]


@pytest.mark.filterwarnings("ignore::tarvolin.TarvolinWarning")
@pytest.mark.parametrize("ktext,options,kwargs", RICH_CASES)
@pytest.mark.parametrize("threads", [1, 3])
def test_several_k_strand_fields_and_max_n_equal_command_line(tmp_path, ktext, options, kwargs, threads):
    rng = random.Random(ktext)
    path = tmp_path / "rich.fa"
    with open(path, "w") as f:
        for i in range(30):
            seq = "".join(rng.choice("ACGTACGTacgtNR") for _ in range(rng.randrange(1, 300)))
            if i % 7 == 3:
                seq += "N" * rng.randrange(20, 80)
            f.write(">%d|r%d\n%s\n" % (len(seq), i, seq))
    out = tmp_path / "cli.tsv"
    subprocess.run([TARVOLIN, "-index", "/dev/null", "-i", str(path), "-o", str(out), "-k", ktext, "-layout", "table",
                    "-t", str(threads), *options], check=True, capture_output=True)
    rows = [line.split("\t") for line in out.read_text().splitlines()]
    kwargs = dict(kwargs)
    k = kwargs.pop("k")
    p = tarvolin.profile(str(path), k, threads=threads, **kwargs)
    asked = list(p.fields) or ["length"]
    header = rows[0]
    fields = header[1:len(header) - len(p.kmers)]
    assert set(fields) <= set(["length", "gc", "n", "kmers"])
    assert p.kmers == header[1 + len(fields):] == tarvolin.kmers(k, kwargs.get("strand", "both"))
    assert p.names == [r[0] for r in rows[1:]]
    for at, field in enumerate(fields):
        column = [r[1 + at] for r in rows[1:]]
        if field == "length":
            assert p.lengths.tolist() == [int(t) for t in column]
        elif field == "gc":
            assert p.gc.dtype == numpy.float32
            assert [str(v) for v in p.gc] == [str(numpy.float32(t)) for t in column]
        elif field == "n":
            assert p.n.tolist() == [int(t) for t in column]
        else:
            assert p.counted.tolist() == [int(t) for t in column]
    values = kwargs.get("values", "profile")
    texts = [r[1 + len(fields):] for r in rows[1:]]
    expected = [[numpy.float32(t) for t in row] for row in texts] if values in ("freq", "clr") else texts
    assert as_text(p.matrix, values) == expected
    frame = p.to_frame()
    assert list(frame.columns) == ["length"] + [f for f in asked if f != "length"] + p.kmers


def test_the_result_is_the_same_for_any_thread_count():
    one = tarvolin.profile(EXAMPLE, 4, window=2000, step=500)
    for threads in (2, 3, 4, 0):
        other = tarvolin.profile(EXAMPLE, 4, window=2000, step=500, threads=threads)
        assert other.names == one.names
        assert numpy.array_equal(other.lengths, one.lengths)
        assert numpy.array_equal(other.matrix, one.matrix)


@pytest.mark.parametrize("values", ["profile", "count"])
def test_a_matrix_of_many_mib_equals_the_command_lines_file(tmp_path, values):
    """Past the first few MiB of a matrix its rows are written another way: the whole matrix and
    blocks of it are the command line's, at one thread and at several (k 2 and 4: rows of 146
    values, which lie across 16-byte bounds)."""
    rng = random.Random(values)
    path = tmp_path / "many.fa"
    with open(path, "w") as f:
        for i in range(12000):
            f.write(">r%d\n%s\n" % (i, "".join(rng.choice("ACGTN") for _ in range(rng.randrange(20, 200)))))
    npy = tmp_path / "cli.npy"
    subprocess.run([TARVOLIN, "-index", "/dev/null", "-i", str(path), "-o", str(npy), "-k", "2,4", "-format",
                    "fasta", "-values", values], check=True, capture_output=True)
    expected = numpy.load(npy, allow_pickle=False)
    assert expected.nbytes > 6 << 20
    # The file holds each value as its text reads back.
    as_filed = (lambda m: m) if values == "count" else tarvolin._tarvolin.as_printed
    for threads in (1, 4):
        whole = tarvolin.profile(str(path), [2, 4], format="fasta", values=values, threads=threads)
        assert whole.matrix.dtype == expected.dtype and numpy.array_equal(as_filed(whole.matrix), expected)
        blocks = [b.matrix for b in tarvolin.iter_profiles(str(path), [2, 4], rows=9000, format="fasta", values=values,
                                                           threads=threads)]
        assert [len(b) for b in blocks] == [9000, 3000]
        assert numpy.array_equal(as_filed(numpy.concatenate(blocks)), expected)


@pytest.mark.filterwarnings("ignore::tarvolin.TarvolinWarning")
@pytest.mark.parametrize("options", [dict(), dict(values="count", columns=["gc", "n", "kmers"]),
                                     dict(window=150, step=50)])
def test_rows_the_workers_place_are_those_of_one_thread(tmp_path, options):
    """With several threads the workers put the rows into the arrays as they go, in any order:
    every row, its name, length and fields with it, is that of one thread; in blocks too, and
    when the arrays outgrow the place kept for them and move."""
    rng = random.Random(len(options))
    path = tmp_path / "reads.fa"
    with open(path, "w") as f:
        for i in range(8000):
            size = rng.randrange(30000, 40000) if i % 1000 == 3 else rng.randrange(20, 400)
            f.write(">r%d%s\n%s\n" % (i, " d" * (i % 3), "".join(rng.choice("ACGTN") for _ in range(size))))
    one = tarvolin.profile(str(path), [2, 4], format="fasta", **options)
    assert len(one.names) > 8000 if options.get("window") else len(one.names) == 8000

    def same(p):
        assert p.names == one.names and numpy.array_equal(p.lengths, one.lengths)
        assert p.matrix.dtype == one.matrix.dtype and numpy.array_equal(p.matrix, one.matrix)
        for field in ("gc", "n", "counted"):
            mine, theirs = getattr(p, field), getattr(one, field)
            assert (mine is None and theirs is None) or numpy.array_equal(mine, theirs, equal_nan=True)

    for threads in (2, 3, 5):
        same(tarvolin.profile(str(path), [2, 4], format="fasta", threads=threads, **options))
        same(tarvolin.concat(list(tarvolin.iter_profiles(str(path), [2, 4], rows=777, format="fasta", threads=threads,
                                                         **options))))
    # A place of 64 KiB: the arrays move at every doubling past it, once their rows are placed.
    settings = dict(values="profile", skip="none", min_length=0, window=0, step=None, pseudocount=None, strand="both",
                    columns=(), max_n=None)
    settings.update({key: tuple(v) if key == "columns" else v for key, v in options.items()})
    for rows in (0, 5000):
        stream = tarvolin._tarvolin.RowStream(tarvolin._options([2, 4], format="fasta", threads=4, **settings),
                                              str(path), reserve=64 << 10)
        blocks = []
        while True:
            names, lengths, matrix, fields = stream.read(rows)
            if not names:
                break
            blocks.append((names, lengths, matrix))
            if rows == 0:
                break
        assert stream.finish()[0] == 0
        assert sum((b[0] for b in blocks), []) == one.names
        assert numpy.array_equal(numpy.concatenate([b[1] for b in blocks]), one.lengths)
        assert numpy.array_equal(numpy.concatenate([b[2] for b in blocks]), one.matrix)


@pytest.mark.filterwarnings("ignore::tarvolin.TarvolinWarning")
@pytest.mark.parametrize("threads,rows,fail", [(2, 0, 1), (4, 0, 3), (3, 1, 2), (5, 7, 4), (8, 300, 2), (2, 5000, 1)])
def test_rows_that_cannot_be_placed_fail_the_run_as_memory_does(tmp_path, threads, rows, fail):
    """A worker or the engine's thread that runs out of memory while placing rows fails the
    run as running out of memory does: the blocks before it come whole and in order, none
    after it, and no thread waits forever for the rows given up."""
    rng = random.Random(fail)
    path = tmp_path / "reads.fa"
    with open(path, "w") as f:
        for i in range(6000):
            f.write(">r%d\n%s\n" % (i, "".join(rng.choice("ACGT") for _ in range(rng.randrange(20, 300)))))
    one = tarvolin.profile(str(path), 3, format="fasta")
    settings = dict(values="profile", skip="none", min_length=0, window=0, step=None, pseudocount=None, strand="both",
                    columns=(), max_n=None)
    stream = tarvolin._tarvolin.RowStream(tarvolin._options(3, format="fasta", threads=threads, **settings), str(path),
                                          fail_placing=fail)
    names, matrices = [], []
    while True:
        block, lengths, matrix, fields = stream.read(rows)
        if not block:
            break
        names += block
        matrices.append(matrix)
        if rows == 0:
            break
    status, message = stream.finish()[:2]
    assert (status, message.splitlines()[0]) == (-2, "-Error when allocating the memory!")
    assert names == one.names[:len(names)] and len(names) < len(one.names)
    assert numpy.array_equal(numpy.concatenate(matrices) if matrices else one.matrix[:0], one.matrix[:len(names)])


def test_a_list_of_sequences_equals_a_file_of_them(tmp_path):
    # '>' inside a sequence is a base like any other byte: the list is never FASTA text.
    sequences = [("a", "ACGTTGCAAC"), ("b", "GGGNNNACGT"), ("c", "AC"), ("d", "AC>GTTGCA" * 300)]
    path = tmp_path / "list.fa"
    path.write_text("".join(">%s\n%s\n" % pair for pair in sequences))
    from_file = tarvolin.profile(str(path), 2, format="fasta")
    for threads in (1, 3):
        with pytest.warns(tarvolin.TarvolinWarning, match="outside ACGTacgt"):
            from_list = tarvolin.profile(sequences, 2, threads=threads)
        assert from_list.names == from_file.names == ["a", "b", "c", "d"]
        assert numpy.array_equal(from_list.lengths, from_file.lengths)
        assert numpy.array_equal(from_list.matrix, from_file.matrix)
    assert tarvolin.profile(["ACGT", "GGCC"], 1).names == ["0", "1"]


@pytest.mark.parametrize("call,error,message", [
    (lambda: tarvolin.profile("/no/such/file.fa", 4), FileNotFoundError,
     "-Error when reading the sequence file!\nTarvolin: cannot open '/no/such/file.fa': No such file or directory"),
    (lambda: tarvolin.profile(EXAMPLE, 7), ValueError, "-Error in parameter range!\nTarvolin: -k takes 1 to 6, not '7'"),
    (lambda: tarvolin.profile(EXAMPLE, 4, skip="N"), ValueError,
     "-Error in parameter range!\nTarvolin: -skip takes none, n or lower, not 'N'"),
    (lambda: tarvolin.profile(EXAMPLE, 4, window=4), ValueError,
     "-Error in parameter range!\nTarvolin: -window takes a length above k (4), not '4'"),
    (lambda: tarvolin.profile([("two words", "ACGT")], 2), ValueError, None),
    (lambda: tarvolin.kmers(0), ValueError, None),
    (lambda: tarvolin.profile(EXAMPLE, 4, max_n=True), ValueError,      # not read as 1.0
     "-Error in parameter range!\nTarvolin: -max-n takes a fraction from 0 to 1, not 'True'"),
    (lambda: tarvolin.profile(EXAMPLE, 4, skip="-k"), ValueError,       # a value is never read as an option
     "-Error in parameter range!\nTarvolin: -skip takes none, n or lower, not '-k'"),
    (lambda: list(tarvolin.iter_profiles(EXAMPLE, 4, rows=2.5)), ValueError,
     "Tarvolin: rows must be a whole number, 1 or more, not 2.5"),
])
def test_errors_are_exceptions(call, error, message):
    with pytest.raises(error) as caught:
        call()
    if message is not None:
        text = caught.value.strerror if isinstance(caught.value, OSError) else str(caught.value)
        assert text == message


@pytest.mark.parametrize("k,words", [("4", [4]), ("2,3", (2, 3)), ("1-6", range(1, 7)), ("2,4-6", [6, 2, 4, 5]),
                                     ("3,3", {3})])
def test_k_takes_the_command_lines_texts_and_lists(tmp_path, k, words):
    assert_same_as_command_line(tmp_path, EXAMPLE, k, [], {})
    assert tarvolin.kmers(words) == tarvolin.kmers(k)
    assert numpy.array_equal(tarvolin.profile(EXAMPLE, words).matrix, tarvolin.profile(EXAMPLE, k).matrix)


@pytest.mark.parametrize("entry", [
    lambda k: tarvolin.profile(EXAMPLE, k),
    lambda k: next(tarvolin.iter_profiles(EXAMPLE, k)),
    lambda k: tarvolin.profile([("a", "ACGT")], k),
    tarvolin.kmers,
    tarvolin.index,
], ids=["profile", "iter_profiles", "profile of a list", "kmers", "index"])
@pytest.mark.parametrize("k,shown", [(2.5, "2.5"), (True, "True"), ([2, 9], "9"), ((2, 0), "0"), ([4, 2.0], "2.0"),
                                     ([], ""), ("7", "7"), ("1-7", "1-7"), ("6-1", "6-1"), ("2, 3", "2, 3"),
                                     ("4x", "4x"), ("", ""), (None, "None"), (7, "7")])
def test_any_other_k_raises_the_command_lines_cause(entry, k, shown):
    """Never read as another k (2.5 as 2) nor as no column at all."""
    with pytest.raises(ValueError) as caught:
        entry(k)
    assert str(caught.value) == "-Error in parameter range!\nTarvolin: -k takes 1 to 6, not '%s'" % shown


def test_names_that_are_not_utf8_come_back_with_surrogates(tmp_path):
    path = tmp_path / "latin1.fa"
    path.write_bytes(b">4|caf\xe9\nACGT\n")
    p = tarvolin.profile(str(path), 2)
    assert p.names[0].encode("utf-8", "surrogateescape") == b"caf\xe9"


def test_the_form_is_told_from_the_input_unless_given(tmp_path):
    path = tmp_path / "plain.fa"
    path.write_text(">a first\nACGTAC\nGTTGCA\n>b\nGGCCAT\n")
    auto = tarvolin.profile(str(path), 2)
    fasta = tarvolin.profile(str(path), 2, format="fasta")
    assert auto.names == fasta.names == ["a", "b"]
    assert numpy.array_equal(auto.matrix, fasta.matrix)
    with pytest.raises(RuntimeError) as caught:
        tarvolin.profile(str(path), 2, format="tvl")
    assert str(caught.value).startswith("-Error when reading the sequence file!\n")
    assert "use -format fasta" in str(caught.value)


def test_data_frame_indexed_by_name():
    pandas = pytest.importorskip("pandas")
    p = tarvolin.profile(EXAMPLE, 2)
    frame = p.to_frame()
    assert isinstance(frame, pandas.DataFrame)
    assert frame.index[0] == "scf0" and list(frame.columns) == ["length"] + tarvolin.kmers(2)
    assert frame["length"].tolist() == p.lengths.tolist()
    assert numpy.array_equal(frame[tarvolin.kmers(2)].to_numpy(), p.matrix)


def test_runs_in_this_process_from_several_threads_at_once():
    import concurrent.futures
    import signal
    handler = signal.getsignal(signal.SIGINT)
    one = tarvolin.profile(EXAMPLE, 4, threads=2)
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(lambda k: tarvolin.profile(EXAMPLE, k, threads=2), [4, 2, 4, 4]))
    for p in (results[0], results[2], results[3]):
        assert p.names == one.names and numpy.array_equal(p.matrix, one.matrix)
    assert results[1].matrix.shape == (len(one.names), 10)
    assert signal.getsignal(signal.SIGINT) is handler  # the interpreter's own handlers stay


def test_iter_profiles_yields_the_same_rows_in_blocks():
    whole = tarvolin.profile(EXAMPLE, 3, window=500, step=250)
    blocks = list(tarvolin.iter_profiles(EXAMPLE, 3, rows=100, window=500, step=250))
    assert [len(b.names) for b in blocks[:-1]] == [100] * (len(blocks) - 1) and len(blocks[-1].names) <= 100
    assert sum((b.names for b in blocks), []) == whole.names
    assert numpy.array_equal(numpy.concatenate([b.matrix for b in blocks]), whole.matrix)
    assert numpy.array_equal(numpy.concatenate([b.lengths for b in blocks]), whole.lengths)
    joined = tarvolin.concat(blocks)
    assert joined.names == whole.names and numpy.array_equal(joined.matrix, whole.matrix)
    # Runs share nothing: while this thread reads one, it may run another; a loop left early
    # ends its run.
    stream = tarvolin.iter_profiles(EXAMPLE, 3, rows=10)
    first = next(stream)
    assert tarvolin.profile(EXAMPLE, 2).matrix.shape[1] == 10
    stream.close()
    assert first.names == tarvolin.profile(EXAMPLE, 3).names[:10]
    with pytest.raises(FileNotFoundError):
        list(tarvolin.iter_profiles("/no/such/file.fa", 3))


@pytest.mark.parametrize("rows", [
    10 ** 13,  # its block's bytes more than any address space
    2 ** 62,   # its block's bytes, counted in 64 bits, are 0: the rows were written to no memory
    2 ** 64,   # more than 64 bits
])
def test_iter_profiles_takes_more_rows_than_memory_would_hold(rows):
    whole = tarvolin.profile(EXAMPLE, "1-6")
    blocks = list(tarvolin.iter_profiles(EXAMPLE, "1-6", rows=rows))
    assert len(blocks) == 1
    assert blocks[0].names == whole.names and numpy.array_equal(blocks[0].matrix, whole.matrix)


def test_warnings_go_through_the_warnings_module(tmp_path):
    path = tmp_path / "dup.fa"
    path.write_text(">4|a\nACGT\n>4|a\nACGN\n")
    with pytest.warns(tarvolin.TarvolinWarning) as caught:
        tarvolin.profile(str(path), 2)
    texts = [str(w.message) for w in caught]
    assert any("name of an earlier record" in t for t in texts)
    assert all(t.startswith("Tarvolin: warning: ") for t in texts)


def test_a_million_rows_take_little_more_than_the_result(tmp_path):
    """The matrix is filled where it lies: the peak is the result and a bounded rest."""
    script = tmp_path / "peak.py"
    script.write_text(
        "import resource, sys\n"
        "import tarvolin\n"
        "path = sys.argv[1]\n"
        "with open(path, 'w') as f:\n"
        "    f.writelines('>10|r%d\\nACGTTGCAGT\\n' % i for i in range(1000000))\n"
        "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "p = tarvolin.profile(path, 2)\n"
        "after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
        "result = p.matrix.nbytes + p.lengths.nbytes + sum(map(sys.getsizeof, p.names)) + sys.getsizeof(p.names)\n"
        "print(len(p.names), (after - before) * 1024 - result)\n")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(tarvolin.__file__)))
    out = subprocess.run(["/usr/bin/python3", str(script), str(tmp_path / "many.fa")], check=True,
                         capture_output=True, text=True, env=env).stdout.split()
    assert int(out[0]) == 1000000
    assert int(out[1]) <= 64 << 20


@pytest.mark.parametrize("args", [["-k", "3"], ["-k", "9"], ["-k", "2", "-format", "auto", "-layout", "table"]])
def test_the_profile_command_is_the_program(tmp_path, args):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(tarvolin.__file__)))
    results = []
    for command in ([TARVOLIN], [sys.executable, "-m", "tarvolin", "profile"]):
        out = tmp_path / ("out%d.tvl" % len(results))
        run = subprocess.run(command + ["-i", EXAMPLE, "-o", str(out), "-index", "/dev/null"] + args, env=env,
                             capture_output=True)
        results.append((run.returncode, run.stdout, run.stderr, out.read_bytes() if out.exists() else None))
    assert results[0] == results[1]
