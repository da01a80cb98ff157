"""The files of compt_frequence.dask.count_files, wherever fsspec reaches
them: planning (which files a name or glob means, their sizes, whether they
are compressed) and the tasks that count them.

A plain local path (or a file:// URL) is read as _ranges reads it, by the
C library's range reader, with its version checks. A file of any other
storage that fsspec has (http(s)://, memory://, s3://...) is cut into byte
ranges too, each read in pieces of 8 MiB (a request each, the next one on
its way while one is counted). Such a range is counted from just
after the first whitespace byte at or after its first byte's predecessor
(a line feed by word boundaries) to just after the first at or after its
last byte, reading past its end as far as that: so the ranges of a file cut
it where a token (or line) always ends, in order, and their tables merged
in order are the table of the file. A compressed file cannot be cut: it is
one task that streams it.
"""

import errno
import functools
import glob
import os
import re
from concurrent.futures import ThreadPoolExecutor

from . import Counts, Tally, _ranges
from ._streams import count_stream_by_rule
from ._ranges import FileChangedError

# The formats that the library decompresses, by their first bytes. The
# list errs on the side of a format: a file taken for one is streamed
# whole, and the library then counts it as text unless it truly is one.
LIBRARY_FORMATS = ("gzip", "bz2", "xz", "zstd")
_MAGIC = (
    (b"\x1f\x8b", "gzip"),
    (b"BZh", "bz2"),
    (b"\xfd7zXZ\x00", "xz"),
    (b"\x28\xb5\x2f\xfd", "zstd"),
)
_HEAD_BYTES = 6
# The names that compression="infer" knows without fsspec's registry (which
# lacks zstd where its module is missing).
_SUFFIXES = {".gz": "gzip", ".bz2": "bz2", ".xz": "xz", ".zst": "zstd"}

_TOKEN_ENDS = re.compile(rb"[ \t\n\v\f\r]")
_LINE_ENDS = re.compile(rb"\n")

# The tail of a range, past its end, is read in steps that start small
# (the next whitespace is usually a few bytes on) and grow.
_FIRST_TAIL = 4096
_LARGEST_TAIL = 16 << 20
# A range is read in pieces of this size (by a request each over HTTP), the
# next one on its way while one is counted.
_PIECE_BYTES = 8 << 20


def sniff(head):
    """The compressed format that a file's first bytes announce, or None."""
    head = bytes(head)
    for magic, name in _MAGIC:
        if head.startswith(magic):
            return name
    # A zstd skippable frame: 0x184D2A50 to 0x184D2A5F, little-endian.
    if len(head) >= 4 and head[0] & 0xF0 == 0x50 and head[1:4] == b"\x2a\x4d\x18":
        return "zstd"
    return None


def infer(path):
    """The compression that a file's name suggests, as Dask guesses it."""
    path = os.fsdecode(path)
    suffix = os.path.splitext(path)[1].lower()
    if suffix in _SUFFIXES:
        return _SUFFIXES[suffix]
    from fsspec.utils import infer_compression
    return infer_compression(path)


def check_compression(compression):
    """The compression= argument, checked before any task."""
    if compression in (None, "auto", "infer") or compression in LIBRARY_FORMATS:
        return compression
    if isinstance(compression, str):
        from fsspec.compression import compr
        if compression in compr:
            return compression
    raise ValueError("compression must be 'auto', 'infer', None or a format (%s), not %r"
                     % (", ".join(LIBRARY_FORMATS), compression))


def _stopped(run):
    return run is not None and run in _ranges._stopped_runs


def _interrupted():
    return RuntimeError("compt_frequence: the count was stopped")


# ---- The file systems ----


def is_local(name):
    """Whether a name is a local path (or a file:// URL): not a URL of
    another storage."""
    if not isinstance(name, str):
        return True
    if "::" in name:  # a chain of file systems ("simplecache::s3://..."), or a local name
        from fsspec.registry import known_implementations
        return name.split("::", 1)[0] not in known_implementations
    protocol = name.split("://", 1)[0] if "://" in name else None
    return protocol in (None, "file", "local")


