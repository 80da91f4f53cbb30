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

import numpy

WINDOW = re.compile(r":\d+-\d+$")
MOST_GROUPS = 20       # a legend of more groups is unreadable: the largest 19 and "other"
OTHER = "other"


class PlotError(Exception):
    """A one-line reason the picture cannot be drawn."""


def profile_text(path):
    """The profile's text, decompressed when it was written as .gz (BGZF) or .zst."""
    with open(path, "rb") as handle:
        magic = handle.read(4)
    if magic[:2] == b"\x1f\x8b":
        with gzip.open(path, "rt") as handle:
            return io.StringIO(handle.read())
    if magic == b"\x28\xb5\x2f\xfd":
        try:
            import zstandard

            with open(path, "rb") as handle:
                return io.StringIO(zstandard.ZstdDecompressor().stream_reader(handle).read().decode())
        except ImportError:
            try:
                out = subprocess.run(["zstd", "-dcq", path], check=True, capture_output=True).stdout
            except (OSError, subprocess.CalledProcessError):
                raise PlotError("'%s' is zstd: reading it needs the zstd program or Python's zstandard" % path)
            return io.StringIO(out.decode())
    with open(path) as handle:
        return io.StringIO(handle.read())


def read_profile(path):
    """names, lengths (1 without a table), the values, and whether it was a table."""
    if not os.path.isfile(path):
        raise PlotError("no profile file '%s'" % path)
    text = profile_text(path)
    first = text.readline()
    text.seek(0)
    table = first.startswith("name\tlength\t")
    try:
        import pandas

        frame = pandas.read_csv(text, sep="\t", header=None, skiprows=1 if table else 0, quoting=3,
                                dtype={0: str}, engine="c")
        names = frame[0].tolist()
        lengths = frame[1].to_numpy(dtype=numpy.float64) if table else numpy.ones(len(names))
        matrix = frame.iloc[:, 2:].to_numpy(dtype=numpy.float64)
    except ImportError:
        names, lengths, rows = [], [], []
        with text as handle:
            if table:
                handle.readline()
            for line in handle:
                fields = line.rstrip("\n").split("\t")
                names.append(fields[0])
                lengths.append(float(fields[1]) if table else 1.0)
                rows.append([float(v) for v in fields[2:]])
        lengths, matrix = numpy.array(lengths), numpy.array(rows, dtype=numpy.float64)
    except (ValueError, pandas.errors.ParserError, pandas.errors.EmptyDataError) as err:
        if "No columns to parse" in str(err):
            return [], numpy.zeros(0), numpy.zeros((0, 0)), table
        raise PlotError("'%s' is not a profile: %s" % (path, str(err).splitlines()[0]))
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
    if len(names) < 2:
        raise PlotError("the profile has fewer than two lines: nothing to draw")
    labels, order, warning = label_groups(names, args.labels, args.prefix)
    if warning:
        print("Tarvolin: warning: " + warning, file=sys.stderr)
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    points, explained = principal_components(matrix)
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
        except PlotError as err:
            print("Tarvolin: plot: %s" % err, file=sys.stderr)
            return 1
        except OSError as err:
            print("Tarvolin: plot: %s" % err, file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
