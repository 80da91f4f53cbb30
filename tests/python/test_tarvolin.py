"""The Python module against the command line: same values, same errors, and the plot."""
import itertools
import os
import random
import signal
import subprocess
import sys
import threading
import time
import zlib

import numpy
import pytest

import tarvolin

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TARVOLIN = os.environ.get("TARVOLIN_EXE", os.path.join(ROOT, "build", "Tarvolin"))
EXAMPLE = os.path.join(ROOT, "examples", "Example.fasta")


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
    (lambda: list(tarvolin.iter_profiles(EXAMPLE, 4, rows=2.5)), ValueError,
     "Tarvolin: rows must be a whole number, 1 or more, not 2.5"),
])
def test_errors_are_exceptions(call, error, message):
    with pytest.raises(error) as caught:
        call()
    if message is not None:
        text = caught.value.strerror if isinstance(caught.value, OSError) else str(caught.value)
        assert text == message


@pytest.mark.parametrize("items,error", [
    ([("a", "ACGT\n>evil\nGGGG")], ValueError),       # would be read as two records
    ([("a", "ACGT\r\nGG")], ValueError),
    ([("a", "AC\0GT")], ValueError),                  # a zero byte would end the text
    ([("a", None)], TypeError),                       # would profile the text "None"
    ([("a", 1234)], TypeError),
    ([1234], TypeError),
    ([("a", "ACGT", "x")], TypeError),
    ([("two words", "ACGT")], ValueError),
    ([("", "ACGT")], ValueError),
    ([("a\tb", "ACGT")], ValueError),
    ([("a", "ACGTé")], ValueError),                   # non-ASCII: its bytes would change the length
])
def test_a_list_item_is_one_record_or_refused(items, error):
    with pytest.raises(error, match="item 0"):
        tarvolin.profile(items, 2)


def test_a_list_of_str_and_bytes_is_one_record_each():
    p = tarvolin.profile([(b"b1", b"ACGTTGCA"), ("s2", "ACGTTGCA"), "ACGTTGCA"], 2)
    assert p.names == ["b1", "s2", "2"]
    assert numpy.array_equal(p.matrix[0], p.matrix[1]) and numpy.array_equal(p.matrix[1], p.matrix[2])


PAIRS = [("c1", "ACGTTGCAAC"), ("c2", "GGGCCCATAT"), ("c0", "ACACGTGT")]


def held_in_memory(kind):
    if kind == "dict":
        return dict(PAIRS)
    if kind == "Series":
        return pytest.importorskip("pandas").Series(dict(PAIRS))
    return tuple(PAIRS) if kind == "tuple" else (pair for pair in PAIRS)


@pytest.mark.parametrize("kind", ["dict", "Series", "tuple", "generator"])
@pytest.mark.parametrize("entry", ["profile", "iter_profiles"])
def test_names_come_from_a_dict_or_a_series_in_their_order(kind, entry):
    """Not the keys profiled as sequences, nor the names lost."""
    expected = tarvolin.profile(PAIRS, 2)
    source = held_in_memory(kind)
    got = tarvolin.profile(source, 2) if entry == "profile" else next(tarvolin.iter_profiles(source, 2))
    assert got.names == ["c1", "c2", "c0"] == expected.names
    assert numpy.array_equal(got.matrix, expected.matrix) and got.lengths.tolist() == [10, 10, 8]


def sources_refused(tmp_path):
    """(what, the source, a word of its message) for sources that are neither a path nor sequences."""
    path = tmp_path / "in.fa"
    path.write_text(">4|a\nACGT\n")
    refused = [("an open text file", open(path), "file object"), ("an open binary file", open(path, "rb"), "file object"),
               ("a set", {"ACGT", "GGCC"}, "not set"), ("a number", 12, "not int"), ("None", None, "not NoneType"),
               ("a bytearray", bytearray(b"ACGT"), "not bytearray")]
    try:
        import pandas
        refused.append(("a DataFrame", pandas.DataFrame({"sequence": ["ACGT", "GGCC"]}, index=["a", "b"]), "DataFrame"))
    except ImportError:
        pass
    return refused


