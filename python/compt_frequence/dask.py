"""Counting files on a Dask cluster, with the table one machine would give.

    from dask.distributed import Client, progress
    import compt_frequence.dask

    client = Client("scheduler:8786")           # or LocalCluster(), or none: the default client
    counts = compt_frequence.dask.count_files(["/shared/a.txt", "/shared/b.txt"])
    counts = compt_frequence.dask.count_files("https://example.org/corpus/*.txt.gz")
    counts.most_common(10)

    run = client.compute(compt_frequence.dask.count_files("s3://bucket/*.txt", compute=False))
    progress(run)                                # or the dashboard
    counts = run.result()

The files are local paths on a file system that every worker sees, or the
URLs of any storage that fsspec reaches (memory://, http(s)://, s3://...
where its module is installed), globs too. Each regular file is cut into
byte ranges of `block_size` bytes; each range is one task, which reads its
own range of the file on its worker and counts its tokens. A local range
holds the tokens that begin in it; a range read through fsspec (in
pieces of 8 MiB, a request each) holds those from just after the first whitespace byte at or
before its start to just after the first at or past its end (line feeds
by word boundaries), reading a little past its end for that: either way
the ranges of a file hold each of its tokens once, in order. A server that
ignores HTTP's Range header (Python's http.server does) sends whole files:
the planning sees it in its reply to a request for a file's first bytes,
and such a file is one task that streams it, as is a file whose size says
nothing of what it holds (a pipe, a device, a file of size 0 such as those
of /proc) and a compressed file. The range tables are merged in order,
`split_every` at a time, through a tree of merge tasks, and the result is
the Counts that compt_frequence.count_files gives for the same files
(decompressed): the same words, counts and order. A range of at most 1 GiB
holds fewer than 2147483647 tokens, so no range table can overflow; the
merged counts are Python ints, exact past any size. A worker's memory
holds the tables of its tasks and the bytes of one range, not the files.
When a worker is lost, Dask reruns its tasks elsewhere: the result is the
same (but for a pipe, which cannot be read again). When the call is given
up (Ctrl-C's KeyboardInterrupt, say), its tasks that run in this process,
on a cluster of threads, stop too; a local range task looks at that every
32 MiB.
"""

import operator
import os
import uuid

import distributed
from dask.delayed import Delayed

from . import Counts, _rule, _with_ngrams
from . import _ranges, _storage
from ._ranges import FileChangedError

__all__ = ["count_files", "DEFAULT_BLOCK_SIZE", "FileChangedError"]

# Bytes per range task: large enough that a task's work outweighs its
# scheduling, small enough to spread a file over many workers.
DEFAULT_BLOCK_SIZE = 64 << 20
_MAX_BLOCK_SIZE = 1 << 30


