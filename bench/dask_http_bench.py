"""Timings of compt_frequence.dask.count_files over HTTP (bench/dask_http
runs it): the corpus served by a local server that honours Range (the
tests' python/tests/http_files.py, in a process of its own), counted on a
LocalCluster of worker processes, each beside its yardsticks measured in
the same run, alternating, medians of the runs:

  local        compt_frequence.count_file(F) of the local copy, one thread
  dask-http    compt_frequence.dask.count_files([URL]) on the cluster
  bag          dask.bag.read_text([URL]).str.split().flatten().frequencies(),
               as read_text reads a URL by default (one partition a file)
  bag-blocks   the same with read_text(..., blocksize=BLOCK_SIZE), a
               partition per block, read by ranges

The bag's words are its tokens as they are (no case folding), so only its
time is comparable. The table of dask-http is checked against local's.

Usage: dask_http_bench.py [--runs N] [--workers N] [--block-size BYTES] [--no-bag] CORPUS
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import dask.bag
import distributed

import compt_frequence as cf
import compt_frequence.dask as cfd

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def bag_frequencies(url, blocksize=None):
    return dask.bag.read_text([url], blocksize=blocksize).str.split().flatten().frequencies().compute()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--block-size", type=int, default=cfd.DEFAULT_BLOCK_SIZE)
    parser.add_argument("--no-bag", action="store_true", help="leave out the unsplit bag, the slowest")
    parser.add_argument("corpus")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="cf-bench-http-")
    os.symlink(os.path.abspath(args.corpus), os.path.join(folder, "corpus.txt"))
    server = subprocess.Popen([sys.executable, os.path.join(ROOT, "python", "tests", "http_files.py"), folder],
                              stdout=subprocess.PIPE, text=True)
    try:
        url = server.stdout.readline().strip() + "corpus.txt"
        with distributed.LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                      dashboard_address=":0", silence_logs=50) as cluster, \
                distributed.Client(cluster) as client:
            expected = list(cf.count_file(args.corpus).items())
            counts = cfd.count_files([url], block_size=args.block_size, client=client)
            assert list(counts.items()) == expected, "the table over HTTP differs from count_file's"
            calls = {
                "local": lambda: cf.count_file(args.corpus),
                "dask-http": lambda: cfd.count_files([url], block_size=args.block_size, client=client),
                "bag-blocks": lambda: bag_frequencies(url, args.block_size),
            }
            if not args.no_bag:
                calls["bag"] = lambda: bag_frequencies(url)
            times = {name: [] for name in calls}
            for _ in range(args.runs):
                for name, call in calls.items():
                    times[name].append(timed(call))
        medians = {name: statistics.median(values) for name, values in times.items()}
        size = os.path.getsize(args.corpus)
        print("corpus %s, %.1f MB, %d workers, block size %d, %d runs (medians, seconds)"
              % (args.corpus, size / 1e6, args.workers, args.block_size, args.runs))
        for name, value in medians.items():
            print("  %-10s %8.3f  (%s)" % (name, value, " ".join("%.3f" % t for t in times[name])))
        dask_time = medians["dask-http"]
        print("  dask-http/local      %.2f" % (dask_time / medians["local"]))
        for name in ("bag-blocks", "bag"):
            if name in medians:
                print("  dask-http/%-10s %.3f  (%s %.1fx slower)" % (name, dask_time / medians[name], name,
                                                                       medians[name] / dask_time))
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
