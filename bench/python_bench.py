"""Timings of the Python package, each beside its yardstick measured in the
same run, alternating, medians of the runs (bench/python runs it):

  count_file   compt_frequence.count_file(F), timed in the process
  cf-count     cf-count -j 1 F > /dev/null, wall time of the process
  Counter      collections.Counter(w.lower() for w in text.split()), the
               file read and decoded included
  threads      four threads, each count_file on its own copy of F, against
               the four counted one after another
  feed         a Tally fed F in chunks of 64 KiB, against count_file(F)
  count_stream count_stream(gzip.open(F.gz)), against
               zcat F.gz | cf-count -j 1 > /dev/null (wall time)
  dask         compt_frequence.dask.count_files on a LocalCluster of 8
               worker processes, against one single-thread count_file, with
               each worker's peak memory (--dask FILE only)

Usage: python_bench.py --cf-count PATH [--runs N] [--dask FILE] CORPUS
"""

import argparse
import collections
import gzip
import os
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

import compt_frequence as cf


def timed(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def counter_count(path):
    with open(path, encoding="utf-8", errors="surrogateescape") as file:
        text = file.read()
    return collections.Counter(w.lower() for w in text.split())


def cf_count_command(program):
    """cf-count with one thread, where the build offers -j."""
    help_text = subprocess.run([program, "--help"], stdout=subprocess.PIPE, check=True).stdout
    return [program, "-j", "1"] if b"-j" in help_text else [program]


def in_threads(paths):
    threads = [threading.Thread(target=cf.count_file, args=(path,)) for path in paths]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def single_machine(corpus, program, runs):
    command = cf_count_command(program) + [corpus]
    folder = tempfile.mkdtemp(prefix="cf-bench-")
    try:
        copies = []
        for i in range(4):
            copies.append(os.path.join(folder, "copy%d.txt" % i))
            shutil.copyfile(corpus, copies[-1])
        times = collections.defaultdict(list)
        for _ in range(runs):
            times["count_file"].append(timed(lambda: cf.count_file(corpus)))
            with open(os.devnull, "wb") as null:
                times["cf-count"].append(timed(lambda: subprocess.run(command, stdout=null, check=True)))
            times["Counter"].append(timed(lambda: counter_count(corpus)))
            times["threads"].append(timed(lambda: in_threads(copies)))
            times["sequential"].append(timed(lambda: [cf.count_file(path) for path in copies]))
    finally:
        shutil.rmtree(folder)
    median = {name: statistics.median(values) for name, values in times.items()}
    print("%s: %.1f MB, %d runs, medians in seconds; command: %s" % (
        os.path.basename(corpus), os.path.getsize(corpus) / 1e6, runs, " ".join(command)))
    print("  count_file %.3f   cf-count %.3f   ratio %.2f (at most 1.10)" % (
        median["count_file"], median["cf-count"], median["count_file"] / median["cf-count"]))
    print("  Counter %.3f   Counter / count_file %.1f (at least 8)" % (
        median["Counter"], median["Counter"] / median["count_file"]))
    print("  4 threads %.3f   4 one after another %.3f   ratio %.2f (at most 0.35)" % (
        median["threads"], median["sequential"], median["threads"] / median["sequential"]))


def fed_in_chunks(path, size=64 << 10):
    tally = cf.Tally()
    with open(path, "rb", buffering=0) as file:
        for chunk in iter(lambda: file.read(size), b""):
            tally.feed(chunk)
    return tally.counts()


def streamed(packed):
    with gzip.open(packed) as file:
        return cf.count_stream(file)


def streams(corpus, program, runs):
    folder = tempfile.mkdtemp(prefix="cf-bench-")
    try:
        packed = os.path.join(folder, os.path.basename(corpus) + ".gz")
        with open(corpus, "rb") as source, gzip.open(packed, "wb", compresslevel=6) as target:
            shutil.copyfileobj(source, target, 1 << 20)
        pipe = "zcat '%s' | '%s' > /dev/null" % (packed, "' '".join(cf_count_command(program)))
        times = collections.defaultdict(list)
        for _ in range(runs):
            times["count_file"].append(timed(lambda: cf.count_file(corpus)))
            times["feed"].append(timed(lambda: fed_in_chunks(corpus)))
            times["count_stream"].append(timed(lambda: streamed(packed)))
            times["pipe"].append(timed(lambda: subprocess.run(pipe, shell=True, check=True)))
    finally:
        shutil.rmtree(folder)
    median = {name: statistics.median(values) for name, values in times.items()}
    print("streams of %s: %d runs, medians in seconds" % (os.path.basename(corpus), runs))
    print("  feed, 64 KiB chunks %.3f   count_file %.3f   ratio %.2f (at most 1.20)" % (
        median["feed"], median["count_file"], median["feed"] / median["count_file"]))
    print("  count_stream(gzip.open) %.3f   %s %.3f   ratio %.2f (at most 1.30)" % (
        median["count_stream"], pipe.replace(folder, "TMP"), median["pipe"],
        median["count_stream"] / median["pipe"]))


def peak_kib():
    """The peak resident memory of this process since it started: VmHWM,
    not ru_maxrss, which a spawned worker inherits from its parent."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def on_dask(corpus, runs):
    import distributed

    import compt_frequence.dask as cfd

    single = statistics.median(timed(lambda: cf.count_file(corpus)) for _ in range(runs))
    with distributed.LocalCluster(n_workers=8, threads_per_worker=1, processes=True, dashboard_address=":0",
                                  silence_logs=50) as cluster, distributed.Client(cluster) as client:
        client.run(cf.count_text, b"warm up")
        before = client.run(peak_kib)
        times = [timed(lambda: cfd.count_files([corpus], client=client)) for _ in range(runs)]
        after = client.run(peak_kib)
    table = cf.count_file(corpus)
    print("dask on %s: %.1f GB, %d ranges of %d MiB, %d runs" % (
        os.path.basename(corpus), os.path.getsize(corpus) / 1e9,
        -(-os.path.getsize(corpus) // cfd.DEFAULT_BLOCK_SIZE), cfd.DEFAULT_BLOCK_SIZE >> 20, runs))
    print("  count_file %.2f   dask, 8 workers %.2f   speed-up %.1f (at least 4)" % (
        single, statistics.median(times), single / statistics.median(times)))
    print("  worker peak memory, MiB: %s before the runs, %s after; the table holds %d words" % (
        "/".join(str(before[w] // 1024) for w in sorted(before)),
        "/".join(str(after[w] // 1024) for w in sorted(after)), len(table)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cf-count", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--dask")
    parser.add_argument("corpus")
    args = parser.parse_args()
    single_machine(args.corpus, args.cf_count, args.runs)
    streams(args.corpus, args.cf_count, args.runs)
    if args.dask:
        on_dask(args.dask, max(1, args.runs // 2))


if __name__ == "__main__":
    main()
