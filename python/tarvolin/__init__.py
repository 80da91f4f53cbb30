"""k-mer composition profiles of DNA sequences, as numpy arrays.

    >>> import tarvolin
    >>> p = tarvolin.profile("contigs.fa", 4, min_length=1000)
    >>> p.matrix.shape             # one row per record, one column per canonical k-mer
    >>> p.to_frame()               # a pandas DataFrame indexed by name (length, then the k-mers)
    >>> q = tarvolin.profile("contigs.fa", [2, 3, 4], columns=["gc", "n"], values="clr")
    >>> q.gc, q.n                  # per row: G+C over ACGT bases, bases outside ACGTacgt

The values are those the command line prints (the same single-precision numbers), and
the keyword arguments are its options, except that the input's form is told from its first
bytes unless format says it (format="auto"). The engine runs in this process, with the GIL
released; runs from several threads go on at once. A failure raises ValueError (a rejected
setting), OSError (FileNotFoundError, PermissionError, ...: the input cannot be opened or
read) or RuntimeError, carrying the command line's message; warnings are issued as
TarvolinWarning through the warnings module.
"""
import os
import warnings
from collections import namedtuple

from . import _tarvolin

__all__ = ["profile", "iter_profiles", "kmers", "index", "Profile", "TarvolinWarning"]


class TarvolinWarning(UserWarning):
    """Something surprising about the input or the options: the command line's warning lines."""


_FIELDS = ("length", "gc", "n", "kmers")


class Profile(namedtuple("Profile", "names lengths matrix kmers gc n counted fields",
                         defaults=(None, None, None, ()))):
    """names (list of str), lengths (numpy int64), matrix (numpy float32, or int64 for
    values="count"; one row per record or window) and kmers (the column names: each k's
    k-mers in turn). With columns=[...]: gc (numpy float32: G+C over the ACGT bases, nan
    with none), n (numpy int64: bases outside ACGTacgt) and counted (numpy int64: k-mers
    counted of the largest k), each set when asked, and fields, the names asked in order."""

    def to_frame(self):
        """A pandas DataFrame indexed by name: the length (bases of the record or window),
        the fields asked (gc, n, kmers) in their order, then one column per k-mer."""
        import pandas

        frame = pandas.DataFrame(self.matrix, index=pandas.Index(self.names, name="name"), columns=self.kmers)
        extra = [("length", self.lengths)]
        for field in self.fields:
            if field != "length":
                extra.append((field, {"gc": self.gc, "n": self.n, "kmers": self.counted}[field]))
        for at, (name, values) in enumerate(extra):
            frame.insert(at, name, values)
        return frame


def _k_text(k):
    """-k as the command line takes it: a number, or a list of k joined by commas."""
    if isinstance(k, (list, tuple, range, set, frozenset)):
        return ",".join(str(int(j)) for j in sorted(k)) if len(k) else "0"
    return str(k)


def _k_list(k):
    if isinstance(k, (list, tuple, range, set, frozenset)):
        return sorted(int(j) for j in k)
    return [int(k)]


def _fields(columns):
    if columns is None:
        return ()
    if isinstance(columns, str):
        columns = columns.split(",")
    columns = tuple(str(c) for c in columns)
    for c in columns:
        if c not in _FIELDS:
            raise ValueError("-Error in parameter range!\nTarvolin: -columns takes a list of length, gc, n and kmers, "
                             "each once (as gc,n), not '%s'" % ",".join(columns))
    return columns


def _options(k, format, values, skip, min_length, window, step, threads, pseudocount, strand, columns, max_n):
    # Rows carry every field of a table; the layout names no more than that.
    args = ["-k", _k_text(k), "-format", str(format), "-values", str(values), "-skip", str(skip),
            "-min-length", str(min_length), "-t", str(threads), "-strand", str(strand), "-layout", "table"]
    if pseudocount is not None:
        args += ["-pseudocount", repr(float(pseudocount)) if isinstance(pseudocount, (int, float)) else str(pseudocount)]
    if columns:
        args += ["-columns", ",".join(columns)]
    if max_n is not None:
        args += ["-max-n", repr(float(max_n)) if isinstance(max_n, (int, float)) else str(max_n)]
    if window:
        args += ["-window", str(window), "-step", str(step if step is not None else window)]
    elif step is not None:
        args += ["-step", str(step)]
    return args


def _text(value, i, what):
    """value (str or bytes) as bytes; anything else raises TypeError naming item i."""
    if isinstance(value, str):
        try:
            return value.encode("ascii")
        except UnicodeEncodeError:
            raise ValueError("Tarvolin: item %d: the %s is not ASCII: %r" % (i, what, value[:40])) from None
    if isinstance(value, (bytes, bytearray)):
        return bytes(value)
    raise TypeError("Tarvolin: item %d: the %s must be str or bytes, not %s" % (i, what, type(value).__name__))


