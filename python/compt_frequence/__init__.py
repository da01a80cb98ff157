"""Word frequencies of files and text, counted by the compt_frequence C library.

    import compt_frequence as cf
    counts = cf.count_file("book.txt")
    counts.most_common(3)        # [('the', 63919), ('and', 51696), ('of', 34618)]
    counts["the"], "lamp" in counts, len(counts), counts.total()

Words are what the library counts, by one of three rules that words=
chooses on every counting function, as cf-count's --words does:

- "unicode" (the default): the tokens of UTF-8 text split at Unicode
  whitespace, case folded in full and composed (NFC), one leading and up to
  two trailing punctuation or symbol characters removed, cut to 99 bytes.
- "ascii", the byte rule: the tokens split at ASCII whitespace (space, tab,
  line feed, vertical tab, form feed, carriage return) with their ASCII
  letters lowered and one leading and up to two trailing ASCII punctuation
  bytes removed, cut at a NUL byte and to 99 bytes; other bytes as they are.
- "boundaries": the text cut at the word boundaries of Unicode as ICU finds
  them, with its dictionaries for the languages written without spaces
  (Chinese, Japanese, Thai...); segments of spaces, punctuation or symbols
  alone are no words. Each word is case folded and composed as by
  "unicode" (see HAS_BOUNDARIES).

unicode=True stays accepted for words="unicode", and unicode=False for
words="ascii". On ASCII text the first two give the same words. By the
first two rules a token of punctuation alone gives the empty word '',
which the tables leave out unless keep_empty=True, as cf-count does unless
given --keep-empty.

Stop words are read as cf-count -s reads them: the stop-word file's tokens
become words by the same rule as the text, so that "The" and "and," in it
remove "the" and "and". With exact_stop_words=True they are compared as
written (cut to 99 bytes, not normalised), as the C library and the batch
program compare them; count_file(name, stop_words=stop, words="ascii",
keep_empty=True, exact_stop_words=True) gives the table of the batch
program's results file.

Words are str. A word's bytes are decoded as UTF-8; bytes that are not
valid UTF-8 (Latin-1 text, a character cut at the 99th byte) each become a
lone surrogate, U+DC80 to U+DCFF, as os.fsdecode() does. So no word is lost
or merged with another, and its exact bytes come back with
word.encode("utf-8", "surrogateescape"). Lookups take that str or the bytes
themselves: counts["caf\\udce9"] == counts[b"caf\\xe9"].

A Counts table holds the words counted at least once, in the order in which
they first occurred. Counts are Python ints, exact past any size: the C
library's tables count up to 2147483647 occurrences of a word, and files
that hold more are counted again by byte ranges small enough for those
tables, merged into Python ints (count_text alone raises OverflowError).
The counting functions release the GIL, so Python threads that count
different inputs run at once. Ctrl-C stops a count on the main thread
within a fraction of a second: the call raises KeyboardInterrupt once its
C threads have ended (a read that waits for a pipe's data ends first).
Failures raise exceptions: the OSError subclass of the system's error
(FileNotFoundError, IsADirectoryError, ...) with errno and filename set,
MemoryError, ValueError or TypeError for misuse. Nothing is printed.

compt_frequence.dask counts files on a Dask cluster (import it to use it).
"""

import heapq
import operator
import os
from collections.abc import Mapping

from . import _native

__version__ = _native.__version__

__all__ = ["Counts", "count_file", "count_files", "count_text", "HAS_UNICODE", "HAS_BOUNDARIES", "__version__"]

# Whether this build has the Unicode mode (words="unicode"): Unicode letters
# folded and Unicode punctuation stripped, on UTF-8 input. Without it, the
# byte rule is the default.
HAS_UNICODE = _native.HAS_UNICODE
# Whether this build has the word-boundary rule (words="boundaries").
HAS_BOUNDARIES = _native.HAS_BOUNDARIES

_WHITESPACE = b" \t\n\v\f\r\0"
_MAX_WORD_BYTES = 99


_RULES = ("ascii", "unicode", "boundaries")


def _rule(words, unicode):
    """The rule that words= and the older unicode= ask for, checked."""
    if unicode is not None:
        implied = "unicode" if unicode else "ascii"
        if words is not None and words != implied:
            raise ValueError("words=%r contradicts unicode=%r" % (words, unicode))
        words = implied
    if words is None:
        return "unicode" if HAS_UNICODE else "ascii"
    if not isinstance(words, str) or words not in _RULES:
        raise ValueError("words must be 'ascii', 'unicode' or 'boundaries', not %r" % (words,))
    if words == "unicode" and not HAS_UNICODE:
        raise ValueError("words='unicode': this build of compt_frequence has no Unicode mode")
    if words == "boundaries" and not HAS_BOUNDARIES:
        raise ValueError("words='boundaries': this build of compt_frequence has no word-boundary rule")
    return words


