"""Tally, count_stream and count_lines: text that comes in chunks, file
objects and lines give the table of the whole text."""

import bz2
import gzip
import io
import lzma
import random
import shutil
import socket
import subprocess
import sys
import threading

import pytest

import compt_frequence as cf
from conftest import REPO, make_corpus

RULES = ["ascii"]
if cf.HAS_UNICODE:
    RULES.append("unicode")
if cf.HAS_BOUNDARIES:
    RULES.append("boundaries")

# Beyond conftest's tokens: UTF-8 of two, three and four bytes, the
# separators of the Unicode mode, bytes that only begin a separator, text
# without spaces for the word boundaries, and tokens longer than the head
# that makes their word (99 bytes, 396 in the Unicode mode) that change
# after it, or end in a separator's first bytes.
_PIECES = [
    "caf\u00e9".encode(), "\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3067\u3059".encode(), "\U0001f600x".encode(),
    "\u00a0".encode(), "\u3000".encode(), "\u2028".encode(), "\u0085".encode(), "a\u3000b".encode(),
    b"\xe3\x80", b"\xc2", b"x\xe2\x80", "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22".encode(),
    b"k" * 396 + "\u00e9t\u00e9".encode(), "\u00c9".encode() * 250, b"z" * 98 + b"\xe3\x80\x80",
    b"y" * 500 + b"\xe3\x80", b"\n", b"\r\n", b"  \t ", b"\0",
]


def mixed_corpus(seed, parts):
    rng = random.Random(seed)
    base = make_corpus(seed, parts).split(b" ")
    return b"".join(rng.choice(_PIECES) if rng.random() < 0.3 else piece + rng.choice([b" ", b""])
                    for piece in base)


CORPUS = mixed_corpus(3, 6000)


def cuts_by_size(text, rng, smallest, largest):
    """Chunk ends after random sizes from smallest to largest."""
    ends, at = [], 0
    while at < len(text):
        at += rng.randint(smallest, largest)
        ends.append(at)
    return ends