def _records(sequences):
    """Each item as one (name, bases) record, handed to the engine as it is: no text is
    parsed, so nothing in an item can start another record. A name with white space, or
    bases with a line break or a zero byte (which a FASTA file could not hold), are refused."""
    records = []
    for i, item in enumerate(sequences):
        if isinstance(item, (str, bytes, bytearray)):
            name, seq = str(i).encode(), _text(item, i, "sequence")
        elif isinstance(item, tuple) and len(item) == 2:
            name, seq = _text(item[0], i, "name"), _text(item[1], i, "sequence")
        else:
            raise TypeError("Tarvolin: item %d must be a sequence or a (name, sequence) pair, not %s"
                            % (i, type(item).__name__))
        if not name or any(c in b" \t\n\r\v\f\0" for c in name):
            raise ValueError("Tarvolin: item %d: a sequence name must be non-empty and without white space: %r"
                             % (i, name))
        if any(c in b"\n\r\0" for c in seq):
            raise ValueError("Tarvolin: item %d: a sequence must not hold a line break or a zero byte" % i)
        records.append((name, seq))
    return records


def _prepare(source, k, format, values, skip, min_length, window, step, threads, pseudocount, strand, columns,
             max_n):
    """The command line of the run, and the records of a list (None for a file)."""
    records = None
    if isinstance(source, (str, bytes, os.PathLike)):
        path = os.fsdecode(source)
    else:
        records = _records(source)
        path, format = "-", "fasta"
    args = ["-index", "/dev/null", "-o", "/dev/null"]
    args += _options(k, format, values, skip, min_length, window, step, threads, pseudocount, strand, columns,
                     max_n) + ["-i", path]
    return args, records


def _finish(stream, stacklevel):
    status, message, warned, errno, path = stream.finish()
    status %= 256  # as a shell sees the exit code
    if status == 255:
        raise ValueError(message)
    if status != 0:
        if errno:
            raise OSError(errno, message, path)
        raise RuntimeError(message or "Tarvolin: the profile pass ended with status %d" % status)
    for line in warned.splitlines():
        warnings.warn(line, TarvolinWarning, stacklevel=stacklevel + 1)


def _stream(source, k, options):
    try:
        names = kmers(k, options["strand"]) if options["strand"] in ("both", "forward") else []
    except ValueError:
        names = []  # the command line says why
    options = dict(options, columns=_fields(options["columns"]))
    args, records = _prepare(source, k, **options)
    fields = any(c != "length" for c in options["columns"])
    stream = _tarvolin.RowStream(args, len(names), options["values"] == "count", fields, records)
    return stream, names, options["columns"]


def _result(names, lengths, matrix, fields, columns, asked):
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
    return Profile(names, lengths, matrix, columns, gc, n, counted, asked)


def profile(source, k, *, format="auto", values="profile", skip="none", min_length=0, window=0, step=None,
            threads=1, pseudocount=None, strand="both", columns=None, max_n=None):
    """Profiles a file (a path, any form and compression the command line reads; "-" is
    standard input) or a list of sequences (str or bytes of ASCII, named by their position,
    or (name, sequence) pairs); an item of another type raises TypeError, a name with white
    space or a sequence with a line break ValueError, each naming the item. k is a number
    or a list (or range) of numbers: each k's columns follow the smaller k's. values="clr"
    gives centred log-ratios, ln(count + pseudocount) less the mean of the row's columns of
    that k (pseudocount default 1). strand="forward" counts k-mers as read, 4^k columns.
    columns: fields of each row besides the length, any of "gc", "n", "kmers" (see
    Profile). max_n: rows with more than this fraction of bases outside ACGTacgt are left
    out. Record names that are not UTF-8 come back decoded with 'surrogateescape'
    (name.encode("utf-8", "surrogateescape") gives the bytes back). Returns a Profile."""
    options = dict(format=format, values=values, skip=skip, min_length=min_length, window=window, step=step,
                   threads=threads, pseudocount=pseudocount, strand=strand, columns=columns, max_n=max_n)
    stream, names, asked = _stream(source, k, options)
    rows, lengths, matrix, fields = stream.read(0)
    _finish(stream, 2)
    return _result(rows, lengths, matrix, fields, names, asked)


def iter_profiles(source, k, *, rows=100000, format="auto", values="profile", skip="none", min_length=0, window=0,
                  step=None, threads=1, pseudocount=None, strand="both", columns=None, max_n=None):
    """Like profile(), but yields the result in Profile blocks of at most `rows` rows, in
    input order, while the input is being read: for inputs whose profile does not fit in
    memory. A failure raises once the blocks before it were yielded; a loop left early (the
    generator closed) ends its run."""
    if int(rows) < 1:
        raise ValueError("Tarvolin: rows must be 1 or more, not %r" % (rows,))
    options = dict(format=format, values=values, skip=skip, min_length=min_length, window=window, step=step,
                   threads=threads, pseudocount=pseudocount, strand=strand, columns=columns, max_n=max_n)
    stream, names, asked = _stream(source, k, options)
    read_all = False
    try:
        while True:
            block, lengths, matrix, fields = stream.read(int(rows))
            if not block:
                read_all = True
                break
            yield _result(block, lengths, matrix, fields, names, asked)
    finally:
        # A generator closed early ends the run: the write error that follows is not news.
        if not read_all:
            stream.finish()
    _finish(stream, 2)


def index(k, strand="both"):
    """The index of k (a number or a list of them): (k-mer, reverse complement, or "" for a
    palindrome or with strand="forward") per column, each k in turn."""
    if strand not in ("both", "forward"):
        raise ValueError("-Error in parameter range!\nTarvolin: -strand takes both or forward, not '%s'" % strand)
    return _tarvolin.index(_k_list(k), strand == "forward")


def kmers(k, strand="both"):
    """The k-mers of k (a number or a list of them), in column order: the names of a
    profile's columns."""
    return [kmer for kmer, _ in index(k, strand)]
