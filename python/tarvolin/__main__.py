"""tarvolin profile OPTIONS ...     the Tarvolin program's command line (tarvolin profile -h)
tarvolin plot PROFILE -o picture.png [--labels FILE | --prefix SEP] [--title TEXT]

(python3 -m tarvolin is the same command.)

Draws the first two principal components of a profile written by Tarvolin (either layout),
one point per line, coloured by label and sized by length (with -layout table):

  --labels FILE  two tab-separated columns, a record name and its label; a window
                 NAME:START-END takes the label of NAME
  --prefix SEP   the label is the name up to the first SEP
  otherwise      the label is the record name (windows of one record share a colour)
"""
import argparse
import re
import sys

import numpy

WINDOW = re.compile(r":\d+-\d+$")


def read_profile(path):
    names, lengths, rows = [], [], []
    with open(path) as handle:
        first = handle.readline()
        table = first.startswith("name\tlength\t")
        lines = handle if table else [first] + list(handle)
        for line in lines:
            fields = line.rstrip("\n").split("\t")
            if len(fields) < 3:
                continue
            names.append(fields[0])
            lengths.append(float(fields[1]) if table else 1.0)
            rows.append([float(v) for v in fields[2:]])
    return names, numpy.array(lengths), numpy.array(rows, dtype=numpy.float64), table


def labels_for(names, labels_path, prefix):
    if labels_path:
        table = {}
        with open(labels_path) as handle:
            for line in handle:
                fields = line.rstrip("\n").split("\t")
                if len(fields) >= 2:
                    table[fields[0]] = fields[1]
        return [table.get(WINDOW.sub("", n), table.get(n, "other")) for n in names]
    if prefix:
        return [n.split(prefix, 1)[0] for n in names]
    return [WINDOW.sub("", n) for n in names]


def principal_components(matrix):
    centred = matrix - matrix.mean(axis=0)
    u, s, _ = numpy.linalg.svd(centred, full_matrices=False)
    explained = s ** 2 / max((s ** 2).sum(), 1e-300)
    return u[:, :2] * s[:2], explained[:2]


def plot(args):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names, lengths, matrix, sized = read_profile(args.profile)
    if len(names) < 2:
        sys.exit("Tarvolin: the profile has fewer than two lines: nothing to draw")
    labels = labels_for(names, args.labels, args.prefix)
    points, explained = principal_components(matrix)
    sizes = 4 + 36 * (lengths / lengths.max()) ** 0.5 if sized and lengths.max() > lengths.min() else numpy.full(len(names), 8.0)
    fig, ax = plt.subplots(figsize=(6.4, 4.8), dpi=100)
    for label in sorted(set(labels)):
        mask = numpy.array([l == label for l in labels])
        ax.scatter(points[mask, 0], points[mask, 1], s=sizes[mask], alpha=0.6, linewidths=0, label=label)
    ax.set_xlabel("PC1 (%.0f%% of the variance)" % (100 * explained[0]))
    ax.set_ylabel("PC2 (%.0f%% of the variance)" % (100 * explained[1]))
    ax.set_title(args.title or "k-mer composition, %d profiles" % len(names))
    ax.legend(markerscale=2, fontsize="small", frameon=False)
    fig.tight_layout()
    fig.savefig(args.output)
    print("Tarvolin: wrote %s (%d points, %d labels)" % (args.output, len(names), len(set(labels))), file=sys.stderr)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else list(argv)
    if argv and argv[0] == "profile":
        from . import _tarvolin

        return _tarvolin.command_line([str(a) for a in argv[1:]])
    parser = argparse.ArgumentParser(prog="tarvolin", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("profile", help="profile sequences: the Tarvolin program's options (profile -h lists them)")
    p = commands.add_parser("plot", help="a PCA scatter of a profile, as PNG")
    p.add_argument("profile")
    p.add_argument("-o", "--output", required=True)
    group = p.add_mutually_exclusive_group()
    group.add_argument("--labels")
    group.add_argument("--prefix")
    p.add_argument("--title")
    args = parser.parse_args(argv)
    if args.command == "plot":
        plot(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
