# Type stub of compt_frequence.dask: counting files on a Dask cluster.
import os
from collections.abc import Iterable, Mapping
from typing import Any, Literal, Optional, Tuple, Union, overload

import distributed
from dask.delayed import Delayed

from . import Counts, _Path, _Words

DEFAULT_BLOCK_SIZE: int

class FileChangedError(RuntimeError):
    filename: _Path
    def __init__(self, filename: _Path) -> None: ...

_Compression = Optional[str]  # "auto", "infer", "gzip", "bz2", "xz", "zstd", another of fsspec's, or None

@overload
def count_files(
    urlpaths: Union[str, os.PathLike[str], Iterable[_Path]],
    *,
    block_size: int = ...,
    split_every: int = ...,
    stop_words: Optional[_Path] = ...,
    words: Optional[_Words] = ...,
    unicode: Optional[bool] = ...,
    keep_empty: bool = ...,
    exact_stop_words: bool = ...,
    compression: _Compression = ...,
    storage_options: Optional[Mapping[str, Any]] = ...,
    compute: Literal[True] = ...,
    client: Optional[distributed.Client] = ...,
    ngrams: Optional[Union[int, Tuple[int, int]]] = ...,
) -> Counts: ...
@overload
def count_files(
    urlpaths: Union[str, os.PathLike[str], Iterable[_Path]],
    *,
    block_size: int = ...,
    split_every: int = ...,
    stop_words: Optional[_Path] = ...,
    words: Optional[_Words] = ...,
    unicode: Optional[bool] = ...,
    keep_empty: bool = ...,
    exact_stop_words: bool = ...,
    compression: _Compression = ...,
    storage_options: Optional[Mapping[str, Any]] = ...,
    compute: Literal[False],
    client: Optional[distributed.Client] = ...,
) -> Delayed: ...
