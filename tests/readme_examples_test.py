#!/usr/bin/python3
"""The examples of the README's cf-count section, run: each "$ command" of
its console blocks runs in a shell, in a scratch folder that holds the
files the section describes, with the built cf-count first on PATH, and
must exit 0 and print exactly the lines that follow it (CR LF read as LF).

Usage: readme_examples_test.py README CF_COUNT
"""
import os
import re
import subprocess
import sys
import tempfile

FIXTURES = {
    "book.txt": b"The lamp, the LENS and the lamp!\n",
    "chapter1.txt": b'A lamp -- a "post", a lamp.\n',
    "chapter2.txt": b"The post; the end\n",
    "stop.txt": b"The\nand,\n",
}


def examples(readme):
    """(command, expected output) pairs of the cf-count section, in order."""
    section = re.search(r"^## cf-count\n(.*?)^## ", readme, re.S | re.M).group(1)
    pairs = []
    for block in re.findall(r"^```console\n(.*?)^```", section, re.S | re.M):
        for line in block.splitlines(keepends=True):
            if line.startswith("$ "):
                pairs.append([line[2:].rstrip("\n"), ""])
            else:
                pairs[-1][1] += line
    return pairs


def main():
    readme_path, cf_count = sys.argv[1], os.path.abspath(sys.argv[2])
    with open(readme_path, encoding="utf-8") as f:
        pairs = examples(f.read())
    if len(pairs) < 5:
        print("the README's cf-count section has lost its examples")
        return 1
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        bin_dir = os.path.join(work, "bin")
        os.mkdir(bin_dir)
        os.symlink(cf_count, os.path.join(bin_dir, "cf-count"))
        folder = os.path.join(work, "examples")
        os.mkdir(folder)
        for name, data in FIXTURES.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C")
        # The examples of compressed input need a build that decodes gzip.
        version = subprocess.run([cf_count, "--version"], capture_output=True, text=True).stdout
        has_gzip = any(line.startswith("compressed input:") and " gzip" in line for line in version.splitlines())
        for command, expected in pairs:
            if ".gz" in command and not has_gzip:
                print("skipped, no gzip in this build: $ %s" % command)
                continue
            done = subprocess.run(["sh", "-c", command], cwd=folder, env=env, capture_output=True, timeout=60)
            out = done.stdout.replace(b"\r\n", b"\n").decode("utf-8", "replace")
            if done.returncode != 0 or out != expected or done.stderr:
                failures += 1
                print("FAIL: $ %s\n  status %d, stderr %r\n  got      %r\n  expected %r"
                      % (command, done.returncode, done.stderr, out, expected))
    print("%d README examples, %d failed" % (len(pairs), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