@pytest.mark.parametrize("entry", ["profile", "iter_profiles"])
def test_a_source_neither_path_nor_sequences_raises_type_error(tmp_path, entry):
    for what, source, word in sources_refused(tmp_path):
        with pytest.raises(TypeError) as caught:
            if entry == "profile":
                tarvolin.profile(source, 2)
            else:
                next(tarvolin.iter_profiles(source, 2))
        message = str(caught.value)
        assert message.startswith("Tarvolin: source takes a path (str, bytes or os.PathLike), a list"), what
        assert word in message, what
        if hasattr(source, "close"):
            source.close()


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


@pytest.mark.parametrize("name", ["windows.tsv", "windows.tsv.gz", "windows.tsv.zst"])
def test_plot_writes_a_png(tmp_path, name):
    profile = tmp_path / name
    subprocess.run([TARVOLIN, "-index", "/dev/null", "-i", EXAMPLE, "-o", str(profile), "-k", "4", "-window", "5000",
                    "-layout", "table"], check=True, capture_output=True)
    labels = tmp_path / "labels.tsv"
    labels.write_text("scf0\tfirst\nscf1\tsecond\n")
    picture = tmp_path / "picture.png"
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(tarvolin.__file__)))
    subprocess.run(["/usr/bin/python3", "-m", "tarvolin", "plot", str(profile), "-o", str(picture), "--labels",
                    str(labels)], check=True, capture_output=True, env=env)
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def names_of_groups(groups):
    """Names of records in groups of the sizes given: group g's records are g_0, g_1, ..."""
    return ["g%d_%d" % (g, i) for g, size in enumerate(groups) for i in range(size)]


@pytest.mark.parametrize("case", [
    dict(name="no labels: one colour, no legend", prefix=None, file=None, legend=[], warning=None),
    dict(name="by prefix", prefix="_", file=None, legend=["g1", "g0"], warning=None),
    dict(name="a file that matches no name", prefix=None, file="x\ty\n", legend=["other"], warning="no name"),
    dict(name="a file that matches few names", prefix=None, file="g0_0\tA\n", legend=["A", "other"],
         warning="only 1 of"),
    dict(name="windows take their record's label", prefix=None, file="g0_0\tA\ng0_1\tA\ng1_0\tB\ng1_1\tB\ng1_2\tB\n",
         legend=["B", "A"], warning=None, windows=True),
])
def test_plot_groups_points_by_label(tmp_path, case):
    from tarvolin import __main__ as cli
    names = names_of_groups([2, 3])
    if case.get("windows"):
        names = [n + ":1-500" for n in names]
    path = None
    if case["file"] is not None:
        path = tmp_path / "labels.tsv"
        path.write_text(case["file"])
    labels, legend, warning = cli.label_groups(names, str(path) if path else None, case["prefix"])
    assert len(labels) == len(names), case["name"]
    assert legend == case["legend"], case["name"]
    assert (warning is None) if case["warning"] is None else (case["warning"] in warning), case["name"]


def test_plot_legend_keeps_the_largest_groups():
    from tarvolin import __main__ as cli
    names = names_of_groups(list(range(25, 0, -1)))  # 25 groups, the first the largest
    labels, legend, _ = cli.label_groups(names, None, "_")
    assert legend == ["g%d" % g for g in range(19)] + ["other"]
    assert labels.count("other") == sum(range(6, 0, -1))


@pytest.mark.parametrize("args,message", [
    (["missing.tvl", "-o", "p.png"], "no profile file 'missing.tvl'"),
    (["profile.tvl", "-o", "no/such/folder/p.png"], "no folder"),
    (["profile.tvl", "-o", "p.png", "--labels", "missing.tsv"], "no labels file 'missing.tsv'"),
])
def test_plot_says_in_one_line_what_is_missing(tmp_path, args, message):
    subprocess.run([TARVOLIN, "-index", "/dev/null", "-i", EXAMPLE, "-o", str(tmp_path / "profile.tvl"), "-k", "2"],
                   check=True, capture_output=True)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(tarvolin.__file__)))
    run = subprocess.run([sys.executable, "-m", "tarvolin", "plot"] + args, cwd=tmp_path, env=env, capture_output=True,
                         text=True)
    assert run.returncode == 1
    assert run.stderr.count("\n") == 1 and run.stderr.startswith("Tarvolin: plot: ") and message in run.stderr