def _local_path(name):
    if isinstance(name, str) and "://" in name:
        return name.split("://", 1)[1]
    return name


def _is_http(fs):
    try:
        from fsspec.implementations.http import HTTPFileSystem
    except ImportError:  # no aiohttp: no HTTP file system either
        return False
    return isinstance(fs, HTTPFileSystem)


def _not_found(name):
    return FileNotFoundError(errno.ENOENT, os.strerror(errno.ENOENT), name)


def _expand_local(name):
    path = _local_path(name)
    if isinstance(path, str) and glob.has_magic(path) and not os.path.lexists(path):
        found = [p for p in sorted(glob.glob(path, recursive=True)) if not os.path.isdir(p)]
        if not found:
            raise _not_found(name)
        return found
    return [path]


def _expand_remote(name, storage_options):
    """The file system of a URL, and its files as (path, URL) pairs: those
    that its glob matches (directories left out), sorted, unless a file
    bears that very name."""
    import fsspec.core
    fs, path = fsspec.core.url_to_fs(name, **storage_options)
    if glob.has_magic(path) and not fs.exists(path):
        paths = [p for p in sorted(fs.glob(path)) if not fs.isdir(p)]
        if not paths:
            raise _not_found(name)
        return fs, [(p, _url(fs, p)) for p in paths]
    return fs, [(path, name)]


def _url(fs, path):
    return path if _is_http(fs) else fs.unstrip_protocol(path)


# What identifies the version of a file that fsspec describes: its size and
# whichever of these its file system gives.
_VERSION_FIELDS = ("ETag", "etag", "Content-MD5", "Digest", "mtime", "LastModified", "last_modified", "updated",
                   "generation", "VersionId", "version_id", "created")


def _version(info):
    return (info.get("size"),) + tuple((field, str(info[field])) for field in _VERSION_FIELDS
                                       if info.get(field) is not None)


def _info(fs, path, name):
    try:
        return fs.info(path)
    except FileNotFoundError:
        raise _not_found(name) from None


def check_fs_version(fs, path, name, stamp):
    """Raises FileChangedError unless the file is still the version
    `stamp` that was planned."""
    if _version(_info(fs, path, name)) != stamp:
        raise FileChangedError(name)


# ---- Reading bytes ----


async def _http_get(fs, url, start, end, name):
    """Bytes [start, end) of the file at `url`, and whether the server sent
    them alone. A server that ignores the Range header (it replies 200 with
    the whole file) is read from the start, its bytes before `start`
    passed over, so that the bytes are the asked ones either way."""
    session = await fs.set_session()
    kwargs = dict(fs.kwargs)
    headers = dict(kwargs.pop("headers", None) or {})
    headers["Range"] = "bytes=%d-%d" % (start, end - 1)
    headers["Accept-Encoding"] = "identity"
    async with session.get(fs.encode_url(url), headers=headers, **kwargs) as reply:
        if reply.status == 416:  # no byte there: the file is shorter than planned
            raise FileChangedError(name)
        fs._raise_not_found_for_status(reply, url)
        if reply.status == 206:
            sent = re.match(r"bytes (\d+)-(\d+)/", reply.headers.get("Content-Range", ""))
            # A range cut at the file's end is fine: read_bytes sees it short.
            if sent is None or int(sent.group(1)) != start or int(sent.group(2)) >= end:
                raise OSError(errno.EIO, "the server sent another range than bytes %d-%d (%s)"
                              % (start, end - 1, reply.headers.get("Content-Range")), name)
            return await reply.read(), True
        skip = start
        while skip > 0:
            passed = await reply.content.read(min(skip, 1 << 20))
            if not passed:
                raise FileChangedError(name)
            skip -= len(passed)
        parts = []
        wanted = end - start
        while wanted > 0:
            part = await reply.content.read(min(wanted, 1 << 20))
            if not part:
                break
            parts.append(part)
            wanted -= len(part)
        return b"".join(parts), False


def _http_read(fs, url, start, end, name):
    from fsspec.asyn import sync
    return sync(fs.loop, _http_get, fs, url, start, end, name)


