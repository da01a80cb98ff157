#!/usr/bin/python3
"""The word-boundary rule modelled over ICU's own word iterator, on generated text.

Usage: model.py SEED DIR  writes DIR/corpus.txt (the text), DIR/stop.txt (stop
words) and DIR/expected.txt (the table after the stop words, "word count"
lines, most frequent first, ties in ascending bytes). Seed 0 gives instead
every line of up to three characters of ASCII letters, digits, spaces and
punctuation, and every letter or digit, character, letter or digit, character
and letter, each line its own: the rules' every case within ASCII.

The text mixes Latin, Greek, Cyrillic, Han, kana, Hangul, Thai and Lao words,
numbers, apostrophes, hyphens, dashes, colons, emoji, spaces, line ends,
invalid bytes and words longer than 99 bytes, with a long stretch that has no
line feed. The model cuts each run of valid UTF-8 with PyICU's root word
iterator (an invalid byte ends a run and belongs to no word), keeps the
segments whose rule status is not "none", folds and composes them with
Python's tables and cuts them at 99 bytes at a code point. The generator
keeps to code points that Python's tables (Unicode 14) assign, so that they
and the library's agree.
"""
import itertools
import random
import re
import sys
import unicodedata
from collections import Counter

import icu

MAX_WORD = 99
ITERATOR = icu.BreakIterator.createWordInstance(icu.Locale.getRoot())


def assigned(points):
    return [chr(c) for c in points if unicodedata.category(chr(c)) != "Cn"]


LATIN = assigned(range(0x41, 0x5B)) + assigned(range(0x61, 0x7B)) + assigned(range(0xC0, 0x250)) + [
    "\u00df", "\u1e9e", "\ufb00", "\ufb01", "\u0130", "\u0131", "\u212a", "\u0149"]
GREEK = assigned(range(0x391, 0x3CA)) + assigned(range(0x1F00, 0x1F80))
CYRILLIC = assigned(range(0x410, 0x450))
MARKS = ["\u0301", "\u0308", "\u0327", "\u0345", "\u0323"]
LETTER_SCRIPTS = [LATIN, GREEK, CYRILLIC]
# Words from the dictionaries' languages, so that the dictionaries have work.
HAN = ["北京", "天安门", "中国", "人民", "学习", "中文", "今天", "天气", "公园", "散步", "我", "爱", "东京", "日本",
       "首都", "一", "年"]
KANA = ["ひらがな", "です", "ます", "は", "の", "を", "コーヒー", "カタカナ", "インターネット", "ー"]
HANGUL = ["한국어", "서울", "사람"]
THAI = ["สวัสดี", "ครับ", "ภาษา", "ไทย", "ประเทศ", "จังหวัด", "เขียน", "ผม", "ชื่อ"]
LAO = ["ຂອບໃຈ", "ຫຼາຍ", "ພາສາ"]
PUNCT = list("!\"#$%&()*+,/;<=>?@[\\]^`{|}~") + ["\u201c", "\u201d", "\u00ab", "\u00bb", "\u2026", "\u3001",
                                                 "\u3002", "\uff0c", "\u2014", "\u2013", "\u00a7", "\u20ac"]
JOINERS = ["'", "\u2019", ".", ":", "-", "_", ",", "\u00b7"]
EMOJI = ["\U0001F600", "\u2764\ufe0f", "\U0001F1EB\U0001F1F7", "\U0001F44D\U0001F3FD", "\U0001F468\u200d\U0001F469"]
SPACES = [" ", " ", " ", "  ", "\t", "\u00a0", "\u3000", "\u2009", "\r\n", "\u2028", "\u00ad", "\u200b", "\0"]
INVALID = [b"\xff", b"\xc0\xaf", b"\xed\xa0\x80", b"\xe2\x80", b"\x80", b"\xf4\x90\x80\x80", b"\xc2"]


def letters(rng, script, size):
    chars = []
    for _ in range(size):
        chars.append(rng.choice(script))
        if rng.random() < 0.15:
            chars.append(rng.choice(MARKS))
    return "".join(chars)


