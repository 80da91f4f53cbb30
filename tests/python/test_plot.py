"""tarvolin plot: the picture, its groups, and one line for what it cannot draw."""
import os
import subprocess
import sys

import numpy
import pytest

import tarvolin
from common import EXAMPLE, TARVOLIN, gzip_member, module_env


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
    env = module_env()
    if reader == "plain":  # Python without pandas
        (tmp_path / "hidden" / "pandas").mkdir(parents=True)
        (tmp_path / "hidden" / "pandas" / "__init__.py").write_text("raise ImportError('not here')\n")
        env = module_env(tmp_path / "hidden")
    run = subprocess.run([sys.executable, "-m", "tarvolin", "plot", name, "-o", "p.png"], cwd=tmp_path, env=env,
                         capture_output=True, text=True)
    assert (run.returncode, run.stdout) == (1, "")
    assert run.stderr == "Tarvolin: plot: '%s' %s\n" % (name, cause)
    assert not (tmp_path / "p.png").exists()


def png_size(path):
    """Width and height in pixels, from the PNG's IHDR chunk."""
    head = path.read_bytes()[:24]
    assert head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def rgb(colour):
    import matplotlib.colors
    return numpy.array(matplotlib.colors.to_rgb(colour))


def test_plot_colours_of_twenty_groups_and_other_all_differ():
    from tarvolin import __main__ as cli
    # 20 groups: each its own colour. 25: the 19 largest and "other".
    for groups in (20, 25):
        _, order, _ = cli.label_groups(names_of_groups(list(range(groups, 0, -1))), None, "_")
        assert len(order) == 20 and (order[-1] == cli.OTHER) == (groups > 20)
        everyone = [rgb(c) for c in cli.group_colours(order)]
        if groups == 20:
            everyone.append(rgb(cli.OTHER_COLOUR))  # "other" must stay apart even when unused
        # Apart at a glance: no two the same, nor a grey next to "other"'s (RGB distance, 0 to 1.7).
        for i in range(len(everyone)):
            for j in range(i):
                assert numpy.linalg.norm(everyone[i] - everyone[j]) > 0.2, (groups, i, j)


