"""tarvolin profile OPTIONS ...     the Tarvolin program's command line (tarvolin profile -h)
tarvolin plot PROFILE -o picture.png [--labels FILE | --prefix SEP] [--title TEXT]

(python3 -m tarvolin is the same command.)
"""
import argparse
import gzip
import io
import os
import re
import subprocess
import sys
import zlib

import numpy

WINDOW = re.compile(r":\d+-\d+$")
MOST_GROUPS = 20       # a legend of more groups is unreadable: the largest 19 and "other"
OTHER = "other"


class PlotError(Exception):
    """A one-line reason the picture cannot be drawn."""


def profile_text(path):
    """The profile's text, decompressed when it was written as .gz (BGZF) or .zst; a file
    cut short, damaged or not text raises PlotError."""
    with open(path, "rb") as handle:
        magic = handle.read(4)
    try:
        if magic[:2] == b"\x1f\x8b":
            with gzip.open(path, "rb") as handle:
                data = handle.read()
        elif magic == b"\x28\xb5\x2f\xfd":
            data = zstd_bytes(path)
        else:
            with open(path, "rb") as handle:
                data = handle.read()
    except (EOFError, gzip.BadGzipFile, zlib.error) as err:
        raise PlotError("'%s' is cut short or damaged: %s" % (path, one_line(err)))
    try:
        return io.StringIO(data.decode())
    except UnicodeDecodeError:
        raise PlotError("'%s' is not a profile: it is not text" % path) from None


def zstd_bytes(path):
    try:
        import zstandard
    except ImportError:
        try:
            return subprocess.run(["zstd", "-dcq", path], check=True, capture_output=True).stdout
        except OSError:
            raise PlotError("'%s' is zstd: reading it needs the zstd program or Python's zstandard" % path)
        except subprocess.CalledProcessError as err:
            raise PlotError("'%s' is cut short or damaged: %s" % (path, one_line(err.stderr.decode(errors="replace"))))
    try:
        with open(path, "rb") as handle:
            return zstandard.ZstdDecompressor().stream_reader(handle).read()
    except zstandard.ZstdError as err:
        raise PlotError("'%s' is cut short or damaged: %s" % (path, one_line(err)))


def one_line(err):
    lines = str(err).strip().splitlines()
    return lines[0] if lines else type(err).__name__


def parse_table(text, table):
    """names, lengths (1 without a table) and the values, by pandas when it is there. A row
    with fewer fields than the first comes back with nan in their place."""
    try:
        import pandas
    except ImportError:
        return parse_plain(text, table)
    try:
        frame = pandas.read_csv(text, sep="\t", header=None, skiprows=1 if table else 0, quoting=3,
                                dtype={0: str}, engine="c")
        names = frame[0].tolist()
        lengths = frame[1].to_numpy(dtype=numpy.float64) if table else numpy.ones(len(names))
        return names, lengths, frame.iloc[:, 2:].to_numpy(dtype=numpy.float64)
    except pandas.errors.EmptyDataError:
        return [], numpy.zeros(0), numpy.zeros((0, 0))
    except (ValueError, TypeError, KeyError, pandas.errors.ParserError) as err:
        # The plain reader says on which line, as it does without pandas.
        text.seek(0)
        parse_plain(text, table)
        raise PlotError(one_line(err))


def parse_plain(text, table):
    names, lengths, rows = [], [], []
    if table:
        text.readline()
    for number, line in enumerate(text, 1 + table):
        line = line.rstrip("\r\n")
        fields = (line[:-1] if line.endswith("\t") else line).split("\t")  # a tvl line ends in a tab
        try:
            lengths.append(float(fields[1]) if table and len(fields) > 1 else 1.0)
            values = [float(v) for v in fields[2:]]
        except ValueError as err:
            raise PlotError("line %d: %s" % (number, one_line(err)))
        if rows and len(values) > len(rows[0]):
            raise PlotError("line %d has more fields than the first" % number)
        if rows:
            values += [numpy.nan] * (len(rows[0]) - len(values))  # a cut or ragged line, found by the caller
        names.append(fields[0])
        rows.append(values)
    return names, numpy.array(lengths), numpy.array(rows, dtype=numpy.float64).reshape(len(rows), len(rows[0]) if rows else 0)


