"""progress= of count_file, count_files and count_stream: the calls a callable gets, the
line on standard error, the tqdm bar, and a callable that raises."""

import gzip
import os
import sys
import threading

import pytest

import compt_frequence as cf
from compt_frequence import _native, _progress

MIB = 1 << 20
# 10.5 MiB of words, so that a count tells its progress a few times.
DATA = (b"lamp post\tthe lens, " * (MIB // 20 + 1))[:MIB] * 10 + b"x " * (MIB // 4)


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    folder = tmp_path_factory.mktemp("progress")
    paths = []
    for name, data in (("a.txt", DATA), ("b.txt", DATA[: 3 * MIB + 5])):
        (folder / name).write_bytes(data)
        paths.append(str(folder / name))
    return paths


def _streamed(path, progress):
    with open(path, "rb") as file:
        return cf.count_stream(file, progress=progress)


def check_calls(calls, total):
    """Done never decreasing, every few MiB, the size throughout, and last
    (total, total) once."""
    assert calls[-1] == (total, total)
    done = [d for d, _ in calls]
    assert done == sorted(done) and done[0] <= 8 * MIB
    assert all(later - earlier <= 8 * MIB for earlier, later in zip(done, done[1:]))
    return {t for _, t in calls[:-1]}


@pytest.mark.parametrize("count, files", [
    (lambda paths, progress: cf.count_file(paths[0], progress=progress), 1),
    (lambda paths, progress: cf.count_files(paths, jobs=1, progress=progress), 2),
    (lambda paths, progress: cf.count_files(paths, jobs=4, progress=progress), 2),
    (lambda paths, progress: _streamed(paths[0], progress), 1),
], ids=["count_file", "count_files-1", "count_files-4", "count_stream"])
def test_a_callable_gets_the_bytes_done_and_the_size(count, files, corpus):
    size = sum(os.path.getsize(path) for path in corpus[:files])
    calls = []
    table = count(corpus, lambda done, total: calls.append((done, total)))
    assert table == count(corpus, None)
    assert check_calls(calls, size) == {size}
    assert len(calls) >= size // (8 * MIB) + 1


class _Pipe:
    """A FIFO that a thread fills with DATA; `broken` tells whether its
    reader left before the end."""

    def __init__(self, folder):
        self.name = str(folder / "fifo")
        os.mkfifo(self.name)
        self.broken = None
        self._writer = threading.Thread(target=self._feed)
        self._writer.start()

    def _feed(self):
        try:
            with open(self.name, "wb") as out:
                out.write(DATA)
            self.broken = False
        except BrokenPipeError:
            self.broken = True

    def join(self):
        self._writer.join()
        return self.broken


def test_of_a_pipe_the_size_is_not_known_until_the_end(tmp_path):
    pipe = _Pipe(tmp_path)
    calls = []
    table = cf.count_file(pipe.name, progress=lambda done, total: calls.append((done, total)))
    assert pipe.join() is False
    assert table == cf.count_text(DATA)
    assert check_calls(calls, len(DATA)) == {None}


def test_of_a_stream_through_a_decoder_the_size_is_not_known(tmp_path):
    # gzip.open gives more bytes than its file holds.
    packed = tmp_path / "a.gz"
    with gzip.open(packed, "wb", compresslevel=1) as out:
        out.write(DATA)
    calls = []
    with gzip.open(packed) as file:
        table = cf.count_stream(file, progress=lambda done, total: calls.append((done, total)))
    assert table == cf.count_text(DATA)
    assert check_calls(calls, len(DATA)) == {None}


@pytest.mark.parametrize("jobs", [1, 4])
def test_an_exception_of_the_callable_stops_the_count_and_is_raised(jobs, corpus):
    error = KeyError("enough")
    calls = []

    def stop(done, total):
        calls.append(done)
        raise error

    with pytest.raises(KeyError) as raised:
        cf.count_files(corpus, jobs=jobs, progress=stop)
    assert raised.value is error
    assert len(calls) == 1 and _native.running_counts() == 0


def test_the_count_stops_at_the_exception_not_at_the_end(tmp_path):
    def stop(done, total):
        raise ValueError("enough")

    pipe = _Pipe(tmp_path)
    with pytest.raises(ValueError, match="^enough$"):
        cf.count_file(pipe.name, progress=stop)
    assert pipe.join() is True  # the pipe was closed with 6 MiB unread


def test_progress_true_without_tqdm_is_a_line_on_standard_error(corpus, monkeypatch, capsys):
    monkeypatch.setitem(sys.modules, "tqdm", None)
    ticks = iter(range(100))
    monkeypatch.setattr(_progress, "_clock", lambda: next(ticks))  # a second a call
    cf.count_file(corpus[0], progress=True)
    out, err = capsys.readouterr()
    assert out == ""
    assert err == ("\rcompt_frequence: 4.0 MiB of 10.5 MiB (38%), 4.0 MiB/s"
                   "\rcompt_frequence: 8.0 MiB of 10.5 MiB (76%), 4.0 MiB/s"
                   "\rcompt_frequence: 10.5 MiB of 10.5 MiB (100%), 3.5 MiB/s\n")


def test_progress_true_with_tqdm_is_a_bar(corpus, capsys):
    pytest.importorskip("tqdm")
    cf.count_files(corpus, progress=True)
    err = capsys.readouterr().err
    assert "compt_frequence: 100%" in err and "13.5M/13.5M" in err


def test_of_a_pipe_the_bar_ends_full(tmp_path, capsys):
    pytest.importorskip("tqdm")
    pipe = _Pipe(tmp_path)
    cf.count_file(pipe.name, progress=True)
    pipe.join()
    assert "compt_frequence: 100%" in capsys.readouterr().err


def test_a_count_made_again_by_ranges_ends_with_the_size(corpus, monkeypatch):
    # A table that would overflow is counted again by ranges, which tell
    # no progress: the last call still comes.
    def overflow(filename, stop_words, words, should_stop, decompress, report):
        report(MIB, False)
        raise OverflowError("a count of one table would pass 2147483647")

    monkeypatch.setattr(cf._native, "count_file", overflow)
    size = os.path.getsize(corpus[1])
    calls = []
    table = cf.count_file(corpus[1], progress=lambda done, total: calls.append((done, total)))
    assert calls == [(MIB, size), (size, size)]
    assert table == cf.count_text(DATA[:size])


def test_progress_is_true_false_none_or_a_callable(corpus):
    assert cf.count_file(corpus[0], progress=False) == cf.count_file(corpus[0], progress=None)
    with pytest.raises(TypeError, match="^progress must be True, False, None or a callable, not str$"):
        cf.count_file("missing.txt", progress="yes")


def test_counts_told_on_threads_of_their_own(corpus):
    # Off the main thread the count runs on the calling thread, the GIL
    # released, and its calls take the GIL back there.
    results = {}

    def count(name, call):
        calls = []
        table = call(lambda done, total: calls.append((done, total)))
        results[name] = (table == call(None), calls[-1])

    size = os.path.getsize(corpus[0])
    threads = [threading.Thread(target=count, args=("file", lambda p: cf.count_file(corpus[0], progress=p))),
               threading.Thread(target=count, args=("files", lambda p: cf.count_files(corpus[:1] * 2, jobs=3,
                                                                                        progress=p)))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
        assert not thread.is_alive()
    assert results == {"file": (True, (size, size)), "files": (True, (2 * size, 2 * size))}
