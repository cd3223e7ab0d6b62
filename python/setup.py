"""Builds the compiled module datastorage._datastorage through the
project's CMake, for the interpreter that runs the build (pip's), and puts
it into the wheel beside the pure Python parts. The library is linked into
the module statically, so the installed package needs nothing else of the
project.

Environment: DS_PIP_BUILD_DIR chooses CMake's build folder (default:
build/cmake under this folder, kept between builds); the compiler cache
ccache is used when it is installed; CMAKE_BUILD_PARALLEL_LEVEL as CMake
reads it.
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
PROJECT = HERE.parent


def project_version() -> str:
    """The version in the project's CMakeLists.txt, the one source of it."""
    text = (PROJECT / "CMakeLists.txt").read_text(encoding="utf-8")
    match = re.search(r"project\(\s*DataStorage\s+VERSION\s+([0-9.]+)", text)
    if not match:
        raise RuntimeError(f"no project version in {PROJECT / 'CMakeLists.txt'}")
    return match.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(os.environ.get("DS_PIP_BUILD_DIR") or HERE / "build" / "cmake").resolve()
        configure = [
            "cmake", "-S", str(PROJECT), "-B", str(build),
            "-DCMAKE_BUILD_TYPE=Release",
            "-DBUILD_SHARED_LIBS=OFF",
            "-DCMAKE_POSITION_INDEPENDENT_CODE=ON",
            "-DDS_BUILD_PYTHON=ON",
            f"-DDS_PYTHON_EXECUTABLE={sys.executable}",
            "-DDS_BUILD_TESTS=OFF", "-DDS_BUILD_BENCH=OFF", "-DDS_BUILD_TOOLS=OFF",
            # A warning of another compiler must not stop an installation.
            "-DDS_WERROR=OFF",
        ]
        if shutil.which("ninja") and not (build / "CMakeCache.txt").exists():
            configure += ["-G", "Ninja"]
        if shutil.which("ccache") and "CMAKE_CXX_COMPILER_LAUNCHER" not in os.environ:
            configure += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "_datastorage"], check=True)
        built = sorted((build / "python" / "datastorage").glob("_datastorage*.so"))
        if not built:
            raise RuntimeError(f"CMake built no _datastorage module in {build / 'python' / 'datastorage'}")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built[0], target)


setup(
    version=project_version(),
    ext_modules=[Extension("datastorage._datastorage", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
