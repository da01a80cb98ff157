"""compt_frequence.dask on a LocalCluster of worker processes: the table of
count_files, exactly, also when a worker dies during the run."""

import errno
import multiprocessing.resource_tracker
import os
import signal
import threading
import time

import psutil
import pytest

distributed = pytest.importorskip("distributed")

import compt_frequence as cf  # noqa: E402
import compt_frequence.dask as cfd  # noqa: E402
from conftest import make_corpus  # noqa: E402


def children():
    """The processes that this one started, but for the resource tracker of
    multiprocessing, which lives as long as this process does."""
    tracker = multiprocessing.resource_tracker._resource_tracker._pid
    return [p for p in psutil.Process().children(recursive=True) if p.pid != tracker]


def start_cluster():
    """A cluster of four worker processes and its client."""
    before = {p.pid for p in children()}
    cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=":0",
                                       silence_logs=50)
    cluster.processes_before = before
    return cluster, distributed.Client(cluster)


def shut_down(cluster, client):
    """Closes the cluster, and checks that none of the processes it started
    (the workers restarted after a failure too) outlives it."""
    client.close()
    cluster.close()
    started = [p for p in children() if p.pid not in cluster.processes_before]
    _, alive = psutil.wait_procs(started, timeout=10)
    assert alive == []


@pytest.fixture(scope="module")
def client():
    cluster, client = start_cluster()
    yield client
    shut_down(cluster, client)


@pytest.fixture(scope="module")
def corpora(tmp_path_factory):
    folder = tmp_path_factory.mktemp("corpora")
    names = []
    for seed, tokens in ((2, 40), (7, 0), (3, 4000)):  # 2938, 0 and 311069 bytes
        path = folder / ("corpus%d.txt" % seed)
        path.write_bytes(make_corpus(seed, tokens))
        names.append(str(path))
    return names


@pytest.mark.parametrize("block_size, split_every", [(3, 8), (7, 2), (4096, 3), (1 << 30, 8)])
def test_same_table_as_count_files(client, corpora, block_size, split_every):
    # The small blocks cut the small corpus everywhere (the large one would
    # make too many tasks); each file starts in a range of its own.
    names = corpora[:2] * 2 if block_size < 100 else corpora + corpora[:1]
    counts = cfd.count_files(names, block_size=block_size, split_every=split_every, client=client)
    assert isinstance(counts, cf.Counts)
    assert list(counts.items()) == list(cf.count_files(names).items())


@pytest.mark.parametrize("options", [{}, {"words": "ascii", "keep_empty": True, "exact_stop_words": True}])
def test_stop_words_and_the_default_client(client, corpora, tmp_path, options):
    stop = tmp_path / "stop.txt"
    stop.write_bytes(b"the LAMP, ...\n")
    counts = cfd.count_files(corpora, block_size=1000, stop_words=stop, **options)
    assert list(counts.items()) == list(cf.count_files(corpora, stop_words=stop, **options).items())
    assert "the" not in counts
    assert ("lamp" in counts, "" in counts) == (bool(options), bool(options))
    assert cfd.count_files([corpora[1]], stop_words=stop) == {}  # no range at all


def test_files_whose_size_says_nothing_are_read_to_their_end(client, corpora, tmp_path):
    # A FIFO and a file of /proc have a size of 0 but hold bytes.
    data = make_corpus(9, 500)
    (tmp_path / "copy.txt").write_bytes(data)
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    proc = "/proc/version"

    def feed():
        with open(fifo, "wb") as out:
            out.write(data)

    writer = threading.Thread(target=feed)
    writer.start()
    counts = cfd.count_files([corpora[0], fifo, proc, corpora[1]], block_size=1000, client=client)
    writer.join()
    expected = cf.count_files([corpora[0], tmp_path / "copy.txt", proc, corpora[1]])
    assert len(cf.count_file(proc)) > 0
    assert list(counts.items()) == list(expected.items())


class ChangingAfterPlanning:
    """A client that runs `change` once the ranges are planned, before any
    range task runs."""

    def __init__(self, client, change):
        self.client, self.change = client, change

    def submit(self, *args, **kwargs):
        return self.client.submit(*args, **kwargs)

    def get(self, *args, **kwargs):
        self.change()
        return self.client.get(*args, **kwargs)


def rewrite(path):
    path.write_bytes(path.read_bytes().replace(b"the", b"THE"))  # the same size


def append(path):
    with open(path, "ab") as out:
        out.write(b" more")


def replace(path):
    # The same bytes and time of last change, in another file.
    other = path.with_name("other.txt")
    other.write_bytes(path.read_bytes())
    status = path.stat()
    os.utime(other, ns=(status.st_atime_ns, status.st_mtime_ns))
    os.replace(other, path)


@pytest.mark.parametrize("change", [rewrite, append, replace])
def test_a_file_that_changes_after_planning_is_an_error(client, tmp_path, change):
    path = tmp_path / "corpus.txt"
    path.write_bytes(make_corpus(4, 2000))
    os.utime(path, ns=(10**18, 10**18))  # so that a new write changes the time
    changing = ChangingAfterPlanning(client, lambda: change(path))
    with pytest.raises(cfd.FileChangedError) as caught:
        cfd.count_files([str(path)], block_size=1000, client=changing)
    assert caught.value.filename == str(path)
    assert str(caught.value) == "%s: changed while it was being counted" % path


