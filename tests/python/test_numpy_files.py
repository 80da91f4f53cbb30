"""-o NAME.npz and NAME.npy against the table of the same run, and Profile.save and
tarvolin.load against them."""
import os
import random
import subprocess
import zipfile

import numpy
import pytest

import tarvolin
from common import EXAMPLE, TARVOLIN


def run(*args, check=True):
    result = subprocess.run([TARVOLIN, *[str(a) for a in args]], capture_output=True)
    if check:
        assert result.returncode == 0, result.stderr
    return result


def fixture(tmp_path, seed=7, records=40):
    """Random records of every kind of byte: lower case, N, IUPAC; a few short and long."""
    rng = random.Random(seed)
    path = tmp_path / "random.fa"
    with open(path, "w") as f:
        for i in range(records):
            seq = "".join(rng.choice("ACGTACGTacgtNR") for _ in range(rng.randrange(1, 700)))
            f.write(">r%d some words\n%s\n" % (i, seq))
    return path


def table(path, k, options):
    """The table's names, lengths, fields by name, header k-mers and value texts."""
    rows = [line.split("\t") for line in path.read_text().splitlines()]
    header = rows[0]
    nfields = header.index(next(h for h in header[1:] if h not in ("length", "gc", "n", "kmers")))
    return dict(names=[r[0] for r in rows[1:]], fields={h: [r[i] for r in rows[1:]] for i, h in enumerate(header[1:nfields], 1)},
                kmers=header[nfields:], texts=[r[nfields:] for r in rows[1:]])


def expected_matrix(texts, values):
    # Each text parsed straight into the dtype the file holds: the value the table prints.
    dtype = numpy.int64 if values == "count" else numpy.float32
    return numpy.array([[dtype(t) for t in row] for row in texts], dtype=dtype).reshape(len(texts), -1)


CASES = [
    ("3", []),
    ("4", ["-values", "count"]),
    ("2", ["-values", "freq", "-skip", "n"]),
    ("3", ["-values", "clr", "-pseudocount", "0.5"]),
    ("1-3", ["-columns", "length,gc,n,kmers", "-window", "60", "-step", "25"]),
    ("2,4", ["-values", "count", "-columns", "kmers,gc", "-strand", "forward"]),
    ("4", ["-values", "freq", "-columns", "n", "-max-n", "0.2", "-skip", "lower"]),
    ("6", ["-values", "clr", "-window", "300"]),
]


@pytest.mark.parametrize("ktext,options", CASES)
def test_npz_and_npy_hold_the_tables_values(tmp_path, ktext, options):
    data = fixture(tmp_path)
    run("-index", tmp_path / "t.idx", "-i", data, "-o", tmp_path / "t.tsv", "-k", ktext, "-format", "fasta",
        "-layout", "table", *options)
    run("-index", tmp_path / "z.idx", "-i", data, "-o", tmp_path / "z.npz", "-k", ktext, "-format", "fasta", *options)
    run("-index", tmp_path / "y.idx", "-i", data, "-o", tmp_path / "y.npy", "-k", ktext, "-format", "fasta", *options)
    t = table(tmp_path / "t.tsv", ktext, options)
    values = options[options.index("-values") + 1] if "-values" in options else "profile"
    assert zipfile.ZipFile(tmp_path / "z.npz").testzip() is None  # every member's CRC
    with numpy.load(tmp_path / "z.npz", allow_pickle=False) as z:
        fields = [f for f in t["fields"] if f != "length"]
        named = {"gc": "gc", "n": "n", "kmers": "counted"}
        assert z.files == ["matrix", "identifiers", "lengths", "kmers", "values"] + [named[f] for f in fields]
        assert z["matrix"].dtype == (numpy.int64 if values == "count" else numpy.float32)
        assert numpy.array_equal(z["matrix"], expected_matrix(t["texts"], values))
        assert z["identifiers"].dtype.kind == "U" and z["identifiers"].tolist() == t["names"]
        assert z["lengths"].dtype == numpy.int64 and len(z["lengths"]) == len(t["names"])
        if "length" in t["fields"]:
            assert z["lengths"].tolist() == [int(v) for v in t["fields"]["length"]]
        assert z["kmers"].dtype.kind == "U" and z["kmers"].tolist() == t["kmers"]
        assert str(z["values"]) == values
        for f in fields:
            column = z[named[f]]
            if f == "gc":
                assert column.dtype == numpy.float32
                assert numpy.array_equal(column, numpy.array([numpy.float32(v) for v in t["fields"]["gc"]]), equal_nan=True)
            else:
                assert column.dtype == numpy.int64 and column.tolist() == [int(v) for v in t["fields"][f]]
        assert numpy.array_equal(numpy.load(tmp_path / "y.npy", allow_pickle=False), z["matrix"])
    # The index is the table's, whatever the profile's form.
    assert (tmp_path / "z.idx").read_bytes() == (tmp_path / "t.idx").read_bytes() == (tmp_path / "y.idx").read_bytes()