def read_profile(path):
    """names, lengths (1 without a table), the values, and whether it was a table; anything
    that is not a profile of two lines and two columns or more raises PlotError."""
    if not os.path.isfile(path):
        raise PlotError("no profile file '%s'" % path)
    text = profile_text(path)
    first = text.readline()
    text.seek(0)
    if not first.strip():
        raise PlotError("'%s' is empty: there is no profile to draw" % path)
    if first[0] in ">@":
        raise PlotError("'%s' holds sequences, not a profile: give the file Tarvolin wrote with -o" % path)
    table = first.startswith("name\tlength\t")
    try:
        names, lengths, matrix = parse_table(text, table)
    except PlotError as err:
        raise PlotError("'%s' is not a profile: %s" % (path, err))
    if len(names) < 2:
        raise PlotError("'%s' has fewer than two profile lines: nothing to draw" % path)
    if matrix.shape[1] < 2:
        raise PlotError("'%s' is not a profile: its lines have %d value%s, a picture needs two or more"
                        % (path, matrix.shape[1], "" if matrix.shape[1] == 1 else "s"))
    bad = numpy.flatnonzero(~numpy.isfinite(matrix).all(axis=1) | ~numpy.isfinite(lengths))
    if len(bad):
        raise PlotError("'%s' is not a profile: line %d lacks values that the first line has, or holds one that "
                        "is not a number (a cut or ragged file?)" % (path, bad[0] + 1 + table))
    return names, lengths, matrix, table


def label_groups(names, labels_path=None, prefix=None):
    """The group of each point, the groups in legend order (largest first, at most
    MOST_GROUPS, the rest as "other"; none without labels) and a warning or None."""
    if not labels_path and not prefix:
        return [""] * len(names), [], None
    warning = None
    if labels_path:
        if not os.path.isfile(labels_path):
            raise PlotError("no labels file '%s'" % labels_path)
        table = {}
        with open(labels_path) as handle:
            for line in handle:
                fields = line.rstrip("\n").split("\t")
                if len(fields) >= 2 and fields[0]:
                    table[fields[0]] = fields[1]
        labels = [table.get(WINDOW.sub("", n), table.get(n)) for n in names]
        matched = sum(label is not None for label in labels)
        if matched == 0:
            warning = "no name of the profile is in '%s': every point is \"%s\"" % (labels_path, OTHER)
        elif matched * 2 < len(names):
            warning = "only %d of %d names of the profile are in '%s'; the others are \"%s\"" % (
                matched, len(names), labels_path, OTHER)
        labels = [OTHER if label is None else label for label in labels]
    else:
        labels = [n.split(prefix, 1)[0] for n in names]
    sizes = {}
    for label in labels:
        sizes[label] = sizes.get(label, 0) + 1
    order = sorted(sizes, key=lambda l: (l == OTHER, -sizes[l], l))
    if len(order) > MOST_GROUPS:
        kept = set([l for l in order if l != OTHER][:MOST_GROUPS - 1])
        labels = [label if label in kept else OTHER for label in labels]
        order = [l for l in order if l in kept] + [OTHER]
    return labels, order, warning


def principal_components(matrix):
    centred = matrix - matrix.mean(axis=0)
    u, s, _ = numpy.linalg.svd(centred, full_matrices=False)
    explained = s ** 2 / max((s ** 2).sum(), 1e-300)
    return u[:, :2] * s[:2], explained[:2]


