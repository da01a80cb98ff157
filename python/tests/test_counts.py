"""Counts: the dict of words, merging and writing."""

import collections
import io
import pickle

import pytest

import compt_frequence as cf

TEXT = b"b a c b \xc3\xa9 \xe9 z a b"


def test_mapping_like_counter():
    counts = cf.count_text(TEXT)
    assert list(counts) == ["b", "a", "c", "\u00e9", "\udce9", "z"]
    assert list(counts.values()) == [3, 2, 1, 1, 1, 1]
    assert (counts["b"], counts[b"b"], counts["absent"], counts.get("absent"), counts.get("a", 9)) == (3, 3, 0,
                                                                                                       None, 2)
    assert ("a" in counts, b"\xe9" in counts, "absent" in counts) == (True, True, False)
    assert (len(counts), counts.total()) == (6, 9)
    assert collections.Counter(counts) == collections.Counter({"b": 3, "a": 2, "c": 1, "\u00e9": 1, "\udce9": 1,
                                                               "z": 1})
    assert counts == dict(counts.items()) and counts != {"b": 3}
    assert list(pickle.loads(pickle.dumps(counts)).items()) == list(counts.items())
    with pytest.raises(TypeError, match="^a word is str or bytes, not int$"):
        counts[1]


def test_most_common_orders_ties_as_counter_and_write_by_bytes_as_cf_count():
    # By code points "\u00e9" (bytes c3 a9) comes before "\udc80" (byte 80);
    # by bytes, as cf-count sorts, after it.
    counts = cf.count_text(b"\xc3\xa9 \x80 \xef\xbf\xbd z b b a a", words="ascii")
    assert counts.most_common() == [("b", 2), ("a", 2), ("\u00e9", 1), ("\udc80", 1), ("\ufffd", 1), ("z", 1)]
    assert counts.most_common(3) == [("b", 2), ("a", 2), ("\u00e9", 1)]
    buffer = io.BytesIO()
    counts.write(buffer)
    assert buffer.getvalue() == b"a 2\nb 2\nz 1\n\x80 1\n\xc3\xa9 1\n\xef\xbf\xbd 1\n"
    assert repr(cf.count_text(b"b a a")) == "Counts({'a': 2, 'b': 1})"
    assert repr(cf.Counts()) == "Counts()"


def test_write_leaves_out_counts_of_0_and_below():
    counts = cf.Counts({"a": 1, "b": 0, "c": -2, "d": 3})
    buffer = io.BytesIO()
    counts.write(buffer)
    assert buffer.getvalue() == b"d 3\na 1\n"


def test_write_gives_cf_counts_lines(tmp_path):
    counts = cf.count_text(b"b a c b \xe9 a\0 !", keep_empty=True)
    counts.write(tmp_path / "out.txt")
    expected = b"a 2\nb 2\n 1\nc 1\n\xe9 1\n"
    assert (tmp_path / "out.txt").read_bytes() == expected
    (tmp_path / "out.txt").write_bytes(b"x" * 100)
    counts.write(str(tmp_path / "out.txt"))  # emptied first
    assert (tmp_path / "out.txt").read_bytes() == expected
    buffer = io.BytesIO()
    cf.count_text(b" ".join(b"w%d" % i for i in range(10000))).write(buffer)
    assert buffer.getvalue() == b"".join(sorted(b"w%d 1\n" % i for i in range(10000)))


@pytest.mark.parametrize("exact, items", [
    (False, [("lamp", 2)]),
    (True, [("lamp", 2), ("lens", 1), ("and", 1)]),  # "LENS" is not "lens" as written
])
def test_filter_stop_words_removes_exactly_the_listed_words(exact, items, write):
    counts = cf.count_text(b"The lamp, the LENS and the lamp! " + b"x" * 120, words="ascii")
    # A long stop word is cut to 99 bytes as the table's words are.
    counts.filter_stop_words(write("stop.txt", b"the\tLENS\nand,\n" + b"x" * 130 + b"\n"), words="ascii",
                             exact_stop_words=exact)
    assert list(counts.items()) == items


def test_merging_is_exact_and_keeps_first_occurrence_order():
    a = cf.count_text(b"x y x")
    b = cf.count_text(b"z y w")
    merged = a + b
    assert list(merged.items()) == [("x", 2), ("y", 2), ("z", 1), ("w", 1)]
    assert list(a.items()) == [("x", 2), ("y", 1)]  # + made a new table
    assert merged == cf.count_text(b"x y x z y w")
    a.update(b)
    assert list(a.items()) == list(merged.items())
    a += b
    assert a["w"] == 2


def test_counts_pass_the_range_of_int():
    big = cf.Counts({"the": 2**31 - 1, b"a": 1})
    total = big + big + cf.count_text(b"the")
    assert list(total.items()) == [("the", 2**32 - 1), ("a", 2)]
    assert total.total() == 2**32 + 1
    buffer = io.BytesIO()
    total.write(buffer)
    assert buffer.getvalue() == b"the 4294967295\na 2\n"


@pytest.mark.parametrize("mapping, kind, message", [
    ({"a": 1.0}, TypeError, "a count is an int, not float"),
    ({"a": True}, TypeError, "a count is an int, not bool"),
    ({"a b": 1}, ValueError, r"not a word: 'a b' \(at most 99 bytes, no whitespace or NUL\)"),
    ({b"a\0": 1}, ValueError, "not a word: b'a"),
    ({"x" * 100: 1}, ValueError, "not a word: 'xxx"),
    ({3: 1}, TypeError, "a word is str or bytes, not int"),
    (["a", "b c"], ValueError, "not a word: 'b c'"),
    ([b"a", 3], TypeError, "a word is str or bytes, not int"),
    (3, TypeError, "update\\(\\) takes a mapping of words to counts or an iterable of words, not int"),
])
def test_tables_from_mappings_hold_only_words_and_counts(mapping, kind, message):
    with pytest.raises(kind, match="^" + message):
        cf.Counts(mapping)
    counts = cf.count_text(b"a")
    with pytest.raises(kind):
        counts.update(mapping)
    assert list(counts.items()) == [("a", 1)]


def test_table_from_a_mapping():
    # Counts of 0 and below stay, as in a Counter; a word given as str and
    # as bytes is one word.
    counts = cf.Counts({"b": 2, b"\xe9": 1, "zero": 0, "x" * 99: 1, "\udce9": -3})
    assert list(counts.items()) == [("b", 2), ("\udce9", -2), ("zero", 0), ("x" * 99, 1)]
    copy = counts.copy()
    copy.update({"b": 1})
    assert (counts["b"], copy["b"]) == (2, 3)