def test_a_file_that_changes_during_a_range_is_an_error(tmp_path, monkeypatch):
    # The check after the count: the file is written while a range is read.
    from compt_frequence import _ranges
    path = tmp_path / "corpus.txt"
    path.write_bytes(b"a b c " * 100)
    os.utime(path, ns=(10**18, 10**18))
    (size, stamp), = _ranges.plan_files([str(path)])
    assert size == 600
    counted = cf._native.count_range

    def count_while_writing(*args):
        rewrite(path)
        return counted(*args)

    monkeypatch.setattr(cf._native, "count_range", count_while_writing)
    with pytest.raises(cfd.FileChangedError):
        _ranges.count_range(str(path), 0, 300, "ascii", None, stamp)


def test_failures_reach_the_caller(client, corpora, tmp_path):
    missing = str(tmp_path / "missing.txt")
    with pytest.raises(FileNotFoundError) as caught:
        cfd.count_files([corpora[0], missing])
    assert (caught.value.errno, caught.value.filename) == (errno.ENOENT, missing)
    with pytest.raises(FileNotFoundError):
        cfd.count_files(corpora, stop_words=missing)
    with pytest.raises(ValueError, match="block_size must be from 1 to 2"):
        cfd.count_files(corpora, block_size=0)
    with pytest.raises(TypeError):
        cfd.count_files(corpora[0].encode())


def test_a_worker_killed_during_the_run(tmp_path):
    path = tmp_path / "corpus.txt"
    path.write_bytes(make_corpus(5, 800))
    names = [str(path)]
    expected = list(cf.count_files(names).items())
    cluster, client = start_cluster()
    try:
        pids = client.run(os.getpid)
        killed = []

        def held_tables(dask_scheduler):
            return {address: sum(1 for ts in worker.has_what if "cf-" in str(ts.key))
                    for address, worker in dask_scheduler.workers.items()}

        def kill_a_worker_holding_tables():
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                held = client.run_on_scheduler(held_tables)
                victim = max(held, key=held.get, default=None)
                if victim is not None and held[victim] >= 3:
                    os.kill(pids[victim], signal.SIGKILL)
                    killed.append((pids[victim], time.monotonic()))
                    return
                time.sleep(0.005)

        killer = threading.Thread(target=kill_a_worker_holding_tables)
        killer.start()
        counts = cfd.count_files(names, block_size=64, client=client)
        finished = time.monotonic()
        killer.join()
        assert killed and killed[0][1] < finished
        # The tables that the dead worker held were counted again.
        into_memory = [entry[0] for entry in cluster.scheduler.transition_log if entry[2] == "memory"]
        assert len(into_memory) > len(set(into_memory))
        assert list(counts.items()) == expected
    finally:
        shut_down(cluster, client)


@pytest.mark.skipif(not cf.HAS_UNICODE, reason="this build has no Unicode mode")
@pytest.mark.parametrize("rule", [{}, {"unicode": True}, {"words": "unicode"}])
def test_unicode_mode(client, tmp_path, rule):
    path = tmp_path / "corpus.txt"
    path.write_bytes(("\u00c9t\u00e9\u00a0\u00c9T\u00c9 stra\u00dfe STRASSE\u3000\u00abx\u00bb " * 40).encode())
    stop = tmp_path / "stop.txt"
    stop.write_bytes("\u00c9t\u00e9".encode())
    counts = cfd.count_files([path], block_size=5, stop_words=stop, **rule)
    assert list(counts.items()) == list(cf.count_files([path], stop_words=stop, **rule).items())
    assert list(counts.items()) == [("strasse", 80), ("x", 40)]


@pytest.mark.skipif(not cf.HAS_BOUNDARIES, reason="this build has no word-boundary rule")
def test_word_boundaries(client, tmp_path):
    # Ranges far shorter than a line, and lines of several ranges.
    path = tmp_path / "corpus.txt"
    lines = ["L'Homme\u2014LA dit-il, 3.14", "\u6771\u4eac\u306f\u65e5\u672c\u306e\u9996\u90fd\u3067\u3059\u3002",
             "\u00c9t\u00e9 \u00ab\u00c9T\u00c9\u00bb" * 30]
    path.write_bytes("\n".join(lines[i % 3] for i in range(90)).encode())
    stop = tmp_path / "stop.txt"
    stop.write_bytes(b"DIT-IL")
    expected = cf.count_files([path], stop_words=stop, words="boundaries", jobs=1)
    assert expected["\u00e9t\u00e9"] == 30 * 60 and "dit" not in expected and expected["3.14"] == 30
    for block_size in (5, 77, 1 << 20):
        counts = cfd.count_files([path], block_size=block_size, stop_words=stop, words="boundaries")
        assert list(counts.items()) == list(expected.items()), block_size


def test_an_unknown_rule_is_refused_before_any_task():
    with pytest.raises(ValueError, match="^words must be 'ascii', 'unicode' or 'boundaries', not 'bytes'$"):
        cfd.count_files(["missing"], words="bytes")
