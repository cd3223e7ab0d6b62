"""Series to HDF5/NeXus and back, read by the peers a user would pick: h5py
sees the values, positions and times of every export, xarray (engine
h5netcdf) the same DataArray as Series.to_xarray(); importing an export
gives the same series file."""
import os
import subprocess

import numpy as np
import pytest

import datastorage as ds
from datastorage import _datastorage

h5py = pytest.importorskip("h5py")
xr = pytest.importorskip("xarray")
pytest.importorskip("h5netcdf")
if not hasattr(_datastorage, "_export_hdf5"):
    pytest.skip("built without HDF5", allow_module_level=True)

from test_series import dstool  # noqa: E402

# (name, kind, dtype, dimensions, own calibration per element)
CASES = [
    ("float32_spectra", "spectra", np.float32, [ds.Dimension(6, "scan", "mm", 10.0, 2.5)], False),
    ("uint8_spectra", "spectra", np.uint8, None, False),
    ("int16_spectra_own_calibrations", "spectra", np.int16, None, True),
    ("complex64_spectra", "spectra", np.complex64, None, False),
    ("complex128_images", "images", np.complex128, None, False),
    ("uint16_images_grid", "images", np.uint16,
     [ds.Dimension(2, "row", "um", 0.0, 1.0), ds.Dimension(3, "column", "um", -1.0, 0.5, reversed=True)], False),
    ("float64_spectra_grid", "spectra", np.float64,
     [ds.Dimension(3, "energy", "eV", 5.0, -1.0, reversed=True), ds.Dimension(2, "", "", 0.0, 1.0)], True),
]


def values(kind, dtype, k):
    shape = (7,) if kind == "spectra" else (3, 5)
    v = (np.arange(np.prod(shape)).reshape(shape) * 3 + k * 11) % 97 - (0 if np.dtype(dtype).kind == "u" else 40)
    if np.dtype(dtype).kind == "c":
        v = v + 1j * (v % 5 - 2)
    return v.astype(dtype)


def make(path, kind, dtype, dims, own):
    n = 6 if dims else 4
    with ds.create_series(path, kind=kind, **({"dimensions": dims} if dims else {"capacity": 9})) as s:
        for k in range(n):
            offset = 400.0 + (k if own else 0)
            if kind == "spectra":
                e = ds.Spectrum(values(kind, dtype, k), offset=offset, delta=0.5, index=2)
            else:
                e = ds.Image(values(kind, dtype, k), offset=(offset, -3.0), delta=(0.5, 0.25), index=(0, 0))
            s.append(e, time=1_700_000_000 + 90 * k, force=own)
    return n


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_export_read_by_h5py_and_xarray(tmp_path, case):
    name, kind, dtype, dims, own = case
    path, h5 = str(tmp_path / f"{name}.dss"), str(tmp_path / f"{name}.h5")
    n = make(path, kind, dtype, dims, own)
    with ds.open_series(path) as s:
        s.to_hdf5(h5)
        expected, times, grid, xa = s.to_numpy(), s.times, s.grid_positions, s.to_xarray()
        first = s[0]
    with h5py.File(h5, "r") as f:
        entry, data = f["entry"], f["entry/data"]
        # Text attributes are fixed-length UTF-8 (h5py gives bytes).
        assert entry.attrs["NX_class"] == b"NXentry" and data.attrs["NX_class"] == b"NXdata"
        assert data.attrs["signal"] == b"data" and f.attrs["default"] == b"entry"
        values_ = data["data"]
        assert values_.dtype == np.dtype(dtype)
        assert values_.chunks == (1,) + expected.shape[1:]
        np.testing.assert_array_equal(values_[()], expected)
        # The literal values put in, not only what the series reads back.
        for k in range(n):
            np.testing.assert_array_equal(values_[k], values(kind, dtype, k))
        np.testing.assert_array_equal(data["time"][()], 1_700_000_000 + 90 * np.arange(n))
        np.testing.assert_array_equal(data["time"][()].astype("datetime64[s]"), times)
        assert data["time"].attrs["first"] == b"2023-11-14T22:13:20Z"
        if dims is None or len(dims) == 1:
            axis = (dims[0].name if dims else "index")
            np.testing.assert_array_equal(data[axis][()], grid[:, 0])
            assert list(data.attrs["axes"])[0] == axis.encode()
        else:
            for d, dim in enumerate(dims):
                np.testing.assert_array_equal(data[dim.name or f"dim_{d}"][()], grid[:, d])
            # netCDF's mark of a dimension without coordinate values.
            assert data["element"].attrs["NAME"].startswith(b"This is a netCDF dimension but not a netCDF variable")
        if own:
            np.testing.assert_array_equal(data["x_offset"][()], 400.0 + np.arange(n))
            assert b"x" not in list(data.attrs["axes"])
        elif kind == "spectra":
            np.testing.assert_array_equal(data["x"][()], first.positions)
            np.testing.assert_array_equal(data["x"][()], 400.0 + (np.arange(7) - 2) * 0.5)
        else:
            np.testing.assert_array_equal(data["x"][()], 400.0 + np.arange(5) * 0.5)
            np.testing.assert_array_equal(data["y"][()], -3.0 + np.arange(3) * 0.25)
    with xr.open_dataset(h5, engine="h5netcdf", group="entry/data") as opened:
        got = opened["data"].load()
        assert not [d for d in got.dims if str(d).startswith("phony_dim")]
        if own:
            # Elements with their own calibrations: the file carries each
            # element's calibration (x_offset, x_delta, x_index), the xarray
            # form each element's positions (x along x_index).
            positions = (got.x_offset.values[:, None]
                         + (np.arange(got.sizes["x"]) - got.x_index.values[:, None]) * got.x_delta.values[:, None])
            np.testing.assert_array_equal(positions, xa.x.values)
            got = got.drop_vars(["x_offset", "x_delta", "x_index"]).rename({"x": "x_index"})
            xa = xa.drop_vars("x")
        xr.testing.assert_equal(got.rename(None).drop_attrs() if hasattr(got, "drop_attrs") else got.rename(None),
                                xa.rename(None))
        assert got.time.dtype == xa.time.dtype


