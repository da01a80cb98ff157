#!/usr/bin/python3
"""cf-count's formats, selection, totals and merging, through the built
program: each format read back by Python's own csv and json readers, and
every table held against a model of the byte rule (--ascii) written here
in Python.

Usage: cf_count_analysis_test.py CF_COUNT [unittest arguments]
"""
import csv
import io
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest
from collections import Counter

CF = None  # the program under test, from the command line
PUNCT = set(b'!"#$%&\'()*+,-./:;<=>?@[\\]^_`{|}~')
FORMATS = ["plain", "tsv", "csv", "json", "jsonl"]
INT64_MAX = 2**63 - 1


def model_words(data):
    """The words of `data` as cf-count makes them, one per token."""
    for token in re.split(rb"[ \t\n\v\f\r]+", data):
        if not token:
            continue
        word = token[:99].split(b"\0")[0].lower()
        if word and word[0] in PUNCT:
            word = word[1:]
        for _ in range(2):
            if word and word[-1] in PUNCT:
                word = word[:-1]
        yield word


def model(counts, stop=b"", keep_empty=False, min_count=1, order="count", top=None):
    """The (word, count) pairs cf-count prints for a Counter kept in order of
    first occurrence."""
    stop_words = set(model_words(stop))
    records = [(w, c) for w, c in counts.items()
               if c > 0 and c >= min_count and w not in stop_words and (w or keep_empty)]
    if order == "count":
        records.sort(key=lambda r: (-r[1], r[0]))
    elif order == "word":
        records.sort(key=lambda r: r[0])
    return records if top is None else records[:top]


def plain(records, separator=b" "):
    return b"".join(w + separator + str(c).encode() + b"\n" for w, c in records)


def from_json_text(text):
    return [(o["word"].encode("utf-8", "surrogateescape"), o["count"]) for o in text]


def read_back(fmt, out):
    """The (word, count) pairs of an output, read by an independent reader."""
    if fmt in ("plain", "tsv"):
        sep = b" " if fmt == "plain" else b"\t"
        return [(w, int(c)) for w, c in (line.rsplit(sep, 1) for line in out.split(b"\n")[:-1])]
    if fmt == "csv":
        text = io.TextIOWrapper(io.BytesIO(out), encoding="utf-8", errors="surrogateescape", newline="")
        rows = list(csv.reader(text))
        assert rows[0] == ["word", "count"], rows[0]
        return [(w.encode("utf-8", "surrogateescape"), int(c)) for w, c in rows[1:]]
    text = out.decode("utf-8")  # strict: JSON output is valid UTF-8 alone
    if fmt == "json":
        return from_json_text(json.loads(text))
    return from_json_text(json.loads(line) for line in text.split("\n")[:-1])


# Tokens that put every format to the test: commas, quotes, backslashes,
# control bytes, valid and invalid UTF-8, a character cut at byte 99, and
# tokens that make the empty word.
TRICKY = [b"plain", b"Comma,inside", b'"quoted"', b'say"what', b'a""b', b"back\\slash", b"ctl\x01\x1fx",
          b"del\x7f", b"caf\xc3\xa9", b"\xe2\x82\xac", b"\xf0\x9f\x98\x80", b"stray\xff\xfe",
          b"\xc3", b"\xed\xa0\x80", b"\xc0\xaf", b"\xf4\x90\x80\x80", b"x" * 98 + b"\xc3\xa9",
          b"--", b"!", b"[x", b"{y", b"word,count", b"\xdc\x80", b"nul\0cut"]


def corpus_of(rng, tokens, size):
    return b"".join(rng.choice(tokens) + rng.choice([b" ", b"\n", b"\t", b"\r\n", b"\v\f"]) for _ in range(size))


