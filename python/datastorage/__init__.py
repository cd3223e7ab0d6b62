"""DataStorage for Python: calibrated spectra and images, series files,
ASCII column files and bitmaps, on NumPy arrays and xarray.

Every format is read and written by the DataStorage C++ library; this
package only hands its objects to NumPy (without copying element data where
it can) and adds the conveniences a NumPy or xarray user expects.
"""
from __future__ import annotations

import dataclasses
import datetime as _datetime
import os

import numpy as _np

from ._datastorage import (  # noqa: F401  (re-exported)
    Error,
    Image,
    Spectrum,
    _Series,
    convert,
    read_bitmap,
    read_columns,
    write_bitmap,
    write_columns,
)

__all__ = [
    "Error", "Spectrum", "Image", "convert", "Dimension", "Series", "create_series", "open_series",
    "read_columns", "write_columns", "read_bitmap", "write_bitmap", "open_mfseries",
]

_INT32_MIN = -(2 ** 31)
_INT32_MAX = 2 ** 31 - 1
# The tag times of the large layout: 0001-01-01 00:00:00 to 9999-12-31
# 23:59:59 UTC.
_FIRST_TIME = -62135596800
_LAST_TIME = 253402300799


@dataclasses.dataclass(frozen=True)
class Dimension:
    """One axis of a series grid: `size` positions, position i at
    `start + i * step`, a name and units; `reversed` stores the axis in
    descending order."""

    size: int
    name: str = ""
    units: str = ""
    start: float = 0.0
    step: float = 1.0
    reversed: bool = False

    @property
    def positions(self) -> _np.ndarray:
        return self.start + _np.arange(self.size, dtype=_np.float64) * self.step


def _seconds(time, large: bool = False) -> int | None:
    """Tag time as seconds since 1970-01-01 UTC (naive datetimes count as
    UTC, like numpy.datetime64), checked against what a series file of the
    classic (or the large) layout holds."""
    if time is None:
        return None
    if isinstance(time, _datetime.datetime):
        if time.tzinfo is None:
            time = time.replace(tzinfo=_datetime.timezone.utc)
        seconds = _datetime.datetime.timestamp(time)
        if seconds != int(seconds):
            raise ValueError("a tag time holds whole seconds")
        seconds = int(seconds)
    elif isinstance(time, _np.datetime64):
        seconds = int(time.astype("datetime64[s]").astype(_np.int64))
    elif isinstance(time, (int, _np.integer)) and not isinstance(time, bool):
        seconds = int(time)
    else:
        raise TypeError(f"time must be None, int seconds, a datetime or a numpy.datetime64, not {type(time).__name__}")
    if not _FIRST_TIME <= seconds <= _LAST_TIME:
        raise ValueError(f"tag time {seconds} s is outside what a series file holds (years 1 to 9999)")
    if not large and not _INT32_MIN <= seconds <= _INT32_MAX:
        raise ValueError(f"tag time {seconds} s is outside what a series file holds in the classic layout (32-bit "
                         "seconds since 1970: 1901-12-13 .. 2038-01-19 UTC); create_series(..., large=True) makes "
                         "one in the large layout, and dstool convert IN OUT --large copies one into it")
    return seconds


