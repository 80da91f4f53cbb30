"""tarvolin profile OPTIONS ...     the Tarvolin program's command line (tarvolin profile -h)
tarvolin plot PROFILE -o picture.png [--labels FILE | --prefix SEP] [--title TEXT] [--size W,H] [--dpi N]

(python3 -m tarvolin is the same command.)
"""
import argparse
import gzip
import io
import math
import os
import re
import subprocess
import sys
import zlib

import numpy

from .plot_values import Layout, plotted

WINDOW = re.compile(r":\d+-\d+$")
MOST_GROUPS = 20       # a legend of more groups is unreadable: the largest 19 and "other"
OTHER = "other"
TABLE_FIELDS = ("length", "gc", "n", "kmers")  # -columns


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


def parse_table(text, table, fields):
    """names and every number after them (the fields, then the values), by pandas when it is
    there. A row with fewer fields than the first comes back with nan in their place."""
    try:
        import pandas
    except ImportError:
        return parse_plain(text, table, fields)
    try:
        frame = pandas.read_csv(text, sep="\t", header=None, skiprows=1 if table else 0, quoting=3,
                                dtype={0: str}, engine="c")
        names = frame[0].tolist()
        if frame.shape[1] < 1 + fields:  # a table of names and fields alone
            return names, numpy.zeros((len(names), fields))
        return names, frame.iloc[:, 1:].to_numpy(dtype=numpy.float64)
    except pandas.errors.EmptyDataError:
        return [], numpy.zeros((0, fields))
    except (ValueError, TypeError, KeyError, pandas.errors.ParserError) as err:
        # The plain reader says on which line, as it does without pandas.
        text.seek(0)
        parse_plain(text, table, fields)
        raise PlotError(one_line(err))


def parse_plain(text, table, fields):
    names, rows = [], []
    if table:
        text.readline()
    for number, line in enumerate(text, 1 + table):
        line = line.rstrip("\r\n")
        parts = (line[:-1] if line.endswith("\t") else line).split("\t")  # a tvl line ends in a tab
        try:
            values = [float(v) for v in parts[1:]]
        except ValueError as err:
            raise PlotError("line %d: %s" % (number, one_line(err)))
        if rows and len(values) > len(rows[0]):
            raise PlotError("line %d has more fields than the first" % number)
        if rows:
            values += [numpy.nan] * (len(rows[0]) - len(values))  # a cut or ragged line, found by the caller
        names.append(parts[0])
        rows.append(values + [numpy.nan] * (fields - len(values)))
    return names, numpy.array(rows, dtype=numpy.float64).reshape(len(rows), len(rows[0]) if rows else fields)


class Profile:
    """A profile as read: names, lengths (nan where the file does not give them), the values
    and their columns' Layout."""

    def __init__(self, names, lengths, matrix, layout):
        self.names, self.lengths, self.matrix, self.layout = names, lengths, matrix, layout


def read_profile(path):
    """The Profile in the file; anything that is not a profile of two lines and two columns
    or more raises PlotError."""
    if not os.path.isfile(path):
        raise PlotError("no profile file '%s'" % path)
    text = profile_text(path)
    first = text.readline()
    text.seek(0)
    if not first.strip():
        raise PlotError("'%s' is empty: there is no profile to draw" % path)
    if first[0] in ">@":
        raise PlotError("'%s' holds sequences, not a profile: give the file Tarvolin wrote with -o" % path)
    table = first.startswith("name\t")
    header = first.rstrip("\r\n").split("\t")[1:]
    # A table's fields (-columns) come before its k-mers; a tvl line's 4^k before its values.
    fields = next((i for i, h in enumerate(header) if h not in TABLE_FIELDS), len(header)) if table else 1
    try:
        names, numbers = parse_table(text, table, fields)
    except PlotError as err:
        raise PlotError("'%s' is not a profile: %s" % (path, err))
    matrix = numbers[:, fields:]
    lengths = numbers[:, header.index("length")] if "length" in header[:fields] else numpy.full(len(names), numpy.nan)
    if len(names) < 2:
        raise PlotError("'%s' has fewer than two profile lines: nothing to draw" % path)
    if matrix.shape[1] < 2:
        raise PlotError("'%s' is not a profile: its lines have %d value%s, a picture needs two or more"
                        % (path, matrix.shape[1], "" if matrix.shape[1] == 1 else "s"))
    lengths_given = "length" in header[:fields]
    bad = numpy.flatnonzero(~numpy.isfinite(matrix).all(axis=1) | (~numpy.isfinite(lengths) & lengths_given))
    if len(bad):
        raise PlotError("'%s' is not a profile: line %d lacks values that the first line has, or holds one that "
                        "is not a number (a cut or ragged file?)" % (path, bad[0] + 1 + table))
    layout = Layout.of_table(header[fields:]) if table else Layout.of_tvl(numbers[0, 0], matrix.shape[1])
    return Profile(names, lengths, matrix, layout)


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


# 20 colours that differ in hue or in lightness at a glance (no lighter shade of another, no
# grey), the strongest first, as the largest groups come first; "other" is a grey none uses.
PALETTE = ("#e6194b", "#3cb44b", "#4363d8", "#f58231", "#911eb4", "#42d4f4", "#f032e6", "#ffe119", "#bfef45",
           "#469990", "#9a6324", "#800000", "#000075", "#808000", "#000000", "#604e97", "#8db600", "#dcbeff",
           "#aaffc3", "#fabed4")
