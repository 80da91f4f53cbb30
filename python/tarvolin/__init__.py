"""k-mer composition profiles of DNA sequences, as numpy arrays.

    >>> import tarvolin
    >>> p = tarvolin.profile("contigs.fa", 4, min_length=1000)
    >>> p.matrix.shape             # one row per record, one column per canonical k-mer
    >>> p.to_frame()               # a pandas DataFrame indexed by name (length, then the k-mers)
    >>> q = tarvolin.profile("contigs.fa", [2, 3, 4], columns=["gc", "n"], values="clr")
    >>> q.gc, q.n                  # per row: G+C over ACGT bases, bases outside ACGTacgt
    >>> r = tarvolin.profile(glob.glob("bins/*.fa"), 4, part="1/8")   # files in turn, in parts
    >>> r.files                    # each row's file

The values are those the command line prints (the same single-precision numbers), and
the keyword arguments are its options, except that the input's form is told from its first
bytes unless format says it (format="auto"). The engine runs in this process, with the GIL
released; runs from several threads go on at once. A failure raises ValueError (a rejected
setting), OSError (FileNotFoundError, PermissionError, ...: the input cannot be opened or
read) or RuntimeError, carrying the command line's message, and a source that is none of
paths, a file held in memory (bytes, a binary file object) or sequences TypeError; warnings are issued as TarvolinWarning through the warnings
module. Ctrl-C stops a run: KeyboardInterrupt, within a few tens of milliseconds.
"""
import numbers
import re
import sys
import warnings

from . import _tarvolin
from ._profile import Profile, concat, load
from ._sources import check_part, source_of

__all__ = ["profile", "iter_profiles", "concat", "kmers", "index", "load", "Profile", "TarvolinWarning"]


class TarvolinWarning(UserWarning):
    """Something surprising about the input or the options: the command line's warning lines."""


_FIELDS = ("length", "gc", "n", "kmers", "file")


# -k's texts: a k, or a list of k and ranges of them ("4", "2,3", "1-6", "2,4-6").
_K_TEXT = re.compile(r"[1-6](-[1-6])?(,[1-6](-[1-6])?)*\Z")


def _k_refused(given):
    return ValueError("-Error in parameter range!\nTarvolin: -k takes 1 to 6, not '%s'" % (given,))


def _one_k(j):
    return isinstance(j, numbers.Integral) and not isinstance(j, bool) and 1 <= j <= 6


def _k_list(k):
    """The k asked, ascending and each once. k is a number, a text as -k takes it, or a
    list, tuple, range or set of numbers, each 1 to 6; anything else (2.5, True, "7", a
    list holding 9) raises ValueError with the command line's cause, never a guess."""
    if isinstance(k, str):
        if not _K_TEXT.match(k):
            raise _k_refused(k)
        ks = set()
        for word in k.split(","):
            low, _, high = word.partition("-")
            if high and high < low:
                raise _k_refused(k)
            ks.update(range(int(low), int(high or low) + 1))
        return sorted(ks)
    if isinstance(k, (list, tuple, range, set, frozenset)):
        for j in k:
            if not _one_k(j):
                raise _k_refused(j)
        if not len(k):
            raise _k_refused("")
        return sorted(set(int(j) for j in k))
    if not _one_k(k):
        raise _k_refused(k)
    return [int(k)]


def _k_text(k):
    """-k for the engine: the k asked, joined by commas."""
    return ",".join(str(j) for j in _k_list(k))


def _number_text(x):
    """A fraction or count as the command line reads it; True is not 1 (the engine says so)."""
    return repr(float(x)) if isinstance(x, (int, float)) and not isinstance(x, bool) else str(x)


def _fields(columns):
    if columns is None:
        return ()
    if isinstance(columns, str):
        columns = columns.split(",")
    columns = tuple(str(c) for c in columns)
    for c in columns:
        if c not in _FIELDS:
            raise ValueError("-Error in parameter range!\nTarvolin: -columns takes a list of length, gc, n, kmers and "
                             "file, each once (as gc,n), not '%s'" % ",".join(columns))
    return columns


def _options(k, format, values, skip, min_length, window, step, threads, pseudocount, strand, columns, max_n,
             last_kmer="skip", order="id"):
    """The run's options as the command line's words: (option, text) pairs, read by the engine
    as the command line reads them."""
    # Rows carry every field of a table; the layout names no more than that.
    words = [("-k", _k_text(k)), ("-format", str(format)), ("-values", str(values)), ("-skip", str(skip)),
             ("-min-length", str(min_length)), ("-t", str(threads)), ("-strand", str(strand)), ("-layout", "table"),
             ("-last-kmer", str(last_kmer)), ("-order", str(order))]
    if pseudocount is not None:
        words.append(("-pseudocount", _number_text(pseudocount)))
    if columns:
        words.append(("-columns", ",".join(columns)))
    if max_n is not None:
        words.append(("-max-n", _number_text(max_n)))
    if window:
        words += [("-window", str(window)), ("-step", str(step if step is not None else window))]
    elif step is not None:
        words.append(("-step", str(step)))
    return words