class Program(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return name

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_cf(self, *args, stdin=b""):
        # The model is the byte rule's; a later -u overrides it.
        done = subprocess.run([CF, "--ascii", *args], input=stdin, cwd=self.dir, capture_output=True, timeout=60)
        return done.stdout, done.stderr, done.returncode

    def ok(self, *args, stdin=b""):
        out, err, status = self.run_cf(*args, stdin=stdin)
        self.assertEqual((err, status), (b"", 0), args)
        return out

    def fails(self, args, err, status=1, stdin=b""):
        self.assertEqual(self.run_cf(*args, stdin=stdin), (b"", err, status), args)


class Formats(Program):
    def test_exact_layout(self):
        self.write("in.txt", b'Lamp the lamp, "a,b"c !! x\xff\n')
        cases = {
            "plain": b'lamp 2\na,b"c 1\nthe 1\nx\xff 1\n',
            "tsv": b'lamp\t2\na,b"c\t1\nthe\t1\nx\xff\t1\n',
            "csv": b'word,count\r\nlamp,2\r\n"a,b""c",1\r\nthe,1\r\nx\xff,1\r\n',
            "json": b'[\n  {"word": "lamp", "count": 2},\n  {"word": "a,b\\"c", "count": 1},\n'
                    b'  {"word": "the", "count": 1},\n  {"word": "x\\udcff", "count": 1}\n]\n',
            "jsonl": b'{"word": "lamp", "count": 2}\n{"word": "a,b\\"c", "count": 1}\n'
                     b'{"word": "the", "count": 1}\n{"word": "x\\udcff", "count": 1}\n',
        }
        for fmt, expected in cases.items():
            with self.subTest(fmt):
                self.assertEqual(self.ok("--format=" + fmt, "in.txt"), expected)
        self.assertEqual(self.ok("--tsv", "in.txt"), cases["tsv"])

    def test_nothing_to_print(self):
        expected = {"plain": b"", "tsv": b"", "csv": b"word,count\r\n", "json": b"[\n]\n", "jsonl": b""}
        for fmt in FORMATS:
            with self.subTest(fmt):
                self.assertEqual(self.ok("--format", fmt, stdin=b"!! --"), expected[fmt])
                self.assertEqual(json.loads(expected[fmt] or b"[]"), []) if fmt == "json" else None

    def test_independent_readers_get_every_word_back(self):
        rng = random.Random(7)
        data = corpus_of(rng, TRICKY, 3000)
        self.write("in.txt", data)
        for keep in ([], ["--keep-empty"]):
            expected = model(Counter(model_words(data)), keep_empty=bool(keep))
            self.assertTrue(any(w == b"" for w, _ in expected) == bool(keep))
            for fmt in FORMATS:
                with self.subTest(fmt=fmt, keep=keep):
                    self.assertEqual(read_back(fmt, self.ok("--format=" + fmt, *keep, "in.txt")), expected)

    def test_json_escapes_exactly_what_is_not_utf8(self):
        """Python's strict decoder takes the output, and finds in it the
        text that decoding each word gives: valid UTF-8 as characters, every
        other byte as the surrogate that stands for it."""
        rng = random.Random(8)
        alphabet = list(range(0x80, 0x100)) + [0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4] * 8 + [ord("a")] * 20
        words = [bytes([b]) + b"w" + bytes([b]) for b in range(256) if b not in b" \t\n\v\f\r\0"]
        words += [bytes(rng.choice(alphabet) for _ in range(rng.randint(1, 6))) for _ in range(3000)]
        data = b" ".join(b"w" + w for w in words) + b"\n"
        self.write("in.txt", data)
        expected = model(Counter(model_words(data)))
        out = self.ok("--format=json", "in.txt")
        self.assertEqual(read_back("json", out), expected)
        self.assertEqual([o["word"] for o in json.loads(out.decode("utf-8"))],
                         [w.decode("utf-8", "surrogateescape") for w, _ in expected])
        self.assertNotIn(b"\\u00ff", out)


class Merge(Program):
    def test_round_trip_of_every_format(self):
        rng = random.Random(11)
        a = self.write("a.txt", corpus_of(rng, TRICKY, 500))
        b = self.write("b.txt", corpus_of(rng, TRICKY + [b"other", b"Plain"], 500))
        for keep in ([], ["--keep-empty"]):
            direct = self.ok(*keep, a, b)
            for fmt in FORMATS:
                with self.subTest(fmt=fmt, keep=keep):
                    self.write("A", self.ok(*keep, "--format=" + fmt, a))
                    self.write("B", self.ok(*keep, "--format=" + fmt, b))
                    self.assertEqual(self.ok(*keep, "--merge", "A", "B"), direct)
                    self.assertEqual(self.ok(*keep, "--merge", "--format=" + fmt, "A", "B"),
                                     self.ok(*keep, "--format=" + fmt, a, b))

    def test_against_the_model(self):
        rng = random.Random(5)
        vocabulary = [b"w%d" % i for i in range(300)] + TRICKY
        for trial in range(12):
            parts = [corpus_of(rng, vocabulary, rng.randint(0, 800)) for _ in range(rng.randint(1, 4))]
            saved = []
            counts = Counter()  # in order of first appearance in the saved files
            for i, part in enumerate(parts):
                name = self.write("p%d.txt" % i, part)
                fmt = rng.choice(FORMATS)
                saved.append(self.write("s%d" % i, self.ok("--keep-empty", "--format=" + fmt, name)))
                counts.update(dict(model(Counter(model_words(part)), keep_empty=True)))
            order = rng.choice(["count", "word", "first"])
            min_count = rng.choice([0, 1, 2, 5])
            top = rng.choice([None, 0, 3, 50])
            keep = rng.random() < 0.5
            args = ["--merge", "--sort=" + order, "--min-count=%d" % min_count]
            args += ["-n", str(top)] if top is not None else []
            args += ["--keep-empty"] if keep else []
            with self.subTest(trial=trial, args=args):
                expected = model(counts, keep_empty=keep, min_count=min_count, order=order, top=top)
                self.assertEqual(self.ok(*args, *saved), plain(expected))

    def test_inputs_of_several_blocks(self):
        """Lines across the reader's 1 MiB blocks, and a table that grows
        many times over."""
        rng = random.Random(4)
        counts = Counter()
        for i in range(170000):
            counts[b"w%d" % rng.randrange(140000) + b"x" * rng.randrange(12)] += rng.randrange(1, 9)
        lines = list(counts.items())
        self.write("A", plain(lines))
        self.write("B", b"[\n" + b",\n".join(b'{"word": "%s", "count": %d}' % r for r in lines) + b"\n]\n")
        self.write("C", b"word,count\r\n" + b"".join(b"%s,%d\r\n" % r for r in lines))
        self.assertGreater(os.path.getsize(self.path("A")), 2**21)
        doubled = [(w, 3 * c) for w, c in lines]
        self.assertEqual(self.ok("--merge", "--sort=first", "A", "B", "-", stdin=self.read("C")),
                         plain(doubled))
        self.assertEqual(self.ok("--merge", "A", "C", "B"), plain(model(Counter(dict(doubled)))))

    def test_order_of_first_appearance_across_inputs(self):
        self.write("A", b"b 1\na 5\n")
        self.write("B", b'[{"count": 2, "word": "c"}, {"word": "a", "count": 1}]')
        self.write("C", b"word,count\nd,1\nb,9\n")
        self.assertEqual(self.ok("--merge", "--sort=first", "A", "B", "C"), b"b 10\na 6\nc 2\nd 1\n")
        self.assertEqual(self.ok("--merge", "A", "-", "C", stdin=b'{"word":"c","count":7}\n'),
                         b"b 10\nc 7\na 5\nd 1\n")

    def test_results_file_of_the_batch_program_and_mixed_separators(self):
        self.write("output.txt", b" 4\nlamp 2\n\t3\nb\t1\n")
        self.assertEqual(self.ok("--merge", "--keep-empty", "output.txt"), b" 7\nlamp 2\nb 1\n")
        self.assertEqual(self.ok("--merge", "output.txt"), b"lamp 2\nb 1\n")

    def test_counts_past_the_tables_int(self):
        big = 2**62
        self.write("A", b"w %d\nx 2147483647\n" % big)
        self.write("B", b'{"word": "w", "count": %d}\n{"word": "x", "count": 1}\n' % (big - 2))
        self.write("C", b"word,count\r\nw,1\r\n")
        self.assertEqual(self.ok("--merge", "A", "B", "C"), b"w %d\nx 2147483648\n" % INT64_MAX)
        a, b = os.path.getsize(self.path("A")), os.path.getsize(self.path("B"))
        self.assertEqual(self.ok("--merge", "--summary", "A", "B"),
                         b"%d 2 %3d A\n%d 2 %3d B\n%d 2 %d total\n" % (
                             big + 2**31 - 1, a, big - 1, b, 2 * big + 2**31 - 2, a + b))
        self.fails(["--merge", "A", "B", "C", "A"], b"cf-count: A:1: count of the word adds up past "
                   b"9223372036854775807\n")
        self.write("D", b"p %d\nq %d\n" % (INT64_MAX, INT64_MAX))
        self.assertEqual(self.ok("--merge", "--summary", "D", "A"),
                         b"%d 2 %d D\n%20d 2 %2d A\n%d 4 %d total\n" % (
                             2 * INT64_MAX, os.path.getsize(self.path("D")), big + 2**31 - 1, a,
                             2 * INT64_MAX + big + 2**31 - 1, os.path.getsize(self.path("D")) + a))
        self.fails(["--merge", "--summary", "A", "B", "C", "A"], b"cf-count: A:1: count of the word adds up "
                   b"past 9223372036854775807\n")

    def test_malformed_inputs(self):
        long_word = b"x" * 100
        cases = [
            (b"a 1\nb\n", b"2: no count at the end of the line"),
            (b"a 1\n\n", b"2: no count at the end of the line"),
            (b"a 1\nb x1\n", b"2: no blank or tab before the count"),
            (b"12\n", b"1: no blank or tab before the count"),
            (b"a 1\nb -1\n", b"2: no blank or tab before the count"),
            (b"a  b 1\n", b"1: word holds whitespace or a NUL byte"),
            (b"a\0b 1\n", b"1: word holds whitespace or a NUL byte"),
            (b"a\x0bb 1\n", b"1: word holds whitespace or a NUL byte"),
            (long_word + b" 1\n", b"1: word longer than 99 bytes"),
            (b"a 1\n" + b"y" * 5000 + b" 1\n", b"2: word longer than 99 bytes"),
            (b"a 9223372036854775808\n", b"1: count larger than 9223372036854775807"),
            (b"a 99999999999999999999999\n", b"1: count larger than 9223372036854775807"),
            (b"a 1\r\n", b"1: no count at the end of the line"),
            (b"a 9223372036854775807\nb 1\na 1\n", b"3: count of the word adds up past 9223372036854775807"),
            (b"word,count\r\n\"a,1\r\n", b"2: no closing quote"),
            (b"word,count\na\"b,1\n", b"2: quote inside an unquoted word"),
            (b"word,count\n\"a\"b,1\n", b"2: no comma before the count"),
            (b"word,count\na;1\n", b"2: no comma before the count"),
            (b"word,count\na,1.5\n", b"2: count is not a whole number"),
            (b"word,count\na,\n", b"2: count is not a whole number"),
            (b"word,count\n" + long_word + b",1\n", b"2: word longer than 99 bytes"),
            (b"word,count\n\"a  b\",1\n", b"2: word holds whitespace or a NUL byte"),
            (b'[\n{"word": "a", "count": 1}\n{"word": "b", "count": 1}]', b"3: expected ',' or ']'"),
            (b'[{"word": "a", "count": 1}', b"1: expected ',' or ']'"),
            (b'[{"word": "a", "count": 1}] x', b"1: text after the end of the array"),
            (b'[{"word": "a"}]', b"1: no \"count\" in the object"),
            (b'[{"count": 1}]', b"1: no \"word\" in the object"),
            (b'[{"word": "a", "word": "b", "count": 1}]', b"1: \"word\" given twice"),
            (b'[{"word": "a", "count": 1, "n": 2}]', b"1: key other than \"word\" and \"count\""),
            (b'[{"word": "a", "count": -1}]', b"1: count is not a whole number"),
            (b'[{"word": "a", "count": 1.0}]', b"1: count is not a whole number"),
            (b'[{"word": "a", "count": 1e3}]', b"1: count is not a whole number"),
            (b'[{"word": "a", "count": "1"}]', b"1: count is not a whole number"),
            (b'[{"word": 1, "count": 1}]', b"1: expected '\"'"),
            (b'[{"word": "a\\u0000", "count": 1}]', b"1: word holds whitespace or a NUL byte"),
            (b'[{"word": "a\\u0020\\u0020b", "count": 1}]', b"1: word holds whitespace or a NUL byte"),
            (b'[{"word": "\\ud800", "count": 1}]', b"1: lone surrogate"),
            (b'[{"word": "\\udc7f", "count": 1}]', b"1: lone surrogate"),
            (b'[{"word": "\\u12g4", "count": 1}]', b"1: bad \\u escape"),
            (b'[{"word": "\\x", "count": 1}]', b"1: unknown escape"),
            (b'[{"word": "a\x01", "count": 1}]', b"1: control byte in a string"),
            (b'[{"word": "' + long_word + b'", "count": 1}]', b"1: word longer than 99 bytes"),
            (b'[{"word": "a", "count": 1}\n\n, 7]', b"3: expected '{'"),
            (b'\n\n{"word": "a", "count": 1}\n{"word": "b", "count": x}\n', b"4: count is not a whole number"),
            (b'{"word": "a", "count": 1} {"word": "b", "count": 1}\n', b"1: text after the object on its line"),
            (b'{"word": "a", "count": 1}\n{"word": "b\n', b"2: no closing quote"),
        ]
        for data, reason in cases:
            with self.subTest(data=data[:60]):
                self.write("bad", data)
                self.write("good", b"z 1\n")
                self.fails(["--merge", "good", "bad", "good"], b"cf-count: bad:" + reason + b"\n")
        self.fails(["--merge", "-"], b"cf-count: standard input:1: no count at the end of the line\n",
                   stdin=b"x\n")
        # Names are quoted as in every other message: a colon in one must not
        # pass for the line's.
        self.write("a:2", b"x\n")
        self.fails(["--merge", "a:2"], b"cf-count: 'a:2':1: no count at the end of the line\n")

    def test_plain_lines_that_look_like_other_formats(self):
        """The first line tells the format: a plain line always ends with
        its count's digits."""
        self.write("A", b"[x 2\n{y 1\n")
        self.write("B", b"word,count 5\n")
        self.write("C", b"{z 3")
        self.assertEqual(self.ok("--merge", "A", "B", "C"), b"word,count 5\n{z 3\n[x 2\n{y 1\n")

    def test_lenient_where_nothing_is_lost(self):
        """Leading zeros, a last line without its line feed, JSON's own
        escapes and blanks: all mean one thing."""
        self.write("A", b"a 007\nb 1")
        self.write("B", b'\n\r\n [ {"word" : "\\u0061", "count":2 } ,{"count":1,"word":"\\ud83d\\ude00\\/"}]\n\n')
        self.assertEqual(self.ok("--merge", "A", "B"), b"a 9\nb 1\n\xf0\x9f\x98\x80/ 1\n")

    def test_progress_line(self):
        self.write("A", b"a 1\n" * 10)
        out, err, status = self.run_cf("--progress", "--merge", "A")
        self.assertEqual((out, status), (b"a 10\n", 0))
        self.assertRegex(err, rb"^\rcf-count: 40 B of 40 B \(100%\), [^\r]*/s\r +\r$")
        out, err, status = self.run_cf("--progress", "--merge", "A", "-", stdin=b"x\n")
        self.assertEqual((out, status), (b"", 1))
        self.assertRegex(err, rb"\r +\rcf-count: standard input:1: no count at the end of the line\n$")

    def test_missing_and_unreadable_inputs(self):
        os.mkdir(self.path("folder"))
        self.write("A", b"a 1\n")
        self.fails(["--merge", "A", "missing"], b"cf-count: missing: No such file or directory\n")
        self.fails(["--merge", "A", "folder"], b"cf-count: folder: Is a directory\n")
        self.fails(["--merge", "-o", "out", "A", "folder"], b"cf-count: folder: Is a directory\n")
        self.assertFalse(os.path.exists(self.path("out")))


class Selection(Program):
    def test_min_count_sort_and_top_against_the_model(self):
        rng = random.Random(3)
        vocabulary = [b"w%d" % i for i in range(60)] + [b"W1", b"w2,", b"(w3)", b"!!", b"\xc3\xa9"]
        data = b" ".join(rng.choice(vocabulary) for _ in range(2000))
        self.write("in.txt", data)
        counts = Counter(model_words(data))
        for order in ("count", "word", "first"):
            for min_count in (0, 1, 30, 10**6):
                for top in (None, 0, 1, 7, 10**9):
                    args = ["--sort=" + order, "--min-count=%d" % min_count]
                    args += ["--top=%d" % top] if top is not None and top <= 2**31 - 1 else []
                    eff_top = top if top is not None and top <= 2**31 - 1 else None
                    with self.subTest(args=args):
                        expected = model(counts, min_count=min_count, order=order, top=eff_top)
                        self.assertEqual(self.ok(*args, "in.txt"), plain(expected))

    def test_top_picks_the_same_lines_as_a_full_sort(self):
        # Many ties, so that a partial sort must still break them by bytes.
        rng = random.Random(9)
        words = [b"t%03d" % i for i in range(400)]
        data = b" ".join(rng.choice(words) for _ in range(3000))
        self.write("in.txt", data)
        full = self.ok("in.txt").split(b"\n")
        for n in (1, 2, 50, 399, 400, 401):
            with self.subTest(n=n):
                self.assertEqual(self.ok("-n", str(n), "in.txt"), b"".join(l + b"\n" for l in full[:n] if l))
                by_word = self.ok("--sort=word", "in.txt").split(b"\n")
                self.assertEqual(self.ok("-n", str(n), "--sort=word", "in.txt"),
                                 b"".join(l + b"\n" for l in by_word[:n] if l))

    def test_stop_words_are_normalised(self):
        self.write("in.txt", b"The lamp, of the LENS -- and ?? " + b"x" * 120 + b"\n")
        cases = [
            (b"The\nof,\n", b"lamp 1\nlens 1\nand 1\n" + b"x" * 99 + b" 1\n"),
            (b"(LAMP)! lens", b"the 2\nof 1\nand 1\n" + b"x" * 99 + b" 1\n"),
            (b"x" * 99 + b"extra", b"the 2\nlamp 1\nof 1\nlens 1\nand 1\n"),
            (b"", b"the 2\nlamp 1\nof 1\nlens 1\nand 1\n" + b"x" * 99 + b" 1\n"),
        ]
        for stop, expected in cases:
            with self.subTest(stop=stop):
                self.write("stop.txt", stop)
                out = self.ok("-s", "stop.txt", "--sort=first", "in.txt")
                self.assertEqual(out, plain(model(Counter(model_words(self.read("in.txt"))),
                                                  stop=stop, order="first")))
                self.assertEqual(sorted(out.split(b"\n")), sorted(expected.split(b"\n")))
        # "--" in a stop list is the empty word.
        self.write("stop.txt", b"--")
        self.assertEqual(self.ok("--keep-empty", "-s", "stop.txt", "-n", "1", "in.txt"), b"the 2\n")
        self.assertEqual(self.ok("--keep-empty", "-n", "1", "in.txt"), b" 2\n")
        # Stop words apply to merged counts too.
        self.write("saved", b"The 3\nthe 2\nlamp 1\n")
        self.write("stop.txt", b"THE")
        self.assertEqual(self.ok("--merge", "-s", "stop.txt", "saved"), b"The 3\nlamp 1\n")

    def test_usage_errors(self):
        try_help = b"\nTry 'cf-count --help' for more information.\n"
        cases = [
            (["--format=xml"], b"invalid argument 'xml' for '--format' (plain, tsv, csv, json or jsonl)"),
            (["--format="], b"invalid argument '' for '--format' (plain, tsv, csv, json or jsonl)"),
            (["--sort=Count"], b"invalid argument 'Count' for '--sort' (count, word or first)"),
            (["--min-count=-1"], b"invalid minimum count: '-1'"),
            (["--min-count=9223372036854775808"], b"invalid minimum count: '9223372036854775808'"),
            (["--min-count", ""], b"invalid minimum count: ''"),
            (["--keep-empty=1"], b"option '--keep-empty' doesn't allow an argument"),
            (["--merge=1"], b"option '--merge' doesn't allow an argument"),
            (["--summary", "--format=json"], b"--summary prints plain or tsv lines only"),
            (["--s"], b"option '--s' is ambiguous; possibilities: '--stop-words' '--sort' '--summary'"),
        ]
        for args, reason in cases:
            with self.subTest(args=args):
                self.fails(args + ["missing"], b"cf-count: " + reason + try_help, status=2)
        self.fails(["--format"], b"cf-count: option '--format' requires an argument" + try_help, status=2)
        self.assertEqual(self.ok("--min-count=9223372036854775807", stdin=b"a"), b"")


class Summary(Program):
    def test_layout(self):
        self.write("a.txt", b"The lamp, the lamp -- !!\n")
        self.write("b.txt", b"x" * 12 + b"\n" * 3)
        self.assertEqual(self.ok("--summary", "a.txt", "b.txt"),
                         b"6 2 25 a.txt\n1 1 15 b.txt\n7 3 40 total\n")
        self.assertEqual(self.ok("--summary", "--tsv", "a.txt", "-", stdin=b"a " * 600),
                         b"6\t2\t25\ta.txt\n600\t1\t1200\t-\n606\t3\t1225\ttotal\n")
        self.assertEqual(self.ok("--summary", "--keep-empty", "--min-count=2", stdin=b"a " * 12),
                         b"12 1 24\n")
        self.assertEqual(self.ok("--summary", "-o", "out", "a.txt"), b"")
        self.assertEqual(self.read("out"), b"6 2 25 a.txt\n")

    def test_agrees_with_wc_and_the_table(self):
        rng = random.Random(2)
        names = []
        # wc counts words of printable characters only.
        printable = [t for t in TRICKY if all(0x20 < b < 0x7F for b in t)]
        for i in range(3):
            data = corpus_of(rng, printable + [b"w%d" % k for k in range(50)], rng.randint(0, 3000))
            names.append(self.write("f%d.txt" % i, data))
        names.append(self.write("empty.txt", b""))
        out = self.ok("--summary", "-s", self.write("stop.txt", b"W1 plain"), *names)
        wc = subprocess.run(["wc", "-w", "-c", *names], cwd=self.dir, capture_output=True, check=True,
                            env=dict(os.environ, LC_ALL="C")).stdout
        ours = [line.split() for line in out.split(b"\n")[:-1]]
        theirs = [line.split() for line in wc.split(b"\n")[:-1]]
        self.assertEqual([(t, b, n) for t, _, b, n in ours], [(w, c, n) for w, c, n in theirs])
        for (_, words, _, name) in ours[:-1]:
            lines = self.ok("-s", "stop.txt", name.decode()).count(b"\n")
            self.assertEqual(int(words), lines, name)
        self.assertEqual(int(ours[-1][1]), self.ok("-s", "stop.txt", *names).count(b"\n"))

    def test_bytes_on_threads(self):
        """Each byte once on any number of threads, from a file or a pipe,
        although a range reads on past its end to finish its last word."""
        self.write("n.txt", b"".join(b"%d\n" % i for i in range(1, 450000)))
        self.write("t.txt", b"x" * (3 << 20) + b" y")
        modes = [[]] + [[rule] for rule in ("-u", "--words=boundaries") if self.run_cf(rule)[2] == 0]
        for name, tokens in (("n.txt", 449999), ("t.txt", 2)):
            size = os.path.getsize(self.path(name))
            for mode in modes:
                for threads in ("1", "4", "8"):
                    with self.subTest(name=name, mode=mode, threads=threads):
                        args = ["--summary", "--tsv", "-j", threads, *mode]
                        line = b"%d\t%d\t%d" % (tokens, tokens, size)
                        self.assertEqual(self.ok(*args, name), line + b"\t" + name.encode() + b"\n")
                        self.assertEqual(self.ok(*args, stdin=self.read(name)), line + b"\n")

    def test_of_saved_counts(self):
        self.write("a.txt", b"The lamp, the lamp --\n")
        self.write("A", self.ok("--format=json", "a.txt"))
        self.write("B", b"lamp 5\nx 1\n")
        a, b = os.path.getsize(self.path("A")), os.path.getsize(self.path("B"))
        self.assertEqual(self.ok("--merge", "--summary", "A", "B"),
                         b" 4 2 %2d A\n 6 2 %2d B\n10 3 %d total\n" % (a, b, a + b))


if __name__ == "__main__":
    CF = os.path.abspath(sys.argv.pop(1))
    unittest.main()
