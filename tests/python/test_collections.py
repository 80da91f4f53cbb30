"""Collections from Python: parts of files, several files in turn, and files held in memory
(bytes, file objects), each against the command line or the file read from its path."""
import bz2
import gzip
import io
import lzma
import pathlib
import subprocess

import numpy
import pytest

import tarvolin
from common import TARVOLIN

A = b">6|a1\nACGTAC\n>6|a2\nGGCATT\nstray\n>5|a3\nTTAGC\n"
B = b">b1 first\nACGTTT\nGGA\n>b2\n\n>b3\nCCCCGGGGAT\n"
C = b"@c1\nACGTT\n+\nIIIII\n@c2\nGGCCA\n+c2\n@@@@@\n"


def inputs(tmp_path):
    """Three inputs of three forms, one compressed, and their paths."""
    files = {"a.tvl": A, "b.fa.gz": gzip.compress(B), "c.fq": C}
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    return [str(tmp_path / name) for name in files]


def command_line(tmp_path, args):
    """The command line's table: (names, files, value texts) per row."""
    out = tmp_path / "cli.tsv"
    subprocess.run([TARVOLIN, "-index", "/dev/null", "-o", str(out), "-k", "2", "-format", "auto", "-layout", "table",
                    "-columns", "file,length", *args], check=True, capture_output=True)
    # Only the first part has the header row.
    rows = [line.split("\t") for line in out.read_text().splitlines() if not line.startswith("name\t")]
    return [r[0] for r in rows], [r[1] for r in rows], [r[3:] for r in rows]


def rows_of(p):
    return p.names, p.files.tolist(), [["%.5f" % v for v in row] for row in p.matrix]


@pytest.mark.parametrize("threads", [1, 3])
@pytest.mark.parametrize("parts", [2, 3, 7])
def test_parts_of_a_list_are_the_command_lines_and_join_to_the_whole(tmp_path, parts, threads):
    paths = inputs(tmp_path)
    (tmp_path / "list").write_text("".join(p + "\n" for p in paths))
    whole = tarvolin.profile(paths, 2, threads=threads, columns=["file"])
    assert rows_of(whole) == command_line(tmp_path, ["-input-list", str(tmp_path / "list")])
    joined = ([], [], [])
    for i in range(1, parts + 1):
        part = tarvolin.profile(paths, 2, threads=threads, part="%d/%d" % (i, parts))
        assert rows_of(part) == command_line(tmp_path, ["-input-list", str(tmp_path / "list"), "-part",
                                                        "%d/%d" % (i, parts)])
        for into, got in zip(joined, rows_of(part)):
            into += got
    assert joined == rows_of(whole)
    # One file in parts (a pair for part= too) as the command line's -part.
    one = [tarvolin.profile(paths[0], 2, part=(i, parts), columns=["file"]) for i in range(1, parts + 1)]
    assert sum((p.names for p in one), []) == whole.names[:3]
    assert [rows_of(p) for p in one] == [command_line(tmp_path, ["-i", paths[0], "-part", "%d/%d" % (i, parts)])
                                         for i in range(1, parts + 1)]


def test_a_list_of_paths_is_one_result_saying_each_rows_file(tmp_path):
    paths = inputs(tmp_path)
    whole = tarvolin.profile([pathlib.Path(p) for p in paths], 2)
    assert whole.names == ["a1", "a2", "a3", "b1", "b3", "c1", "c2"]  # b2 is empty
    assert whole.files.tolist() == [paths[0]] * 3 + [paths[1]] * 2 + [paths[2]] * 2
    assert tarvolin.profile(paths, 2).files.tolist() == whole.files.tolist()
    blocks = list(tarvolin.iter_profiles(paths, 2, rows=2))
    assert sum((b.files.tolist() for b in blocks), []) == whole.files.tolist()
    assert whole.to_frame()["file"].tolist() == whole.files.tolist()
    whole.save(tmp_path / "saved.npz")
    assert tarvolin.load(tmp_path / "saved.npz").files.tolist() == whole.files.tolist()
    # A list of texts that name no file stays a list of sequences; one naming a missing file
    # among others that exist, or texts that look like paths, are paths not found.
    assert tarvolin.profile(["ACGT", "GGCC"], 2).names == ["0", "1"]
    for missing in ([paths[0], str(tmp_path / "nope.fa")], ["nope.fa.gz"], [pathlib.Path("nope")]):
        with pytest.raises(FileNotFoundError):
            tarvolin.profile(missing, 2)


class ReadOnly:
    """A file object with read() alone, as object stores' (fsspec, s3fs) are at least."""

    def __init__(self, data):
        self.data, self.at = data, 0

    def read(self, n=-1):
        n = len(self.data) - self.at if n < 0 else n
        chunk, self.at = self.data[self.at:self.at + n], self.at + n
        return chunk


@pytest.mark.parametrize("codec", ["plain", "gzip", "bzip2", "xz"])
def test_a_file_held_in_memory_is_read_as_its_path(tmp_path, codec):
    pack = {"plain": bytes, "gzip": gzip.compress, "bzip2": bz2.compress, "xz": lzma.compress}[codec]
    data = pack(B)
    (tmp_path / "in").write_bytes(data)
    expected = tarvolin.profile(str(tmp_path / "in"), 3)
    with open(tmp_path / "in", "rb") as opened:
        for kind, source in [("bytes", data), ("bytearray", bytearray(data)), ("memoryview", memoryview(data)),
                             ("BytesIO", io.BytesIO(data)), ("open file", opened), ("read() alone", ReadOnly(data))]:
            got = tarvolin.profile(source, 3, threads=2)
            assert got.names == expected.names, kind
            assert numpy.array_equal(got.matrix, expected.matrix), kind
    halves = [tarvolin.profile(data, 3, part="%d/2" % i, columns=["file"]) for i in (1, 2)]
    assert sum((h.names for h in halves), []) == expected.names
    assert halves[0].files.tolist() == ["the bytes given"] * len(halves[0].names)


def test_what_cannot_be_split_or_read_says_so(tmp_path):
    damaged = gzip.compress(B)[:-12]
    with pytest.raises(RuntimeError, match="the bytes given") as caught:
        tarvolin.profile(damaged, 2)
    assert "/proc/self/fd" not in str(caught.value)
    for source, part, message in [(["ACGT"], "1/2", "not sequences held in memory"),
                                  ("-", "1/2", "cannot be split"),
                                  (inputs(tmp_path)[0], "2/1", "-part takes I/N")]:
        with pytest.raises(ValueError, match=message):
            tarvolin.profile(source, 2, part=part)
    with pytest.raises(ValueError, match="columns 'file'"):
        tarvolin.profile(["ACGT"], 2, columns=["file"])