def cuts_inside(text, rng):
    """Chunk ends just after bytes of whitespace or of multi-byte UTF-8: in
    runs of whitespace, in characters and separators."""
    inside = [i for i in range(1, len(text)) if text[i - 1] >= 0x80 or text[i - 1] in b" \t\n\r\v\f"]
    return sorted(rng.sample(inside, len(inside) // 3)) + [len(text)]


def fed(text, ends, rule, native=None):
    tally = cf.Tally(words=rule, keep_empty=True)
    if native is not None:
        tally._native = native
    start = 0
    for end in ends:
        tally.feed(text[start:end])
        start = end
    return tally.counts()


def items(counts):
    return list(counts.items())


@pytest.mark.parametrize("rule", RULES)
def test_any_chunking_gives_the_table_of_the_whole(rule):
    whole = items(cf.count_text(CORPUS, words=rule, keep_empty=True))
    for seed in range(4):
        rng = random.Random(seed)
        for ends in (cuts_by_size(CORPUS, rng, 1, 1), cuts_by_size(CORPUS, rng, 1, 9),
                     cuts_by_size(CORPUS, rng, 50, 5000), cuts_inside(CORPUS, rng)):
            assert items(fed(CORPUS, ends, rule)) == whole, (rule, seed, ends[:10])


@pytest.mark.parametrize("rule", RULES)
def test_chunks_of_up_to_a_megabyte(rule):
    text = mixed_corpus(5, 300000)
    rng = random.Random(5)
    ends = cuts_by_size(text, rng, 1 << 19, 1 << 20)
    assert len(ends) > 2
    assert items(fed(text, ends, rule)) == items(cf.count_text(text, words=rule, keep_empty=True))


@pytest.mark.parametrize("rule", RULES)
def test_counts_taken_into_totals_stay_exact(rule):
    # The C counts are taken into 64-bit totals every 2 GiB; every 64 bytes
    # here, and chunks longer than that are counted in parts cut at tokens.
    rng = random.Random(9)
    ends = cuts_by_size(CORPUS, rng, 1, 3000)
    native = cf._native.Tally(rule, take_bytes=64)
    assert items(fed(CORPUS, ends, rule, native)) == items(cf.count_text(CORPUS, words=rule, keep_empty=True))


@pytest.mark.parametrize("rule, token, bound", [
    ("ascii", b"a" * 1000, 101),
    ("ascii", b"\xe3\x80" * 1000, 101),
    ("unicode", "\u00e9".encode() * 1000, 398),
    ("unicode", b"\xe2\x80" * 1000, 398),
], ids=["ascii", "ascii-separator-heads", "unicode", "unicode-separator-heads"])
def test_an_overlong_token_is_carried_as_its_head(rule, token, bound):
    if rule == "unicode" and not cf.HAS_UNICODE:
        pytest.skip("this build has no Unicode mode")
    tally = cf.Tally(words=rule)
    most = 0
    for _ in range(50):
        for at in range(0, len(token), 7):
            tally.feed(token[at:at + 7])
            most = max(most, tally._native.carried())
    assert most <= bound
    tally.feed(b" end")
    whole = cf.count_text(token * 50 + b" end", words=rule)
    assert items(tally.counts()) == items(whole)


def test_str_chunks_are_utf8_and_the_tally_ends_with_counts():
    tally = cf.Tally(words="ascii")
    for chunk in ["caf", "\u00e9 caf\udce9 ", b"x", bytearray(b"y "), memoryview(b"-x y!-")[1:]]:
        tally.feed(chunk)
    expected = [("caf\u00e9", 1), ("caf\udce9", 1), ("xy", 1), ("x", 1), ("y", 1)]
    assert items(tally.counts()) == expected
    assert items(tally.counts()) == expected
    with pytest.raises(ValueError, match=r"^the tally is finished: counts\(\) was called$"):
        tally.feed(b"more")
    assert items(cf.Tally().counts()) == []


@pytest.mark.parametrize("options", [{}, {"exact_stop_words": True}, {"keep_empty": True},
                                     {"words": "ascii", "exact_stop_words": True, "keep_empty": True}])
def test_stop_words_as_count_file_applies_them(options, write):
    path = write("in.txt", CORPUS)
    stop = write("stop.txt", b"The lamp, caf\xc3\xa9 ...\n")
    tally = cf.Tally(stop_words=stop, **options)
    for at in range(0, len(CORPUS), 1000):
        tally.feed(CORPUS[at:at + 1000])
    expected = items(cf.count_file(path, stop_words=stop, **options))
    assert items(tally.counts()) == expected
    with open(path, "rb") as file:
        assert items(cf.count_stream(file, stop_words=stop, **options)) == expected


def test_wrong_chunks_and_arguments_raise():
    tally = cf.Tally()
    for chunk in (5, None, ["a"]):
        with pytest.raises(TypeError):
            tally.feed(chunk)
    tally.feed(b"a")
    assert items(tally.counts()) == [("a", 1)]
    with pytest.raises(ValueError, match="words must be"):
        cf.Tally(words="latin")
    with pytest.raises(FileNotFoundError):
        cf.Tally(stop_words="/nonexistent/stop.txt")


# ---- count_stream ----


class ShortReads:
    """A file object that gives 1 to 17 bytes a read, by read(), and by
    readinto() too unless told not to."""

    def __init__(self, data, seed, readinto=True):
        self._data = data
        self._at = 0
        self._rng = random.Random(seed)
        if readinto:
            self.readinto = self._readinto

    def read(self, size):
        chunk = self._data[self._at:self._at + min(size, self._rng.randint(1, 17))]
        self._at += len(chunk)
        return chunk

    def _readinto(self, buffer):
        n = min(len(buffer), self._rng.randint(1, 17), len(self._data) - self._at)
        buffer[:n] = self._data[self._at:self._at + n]
        self._at += n
        return n


class ReadOnly:
    """A file object with read() alone, which returns what it pleases."""

    def __init__(self, chunks):
        self._chunks = list(chunks)

    def read(self, size=-1):
        del size
        return self._chunks.pop(0) if self._chunks else b""


def test_count_stream_takes_any_file_object(write):
    path = write("in.txt", CORPUS)
    expected = items(cf.count_file(path))
    with open(path, "rb") as file:
        assert items(cf.count_stream(file)) == expected
    with open(path, encoding="utf-8", errors="surrogateescape") as file:
        assert items(cf.count_stream(file)) == expected
    assert items(cf.count_stream(io.BytesIO(CORPUS))) == expected
    assert items(cf.count_stream(ShortReads(CORPUS, 1))) == expected
    chunks = [CORPUS[i:i + 13] for i in range(0, len(CORPUS), 13)]
    assert items(cf.count_stream(ReadOnly(chunks))) == expected
    assert items(cf.count_stream(ReadOnly([bytearray(b"a b"), "\u00e9 a"]), words="ascii")) == \
        [("a", 2), ("b\u00e9", 1)]
    assert items(cf.count_stream(io.StringIO("The lamp the"))) == [("the", 2), ("lamp", 1)]
    assert items(cf.count_stream(io.BytesIO(b""))) == []


def test_count_stream_reads_a_socket():
    reader, writer = socket.socketpair()

    def send():
        with writer:
            for at in range(0, len(CORPUS), 4093):
                writer.sendall(CORPUS[at:at + 4093])

    sender = threading.Thread(target=send)
    sender.start()
    with reader, reader.makefile("rb") as file:
        counts = cf.count_stream(file)
    sender.join()
    assert items(counts) == items(cf.count_text(CORPUS))


def gzip_members(data):
    return gzip.compress(data[:1000], 1) + gzip.compress(data[1000:], 9)


# The formats by the compressors of Python's library, in several members,
# streams or frames, and each one's answer to a truncated input.
COMPRESSED = [
    ("gzip", gzip_members),
    ("bzip2", lambda data: bz2.compress(data[:5000]) + bz2.compress(data[5000:])),
    ("xz", lambda data: lzma.compress(data[:5000]) + b"\0" * 8 + lzma.compress(data[5000:])),
]


@pytest.mark.parametrize("form, compress", COMPRESSED)
def test_compressed_streams_are_counted_as_their_text(form, compress, write):
    plain = write("plain.txt", CORPUS)
    data = compress(CORPUS)
    packed = write("notes.txt", data)  # known by its bytes, not its name
    expected = items(cf.count_file(plain))
    with open(packed, "rb") as file:
        assert items(cf.count_stream(file)) == expected
    assert items(cf.count_stream(ShortReads(data, 2))) == expected
    assert items(cf.count_stream(ShortReads(data, 3, readinto=False))) == expected
    assert items(cf.count_stream(io.BytesIO(data), decompress=False)) == items(cf.count_text(data))
    for cut in (len(data) - 1, len(data) // 2, 12):
        with pytest.raises(ValueError, match=r"^%s: unexpected end of data$" % form):
            cf.count_stream(io.BytesIO(data[:cut]))
    with open(packed, "rb+") as file:
        file.truncate(len(data) - 2)
    with open(packed, "rb") as file, pytest.raises(ValueError) as raised:
        cf.count_stream(file)
    assert str(raised.value) == "%s: %s: unexpected end of data" % (packed, form)


@pytest.mark.parametrize("form, compress", COMPRESSED)
def test_text_comes_out_in_bounded_pieces(form, compress):
    # A small input that decompresses a thousandfold is counted as it
    # grows, never held whole.
    from compt_frequence import _streams

    data = compress(b" " * 50_000_000 + b"x")
    pieces = [len(piece) for piece in _streams._decompressed(iter([data]), None)]
    assert (sum(pieces), max(pieces)) == (50_000_001, _streams._READ_BYTES), form


def test_gzip_open_equals_count_file(tmp_path):
    plain = REPO / "src" / "quorp.txt"
    packed = tmp_path / "quorp.txt.gz"
    with open(plain, "rb") as source, gzip.open(packed, "wb") as target:
        shutil.copyfileobj(source, target)
    with gzip.open(packed) as file:
        assert items(cf.count_stream(file)) == items(cf.count_file(plain))
    with open(packed, "rb") as file:
        assert items(cf.count_stream(file)) == items(cf.count_file(plain))


def test_corrupt_input_raises_naming_the_format():
    data = gzip.compress(CORPUS)
    flipped = bytearray(data)
    flipped[len(data) // 2] ^= 0xFF
    with pytest.raises(ValueError, match=r"^gzip: "):
        cf.count_stream(io.BytesIO(bytes(flipped)))
    bad_crc = bytearray(data)
    bad_crc[-6] ^= 1
    with pytest.raises(ValueError, match=r"^gzip: .*incorrect data check"):
        cf.count_stream(io.BytesIO(bytes(bad_crc)))
    with pytest.raises(ValueError, match=r"^gzip: "):
        cf.count_stream(io.BytesIO(data + b"trailing garbage"))
    with pytest.raises(ValueError, match=r"^xz: "):
        cf.count_stream(io.BytesIO(lzma.compress(CORPUS)[:20] + b"\xff" * 200))


def test_text_that_only_looks_compressed_is_text():
    for text in (b"BZh9 is a word", b"\x1f\x8b", b"\xfd7zX", b"(\xb5/"):
        assert items(cf.count_stream(io.BytesIO(text), words="ascii")) == \
            items(cf.count_text(text, words="ascii")), text


@pytest.mark.skipif(shutil.which("zstd") is None, reason="no zstd command")
def test_zstd_frames(tmp_path):
    plain = tmp_path / "a.txt"
    plain.write_bytes(CORPUS)
    data = b"".join(subprocess.run(["zstd", "-q", "-c", "-%d" % level, str(plain)], stdout=subprocess.PIPE,
                                   check=True).stdout for level in (1, 19))
    try:
        import zstandard  # noqa: F401
    except ImportError:
        with pytest.raises(ValueError, match=r"^zstd: this Python has no zstd decompressor"):
            cf.count_stream(io.BytesIO(data))
    else:
        assert items(cf.count_stream(io.BytesIO(data))) == items(cf.count_text(CORPUS * 2))
    assert items(cf.count_stream(io.BytesIO(data), decompress=False)) == items(cf.count_text(data))


class Failing(io.RawIOBase):
    def readable(self):
        return True

    def __init__(self):
        self.reads = 0

    def readinto(self, buffer):
        self.reads += 1
        if self.reads == 3:
            raise ConnectionResetError("the peer went away")
        buffer[:4] = b"abc "
        return 4


def test_failures_of_the_file_object_propagate():
    with pytest.raises(ConnectionResetError, match="the peer went away"):
        cf.count_stream(Failing())
    with pytest.raises(TypeError, match=r"^count_stream\(\) takes a file object, not int$"):
        cf.count_stream(5)
    with pytest.raises(TypeError, match=r"^count_stream: read\(\) returned int, not bytes or str$"):
        cf.count_stream(ReadOnly([b"a", 5]))
    with pytest.raises(BlockingIOError):
        cf.count_stream(ReadOnly([None]))


# ---- count_file and count_files ----


def library_decompresses(form, compress, tmp_path):
    """Whether the C library decompresses the format: until it does, it
    counts the bytes as they are, and the tests of its decompression wait."""
    path = tmp_path / "probe"
    path.write_bytes(compress(b"probe " * 2000))
    try:
        return cf.count_file(path) != cf.count_file(path, decompress=False)
    except ValueError:  # a build without the format's library
        return False


@pytest.mark.parametrize("form, compress", COMPRESSED)
def test_files_are_decompressed_by_their_bytes(form, compress, write, tmp_path):
    data = compress(CORPUS)
    packed = write("notes.txt", data)
    # Counted as they are on request, whatever the library can do.
    assert items(cf.count_file(packed, decompress=False)) == items(cf.count_text(data))
    assert items(cf.count_files([packed], decompress=False)) == items(cf.count_text(data))
    if not library_decompresses(form, compress, tmp_path):
        pytest.skip("this library counts %s files as they are" % form)
    plain = write("plain.txt", CORPUS)
    assert items(cf.count_file(packed)) == items(cf.count_file(plain))
    for jobs in (1, 4):
        assert items(cf.count_files([packed, plain, packed], jobs=jobs)) == \
            items(cf.count_files([plain, plain, plain], jobs=jobs))
    truncated = write("cut.txt", data[:len(data) // 2])
    for call in (cf.count_file, lambda name: cf.count_files([plain, name])):
        with pytest.raises(ValueError, match=r"^%s: %s: " % (truncated, form)):
            call(truncated)


@pytest.mark.parametrize("options", [{}, {"stop_words": "stop", "exact_stop_words": True}])
def test_compressed_files_past_the_c_counts_are_counted_again_as_streams(options, write, monkeypatch):
    # As test_counting's recount by ranges: the native calls are made to
    # overflow, and a recount by ranges of the compressed bytes would give
    # their words.
    plain = write("plain.txt", CORPUS)
    packed = write("packed.txt", gzip_members(CORPUS))
    if options:
        options = dict(options, stop_words=write("stop.txt", b"The lamp, caf\xc3\xa9\n"))
    expected = [items(cf.count_files([plain] * 3, jobs=2, **options)), items(cf.count_file(plain, **options))]

    def overflowing(call):
        def overflow(files, *args):
            if files == options.get("stop_words"):
                return call(files, *args)
            raise OverflowError("a count of one table would pass 2147483647")
        return overflow

    monkeypatch.setattr(cf._native, "count_files", overflowing(cf._native.count_files))
    monkeypatch.setattr(cf._native, "count_file", overflowing(cf._native.count_file))
    monkeypatch.setattr(cf._ranges, "EXACT_RANGE", 1000)
    assert [items(cf.count_files([plain, packed, plain], jobs=2, **options)),
            items(cf.count_file(packed, **options))] == expected


def test_a_text_named_like_a_compressed_file_is_text(write):
    path = write("x.gz", b"The lamp the\n")
    assert items(cf.count_file(path)) == items(cf.count_files([path])) == [("the", 2), ("lamp", 1)]


# ---- count_lines ----


@pytest.mark.parametrize("rule", RULES)
def test_each_line_is_a_text_of_its_own(rule):
    lines = CORPUS.split(b"\n")
    expected = cf.Counts()
    for line in lines:
        expected.update(cf.count_text(line, words=rule, keep_empty=True))
    mixed = [line.decode("utf-8", "surrogateescape") if i % 2 else line for i, line in enumerate(lines)]
    assert items(cf.count_lines(iter(mixed), words=rule, keep_empty=True)) == items(expected)


def test_no_token_spans_two_items():
    assert items(cf.count_lines(["ab", "cd", b"x\xe3\x80", b"\x80y", "a", ""], words="ascii")) == \
        [("ab", 1), ("cd", 1), ("x\udce3\udc80", 1), ("\udc80y", 1), ("a", 1)]
    assert items(cf.count_lines([])) == []


def test_lines_of_a_dataframe_column():
    pandas = pytest.importorskip("pandas")
    column = pandas.DataFrame({"text": ["The lamp", "the LENS", "lamp"]})["text"]
    assert items(cf.count_lines(column)) == [("the", 2), ("lamp", 2), ("lens", 1)]


def test_wrong_lines_raise():
    with pytest.raises(TypeError, match=r"^count_lines: an item is bytes or str, not float$"):
        cf.count_lines(["a", 1.5])

    def broken():
        yield "a"
        raise KeyError("lost")

    with pytest.raises(KeyError, match="lost"):
        cf.count_lines(broken())


# ---- The GIL ----

# With the switch interval out of reach, a thread that held the GIL while
# it counts would end its count before the main thread runs again.
@pytest.mark.parametrize("how", ["feed", "lines"])
def test_the_gil_is_released_while_a_large_chunk_is_counted(how):
    chunk = b"the lamp " * (20 << 20)
    started = threading.Event()
    done, counts = [], []

    def count():
        tally = cf.Tally(words="ascii")
        started.set()
        if how == "feed":
            tally.feed(chunk)
        else:
            tally._native.add_texts([chunk])
        done.append(True)  # before counts(), which releases the GIL too
        counts.append(tally.counts())

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        thread = threading.Thread(target=count)
        thread.start()
        started.wait()
        seen_running = not done
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert seen_running
    assert items(counts[0]) == [("the", 20 << 20), ("lamp", 20 << 20)]
