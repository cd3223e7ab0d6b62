"""Series files to HDF5/NeXus files and back.

The layout (docs/hdf5.md): one NeXus entry, ``/entry/data/data`` holding the
elements as one array ``(n, points)`` or ``(n, ny, nx)`` in their element
type, with the positions, the series' dimensions and the tag times beside it
as dimension scales, so that h5py reads it as NumPy arrays and
``xarray.open_dataset(path, engine="h5netcdf", group="entry/data")`` gives
the same values and coordinates as ``Series.to_xarray()``.
"""
from __future__ import annotations

import os

from . import _datastorage


def _core(name):
    function = getattr(_datastorage, name, None)
    if function is None:
        raise NotImplementedError("this build of datastorage has no HDF5 support (it needs libhdf5-dev)")
    return function


def export_hdf5(series_path, h5_path, compress: bool = False) -> None:
    """Writes the series file `series_path` as the HDF5/NeXus file `h5_path`
    (replaced only once the new file is complete). `compress` deflates the
    element data. Elements of differing shape or type are refused (Error
    names the first that differs)."""
    _core("_export_hdf5")(os.fspath(series_path), os.fspath(h5_path), bool(compress))


def import_hdf5(h5_path, series_path, dataset: str | None = None, axis: str | None = None, time=None) -> int:
    """Appends the elements of an HDF5 dataset to the series file
    `series_path` (created when missing, over the export's grid or one axis
    "index" of as many elements) and returns how many were appended.

    `dataset` names a rank-2 (one spectrum per row) or rank-3 (one image per
    2D slice) dataset; by default the NeXus signal of an export. `axis` names
    a dataset of evenly spaced positions along each spectrum. Tag times come
    from an export's ``time`` dataset, else `time` (int seconds, datetime or
    numpy.datetime64), else now. Nothing is appended when anything fails."""
    from . import _seconds

    return _core("_import_hdf5")(
        os.fspath(h5_path), os.fspath(series_path), dataset or "", axis or "", _seconds(time)
    )
