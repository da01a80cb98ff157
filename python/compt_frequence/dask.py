"""Counting files on a Dask cluster, with the table one machine would give.

    from dask.distributed import Client
    import compt_frequence.dask

    client = Client("scheduler:8786")           # or LocalCluster(), or none: the default client
    counts = compt_frequence.dask.count_files(["/shared/a.txt", "/shared/b.txt"])
    counts.most_common(10)

Each regular file is cut into byte ranges of `block_size` bytes; each range
is one task, which reads its own range of the file on its worker (so the
files must lie on a file system that every worker sees) and counts the
tokens that begin in it. A file whose size says nothing of what it holds (a
pipe, a device, a file of size 0 such as those of /proc) is one task that
reads it to its end, as compt_frequence.count_files does. The range tables are merged in order, `split_every` at a
time, through a tree of merge tasks, and the result is the Counts that
compt_frequence.count_files gives for the same files: the same words, counts
and order. A range of at most 1 GiB holds fewer than 2147483647 tokens, so
no range table can overflow; the merged counts are Python ints, exact past
any size. A worker's memory holds the tables of its tasks, not the files.
When a worker is lost, Dask reruns its tasks elsewhere: the result is the
same (but for a pipe, which cannot be read again). When the call is given
up (Ctrl-C's KeyboardInterrupt, say), its tasks that run in this process,
on a cluster of threads, stop too; a range task looks at that every 32 MiB.
"""

import operator
import os
import uuid

import distributed

from . import Counts, _rule, _with_ngrams
from . import _ranges
from ._ranges import FileChangedError

__all__ = ["count_files", "DEFAULT_BLOCK_SIZE", "FileChangedError"]

# Bytes per range task: large enough that a task's work outweighs its
# scheduling, small enough to spread a file over many workers.
DEFAULT_BLOCK_SIZE = 64 << 20
_MAX_BLOCK_SIZE = 1 << 30


def count_files(filenames, *, block_size=DEFAULT_BLOCK_SIZE, split_every=8, stop_words=None, words=None,
                unicode=None, keep_empty=False, exact_stop_words=False, client=None, ngrams=None):
    """Counts the words of the files, in turn, on the Dask cluster of
    `client` (None: the default client, the one made last), and returns the
    Counts that compt_frequence.count_files(filenames) gives.

    block_size: bytes per range task (1 to 2**30). split_every: how many
    tables a merge task takes (2 or more). stop_words, words, unicode,
    keep_empty and exact_stop_words: as for compt_frequence.count_files
    (by word boundaries, a range counts the lines that begin in it); the stop-word
    file, too, must be readable by the workers. Raises what the tasks
    raise: the OSError of a file that cannot be opened or read, say, and
    FileChangedError ("FILE: changed while it was being counted") when a
    file is not, as a task counts it, the version whose ranges were
    planned (the same file, size and time of last change), rather than a
    table that mixes versions. ngrams: as for compt_frequence.count_files;
    each range task counts the n-grams that start in its range, reading on
    past its end as far as they need, so the merged table is the same. With
    n-grams the stop-word file is read here, before the tasks start.
    """
    if isinstance(filenames, (str, bytes, os.PathLike)):
        raise TypeError("count_files() takes a list of file names")
    filenames = [os.fspath(name) for name in filenames]
    block_size = operator.index(block_size)
    if not 1 <= block_size <= _MAX_BLOCK_SIZE:
        raise ValueError("block_size must be from 1 to 2**30 bytes, not %d" % block_size)
    split_every = operator.index(split_every)
    if split_every < 2:
        raise ValueError("split_every must be 2 or more, not %d" % split_every)
    if stop_words is not None:
        stop_words = os.fspath(stop_words)
    rule, stop_words = _with_ngrams(_rule(words, unicode), ngrams, stop_words, exact_stop_words)
    if client is None:
        client = distributed.default_client()

    run = uuid.uuid4().hex
    plans = client.submit(_ranges.plan_files, filenames, key="cf-plan-" + run).result()
    graph = {}
    level = []
    for filename, (size, stamp) in zip(filenames, plans):
        if size is None:
            key = ("cf-range-" + run, len(level))
            graph[key] = (_ranges.count_whole, filename, rule, run, stamp)
            level.append(key)
            continue
        for offset, length in _ranges.byte_ranges(size, block_size):
            key = ("cf-range-" + run, len(level))
            graph[key] = (_ranges.count_range, filename, offset, length, rule, run, stamp)
            level.append(key)
    if not level:
        key = ("cf-empty-" + run, 0)
        graph[key] = (Counts,)
        level.append(key)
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
    try:
        return client.get(graph, result, sync=True)
    except BaseException:
        # A KeyboardInterrupt, say: the tasks of this run that count in this
        # process (on a cluster of threads) stop too, not only the wait.
        _ranges.stop_run(run)
        raise
