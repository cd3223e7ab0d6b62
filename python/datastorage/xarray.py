"""xarray views of DataStorage objects.

- `spectrum_to_dataarray`, `image_to_dataarray`: one calibrated array with
  its positions as coordinates ("x", and "y" for images).
- `series_to_dataarray`: a whole series file in memory.
- `open_mfseries`: many series files as one lazy DataArray on Dask.
- `Backend`: the xarray backend, registered as engine "datastorage", so
  that ``xarray.open_dataset("run.dss", engine="datastorage")`` opens one
  series file lazily.

A series has one naming on all three roads (docs/python.md has the table):
the variable is named after the kind ("spectra" or "images"), its
dimensions are ("element", "x") or ("element", "y", "x"), and along
"element" lie the coordinates "time" and one per series dimension (named
after it, with its units). "x" ("y") carries the positions when every
element shares one calibration; elements whose calibrations differ never
share a position index: their axis is then "x_index" ("y_index") and "x"
("y") a 2-D coordinate holding each element's own positions, so that
selecting by position raises instead of silently selecting by index.
"""
from __future__ import annotations

import os

import numpy as np
import xarray as xr

_ELEMENT_AXES = {"spectra": ("x",), "images": ("y", "x")}
# Column of each axis in the calibration arrays (offsets, deltas, indices).
_COLUMN = {"x": 0, "y": 1}
# Names the series dimensions must not take.
_RESERVED = {"element", "x", "y", "x_index", "y_index", "time", "file", "element_in_file"}


def spectrum_to_dataarray(spectrum, name=None) -> xr.DataArray:
    return xr.DataArray(
        spectrum.values,
        dims=("x",),
        coords={"x": ("x", spectrum.positions)},
        name=name,
        attrs={"offset": spectrum.offset, "delta": spectrum.delta, "index": spectrum.index},
    )


def image_to_dataarray(image, name=None) -> xr.DataArray:
    return xr.DataArray(
        image.values,
        dims=("y", "x"),
        coords={"y": ("y", image.y_positions), "x": ("x", image.x_positions)},
        name=name,
        attrs={"offset": tuple(image.offset), "delta": tuple(image.delta), "index": tuple(image.index)},
    )


def _axis_names(dimensions):
    """A name per series dimension that clashes with nothing else: its own
    name, "index" for an unnamed single dimension, "dim_k" otherwise."""
    taken = set(_RESERVED)
    names = []
    for k, d in enumerate(dimensions):
        name = d.name or ("index" if len(dimensions) == 1 else f"dim_{k}")
        while name in taken:
            name = name + "_"
        taken.add(name)
        names.append(name)
    return names


def element_coords(dimensions, grid_positions, times):
    """The coordinates along "element": "time", and each series dimension's
    grid positions with its units, name and order as attributes."""
    coords = {}
    for k, (d, name) in enumerate(zip(dimensions, _axis_names(dimensions))):
        coords[name] = ("element", np.asarray(grid_positions)[:, k],
                        {"units": d.units, "long_name": d.name, "reversed": int(d.reversed)})
    coords["time"] = ("element", np.asarray(times, dtype=np.int64).astype("datetime64[s]"))
    return coords


def _positions(offset, delta, index, size):
    return offset + (np.arange(size) - index) * delta


def calibration_axes(kind, shape, offsets, deltas, indices):
    """The element axes' dimension names and coordinates: ("x", positions)
    for an axis all elements share, else ("x_index", a 2-D "x")."""
    dims, coords = [], {}
    for k, axis in enumerate(_ELEMENT_AXES[kind]):
        c, size = _COLUMN[axis], shape[1 + k]
        off, dlt, idx = offsets[:, c], deltas[:, c], indices[:, c]
        if off.size == 0 or ((off == off[0]).all() and (dlt == dlt[0]).all() and (idx == idx[0]).all()):
            dims.append(axis)
            if off.size:
                coords[axis] = (axis, _positions(off[0], dlt[0], idx[0], size))
        else:
            dims.append(f"{axis}_index")
            coords[axis] = (("element", f"{axis}_index"), _positions(off[:, None], dlt[:, None], idx[:, None], size))
    return tuple(dims), coords


