"""Counting a file by byte ranges, and merging the range tables in order.

A token belongs to the range that holds its first byte: a range skips the
rest of a token that began before it, and reads past its end to finish its
own last token. So the ranges of a file, counted apart and merged in order,
give the words, counts and order of the whole file counted at once.
"""

import os
import stat
from concurrent.futures import ThreadPoolExecutor

from . import _native
from . import Counts, _adopt


def byte_ranges(size, block_size):
    """(offset, length) pairs that cut `size` bytes into blocks."""
    return [(offset, min(block_size, size - offset)) for offset in range(0, size, block_size)]


# The runs of compt_frequence.dask.count_files that were given up (on a
# KeyboardInterrupt, say): their tasks that still count in this process stop.
_stopped_runs = set()


def stop_run(run):
    """Stops the tasks of the run `run` that count in this process."""
    _stopped_runs.add(run)


def _stop_check(run):
    return None if run is None else (lambda: run in _stopped_runs)


def count_range(filename, offset, length, flags=0, run=None):
    """The Counts of the tokens that begin in bytes [offset, offset +
    length) of the file; stopped with RuntimeError once the run `run` is
    stopped."""
    return _adopt(_native.count_range(filename, offset, length, flags, _stop_check(run)))


# A range of 1 GiB holds at most 2**29 + 1 token starts (each token but the
# last is followed by whitespace), so no count of its table can overflow.
EXACT_RANGE = 1 << 30


def can_count_exactly(filenames):
    """Whether the files can be read again by ranges: regular files only."""
    try:
        return all(stat.S_ISREG(os.stat(name).st_mode) for name in filenames)
    except OSError:
        return False


def count_exactly(filenames, threads, flags):
    """The Counts of the files, counted by ranges of EXACT_RANGE bytes on
    `threads` threads (0: one per processor) and merged in order."""
    ranges = [(name, offset, length) for name in filenames
              for offset, length in byte_ranges(os.stat(name).st_size, EXACT_RANGE)]
    counts = Counts()
    with ThreadPoolExecutor(max_workers=threads or os.cpu_count() or 1) as pool:
        for table in pool.map(lambda r: count_range(r[0], r[1], r[2], flags), ranges):
            counts += table
    return counts


def merge(*tables):
    """One Counts of the tables, merged in the order given."""
    merged = tables[0].copy()
    for table in tables[1:]:
        merged += table
    return merged


def plan_sizes(filenames):
    """The size of each regular file that has one, opened for reading as
    the counting will, so that a file that cannot be read fails here as it
    would there; None for a file to be read to its end by one task: one
    whose size says nothing of its bytes (a pipe, a device, a regular file
    of size 0 such as those of /proc), which is not opened here (a pipe's
    writer would see its reader come and go)."""
    sizes = []
    for filename in filenames:
        status = os.stat(filename)
        if not stat.S_ISREG(status.st_mode) or status.st_size == 0:
            sizes.append(None)
            continue
        with open(filename, "rb") as file:
            size = os.fstat(file.fileno()).st_size
        sizes.append(size or None)
    return sizes


def count_whole(filename, flags=0, run=None):
    """The Counts of the file read to its end, as count_files reads it;
    stopped as count_range is."""
    return _adopt(_native.count_file(filename, None, flags, _stop_check(run)))


def finish_table(table, stop_words, flags, exact_stop_words, keep_empty):
    """A copy of the table without the words of the stop-word file (if
    any) and, unless keep_empty, without the empty word."""
    table = table.copy()
    if stop_words is not None:
        table._remove_stop_words(stop_words, flags, exact_stop_words)
    if not keep_empty:
        table._remove_words([""])
    return table


__all__ = ["byte_ranges", "count_range", "merge", "plan_sizes", "count_whole", "finish_table", "Counts"]