def read_bytes(fs, path, start, end, name):
    """Exactly the bytes [start, end) of the file; FileChangedError when it
    holds fewer."""
    if _is_http(fs):
        data, _ = _http_read(fs, path, start, end, name)
    else:
        data = fs.cat_file(path, start=start, end=end)
    if len(data) != end - start:
        raise FileChangedError(name)
    return data


def _first_bytes(fs, path, size, name):
    """The file's first bytes (up to _HEAD_BYTES), and whether its server,
    if it is one over HTTP, sends a range when asked for one."""
    end = min(size, _HEAD_BYTES)
    if _is_http(fs):
        return _http_read(fs, path, 0, end, name)
    return fs.cat_file(path, start=0, end=end), True


# ---- Planning ----

# What a file of the plan is counted by:
#   ("local-ranges", path, size, stamp)       _ranges.count_range on byte ranges
#   ("local-whole", path, stamp, decompress)  _ranges.count_whole, read to its end
#   ("ranges", fs, path, name, size, stamp)   count_fs_range on byte ranges
#   ("stream", fs, path, name, decode, stamp) count_stream, one task (fs None: a local file)


def _decode_for(name, head, compression):
    """How a file with these first bytes is to be decoded: None (its bytes
    are text), a format of the library, or a compression of fsspec's."""
    if compression == "auto":
        return sniff(head)
    wanted = infer(_local_path(name) if is_local(name) else name) if compression == "infer" else compression
    if wanted in LIBRARY_FORMATS and head and sniff(head) != wanted:
        raise ValueError("%s: not %s data" % (os.fsdecode(name), wanted))
    return wanted


def _plan_local(path, compression):
    (size, stamp), = _ranges.plan_files([path])
    if compression is None:
        return ("local-whole", path, stamp, False) if size is None else ("local-ranges", path, size, stamp)
    if size is None and compression == "auto":
        # A pipe: the library tells a compressed one by its first bytes as
        # it reads them, which no look beforehand may take away.
        return ("local-whole", path, stamp, True)
    head = b""
    if size is not None:
        with open(path, "rb") as file:
            head = file.read(_HEAD_BYTES)
    decode = _decode_for(path, head, compression)
    if decode in LIBRARY_FORMATS:
        # The library decodes its own formats, stopped at Ctrl-C as any count.
        return ("local-whole", path, stamp, True)
    if decode is not None:
        return ("stream", None, path, path, decode, stamp)
    return ("local-whole", path, stamp, False) if size is None else ("local-ranges", path, size, stamp)


def _plan_remote(fs, path, name, compression):
    info = _info(fs, path, name)
    if info.get("type") == "directory":
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), name)
    stamp = _version(info)
    size = info.get("size")
    if not size:  # unknown (or 0: nothing to cut): read to its end
        return ("stream", fs, path, name, "auto" if compression == "auto" else _decode_for(name, b"", compression),
                stamp)
    head, honours_ranges = _first_bytes(fs, path, size, name)
    decode = None if compression is None else _decode_for(name, head, compression)
    if decode is not None or not honours_ranges:
        return ("stream", fs, path, name, decode, stamp)
    return ("ranges", fs, path, name, size, stamp)


# Files planned at once: each waits on its storage (two requests over HTTP).
_PLANNING_THREADS = 16


def plan(names, storage_options, compression):
    """The plan of each file that the names (paths, URLs and globs) mean,
    in order; run on a worker, which sees the storage as the tasks will.
    Raises the failure of the first file that fails."""
    files = []
    for name in names:
        if is_local(name):
            files.extend(functools.partial(_plan_local, path, compression) for path in _expand_local(name))
        else:
            fs, paths = _expand_remote(name, storage_options)
            files.extend(functools.partial(_plan_remote, fs, path, url, compression) for path, url in paths)
    if len(files) < 2:
        return [planned() for planned in files]
    with ThreadPoolExecutor(max_workers=min(len(files), _PLANNING_THREADS)) as pool:
        return list(pool.map(lambda planned: planned(), files))


# ---- Counting ----