class Series:
    """A series file: a grid of spectra or images, each with its time tag.

    Made by `create_series` or `open_series`; a context manager that closes
    the file. `len(s)` counts the elements written, `s[i]` reads one
    (negative indices count from the end), `s.to_numpy()` reads them all
    stacked into one array."""

    def __init__(self, core: _Series):
        self._core = core

    # ---- life
    def close(self) -> None:
        self._core.close()

    @property
    def closed(self) -> bool:
        return self._core.closed

    def __enter__(self) -> "Series":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self):
        core = getattr(self, "_core", None)
        if core is not None:
            core.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{len(self)} of {self.capacity}"
        return f"<datastorage.Series {self._core.kind} {self._core.path!r} {state}>"

    # ---- what it holds
    @property
    def path(self) -> str:
        return self._core.path

    @property
    def kind(self) -> str:
        """"spectra" or "images"."""
        return self._core.kind

    @property
    def capacity(self) -> int:
        return self._core.capacity

    @property
    def layout(self) -> str:
        """"classic" (up to 2 GiB, tag times 1901 .. 2038) or "large"
        (64-bit offsets and tag times of the years 1 to 9999)."""
        return self._core.layout

    @property
    def dimensions(self) -> list[Dimension]:
        return [Dimension(*d) for d in self._core.dimensions()]

    def __len__(self) -> int:
        return len(self._core)

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self._core.get(i) for i in range(*index.indices(len(self)))]
        return self._core.get(_np.int64(index).item() if isinstance(index, _np.integer) else index)

    def __iter__(self):
        for i in range(len(self)):
            yield self._core.get(i)

    @property
    def times(self) -> _np.ndarray:
        """The tag times as numpy datetime64[s] (UTC)."""
        return self._core.times(0, len(self)).astype("datetime64[s]")

    @property
    def grid_positions(self) -> _np.ndarray:
        """The physical grid position of each element, shape (len, number of dimensions)."""
        return self._core.grid_positions(0, len(self))

    # ---- writing
    def append(self, element, time=None) -> None:
        """Appends a Spectrum (series of spectra) or an Image (series of
        images) with its tag time: None for now, int seconds since 1970 UTC,
        a datetime or a numpy.datetime64."""
        self._core.append(element, _seconds(time, self._core.layout == "large"))

    # ---- whole series
    def to_numpy(self, start: int = 0, stop: int | None = None) -> _np.ndarray:
        """Elements start..stop-1 stacked: shape (n, points) for spectra,
        (n, ny, nx) for images. Elements of differing shape or type raise
        Error."""
        stop = len(self) if stop is None else stop
        return self._core.read(start, stop)[0]

    def to_xarray(self):
        """The series as an xarray.DataArray (see datastorage.xarray)."""
        from .xarray import series_to_dataarray

        return series_to_dataarray(self)


def create_series(path, kind: str = "spectra", capacity: int | None = None, dimensions=None,
                  large: bool = False) -> Series:
    """Creates (or overwrites) a series file of `kind` "spectra" or "images"
    over a grid given either as `capacity` (one axis "index" of that many
    elements) or as a list of `Dimension`s; `large=True` writes the large
    layout (files past 2 GiB, tag times of the years 1 to 9999)."""
    if (capacity is None) == (dimensions is None):
        raise ValueError("give either capacity or dimensions")
    if capacity is not None:
        dimensions = [Dimension(int(capacity), "index")]
    dims = []
    for d in dimensions:
        if not isinstance(d, Dimension):
            raise TypeError("dimensions must be datastorage.Dimension objects")
        dims.append((int(d.size), str(d.name), str(d.units), float(d.start), float(d.step), bool(d.reversed)))
    return Series(_Series(os.fspath(path), kind, dims, bool(large)))


def open_series(path, mode: str = "r") -> Series:
    """Opens an existing series file: mode "r" to read, "a" to read and
    append."""
    if mode not in ("r", "a"):
        raise ValueError(f'mode must be "r" or "a", not {mode!r}')
    return Series(_Series(os.fspath(path), mode == "a"))


def open_mfseries(paths, chunk: int | None = None, positions: bool = True, name=None):
    """Many series files as one lazy xarray.DataArray on Dask (see
    datastorage.dask.open_mfseries)."""
    from .dask import open_mfseries as _open

    return _open(paths, chunk=chunk, positions=positions, name=name)


def _spectrum_to_xarray(self, name: str | None = None):
    from .xarray import spectrum_to_dataarray

    return spectrum_to_dataarray(self, name=name)


def _image_to_xarray(self, name: str | None = None):
    from .xarray import image_to_dataarray

    return image_to_dataarray(self, name=name)


Spectrum.to_xarray = _spectrum_to_xarray
Image.to_xarray = _image_to_xarray