def count_files(urlpaths, *, block_size=DEFAULT_BLOCK_SIZE, split_every=8, stop_words=None, words=None,
                unicode=None, keep_empty=False, exact_stop_words=False, compression="auto", storage_options=None,
                compute=True, client=None, ngrams=None):
    """Counts the words of the files, in turn, on the Dask cluster of
    `client` (None: the default client, the one made last), and returns the
    Counts that compt_frequence.count_files gives for the same (local,
    decompressed) files.

    urlpaths: a path, URL or glob, or a list of them, as Dask's read_text
    takes them: local paths, file://, memory://, http(s):// and any other
    protocol of fsspec; a glob ("http://host/data/*.txt") stands for the
    files that it matches, in sorted order (unless a file bears the very
    name). storage_options: the options of the URLs' file system, as fsspec
    takes them (headers, credentials...). Every worker must reach the
    files: the planning (sizes, first bytes) runs on one.
    compression: "auto" (the default) knows a compressed file by its first
    bytes, as cf-count does (gzip, bz2, xz and zstd); "infer" by its name,
    as Dask guesses it (".gz" is gzip...); a format's name ("gzip", "bz2",
    "xz", "zstd", or another of fsspec's) for every file (ValueError for a
    file of another format); None counts the bytes as they are. A
    compressed file is one task that streams it; other files are cut into
    byte ranges.

    block_size: bytes per range task (1 to 2**30). split_every: how many
    tables a merge task takes (2 or more). stop_words, words, unicode,
    keep_empty and exact_stop_words: as for compt_frequence.count_files
    (by word boundaries, a range counts the lines that begin in it); the
    stop-word file, a local path, must be readable by the workers.
    compute: False returns, once the files are planned, a
    dask.delayed.Delayed whose result is the Counts (client.compute(it),
    then dask.distributed.progress on the future, shows the run).

    Raises what the tasks raise: the OSError of a file that cannot be
    opened or read (FileNotFoundError also for a glob that matches
    nothing), say, and FileChangedError ("FILE: changed while it was being
    counted") when a file is not, as a task counts it, the version whose
    ranges were planned (local files: the same file, size and time of last
    change; others: the same size and the version fields of their file
    system, an ETag say), rather than a table that mixes versions. ngrams: as for
    compt_frequence.count_files; each range task of a local file counts
    the n-grams that start in its range, reading on past its end as far as
    they need, so the merged table is the same; a file of other storage is
    counted whole by one task, streamed. With n-grams the stop-word file is
    read here, before the tasks start.
    """
    if isinstance(urlpaths, bytes):
        raise TypeError("count_files() takes a path, URL or glob as str, or a list of them")
    if isinstance(urlpaths, (str, os.PathLike)):
        urlpaths = [urlpaths]
    urlpaths = [os.fspath(name) for name in urlpaths]
    block_size = operator.index(block_size)
    if not 1 <= block_size <= _MAX_BLOCK_SIZE:
        raise ValueError("block_size must be from 1 to 2**30 bytes, not %d" % block_size)
    split_every = operator.index(split_every)
    if split_every < 2:
        raise ValueError("split_every must be 2 or more, not %d" % split_every)
    if stop_words is not None:
        stop_words = os.fspath(stop_words)
    rule, stop_words = _with_ngrams(_rule(words, unicode), ngrams, stop_words, exact_stop_words)
    compression = _storage.check_compression(compression)
    storage_options = dict(storage_options or {})
    if client is None:
        client = distributed.default_client()

    run = uuid.uuid4().hex
    plans = client.submit(_storage.plan, urlpaths, storage_options, compression, key="cf-plan-" + run).result()
    graph = {}
    level = []

    def add(task):
        key = ("cf-count-" + run, len(level))
        graph[key] = task
        level.append(key)

    for entry in plans:
        kind = entry[0]
        if kind == "local-ranges":
            _, filename, size, stamp = entry
            for offset, length in _ranges.byte_ranges(size, block_size):
                add((_ranges.count_range, filename, offset, length, rule, run, stamp))
        elif kind == "local-whole":
            _, filename, stamp, decompress = entry
            add((_ranges.count_whole, filename, rule, run, stamp, decompress))
        elif kind == "ranges" and isinstance(rule, tuple):
            # N-grams never span files: the whole file, streamed, is exact.
            _, fs, path, name, size, stamp = entry
            add((_storage.count_fs_stream, fs, path, name, None, rule, stamp))
        elif kind == "ranges":
            _, fs, path, name, size, stamp = entry
            for offset, length in _ranges.byte_ranges(size, block_size):
                add((_storage.count_fs_range, fs, path, name, offset, length, size, rule, stamp, run))
        else:
            _, fs, path, name, decode, stamp = entry
            add((_storage.count_fs_stream, fs, path, name, decode, rule, stamp))
    if not level:
        add((Counts,))
    depth = 0
    while len(level) > 1:
        depth += 1
        merged = []
        for start in range(0, len(level), split_every):
            key = ("cf-merge-%d-%s" % (depth, run), len(merged))
            graph[key] = (_ranges.merge,) + tuple(level[start:start + split_every])
            merged.append(key)
        level = merged
    result = ("cf-finish-" + run, 0)
    graph[result] = (_ranges.finish_table, level[0], stop_words, rule, exact_stop_words, keep_empty)
    if not compute:
        return Delayed(result, graph)
    try:
        return client.get(graph, result, sync=True)
    except BaseException:
        # A KeyboardInterrupt, say: the tasks of this run that count in this
        # process (on a cluster of threads) stop too, not only the wait.
        _ranges.stop_run(run)
        raise