OTHER_COLOUR = "#999999"
SIZE = (8.0, 6.0)     # inches; at DPI, 1600 x 1200 pixels
BESIDE_WIDTH = 10.5   # a long legend goes beside the points, on a wider picture
DPI = 200
MOST_PIXELS = 20000   # a side; far past any screen or page, and within what matplotlib draws


def group_colours(order):
    """The colour of each group of the legend, in its order."""
    colours, next_colour = [], 0
    for label in order:
        if label == OTHER:
            colours.append(OTHER_COLOUR)
        else:
            colours.append(PALETTE[next_colour])
            next_colour += 1
    return colours


def picture_size(size_text, dpi_text, beside):
    """(width, height) in inches and the dots per inch, from --size W,H and --dpi; a value
    that cannot be drawn raises PlotError with its cause."""
    try:
        dpi = int(dpi_text) if dpi_text is not None else DPI
    except ValueError:
        dpi = 0
    if not 10 <= dpi <= 2400:
        raise PlotError("--dpi takes a whole number of dots per inch from 10 to 2400, not '%s'" % dpi_text)
    if size_text is None:
        return ((BESIDE_WIDTH if beside else SIZE[0]), SIZE[1]), dpi
    try:
        width, height = (float(v) for v in size_text.split(","))
    except ValueError:
        width = height = math.nan
    if not (0 < width < math.inf and 0 < height < math.inf):
        raise PlotError("--size takes the width and height in inches, two numbers above 0 as W,H, not '%s'"
                        % size_text)
    pixels = (round(width * dpi), round(height * dpi))
    if min(pixels) < 100 or max(pixels) > MOST_PIXELS:
        raise PlotError("--size %s at --dpi %d is %d x %d pixels: each side must be 100 to %d"
                        % (size_text, dpi, pixels[0], pixels[1], MOST_PIXELS))
    return (width, height), dpi


def plot(args):
    folder = os.path.dirname(os.path.abspath(args.output))
    if not os.path.isdir(folder):
        raise PlotError("no folder '%s' for the picture" % folder)
    profile = read_profile(args.profile)
    labels, order, warning = label_groups(profile.names, args.labels, args.prefix)
    figsize, dpi = picture_size(args.size, args.dpi, len(order) > 8)
    if warning:
        print("Tarvolin: warning: " + warning, file=sys.stderr)
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    values, what = plotted(profile.matrix, profile.layout, profile.names, profile.lengths)
    try:
        points, explained = principal_components(values)
    except numpy.linalg.LinAlgError as err:
        raise PlotError("the principal components of '%s' cannot be computed: %s" % (args.profile, one_line(err)))
    lengths = profile.lengths
    sized = numpy.isfinite(lengths).all() and lengths.max() > lengths.min()
    sizes = 4 + 36 * (lengths / lengths.max()) ** 0.5 if sized else numpy.full(len(profile.names), 8.0)
    fig, ax = plt.subplots(figsize=figsize, dpi=dpi)
    if not order:
        ax.scatter(points[:, 0], points[:, 1], s=sizes, alpha=0.6, linewidths=0, color="tab:blue", rasterized=True)
    else:
        group = numpy.array(labels, dtype=object)
        for label, colour in zip(order, group_colours(order)):
            mask = group == label
            ax.scatter(points[mask, 0], points[mask, 1], s=sizes[mask], alpha=0.6, linewidths=0, color=colour,
                       label=label, rasterized=True)
        if len(order) > 8:
            ax.legend(markerscale=2, fontsize="small", frameon=False, loc="center left", bbox_to_anchor=(1.0, 0.5))
        else:
            ax.legend(markerscale=2, fontsize="small", frameon=False)
    ax.set_xlabel("PC1 of the %s (%.0f%% of the variance)" % (what, 100 * explained[0]))
    ax.set_ylabel("PC2 of the %s (%.0f%% of the variance)" % (what, 100 * explained[1]))
    ax.set_title(args.title or "k-mer composition, %d profiles" % len(profile.names))
    fig.tight_layout()
    fig.savefig(args.output, dpi=dpi)
    print("Tarvolin: wrote %s (%d points, %d groups)" % (args.output, len(profile.names), len(order)), file=sys.stderr)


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
    p.add_argument("--size", metavar="W,H", help="the picture's width and height in inches (default %g,%g; "
                   "%g,%g with a legend of more than 8 groups, beside the points)" % (SIZE + (BESIDE_WIDTH, SIZE[1])))
    p.add_argument("--dpi", metavar="N", help="its dots per inch (default %d: %d x %d pixels)"
                   % (DPI, SIZE[0] * DPI, SIZE[1] * DPI))
    p.epilog = ("The points are each k's counts as -values clr gives them (the centred log-ratio of count + 1), "
                "recovered from the profile's values; a profile of clr or freq values is drawn as it is. "
                "Without --labels or --prefix every point has one colour and there is no legend; with "
                "them, each group its colour, the legend at most %d groups (the largest, then \"other\" in grey)."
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
