"""Counting a file by byte ranges, merged in order: the table of the whole
file, whatever the ranges."""

import pytest

import compt_frequence as cf
from compt_frequence import _ranges
from conftest import make_corpus


# The rules of this build.
RULES = ["ascii"] + (["unicode"] if cf.HAS_UNICODE else []) + (["boundaries"] if cf.HAS_BOUNDARIES else [])


def by_ranges(path, size, block_size, rule):
    tables = [_ranges.count_range(path, offset, length, rule)
              for offset, length in _ranges.byte_ranges(size, block_size)]
    return _ranges.merge(*tables) if tables else cf.Counts()


@pytest.mark.parametrize("rule", RULES)
@pytest.mark.parametrize("seed", range(4))
def test_every_cut_gives_the_whole_table(seed, rule, write):
    # With blocks of 1 to 9 bytes every byte boundary of the corpus is cut
    # once: inside tokens, at their first and last bytes, in whitespace, in
    # tokens longer than a word and longer than a block.
    data = make_corpus(seed, 300)
    path = write("corpus.txt", data)
    whole = list(cf.count_file(path, words=rule, keep_empty=True).items())
    for block_size in list(range(1, 10)) + [97, 100, 1001, len(data) - 1, len(data), len(data) + 1]:
        assert list(by_ranges(path, len(data), block_size, rule).items()) == whole, block_size


@pytest.mark.parametrize("data, block_size", [
    (b"", 1),
    (b"x" * 500, 7),                      # one token over many ranges
    (b"  " + b"y" * 200 + b"  ", 100),    # ranges of whitespace and of a token's middle
    (b"a" * 98 + b"\xc3\xa9 b", 99),      # the 99-byte cut inside a character, at a range end
    (b"ab\0" + b"c" * 200 + b" d", 2),    # a NUL near a token's start
])
@pytest.mark.parametrize("rule", RULES)
def test_edges(data, block_size, rule, write):
    path = write("corpus.txt", data)
    assert list(by_ranges(path, len(data), block_size, rule).items()) == list(
        cf.count_file(path, words=rule, keep_empty=True).items())


def test_byte_ranges():
    assert _ranges.byte_ranges(0, 4) == []
    assert _ranges.byte_ranges(10, 4) == [(0, 4), (4, 4), (8, 2)]
    assert _ranges.byte_ranges(8, 4) == [(0, 4), (4, 4)]


@pytest.mark.skipif(not cf.HAS_UNICODE, reason="this build has no Unicode mode")
def test_every_cut_in_the_unicode_mode(write):
    # Ranges that begin inside a character, just after a separator of the
    # Unicode mode (U+00A0, U+3000), or inside a letter that case folding
    # changes.
    pieces = ["\u00c9t\u00e9", "\u00a0", " ", "\u3000", "STRASSE", "stra\u00dfe", "\u00abx\u00bb", "a\u0301",
              "\u0130", "caf\u00e9" * 30]
    data = "".join(pieces[(i * 7) % len(pieces)] for i in range(120)).encode() + b"\xff\xfe tail"
    path = write("corpus.txt", data)
    whole = list(cf.count_file(path, unicode=True, keep_empty=True).items())
    for block_size in range(1, 12):
        tables = [_ranges.count_range(path, offset, length, "unicode")
                  for offset, length in _ranges.byte_ranges(len(data), block_size)]
        assert list(_ranges.merge(*tables).items()) == whole, block_size