def _key(word):
    """The str under which a word given as str or bytes is held."""
    if isinstance(word, str):
        return word
    if isinstance(word, (bytes, bytearray)):
        return bytes(word).decode("utf-8", "surrogateescape")
    raise TypeError("a word is str or bytes, not %s" % type(word).__name__)


def _word_bytes(word):
    return word.encode("utf-8", "surrogateescape")


def _checked_word(word):
    """The key for a word that a caller hands in, once it is known that a
    count could hold it."""
    key = _key(word)
    raw = _word_bytes(key)
    if len(raw) > _MAX_WORD_BYTES or any(byte in _WHITESPACE for byte in raw):
        raise ValueError("not a word: %r (at most 99 bytes, no whitespace or NUL)" % (word,))
    return key


def _checked_count(count):
    if isinstance(count, bool) or not isinstance(count, int):
        raise TypeError("a count is an int, not %s" % type(count).__name__)
    if count < 0:
        raise ValueError("a count cannot be negative: %d" % count)
    return count


def _order(item):
    """Most frequent first, ties in ascending byte order, as cf-count
    prints them."""
    word, count = item
    return -count, _word_bytes(word)


class Counts(Mapping):
    """A word-frequency table: a read-only Mapping of each word (str) to the
    number of times it was counted (an int above 0), in the order of the
    words' first occurrence.

    Like collections.Counter, a word that was not counted gives 0:
    counts["absent"] == 0 while "absent" in counts is False. Lookups take the
    word as str or as its bytes. Counts(mapping) makes a table from another
    mapping of words to counts (counts of 0 are left out).

    Counts tables are picklable, so that they travel between processes.
    """

    __slots__ = ("_counts",)

    def __init__(self, counts=None):
        self._counts = {}
        if counts is not None:
            self.update(counts)

    @classmethod
    def _adopt(cls, counts):
        """A table over the dict `counts`, taken as it is."""
        table = cls.__new__(cls)
        table._counts = counts
        return table

    def __reduce__(self):
        return (_adopt, (self._counts,))

    # ---- The Mapping ----

    def __getitem__(self, word):
        return self._counts.get(_key(word), 0)

    def __contains__(self, word):
        return _key(word) in self._counts

    def get(self, word, default=None):
        """The count of `word`, or `default` when it was not counted."""
        return self._counts.get(_key(word), default)

    def __iter__(self):
        return iter(self._counts)

    def __len__(self):
        return len(self._counts)

    def keys(self):
        """The words, in order of first occurrence."""
        return self._counts.keys()

    def values(self):
        """The counts, in the words' order."""
        return self._counts.values()

    def items(self):
        """(word, count) pairs, in order of first occurrence."""
        return self._counts.items()

    def __repr__(self):
        if not self._counts:
            return "%s()" % type(self).__name__
        return "%s({%s})" % (
            type(self).__name__,
            ", ".join("%r: %r" % item for item in self.most_common()),
        )

    # ---- What a word counter offers ----

    def total(self):
        """The sum of the counts: the number of tokens counted."""
        return sum(self._counts.values())

    def most_common(self, n=None):
        """The `n` most frequent (word, count) pairs, all of them when `n`
        is None: most frequent first, ties in ascending byte order of the
        words, the order in which cf-count prints them."""
        if n is None:
            return sorted(self._counts.items(), key=_order)
        n = operator.index(n)
        if n < 0:
            raise ValueError("most_common: n must not be negative, not %d" % n)
        return heapq.nsmallest(n, self._counts.items(), key=_order)

    def filter_stop_words(self, filename, *, words=None, unicode=None, exact_stop_words=False):
        """Removes the words that the stop-word file lists.

        The file is read as text is counted by the rule `words` (see the
        package's help; "unicode" by default), so each of its tokens stands
        for the word it makes, as cf-count -s reads them: "The" and "and,"
        remove "the" and "and" (and a token of punctuation alone the empty
        word). With exact_stop_words=True and words="ascii" the tokens are
        compared as written (cut to 99 bytes, not normalised), as the batch
        program compares them; the other rules normalise them all the same.
        On a failure the table is left as it was.
        """
        self._remove_stop_words(filename, _rule(words, unicode), exact_stop_words)

    def _remove_stop_words(self, filename, rule, exact):
        if exact:
            for word in _native.stop_words_among(filename, list(self._counts), rule):
                del self._counts[word]
        else:
            self._remove_words(_read_stop_words(filename, rule))

    def _remove_words(self, words):
        pop = self._counts.pop
        for word in words:
            pop(word, None)

    def write(self, file):
        """Writes a "word count" line for each word, in most_common() order,
        to `file`: a path (the file is created or emptied) or a binary file
        object: the lines that cf-count prints for the same table (with
        --keep-empty for a table counted with keep_empty=True), byte for
        byte, and those of the batch program's results file for a table
        counted as it counts (keep_empty=True, exact_stop_words=True)."""
        if hasattr(file, "write"):
            self._write_lines(file)
            return
        with open(file, "wb") as out:
            self._write_lines(out)

    def _write_lines(self, out):
        lines = []
        for word, count in self.most_common():
            lines.append(b"%s %d\n" % (_word_bytes(word), count))
            if len(lines) == 4096:
                out.write(b"".join(lines))
                lines.clear()
        out.write(b"".join(lines))

    # ---- Merging ----

    def update(self, other):
        """Adds the counts of `other` (a Counts, or a mapping of words to
        counts) to this table; words new to it are appended in `other`'s
        order, as if its text had been counted after this table's."""
        if isinstance(other, Counts):
            self._merge(other._counts)
            return
        if not isinstance(other, Mapping):
            raise TypeError("update() takes a Counts or a mapping of words to counts, not %s"
                            % type(other).__name__)
        checked = {}
        for word, count in other.items():
            key = _checked_word(word)
            count = _checked_count(count)
            if count != 0:
                checked[key] = checked.get(key, 0) + count
        self._merge(checked)

    def _merge(self, counts):
        mine = self._counts
        if not mine:
            mine.update(counts)
            return
        get = mine.get
        for word, count in counts.items():
            mine[word] = get(word, 0) + count

    def __add__(self, other):
        if not isinstance(other, Counts):
            return NotImplemented
        merged = self.copy()
        merged._merge(other._counts)
        return merged

    def __iadd__(self, other):
        if not isinstance(other, Counts):
            return NotImplemented
        self._merge(other._counts)
        return self

    def copy(self):
        """A table of its own with the same words, counts and order."""
        return Counts._adopt(dict(self._counts))