def _finish(stream, source, stacklevel):
    status, message, warned, errno, path = stream.finish()
    source.close()
    status %= 256  # as a shell sees the exit code
    message, warned = source.named(message), source.named(warned)
    if status == 255:
        raise ValueError(message)
    if status != 0:
        if errno:
            raise OSError(errno, message, source.shown or path)
        raise RuntimeError(message or "Tarvolin: the profile pass ended with status %d" % status)
    for line in warned.splitlines():
        warnings.warn(line, TarvolinWarning, stacklevel=stacklevel + 1)


def _stream(source, k, options):
    # The engine refuses another strand and says why; k is refused here (the engine would
    # read 2.5 as 2), so the columns are always those the engine counts.
    known = options["strand"] in ("both", "forward") and options["order"] in ("id", "alpha")
    names = kmers(k, options["strand"], options["order"]) if known else []
    options = dict(options, columns=_fields(options["columns"]))
    part = options.pop("part")
    source = source_of(source)
    try:
        if source.records is not None:
            if "file" in options["columns"]:
                raise ValueError("Tarvolin: columns 'file' names the input's path: sequences held in memory have none")
            options["format"] = "fasta"
        words = _options(k, **options)
        part = check_part(source, part)
        if part is not None:
            words.append(("-part", part))
        stream = _tarvolin.RowStream(words, source.path, source.records, source.paths)
    except BaseException:
        source.close()
        raise
    return stream, source, names, options["columns"]


class _Files:
    """Which input each row is of: for a list of paths, where each input's rows start."""

    def __init__(self, stream, source, asked):
        self.stream, self.source = stream, source
        self.wanted = source.paths is not None or "file" in asked
        self.at = 0  # rows given so far

    def of(self, rows):
        """The next `rows` rows' input paths (numpy str), or None when not wanted."""
        import numpy

        first, self.at = self.at, self.at + rows
        if not self.wanted:
            return None
        if self.source.paths is None:
            return numpy.array([self.source.shown or self.source.path] * rows, dtype=str).reshape(rows)
        starts = self.stream.starts()
        rows_at = numpy.array([row for row, _ in starts], dtype=numpy.int64)
        inputs = numpy.array([index for _, index in starts], dtype=numpy.int64)
        paths = numpy.array(self.source.paths + [""], dtype=str)
        if not len(starts):
            return paths[numpy.full(rows, len(self.source.paths), dtype=numpy.int64)]
        at = numpy.searchsorted(rows_at, numpy.arange(first, first + rows), side="right") - 1
        return paths[inputs[at]]


def _result(names, lengths, matrix, fields, columns, asked, values, files):
    """A Profile with the fields asked, from the rows' (ACGT, GC, k-mers counted)."""
    gc = n = counted = None
    if fields is not None:
        import numpy

        if "gc" in asked:
            # As the command line writes it: the quotient in double, then rounded to float32.
            with numpy.errstate(invalid="ignore", divide="ignore"):
                gc = numpy.where(fields[:, 0] > 0, fields[:, 1] / fields[:, 0], numpy.nan).astype(numpy.float32)
        if "n" in asked:
            n = lengths - fields[:, 0]
        if "kmers" in asked:
            counted = fields[:, 2].copy()
    return Profile(names, lengths, matrix, columns, gc, n, counted, asked, values, files)


_SOURCES_TEXT = """source is a file (a path, any form and compression the command line reads; "-" is
    standard input), several files read in turn into one result (a list or tuple of
    pathlib paths, or of texts that each name an existing file; the result's files says each
    row's), a file held in memory (bytes, bytearray or memoryview holding its content, or a
    binary file object such as io.BytesIO or an fsspec file, read from where it stands;
    copied into memory the engine reads as a file: any form and compression, parts too), or
    sequences held in memory: a list or tuple of sequences (str or bytes of ASCII, named by
    their position) or of (name, sequence) pairs, or a dict or pandas.Series of sequences by
    name (its keys or index, in order). bytes that start as a file's content (">", "@", the
    magic of a compression) or hold a line break are that content, other bytes a path."""


