"""Counting text as it comes: chunks fed one after another (Tally), file
objects read to their end (count_stream), and texts one item at a time
(count_lines), each giving the table of the whole text."""

import bz2
import io
import lzma
import os
import stat
import zlib

from . import _native, _rule, _StopWords, _with_ngrams

# What count_stream asks of a read, and the most text that a decompressor
# hands over at once: a small compressed input that grows a thousandfold
# is counted as it grows, never held whole.
_READ_BYTES = 1 << 20

# The bytes that tell the formats apart (see _format).
_HEAD_BYTES = 10


class Tally:
    """Counts text that comes in chunks, exactly: feed() the chunks in
    order, then counts() gives the Counts of count_text() on their
    concatenation, whatever the cutting (inside a token, a run of
    whitespace or a UTF-8 character). The keywords are count_text's; the
    stop words are applied as count_file applies them (a file of
    normalised stop words is read here, so that a wrong one fails first).

    Only the end of the last token is held between chunks: a token longer
    than a word can be is held as the bytes that make its word, so memory
    grows with the distinct words, except by words="boundaries", whose
    lines are held whole until their line feed.

    counts() ends the tally: it may be called again, for an equal table,
    but feed() then raises ValueError; so does any call after a failure
    (MemoryError, say). Chunks of more than a few KB are counted with the
    GIL released; threads that feed one tally take turns.

    ngrams as for count_text: the n-grams span the chunks' edges, as they
    would in the whole text. The chunks are then handed, with the GIL
    released, to a thread of the tally's own that counts them as they come
    (a failure there raises at counts()); its counts stop at 2147483647
    (OverflowError beyond)."""

    __slots__ = ("_native", "_stop", "_keep_empty", "_counts")

    def __init__(self, *, stop_words=None, words=None, unicode=None, keep_empty=False, exact_stop_words=False,
                 ngrams=None):
        rule, stop_words = _with_ngrams(_rule(words, unicode), ngrams, stop_words, exact_stop_words)
        self._stop = _StopWords(stop_words, exact_stop_words, rule)
        self._keep_empty = keep_empty
        self._native = _native.NgramTally(rule) if isinstance(rule, tuple) else _native.Tally(rule)
        self._counts = None

    @classmethod
    def _of_rule(cls, rule):
        """A tally by a rule as _with_ngrams gives it (a name, or a tuple
        for n-grams), with no stop-word file and the empty word kept."""
        tally = cls.__new__(cls)
        tally._stop = _StopWords(None, False, rule)
        tally._keep_empty = True
        tally._native = _native.NgramTally(rule) if isinstance(rule, tuple) else _native.Tally(rule)
        tally._counts = None
        return tally

    def feed(self, chunk):
        """Counts the next chunk: bytes, bytearray, memoryview (or another
        contiguous buffer), or str, counted as its UTF-8 bytes (lone
        surrogates U+DC80 to U+DCFF as the bytes they stand for)."""
        if isinstance(chunk, str):
            chunk = chunk.encode("utf-8", "surrogateescape")
        self._native.feed(chunk)

    def counts(self):
        """The Counts of the text fed so far, which ends the tally."""
        if self._counts is None:
            self._counts = self._stop.finish(self._native.finish(self._stop.native), self._keep_empty)
        return self._counts.copy()


def count_stream(fileobj, *, stop_words=None, words=None, unicode=None, keep_empty=False, exact_stop_words=False,
                 decompress=True, progress=None, ngrams=None):
    """Counts what a file object holds from where it is to its end, as
    count_text counts the same text: a binary file object (an open file,
    gzip.open(), io.BytesIO, a socket's makefile("rb"); readinto() is used
    where there is one, else read()) or a text one, whose str is counted as
    its UTF-8. Reads of any size are taken as they come. With decompress
    (the default) binary input that starts with the magic bytes of gzip,
    bzip2, xz or zstd is decompressed, every member or frame of it; input
    that is truncated or corrupt raises ValueError ("gzip: unexpected end
    of data"); decompress=False counts the bytes as they are. An exception
    of a read propagates, and no table is returned; a non-blocking file
    object without data raises BlockingIOError. progress as for count_file,
    in bytes read from the file object (compressed bytes, when it holds
    them), out of what is left of a regular file that it reads directly
    (None otherwise). Other arguments (ngrams too) as for count_file."""
    tally = Tally(stop_words=stop_words, words=words, unicode=unicode, keep_empty=keep_empty,
                  exact_stop_words=exact_stop_words, ngrams=ngrams)
    return _stream_counts(fileobj, tally, decompress, progress)


def count_stream_by_rule(fileobj, rule, decompress):
    """count_stream by a rule as _with_ngrams gives it, the empty word
    kept: for the package's own counts of whole files."""
    return _stream_counts(fileobj, Tally._of_rule(rule), decompress, None)