_adopt = Counts._adopt


def _with_ngrams(rule, ngrams, stop_words, exact):
    """The rule that counts the n-grams of `ngrams` (None or 1: words; N;
    or (M, N) for orders M to N, from 1 to 8) and the stop-word file left
    for after the count: for n-grams the rule carries the stop words, which
    leave the sequence before the n-grams are formed, and none is left."""
    if ngrams is None:
        return rule, stop_words
    if isinstance(ngrams, bool):
        raise TypeError("ngrams must be an int or a (min, max) tuple, not bool")
    if isinstance(ngrams, tuple) and len(ngrams) == 2:
        low, high = operator.index(ngrams[0]), operator.index(ngrams[1])
    elif isinstance(ngrams, tuple):
        raise ValueError("ngrams must be N or (M, N), not a tuple of %d" % len(ngrams))
    else:
        low = high = operator.index(ngrams)
    if not 1 <= low <= high <= 8:
        raise ValueError("ngrams must be orders from 1 to 8, the first at most the second, not %r" % (ngrams,))
    if (low, high) == (1, 1):
        return rule, stop_words
    stop = ()
    if stop_words is not None and exact:
        with open(stop_words, "rb") as f:
            stop = tuple(token.split(b"\0")[0][:99] for token in f.read().split())
    elif stop_words is not None:
        stop = tuple(w.encode("utf-8", "surrogateescape") for w in _read_stop_words(stop_words, rule))
    return (rule, low, high, stop), None


def _read_stop_words(filename, rule):
    """The words that the tokens of the stop-word file make, counted as
    text is."""
    return _native.count_file(filename, None, rule).keys()