def profile(source, k, *, format="auto", values="profile", skip="none", min_length=0, window=0, step=None,
            threads=1, pseudocount=None, strand="both", columns=None, max_n=None, last_kmer="skip", order="id",
            part=None):
    options = dict(format=format, values=values, skip=skip, min_length=min_length, window=window, step=step,
                   threads=threads, pseudocount=pseudocount, strand=strand, columns=columns, max_n=max_n,
                   last_kmer=last_kmer, order=order, part=part)
    stream, source, names, asked = _stream(source, k, options)
    files = _Files(stream, source, asked)
    try:
        rows, lengths, matrix, fields = stream.read(0)
    except BaseException:
        source.close()
        raise
    _finish(stream, source, 2)
    return _result(rows, lengths, matrix, fields, names, asked, str(values), files.of(len(rows)))


profile.__doc__ = """Profiles a source: """ + _SOURCES_TEXT + """ Anything else (a DataFrame, a set, a
    file opened as text) raises TypeError saying what is taken; an item of another type
    raises TypeError, a name with white space or a sequence with a line break ValueError,
    each naming the item. k is a number, a text as -k takes it ("4", "2,3", "1-6", "2,4-6")
    or a list, tuple or range of numbers, each 1 to 6 (anything else, as 2.5 or True, raises
    ValueError): each k's columns follow the smaller k's. values="clr" gives centred
    log-ratios, ln(count + pseudocount) less the mean of the row's columns of that k
    (pseudocount default 1). strand="forward" counts k-mers as read, 4^k columns. columns:
    fields of each row besides the length, any of "gc", "n", "kmers", "file" (see Profile).
    max_n: rows with more than this fraction of bases outside ACGTacgt are left out.
    last_kmer="count" counts all L - k + 1 k-mers of a record (jellyfish's, KMC's and
    BBTools' count), not L - k. order="alpha" names each column by the alphabetically
    smaller of its k-mer and the reverse complement and sorts the columns by name (forward:
    the k-mers sorted). part="I/N" (or (I, N)) profiles the I-th of N parts of the files, as
    the command line's -part does: parts 1 to N, concatenated, are the whole result (a list's
    bytes are cut as one file's). Record names that are not UTF-8 come back decoded with
    'surrogateescape' (name.encode("utf-8", "surrogateescape") gives the bytes back).
    Returns a Profile."""


def iter_profiles(source, k, *, rows=100000, format="auto", values="profile", skip="none", min_length=0, window=0,
                  step=None, threads=1, pseudocount=None, strand="both", columns=None, max_n=None, last_kmer="skip",
                  order="id", part=None):
    """Like profile(), but yields the result in Profile blocks of at most `rows` rows, in
    input order, while the input is being read: for inputs whose profile does not fit in
    memory. A failure raises once the blocks before it were yielded; a loop left early (the
    generator closed) ends its run."""
    if not isinstance(rows, numbers.Integral) or isinstance(rows, bool) or rows < 1:
        raise ValueError("Tarvolin: rows must be a whole number, 1 or more, not %r" % (rows,))
    options = dict(format=format, values=values, skip=skip, min_length=min_length, window=window, step=step,
                   threads=threads, pseudocount=pseudocount, strand=strand, columns=columns, max_n=max_n,
                   last_kmer=last_kmer, order=order, part=part)
    stream, source, names, asked = _stream(source, k, options)
    files = _Files(stream, source, asked)
    read_all = False
    try:
        while True:
            # More rows than any input holds are every row: the engine counts them in 64 bits.
            block, lengths, matrix, fields = stream.read(min(int(rows), sys.maxsize))
            if not block:
                read_all = True
                break
            yield _result(block, lengths, matrix, fields, names, asked, str(values), files.of(len(block)))
    finally:
        # A generator closed early ends the run: the write error that follows is not news.
        if not read_all:
            stream.finish()
            source.close()
    _finish(stream, source, 2)


def index(k, strand="both", order="id"):
    """The index of k (a number or a list of them): (k-mer, reverse complement, or "" for a
    palindrome or with strand="forward") per column, each k in turn, in the columns' order."""
    if strand not in ("both", "forward"):
        raise ValueError("-Error in parameter range!\nTarvolin: -strand takes both or forward, not '%s'" % strand)
    if order not in ("id", "alpha"):
        raise ValueError("-Error in parameter range!\nTarvolin: -order takes id or alpha, not '%s'" % order)
    return _tarvolin.index(_k_list(k), strand == "forward", order == "alpha")


def kmers(k, strand="both", order="id"):
    """The k-mers of k (a number or a list of them), in column order: the names of a
    profile's columns."""
    return [kmer for kmer, _ in index(k, strand, order)]
