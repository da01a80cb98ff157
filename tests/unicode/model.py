#!/usr/bin/python3
"""The Unicode mode's words modelled with Python's own tables, on generated text.

Usage: model.py SEED DIR  writes DIR/corpus.txt (the text), DIR/stop.txt (stop
words) and DIR/expected.txt (the table after the stop words, "word count"
lines, most frequent first, ties in ascending bytes).

The model keeps to code points that Python's tables (Unicode 14) assign, so
that they and the library's (Unicode 15) agree.
"""
import random
import re
import sys
import unicodedata
from collections import Counter

SEPARATORS = ["\u0085", "\u00a0", "\u1680"] + [chr(c) for c in range(0x2000, 0x200B)] + [
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"]
SPLIT = re.compile(b"[ \t\n\v\f\r]|" + b"|".join(re.escape(s.encode()) for s in SEPARATORS))
KEEP = 396
MAX_WORD = 99


def assigned(points):
    return [chr(c) for c in points if unicodedata.category(chr(c)) != "Cn"]


LATIN = assigned(range(0x41, 0x5B)) + assigned(range(0xC0, 0x250)) + assigned(range(0x1E00, 0x1F00)) + [
    "\u00df", "\u1e9e", "\ufb00", "\ufb01", "\ufb03", "\u0130", "\u0131", "\u212a", "\u212b", "\u0149"]
GREEK = assigned(range(0x370, 0x400)) + assigned(range(0x1F00, 0x2000))
CYRILLIC = assigned(range(0x400, 0x530))
CJK = [chr(c) for c in range(0x4E00, 0x4E40)] + assigned(range(0xAC00, 0xAC40)) + assigned(range(0x1100, 0x1200))
MARKS = assigned(range(0x300, 0x370)) + ["\u0345", "\u05b0", "\u0591", "\u093c", "\u3099"]
EMOJI = assigned(range(0x1F300, 0x1F340)) + ["\u200d", "\ufe0f", "\u2764"]
PUNCT = list("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~") + list("\u201c\u201d\u00ab\u00bb\u00bf\u00a1\u2014\u2026\u00a7\u20ac\u00b0")
NOT_SPACES = ["\u200b", "\u180e", "\ufeff", "\u001c", "\u0000"]
INVALID = [b"\xff", b"\xc0\xaf", b"\xed\xa0\x80", b"\xe2\x80", b"\x80", b"\xf4\x90\x80\x80", b"\xe3\x80", b"\xc2"]
SCRIPTS = [LATIN, GREEK, CYRILLIC, CJK]


def make_word(rng):
    script = rng.choice(SCRIPTS)
    chars = []
    for _ in range(rng.choice([1, 2, 3, 4, 6, 9])):
        chars.append(rng.choice(script))
        if rng.random() < 0.2:
            chars.extend(rng.choice(MARKS) for _ in range(rng.randint(1, 3)))
    if rng.random() < 0.05:
        chars.append(rng.choice(EMOJI))
    return "".join(chars)


def variant(rng, word):
    """The word as a text may spell it: in another case, composed or not, in punctuation."""
    form = rng.random()
    if form < 0.2:
        word = word.upper()
    elif form < 0.3:
        word = word.title()
    elif form < 0.4:
        word = word.lower()
    form = rng.random()
    if form < 0.3:
        word = unicodedata.normalize("NFD", word)
    elif form < 0.5:
        word = unicodedata.normalize("NFC", word)
    if rng.random() < 0.15:
        word = rng.choice(PUNCT) + word
    if rng.random() < 0.15:
        word += "".join(rng.choice(PUNCT) for _ in range(rng.randint(1, 3)))
    if rng.random() < 0.03:
        word = word * (KEEP // max(1, len(word.encode())) // rng.choice([1, 2, 3, 4]) + 1)
    data = word.encode("utf-8", "surrogatepass")
    if rng.random() < 0.04:
        cut = rng.randint(0, len(data))
        data = data[:cut] + rng.choice(INVALID) + data[cut:]
    if rng.random() < 0.02:
        cut = rng.randint(0, len(data))
        data = data[:cut] + rng.choice(NOT_SPACES).encode() + data[cut:]
    return data


def separator(rng):
    if rng.random() < 0.7:
        return b" "
    return rng.choice(SEPARATORS + [" \n", "\t", "\r\n", "\v\f"]).encode()


def word_of(token):
    """The word of one token, as the library's Unicode mode makes it."""
    token = token.split(b"\0", 1)[0][:KEEP]
    units = []  # (bytes, strippable)
    for run in re.split("([\udc80-\udcff])", token.decode("utf-8", "surrogateescape")):
        if len(run) == 1 and "\udc80" <= run <= "\udcff":
            units.append((run.encode("utf-8", "surrogateescape"), False))
            continue
        folded = unicodedata.normalize("NFC", unicodedata.normalize("NFD", run).casefold())
        units.extend((c.encode(), unicodedata.category(c)[0] in "PS") for c in folded)
    kept, size = [], 0
    for unit in units:
        if size + len(unit[0]) > MAX_WORD:
            break
        kept.append(unit)
        size += len(unit[0])
    first = 1 if kept and kept[0][1] else 0
    last = len(kept)
    for _ in range(2):
        if last > first and kept[last - 1][1]:
            last -= 1
    return b"".join(u[0] for u in kept[first:last])


def tokens_of(data):
    return [t for t in SPLIT.split(data) if t]


def main():
    seed, folder = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(seed)
    vocabulary = [make_word(rng) for _ in range(400)]
    parts = []
    for _ in range(30000):
        parts.append(variant(rng, rng.choice(vocabulary)))
        parts.append(separator(rng))
    corpus = b"".join(parts)
    stop = b"\n".join(variant(rng, rng.choice(vocabulary)) for _ in range(20)) + "\u3000".encode()
    counts = Counter(word_of(t) for t in tokens_of(corpus))
    for word in {word_of(t) for t in tokens_of(stop)}:
        counts.pop(word, None)
    lines = sorted(counts.items(), key=lambda item: (-item[1], item[0]))
    with open(folder + "/corpus.txt", "wb") as f:
        f.write(corpus)
    with open(folder + "/stop.txt", "wb") as f:
        f.write(stop)
    with open(folder + "/expected.txt", "wb") as f:
        f.write(b"".join(w + b" " + str(c).encode() + b"\n" for w, c in lines))


if __name__ == "__main__":
    main()