class _StopWords:
    """The stop words of a count: read before the count when they are
    normalised (so that a wrong file fails before a long count, as in
    cf-count), handed to the C count to filter when they are exact."""

    def __init__(self, filename, exact, rule):
        self.filename = filename
        self.exact = exact and filename is not None
        self.words = None if self.exact or filename is None else _read_stop_words(filename, rule)
        # What the C count filters by itself.
        self.native = filename if self.exact else None

    def finish(self, counts, keep_empty):
        """The Counts over the dict `counts`, without the stop words read
        beforehand and, unless keep_empty, the empty word."""
        table = _adopt(counts)
        if self.words is not None:
            table._remove_words(self.words)
        if not keep_empty:
            counts.pop("", None)
        return table


def count_file(filename, *, stop_words=None, words=None, unicode=None, keep_empty=False, exact_stop_words=False,
               ngrams=None):
    """Counts the words of the file (a str, bytes or os.PathLike path) into
    a new Counts, as cf-count does: by the rule `words` ("unicode" by
    default, "ascii" or "boundaries"; see the package's help), with
    `stop_words`, a stop-word file whose words are left out (read as
    Counts.filter_stop_words reads it, as written with
    exact_stop_words=True); the empty word '' is left out unless
    keep_empty=True. Raises ValueError for an unknown rule, or one that
    this build lacks (see HAS_UNICODE, HAS_BOUNDARIES). The file is read
    once, in blocks, so memory grows with the distinct words, not with the
    file. ngrams=2 counts bigrams instead, ngrams=(1, 3) words, bigrams and
    trigrams: runs of consecutive words of one input, the empty word and the
    stop words left out first, keyed by their words joined by one blank."""
    rule, stop_words = _with_ngrams(_rule(words, unicode), ngrams, stop_words, exact_stop_words)
    stop = _StopWords(stop_words, exact_stop_words, rule)
    try:
        counts = _native.count_file(filename, stop.native, rule)
    except OverflowError:
        counts = _recount_exactly([filename], 1, stop.native, rule)
        if counts is None:
            raise
    return stop.finish(counts, keep_empty)


def count_files(filenames, *, jobs=None, stop_words=None, words=None, unicode=None, keep_empty=False,
                exact_stop_words=False, ngrams=None):
    """Counts the words of the files, in turn, into one Counts: the words
    in the order of their first occurrence across the files taken in order,
    as cf-count gives them. The files are cut into byte ranges that `jobs`
    threads count at once (None: as many as there are processors online;
    1: one thread). Other arguments as for count_file."""
    if isinstance(filenames, (str, bytes, os.PathLike)):
        raise TypeError("count_files() takes a list of file names; use count_file() for one")
    filenames = list(filenames)
    if jobs is None:
        threads = 0
    else:
        threads = operator.index(jobs)
        if not 1 <= threads <= 0xFFFFFFFF:
            raise ValueError("jobs must be None or a number of threads of 1 or more, not %d" % threads)
    rule, stop_words = _with_ngrams(_rule(words, unicode), ngrams, stop_words, exact_stop_words)
    stop = _StopWords(stop_words, exact_stop_words, rule)
    try:
        counts = _native.count_files(filenames, threads, stop.native, rule)
    except OverflowError:
        counts = _recount_exactly(filenames, threads, stop.native, rule)
        if counts is None:
            raise
    return stop.finish(counts, keep_empty)


def _recount_exactly(filenames, threads, stop_words, rule):
    """For files that one C table cannot hold (a word counted more than
    2147483647 times): their counts, counted again by ranges small enough
    that none can overflow, merged into Python ints, without the words of
    the stop-word file compared as written; None for files that cannot be
    read again (pipes)."""
    from . import _ranges

    if not _ranges.can_count_exactly(filenames):
        return None
    counts = _ranges.count_exactly(filenames, threads, rule)
    if stop_words is not None:
        counts._remove_stop_words(stop_words, rule, True)
    return counts._counts


def count_text(text, *, stop_words=None, words=None, unicode=None, keep_empty=False, exact_stop_words=False,
               ngrams=None):
    """Counts the words of `text` into a new Counts: bytes (or any
    contiguous buffer of bytes), or a str, which is counted as its UTF-8
    bytes (lone surrogates U+DC80 to U+DCFF as the bytes they stand for).
    Other arguments as for count_file. Raises OverflowError for a text that
    holds a word more than 2147483647 times."""
    if isinstance(text, str):
        text = text.encode("utf-8", "surrogateescape")
    rule, stop_words = _with_ngrams(_rule(words, unicode), ngrams, stop_words, exact_stop_words)
    stop = _StopWords(stop_words, exact_stop_words, rule)
    return stop.finish(_native.count_text(text, stop.native, rule), keep_empty)
