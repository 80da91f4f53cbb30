"""The result of a profile: a Profile, its arrays as the command line's .npz holds them, a
Profile read back from such a file, and Profiles joined."""
import itertools
from collections import namedtuple

from . import _tarvolin

# A field of -columns and the name of its array in a .npz ("kmers" names the columns there).
_NPZ_FIELDS = {"gc": "gc", "n": "n", "kmers": "counted", "file": "file"}


class Profile(namedtuple("Profile", "names lengths matrix kmers gc n counted fields values files",
                         defaults=(None, None, None, (), None, None))):
    """names (list of str), lengths (numpy int64), matrix (numpy float32, or int64 for
    values="count"; one row per record or window) and kmers (the column names: each k's
    k-mers in turn). With columns=[...]: gc (numpy float32: G+C over the ACGT bases, nan
    with none), n (numpy int64: bases outside ACGTacgt) and counted (numpy int64: k-mers
    counted of the largest k), each set when asked, and fields, the names asked in order.
    values: what the matrix holds ("profile", "count", "freq" or "clr"; None when unknown).
    files (numpy str): each row's input path, for a list of paths or with columns=["file"]
    (a file held in memory is "the bytes given" or "the file object given"); else None."""

    def to_frame(self):
        """A pandas DataFrame indexed by name: the length (bases of the record or window),
        the fields asked (gc, n, kmers, file) in their order, then one column per k-mer; the
        file of a list of paths comes first when not asked."""
        import pandas

        frame = pandas.DataFrame(self.matrix, index=pandas.Index(self.names, name="name"), columns=self.kmers)
        extra = [("file", self.files)] if self.files is not None and "file" not in self.fields else []
        extra.append(("length", self.lengths))
        for field in self.fields:
            if field != "length":
                extra.append((field, self._field(field)))
        for at, (name, values) in enumerate(extra):
            frame.insert(at, name, values)
        return frame

    def _field(self, field):
        return {"gc": self.gc, "n": self.n, "kmers": self.counted, "file": self.files}[field]

    def arrays(self):
        """The arrays of its .npz, in their order, as the command line writes them for
        -o NAME.npz: the profile values (values="profile") as the table prints them, each
        read back from its text, so they equal the command line's."""
        import numpy

        matrix = numpy.asarray(self.matrix)
        if self.values == "profile" and matrix.dtype == numpy.float32:
            matrix = _tarvolin.as_printed(matrix)
        arrays = {"matrix": matrix,
                  "identifiers": numpy.array(list(self.names), dtype=str),
                  "lengths": numpy.asarray(self.lengths, dtype=numpy.int64),
                  "kmers": numpy.array(list(self.kmers), dtype=str)}
        if self.values is not None:
            arrays["values"] = numpy.array(self.values, dtype=str)
        for field in self.fields:
            if field in _NPZ_FIELDS:
                arrays[_NPZ_FIELDS[field]] = self._field(field)
        if self.files is not None and "file" not in self.fields:
            arrays["file"] = self.files
        return arrays

    def save(self, path):
        """Writes the profile as the command line's -o NAME.npz would (see arrays()), to
        path as named (numpy.savez would add .npz to a name without it)."""
        import zipfile

        import numpy
        from numpy.lib import format as npy

        # As numpy.savez writes it, by hand: its keyword "file" would take the array "file".
        with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED, allowZip64=True) as z:
            for name, array in self.arrays().items():
                with z.open(name + ".npy", "w", force_zip64=True) as member:
                    npy.write_array(member, numpy.asanyarray(array), allow_pickle=False)


def concat(profiles):
    """One Profile of several in turn (the parts of a run, in part order, or the results of
    runs with the same k and options): its rows those of each in order. None of them: an
    empty list raises ValueError."""
    import numpy

    profiles = list(profiles)
    if not profiles:
        raise ValueError("Tarvolin: concat needs at least one Profile")
    first = profiles[0]
    for p in profiles[1:]:
        same_k = p.kmers is first.kmers or list(p.kmers) == list(first.kmers)  # iter_profiles' blocks share one
        if not same_k or tuple(p.fields) != tuple(first.fields) or p.values != first.values:
            raise ValueError("Tarvolin: concat takes profiles of the same k, columns and values")

    def joined(field):
        arrays = [getattr(p, field) for p in profiles]
        return None if any(a is None for a in arrays) else numpy.concatenate(arrays)

    # Joined in one pass: adding lists one to the next copies the names once per profile,
    # hours for the many small blocks of iter_profiles.
    names = list(itertools.chain.from_iterable(p.names for p in profiles))
    return Profile(names, joined("lengths"), joined("matrix"), first.kmers,
                   joined("gc"), joined("n"), joined("counted"), first.fields, first.values, joined("files"))


def load(path):
    """The Profile of a .npz written by the command line (-o NAME.npz) or by Profile.save.
    Its matrix holds the values the file holds: profile values as the table prints them."""
    import numpy

    with numpy.load(path, allow_pickle=False) as npz:
        names = set(npz.files)
        if not {"matrix", "identifiers", "lengths", "kmers"} <= names:
            raise ValueError("Tarvolin: '%s' is not a profile's .npz: it lacks %s" % (
                path, ", ".join(sorted({"matrix", "identifiers", "lengths", "kmers"} - names))))
        fields = tuple(f for a in npz.files for f, array in _NPZ_FIELDS.items() if array == a)
        got = {f: npz[_NPZ_FIELDS[f]] for f in fields}
        return Profile(npz["identifiers"].tolist(), npz["lengths"], npz["matrix"], npz["kmers"].tolist(),
                       got.get("gc"), got.get("n"), got.get("kmers"), fields,
                       str(npz["values"]) if "values" in names else None, got.get("file"))
