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

_SPACE = frozenset(b" \t\n\v\f\r")


def byte_ranges(size, block_size):
    """(offset, length) pairs that cut `size` bytes into blocks."""
    return [(offset, min(block_size, size - offset)) for offset in range(0, size, block_size)]


def count_range(filename, offset, length, flags=0):
    """The Counts of the tokens that begin in bytes [offset, offset +
    length) of the file."""
    if _native.HAVE_RANGES:
        return _adopt(_native.count_range(filename, offset, length, flags))
    if flags != 0:
        raise ValueError("counting by byte ranges in the Unicode mode needs a library with byte ranges")
    return _adopt(_native.count_text(_range_text(filename, offset, length), None, flags))


def _range_text(filename, offset, length):
    """The bytes of the range's tokens, the first one whole, the last one at
    least to its 99th byte (all that a word keeps)."""
    with open(filename, "rb") as file:
        inside = False
        if offset > 0:
            file.seek(offset - 1)
            before = file.read(1)
            inside = before != b"" and before[0] not in _SPACE
        file.seek(offset)
        data = file.read(length)
        start = 0
        if inside:
            # The rest of a token that began before the range.
            while start < len(data) and data[start] not in _SPACE:
                start += 1
        if len(data) == length and data and start < len(data) and data[-1] not in _SPACE:
            tail = file.read(99)
            for end, byte in enumerate(tail):
                if byte in _SPACE:
                    tail = tail[:end]
                    break
            data += tail
        return data[start:]


# A range of 1 GiB holds at most 2**29 + 1 token starts (each token but the
# last is followed by whitespace), so no count of its table can overflow.
EXACT_RANGE = 1 << 30


def can_count_exactly(filenames):
    """Whether the files can be read again by ranges: regular files only."""
    try:
        return _native.HAVE_RANGES and all(stat.S_ISREG(os.stat(name).st_mode) for name in filenames)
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


def file_sizes(filenames):
    """The size of each file, opened for reading as the counting will, so
    that a file that cannot be read fails here as it would there."""
    sizes = []
    for filename in filenames:
        with open(filename, "rb") as file:
            sizes.append(os.fstat(file.fileno()).st_size)
    return sizes


def filter_table(table, stop_words, flags):
    """A copy of the table without the words of the stop-word file."""
    table = table.copy()
    table._remove_stop_words(stop_words, flags)
    return table


__all__ = ["byte_ranges", "count_range", "merge", "file_sizes", "filter_table", "Counts"]
