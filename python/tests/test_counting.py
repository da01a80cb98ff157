"""count_file, count_files and count_text: the words they give, their
failures, and the GIL released while they count."""

import errno
import os
import re
import subprocess
import sys
import textwrap

import pytest

import compt_frequence as cf
import compt_frequence._ranges  # noqa: F401  (cf._ranges)
from conftest import REPO, make_corpus

# Input and the table that the byte rule gives, in first-occurrence order.
WORDS = [
    (b"The lamp, the LENS and the lamp!", [("the", 3), ("lamp", 2), ("lens", 1), ("and", 1)]),
    (b"", []),
    (b" \t\n\v\f\r", []),
    (b"'hello'' \"(x)\" ..a..", [("hello", 1), ("(x", 1), (".a", 1)]),
    (b"! ... ?!? x", [("", 3), ("x", 1)]),
    (b"ab\0cd ab\0 \0", [("ab", 2), ("", 1)]),
    (b"A" * 150 + b" " + b"a" * 99 + b"z", [("a" * 99, 2)]),
    (b"\xc3\x89T\xc3\xa9 caf\xc3\xa9", [("\u00c9t\u00e9", 1), ("caf\u00e9", 1)]),
    (b"x\x1cy x\xa0y", [("x\x1cy", 1), ("x\udca0y", 1)]),
]


@pytest.mark.parametrize("text, items", WORDS)
def test_words_of_text_and_file(text, items, write):
    path = write("in.txt", text)
    assert list(cf.count_text(text, words="ascii", keep_empty=True).items()) == items
    assert list(cf.count_file(path, words="ascii", keep_empty=True).items()) == items
    assert list(cf.count_files([path], unicode=False, keep_empty=True).items()) == items
    # The empty word is left out unless asked for, as cf-count does.
    without_empty = [item for item in items if item[0] != ""]
    for counts in (cf.count_text(text, words="ascii"), cf.count_file(path, words="ascii"),
                   cf.count_files([path], words="ascii")):
        assert list(counts.items()) == without_empty


def test_text_as_str_is_its_utf8_bytes():
    assert list(cf.count_text("\u00c9t\u00e9 caf\udce9", words="ascii").items()) == [("\u00c9t\u00e9", 1),
                                                                                   ("caf\udce9", 1)]
    assert cf.count_text(bytearray(b"a a")) == {"a": 2}
    assert cf.count_text(memoryview(b"xa a")[1:]) == {"a": 2}


def test_bytes_that_are_not_utf8_stay_words_of_their_own():
    latin1 = "caf\u00e9".encode("latin-1")
    cut = b"a" * 98 + "\u00e9".encode()  # the 99-byte cut leaves half of the \u00e9
    counts = cf.count_text(b" ".join([latin1, b"caf\xc3\xa9", latin1, cut]), words="ascii")
    assert list(counts.items()) == [("caf\udce9", 2), ("caf\u00e9", 1), ("a" * 98 + "\udcc3", 1)]
    assert [word.encode("utf-8", "surrogateescape") for word in counts] == [latin1, b"caf\xc3\xa9",
                                                                          b"a" * 98 + b"\xc3"]
    assert counts[latin1] == counts["caf\udce9"] == 2
    assert b"a" * 98 + b"\xc3" in counts


def test_count_files_is_one_table_in_file_order(write):
    a = write("a.txt", b"The lamp, the LENS and the lamp!\n")
    b = write("b.txt", b"lamp post\tpost\n")
    assert list(cf.count_files([b, a]).items()) == [("lamp", 3), ("post", 2), ("the", 3), ("lens", 1),
                                                     ("and", 1)]
    assert list(cf.count_files([a, b], jobs=1).items()) == [("the", 3), ("lamp", 3), ("lens", 1), ("and", 1),
                                                             ("post", 2)]
    assert cf.count_files([]) == {}


def test_jobs_do_not_change_the_table(write):
    corpus = make_corpus(7, 40000)
    names = [write("one.txt", corpus), write("two.txt", corpus[::-1]), write("empty.txt", b"")]
    merged = cf.count_file(names[0]) + cf.count_file(names[1])
    for jobs in (1, 2, 3, 8, None):
        assert list(cf.count_files(names, jobs=jobs).items()) == list(merged.items()), jobs


