"""How far a count has got, in bytes read: what progress= of the counting
functions asks for, told to the caller's function, a tqdm bar or a line on
standard error.

The C count calls report(done, last) now and then (every few MiB, from its
own threads, with the GIL) and once with last=True when it has ended; the
caller's function gets (done, total), done never decreasing, total None
when the size of the input is not known beforehand (a pipe), and lastly
(done, done) once.
"""

import contextlib
import os
import stat
import sys
import time

# The clock of the line's rate; the tests set their own.
_clock = time.monotonic

_MIB = 1 << 20


def input_size(filenames):
    """The bytes of the files when all are regular files, else None."""
    total = 0
    for name in filenames:
        try:
            status = os.stat(name)
        except (OSError, TypeError, ValueError):
            return None
        if not stat.S_ISREG(status.st_mode):
            return None
        total += status.st_size
    return total


class _Told:
    """The report(done, last) of one count, telling `tell` (done, total)."""

    def __init__(self, tell, total):
        self._tell = tell
        self._total = total
        self._done = 0
        self.ended = False

    def __call__(self, done, last=False):
        if self.ended:
            return
        done = max(done, self._done)
        self._done = done
        if last:
            self.ended = True
            self._tell(done, done)
        else:
            self._tell(done, self._total)

    def end(self):
        """The last call, for a count that did not make it (counted again
        another way): the size known beforehand, else what was told."""
        if not self.ended:
            self(self._done if self._total is None else self._total, True)


class _Bar:
    """A tqdm bar of bytes and rate."""

    def __init__(self, tqdm, total):
        self._bar = tqdm(total=total, unit="B", unit_scale=True, unit_divisor=1024, desc="compt_frequence")

    def __call__(self, done, total):
        if total != self._bar.total:
            self._bar.total = total
        self._bar.update(done - self._bar.n)

    def close(self):
        self._bar.close()


class _Line:
    """One line on standard error, rewritten in place at most every
    quarter of a second: "compt_frequence: 12.0 MiB of 40.0 MiB (30%),
    85.3 MiB/s", ended by a line feed."""

    _PERIOD = 0.25

    def __init__(self):
        self._start = _clock()
        self._written = None  # when last written
        self._width = 0

    def __call__(self, done, total):
        now = _clock()
        final = total is not None and done == total
        if self._written is not None and now - self._written < self._PERIOD and not final:
            return
        self._written = now
        text = "compt_frequence: %.1f MiB" % (done / _MIB)
        if total is not None:
            text += " of %.1f MiB (%d%%)" % (total / _MIB, 100 * done // total if total else 100)
        elapsed = now - self._start
        if elapsed > 0:
            text += ", %.1f MiB/s" % (done / _MIB / elapsed)
        sys.stderr.write("\r" + text.ljust(self._width))
        sys.stderr.flush()
        self._width = len(text)

    def close(self):
        if self._written is not None:
            sys.stderr.write("\n")
            sys.stderr.flush()


def _display(total):
    try:
        from tqdm import tqdm
    except ImportError:
        return _Line()
    return _Bar(tqdm, total)


@contextlib.contextmanager
def reporting(progress, filenames=None, size=None):
    """The report(done, last) for a count of the files `filenames` (None:
    of a stream of `size` bytes, None when not known) that progress= asks for
    (True: a tqdm bar when tqdm is installed, else a line on standard
    error; a callable: its calls), or None for progress=None or False. On
    a normal exit the last call is made if the count did not make it."""
    if progress is None or progress is False:
        yield None
        return
    total = size if filenames is None else input_size(filenames)
    if progress is True:
        display = _display(total)
        tell, close = display, display.close
    elif callable(progress):
        tell, close = progress, None
    else:
        raise TypeError("progress must be True, False, None or a callable, not %s" % type(progress).__name__)
    told = _Told(tell, total)
    try:
        yield told
        told.end()
    finally:
        if close is not None:
            close()