def make_word(rng):
    kind = rng.random()
    if kind < 0.4:
        word = letters(rng, rng.choice(LETTER_SCRIPTS), rng.choice([1, 2, 3, 5, 8]))
        if rng.random() < 0.2:
            word += rng.choice(JOINERS) + letters(rng, rng.choice(LETTER_SCRIPTS), rng.randint(1, 4))
        if rng.random() < 0.08:
            word = word * (rng.randint(90, 300) // max(1, len(word.encode())) + 1)
        return word
    if kind < 0.5:
        number = str(rng.randint(0, 10 ** rng.randint(1, 7)))
        if rng.random() < 0.4:
            number += rng.choice([".", ",", "'", ":"]) + str(rng.randint(0, 999))
        if rng.random() < 0.05:
            number = number * (120 // len(number) + 1)
        if rng.random() < 0.1:
            number = number.translate({c: c + 0xFF10 - 0x30 for c in range(0x30, 0x3A)})
        return number
    words = rng.choice([HAN, HAN, KANA, HANGUL, THAI, THAI, LAO])
    return "".join(rng.choice(words) for _ in range(rng.randint(1, 4)))


def variant(rng, word):
    """The word as a text may spell it: in another case, composed or not, joined to the next."""
    form = rng.random()
    if form < 0.2:
        word = word.upper()
    elif form < 0.3:
        word = word.title()
    form = rng.random()
    if form < 0.3:
        word = unicodedata.normalize("NFD", word)
    elif form < 0.5:
        word = unicodedata.normalize("NFC", word)
    data = word.encode("utf-8")
    if rng.random() < 0.04:
        cut = rng.randint(0, len(data))
        data = data[:cut] + rng.choice(INVALID) + data[cut:]
    return data


def gap(rng):
    """What comes between two words: usually a space, often punctuation, sometimes nothing."""
    form = rng.random()
    if form < 0.55:
        return rng.choice(SPACES).encode()
    if form < 0.75:
        return (rng.choice(PUNCT) + rng.choice(["", " "])).encode()
    if form < 0.8:
        return rng.choice(EMOJI).encode()
    if form < 0.9:
        return rng.choice(JOINERS).encode()
    return b""


def make_text(rng, vocabulary, words, line_words):
    parts = []
    for i in range(words):
        parts.append(variant(rng, rng.choice(vocabulary)))
        parts.append(gap(rng))
        if line_words and i % line_words == line_words - 1:
            parts.append(b"\n")
    return b"".join(parts)


def fold(segment):
    word = unicodedata.normalize("NFC", unicodedata.normalize("NFD", segment).casefold())
    kept, size = [], 0
    for c in word:
        n = len(c.encode())
        if size + n > MAX_WORD:
            break
        kept.append(c)
        size += n
    return "".join(kept).encode()


def words_of(data):
    """The words of a text, in order, as the word-boundary rule makes them."""
    words = []
    for run in re.split("[\udc80-\udcff]", data.decode("utf-8", "surrogateescape")):
        if not run:
            continue
        text = icu.UnicodeString(run)
        ITERATOR.setText(text)
        start = ITERATOR.first()
        for end in ITERATOR:
            if ITERATOR.getRuleStatus() != 0:  # UBRK_WORD_NONE
                words.append(fold(str(text[start:end])))
            start = end
    return words


ASCII = "aZ1 .':,;@_-#\"$&*+/?!\t()[]<>=%~^`{}|\\"


def ascii_lines():
    lines = ["".join(t) for n in (1, 2, 3) for t in itertools.product(ASCII, repeat=n)]
    lines += [a + x + b + y + c for a in "a1" for b in "Z1" for c in "a1" for x in ASCII for y in ASCII]
    return "\n".join(lines).encode() + b"\n"


def main():
    seed, folder = int(sys.argv[1]), sys.argv[2]
    rng = random.Random(seed)
    vocabulary = [make_word(rng) for _ in range(300)]
    if seed == 0:
        corpus = ascii_lines()
        stop = b"a1 Z"
    else:
        # Short lines, then a stretch of some 60 kB without a line feed,
        # then longer lines.
        corpus = (make_text(rng, vocabulary, 12000, 9) + make_text(rng, vocabulary, 6000, 0) +
                  make_text(rng, vocabulary, 12000, 200))
        stop = make_text(rng, vocabulary, 20, 1)
    counts = Counter(words_of(corpus))
    for word in set(words_of(stop)):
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
