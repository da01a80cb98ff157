"""compt_frequence.dask over fsspec's storage: files read over HTTP from a
local server (one that honours Range, and Python's own, which ignores it)
and from memory://, plain and compressed, on a LocalCluster of worker
processes and on a cluster of separate scheduler and worker processes:
the table of compt_frequence.count_files on the same texts, exactly."""

import bz2
import datetime
import errno
import gzip
import io
import lzma
import os
import re
import signal
import subprocess
import sys
import threading
import time
import zipfile

import pytest
from dask.delayed import Delayed

distributed = pytest.importorskip("distributed")
fsspec = pytest.importorskip("fsspec")
pytest.importorskip("aiohttp")

import compt_frequence as cf  # noqa: E402
import compt_frequence.dask as cfd  # noqa: E402
from compt_frequence import _ranges, _storage  # noqa: E402
from conftest import make_corpus  # noqa: E402
from http_files import Server  # noqa: E402
from test_dask import ChangingAfterPlanning, shut_down, start_cluster  # noqa: E402

# Text whose tokens end at every kind of separator: ASCII whitespace, the
# Unicode mode's multi-byte ones (no ASCII whitespace for a long stretch),
# lines of the word-boundary rule, and a token longer than a range's first
# look past its end.
TRICKY = ("\u00c9t\u00e9\u00a0\u00c9T\u00c9 stra\u00dfe\r\nSTRASSE\u3000\u00abx\u00bb\t"
          + "a\u3000b\u2028c\u0085" * 1500 + "\n" + "w" * 9000 + " L'Homme\u2014LA dit-il, 3.14\n"
          + "\u6771\u4eac\u306f\u65e5\u672c\u306e\u9996\u90fd\u3067\u3059\u3002 end").encode()
RULES = [rule for rule, present in (("ascii", True), ("unicode", cf.HAS_UNICODE), ("boundaries", cf.HAS_BOUNDARIES))
         if present]


def put_in_memory(files, version=1):
    """Writes the files {path: bytes} into this process's memory://, each
    with the same time of creation in every process (the version of a file
    there), as storage that all workers share would show them."""
    memory = fsspec.filesystem("memory")
    for path, data in files.items():
        memory.pipe_file(path, data)
        memory.store[path].created = datetime.datetime.fromtimestamp(version, datetime.timezone.utc)


@pytest.fixture(scope="module")
def client():
    cluster, client = start_cluster()
    yield client
    shut_down(cluster, client)


def ranges_of(fs, path, size, rule, block_size):
    stamp = _storage._version(fs.info(path))
    counts = cf.Counts()
    for offset, length in _ranges.byte_ranges(size, block_size):
        counts += _storage.count_fs_range(fs, path, path, offset, length, size, rule, stamp)
    return counts


@pytest.mark.parametrize("piece_bytes", [5, _storage._PIECE_BYTES])
@pytest.mark.parametrize("rule", RULES)
def test_ranges_of_a_file_add_up_to_its_table(rule, piece_bytes, monkeypatch):
    # Every cut of a short text, and of a long one cuts in its separators,
    # across its long token and its stretch without ASCII whitespace; the
    # ranges read in one piece, or in many.
    monkeypatch.setattr(_storage, "_PIECE_BYTES", piece_bytes)
    short = TRICKY[:40] + b"\n" + TRICKY[-60:]
    put_in_memory({"/ranges/short": short, "/ranges/long": TRICKY})
    memory = fsspec.filesystem("memory")
    for path, text, block_sizes in (("/ranges/short", short, range(1, 12)),
                                    ("/ranges/long", TRICKY, (13, 1000, 4095, 5000, 1 << 20))):
        whole = list(cf.count_text(text, words=rule, keep_empty=True).items())
        for block_size in block_sizes:
            counts = ranges_of(memory, path, len(text), rule, block_size)
            assert list(counts.items()) == whole, (path, block_size)


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    """Files to serve, and plain copies of their texts."""
    folder = tmp_path_factory.mktemp("served")
    small, large, other = make_corpus(2, 40), make_corpus(3, 4000), make_corpus(8, 300)
    files = {
        "a.txt": small,
        "b.txt": large,  # 311069 bytes
        "empty.txt": b"",
        "c.txt.gz": gzip.compress(small) + gzip.compress(other),  # two members
        "gzipped.txt": gzip.compress(large, 1),  # known by its bytes, not its name
    }
    for name, data in files.items():
        (folder / name).write_bytes(data)
    texts = folder / "texts"
    texts.mkdir()
    for name, data in (("a", small), ("b", large), ("empty", b""), ("c", small + other), ("gzipped", large)):
        (texts / name).write_bytes(data)
    return folder


NAMES = ["a.txt", "b.txt", "empty.txt", "c.txt.gz", "gzipped.txt"]
TEXTS = ["a", "b", "empty", "c", "gzipped"]


@pytest.fixture(scope="module")
def servers(folder):
    with Server(folder, ranges=True) as ranges, Server(folder, ranges=False) as whole:
        yield {"ranges": ranges, "whole": whole}


