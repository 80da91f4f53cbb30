"""A collection's inputs (a sample sheet, a glob), its batches, and the join of their tables
into one: the workflow's plain Python, kept out of the Snakefile. A fault of the config comes
back as the text of its refusal (the Snakefile says it and stops), never as an exception."""
import glob
import os
import shlex

SHEET_COLUMNS = ("name", "path", "format", "options")
# A glob's file is named by its file name less one compression suffix, then one sequence
# suffix (any case): samples/S1.fa.gz, samples/S1.fq and samples/S1.FASTA are all S1.
COMPRESSION_SUFFIXES = (".gz", ".bgz", ".zst", ".xz", ".bz2")
SEQUENCE_SUFFIXES = (".fasta", ".fas", ".fna", ".ffn", ".fa", ".fastq", ".fq", ".tvl")
# Options that change a table's columns: with batches every input's table joins one
# collection, so these are the config's, never an input's own.
COLUMN_OPTIONS = ("-layout", "-columns", "-strand", "-order")


def glob_name(path):
    name = os.path.basename(path)
    for suffixes in (COMPRESSION_SUFFIXES, SEQUENCE_SUFFIXES):
        for suffix in suffixes:
            if name.lower().endswith(suffix) and len(name) > len(suffix):
                name = name[:-len(suffix)]
                break
    return name


def globbed(patterns, base):
    """Each regular file a pattern matches, sorted, as (name, path, origin); a pattern that
    matches none, or two files that make one name, is refused."""
    if isinstance(patterns, str):
        patterns = [patterns]
    if not isinstance(patterns, list) or not patterns or not all(isinstance(p, str) and p for p in patterns):
        return None, "inputs_glob takes a pattern, as \"samples/*.fa.gz\", or a list of them, not %r" % (patterns,)
    entries, made = [], {}
    for pattern in patterns:
        full = pattern if os.path.isabs(pattern) else os.path.join(base, pattern)
        paths = sorted(p for p in glob.glob(full, recursive=True) if os.path.isfile(p))
        if not paths:
            return None, "inputs_glob '%s' matches no file" % pattern
        for path in paths:
            path = os.path.normpath(path)
            name = glob_name(path)
            if name in made and made[name] != path:
                return None, "inputs_glob: '%s' and '%s' both make the name '%s'" % (made[name], path, name)
            if name not in made:
                made[name] = path
                entries.append((name, path, "inputs_glob ('%s')" % path))
    return entries, None


def _sheet_header(fields, where):
    lacking = [f for f in ("name", "path") if f not in fields]
    if lacking:
        return ("the sheet %s has no '%s' column: its first line names the columns, tab-separated: "
                "name, path, and format and options if wanted" % (where, lacking[0]))
    twice = [f for f in SHEET_COLUMNS if fields.count(f) > 1]
    if twice:
        return "the sheet %s has the column '%s' twice" % (where, twice[0])
    unknown = [f for f in fields if f not in SHEET_COLUMNS]
    if unknown:
        return "the sheet %s has the unknown column '%s'; it takes 'name', 'path', 'format' and 'options'" % (
            where, unknown[0])
    return None


def _sheet_row(row, line, where, folder):
    """One line of the sheet as (name, {path, format, options}), or its refusal."""
    at = "the sheet %s, line %d" % (where, line)
    if not row["name"]:
        return None, "%s: no name" % at
    if "/" in row["name"]:
        return None, "%s: the name '%s' holds a '/'" % (at, row["name"])
    if not row["path"]:
        return None, "%s: no path for '%s'" % (at, row["name"])
    given = {"path": os.path.normpath(os.path.join(folder, row["path"]))}
    if row.get("format"):
        given["format"] = row["format"]
    try:
        given["options"] = shlex.split(row.get("options", ""))
    except ValueError as error:
        return None, "%s: the options of '%s' cannot be read as words: %s" % (at, row["name"], str(error).lower())
    return (row["name"], given), None


def read_sheet(path):
    """The sheet's inputs as (name, given, origin), paths relative to the sheet's folder."""
    where = "'%s'" % path
    try:
        with open(path, encoding="utf-8-sig", errors="surrogateescape", newline="") as handle:
            lines = [line.rstrip("\n").rstrip("\r") for line in handle]
    except OSError as error:
        return None, "samples: cannot read the sheet %s: %s" % (where, error.strerror or error)
    fields = lines[0].split("\t") if lines else []
    failure = _sheet_header(fields, where)
    if failure:
        return None, failure
    entries, lines_of = [], {}
    for line, text in enumerate(lines[1:], 2):
        if not text.strip():
            continue
        cells = text.split("\t")
        if len(cells) != len(fields):
            return None, "the sheet %s, line %d: %d fields where its header has %d" % (where, line, len(cells),
                                                                                        len(fields))
        entry, failure = _sheet_row(dict(zip(fields, cells)), line, where, os.path.dirname(path))
        if failure:
            return None, failure
        if entry[0] in lines_of:
            return None, "the sheet %s names '%s' twice (lines %d and %d)" % (where, entry[0], lines_of[entry[0]], line)
        lines_of[entry[0]] = line
        entries.append((entry[0], entry[1], "line %d of the sheet %s" % (line, where)))
    if not entries:
        return None, "the sheet %s names no input" % where
    return entries, None