@pytest.mark.parametrize("ending", ["npz", "npy"])
def test_threads_and_parts_give_the_matrix_of_one_run(tmp_path, ending):
    data = fixture(tmp_path, seed=3, records=400)
    run("-index", tmp_path / "i", "-i", data, "-o", tmp_path / ("one." + ending), "-k", "4", "-format", "fasta")
    one = (tmp_path / ("one." + ending)).read_bytes()
    for threads in (2, 3, 4):
        out = tmp_path / ("t%d.%s" % (threads, ending))
        run("-index", tmp_path / "i", "-i", data, "-o", out, "-k", "4", "-format", "fasta", "-t", threads)
        assert out.read_bytes() == one
    parts = []
    for part in (1, 2, 3):
        out = tmp_path / ("p%d.%s" % (part, ending))
        run("-index", tmp_path / "i", "-i", data, "-o", out, "-k", "4", "-format", "fasta", "-part", "%d/3" % part, "-t", 2)
        loaded = numpy.load(out, allow_pickle=False)
        parts.append(loaded if ending == "npy" else loaded["matrix"])
    whole = numpy.load(tmp_path / ("one." + ending), allow_pickle=False)
    assert numpy.array_equal(numpy.concatenate(parts), whole if ending == "npy" else whole["matrix"])


def test_names_that_are_not_ascii_read_as_the_module_reads_them(tmp_path):
    data = tmp_path / "names.fa"
    names = [b"plain", "caf\u00e9".encode(), b"bad\xff\xfeend", b"cut\xe2\x82", "\U0001f9ec".encode(), b"x"]
    data.write_bytes(b"".join(b">" + n + b"\nACGTACGTTT\n" for n in names))
    run("-index", tmp_path / "i", "-i", data, "-o", tmp_path / "n.npz", "-k", "2", "-format", "fasta")
    with numpy.load(tmp_path / "n.npz", allow_pickle=False) as z:
        assert z["identifiers"].tolist() == [n.decode("utf-8", "surrogateescape") for n in names]
        assert z["identifiers"].tolist() == tarvolin.profile(str(data), 2).names


def test_an_empty_profile_is_an_empty_matrix(tmp_path):
    data = tmp_path / "short.fa"
    data.write_text(">a\nAC\n")
    run("-index", tmp_path / "i", "-i", data, "-o", tmp_path / "e.npz", "-k", "3", "-format", "fasta", "-min-length", "5")
    with numpy.load(tmp_path / "e.npz", allow_pickle=False) as z:
        assert z["matrix"].shape == (0, 32) and z["identifiers"].shape == (0,) and z["lengths"].shape == (0,)


