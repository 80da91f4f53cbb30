"""The conventions other k-mer tools keep: -last-kmer count (all L - k + 1 k-mers of a
record) and -order alpha (columns named and sorted by the alphabetically smaller k-mer)."""
import itertools
import random
import shutil
import subprocess

import numpy
import pytest

import tarvolin
from common import TARVOLIN

COMPLEMENT = str.maketrans("ACGT", "TGCA")


def reverse_complement(kmer):
    return kmer.translate(COMPLEMENT)[::-1]


def run(*args):
    result = subprocess.run([TARVOLIN, *[str(a) for a in args]], capture_output=True)
    assert result.returncode == 0, result.stderr
    return result


def clean_records(tmp_path, fastq=False, long_record=False, seed=5):
    """Records of ACGT only (a k-mer at every position), some shorter than k; one of
    megabases, counted in pieces by several threads, when asked."""
    rng = random.Random(seed)
    seqs = ["A", "AC", "ACG", "ACGT"] + ["".join(rng.choice("ACGTacgt") for _ in range(rng.randrange(5, 400)))
                                         for _ in range(60)]
    if long_record:
        seqs.append("".join(rng.choice("ACGT") for _ in range(1500000)))
    path = tmp_path / ("clean.fq" if fastq else "clean.fa")
    with open(path, "w") as f:
        for i, s in enumerate(seqs):
            f.write("@r%d\n%s\n+\n%s\n" % (i, s, "I" * len(s)) if fastq else ">r%d\n%s\n" % (i, s))
    return path, seqs


def count_matrix(tmp_path, data, ktext, *options):
    out = tmp_path / "counts.npz"
    run("-index", tmp_path / "i", "-i", data, "-o", out, "-k", ktext, "-format", "auto", "-values", "count", *options)
    return numpy.load(out, allow_pickle=False)


@pytest.mark.parametrize("ktext,fastq,threads", [("1", False, 1), ("4", True, 1), ("6", False, 4), ("2-5", False, 3),
                                                 ("3,6", True, 2)])
def test_last_kmer_count_row_sums_are_every_kmer_of_a_record(tmp_path, ktext, fastq, threads):
    data, seqs = clean_records(tmp_path, fastq=fastq, long_record=threads > 1)
    ks = tarvolin._k_list(ktext)
    with count_matrix(tmp_path, data, ktext, "-last-kmer", "count", "-t", threads) as counted, \
            count_matrix(tmp_path, data, ktext, "-t", threads) as default:
        at = 0
        for k in ks:
            width = len([c for c in counted["kmers"] if len(c) == k])
            sums = counted["matrix"][:, at:at + width].sum(axis=1)
            assert sums.tolist() == [max(0, len(s) - k + 1) for s in seqs]
            assert default["matrix"][:, at:at + width].sum(axis=1).tolist() == [max(0, len(s) - k) for s in seqs]
            at += width


@pytest.mark.skipif(shutil.which("jellyfish") is None, reason="jellyfish is not installed (scripts/setup.sh installs it)")
@pytest.mark.parametrize("k", [3, 5])
def test_last_kmer_count_equals_jellyfish_canonical_counts(tmp_path, k):
    data, _ = clean_records(tmp_path, seed=k)
    subprocess.run(["jellyfish", "count", "-C", "-m", str(k), "-s", "100000", "-o", str(tmp_path / "k.jf"), str(data)],
                   check=True)
    dump = subprocess.run(["jellyfish", "dump", "-c", str(tmp_path / "k.jf")], check=True, capture_output=True, text=True)
    expected = {}
    for line in dump.stdout.splitlines():
        kmer, n = line.split()
        expected[min(kmer, reverse_complement(kmer))] = int(n)
    with count_matrix(tmp_path, data, str(k), "-last-kmer", "count") as z:
        totals = z["matrix"].sum(axis=0)
        got = {min(c, reverse_complement(c)): int(n) for c, n in zip(z["kmers"].tolist(), totals) if n}
    assert got == expected


