"""DataStorage for Python: calibrated spectra and images, series files,
ASCII column files and bitmaps, on NumPy arrays and xarray.

Every format is read and written by the DataStorage C++ library; this
package only hands its objects to NumPy (without copying element data where
it can) and adds the conveniences a NumPy or xarray user expects.
"""
from __future__ import annotations

import dataclasses as _dataclasses
import datetime as _datetime
import errno as _errno
import math as _math
import os as _os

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
from ._datastorage import __version__  # noqa: F401
from ._progress import Progress as _Progress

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

# The submodules that need xarray or Dask are imported on first use, so that
# `import datastorage` needs NumPy only.
_SUBMODULES = ("xarray", "dask")


def __getattr__(name):
    if name in _SUBMODULES:
        import importlib

        return importlib.import_module(f".{name}", __name__)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(__all__ + list(_SUBMODULES) + ["__version__"])


@_dataclasses.dataclass(frozen=True)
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
        """The position of each index along the axis, float64."""
        return self.start + _np.arange(self.size, dtype=_np.float64) * self.step


_EPOCH = _datetime.datetime(1970, 1, 1, tzinfo=_datetime.timezone.utc)


def _seconds(time, large: bool = False) -> int | None:
    """Tag time as whole seconds since 1970-01-01 UTC (naive datetimes count
    as UTC, like numpy.datetime64), checked against what a series file of the
    classic (or the large) layout holds. A series file holds whole seconds: a
    finer time (a float such as time.time(), a datetime with microseconds, a
    datetime64 of milliseconds) is rounded down to its second."""
    if time is None:
        return None
    if isinstance(time, _datetime.datetime):
        if time.tzinfo is None:
            time = time.replace(tzinfo=_datetime.timezone.utc)
        seconds = (time - _EPOCH) // _datetime.timedelta(seconds=1)
    elif isinstance(time, _np.datetime64):
        if _np.isnat(time):
            raise ValueError("time must not be NaT")
        seconds = int(time.astype("datetime64[s]").astype(_np.int64))
    elif isinstance(time, (int, _np.integer)) and not isinstance(time, (bool, _np.bool_)):
        seconds = int(time)
    elif isinstance(time, (float, _np.floating)):
        if not _math.isfinite(time):
            raise ValueError(f"time must be a finite number of seconds, not {time}")
        seconds = _math.floor(time)
    else:
        raise TypeError("time must be None, seconds since 1970 (int or float), a datetime or a numpy.datetime64, "
                        f"not {type(time).__name__}")
    if not _FIRST_TIME <= seconds <= _LAST_TIME:
        raise ValueError(f"tag time {seconds} s is outside what a series file holds (years 1 to 9999)")
    if not large and not _INT32_MIN <= seconds <= _INT32_MAX:
        raise ValueError(f"tag time {seconds} s is outside what a series file holds in the classic layout (32-bit "
                         "seconds since 1970: 1901-12-13 .. 2038-01-19 UTC); create_series(..., large=True) makes "
                         "one in the large layout, and dstool convert IN OUT --large copies one into it")
    return seconds


# Relative tolerance of a step or position when an element to append is
# compared with the series' newest one (the library's rounding factor, as
# `dstool import` uses it).
_ROUND_FACTOR = 1e-6


def _axes_of(element):
    """(step, first position, last position) per axis of an element: x,
    then y for images."""
    if isinstance(element, Spectrum):
        axes = [(element.offset, element.delta, element.index, len(element))]
    else:
        (ox, oy), (dx, dy), (ix, iy) = element.offset, element.delta, element.index
        ny, nx = element.shape
        axes = [(ox, dx, ix, nx), (oy, dy, iy, ny)]
    return [(d, o + (0 - i) * d, o + (n - 1 - i) * d) for o, d, i, n in axes]


def _differences(element, newest) -> str:
    """What differs between an element to append and the series' newest one
    (type, shape, step, positions); empty when nothing does."""
    diffs = []
    if element.dtype != newest.dtype:
        diffs.append(f"element type {element.dtype}, not {newest.dtype}")
    if element.shape != newest.shape:
        diffs.append(f"shape {element.shape}, not {newest.shape}")
    for axis, (a, b) in zip("xy", zip(_axes_of(element), _axes_of(newest))):
        tolerance = _ROUND_FACTOR * abs(b[0])
        if not abs(abs(a[0]) - abs(b[0])) <= tolerance:
            diffs.append(f"{axis} step {a[0]!r}, not {b[0]!r}")
        elif element.shape == newest.shape and 0 not in element.shape and not (
                abs(a[1] - b[1]) <= tolerance and abs(a[2] - b[2]) <= tolerance):
            diffs.append(f"{axis} positions {a[1]!r} .. {a[2]!r}, not {b[1]!r} .. {b[2]!r}")
    return "; ".join(diffs)