@pytest.mark.parametrize("name,cause", [
    ("x.npz.gz", "is written uncompressed"),
    ("x.npy.zst", "is written uncompressed"),
    ("fifo.npz", "needs a regular file"),
])
def test_what_a_numpy_file_cannot_be_is_refused_before_anything_is_written(tmp_path, name, cause):
    out = tmp_path / name
    if name.startswith("fifo"):
        os.mkfifo(out)
    result = run("-index", tmp_path / "i", "-i", EXAMPLE, "-o", out, "-k", "3", "-format", "fasta", check=False)
    assert result.returncode == 255
    assert result.stderr.decode().splitlines()[-1].startswith("Tarvolin: -o '%s': " % out)
    assert cause in result.stderr.decode().splitlines()[-1]
    assert not (tmp_path / "i").exists()


def test_a_failed_run_leaves_the_old_files(tmp_path):
    out, index = tmp_path / "old.npz", tmp_path / "old.idx"
    run("-index", index, "-i", EXAMPLE, "-o", out, "-k", "3", "-format", "fasta")
    before = out.read_bytes(), index.read_bytes()
    bad = tmp_path / "bad.txt"
    bad.write_text("ACGT\nno header\n")  # text without a >LENGTH|NAME header fails the run
    result = run("-index", index, "-i", bad, "-o", out, "-k", "2", check=False)
    assert result.returncode != 0
    assert (out.read_bytes(), index.read_bytes()) == before
    assert sorted(os.listdir(tmp_path)) == ["bad.txt", "old.idx", "old.npz"]


SAVE_CASES = [
    (3, {}, []),
    ([2, 3], {"values": "count", "columns": ["gc", "n", "kmers"]}, ["-values", "count", "-columns", "length,gc,n,kmers"]),
    (4, {"values": "freq", "window": 200, "step": 70}, ["-values", "freq", "-window", "200", "-step", "70"]),
    (2, {"values": "clr", "strand": "forward", "columns": "kmers"}, ["-values", "clr", "-strand", "forward", "-columns", "kmers"]),
]


@pytest.mark.filterwarnings("ignore::tarvolin.TarvolinWarning")
@pytest.mark.parametrize("k,kwargs,options", SAVE_CASES)
def test_save_writes_the_command_lines_arrays_and_load_reads_them_back(tmp_path, k, kwargs, options):
    data = fixture(tmp_path, seed=11)
    ktext = k if isinstance(k, int) else ",".join(str(j) for j in k)
    run("-index", tmp_path / "i", "-i", data, "-o", tmp_path / "cli.npz", "-k", ktext, "-format", "fasta", *options)
    p = tarvolin.profile(str(data), k, **kwargs)
    p.save(tmp_path / "saved")  # as named: no .npz added
    with numpy.load(tmp_path / "cli.npz", allow_pickle=False) as cli, numpy.load(tmp_path / "saved", allow_pickle=False) as saved:
        assert saved.files == cli.files
        for name in cli.files:
            assert saved[name].dtype == cli[name].dtype and saved[name].shape == cli[name].shape, name
            assert numpy.array_equal(saved[name], cli[name], equal_nan=saved[name].dtype.kind == "f"), name
    back = tarvolin.load(tmp_path / "saved")
    assert back.names == p.names and back.kmers == p.kmers and back.values == p.values
    assert tuple(f for f in back.fields) == tuple(f for f in p.fields if f != "length")
    assert numpy.array_equal(back.lengths, p.lengths)
    for name, array in p.arrays().items():
        assert numpy.array_equal(back.arrays()[name], array, equal_nan=array.dtype.kind == "f"), name
    back.save(tmp_path / "again.npz")
    assert (tmp_path / "again.npz").read_bytes() == (tmp_path / "saved").read_bytes()


def test_load_refuses_what_is_not_a_profile(tmp_path):
    numpy.savez(tmp_path / "other.npz", matrix=numpy.zeros((2, 2)))
    with pytest.raises(ValueError, match="lacks identifiers, kmers, lengths"):
        tarvolin.load(tmp_path / "other.npz")