def named_twice(entries):
    """The refusal of a name that two sources give (inputs, the sheet, the glob), or None."""
    origin = {}
    for name, _, where in entries:
        if name in origin:
            return "'%s' is named twice: by %s and by %s" % (name, origin[name], where)
        origin[name] = where
    return None


def sample_column(options):
    """The options with -layout table and the input's path as the first field after the name
    (-columns file,...), which the join turns into the sample's name."""
    options = list(options)
    for word, value in zip(options, options[1:]):
        if word == "-layout" and value != "table":
            return None, "batch makes one table of the collection: -layout %s is not taken" % value
        if word == "-columns" and "file" in value.split(","):
            return None, "batch names each row's sample in the column after the name: -columns takes no 'file'"
    if "-layout" not in options:
        options += ["-layout", "table"]
    if "-columns" not in options:
        options += ["-columns", "length"]
    return [("file," + b if a == "-columns" else b) for a, b in zip([None] + options, options)], None


def batches(names, size, key_of, path_of):
    """The names cut into batches of size at most, in their order, each of one key (inputs of
    other options cannot share a run) and never one path twice (the join tells a batch's
    inputs apart by path)."""
    groups = {}
    for name in names:
        groups.setdefault(key_of(name), []).append(name)
    made = []
    for group in groups.values():
        current, paths = [], set()
        for name in group:
            if len(current) == size or path_of(name) in paths:
                made.append(current)
                current, paths = [], set()
            current.append(name)
            paths.add(path_of(name))
        made.append(current)
    return made


def _split(row):
    """A row's name, its file field and the rest (the line end included)."""
    name, _, rest = row.partition(b"\t")
    field, tab, rest = rest.partition(b"\t")
    return name, field, tab + rest


class _Table:
    """A table read a row at a time: its header, then the row not yet taken."""

    def __init__(self, path, headed):
        self.path = path
        self.handle = open(path, "rb")
        self.header = self.handle.readline() if headed else None
        self.row = self.handle.readline()

    def rows_of(self, listed):
        """The rows, from the one not yet taken, whose file field is listed."""
        while self.row and _split(self.row)[1] == listed:
            yield self.row
            self.row = self.handle.readline()


def _header(table, sample, first):
    """The refusal of a table whose header is not the first one's (first: (header, sample))."""
    if not table.header.endswith(b"\n") or _split(table.header)[1] != b"file":
        return "the table '%s' of '%s' has no header naming the file column" % (table.path, sample)
    if first and table.header != first[0]:
        return "the table of '%s' has other columns than that of '%s'" % (sample, first[1])
    return None


def _joined(out, samples):
    first, tables, left = None, {}, {}
    for _, _, paths, batched in samples:
        if batched:
            left[paths[0]] = left.get(paths[0], 0) + 1
    for sample, path, paths, batched in samples:
        listed, name = os.fsencode(path), os.fsencode(sample)
        for part, where in enumerate(paths):
            if where not in tables:
                tables[where] = _Table(where, part == 0)
                if part == 0:
                    failure = _header(tables[where], sample, first)
                    if failure:
                        return failure
                    if first is None:
                        first = (tables[where].header, sample)
                        head, _, rest = _split(first[0])
                        out.write(head + b"\tsample" + rest)
            table = tables[where]
            for row in table.rows_of(listed):
                head, _, rest = _split(row)
                out.write(head + b"\t" + name + rest)
            if batched:
                left[where] -= 1
            if not batched or not left[where]:
                if table.row:
                    return "the table '%s' holds a row that is not of '%s': %r" % (where, sample, table.row[:200])
                table.handle.close()
                del tables[where]
    return None


def join(output, samples):
    """Writes the collection's table: the header once, with 'sample' in place of 'file',
    then each sample's rows in the order given, its name in place of its path. samples:
    (name, path as listed, tables, batched): the batch's table (read on from where the
    sample before it in that batch ended), or the parts of a sharded input, in order."""
    partial = output + ".partial"
    try:
        with open(partial, "wb") as out:
            failure = _joined(out, samples)
    except OSError as error:
        failure = "cannot join the collection: %s" % error
    if failure:
        if os.path.exists(partial):
            os.remove(partial)
        return failure
    os.replace(partial, output)
    return None