def alpha_columns(ks, forward):
    """The columns by their definition: every k-mer (as read), or each pair of a k-mer and
    its reverse complement named by the smaller, sorted; k ascending."""
    columns = []
    for k in ks:
        kmers = ["".join(t) for t in itertools.product("ACGT", repeat=k)]
        columns += sorted(set(kmers if forward else (min(x, reverse_complement(x)) for x in kmers)))
    return columns


@pytest.mark.parametrize("ktext,strand", [("1", "both"), ("2", "both"), ("4", "both"), ("5", "forward"),
                                          ("1-3", "both"), ("2,4", "forward")])
def test_order_alpha_columns_and_index_follow_their_definition(tmp_path, ktext, strand):
    data, _ = clean_records(tmp_path)
    ks = tarvolin._k_list(ktext)
    table, index = tmp_path / "t.tsv", tmp_path / "t.idx"
    run("-index", index, "-i", data, "-o", table, "-k", ktext, "-format", "fasta", "-layout", "table", "-strand", strand,
        "-values", "count", "-order", "alpha")
    rows = [line.split("\t") for line in table.read_text().splitlines()]
    assert rows[0][2:] == alpha_columns(ks, strand == "forward")
    lines = [line.split("\t") for line in index.read_text().splitlines()]
    assert [line[1] for line in lines] == rows[0][2:]
    for line in lines:
        kmer = line[1]
        if strand == "both" and reverse_complement(kmer) != kmer:
            assert line[2:] == [reverse_complement(kmer)]
        else:
            assert line[2:] == []
    # The same counts as the default order, each under its pair's other name when that is smaller.
    default = tmp_path / "d.tsv"
    run("-index", tmp_path / "d.idx", "-i", data, "-o", default, "-k", ktext, "-format", "fasta", "-layout", "table",
        "-strand", strand, "-values", "count")
    drows = [line.split("\t") for line in default.read_text().splitlines()]
    name = (lambda c: c) if strand == "forward" else (lambda c: min(c, reverse_complement(c)))
    for arow, drow in zip(rows[1:], drows[1:]):
        assert arow[:2] == drow[:2]
        by_name = {(len(c), name(c)): v for c, v in zip(drows[0][2:], drow[2:])}
        assert arow[2:] == [by_name[(len(c), c)] for c in rows[0][2:]]


@pytest.mark.parametrize("kwargs,options", [
    ({"last_kmer": "count"}, ["-last-kmer", "count"]),
    ({"order": "alpha", "values": "count"}, ["-order", "alpha", "-values", "count"]),
    ({"order": "alpha", "last_kmer": "count", "strand": "forward"}, ["-order", "alpha", "-last-kmer", "count", "-strand", "forward"]),
])
def test_the_modules_keywords_are_the_command_lines_options(tmp_path, kwargs, options):
    data, _ = clean_records(tmp_path)
    run("-index", tmp_path / "i", "-i", data, "-o", tmp_path / "cli.npz", "-k", "2,3", "-format", "fasta", *options)
    p = tarvolin.profile(str(data), [2, 3], **kwargs)
    assert p.kmers == tarvolin.kmers([2, 3], kwargs.get("strand", "both"), kwargs.get("order", "id"))
    with numpy.load(tmp_path / "cli.npz", allow_pickle=False) as cli:
        for name, array in p.arrays().items():
            assert numpy.array_equal(cli[name], array), name


@pytest.mark.parametrize("kwargs,cause", [({"last_kmer": "all"}, "-last-kmer takes skip or count, not 'all'"),
                                          ({"order": "lex"}, "-order takes id or alpha, not 'lex'"),
                                          ({"last_kmer": "count", "window": 50},
                                           "-last-kmer count is for whole records")])
def test_the_modules_keywords_are_refused_as_the_command_line_refuses_them(tmp_path, kwargs, cause):
    data, _ = clean_records(tmp_path)
    with pytest.raises(ValueError, match=cause):
        tarvolin.profile(str(data), 3, **kwargs)
