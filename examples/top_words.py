#!/usr/bin/env python3
"""Prints the ten most frequent words of the files, most frequent first,
through the compt_frequence package (README.md, section Python).

Usage: top_words.py FILE...
"""

import sys

import compt_frequence as cf


def main(argv):
    if len(argv) < 2:
        sys.stderr.write("usage: top_words.py FILE...\n")
        return 2
    try:
        counts = cf.count_files(argv[1:])
    except OSError as exc:
        sys.stderr.write("top_words.py: %s: %s\n" % (exc.filename, exc.strerror))
        return 1
    for word, count in counts.most_common(10):
        sys.stdout.buffer.write(b"%s %d\n" % (word.encode("utf-8", "surrogateescape"), count))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