@pytest.mark.parametrize("options,pixels", [
    ([], (1600, 1200)),
    (["--prefix", "_"], (2100, 1200)),  # a legend of more than 8 groups, beside the points
    (["--size", "4,3", "--dpi", "100"], (400, 300)),
    (["--size", "12.5,5", "--prefix", "_"], (2500, 1000)),
    (["--dpi", "300"], (2400, 1800)),
])
def test_plot_size_and_dpi_give_the_pixels(tmp_path, options, pixels):
    profile = tmp_path / "p.tsv"
    rng = numpy.random.default_rng(7)
    with open(profile, "w") as out:
        out.write("name\tlength\tAA\tAC\tAG\tAT\tCA\tCC\tCG\tGA\tGC\tTA\n")
        for name in names_of_groups([4] * 10):
            out.write(name + "\t100\t" + "\t".join(str(v) for v in rng.integers(0, 30, 10)) + "\n")
    run = subprocess.run([sys.executable, "-m", "tarvolin", "plot", "p.tsv", "-o", "p.png"] + options, cwd=tmp_path,
                         env=module_env(), capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert png_size(tmp_path / "p.png") == pixels


@pytest.mark.parametrize("options,cause", [
    (["--size", "8"], "--size takes the width and height in inches, two numbers above 0 as W,H, not '8'"),
    (["--size", "8,x"], "--size takes the width and height in inches, two numbers above 0 as W,H, not '8,x'"),
    (["--size", "0,6"], "--size takes the width and height in inches, two numbers above 0 as W,H, not '0,6'"),
    (["--size", "8,-6"], "--size takes the width and height in inches, two numbers above 0 as W,H, not '8,-6'"),
    (["--size", "inf,6"], "--size takes the width and height in inches, two numbers above 0 as W,H, not 'inf,6'"),
    (["--size", "8,6,2"], "--size takes the width and height in inches, two numbers above 0 as W,H, not '8,6,2'"),
    (["--size", "200,6"], "--size 200,6 at --dpi 200 is 40000 x 1200 pixels: each side must be 100 to 20000"),
    (["--size", "0.1,6", "--dpi", "100"], "--size 0.1,6 at --dpi 100 is 10 x 600 pixels: each side must be 100 to 20000"),
    (["--dpi", "0"], "--dpi takes a whole number of dots per inch from 10 to 2400, not '0'"),
    (["--dpi", "72.5"], "--dpi takes a whole number of dots per inch from 10 to 2400, not '72.5'"),
    (["--dpi", "9999"], "--dpi takes a whole number of dots per inch from 10 to 2400, not '9999'"),
])
def test_plot_refuses_a_size_or_dpi_it_cannot_draw(tmp_path, options, cause):
    subprocess.run([TARVOLIN, "-index", "/dev/null", "-i", EXAMPLE, "-o", str(tmp_path / "p.tvl"), "-k", "2"],
                   check=True, capture_output=True)
    run = subprocess.run([sys.executable, "-m", "tarvolin", "plot", "p.tvl", "-o", "p.png"] + options, cwd=tmp_path,
                         env=module_env(), capture_output=True, text=True)
    assert (run.returncode, run.stdout, run.stderr) == (1, "", "Tarvolin: plot: %s\n" % cause)
    assert not (tmp_path / "p.png").exists()


# Options of a profile; the plot draws it as the same run with -values clr writes it: exactly
# where the lengths are in the file (a table's length, a window's name), else to the precision
# of the five decimals (the tvl file's records).
AS_CLR = [
    (["-k", "4", "-window", "5000", "-layout", "table"], 1e-5),
    (["-k", "4", "-window", "3000", "-step", "1000"], 1e-5),
    (["-k", "3", "-strand", "forward", "-layout", "table"], 1e-5),
    (["-k", "2,4-5", "-layout", "table", "-columns", "length,gc,n,kmers"], 1e-5),
    (["-k", "4", "-values", "count"], 1e-5),
    (["-k", "4"], 0.01),
    (["-k", "1"], 0.01),
    (["-k", "6", "-strand", "forward"], 0.01),
    (["-k", "2,3", "-layout", "table", "-columns", "gc,kmers"], 0.01),
]


@pytest.mark.parametrize("options,within", AS_CLR, ids=[" ".join(case[0]) for case in AS_CLR])
def test_plot_draws_the_counts_as_values_clr_gives_them(tmp_path, options, within):
    from tarvolin import __main__ as cli
    from tarvolin.plot_values import plotted
    drawn = {}
    for values in ("as given", "clr"):
        out = tmp_path / values.replace(" ", "_")
        extra = ["-values", "clr"] if values == "clr" else []
        subprocess.run([TARVOLIN, "-index", "/dev/null", "-i", EXAMPLE, "-o", str(out)] + options + extra, check=True,
                       capture_output=True)
        profile = cli.read_profile(str(out))
        drawn[values] = plotted(profile.matrix, profile.layout, profile.names, profile.lengths)
    assert drawn["as given"][1] == "clr of the counts"
    assert drawn["clr"][1] == "clr values"
    assert numpy.abs(drawn["as given"][0] - drawn["clr"][0]).max() < within


@pytest.mark.parametrize("header,rows,what", [
    ("name\tlength\tAA\tAC\tAG\tAT\tCA\tCC\tCG\tGA\tGC\tTA", [[0.1] * 10, [0.4, 0.6] + [0] * 8], "freq values"),
    ("name\tlength\tAA\tAC\tAG\tAT\tCA\tCC\tCG\tGA\tGC\tTA", [[-0.5, 0.5] + [0] * 8, [0.1] * 10], "clr values"),
    ("name\tlength\tk0\tk1\tk2", [[1.5, 2, 3], [2, 1.5, 0]], "values as written"),
])
def test_plot_draws_freq_clr_and_other_columns_as_they_are(tmp_path, header, rows, what):
    from tarvolin import __main__ as cli
    from tarvolin.plot_values import plotted
    path = tmp_path / "p.tsv"
    path.write_text(header + "\n" + "".join("r%d\t100\t%s\n" % (i, "\t".join(map(str, r))) for i, r in enumerate(rows)))
    profile = cli.read_profile(str(path))
    values, drawn = plotted(profile.matrix, profile.layout, profile.names, profile.lengths)
    assert drawn == what
    assert numpy.array_equal(values, numpy.array(rows, dtype=float))