def plot(args):
    folder = os.path.dirname(os.path.abspath(args.output))
    if not os.path.isdir(folder):
        raise PlotError("no folder '%s' for the picture" % folder)
    names, lengths, matrix, sized = read_profile(args.profile)
    labels, order, warning = label_groups(names, args.labels, args.prefix)
    if warning:
        print("Tarvolin: warning: " + warning, file=sys.stderr)
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    try:
        points, explained = principal_components(matrix)
    except numpy.linalg.LinAlgError as err:
        raise PlotError("the principal components of '%s' cannot be computed: %s" % (args.profile, one_line(err)))
    sizes = 4 + 36 * (lengths / lengths.max()) ** 0.5 if sized and lengths.max() > lengths.min() else numpy.full(
        len(names), 8.0)
    # A long legend goes beside the points, on a wider picture.
    beside = len(order) > 8
    fig, ax = plt.subplots(figsize=(8.4 if beside else 6.4, 4.8), dpi=100)
    if not order:
        ax.scatter(points[:, 0], points[:, 1], s=sizes, alpha=0.6, linewidths=0, color="tab:blue", rasterized=True)
    else:
        palette = plt.get_cmap("tab20").colors
        group = numpy.array(labels, dtype=object)
        for i, label in enumerate(order):
            mask = group == label
            colour = "0.6" if label == OTHER else palette[(2 * i) % 20 if i < 10 else 2 * (i - 10) + 1]
            ax.scatter(points[mask, 0], points[mask, 1], s=sizes[mask], alpha=0.6, linewidths=0, color=colour,
                       label=label, rasterized=True)
        if beside:
            ax.legend(markerscale=2, fontsize="small", frameon=False, loc="center left", bbox_to_anchor=(1.0, 0.5))
        else:
            ax.legend(markerscale=2, fontsize="small", frameon=False)
    ax.set_xlabel("PC1 (%.0f%% of the variance)" % (100 * explained[0]))
    ax.set_ylabel("PC2 (%.0f%% of the variance)" % (100 * explained[1]))
    ax.set_title(args.title or "k-mer composition, %d profiles" % len(names))
    fig.tight_layout()
    fig.savefig(args.output)
    print("Tarvolin: wrote %s (%d points, %d groups)" % (args.output, len(names), len(order)), file=sys.stderr)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv and argv[0] == "profile":
        from . import _tarvolin

        return _tarvolin.command_line([str(a) for a in argv[1:]])
    parser = argparse.ArgumentParser(prog="tarvolin", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("profile", help="profile sequences: the Tarvolin program's options (profile -h lists them)")
    p = commands.add_parser("plot", help="a PCA scatter of a profile, as PNG",
                            description="The first two principal components of a profile written by Tarvolin "
                                        "(either layout), one point per line, sized by length with -layout table.")
    p.add_argument("profile", help="the profile file (a .tvl or a -layout table .tsv; plain, .gz or .zst)")
    p.add_argument("-o", "--output", required=True, help="the picture to write (PNG; its folder must exist)")
    group = p.add_mutually_exclusive_group()
    group.add_argument("--labels", metavar="FILE",
                       help="colour by label: a file of two tab-separated columns, a record name and its label "
                            "(a window NAME:START-END takes NAME's); names it lacks are \"other\"")
    group.add_argument("--prefix", metavar="SEP", help="colour by the name up to the first SEP")
    p.add_argument("--title", help="the picture's title (default: the number of profiles)")
    p.epilog = ("Without --labels or --prefix every point has one colour and there is no legend; with "
                     "them, each group its colour, the legend at most %d groups (the largest, then \"other\")."
                     % MOST_GROUPS)
    args = parser.parse_args(argv)
    if args.command == "plot":
        try:
            plot(args)
        except (PlotError, OSError) as err:
            print("Tarvolin: plot: %s" % one_line(err), file=sys.stderr)
            return 1
        except Exception as err:  # anything unforeseen is one line too, named by its kind
            print("Tarvolin: plot: %s: %s" % (type(err).__name__, one_line(err)), file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