# A stop-word file whose tokens are not words as written: by default each
# stands for the word it makes ("!!" for the empty word), as cf-count -s
# reads it; exact_stop_words=True compares them as written by the byte
# rule, as the batch program does.
@pytest.mark.parametrize("options, items", [
    ({}, [("lamp", 2), ("lens", 1)]),
    ({"keep_empty": True}, [("lamp", 2), ("lens", 1)]),
    ({"exact_stop_words": True}, [("the", 3), ("lamp", 2), ("lens", 1), ("and", 1)]),
    ({"exact_stop_words": True, "keep_empty": True}, [("the", 3), ("lamp", 2), ("lens", 1), ("and", 1), ("", 2)]),
])
def test_stop_words_while_counting(options, items, write):
    stop = write("stop.txt", b"The\nand,\n!!\n")
    text = b"The lamp, the LENS and the lamp! -- ..."
    corpus = write("in.txt", text)
    for counts in (cf.count_file(corpus, stop_words=stop, words="ascii", **options),
                   cf.count_files([corpus], stop_words=stop, words="ascii", **options),
                   cf.count_text(text, stop_words=stop, words="ascii", **options)):
        assert list(counts.items()) == items
    counts = cf.count_text(text, words="ascii", keep_empty=options.get("keep_empty", False))
    counts.filter_stop_words(stop, words="ascii", exact_stop_words=options.get("exact_stop_words", False))
    assert list(counts.items()) == items


