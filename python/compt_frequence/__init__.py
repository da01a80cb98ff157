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

A count gives a Counts table of the words counted at least once, in the
order in which they first occurred: a dict that works as a
collections.Counter of its words (+ - & |, subtract, elements,
most_common with ties in that order...), offers freq, hapaxes, max,
to_pandas and plot, and shows its top words in a notebook. Counts are
Python ints, exact past any size: the C
library's tables count up to 2147483647 occurrences of a word, and files
that hold more are counted again by byte ranges small enough for those
tables, merged into Python ints (count_text alone raises OverflowError).
The counting functions release the GIL, so Python threads that count
different inputs run at once. Ctrl-C stops a count on the main thread
within a fraction of a second: the call raises KeyboardInterrupt once its
C threads have ended (a read that waits for a pipe's data ends first).
Failures raise exceptions: the OSError subclass of the system's error
(FileNotFoundError, IsADirectoryError, ...) with errno and filename set,
MemoryError, ValueError or TypeError for misuse. Nothing is printed but
the progress that count_file and count_files show with progress=True.

Text that is no file: Tally counts chunks fed one after another,
count_stream a file object (gzip.open(), a socket's makefile(), a text
file), count_lines each item of an iterable (a generator of lines, a pandas
column) as a text of its own; each gives the table of count_text() on the
whole text, wherever the chunks were cut.

compt_frequence.dask counts files on a Dask cluster (import it to use it).
"""

import heapq
import itertools
import operator
import os
from collections import Counter as _Counter
from collections import _count_elements
from collections.abc import Mapping
from operator import itemgetter as _itemgetter

from . import _counter_ops, _display, _native, _progress

__version__ = _native.__version__

__all__ = ["Counts", "count_file", "count_files", "count_text", "count_stream", "count_lines", "Tally", "HAS_UNICODE",
           "HAS_BOUNDARIES", "__version__"]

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
    if len(raw) > _MAX_WORD_BYTES or len(raw.translate(None, _WHITESPACE)) != len(raw):
        raise ValueError("not a word: %r (at most 99 bytes, no whitespace or NUL)" % (word,))
    return key


def _check_words(words):
    """Whether `words` are all str (False: not all), raising for the first
    that no count could hold: all checked at once, one by one only those
    that might be too long, or all when one holds whitespace."""
    try:
        joined = "".join(words)
    except TypeError:
        return False
    raw = joined.encode("utf-8", "surrogateescape")
    if len(raw.translate(None, _WHITESPACE)) != len(raw):
        suspects = words
    elif max(map(len, words), default=0) > _MAX_WORD_BYTES // 4:  # no character takes more than 4 bytes
        suspects = [word for word in words if len(word) > _MAX_WORD_BYTES // 4]
    else:
        return True
    for word in suspects:
        _checked_word(word)
    return True


def _checked_count(count):
    if isinstance(count, bool):
        raise TypeError("a count is an int, not bool")
    try:
        return operator.index(count)
    except TypeError:
        raise TypeError("a count is an int, not %s" % type(count).__name__) from None


def _order(item):
    """Most frequent first, ties in ascending byte order, as cf-count
    prints them."""
    word, count = item
    return -count, _word_bytes(word)


_get = dict.get
_contains = dict.__contains__
_set = dict.__setitem__
_delete = dict.__delitem__
_fill = dict.update


class Counts(dict):
    """A word-frequency table: a dict of each word (str) to the number of
    times it was counted (an int), in the order of the words' first
    occurrence, that works as a collections.Counter of those words.

    As with Counter, a word that was not counted gives 0 (counts["absent"]
    == 0 while "absent" in counts is False), update() and subtract() add and
    take away counts (a mapping's, or 1 for each word of an iterable),
    + - & | and their in-place forms, unary + and -, elements(),
    most_common(), total(), copy(), del, pop() and ==, <=, <, >=, > follow
    Counter's own rules, its zero and negative counts included. Either
    operand may be a Counts, a Counter or a mapping of words to counts; the
    result is a Counts. Lookups take the word as str or as its bytes; a word
    stored must be one that a count could give (at most 99 bytes, no ASCII
    whitespace or NUL) and a count an int (or an object with __index__),
    else ValueError or TypeError. Counts(mapping or iterable, **words)
    makes a table as Counter(...) does.

    For text analysis: freq(), hapaxes(), max(), to_pandas(), plot() (the
    rank-frequency picture) and plot_bar(); a notebook shows the top words
    and the totals (_repr_html_), and so does repr, briefly.

    dict(counts), Counter(counts) and to_dict() copy the table in C.
    Tables pickle and deepcopy with their words, counts and order, so that
    they travel between processes.
    """

    __slots__ = ()

    def __init__(self, iterable=None, /, **kwds):
        super().__init__()
        self.update(iterable, **kwds)

    @classmethod
    def _adopt(cls, counts):
        """A table of the words and counts of the dict `counts`, taken as
        they are."""
        table = cls.__new__(cls)
        _fill(table, counts)
        return table

    def __reduce__(self):
        return (_adopt, (dict(self),))

    @classmethod
    def fromkeys(cls, iterable, v=None):
        raise NotImplementedError("Counts.fromkeys() is undefined, as Counter's; use Counts(iterable) instead")

    # ---- The dict, with words as str or bytes ----

    def __getitem__(self, word):
        return _get(self, word if type(word) is str else _key(word), 0)

    def __contains__(self, word):
        return _contains(self, word if type(word) is str else _key(word))

    def get(self, word, default=None):
        """The count of `word`, or `default` when it was not counted."""
        return _get(self, word if type(word) is str else _key(word), default)

    def __setitem__(self, word, count):
        _set(self, _checked_word(word), _checked_count(count))

    def __delitem__(self, word):
        """Removes the word, if the table holds it (as Counter does)."""
        key = _key(word)
        if _contains(self, key):
            _delete(self, key)

    def pop(self, word, *default):
        """Removes the word and gives its count, or `default` when the
        table lacks it (KeyError without one)."""
        return dict.pop(self, _key(word), *default)

    def setdefault(self, word, default=0):
        """The count of `word`, set to `default` first if the table lacks
        it."""
        key = _key(word)
        if not _contains(self, key):
            self[key] = default
        return _get(self, key)

    def to_dict(self):
        """A dict of the words and counts, in table order."""
        return dict(self)

    def __repr__(self):
        return _display.brief(self)

    def _repr_html_(self):
        return _display.as_html(self)

    # ---- What Counter offers ----

    def total(self):
        """The sum of the counts: the number of tokens counted."""
        return sum(self.values())

    def most_common(self, n=None):
        """The `n` most frequent (word, count) pairs, all of them when `n`
        is None: most frequent first, ties in table order (that of the
        words' first occurrence), as Counter.most_common gives them. write()
        and cf-count order ties by bytes instead."""
        if n is None:
            return sorted(self.items(), key=_itemgetter(1), reverse=True)
        return heapq.nlargest(operator.index(n), self.items(), key=_itemgetter(1))

    def elements(self):
        """Each word as many times as its count (none for a count of 0 or
        less), in table order."""
        return itertools.chain.from_iterable(itertools.starmap(itertools.repeat, self.items()))

    def update(self, iterable=None, /, **kwds):
        """Adds counts: those of a mapping of words to counts (a Counts,
        a Counter...), or 1 for each word of an iterable of words, and
        those of the keyword arguments; words new to the table are
        appended in the order given. On a failure the table is left as it
        was."""
        if iterable is not None:
            self._merge(self._counts_of(iterable, "update()"), 1)
        if kwds:
            self.update(kwds)

    def subtract(self, iterable=None, /, **kwds):
        """Takes away counts as update() adds them; counts may fall to 0
        and below, and stay in the table."""
        if iterable is not None:
            self._merge(self._counts_of(iterable, "subtract()"), -1)
        if kwds:
            self.subtract(kwds)

    @staticmethod
    def _counts_of(source, method):
        """The counts of a mapping or an iterable of words, checked: a
        Counts as it is, else a dict of the words as str."""
        if isinstance(source, Counts):
            return source
        counts = {}
        get = counts.get
        if isinstance(source, Mapping):
            for word, count in source.items():
                key = _checked_word(word)
                counts[key] = get(key, 0) + _checked_count(count)
            return counts
        try:
            words = iter(source)
        except TypeError:
            raise TypeError("%s takes a mapping of words to counts or an iterable of words, not %s"
                            % (method, type(source).__name__)) from None
        # Counted by Counter's own loop in C, then each distinct one checked.
        _count_elements(counts, words)
        return counts if _check_words(counts) else Counts._counts_of(counts, method)

    def _merge(self, counts, sign):
        if sign > 0 and not self:
            _fill(self, counts)
            return
        for word, count in counts.items():
            _set(self, word, _get(self, word, 0) + sign * count)

    def copy(self):
        """A table of its own with the same words, counts and order."""
        return type(self)._adopt(self)

    # ---- Counter's operators ----

    @staticmethod
    def _operand(other):
        """`other` as a table of words, None for what is no mapping."""
        if isinstance(other, Counts):
            return other
        if isinstance(other, Mapping):
            return Counts._counts_of(other, "an operator")
        return None

    def _binary(self, other, operation, reflected=False):
        other = self._operand(other)
        if other is None:
            return NotImplemented
        return _adopt(operation(other, self) if reflected else operation(self, other))

    def _in_place(self, other, operation):
        other = self._operand(other)
        if other is None:
            return NotImplemented
        return operation(self, other)

    def __add__(self, other):
        return self._binary(other, _counter_ops.add)

    def __radd__(self, other):
        return self._binary(other, _counter_ops.add, True)

    def __iadd__(self, other):
        return self._in_place(other, _counter_ops.add_in_place)

    def __sub__(self, other):
        return self._binary(other, _counter_ops.subtract)

    def __rsub__(self, other):
        return self._binary(other, _counter_ops.subtract, True)

    def __isub__(self, other):
        return self._in_place(other, _counter_ops.subtract_in_place)

    def __or__(self, other):
        return self._binary(other, _counter_ops.union)

    def __ror__(self, other):
        return self._binary(other, _counter_ops.union, True)

    def __ior__(self, other):
        return self._in_place(other, _counter_ops.union_in_place)

    def __and__(self, other):
        return self._binary(other, _counter_ops.intersection)

    def __rand__(self, other):
        return self._binary(other, _counter_ops.intersection, True)

    def __iand__(self, other):
        return self._in_place(other, _counter_ops.intersection_in_place)

    def __pos__(self):
        return _adopt(_counter_ops.positive(self))

    def __neg__(self):
        return _adopt(_counter_ops.negative(self))

    # Against a Counter or a Counts, as Counter compares (a word missing
    # counts 0); against another dict, as dicts compare.
    def __eq__(self, other):
        if isinstance(other, (Counts, _Counter)):
            return _counter_ops.compare(self, other, operator.eq)
        return dict.__eq__(self, other)

    def __ne__(self, other):
        if isinstance(other, (Counts, _Counter)):
            return not _counter_ops.compare(self, other, operator.eq)
        return dict.__ne__(self, other)

    def __le__(self, other):
        if not isinstance(other, (Counts, _Counter)):
            return NotImplemented
        return _counter_ops.compare(self, other, operator.le)

    def __lt__(self, other):
        if not isinstance(other, (Counts, _Counter)):
            return NotImplemented
        return _counter_ops.compare(self, other, operator.le) and self != other

    def __ge__(self, other):
        if not isinstance(other, (Counts, _Counter)):
            return NotImplemented
        return _counter_ops.compare(self, other, operator.ge)

    def __gt__(self, other):
        if not isinstance(other, (Counts, _Counter)):
            return NotImplemented
        return _counter_ops.compare(self, other, operator.ge) and self != other

    __hash__ = None

    # ---- What FreqDist and pandas users reach for ----

    def freq(self, word):
        """The count of `word` over the total: its relative frequency
        (0.0 for an empty table)."""
        total = self.total()
        return self[word] / total if total else 0.0

    def hapaxes(self):
        """The words counted once, in table order."""
        return [word for word, count in self.items() if count == 1]

    def max(self):
        """The most frequent word (the first of them in table order);
        ValueError for an empty table."""
        if not self:
            raise ValueError("max() of an empty table")
        return self.most_common(1)[0][0]

    def to_pandas(self):
        """A pandas.Series of the counts, named "count", indexed by word
        (an Index named "word"), in table order: int64, or Python ints for
        counts past its range. Needs pandas (ImportError without it)."""
        return _display.to_pandas(self)

    def plot(self, n=10, *, ax=None):
        """The rank-frequency picture of the counts above 0, on log-log
        axes (Zipf's law), the `n` most common words labelled, drawn through
        matplotlib on `ax` or on a new figure's Axes; gives the Axes:
        counts.plot().figure.savefig("zipf.png"). Needs matplotlib
        (ImportError without it)."""
        return _display.plot(self, operator.index(n), ax)

    def plot_bar(self, n=20, *, ax=None):
        """A bar chart of the `n` most common words, as plot() draws;
        gives the Axes."""
        return _display.plot_bar(self, operator.index(n), ax)

    # ---- Stop words and the results file ----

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
            for word in _native.stop_words_among(filename, list(self), rule):
                _delete(self, word)
        else:
            self._remove_words(_read_stop_words(filename, rule))

    def _remove_words(self, words):
        for word in words:
            dict.pop(self, word, None)

    def write(self, file):
        """Writes a "word count" line for each word counted more than 0
        times, most frequent first and ties in ascending byte order, to
        `file`: a path (the file is created or emptied) or a binary file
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
        for word, count in sorted(self.items(), key=_order):
            if count <= 0:
                break
            lines.append(b"%s %d\n" % (_word_bytes(word), count))
            if len(lines) == 4096:
                out.write(b"".join(lines))
                lines.clear()
        out.write(b"".join(lines))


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
        """The Counts of the dict `counts`, without the stop words read
        beforehand and, unless keep_empty, the empty word."""
        table = _adopt(counts)
        if self.words is not None:
            table._remove_words(self.words)
        if not keep_empty:
            table._remove_words([""])
        return table


def count_file(filename, *, stop_words=None, words=None, unicode=None, keep_empty=False, exact_stop_words=False,
               decompress=True, progress=None, ngrams=None):
    """Counts the words of the file (a str, bytes or os.PathLike path) into
    a new Counts, as cf-count does: by the rule `words` ("unicode" by
    default, "ascii" or "boundaries"; see the package's help), with
    `stop_words`, a stop-word file whose words are left out (read as
    Counts.filter_stop_words reads it, as written with
    exact_stop_words=True); the empty word '' is left out unless
    keep_empty=True. With decompress (the default) a file that starts with
    the magic bytes of gzip, bzip2, xz or zstd is decompressed, whatever
    its name, and a truncated or corrupt one raises ValueError;
    decompress=False counts the bytes as they are. Raises ValueError for
    an unknown rule, or one that this build lacks (see HAS_UNICODE,
    HAS_BOUNDARIES). The file is read once, in blocks, so memory grows with
    the distinct words, not with the file.

    progress=True shows the bytes counted and the rate, in a tqdm bar when
    tqdm is installed, else in a line on standard error; a callable
    progress(done, total) is called with the bytes counted and the size of
    the input (None when it is not known: a pipe), done never decreasing,
    every few MiB, and once at the end with (done, done). An exception it
    raises stops the count and is raised in its place.

    ngrams=2 counts bigrams instead, ngrams=(1, 3) words, bigrams and
    trigrams: runs of consecutive words of one input, the empty word and the
    stop words left out first, keyed by their words joined by one blank."""
    rule, stop_words = _with_ngrams(_rule(words, unicode), ngrams, stop_words, exact_stop_words)
    stop = _StopWords(stop_words, exact_stop_words, rule)
    with _progress.reporting(progress, [filename]) as report:
        try:
            counts = _native.count_file(filename, stop.native, rule, None, bool(decompress), report)
        except OverflowError:
            counts = _recount_exactly([filename], 1, stop.native, rule, decompress)
            if counts is None:
                raise
    return stop.finish(counts, keep_empty)


def count_files(filenames, *, jobs=None, stop_words=None, words=None, unicode=None, keep_empty=False,
                exact_stop_words=False, decompress=True, progress=None, ngrams=None):
    """Counts the words of the files, in turn, into one Counts: the words
    in the order of their first occurrence across the files taken in order,
    as cf-count gives them. The files are cut into byte ranges that `jobs`
    threads count at once (None: as many as there are processors online;
    1: one thread). Other arguments as for count_file; the progress is
    that of all the files, in bytes."""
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
    with _progress.reporting(progress, filenames) as report:
        try:
            counts = _native.count_files(filenames, threads, stop.native, rule, bool(decompress), report)
        except OverflowError:
            counts = _recount_exactly(filenames, threads, stop.native, rule, decompress)
            if counts is None:
                raise
    return stop.finish(counts, keep_empty)


def _recount_exactly(filenames, threads, stop_words, rule, decompress=False):
    """For files that one C table cannot hold (a word counted more than
    2147483647 times): their counts, counted again by ranges small enough
    that none can overflow (compressed files, with decompress, as streams),
    merged into Python ints, without the words of the stop-word file
    compared as written; None for files that cannot be read again (pipes)."""
    from . import _ranges, _streams

    if not _ranges.can_count_exactly(filenames):
        return None
    if decompress:
        counts = _streams.count_exactly(filenames, threads, rule)
    else:
        counts = _ranges.count_exactly(filenames, threads, rule)
    if stop_words is not None:
        counts._remove_stop_words(stop_words, rule, True)
    return counts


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


# Streams, chunks and lines: they build on the above.
from ._streams import Tally, count_lines, count_stream  # noqa: E402
