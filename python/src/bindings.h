// What the compiled module's parts share: the module's error, the element
// types as NumPy sees them, and NumPy views of the library's arrays. The
// parts, one per concept: types.cpp (element types and the conversion
// engine), arrays.cpp (spectra and images), files.cpp (column and bitmap
// files), series.cpp (series files); module.cpp puts them together.
//
// Threads: the library's objects, and the reference counts of storage shared
// between array copies, must not be used from two threads at once. Every
// handle copy and destruction therefore happens with the GIL held; work done
// with the GIL released touches only element runs and objects no other
// thread can reach, and a series' file is guarded by its own mutex (taken
// after the GIL is released, so a thread waiting for it never holds the
// GIL).
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace py = pybind11;

namespace dspy {

extern PyObject* g_error;  // datastorage.Error, alive as long as the module

[[noreturn]] void RaiseError(std::string const& message);

// The operating system's error for `path` (FileNotFoundError for a missing
// file, PermissionError, ...), from errno.
[[noreturn]] void RaiseOSError(std::string const& path, int error);

// Raises the operating system's error unless `path` names something that
// exists (a missing file must not be created by an open for reading).
void RequireExisting(std::string const& path);

inline std::string Text(py::handle h) { return py::str(h).cast<std::string>(); }

// ---- element types (types.cpp)
// ------------------------------------------------

// The NumPy dtype of an element type.
py::dtype NumpyType(dtyp_cDataType type);
// The element type of a NumPy dtype of native or either explicit byte order,
// or no type.
dtyp_cDataType TypeOfNumpy(py::dtype const& dt);
// A type given by the caller: anything numpy.dtype accepts, or the
// library's short names ("ubin8" ... "complex128").
dtyp_cDataType TypeArgument(py::object const& arg);
// NumPy's name of an element type ("float32").
std::string TypeName(dtyp_cDataType t);
// A C-contiguous array of native byte order and one of the ten types, made
// from any array-like (see types.cpp).
py::array ElementArray(py::handle values, int ndim);

// What `complex` names: "real", "imag", "magnitude" or "phase".
conv_eComplexConversion ComplexArgument(std::string const& mode);
// Runs the conversion engine over `count` elements in pieces an int counts.
void ConvertRun(void const* source, void* target, std::int64_t count, dtyp_cDataType from, dtyp_cDataType to,
                conv_eComplexConversion mode);

// ---- arrays as NumPy views
// ----------------------------------------------------

// A NumPy array over `data`, whose base object owns `handle` (a copy of an
// array, sharing its storage): the storage lives as long as the view. Views
// of storage that Python objects share are read-only; a later write through
// the library unshares first and never changes a view.
template <class H>
py::array ViewOf(H const& handle, dtyp_cDataType type, std::vector<py::ssize_t> const& shape, void const* data,
                 bool writable) {
    py::ssize_t count = 1;
    for (auto n : shape) count *= n;
    py::array view;
    if (count == 0 || data == nullptr) {
        view = py::array(NumpyType(type), shape);
    } else {
        auto* owner = new H(handle);
        py::capsule base(owner, [](void* p) { delete static_cast<H*>(p); });
        view = py::array(NumpyType(type), shape, data, base);
    }
    if (!writable) py::detail::array_proxy(view.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
    return view;
}

py::array Values(darr_c1DArray const& a);
py::array Values(darr_c2DArray const& a);

// ---- the parts' bindings
// --------------------------------------------------------

void BindTypes(py::module_& m);
void BindArrays(py::module_& m);
void BindFiles(py::module_& m);
void BindSeries(py::module_& m);
void BindHdf5(py::module_& m);  // hdf5.cpp, in a build with HDF5

}  // namespace dspy
