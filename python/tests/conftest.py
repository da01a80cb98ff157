"""Fixtures of the package's tests: generated corpora and the repository's
sample files."""

import random
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]

# Token shapes that each meet a rule of the tokenizer: case, punctuation
# stripped at both ends, the empty word, a NUL inside, bytes that are not
# UTF-8, a cut at 99 bytes inside a UTF-8 character, and tokens longer than
# any word.
_TOKENS = [
    b"the", b"The", b"THE,", b"'quoted'", b"...", b"!", b"--x--", b"caf\xc3\xa9", b"caf\xe9", b"a\0b", b"\0",
    b"\xff\xfe", b"a" * 98 + "\u00e9".encode(), b"L" * 99, b"w" * 150, b"q" * 1000, b"x", b"lamp", b"LENS",
]
_SPACES = [b" ", b"\n", b"\t", b"\r\n", b"\v\f", b"   "]


def make_corpus(seed, tokens):
    """`tokens` random tokens between random whitespace, sometimes with
    whitespace at the start and none at the end."""
    rng = random.Random(seed)
    parts = [rng.choice(_SPACES)] if rng.random() < 0.5 else []
    for _ in range(tokens):
        parts.append(rng.choice(_TOKENS))
        parts.append(rng.choice(_SPACES))
    if rng.random() < 0.5:
        parts.pop()
    return b"".join(parts)


@pytest.fixture
def write(tmp_path):
    """write(name, data) makes the file tmp_path/name and gives its path."""

    def write_file(name, data):
        path = tmp_path / name
        path.write_bytes(data)
        return str(path)

    return write_file