def expected(folder, texts, **options):
    return list(cf.count_files([str(folder / "texts" / text) for text in texts], **options).items())


@pytest.mark.parametrize("storage", ["http ranges", "http whole", "memory"])
def test_same_table_as_count_files(client, folder, servers, storage):
    if storage == "memory":
        client.run(put_in_memory, {"/served/" + name: (folder / name).read_bytes() for name in NAMES})
        root = "memory://served/"
    else:
        server = servers[storage.split()[1]]
        root = server.url
        del server.requests[:]
    urls = [root + name for name in NAMES]
    counts = cfd.count_files(urls, block_size=1000, client=client)
    assert list(counts.items()) == expected(folder, TEXTS)
    # A glob: the files it matches, sorted; a .gz file that holds text is text.
    assert list(cfd.count_files(root + "*.txt", block_size=50000).items()) == expected(
        folder, ["a", "b", "empty", "gzipped"])
    if storage == "http ranges":
        # a.txt in one range, b.txt in 312; the compressed files streamed.
        parts = [entry for entry in server.requests if entry[2] == 206]
        assert len([p for p in parts if p[0] == "/b.txt"]) >= 312
        assert all(p[1] == "bytes=0-5" for p in parts if p[0] in ("/c.txt.gz", "/gzipped.txt"))
    elif storage == "http whole":
        # No range asked for but the first bytes: each file read whole once.
        asked = [entry for entry in server.requests if entry[1] is not None]
        assert {entry[1] for entry in asked} == {"bytes=0-5"} and {entry[2] for entry in asked} == {200}


@pytest.mark.parametrize("storage", ["memory", "http ranges"])
def test_ngrams_of_other_storage_are_those_of_count_files(client, folder, servers, storage, tmp_path):
    # Plain, empty and compressed files of other storage, and a local file
    # between them, which keeps its byte ranges.
    if storage == "memory":
        client.run(put_in_memory, {"/ngrams/" + name: (folder / name).read_bytes() for name in NAMES})
        root = "memory://ngrams/"
    else:
        root = servers["ranges"].url
    stop = tmp_path / "stop.txt"
    stop.write_bytes(b"the\nLamp\n")
    urls = [root + name for name in NAMES]
    urls.insert(2, str(folder / "texts" / "b"))
    texts = TEXTS[:2] + ["b"] + TEXTS[2:]
    for ngrams in (2, (1, 3)):
        counts = cfd.count_files(urls, block_size=1000, ngrams=ngrams, stop_words=str(stop), client=client)
        assert list(counts.items()) == expected(folder, texts, ngrams=ngrams, stop_words=str(stop))


@pytest.mark.parametrize("storage", ["ranges", "whole"])
def test_http_reads_give_the_bytes_asked_for(folder, servers, storage, monkeypatch):
    # Python's http.server answers a range with the whole file: the read
    # passes over the bytes before the range, and the first bytes say so.
    http = fsspec.filesystem("http")
    url = servers[storage].url + "b.txt"
    data = (folder / "b.txt").read_bytes()
    for start, end in ((0, 1), (5, 4101), (len(data) - 1, len(data)), (0, len(data))):
        assert _storage.read_bytes(http, url, start, end, url) == data[start:end]
    assert _storage._first_bytes(http, url, len(data), url) == (data[:6], storage == "ranges")
    with pytest.raises(cfd.FileChangedError):  # a file shorter than planned
        _storage.read_bytes(http, url, len(data) - 1, len(data) + 1, url)
    # Ranges read in pieces, the next one asked for while one is counted.
    monkeypatch.setattr(_storage, "_PIECE_BYTES", 1000)
    whole = list(cf.count_text(data, words="ascii", keep_empty=True).items())
    assert list(ranges_of(http, url, len(data), "ascii", 50000).items()) == whole


def zipped(data):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as archive:
        archive.writestr("inner.txt", data)
    return out.getvalue()


TEXT = make_corpus(5, 500)
COMPRESSED = {"gzip": gzip.compress(TEXT), "bz2": bz2.compress(TEXT), "xz": lzma.compress(TEXT), "zip": zipped(TEXT)}


@pytest.mark.parametrize("name, data, compression, counted", [
    ("t.gz", COMPRESSED["gzip"], "auto", TEXT),
    ("t.bz2", COMPRESSED["bz2"], "auto", TEXT),
    ("t.txt", COMPRESSED["xz"], "auto", TEXT),
    ("t.gz", TEXT, "auto", TEXT),
    ("t.gz", COMPRESSED["gzip"], "infer", TEXT),
    ("t.zip", COMPRESSED["zip"], "infer", TEXT),  # by fsspec's own decompression
    ("t.txt", COMPRESSED["gzip"], "infer", COMPRESSED["gzip"]),
    ("t.txt", COMPRESSED["bz2"], "bz2", TEXT),
    ("t", COMPRESSED["gzip"], None, COMPRESSED["gzip"]),
    ("t.gz", TEXT, "infer", "t.gz: not gzip data"),
    ("t.txt", COMPRESSED["gzip"], "xz", "t.txt: not xz data"),
], ids=lambda value: value if isinstance(value, str) or value is None else "-")
@pytest.mark.parametrize("storage", ["memory", "local"])
def test_compression(client, tmp_path, storage, name, data, compression, counted):
    if storage == "memory":
        client.run(put_in_memory, {"/compression/" + name: data})
        url = "memory://compression/" + name
    else:
        (tmp_path / name).write_bytes(data)
        url = str(tmp_path / name)
    if isinstance(counted, str):
        with pytest.raises(ValueError) as caught:
            cfd.count_files([url], compression=compression)
        assert str(caught.value) == url[:-len(name)] + counted
        return
    counts = cfd.count_files([url], block_size=100, compression=compression)
    assert list(counts.items()) == list(cf.count_stream(io.BytesIO(counted), decompress=False).items())