def series_to_dataarray(series) -> xr.DataArray:
    core = series._core
    n = len(series)
    values, times, offsets, deltas, indices = core.read(0, n)
    coords = element_coords(series.dimensions, core.grid_positions(0, n), times)
    axes, axis_coords = calibration_axes(series.kind, values.shape, offsets, deltas, indices)
    coords.update(axis_coords)
    return xr.DataArray(values, dims=("element",) + axes, coords=coords, name=series.kind,
                        attrs={"source": series.path, "kind": series.kind})


def open_mfseries(paths, chunk=None, positions=True, name=None) -> xr.DataArray:
    from .dask import open_mfseries as _open

    return _open(paths, chunk=chunk, positions=positions, name=name)


from xarray.backends import BackendArray, BackendEntrypoint  # noqa: E402
from xarray.core import indexing  # noqa: E402


class _SeriesArray(BackendArray):
    """The elements of one series file, read on demand: an index along the
    first axis reads just that run of elements."""

    def __init__(self, path, count, shape, dtype, calibration):
        self.path = path
        self.shape = (count,) + tuple(shape)
        self.dtype = np.dtype(dtype)
        self._shape = tuple(shape)
        self._calibration = calibration

    def __getitem__(self, key):
        return indexing.explicit_indexing_adapter(key, self.shape, indexing.IndexingSupport.BASIC, self._raw)

    def _raw(self, key):
        from .dask import _read_block

        first, rest = key[0], key[1:]
        if isinstance(first, slice):
            start, stop, step = first.indices(self.shape[0])
            if step < 0 or start >= stop:
                block = np.zeros((0,) + self._shape, self.dtype)[first if step < 0 else slice(0, 0)]
                return block[(slice(None),) + rest]
            block = _read_block(self.path, start, stop, self.dtype.str, self._shape, self._calibration)
            return block[(slice(None, None, step),) + rest]
        k = int(first)
        block = _read_block(self.path, k, k + 1, self.dtype.str, self._shape, self._calibration)
        return block[(0,) + rest]


class Backend(BackendEntrypoint):
    """Opens one series file lazily, registered as engine "datastorage":
    ``xarray.open_dataset("run.dss", engine="datastorage")`` gives a Dataset
    whose variable ("spectra" or "images") reads elements only when indexed
    or computed (``chunks={}`` puts it on Dask). Coordinates as
    Series.to_xarray gives them, with "x" ("y") the positions of the first
    element's calibration, which every read checks (datastorage.Error for an
    element whose calibration differs: Series.to_xarray gives such a series
    with each element's own positions). Many files:
    ``xarray.open_mfdataset("runs/*.dss", engine="datastorage",
    combine="nested", concat_dim="element")``."""

    description = "DataStorage series files (.dss)"
    open_dataset_parameters = ("filename_or_obj", "drop_variables")

    def open_dataset(self, filename_or_obj, *, drop_variables=None):
        from .dask import _surveys

        path = os.fspath(filename_or_obj)
        (info,), first = _surveys([path], grid=True)
        axes = _ELEMENT_AXES[info.kind]
        array = _SeriesArray(path, info.count, first.shape, first.dtype, first.calibration)
        data = xr.Variable(("element",) + axes, indexing.LazilyIndexedArray(array))
        coords = element_coords(info.dimensions, info.grid, info.times)
        offsets, deltas, indices = (np.asarray([c]) for c in first.calibration)
        coords.update(calibration_axes(info.kind, (info.count,) + first.shape, offsets, deltas, indices)[1])
        dataset = xr.Dataset({info.kind: data}, coords=coords, attrs={"source": path, "kind": info.kind})
        if drop_variables:
            dataset = dataset.drop_vars(drop_variables)
        return dataset

    def guess_can_open(self, filename_or_obj):
        try:
            return os.path.splitext(os.fspath(filename_or_obj))[1].lower() == ".dss"
        except TypeError:
            return False
