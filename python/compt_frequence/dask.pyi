# Type stub of compt_frequence.dask: counting files on a Dask cluster.
from collections.abc import Iterable
from typing import Optional, Tuple, Union

import distributed

from . import Counts, _Path, _Words

DEFAULT_BLOCK_SIZE: int

class FileChangedError(RuntimeError):
    filename: _Path
    def __init__(self, filename: _Path) -> None: ...

def count_files(
    filenames: Iterable[_Path],
    *,
    block_size: int = ...,
    split_every: int = ...,
    stop_words: Optional[_Path] = ...,
    words: Optional[_Words] = ...,
    unicode: Optional[bool] = ...,
    keep_empty: bool = ...,
    exact_stop_words: bool = ...,
    client: Optional[distributed.Client] = ...,
    ngrams: Optional[Union[int, Tuple[int, int]]] = ...,
) -> Counts: ...
