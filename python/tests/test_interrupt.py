"""Ctrl-C (SIGINT) stops a count within a fraction of a second with
KeyboardInterrupt, and leaves no counting thread behind: each case runs in a
child process, which is sent SIGINT once its count has begun."""

import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

# The child prints "started" just before the count; on KeyboardInterrupt, when
# it caught it, how many C counts still run and how many threads the process
# has (for the Dask case, once its counts are seen to end), then lets it end
# the process. A count that ends by itself prints "finished".
SCRIPT = textwrap.dedent("""
    import os, sys, time
    import compt_frequence as cf
    from compt_frequence import _native
    what, fifo = sys.argv[1], sys.argv[2]
    if what == "count_text":
        text = (b" ".join(b"w%d" % i for i in range(1000000)) + b" ") * 25
    if what == "dask":
        import distributed
        import compt_frequence.dask
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                           dashboard_address=":0", silence_logs=50)
        client = distributed.Client(cluster)
    calls = {
        "count_file": lambda: cf.count_file(fifo),
        "count_files": lambda: cf.count_files([fifo + ".small", fifo], jobs=4),
        "count_text": lambda: cf.count_text(text),
        "dask": lambda: compt_frequence.dask.count_files([fifo], client=client),
    }
    print("started", flush=True)
    try:
        calls[what]()
        print("finished", flush=True)
    except KeyboardInterrupt:
        caught = time.monotonic()
        if what == "dask":
            deadline = caught + 2
            while _native.running_counts() != 0 and time.monotonic() < deadline:
                time.sleep(0.01)
            caught = time.monotonic()
        threads = len(os.listdir("/proc/self/task"))
        print("interrupted %.3f %d %d" % (caught, _native.running_counts(), threads), flush=True)
        raise
""")


def feed(fifo, stop):
    """Writes words into the FIFO, a little at a time, until the reader goes
    or `stop` is set: a count of it never ends by itself."""
    chunk = b"lamp post the end " * 4000
    try:
        with open(fifo, "wb") as out:
            while not stop.is_set():
                out.write(chunk)
                out.flush()
                time.sleep(0.002)
    except BrokenPipeError:
        pass


@pytest.mark.parametrize("what", ["count_file", "count_files", "count_text", "dask"])
def test_sigint_stops_the_count_at_once(what, tmp_path):
    if what == "dask":
        pytest.importorskip("distributed")
    fifo = str(tmp_path / "fifo")
    os.mkfifo(fifo)
    (tmp_path / "fifo.small").write_bytes(b"a b c\n")
    stop = threading.Event()
    feeder = threading.Thread(target=feed, args=(fifo, stop))
    if what != "count_text":
        feeder.start()
    child = subprocess.Popen([sys.executable, "-c", SCRIPT, what, fifo], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    try:
        assert child.stdout.readline() == b"started\n"
        time.sleep(0.3)
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=10)
    finally:
        child.kill()
        stop.set()
        if feeder.is_alive():
            feeder.join()
    words = out.decode().split()
    assert words[0] == "interrupted", (out, err)
    # Caught well within a second; no C count runs on, and the process has
    # no thread but its main one (the Dask case keeps its cluster's).
    assert float(words[1]) - sent < 1.0
    assert words[2] == "0"
    if what != "dask":
        assert words[3] == "1"
    assert err.endswith(b"KeyboardInterrupt\n")
    assert child.returncode == -signal.SIGINT
