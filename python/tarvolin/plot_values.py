"""What `tarvolin plot` draws: each k's counts as the program's -values clr gives them (the
centred log-ratio of count + 1), whatever -values wrote the profile with; a profile already of
clr or freq values is drawn as it is. A principal-component picture of raw composition is
dominated by the few most common k-mers; the log-ratio weighs every k-mer alike."""
import math
import re

import numpy

KMER = re.compile(r"^[ACGT]+$")
SPAN = re.compile(r":(\d+)-(\d+)$")
PSEUDOCOUNT = 1.0  # the program's -pseudocount default
HALF_ULP = 0.5e-5  # profile values are written with five decimals


def reverse_complement_id(ident, k):
    """Identifiers are base-4 numbers of A 0, C 1, T 2, G 3, so a base's complement is its
    digit ^ 2."""
    out = 0
    for _ in range(k):
        out = out * 4 + ((ident & 3) ^ 2)
        ident >>= 2
    return out


def canonical_weights(k):
    """The weight w of each column of a pooled k, in the index's order (ascending identifier
    of the smaller of a k-mer and its reverse complement): 1 for a palindrome, 0.5 otherwise."""
    weights = []
    for ident in range(4 ** k):
        rc = reverse_complement_id(ident, k)
        if ident <= rc:
            weights.append(1.0 if ident == rc else 0.5)
    return numpy.array(weights)


def weights_of(k, columns):
    """A k's weights when its columns are the whole pooled or forward set, else None."""
    if columns == 4 ** k:
        return numpy.ones(columns)  # -strand forward
    weights = canonical_weights(k)
    return weights if len(weights) == columns else None


class Layout:
    """Which value columns hold each k (blocks of (k, first, end, weights)), or none known."""

    def __init__(self, blocks):
        self.blocks = blocks

    @classmethod
    def of_table(cls, header_kmers):
        """From a table's header: the k-mers' names, each k's columns together."""
        blocks, first = [], 0
        while first < len(header_kmers):
            if not KMER.match(header_kmers[first]):
                return cls(None)
            k = len(header_kmers[first])
            end = first
            while end < len(header_kmers) and len(header_kmers[end]) == k and KMER.match(header_kmers[end]):
                end += 1
            weights = weights_of(k, end - first)
            if weights is None:
                return cls(None)
            blocks.append((k, first, end, weights))
            first = end
        return cls(blocks)

    @classmethod
    def of_tvl(cls, four_to_k, columns):
        """From a tvl line: 4^k, the field after the name, and its number of values."""
        k = round(math.log(four_to_k, 4)) if four_to_k >= 4 else 0
        weights = weights_of(k, columns) if 1 <= k <= 6 and 4 ** k == four_to_k else None
        return cls(None if weights is None else [(k, 0, columns, weights)])


def window_lengths(names):
    """The length of each row that a window's name NAME:START-END tells, else nan."""
    spans = [SPAN.search(n) for n in names]
    return numpy.array([int(s.group(2)) - int(s.group(1)) + 1 if s else numpy.nan for s in spans], dtype=float)


def counts_of(block, k, weights, lengths):
    """A k's counts from its profile values, count x w x 4^k / L. L is the table's length or
    the window's; for a record of a tvl file, it follows from the line's sum, the L - k windows
    the program counts in a record of L bases (each of them without -skip), to the precision
    of the five decimals, and at least so that the smallest count is 1."""
    ratio = block / weights  # count x 4^k / L
    exact = numpy.isfinite(lengths)
    scale = numpy.where(exact, lengths, 0.0) / 4 ** k
    unknown = ~exact
    if unknown.any():
        shortfall = numpy.maximum(4 ** k - ratio[unknown].sum(axis=1), (HALF_ULP / weights).sum())
        estimated = k / shortfall  # L / 4^k, as L = 4^k k / (4^k - the sum)
        smallest = numpy.where(ratio[unknown] > 0, ratio[unknown], numpy.inf).min(axis=1)
        scale[unknown] = numpy.maximum(estimated, numpy.where(numpy.isfinite(smallest), 1 / smallest, 1.0))
    counts = ratio * scale[:, None]
    # Known lengths give the counts to well within a half: they are whole numbers again.
    counts[exact] = numpy.rint(counts[exact])
    return counts


def clr(counts):
    logs = numpy.log(counts + PSEUDOCOUNT)
    return logs - logs.mean(axis=1, keepdims=True)


def plotted(matrix, layout, names, lengths):
    """The values to draw and what they are, for the axes: clr of the counts, or the file's own
    clr or freq values, or its values as they are when its columns are not a profile's."""
    if layout.blocks is None:
        return matrix, "values as written"
    if (matrix < 0).any():
        return matrix, "clr values"
    sums = [matrix[:, first:end].sum(axis=1) for _, first, end, _ in layout.blocks]
    if all(((abs(s - 1) < 1e-3) | (s == 0)).all() for s in sums):
        return matrix, "freq values"
    whole = (matrix == numpy.rint(matrix)).all()
    lengths = numpy.where(numpy.isfinite(lengths), lengths, window_lengths(names))
    parts = []
    for k, first, end, weights in layout.blocks:
        block = matrix[:, first:end]
        parts.append(clr(block if whole else counts_of(block, k, weights, lengths)))
    return numpy.hstack(parts), "clr of the counts"
