"""The Python road: pip installs the package from the source folder into a
fresh virtual environment, and xarray finds the backend by its name."""
import os
import subprocess
import sys
import textwrap

import pytest

PROJECT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# Runs in the virtual environment, which sees only what pip installed there
# (and Debian's NumPy, xarray and Dask through the system site packages).
SESSION = textwrap.dedent("""
    import glob, os, sys
    import numpy as np, xarray as xr, datastorage as ds
    assert os.path.realpath(ds.__file__).startswith(os.path.realpath(sys.prefix)), ds.__file__
    here = sys.argv[1]
    for k in range(2):
        with ds.create_series(os.path.join(here, f"run{k}.dss"), capacity=4) as s:
            for i in range(3):
                s.append(ds.Spectrum(np.full(5, 10 * k + i, np.float32), offset=400.0, delta=0.5), time=1000 + i)
    one = xr.open_dataset(os.path.join(here, "run1.dss"), engine="datastorage")
    assert one["spectra"].dims == ("element", "x"), one
    assert one["spectra"].sel(x=401.0).values.tolist() == [10.0, 11.0, 12.0]
    many = xr.open_mfdataset(os.path.join(here, "run*.dss"), engine="datastorage",
                             combine="nested", concat_dim="element")
    assert many["spectra"].mean("x").values.tolist() == [0.0, 1.0, 2.0, 10.0, 11.0, 12.0]
    print("ok", ds.__version__)
""")


def test_pip_installs_into_a_virtual_environment_and_xarray_finds_the_engine(tmp_path):
    try:
        import ensurepip  # noqa: F401  (Debian ships it in python3-venv)
    except ImportError:
        pytest.skip("python3-venv is not installed (scripts/setup installs it)")
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True)
    python = str(venv / "bin" / "python")
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env.setdefault("CCACHE_BASEDIR", PROJECT)
    env.setdefault("CCACHE_NOHASHDIR", "1")
    install = subprocess.run(
        [python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-deps", "--quiet",
         os.path.join(PROJECT, "python")],
        env=env, capture_output=True, text=True, timeout=3600)
    assert install.returncode == 0, install.stdout + install.stderr
    run = subprocess.run([python, "-c", SESSION, str(tmp_path)], env=env, cwd=str(tmp_path),
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0 and run.stdout.startswith("ok"), run.stdout + run.stderr