class Series:
    """A series file: a grid of spectra or images, each with its time tag.

    Made by `create_series` or `open_series`; a context manager that closes
    the file. `len(s)` counts the elements written; `s[i]` reads one element
    (a Spectrum or an Image; negative indices count from the end), `s[a:b]`
    and `s[[i, j, k]]` read several into one NumPy array, as `to_numpy`
    does."""

    def __init__(self, core: _Series):
        self._core = core
        self._newest = None  # the newest element, once appending needs it

    # Life.
    def close(self) -> None:
        """Closes the file (appended elements are already in it); a closed
        series refuses every access with ValueError. Closing twice is
        harmless."""
        self._core.close()

    @property
    def closed(self) -> bool:
        """True once the series is closed."""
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

    # What it holds.
    @property
    def path(self) -> str:
        """The path the series was opened or created with."""
        return self._core.path

    @property
    def kind(self) -> str:
        """"spectra" or "images"."""
        return self._core.kind

    @property
    def capacity(self) -> int:
        """How many elements the file holds when full (the product of the
        dimension sizes)."""
        return self._core.capacity

    @property
    def layout(self) -> str:
        """"classic" (up to 2 GiB, tag times 1901 .. 2038) or "large"
        (64-bit offsets and tag times of the years 1 to 9999)."""
        return self._core.layout

    @property
    def dimensions(self) -> list[Dimension]:
        """The axes of the series grid, as Dimension objects."""
        return [Dimension(*d) for d in self._core.dimensions()]

    def __len__(self) -> int:
        return len(self._core)

    def __getitem__(self, index):
        """s[i]: element i, a Spectrum or an Image. s[a:b:c] and s[[i, j,
        ...]] (a sequence or array of indices, or of booleans): those
        elements stacked into one NumPy array, as to_numpy gives them;
        elements of differing shape or type raise Error."""
        if isinstance(index, slice):
            start, stop, step = index.indices(len(self))
            first, last = (start, stop) if step > 0 else (stop + 1, start + 1)
            if first >= last:
                return self._none()
            if step == 1:
                return self._core.read(start, stop)[0]
            block = self._core.read(first, last)[0]
            return block[::step] if step > 0 else block[::-1][::-step]
        if isinstance(index, (int, _np.integer)):
            return self._core.get(int(index))
        return self._take(index)

    def _take(self, index) -> _np.ndarray:
        """The elements at the given indices, in their order, stacked."""
        picks = _np.asarray(index)
        n = len(self)
        if picks.dtype == bool:
            if picks.shape != (n,):
                raise IndexError(f"a boolean index must have one entry per element ({n}), not shape {picks.shape}")
            picks = _np.nonzero(picks)[0]
        if picks.ndim != 1 or (picks.size and picks.dtype.kind not in "iu"):
            raise IndexError("a series is indexed by an int, a slice, or a sequence of ints or booleans")
        picks = picks.astype(_np.int64)
        bad = (picks < -n) | (picks >= n)
        if bad.any():
            raise IndexError(f"series index {int(picks[bad][0])} out of range for {n} elements")
        picks = _np.where(picks < 0, picks + n, picks)
        if picks.size == 0:
            return self._none()
        first = self._core.read(int(picks[0]), int(picks[0]) + 1)[0]
        out = _np.empty((picks.size,) + first.shape[1:], first.dtype)
        out[0] = first[0]
        for row, k in enumerate(picks[1:].tolist(), start=1):
            try:
                self._core.read(k, k + 1, out[row:row + 1])
            except Error:
                other = self._core.read(k, k + 1)[0]
                raise Error(f"The elements of {self.path} differ: element {int(picks[0])} is {first.dtype} "
                            f"{first.shape[1:]}, element {k} is {other.dtype} {other.shape[1:]}.") from None
        return out

    def _none(self) -> _np.ndarray:
        """No elements, shaped and typed as the first one (float32 and no
        points in an empty series)."""
        return self._core.read(0, min(1, len(self)))[0][:0]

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

    # Writing.
    def append(self, element, time=None, force: bool = False) -> None:
        """Appends a Spectrum (series of spectra) or an Image (series of
        images) with its tag time: None for now, seconds since 1970 UTC (an
        int, or a float such as time.time()), a datetime or a
        numpy.datetime64. The file holds whole seconds: a finer time is
        rounded down to its second.

        An element unlike the series' newest one (element type, shape, step
        or positions) is refused with ValueError, as `dstool import` refuses
        it, unless force=True."""
        seconds = _seconds(time, self._core.layout == "large")
        if not force and self._core.writable and len(self) > 0:
            if self._newest is None:
                self._newest = self._core.get(len(self) - 1)
            # The same type and calibration as the newest element is the
            # common case, decided without looking further.
            if type(element) is type(self._newest) and not element._same_layout(self._newest):
                diff = _differences(element, self._newest)
                if diff:
                    raise ValueError(f"unlike the series' element {len(self) - 1} in {self.path}: {diff} "
                                     "(force=True appends it anyway)")
        self._core.append(element, seconds)
        self._newest = element

    # Whole series.
    def to_numpy(self, start: int | None = None, stop: int | None = None, progress=False) -> _np.ndarray:
        """Elements start..stop-1 stacked into one array: shape (n, points)
        for spectra, (n, ny, nx) for images. start and stop count as in
        Python slicing (negative from the end; beyond the end means the
        end). Elements of differing shape or type raise Error.

        progress=True shows the share read so far on standard error;
        progress may also be a function called as progress(done, total)
        with element counts."""
        start, stop, _ = slice(start, stop).indices(len(self))
        if start >= stop:
            return self._none()
        if not progress:
            return self._core.read(start, stop)[0]
        report = _Progress(progress, stop - start, f"reading {self.path}")
        first = self._core.read(start, min(start + 1, stop))[0]
        out = _np.empty((stop - start,) + first.shape[1:], first.dtype)
        out[:first.shape[0]] = first
        done = first.shape[0]
        report(done)
        batch = max(1, (16 << 20) // max(1, first[0].nbytes if first.shape[0] else 1))
        while done < stop - start:
            take = min(batch, stop - start - done)
            self._core.read(start + done, start + done + take, out[done:done + take])
            done += take
            report(done)
        report.finish()
        return out

    def to_xarray(self):
        """The series as an xarray.DataArray (see datastorage.xarray)."""
        from .xarray import series_to_dataarray

        return series_to_dataarray(self)


_CREATE_MODES = {"x": False, "w-": False, "w": True}


def create_series(path, kind: str = "spectra", capacity: int | None = None, dimensions=None,
                  mode: str = "x", large: bool = False) -> Series:
    """Creates a series file of `kind` "spectra" or "images" over a grid
    given either as `capacity` (one axis "index" of that many elements) or
    as a list of `Dimension`s, open for appending; `large=True` writes the
    large layout (files past 2 GiB, tag times of the years 1 to 9999).

    As in h5py, mode "x" (the default; "w-" is the same) refuses a path that
    exists with FileExistsError, mode "w" replaces what is there."""
    if mode not in _CREATE_MODES:
        raise ValueError(f'mode must be "x", "w-" or "w", not {mode!r}')
    if (capacity is None) == (dimensions is None):
        raise ValueError("give either capacity or dimensions")
    if capacity is not None:
        dimensions = [Dimension(int(capacity), "index")]
    dims = []
    for d in dimensions:
        if not isinstance(d, Dimension):
            raise TypeError("dimensions must be datastorage.Dimension objects")
        dims.append((int(d.size), str(d.name), str(d.units), float(d.start), float(d.step), bool(d.reversed)))
    path = _os.fspath(path)
    new_only = not _CREATE_MODES[mode]
    exists = FileExistsError(_errno.EEXIST, 'File exists (mode="w" replaces it)', path)
    if new_only and _os.path.lexists(path):
        raise exists
    try:
        # The library checks again as it takes the name: a file another
        # process makes meanwhile is not replaced either.
        return Series(_Series(path, kind, dims, bool(large), new_only))
    except FileExistsError:
        raise exists from None


def open_series(path, mode: str = "r") -> Series:
    """Opens an existing series file: mode "r" to read, "a" to read and
    append."""
    if mode not in ("r", "a"):
        raise ValueError(f'mode must be "r" or "a", not {mode!r}')
    return Series(_Series(_os.fspath(path), mode == "a"))


def open_mfseries(paths, chunk: int | None = None, positions: bool = True, name=None):
    """Many series files as one lazy xarray.DataArray on Dask: `paths` is a
    path, a glob pattern ("runs/*.dss", matches in sorted order) or a list
    of them (see datastorage.dask.open_mfseries)."""
    from .dask import open_mfseries as _open

    return _open(paths, chunk=chunk, positions=positions, name=name)


def _spectrum_to_xarray(self, name: str | None = None):
    """The spectrum as an xarray.DataArray with dimension "x" and the
    positions as its coordinate."""
    from .xarray import spectrum_to_dataarray

    return spectrum_to_dataarray(self, name=name)


def _image_to_xarray(self, name: str | None = None):
    """The image as an xarray.DataArray with dimensions ("y", "x") and the
    positions as their coordinates."""
    from .xarray import image_to_dataarray

    return image_to_dataarray(self, name=name)


Spectrum.to_xarray = _spectrum_to_xarray
Image.to_xarray = _image_to_xarray

from .hdf5 import export_hdf5, import_hdf5  # noqa: E402


def _series_to_hdf5(self, path, compress: bool = False) -> None:
    """Writes the series as an HDF5/NeXus file (see datastorage.hdf5)."""
    export_hdf5(self.path, path, compress=compress)


Series.to_hdf5 = _series_to_hdf5
__all__ += ["export_hdf5", "import_hdf5"]
