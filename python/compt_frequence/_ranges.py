"""Counting a file by byte ranges, and merging the range tables in order.

A token belongs to the range that holds its first byte: a range skips the
rest of a token that began before it, and reads past its end to finish its
own last token. By word boundaries, where a word's end depends on what
follows it, a line plays the token's part. So the ranges of a file,
counted apart and merged in order, give the words, counts and order of the
whole file counted at once.
"""

import os
import socket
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


class FileChangedError(RuntimeError):
    """A file was not the one whose ranges were planned when a range of it
    was counted: it was replaced, written or cut meanwhile, so that the
    ranges' tables would mix versions of it."""

    def __init__(self, filename):
        super().__init__(filename)
        self.filename = filename

    def __str__(self):
        return "%s: changed while it was being counted" % os.fsdecode(self.filename)


def _identity(status, whole):
    """What tells a version of a file: the file (device and inode) and, for
    one cut into ranges, its size and time of last change."""
    file = (status.st_dev, status.st_ino)
    return file if whole else file + (status.st_size, status.st_mtime_ns)


def _stamp(status, whole):
    """The version of a file as planned, with the host that saw it: another
    host may number the same shared file system's device otherwise."""
    return (socket.gethostname(), _identity(status, whole))


def check_version(filename, stamp):
    """Raises FileChangedError unless the file is the version `stamp` (from
    the planning; None: anything goes)."""
    if stamp is None:
        return
    host, planned = stamp
    now = _identity(os.stat(filename), len(planned) == 2)
    if host != socket.gethostname():
        now, planned = now[1:], planned[1:]
    if now != planned:
        raise FileChangedError(filename)


def count_range(filename, offset, length, rule, run=None, stamp=None):
    """The Counts of the tokens that begin in bytes [offset, offset +
    length) of the file, read by the rule `rule` ("ascii", "unicode" or
    "boundaries"); stopped with RuntimeError once the run `run` is
    stopped. With `stamp`, the file must be that version before and after
    the count (see check_version)."""
    check_version(filename, stamp)
    counts = _native.count_range(filename, offset, length, rule, _stop_check(run))
    check_version(filename, stamp)
    return _adopt(counts)


# A range of 1 GiB holds at most 2**29 + 1 token starts (each token but the
# last is followed by whitespace; by word boundaries, a word of one byte is
# followed by a byte of no word or by a word of three bytes or more), so no
# count of its table can overflow.
EXACT_RANGE = 1 << 30


def can_count_exactly(filenames):
    """Whether the files can be read again by ranges: regular files only."""
    try:
        return all(stat.S_ISREG(os.stat(name).st_mode) for name in filenames)
    except OSError:
        return False


def count_exactly(filenames, threads, rule):
    """The Counts of the files, counted by ranges of EXACT_RANGE bytes on
    `threads` threads (0: one per processor) and merged in order."""
    ranges = [(name, offset, length) for name in filenames
              for offset, length in byte_ranges(os.stat(name).st_size, EXACT_RANGE)]
    counts = Counts()
    with ThreadPoolExecutor(max_workers=threads or os.cpu_count() or 1) as pool:
        for table in pool.map(lambda r: count_range(r[0], r[1], r[2], rule), ranges):
            counts += table
    return counts


def merge(*tables):
    """One Counts of the tables, merged in the order given."""
    merged = tables[0].copy()
    for table in tables[1:]:
        merged += table
    return merged


def plan_files(filenames):
    """(size, stamp) for each file: the size of each regular file that has
    one, opened for reading as the counting will, so that a file that cannot
    be read fails here as it would there; None for a file to be read to its
    end by one task: one whose size says nothing of its bytes (a pipe, a
    device, a regular file of size 0 such as those of /proc), which is not
    opened here (a pipe's writer would see its reader come and go). The
    stamp is the version of the file that the tasks must count."""
    plans = []
    for filename in filenames:
        status = os.stat(filename)
        if stat.S_ISREG(status.st_mode) and status.st_size > 0:
            with open(filename, "rb") as file:
                status = os.fstat(file.fileno())
        whole = not stat.S_ISREG(status.st_mode) or status.st_size == 0
        plans.append((None if whole else status.st_size, _stamp(status, whole)))
    return plans


def count_whole(filename, rule, run=None, stamp=None, decompress=False):
    """The Counts of the file read to its end, as count_files reads it
    (compressed input decoded, with decompress); stopped and checked as
    count_range is."""
    check_version(filename, stamp)
    counts = _native.count_file(filename, None, rule, _stop_check(run), decompress)
    check_version(filename, stamp)
    return _adopt(counts)


def finish_table(table, stop_words, rule, exact_stop_words, keep_empty):
    """A copy of the table without the words of the stop-word file (if
    any) and, unless keep_empty, without the empty word."""
    table = table.copy()
    if stop_words is not None:
        table._remove_stop_words(stop_words, rule, exact_stop_words)
    if not keep_empty:
        table._remove_words([""])
    return table


__all__ = ["byte_ranges", "count_range", "merge", "plan_files", "count_whole", "check_version", "FileChangedError", "finish_table", "Counts"]