def _stream_counts(fileobj, tally, decompress, progress):
    """The Counts of `tally` fed the file object's text to its end."""
    from . import _progress

    feed = tally._native.feed
    with _progress.reporting(progress, size=_size_left(fileobj) if progress else None) as report:
        chunks = _chunks(fileobj)
        if report is not None:
            chunks = _told(chunks, report)
        if decompress:
            chunks = _decompressed(chunks, getattr(fileobj, "name", None))
        for chunk in chunks:
            feed(chunk)
        return tally.counts()


# The bytes between two calls of a stream's progress.
_REPORT_BYTES = 4 << 20


def _told(chunks, report):
    """`chunks`, their bytes told to report(done, last) every few MiB and
    once at their end."""
    done = told = 0
    for chunk in chunks:
        done += len(chunk)
        if done - told >= _REPORT_BYTES:
            report(done)
            told = done
        yield chunk
    report(done, True)


def _size_left(fileobj):
    """The bytes left in the regular file that `fileobj` reads directly (an
    open() in binary mode), or None: the size of what another file object
    reads (gzip.open(), a text file) is not that of its file."""
    if not isinstance(fileobj, (io.BufferedReader, io.FileIO)):
        return None
    try:
        status = os.fstat(fileobj.fileno())
        if not stat.S_ISREG(status.st_mode):
            return None
        return max(status.st_size - fileobj.tell(), 0)
    except (OSError, ValueError):
        return None


def count_lines(lines, *, stop_words=None, words=None, unicode=None, keep_empty=False, exact_stop_words=False,
                ngrams=None):
    """Counts each item of the iterable (bytes, another contiguous buffer,
    or str as its UTF-8) as a text of its own, into one Counts: lines from
    a file or a generator, a pandas column of str. No token spans two
    items, whether or not they end in a line feed, and no n-gram either.
    Other arguments as for count_file; an item of another type raises
    TypeError."""
    rule, _ = _with_ngrams(_rule(words, unicode), ngrams, stop_words, exact_stop_words)
    if isinstance(rule, tuple):
        return _count_items(lines, rule, keep_empty)
    tally = Tally(stop_words=stop_words, words=words, unicode=unicode, keep_empty=keep_empty,
                  exact_stop_words=exact_stop_words)
    tally._native.add_texts(lines)
    return tally.counts()


def _count_items(lines, rule, keep_empty):
    """count_lines with n-grams: each item counted alone, the tables
    merged in order."""
    from . import Counts, _adopt

    counts = Counts()
    for item in lines:
        if isinstance(item, str):
            item = item.encode("utf-8", "surrogateescape")
        else:
            try:
                memoryview(item).release()
            except TypeError:
                raise TypeError("count_lines: an item is bytes or str, not %s" % type(item).__name__) from None
        counts += _adopt(_native.count_text(item, None, rule))
    if not keep_empty:
        counts._remove_words([""])
    return counts


def count_exactly(filenames, threads, rule):
    """The Counts of the files in order, exact past any count: compressed
    ones counted as streams, runs of plain ones by _ranges."""
    from . import Counts, _ranges

    counts = Counts()
    plain = []
    for name in filenames:
        with open(name, "rb") as file:
            if _format(file.read(_HEAD_BYTES)) is None:
                plain.append(name)
                continue
            file.seek(0)
            if plain:
                counts += _ranges.count_exactly(plain, threads, rule)
                plain = []
            counts += count_stream(file, words=rule, keep_empty=True)
    if plain:
        counts += _ranges.count_exactly(plain, threads, rule)
    return counts


def _chunks(fileobj):
    """The file object's bytes, read by whatever sizes it returns: views of
    one buffer for readinto(), each valid until the next is asked for."""
    readinto = None if isinstance(fileobj, io.TextIOBase) else getattr(fileobj, "readinto", None)
    if readinto is not None:
        buffer = bytearray(_READ_BYTES)
        with memoryview(buffer) as view:
            while True:
                got = readinto(view)
                if not got:
                    if got is None:
                        raise BlockingIOError("count_stream: the file object has no data now (non-blocking)")
                    return
                if not 0 < got <= _READ_BYTES:
                    raise ValueError("count_stream: readinto() returned %r for a buffer of %d bytes"
                                     % (got, _READ_BYTES))
                yield view[:got]
    read = getattr(fileobj, "read", None)
    if read is None:
        raise TypeError("count_stream() takes a file object, not %s" % type(fileobj).__name__)
    while True:
        chunk = read(_READ_BYTES)
        if chunk is None:
            raise BlockingIOError("count_stream: the file object has no data now (non-blocking)")
        if isinstance(chunk, str):
            chunk = chunk.encode("utf-8", "surrogateescape")
        elif not isinstance(chunk, (bytes, bytearray, memoryview)):
            raise TypeError("count_stream: read() returned %s, not bytes or str" % type(chunk).__name__)
        if not chunk:
            return
        yield chunk


