#!/usr/bin/env python3
"""Prints the ten most frequent words of a file, through the installed
shared library's embeddable C interface and ctypes, with no package built:
the route for other languages' FFIs, shown in Python. Python programs
rather use the compt_frequence package (top_words.py).

Usage: top_words_ctypes.py FILE

The library is the one named by COMPT_FREQUENCE_LIBRARY, else the one the
system finds for "compt_frequence", else libcompt_frequence.so.1.
"""

import ctypes
import ctypes.util
import os
import sys

CF_OK = 0
CF_ERROR_OPEN = 1
CF_ERROR_READ = 2
CF_ERROR_WRITE = 3
CF_ERROR_MEMORY = 4
CF_ERROR_OVERFLOW = 5


class WordFrequency(ctypes.Structure):
    _fields_ = [("word", ctypes.c_char_p), ("frequency", ctypes.c_int)]


class FrequencyCounter(ctypes.Structure):
    _fields_ = [("words", ctypes.POINTER(WordFrequency)), ("count", ctypes.c_int)]


class CfError(ctypes.Structure):
    _fields_ = [
        ("status", ctypes.c_int),  # a cf_status, an enum of int size
        ("system_error", ctypes.c_int),
        ("message", ctypes.c_char * 256),
    ]


def load_library():
    name = os.environ.get("COMPT_FREQUENCE_LIBRARY")
    name = name or ctypes.util.find_library("compt_frequence") or "libcompt_frequence.so.1"
    lib = ctypes.CDLL(name)
    table = ctypes.POINTER(FrequencyCounter)
    lib.init_frequency_counter.argtypes = [table]
    lib.init_frequency_counter.restype = None
    lib.cf_count_file.argtypes = [table, ctypes.c_char_p, ctypes.POINTER(CfError)]
    lib.cf_count_file.restype = ctypes.c_int
    lib.sort_words_by_frequency.argtypes = [table]
    lib.sort_words_by_frequency.restype = None
    lib.cf_release.argtypes = [table]
    lib.cf_release.restype = None
    return lib


def raise_for(error, filename):
    """Turns a failed status into the matching Python exception."""
    # The message is UTF-8, but holds the file name's bytes as they are.
    message = error.message.decode("utf-8", "surrogateescape")
    if error.status == CF_ERROR_MEMORY:
        raise MemoryError(message)
    if error.status == CF_ERROR_OVERFLOW:
        raise OverflowError(message)
    raise OSError(error.system_error, message, filename)


def top_words(lib, filename, limit=10):
    """The `limit` most frequent words of the file, as (bytes, count) pairs."""
    counter = FrequencyCounter()
    table = ctypes.byref(counter)
    lib.init_frequency_counter(table)
    try:
        error = CfError()
        if lib.cf_count_file(table, os.fsencode(filename), ctypes.byref(error)) != CF_OK:
            raise_for(error, filename)
        lib.sort_words_by_frequency(table)
        records = counter.words[:min(counter.count, limit)]
        return [(record.word, record.frequency) for record in records]
    finally:
        # Also after a failure: the table holds what was counted before it.
        lib.cf_release(table)


def describe(exc):
    """The library's message, and the system's for its errno."""
    if isinstance(exc, OSError) and exc.errno and exc.strerror != os.strerror(exc.errno):
        return "%s (%s)" % (exc.strerror, os.strerror(exc.errno))
    return str(exc)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: top_words_ctypes.py FILE\n")
        return 2
    try:
        words = top_words(load_library(), argv[1])
        out = sys.stdout.buffer
        for word, count in words:
            # Words are bytes, written as they are.
            out.write(word + b" " + str(count).encode("ascii") + b"\n")
        out.flush()
    except (OSError, MemoryError, OverflowError) as exc:
        # The file name's bytes go out as they came in.
        line = "top_words_ctypes.py: %s\n" % describe(exc)
        sys.stderr.flush()
        sys.stderr.buffer.write(line.encode("utf-8", "surrogateescape"))
        sys.stderr.buffer.flush()
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