@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_import_of_an_export_gives_the_same_series_file(tmp_path, case):
    name, kind, dtype, dims, own = case
    path, h5, back = str(tmp_path / "a.dss"), str(tmp_path / "a.h5"), str(tmp_path / "b.dss")
    n = make(path, kind, dtype, dims, own)
    ds.export_hdf5(path, h5, compress=True)
    assert ds.import_hdf5(h5, back) == n
    with open(path, "rb") as a, open(back, "rb") as b:
        assert a.read() == b.read()


def test_foreign_dataset_with_an_axis(tmp_path):
    h5, series = str(tmp_path / "foreign.h5"), str(tmp_path / "f.dss")
    rows = np.arange(12, dtype=">i4").reshape(3, 4)  # big-endian in the file
    with h5py.File(h5, "w") as f:
        f["scan/counts"] = rows
        f["scan/energy"] = np.array([1.5, 1.75, 2.0, 2.25], dtype=np.float32)
    assert ds.import_hdf5(h5, series, dataset="/scan/counts", axis="/scan/energy", time=1234) == 3
    with ds.open_series(series) as s:
        np.testing.assert_array_equal(s.to_numpy(), rows)
        assert s.to_numpy().dtype == np.int32
        np.testing.assert_array_equal(s[2].positions, [1.5, 1.75, 2.0, 2.25])
        np.testing.assert_array_equal(s.times.astype(np.int64), [1234] * 3)


def test_refusals_name_the_file_and_the_object(tmp_path):
    path, h5 = str(tmp_path / "mixed.dss"), str(tmp_path / "mixed.h5")
    with ds.create_series(path, capacity=4) as s:
        s.append(ds.Spectrum(np.zeros(5, np.float32)), time=1)
        s.append(ds.Spectrum(np.zeros(6, np.float32)), time=2, force=True)
    with pytest.raises(ds.Error, match=r"mixed\.h5.*element 1 \(float32, 6 points\) differs from element 0"):
        ds.export_hdf5(path, h5)
    assert not os.path.exists(h5)

    with h5py.File(h5, "w") as f:
        f["names"] = np.array([[b"a", b"b"]])
    target = str(tmp_path / "t.dss")
    with pytest.raises(ds.Error, match=r"mixed\.h5: /names: holds text, not numbers"):
        ds.import_hdf5(h5, target, dataset="/names")
    assert not os.path.exists(target)
    with pytest.raises(FileNotFoundError):
        ds.import_hdf5(str(tmp_path / "none.h5"), target)


@pytest.mark.skipif(dstool() is None, reason="dstool not built")
def test_dstool_export_and_import(tmp_path):
    path, h5, back = str(tmp_path / "run.dss"), str(tmp_path / "run.nxs"), str(tmp_path / "back.dss")
    make(path, "spectra", np.float32, None, False)
    tool = dstool()
    help_text = subprocess.run([tool, "export", "--help"], capture_output=True, text=True).stdout
    assert "--hdf5" in help_text and "docs/hdf5.md" in help_text
    done = subprocess.run([tool, "export", path, "--hdf5", h5], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(f"wrote {h5}: 4 elements (float32, 7 points")
    with h5py.File(h5, "r") as f, ds.open_series(path) as s:
        np.testing.assert_array_equal(f["entry/data/data"][()], s.to_numpy())
    done = subprocess.run([tool, "import", h5, "--into", back], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    with open(path, "rb") as a, open(back, "rb") as b:
        assert a.read() == b.read()
    # A second import does not fit (capacity 9, 4 + 4 written, 4 more): nothing appended.
    subprocess.run([tool, "import", h5, "--into", back], check=True, capture_output=True)
    size = os.path.getsize(back)
    done = subprocess.run([tool, "import", h5, "--into", back], capture_output=True, text=True)
    assert done.returncode == 1 and "room for 1 more elements" in done.stderr
    assert os.path.getsize(back) == size
    with h5py.File(str(tmp_path / "bad.h5"), "w") as f:
        f["d"] = np.zeros(4)
    done = subprocess.run([tool, "import", str(tmp_path / "bad.h5"), "--into", back], capture_output=True, text=True)
    assert done.returncode == 1
    assert f"dstool: Can't read HDF5 file {tmp_path / 'bad.h5'}: /entry/data/data: no such object" in done.stderr
    done = subprocess.run([tool, "import", str(tmp_path / "bad.h5"), "--dataset", "/d", "--into", back],
                          capture_output=True, text=True)
    assert done.returncode == 1 and "/d: has rank 1" in done.stderr
    assert os.path.getsize(back) == size