def with_field(line, field, text):
    fields = line.split(b"\t")
    fields[field] = text
    return b"\t".join(fields)


def cut_fields(lines, fields):
    return b"".join(b"\t".join(line.split(b"\t")[:fields]) + b"\n" for line in lines)


# (what, the file's bytes made from a profile's lines and a table's, its name, the cause after
# "Tarvolin: plot: 'NAME' ")
NOT_PROFILES = [
    ("a FASTA given by mistake", lambda tvl, tsv: open(EXAMPLE, "rb").read(), "contigs.fa",
     "holds sequences, not a profile: give the file Tarvolin wrote with -o"),
    ("FASTQ", lambda tvl, tsv: b"@r1\nACGT\n+\nIIII\n@r2\nACGT\n+\nIIII\n", "reads.fq",
     "holds sequences, not a profile: give the file Tarvolin wrote with -o"),
    ("cut short", lambda tvl, tsv: b"".join(tvl)[:3000], "cut.tvl",
     "is not a profile: line 34 lacks values that the first line has, or holds one that is not a number "
     "(a cut or ragged file?)"),
    ("ragged lines", lambda tvl, tsv: b"".join(tsv[:4]) + cut_fields(tsv[4:6], 8) + b"".join(tsv[6:]), "ragged.tsv",
     "is not a profile: line 5 lacks values that the first line has, or holds one that is not a number "
     "(a cut or ragged file?)"),
    ("a line longer than the first", lambda tvl, tsv: cut_fields(tvl[:3], 8) + b"".join(tvl[3:]), "long.tvl",
     "is not a profile: line 4 has more fields than the first"),
    ("a value that is not a number", lambda tvl, tsv: b"".join(tvl[:7]) + with_field(tvl[7], 3, b"O.5")
     + b"".join(tvl[8:]), "letter.tvl", "is not a profile: line 8: could not convert string to float: 'O.5'"),
    ("one line", lambda tvl, tsv: tvl[0], "one.tvl", "has fewer than two profile lines: nothing to draw"),
    ("a table's header alone", lambda tvl, tsv: tsv[0], "header.tsv", "has fewer than two profile lines: nothing to draw"),
    ("one column", lambda tvl, tsv: cut_fields(tvl, 3), "narrow.tvl",
     "is not a profile: its lines have 1 value, a picture needs two or more"),
    ("a table without k-mers", lambda tvl, tsv: cut_fields(tsv, 2), "lengths.tsv",
     "is not a profile: its lines have 0 values, a picture needs two or more"),
    ("an empty file", lambda tvl, tsv: b"", "empty.tvl", "is empty: there is no profile to draw"),
    ("blank lines", lambda tvl, tsv: b"\n\n", "blank.tvl", "is empty: there is no profile to draw"),
    ("gzip cut short", lambda tvl, tsv: gzip_member(b"".join(tvl))[:2000], "cut.tvl.gz",
     "is cut short or damaged: Compressed file ended before the end-of-stream marker was reached"),
    ("bytes that are not text", lambda tvl, tsv: open(TARVOLIN, "rb").read(4096), "binary.tvl",
     "is not a profile: it is not text"),
]


