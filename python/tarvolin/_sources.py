"""What a profile reads: a path, several paths in turn, the bytes of a file held in memory
(bytes, bytearray, memoryview, or a binary file object such as io.BytesIO or an fsspec
file), or sequences held in memory. A file held in memory is copied into an anonymous file
(memfd) that the engine reads as it reads any file: every form and compression, parts too."""
import collections.abc
import errno
import io
import os
import re
import stat
import sys

# Magic bytes of the compressions the engine reads, and a text's first byte: bytes that
# start so are a file's content, not its path.
_CONTENT_STARTS = (b"\x1f\x8b", b"\x28\xb5\x2f\xfd", b"\xfd7zXZ\x00", b"BZh", b">", b"@")
# A path's marks: a folder separator, or a name's extension (".fa", ".gz").
_LOOKS_LIKE_PATH = re.compile(r"[/\\]|\.[A-Za-z0-9]{1,10}\Z")


class Source:
    """The input of one run: path (one file), paths (read in turn), or records; shown: how
    messages name a file held in memory; close() frees it."""

    def __init__(self, path=None, paths=None, records=None, shown=None, memory=None):
        self.path, self.paths, self.records, self.shown, self._memory = path, paths, records, shown, memory

    def files(self):
        return self.paths if self.paths is not None else [self.path] if self.path is not None else None

    def named(self, text):
        """text with the memory file's path replaced by what the caller gave."""
        return text.replace("'%s'" % self.path, self.shown).replace(self.path, self.shown) if self.shown else text

    def close(self):
        if self._memory is not None:
            os.close(self._memory)
            self._memory = None


def _is_content(data):
    if isinstance(data, (bytearray, memoryview)):
        return True
    return not data or data.startswith(_CONTENT_STARTS) or b"\n" in data or b"\0" in data


def _in_memory(write, shown):
    """A Source reading the bytes write(fd) puts into a fresh anonymous file."""
    fd = os.memfd_create("tarvolin-input", os.MFD_CLOEXEC)
    try:
        write(fd)
    except BaseException:
        os.close(fd)
        raise
    return Source(path="/proc/self/fd/%d" % fd, shown=shown, memory=fd)


def _write_all(fd, data):
    view = memoryview(data).cast("B")
    while view:
        view = view[os.write(fd, view):]


def _copy_file_object(fd, source):
    if isinstance(source, io.BytesIO):
        return _write_all(fd, source.getbuffer()[source.tell():])
    while True:
        chunk = source.read(1 << 20)
        if isinstance(chunk, str):
            raise TypeError("Tarvolin: source takes %s, not a file object opened as text: open it in binary mode "
                            "('rb')" % _ACCEPTED)
        if not chunk:
            return
        _write_all(fd, chunk)


def _listed_paths(source):
    """The paths of a list of paths, or None when it holds sequences. pathlib paths are paths;
    texts are paths when each names an existing file ("-": standard input). A list mixing
    existing files with texts that do not, or of texts that look like paths and name nothing,
    raises FileNotFoundError: it was meant as paths."""
    if not isinstance(source, (list, tuple)) or not source:
        return None
    if not all(isinstance(x, (str, os.PathLike)) for x in source):
        return None
    texts = [os.fsdecode(x) for x in source]
    if all(isinstance(x, os.PathLike) for x in source):
        return texts
    exists = [t == "-" or os.path.exists(t) for t in texts]
    if all(exists):
        return texts
    if any(exists) or any(isinstance(x, os.PathLike) for x in source) or any(_LOOKS_LIKE_PATH.search(t) for t in texts):
        missing = texts[exists.index(False)]
        raise FileNotFoundError(errno.ENOENT, "Tarvolin: cannot open '%s': No such file or directory" % missing, missing)
    return None


def source_of(source):
    """The run's Source for what profile() was given."""
    if isinstance(source, (bytes, bytearray, memoryview)) and _is_content(source):
        return _in_memory(lambda fd: _write_all(fd, source), "the bytes given")
    if isinstance(source, (str, bytes, os.PathLike)):
        return Source(path=os.fsdecode(source))
    if isinstance(source, io.TextIOBase):
        raise TypeError("Tarvolin: source takes %s, not a file object opened as text: open it in binary mode ('rb')"
                        % _ACCEPTED)
    if hasattr(source, "read") and not isinstance(source, (collections.abc.Mapping,)):
        return _in_memory(lambda fd: _copy_file_object(fd, source), "the file object given")
    paths = _listed_paths(source)
    if paths is not None:
        return Source(paths=paths)
    return Source(records=records(items(source)))


def check_part(source, part):
    """The -part text of part= ("I/N", or a pair (I, N)); None without one. Parts are byte
    ranges of files: sequences held in memory, standard input and pipes cannot be split."""
    if part is None:
        return None
    if isinstance(part, (tuple, list)) and len(part) == 2:
        part = "%s/%s" % tuple(part)
    if not isinstance(part, str):
        raise ValueError("-Error in parameter range!\nTarvolin: -part takes I/N with 1 <= I <= N <= 1000000, not '%s'"
                         % (part,))
    if source.records is not None:
        raise ValueError("Tarvolin: part= takes a file or a list of files, not sequences held in memory")
    for path in source.files():
        regular = False
        try:
            regular = path != "-" and stat.S_ISREG(os.stat(path).st_mode)
        except OSError:
            regular = True  # the run says why it cannot be opened
        if not regular:
            raise ValueError("-Error in parameter range!\nTarvolin: -part needs a regular file: standard input or "
                             "a pipe cannot be split ('%s')" % path)
    return part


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


_ACCEPTED = ("a path (str, bytes or os.PathLike), a list or tuple of paths, bytes or a binary file object holding "
             "a file, a list or tuple of sequences (str or bytes) or of (name, sequence) pairs, or a dict or "
             "pandas.Series of sequences by name")


def items(source):
    """The items of sources held in memory, in order: sequences, or (name, sequence) pairs
    (a dict's or a Series' keys are the names). What would be profiled as something it is
    not (a DataFrame's column labels, a file's lines, a set's arbitrary order) raises TypeError."""
    pandas = sys.modules.get("pandas")  # a pandas object means pandas was imported
    numpy = sys.modules.get("numpy")
    what = type(source).__name__
    if pandas is not None and isinstance(source, pandas.DataFrame):
        raise TypeError("Tarvolin: source takes %s, not a DataFrame (its column labels would be read as "
                        "sequences): give its column of sequences, as frame['sequence']" % _ACCEPTED)
    if isinstance(source, io.IOBase) or hasattr(source, "read"):
        raise TypeError("Tarvolin: source takes %s, not a file object (%s): give the file's path, or a list of its "
                        "records" % (_ACCEPTED, what))
    if isinstance(source, collections.abc.Mapping) or (pandas is not None and isinstance(source, pandas.Series)):
        return list(source.items())
    if isinstance(source, (str, bytes, bytearray, memoryview, set, frozenset)):
        raise TypeError("Tarvolin: source takes %s, not %s" % (_ACCEPTED, what))
    if isinstance(source, (collections.abc.Sequence, collections.abc.Iterator)) or (
            numpy is not None and isinstance(source, numpy.ndarray) and source.ndim == 1):
        return source
    raise TypeError("Tarvolin: source takes %s, not %s" % (_ACCEPTED, what))


def records(sequences):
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
        if b"\n" in seq or b"\r" in seq or b"\0" in seq:  # searched at C speed, not byte by byte
            raise ValueError("Tarvolin: item %d: a sequence must not hold a line break or a zero byte" % i)
        records.append((name, seq))
    return records