def test_the_tables_of_cf_count_and_of_the_batch_program(tmp_path):
    # The sample corpus with stop words that are not all written as words
    # are: the defaults give cf-count's lines, and so does the byte rule;
    # the byte rule, keep_empty and exact_stop_words the batch program's
    # results file.
    program = os.environ.get("CF_COUNT_PROGRAM")
    if program is None:
        pytest.skip("CF_COUNT_PROGRAM does not name a built cf-count")
    batch = os.path.join(os.path.dirname(program), "compt_frequence")
    (tmp_path / "src").mkdir()
    corpus = tmp_path / "src" / "quorp.txt"
    stop = tmp_path / "src" / "stopWords.txt"
    corpus.write_bytes((REPO / "src" / "quorp.txt").read_bytes())
    stop.write_bytes((REPO / "src" / "stopWords.txt").read_bytes() + b"The\nLIGHT\nand,\n")
    subprocess.run([batch], cwd=tmp_path, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
    cases = [
        ({}, [program, "-s", stop, corpus]),
        ({"words": "ascii", "keep_empty": True}, [program, "--ascii", "--keep-empty", "-s", stop, corpus]),
        ({"words": "ascii", "keep_empty": True, "exact_stop_words": True}, None),
    ]
    written = []
    for options, command in cases:
        counts = cf.count_file(corpus, stop_words=stop, **options)
        counts.write(tmp_path / "python.txt")
        written.append((tmp_path / "python.txt").read_bytes())
        if command is None:
            expected = (tmp_path / "src" / "output.txt").read_bytes()
        else:
            expected = subprocess.run(command, stdout=subprocess.PIPE, check=True).stdout
        assert written[-1] == expected, options
    assert len(set(written)) == 3


# ---- Failures ----


def test_file_failures_raise_the_oserror_of_their_errno(tmp_path, capfd):
    (tmp_path / "file.txt").write_bytes(b"a")
    (tmp_path / "stop.txt").write_bytes(b"a")
    missing = str(tmp_path / "missing.txt")
    # A name so long that the library's message holds only its start.
    long_missing = str(tmp_path / ("m" * 250))
    cases = [
        (lambda: cf.count_files([tmp_path / "file.txt", long_missing, missing], jobs=2), FileNotFoundError,
         errno.ENOENT, long_missing),
        (lambda: cf.count_file(missing), FileNotFoundError, errno.ENOENT, missing),
        (lambda: cf.count_file(tmp_path), IsADirectoryError, errno.EISDIR, str(tmp_path)),
        (lambda: cf.count_file(os.fsencode(tmp_path / "file.txt" / "x")), NotADirectoryError, errno.ENOTDIR,
         os.fsencode(tmp_path / "file.txt" / "x")),
        (lambda: cf.count_files([tmp_path / "file.txt", missing]), FileNotFoundError, errno.ENOENT, missing),
        (lambda: cf.count_files([tmp_path, tmp_path / "file.txt"], jobs=2), IsADirectoryError, errno.EISDIR,
         str(tmp_path)),
        (lambda: cf.count_file(tmp_path / "file.txt", stop_words=missing), FileNotFoundError, errno.ENOENT,
         missing),
        (lambda: cf.count_text(b"a", stop_words=tmp_path), IsADirectoryError, errno.EISDIR, str(tmp_path)),
        (lambda: cf.count_text(b"a").filter_stop_words(missing), FileNotFoundError, errno.ENOENT, missing),
        (lambda: cf.count_text(b"a").write(tmp_path), IsADirectoryError, errno.EISDIR, str(tmp_path)),
    ]
    for call, kind, number, filename in cases:
        with pytest.raises(kind) as caught:
            call()
        assert type(caught.value) is kind
        assert caught.value.errno == number
        assert caught.value.filename == filename
        assert str(caught.value) == "[Errno %d] %s: %r" % (number, os.strerror(number), filename)
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("names, failing, kind", [
    (["a", "sub/a"], "sub/a", FileNotFoundError),   # a name before it is a part of it
    (["sub/b", "b"], "b", FileNotFoundError),       # it is a part of a name before it
    (["fichier b", "b"], "b", FileNotFoundError),   # a name before it is a part of the message
    (["e", "x"], "x", FileNotFoundError),
    (["e", "d", "a"], "d", IsADirectoryError),      # a read error
])
def test_the_oserror_names_the_file_that_failed(names, failing, kind, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    (tmp_path / "d").mkdir()
    for name in ("a", "sub/b", "fichier b", "e"):
        (tmp_path / name).write_bytes(b"w")
    with pytest.raises(kind) as caught:
        cf.count_files(names)
    assert caught.value.filename == failing


def test_a_failed_filter_leaves_the_table_as_it_was(tmp_path):
    counts = cf.count_text(b"a b a")
    with pytest.raises(IsADirectoryError):
        counts.filter_stop_words(tmp_path)
    assert list(counts.items()) == [("a", 2), ("b", 1)]


@pytest.mark.parametrize("call, kind, message", [
    (lambda: cf.count_text(5), TypeError, "a bytes-like object is required, not 'int'"),
    (lambda: cf.count_file(5), TypeError, "expected str, bytes or os.PathLike object, not int"),
    (lambda: cf.count_file("a\0b"), ValueError, "embedded null byte"),
    (lambda: cf.count_files("book.txt"), TypeError,
     "count_files() takes a list of file names; use count_file() for one"),
    (lambda: cf.count_files([], jobs=0), ValueError,
     "jobs must be None or a number of threads of 1 or more, not 0"),
    (lambda: cf.count_files([], jobs=1.5), TypeError, "'float' object cannot be interpreted as an integer"),
])
def test_misuse_raises(call, kind, message):
    with pytest.raises(kind, match="^%s$" % re.escape(message)):
        call()


@pytest.mark.parametrize("call, message", [
    (lambda: cf.count_text(b"a", words="Unicode"), "words must be 'ascii', 'unicode' or 'boundaries', not 'Unicode'"),
    (lambda: cf.count_file("missing", words=b"ascii"),
     "words must be 'ascii', 'unicode' or 'boundaries', not b'ascii'"),
    (lambda: cf.count_files([], words=1), "words must be 'ascii', 'unicode' or 'boundaries', not 1"),
    (lambda: cf.count_text(b"a", words="ascii", unicode=True), "words='ascii' contradicts unicode=True"),
    (lambda: cf.count_text(b"a", words="boundaries", unicode=False), "words='boundaries' contradicts unicode=False"),
    (lambda: cf.Counts().filter_stop_words("missing", words="unicode", unicode=False),
     "words='unicode' contradicts unicode=False"),
])
def test_an_unknown_or_contradicted_rule_is_refused(call, message):
    with pytest.raises(ValueError, match="^%s$" % re.escape(message)):
        call()


def test_unicode_mode_is_refused_where_not_built(write):
    if cf.HAS_UNICODE:
        pytest.skip("this build has the Unicode mode")
    for options in ({"unicode": True}, {"words": "unicode"}):
        with pytest.raises(ValueError, match="has no Unicode mode"):
            cf.count_text(b"a", **options)
    # Unless asked for, the byte rule stands in.
    assert list(cf.count_text("Caf\u00e9".encode()).items()) == [("caf\u00e9", 1)]


def test_word_boundaries_are_refused_where_not_built(write):
    if cf.HAS_BOUNDARIES:
        pytest.skip("this build has the word-boundary rule")
    message = "^words='boundaries': this build of compt_frequence has no word-boundary rule$"
    path = write("in.txt", b"a")
    for call in (lambda: cf.count_text(b"a", words="boundaries"), lambda: cf.count_file(path, words="boundaries"),
                 lambda: cf.count_files([path], words="boundaries"),
                 lambda: cf.Counts().filter_stop_words(path, words="boundaries")):
        with pytest.raises(ValueError, match=message):
            call()


def test_version_is_the_project_version():
    cmake = (REPO / "CMakeLists.txt").read_text()
    assert cf.__version__ == re.search(r"project\(compt_frequence VERSION ([0-9.]+)", cmake).group(1)


# ---- The GIL ----

# A thread counts from a FIFO while the main thread, which must get the GIL
# to run at all, opens the FIFO's other end and writes the text: a count
# that kept the GIL while it waits would never end.
GIL_SCRIPT = textwrap.dedent("""
    import os, sys, threading
    import compt_frequence as cf
    fifo, what = sys.argv[1], sys.argv[2]
    os.mkfifo(fifo)
    def filtered():
        counts = cf.count_text(b"a b c")
        counts.filter_stop_words(fifo)
        return counts
    calls = {
        "count_file": lambda: cf.count_file(fifo),
        "count_files": lambda: cf.count_files([fifo], jobs=2),
        "stop_words": lambda: cf.count_text(b"a b c", stop_words=fifo),
        "filter": filtered,
    }
    result = []
    thread = threading.Thread(target=lambda: result.append(calls[what]()))
    thread.start()
    with open(fifo, "wb") as out:
        out.write(b"a b b")
    thread.join()
    print(sorted(result[0].items()))
""")


@pytest.mark.parametrize("what, table", [
    ("count_file", "[('a', 1), ('b', 2)]"),
    ("count_files", "[('a', 1), ('b', 2)]"),
    ("stop_words", "[('c', 1)]"),
    ("filter", "[('c', 1)]"),
])
def test_the_gil_is_released_while_counting(what, table, tmp_path):
    done = subprocess.run([sys.executable, "-c", GIL_SCRIPT, str(tmp_path / "fifo"), what],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=20)
    assert (done.returncode, done.stdout.decode(), done.stderr) == (0, table + "\n", b"")


# ---- Past the range of the C table's counts ----


@pytest.mark.parametrize("jobs, options", [
    (1, {}),
    (None, {"exact_stop_words": True}),
    (None, {"keep_empty": True}),
])
def test_an_overflowing_table_is_counted_again_by_ranges(jobs, options, write, monkeypatch):
    # Four GiB of one word would overflow the C table; the native calls are
    # made to overflow here instead (but for the stop-word file), and the
    # recount must give the table.
    corpus = make_corpus(11, 3000)
    names = [write("a.txt", corpus), write("b.txt", corpus[::-1])]
    stop = write("stop.txt", b"the lamp LENS\n")
    expected = [list(cf.count_files(names, stop_words=stop, **options).items()),
                list(cf.count_file(names[0], **options).items())]

    def overflowing(call):
        def overflow(files, *args):
            if files == stop:
                return call(files, *args)
            raise OverflowError("a count of one table would pass 2147483647")
        return overflow

    monkeypatch.setattr(cf._native, "count_files", overflowing(cf._native.count_files))
    monkeypatch.setattr(cf._native, "count_file", overflowing(cf._native.count_file))
    monkeypatch.setattr(cf._ranges, "EXACT_RANGE", 1000)
    assert [list(cf.count_files(names, jobs=jobs, stop_words=stop, **options).items()),
            list(cf.count_file(names[0], **options).items())] == expected
    os.mkfifo(names[0] + ".fifo")
    with pytest.raises(OverflowError):
        cf.count_files([names[0], names[0] + ".fifo"])  # a pipe cannot be read again


# ---- The Unicode mode ----

needs_unicode = pytest.mark.skipif(not cf.HAS_UNICODE, reason="this build has no Unicode mode")


# The Unicode mode is the default, and unicode=True its older spelling.
@needs_unicode
@pytest.mark.parametrize("rule", [{}, {"words": "unicode"}, {"unicode": True}, {"words": "unicode", "unicode": True}])
def test_unicode_mode_in_every_function(rule, write):
    text = "\u00c9t\u00e9 \u00c9T\u00c9\u00a0\u00e9t\u00e9 \u00abquoi\u00bb The".encode()
    path = write("in.txt", text)
    stop = write("stop.txt", "\u00c9T\u00c9".encode())
    expected = [("\u00e9t\u00e9", 3), ("quoi", 1), ("the", 1)]
    assert list(cf.count_text(text, **rule).items()) == expected
    assert list(cf.count_file(path, **rule).items()) == expected
    assert list(cf.count_files([path, path], jobs=2, **rule).items()) == [
        (word, 2 * count) for word, count in expected]
    assert list(cf.count_file(path, stop_words=stop, **rule).items()) == [("quoi", 1), ("the", 1)]
    counts = cf.count_text(text, **rule)
    counts.filter_stop_words(stop, **rule)
    assert list(counts.items()) == [("quoi", 1), ("the", 1)]


@pytest.mark.parametrize("rule", [{"words": "ascii"}, {"unicode": False}, {"words": "ascii", "unicode": False}])
def test_the_byte_rule_on_request(rule, write):
    # It takes the stop word as written, and splits at ASCII whitespace only.
    text = "\u00c9t\u00e9 \u00c9T\u00c9\u00a0\u00e9t\u00e9 \u00abquoi\u00bb The".encode()
    path = write("in.txt", text)
    stop = write("stop.txt", "\u00c9T\u00c9".encode())
    counts = cf.count_file(path, **rule)
    counts.filter_stop_words(stop, **rule)
    expected = [("\u00c9t\u00e9", 1), ("\u00c9t\u00c9\u00a0\u00e9t\u00e9", 1), ("\u00abquoi\u00bb", 1), ("the", 1)]
    assert list(counts.items()) == expected
    assert list(cf.count_files([path], stop_words=stop, **rule).items()) == expected
    assert list(cf.count_text(text, stop_words=stop, **rule).items()) == expected


# ---- Word boundaries ----

needs_boundaries = pytest.mark.skipif(not cf.HAS_BOUNDARIES, reason="this build has no word-boundary rule")


@needs_boundaries
def test_word_boundaries_in_every_function(write):
    text = "L'Homme\u2014LA dit-il, 3.14 -- \u00ab\u00c9t\u00e9\u00bb !\n".encode()
    path = write("in.txt", text)
    stop = write("stop.txt", b"DIT-IL")
    expected = [("l'homme", 1), ("la", 1), ("dit", 1), ("il", 1), ("3.14", 1), ("\u00e9t\u00e9", 1)]
    # No empty word: punctuation alone is no word.
    assert list(cf.count_text(text, words="boundaries", keep_empty=True).items()) == expected
    assert list(cf.count_file(path, words="boundaries").items()) == expected
    assert list(cf.count_files([path, path], jobs=2, words="boundaries").items()) == [
        (word, 2 * count) for word, count in expected]
    without = [item for item in expected if item[0] not in ("dit", "il")]
    for exact in (False, True):  # the stop words are cut as the text is, either way
        assert list(cf.count_file(path, stop_words=stop, words="boundaries",
                                  exact_stop_words=exact).items()) == without
        counts = cf.count_text(text, words="boundaries")
        counts.filter_stop_words(stop, words="boundaries", exact_stop_words=exact)
        assert list(counts.items()) == without
