"""N-grams of Tally, count_stream and count_lines: the table of count_text
on the whole text, whatever the chunking, and of each item alone for
count_lines."""

import gzip
import io
import random

import pytest

import compt_frequence as cf
from conftest import make_corpus

RULES = ["ascii"]
if cf.HAS_UNICODE:
    RULES.append("unicode")
if cf.HAS_BOUNDARIES:
    RULES.append("boundaries")

# A text with multi-byte characters and the Unicode rule's own separators
# (no-break space, ideographic space) between words.
_EXTRA = "na\u00efve \u00e9t\u00e9\u00a0caf\u00e9\u3000\u4e2d\u6587 l\u00e0 ".encode()


def text_of(seed, tokens):
    rng = random.Random(seed)
    parts = []
    for _ in range(max(tokens // 50, 1)):
        parts.append(make_corpus(rng.randrange(1 << 30), 50))
        parts.append(_EXTRA if rng.random() < 0.5 else b" ")
    return b"".join(parts)


def fed(text, rng, smallest, largest, **options):
    tally = cf.Tally(**options)
    at = 0
    while at < len(text):
        size = rng.randint(smallest, largest)
        tally.feed(text[at:at + size])
        at += size
    return tally.counts()


@pytest.mark.parametrize("rule", RULES)
@pytest.mark.parametrize("ngrams", [2, (1, 3), (3, 5)])
@pytest.mark.parametrize("tokens,smallest,largest", [(800, 1, 3), (4000, 1, 5000), (120000, 1 << 16, 1 << 20)])
def test_any_chunking_gives_the_whole_texts_ngrams(write, rule, ngrams, tokens, smallest, largest):
    text = text_of(tokens, tokens)
    stop = write("stop.txt", b"The\nx\n")
    rng = random.Random(tokens)
    for options in ({}, {"stop_words": stop}, {"keep_empty": True}):
        want = list(cf.count_text(text, words=rule, ngrams=ngrams, **options).items())
        assert list(fed(text, rng, smallest, largest, words=rule, ngrams=ngrams, **options).items()) == want


def test_stop_words_leave_the_sequence_across_chunks(write):
    stop = write("stop.txt", b"the\n")
    tally = cf.Tally(ngrams=2, stop_words=stop)
    for chunk in (b"cat th", b"e the", b" sat ", b"THE", b"\n"):
        tally.feed(chunk)
    assert list(tally.counts().items()) == [("cat sat", 1)]


def test_count_stream_counts_ngrams_of_plain_and_compressed_text():
    text = text_of(7, 3000)
    want = list(cf.count_text(text, ngrams=(1, 2)).items())
    for data in (text, gzip.compress(text[:5000]) + gzip.compress(text[5000:])):
        assert list(cf.count_stream(io.BytesIO(data), ngrams=(1, 2)).items()) == want
    assert list(cf.count_stream(io.StringIO(text.decode("utf-8", "surrogateescape")), ngrams=(1, 2)).items()) == want


def test_count_lines_forms_no_ngram_across_items():
    items = [b"a b", "b c\n", bytearray(b"c"), b"", b"d e f"]
    counts = cf.count_lines(items, ngrams=(1, 2))
    assert list(counts.items()) == [("a", 1), ("a b", 1), ("b", 2), ("b c", 1), ("c", 2), ("d", 1), ("d e", 1),
                                    ("e", 1), ("e f", 1), ("f", 1)]
    with pytest.raises(TypeError, match="^count_lines: an item is bytes or str, not int$"):
        cf.count_lines([b"a b", 3], ngrams=2)


def test_count_lines_equals_the_items_counted_alone(write):
    stop = write("stop.txt", b"the\n")
    items = [make_corpus(seed, seed * 7) for seed in range(1, 30)]
    want = cf.Counts()
    for item in items:
        want += cf.count_text(item, ngrams=(2, 3), stop_words=stop, keep_empty=True)
    got = cf.count_lines(items, ngrams=(2, 3), stop_words=stop, keep_empty=True)
    assert list(got.items()) == list(want.items())


def test_a_finished_ngram_tally_takes_no_more():
    tally = cf.Tally(ngrams=2)
    tally.feed(b"a b")
    assert dict(tally.counts()) == {"a b": 1}
    assert dict(tally.counts()) == {"a b": 1}
    with pytest.raises(ValueError, match="^the tally is finished: counts\\(\\) was called$"):
        tally.feed(b"c")


def test_an_unfinished_ngram_tally_is_dropped_cleanly():
    for _ in range(50):
        tally = cf.Tally(ngrams=3)
        tally.feed(b"a b c " * 1000)
        del tally
    assert cf._native.running_counts() == 0
