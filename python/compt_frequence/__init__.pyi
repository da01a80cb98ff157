# Type stub of compt_frequence: word frequencies counted by the C library.
import os
from collections.abc import ItemsView, Iterable, Iterator, KeysView, Mapping, ValuesView
from typing import BinaryIO, Literal, Optional, Tuple, TypeVar, Union, overload

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Word = Union[str, bytes, bytearray]
_T = TypeVar("_T")
_Words = Literal["ascii", "unicode", "boundaries"]

__version__: str
HAS_UNICODE: bool
HAS_BOUNDARIES: bool

class Counts(Mapping[str, int]):
    def __init__(self, counts: Optional[Mapping[_Word, int]] = ...) -> None: ...
    def __getitem__(self, word: _Word) -> int: ...
    def __contains__(self, word: object) -> bool: ...
    @overload
    def get(self, word: _Word) -> Optional[int]: ...
    @overload
    def get(self, word: _Word, default: Union[int, _T]) -> Union[int, _T]: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...
    def keys(self) -> KeysView[str]: ...
    def values(self) -> ValuesView[int]: ...
    def items(self) -> ItemsView[str, int]: ...
    def total(self) -> int: ...
    def most_common(self, n: Optional[int] = ...) -> list[tuple[str, int]]: ...
    def filter_stop_words(
        self,
        filename: _Path,
        *,
        words: Optional[_Words] = ...,
        unicode: Optional[bool] = ...,
        exact_stop_words: bool = ...,
    ) -> None: ...
    def write(self, file: Union[_Path, BinaryIO]) -> None: ...
    def update(self, other: Mapping[_Word, int]) -> None: ...
    def __add__(self, other: Counts) -> Counts: ...
    def __iadd__(self, other: Counts) -> Counts: ...
    def copy(self) -> Counts: ...

def count_file(
    filename: _Path,
    *,
    stop_words: Optional[_Path] = ...,
    words: Optional[_Words] = ...,
    unicode: Optional[bool] = ...,
    keep_empty: bool = ...,
    exact_stop_words: bool = ...,
    ngrams: Optional[Union[int, Tuple[int, int]]] = ...,
) -> Counts: ...
def count_files(
    filenames: Iterable[_Path],
    *,
    jobs: Optional[int] = ...,
    stop_words: Optional[_Path] = ...,
    words: Optional[_Words] = ...,
    unicode: Optional[bool] = ...,
    keep_empty: bool = ...,
    exact_stop_words: bool = ...,
    ngrams: Optional[Union[int, Tuple[int, int]]] = ...,
) -> Counts: ...
def count_text(
    text: Union[str, bytes, bytearray, memoryview],
    *,
    stop_words: Optional[_Path] = ...,
    words: Optional[_Words] = ...,
    unicode: Optional[bool] = ...,
    keep_empty: bool = ...,
    exact_stop_words: bool = ...,
    ngrams: Optional[Union[int, Tuple[int, int]]] = ...,
) -> Counts: ...