def _reading(fs, path, start, end, name):
    """A call that gives the bytes [start, end) of the file: over HTTP, a
    read started now, on fsspec's event loop, while this thread counts."""
    if not _is_http(fs):
        return lambda: read_bytes(fs, path, start, end, name)
    import asyncio
    reply = asyncio.run_coroutine_threadsafe(_http_get(fs, path, start, end, name), fs.loop)

    def result():
        data, _ = reply.result()
        if len(data) != end - start:
            raise FileChangedError(name)
        return data

    return result


def _pieces(fs, path, start, end, size, name, run):
    """The file's bytes from `start`: up to `end` in pieces of
    _PIECE_BYTES, each read while the one before is counted, then on
    towards `size` in steps that grow."""
    bounds = [(low, min(end, low + _PIECE_BYTES)) for low in range(start, end, _PIECE_BYTES)]
    ahead = _reading(fs, path, bounds[0][0], bounds[0][1], name) if bounds else None
    for index in range(len(bounds)):
        current = ahead
        if index + 1 < len(bounds):
            ahead = _reading(fs, path, bounds[index + 1][0], bounds[index + 1][1], name)
        yield current()
    step = 2 * _FIRST_TAIL
    while end < size:
        if _stopped(run):
            raise _interrupted()
        yield read_bytes(fs, path, end, min(size, end + step), name)
        end = min(size, end + step)
        step = min(2 * step, _LARGEST_TAIL)


def count_fs_range(fs, path, name, offset, length, size, rule, stamp, run=None):
    """The Counts of the range [offset, offset + length) of the file of
    `size` bytes: from just after the first token end (whitespace; a line
    feed by word boundaries) at or after byte offset - 1 to just after the
    first at or after byte offset + length - 1 (or the file's start and
    end). Checked to be the planned version before and after."""
    check_fs_version(fs, path, name, stamp)
    ends = _LINE_ENDS if rule == "boundaries" else _TOKEN_ENDS
    start = offset - 1 if offset > 0 else 0
    end = offset + length
    # The first bytes past the range come with it: the last token usually
    # ends there.
    tally = None
    at = start  # the offset of the piece's first byte
    for piece in _pieces(fs, path, start, min(size, end + _FIRST_TAIL), size, name, run):
        low = 0
        if tally is None:
            if offset > 0:
                found = ends.search(piece, 0, max(0, min(len(piece), end - at)))
                if found is None:
                    at += len(piece)
                    if at >= end:  # no token (or line) begins in the range
                        break
                    continue
                low = found.end()
            tally = Tally(words=rule, keep_empty=True)
        if at + len(piece) >= end:  # the piece holds the range's last byte, or bytes past it
            found = ends.search(piece, max(0, end - 1 - at))
            if found is not None:
                tally.feed(memoryview(piece)[low:found.end()])
                break
        tally.feed(memoryview(piece)[low:])
        at += len(piece)
    check_fs_version(fs, path, name, stamp)
    return Counts() if tally is None else tally.counts()


def _open_raw(fs, path):
    """The file as it is stored, read from its start to its end: over HTTP
    by one request (a file that reads by ranges would get wrong bytes from
    a server that ignores them)."""
    if fs is None:
        return open(path, "rb")
    if _is_http(fs):
        return fs.open(path, "rb", block_size=0)
    return fs.open(path, "rb")


def count_fs_stream(fs, path, name, decode, rule, stamp):
    """The Counts of the whole file (fs None: a local one), streamed and
    decoded by `decode`: None (the bytes are text), "auto" or a format of
    the library (decompressed by the library, by its first bytes), or
    another of fsspec's compressions. Checked to be the planned version
    before and after."""
    def check():
        if fs is None:
            _ranges.check_version(path, stamp)
        else:
            check_fs_version(fs, path, name, stamp)

    check()
    with _open_raw(fs, path) as raw:
        if decode is None or decode == "auto" or decode in LIBRARY_FORMATS:
            counts = count_stream_by_rule(raw, rule, decode is not None)
        else:
            from fsspec.compression import compr
            with compr[decode](raw, mode="rb") as text:
                counts = count_stream_by_rule(text, rule, False)
    check()
    return counts
