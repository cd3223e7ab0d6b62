"""xarray views of DataStorage objects.

- `spectrum_to_dataarray`, `image_to_dataarray`: one calibrated array with
  its positions as coordinates ("x", and "y" for images).
- `series_to_dataarray`: a whole series file in memory; the first axis runs
  over the elements, carrying the series grid's positions and the tag times
  ("time") as coordinates.
- `open_mfseries`: many series files as one lazy DataArray on Dask.
- `Backend`: an xarray backend, so that
  ``xarray.open_dataset(path, engine=datastorage.xarray.Backend)`` opens one
  series file lazily.
"""
from __future__ import annotations

import os

import numpy as np
import xarray as xr

_ELEMENT_AXES = {"spectra": ("x",), "images": ("y", "x")}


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
    """A name per series dimension that clashes with nothing else."""
    taken = {"x", "y", "time"}
    names = []
    for k, d in enumerate(dimensions):
        name = d.name or ("index" if len(dimensions) == 1 else f"dim_{k}")
        while name in taken:
            name = name + "_"
        taken.add(name)
        names.append(name)
    return names


def element_coords(kind, dimensions, grid_positions, times, offsets, deltas, indices, first_axis_name=None):
    """The coordinates of stacked series elements: (first axis name, coords).

    A single-dimension series uses that dimension as the first axis; a grid
    of several puts "element" first and each dimension's positions beside
    it. Element positions become "x" (and "y") when every element shares
    one calibration, else per-element offset, delta and index coordinates.
    """
    names = _axis_names(dimensions)
    first = first_axis_name or (names[0] if len(dimensions) == 1 else "element")
    coords = {}
    for k, (d, name) in enumerate(zip(dimensions, names)):
        coords[name] = (first, grid_positions[:, k], {"units": d.units, "long_name": d.name, "reversed": int(d.reversed)})
    coords["time"] = (first, np.asarray(times, dtype=np.int64).astype("datetime64[s]"))
    return first, names, coords


def calibration_coords(kind, shape, first, offsets, deltas, indices):
    coords = {}
    axes = _ELEMENT_AXES[kind]
    n = offsets.shape[0]
    # Column 0 of the calibration arrays is x, column 1 is y.
    columns = {"x": 0, "y": 1}
    for axis in axes:
        c = columns[axis]
        size = shape[1 + axes.index(axis)]
        if n == 0:
            continue
        same = (
            np.all(offsets[:, c] == offsets[0, c])
            and np.all(deltas[:, c] == deltas[0, c])
            and np.all(indices[:, c] == indices[0, c])
        )
        if same:
            coords[axis] = (axis, offsets[0, c] + (np.arange(size) - indices[0, c]) * deltas[0, c])
        else:
            coords[f"{axis}_offset"] = (first, offsets[:, c].copy())
            coords[f"{axis}_delta"] = (first, deltas[:, c].copy())
            coords[f"{axis}_index"] = (first, indices[:, c].copy())
    return coords


def series_to_dataarray(series) -> xr.DataArray:
    core = series._core
    n = len(series)
    values, times, offsets, deltas, indices = core.read(0, n)
    dimensions = series.dimensions
    first, _, coords = element_coords(
        series.kind, dimensions, core.grid_positions(0, n), times, offsets, deltas, indices
    )
    coords.update(calibration_coords(series.kind, values.shape, first, offsets, deltas, indices))
    return xr.DataArray(
        values,
        dims=(first,) + _ELEMENT_AXES[series.kind],
        coords=coords,
        name=os.path.splitext(os.path.basename(series.path))[0],
        attrs={"source": series.path, "kind": series.kind},
    )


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
    """Opens one series file lazily: ``xarray.open_dataset(path,
    engine=datastorage.xarray.Backend)`` gives a Dataset whose variable
    "data" reads elements only when indexed or computed (``chunks={}`` puts
    it on Dask). Coordinates: "time", and the positions "x" (and "y") of the
    first element's calibration, which every read checks."""

    description = "DataStorage series files"
    open_dataset_parameters = ("filename_or_obj", "drop_variables")

    def open_dataset(self, filename_or_obj, *, drop_variables=None):
        from .dask import _surveys

        path = os.fspath(filename_or_obj)
        (info,), first = _surveys([path])
        axes = _ELEMENT_AXES[info.kind]
        array = _SeriesArray(path, info.count, first.shape, first.dtype, first.calibration)
        data = xr.Variable(("element",) + axes, indexing.LazilyIndexedArray(array))
        offsets, deltas, indices = first.calibration
        columns = {"x": 0, "y": 1}
        coords = {"time": ("element", info.times.astype("datetime64[s]"))}
        for axis, size in zip(axes, first.shape):
            c = columns[axis]
            coords[axis] = (axis, offsets[c] + (np.arange(size) - indices[c]) * deltas[c])
        dataset = xr.Dataset({"data": data}, coords=coords, attrs={"source": path, "kind": info.kind})
        if drop_variables:
            dataset = dataset.drop_vars(drop_variables)
        return dataset

    def guess_can_open(self, filename_or_obj):
        try:
            from ._datastorage import _Series

            _Series(os.fspath(filename_or_obj), False).close()
            return True
        except Exception:
            return False