def test_compute_false_gives_a_delayed_to_follow(client, folder, servers, capsys):
    urls = [servers["ranges"].url + name for name in NAMES]
    delayed = cfd.count_files(urls, block_size=5000, compute=False)
    assert isinstance(delayed, Delayed)
    future = client.compute(delayed)
    distributed.progress(future, notebook=False)
    assert re.search(r"\[#+\] \| 100% Completed", capsys.readouterr().out)
    assert list(future.result().items()) == expected(folder, TEXTS)
    assert list(delayed.compute().items()) == expected(folder, TEXTS)


def test_failures_reach_the_caller(client, folder, servers):
    root = servers["ranges"].url
    for url in (root + "missing.txt", root + "missing*.txt", "memory://nowhere/*.txt"):
        with pytest.raises(FileNotFoundError) as caught:
            cfd.count_files([root + "a.txt", url])
        assert (caught.value.errno, caught.value.filename) == (errno.ENOENT, url)
    with pytest.raises(ValueError, match="^compression must be 'auto', 'infer', None or a format"):
        cfd.count_files([root + "a.txt"], compression="rar")
    with pytest.raises(TypeError):
        cfd.count_files(b"a.txt")


def test_a_file_that_changes_after_planning_is_an_error(client):
    client.run(put_in_memory, {"/changing/t.txt": TEXT})
    rewrite = TEXT.replace(b"the", b"THE")
    changing = ChangingAfterPlanning(client, lambda: client.run(put_in_memory, {"/changing/t.txt": rewrite}, 2))
    with pytest.raises(cfd.FileChangedError) as caught:
        cfd.count_files(["memory://changing/t.txt"], block_size=1000, client=changing)
    assert str(caught.value) == "memory://changing/t.txt: changed while it was being counted"


def test_a_worker_killed_during_the_run(folder):
    with Server(folder, ranges=True, delay=0.002) as server:
        urls = [server.url + "b.txt", server.url + "c.txt.gz"]
        cluster, client = start_cluster()
        try:
            pids = client.run(os.getpid)
            killed = []

            def held_tables(dask_scheduler):
                return {address: sum(1 for ts in worker.has_what if "cf-count" in str(ts.key))
                        for address, worker in dask_scheduler.workers.items()}

            def kill_a_worker_holding_tables():
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline:
                    held = client.run_on_scheduler(held_tables)
                    victim = max(held, key=held.get, default=None)
                    if victim is not None and held[victim] >= 3:
                        os.kill(pids[victim], signal.SIGKILL)
                        killed.append(time.monotonic())
                        return
                    time.sleep(0.005)

            killer = threading.Thread(target=kill_a_worker_holding_tables)
            killer.start()
            counts = cfd.count_files(urls, block_size=2000, client=client)
            finished = time.monotonic()
            killer.join()
            assert killed and killed[0] < finished
            into_memory = [entry[0] for entry in cluster.scheduler.transition_log if entry[2] == "memory"]
            assert len(into_memory) > len(set(into_memory))  # tables counted again
            assert list(counts.items()) == expected(folder, ["b", "c"])
        finally:
            shut_down(cluster, client)


def test_a_cluster_of_separate_processes(folder, servers, tmp_path):
    # As on several machines: a scheduler and two workers started apart,
    # each reaching the files over HTTP.
    address = tmp_path / "scheduler.json"
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    common = ["--no-dashboard"]
    processes = [subprocess.Popen([sys.executable, "-m", "dask", "scheduler", "--host", "127.0.0.1", "--port", "0",
                                   "--scheduler-file", str(address)] + common,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)]
    try:
        deadline = time.monotonic() + 60
        while not address.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        for _ in range(2):
            processes.append(subprocess.Popen(
                [sys.executable, "-m", "dask", "worker", "--scheduler-file", str(address), "--nthreads", "1",
                 "--host", "127.0.0.1", "--local-directory", str(tmp_path)] + common,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env))
        with distributed.Client(scheduler_file=str(address), timeout=60) as client:
            client.wait_for_workers(2, timeout=60)
            urls = [servers["ranges"].url + name for name in NAMES]
            counts = cfd.count_files(urls, block_size=20000, client=client)
            assert list(counts.items()) == expected(folder, TEXTS)
            client.shutdown()
    finally:
        for process in processes:
            if process.poll() is None:
                process.terminate()
        for process in processes:
            try:
                process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