@pytest.mark.parametrize("what,make,name,cause", NOT_PROFILES, ids=[case[0] for case in NOT_PROFILES])
@pytest.mark.parametrize("reader", ["pandas", "plain"])
def test_plot_of_what_is_not_a_profile_fails_in_one_line(tmp_path, what, make, name, cause, reader):
    lines = {}
    for layout in ("tvl", "table"):
        out = tmp_path / ("profile." + layout)
        subprocess.run([TARVOLIN, "-index", "/dev/null", "-i", EXAMPLE, "-o", str(out), "-k", "2", "-layout", layout],
                       check=True, capture_output=True)
        lines[layout] = out.read_bytes().splitlines(keepends=True)
    (tmp_path / name).write_bytes(make(lines["tvl"], lines["table"]))
    path = [os.path.dirname(os.path.dirname(tarvolin.__file__))]
    if reader == "plain":  # Python without pandas
        (tmp_path / "hidden" / "pandas").mkdir(parents=True)
        (tmp_path / "hidden" / "pandas" / "__init__.py").write_text("raise ImportError('not here')\n")
        path.insert(0, str(tmp_path / "hidden"))
    run = subprocess.run([sys.executable, "-m", "tarvolin", "plot", name, "-o", "p.png"], cwd=tmp_path,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(path)), capture_output=True, text=True)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr == "Tarvolin: plot: '%s' %s\n" % (name, cause)
    assert not (tmp_path / "p.png").exists()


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
    # Runs share nothing: while this thread reads one, it may run another; a loop left early
    # ends its run.
    stream = tarvolin.iter_profiles(EXAMPLE, 3, rows=10)
    first = next(stream)
    assert tarvolin.profile(EXAMPLE, 2).matrix.shape[1] == 10
    stream.close()
    assert first.names == tarvolin.profile(EXAMPLE, 3).names[:10]
    with pytest.raises(FileNotFoundError):
        list(tarvolin.iter_profiles("/no/such/file.fa", 3))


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



INTERRUPTED = """
import sys, time, numpy, tarvolin
how, threads = sys.argv[1], int(sys.argv[2])
print("started", flush=True)
try:
    if how == "iter_profiles":
        for block in tarvolin.iter_profiles("-", 4, format="fasta", threads=threads):
            pass
    else:
        tarvolin.profile("-", 4, format="fasta", threads=threads)
    print("ended", flush=True)
except KeyboardInterrupt:
    print("interrupted %.6f" % time.monotonic(), flush=True)
"""


def gzip_member(data):
    packer = zlib.compressobj(1, zlib.DEFLATED, 31)
    return packer.compress(data) + packer.flush()


@pytest.mark.parametrize("how,threads,packed", [
    ("profile", 1, False),
    ("profile", 3, False),                # the workers read shared blocks
    ("profile", 2, True),                 # gzip, decoded on a thread of its own
    ("iter_profiles", 1, True),
    ("iter_profiles", 3, False),
])
def test_ctrl_c_stops_a_run_with_keyboard_interrupt(tmp_path, how, threads, packed):
    """One endless record on standard input: only SIGINT can end the run."""
    script = tmp_path / "interrupted.py"
    script.write_text(INTERRUPTED)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(tarvolin.__file__)))
    child = subprocess.Popen(["/usr/bin/python3", str(script), how, str(threads)], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, env=env, bufsize=0)
    head, chunk = b">endless\n", b"ACGTTGCAGGATTACAGATTACCA" * 40000 + b"\n"
    if packed:  # gzip members one after the other are one text
        head, chunk = gzip_member(head), gzip_member(chunk)
    reading = threading.Event()

    def feed():
        try:
            child.stdin.write(head)
            for n in itertools.count():
                child.stdin.write(chunk)
                if n == 64:  # far past what the pipe holds: the engine is reading
                    reading.set()
        except (BrokenPipeError, ValueError, OSError):
            pass

    threading.Thread(target=feed, daemon=True).start()
    stuck = threading.Timer(60, child.kill)  # a run that missed the signal would never end
    stuck.start()
    try:
        assert child.stdout.readline() == b"started\n"
        assert reading.wait(60)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        said = child.stdout.readline().decode().split()
        assert child.wait() == 0
    finally:
        stuck.cancel()
        child.kill()
        child.stdin.close()
    assert said and said[0] == "interrupted"
    assert float(said[1]) - sent < 5  # about a millisecond here; the engine looks every 50 ms at most
