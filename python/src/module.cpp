// The compiled part of the Python package datastorage: calibrated spectra and
// images whose values NumPy sees without a copy, the conversion engine on
// NumPy arrays, series files, ASCII column files and bitmaps. Everything
// goes through the library; nothing here knows a file layout. The parts
// are listed in bindings.h.
#include <cerrno>

#include "bindings.h"

namespace dspy {

PyObject* g_error = nullptr;

[[noreturn]] void RaiseError(std::string const& message) {
    PyErr_SetString(g_error, message.c_str());
    throw py::error_already_set();
}

[[noreturn]] void RaiseOSError(std::string const& path, int error) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

}  // namespace dspy

PYBIND11_MODULE(_datastorage, m) {
    m.doc() = "The compiled core of the datastorage package.";

    dspy::g_error = PyErr_NewExceptionWithDoc("datastorage.Error",
                                              "A refusal of the DataStorage library; the message is the library's.",
                                              PyExc_Exception, nullptr);
    if (dspy::g_error == nullptr) throw py::error_already_set();
    m.add_object("Error", py::handle(dspy::g_error));
    m.attr("__version__") = DS_VERSION;

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (arr_cIndexError const&) {
            PyErr_SetString(PyExc_IndexError, "index out of range");
        } catch (arr_cSizeError const&) {
            PyErr_SetString(dspy::g_error, "Size out of range.");
        } catch (expt_cUserException const& e) {
            PyErr_SetString(dspy::g_error, e.what());
        } catch (expt_cProgramException const& e) {
            PyErr_SetString(dspy::g_error, e.what());
        }
    });

    dspy::BindTypes(m);
    dspy::BindArrays(m);
    dspy::BindSeries(m);
    dspy::BindFiles(m);
#if defined(DATASTORAGE_HDF5)
    dspy::BindHdf5(m);
#endif
}
