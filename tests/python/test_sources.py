"""Sequences held in memory: each item one record, names from a dict or a Series, and what
is refused instead of being profiled as something it is not."""
import numpy
import pytest

import tarvolin


@pytest.mark.parametrize("items,error", [
    ([("a", "ACGT\n>evil\nGGGG")], ValueError),       # would be read as two records
    ([("a", "ACGT\r\nGG")], ValueError),
    ([("a", "AC\0GT")], ValueError),                  # a zero byte would end the text
    ([("a", None)], TypeError),                       # would profile the text "None"
    ([("a", 1234)], TypeError),
    ([1234], TypeError),
    ([("a", "ACGT", "x")], TypeError),
    ([("two words", "ACGT")], ValueError),
    ([("", "ACGT")], ValueError),
    ([("a\tb", "ACGT")], ValueError),
    ([("a", "ACGTé")], ValueError),                   # non-ASCII: its bytes would change the length
])
def test_a_list_item_is_one_record_or_refused(items, error):
    with pytest.raises(error, match="item 0"):
        tarvolin.profile(items, 2)


def test_a_list_of_str_and_bytes_is_one_record_each():
    p = tarvolin.profile([(b"b1", b"ACGTTGCA"), ("s2", "ACGTTGCA"), "ACGTTGCA"], 2)
    assert p.names == ["b1", "s2", "2"]
    assert numpy.array_equal(p.matrix[0], p.matrix[1]) and numpy.array_equal(p.matrix[1], p.matrix[2])


PAIRS = [("c1", "ACGTTGCAAC"), ("c2", "GGGCCCATAT"), ("c0", "ACACGTGT")]


def held_in_memory(kind):
    if kind == "dict":
        return dict(PAIRS)
    if kind == "Series":
        return pytest.importorskip("pandas").Series(dict(PAIRS))
    return tuple(PAIRS) if kind == "tuple" else (pair for pair in PAIRS)


@pytest.mark.parametrize("kind", ["dict", "Series", "tuple", "generator"])
@pytest.mark.parametrize("entry", ["profile", "iter_profiles"])
def test_names_come_from_a_dict_or_a_series_in_their_order(kind, entry):
    """Not the keys profiled as sequences, nor the names lost."""
    expected = tarvolin.profile(PAIRS, 2)
    source = held_in_memory(kind)
    got = tarvolin.profile(source, 2) if entry == "profile" else next(tarvolin.iter_profiles(source, 2))
    assert got.names == ["c1", "c2", "c0"] == expected.names
    assert numpy.array_equal(got.matrix, expected.matrix) and got.lengths.tolist() == [10, 10, 8]


def sources_refused(tmp_path):
    """(what, the source, a word of its message) for sources that are neither a path nor sequences."""
    path = tmp_path / "in.fa"
    path.write_text(">4|a\nACGT\n")
    refused = [("an open text file", open(path), "file object opened as text"),
               ("a set", {"ACGT", "GGCC"}, "not set"), ("a number", 12, "not int"), ("None", None, "not NoneType")]
    try:
        import pandas
        refused.append(("a DataFrame", pandas.DataFrame({"sequence": ["ACGT", "GGCC"]}, index=["a", "b"]), "DataFrame"))
    except ImportError:
        pass
    return refused


@pytest.mark.parametrize("entry", ["profile", "iter_profiles"])
def test_a_source_neither_path_nor_sequences_raises_type_error(tmp_path, entry):
    for what, source, word in sources_refused(tmp_path):
        with pytest.raises(TypeError) as caught:
            if entry == "profile":
                tarvolin.profile(source, 2)
            else:
                next(tarvolin.iter_profiles(source, 2))
        message = str(caught.value)
        assert message.startswith("Tarvolin: source takes a path (str, bytes or os.PathLike), a list"), what
        assert word in message, what
        if hasattr(source, "close"):
            source.close()