def _decompressed(chunks, name):
    """The text of `chunks`: decompressed when its first bytes are those of
    a compressed format, else as it is."""
    head = b""
    for chunk in chunks:
        if len(head) + len(chunk) < _HEAD_BYTES:
            head += chunk
            continue
        decoder = _decoder(head + bytes(chunk[:_HEAD_BYTES]), name)
        if decoder is None:
            if head:
                yield head
            yield chunk
            yield from chunks
            return
        yield from decoder.text(head)
        yield from decoder.text(chunk)
        for chunk in chunks:
            yield from decoder.text(chunk)
        decoder.end()
        return
    decoder = _decoder(head, name) if head else None
    if decoder is None:
        if head:
            yield head
        return
    yield from decoder.text(head)
    decoder.end()


def _format(head):
    """The compressed format that the first bytes show, or None."""
    if head.startswith(b"\x1f\x8b\x08"):
        return "gzip"
    if head[:3] == b"BZh" and head[3:4] in b"123456789" and len(head) >= 4 and \
            head[4:10] in (b"\x31\x41\x59\x26\x53\x59", b"\x17\x72\x45\x38\x50\x90"):
        return "bzip2"
    if head.startswith(b"\xfd7zXZ\x00"):
        return "xz"
    if head.startswith(b"\x28\xb5\x2f\xfd"):
        return "zstd"
    return None


def _decoder(head, name):
    """The decoder of the format that the first bytes show, or None. This
    is the one place that knows the formats' decompressors."""
    form = _format(head)
    if form is None:
        return None
    if form == "gzip":
        return _Members(form, name, lambda: _Inflate(zlib.decompressobj(wbits=31)))
    if form == "bzip2":
        return _Members(form, name, bz2.BZ2Decompressor)
    if form == "xz":
        return _Members(form, name, lambda: lzma.LZMADecompressor(lzma.FORMAT_XZ), padding=True)
    try:
        import zstandard
    except ImportError:
        raise ValueError("%szstd: this Python has no zstd decompressor (Debian's python3-zstandard); "
                         "pass decompress=False to count the bytes as they are" % _prefix(name)) from None
    return _Members(form, name, lambda: _Whole(zstandard.ZstdDecompressor().decompressobj()))


def _prefix(name):
    return "%s: " % name if isinstance(name, str) else ""


class _Inflate:
    """zlib's decompressor with bz2's and lzma's interface: output of at
    most max_length bytes a call, needs_input, eof and unused_data."""

    def __init__(self, inflater):
        self._inflater = inflater
        self.needs_input = True

    def decompress(self, data, max_length):
        out = self._inflater.decompress(self._inflater.unconsumed_tail + bytes(data), max_length)
        self.needs_input = not self._inflater.unconsumed_tail and len(out) < max_length
        return out

    @property
    def eof(self):
        return self._inflater.eof

    @property
    def unused_data(self):
        return self._inflater.unused_data


class _Whole:
    """A decompressor without a bound on its output, with that interface."""

    needs_input = True

    def __init__(self, decompressor):
        self._decompressor = decompressor

    def decompress(self, data, max_length):
        del max_length
        return self._decompressor.decompress(bytes(data))

    @property
    def eof(self):
        return getattr(self._decompressor, "eof", False)

    @property
    def unused_data(self):
        return getattr(self._decompressor, "unused_data", b"")


class _Members:
    """The text of a compressed input made of members (gzip's members,
    bzip2's and xz's streams, zstd's frames) one after another, each
    decoded by a decompressor of its own."""

    def __init__(self, form, name, new, padding=False):
        self._form = form
        self._name = name
        self._new = new
        self._member = None
        self._padding = padding

    def text(self, data):
        """The text that `data`, the input's next bytes, completes, in
        pieces of at most _READ_BYTES."""
        while data:
            if self._member is None:
                if self._padding:
                    # xz allows zero bytes between streams and after them.
                    data = bytes(data).lstrip(b"\0")
                    if not data:
                        return
                self._member = self._new()
            member = self._member
            try:
                out = member.decompress(data, _READ_BYTES)
                while True:
                    if out:
                        yield out
                    if member.eof or member.needs_input:
                        break
                    out = member.decompress(b"", _READ_BYTES)
            except (OSError, EOFError, ValueError, zlib.error, lzma.LZMAError) as error:
                raise self._corrupt(str(error)) from error
            if not member.eof:
                return
            data = member.unused_data
            self._member = None

    def end(self):
        """Raises ValueError when the input ended inside a member."""
        if self._member is not None:
            raise self._corrupt("unexpected end of data")

    def _corrupt(self, reason):
        return ValueError("%s%s: %s" % (_prefix(self._name), self._form, reason))
