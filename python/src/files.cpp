// ASCII column files and bitmap files.
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bindings.h"

namespace dspy {

// Raises the operating system's error unless `path` names something that
// exists (a missing file must not be created by an open for reading).
void RequireExisting(std::string const& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) RaiseOSError(path, errno);
}

namespace {

std::vector<unsigned char> ReadWholeFile(std::string const& path) {
    RequireExisting(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) RaiseOSError(path, errno ? errno : EIO);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) RaiseOSError(path, errno ? errno : EIO);
    return bytes;
}

void WriteWholeFile(std::string const& path, void const* data, std::size_t n) {
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) RaiseOSError(path, errno ? errno : EIO);
    out.write(static_cast<char const*>(data), static_cast<std::streamsize>(n));
    out.close();
    if (!out) RaiseOSError(path, errno ? errno : EIO);
}

py::object ReadColumns(std::string const& path) {
    RequireExisting(path);
    std::ifstream in(path);
    if (!in) RaiseOSError(path, errno ? errno : EIO);
    switch (asrw_ASCII_Format(in)) {
    case asrw_OneColumn: {
        parr_c1DNumberArray array;
        if (!asrw_ReadOneColumn(in, array)) RaiseError("Can't read the one-column file " + path + ".");
        int const n = array.NumIndices();
        return ViewOf(array, array.DataType(), {n}, n > 0 ? array.Data() : nullptr, true);
    }
    case asrw_TwoColumn: {
        darr_c1DArray array;
        if (!asrw_ReadTwoColumn(in, array)) RaiseError("Can't read the two-column file " + path + ".");
        return py::cast(std::move(array));
    }
    default: RaiseError("Not a one- or two-column file: " + path + ".");
    }
}

void WriteColumns(std::string const& path, py::handle data, int precision) {
    std::ostringstream text;
    bool ok = false;
    if (py::isinstance<darr_c1DArray>(data)) {
        ok = asrw_WriteTwoColumn(text, data.cast<darr_c1DArray const&>(), precision, 0);
    } else {
        py::array const a = ElementArray(data, 1);
        parr_c1DNumberArray const array(static_cast<int>(a.shape(0)), TypeOfNumpy(a.dtype()), a.data());
        ok = asrw_WriteOneColumn(text, array, precision, 0);
    }
    if (!ok) RaiseError("Can't write the column file " + path + ".");
    std::string const bytes = text.str();
    WriteWholeFile(path, bytes.data(), bytes.size());
}

py::array ReadBitmap(std::string const& path) {
    std::vector<unsigned char> bytes = ReadWholeFile(path);
    arr_c2DNumberArray<unsigned char> image;
    bool ok = false;
    {
        py::gil_scoped_release nogil;
        bstr_cMemory_istream in(std::move(bytes));
        ok = dbrw_ReadFile(in, image);
    }
    if (!ok) RaiseError("Not a readable 8-bit bitmap file: " + path + ".");
    return ViewOf(image, dtyp_ubin8, {image.NumY(), image.NumX()}, image.Size() > 0 ? image.Data() : nullptr, true);
}

void WriteBitmap(std::string const& path, py::handle data) {
    py::array a;
    if (py::isinstance<darr_c2DArray>(data)) {
        a = Values(data.cast<darr_c2DArray const&>());
    } else {
        a = ElementArray(data, 2);
    }
    if (TypeOfNumpy(a.dtype()) != dtyp_cDataType(dtyp_ubin8)) {
        throw py::type_error("a bitmap holds uint8 grey levels, not " + Text(a.dtype()));
    }
    arr_c2DNumberArray<unsigned char> const image(static_cast<int>(a.shape(1)), static_cast<int>(a.shape(0)),
                                                  static_cast<unsigned char const*>(a.data()));
    bstr_cMemory_ostream out;
    bool ok = false;
    {
        py::gil_scoped_release nogil;
        ok = dbrw_WriteFile(out, image);
    }
    if (!ok) RaiseError("Can't write the bitmap file " + path + ".");
    WriteWholeFile(path, out.Bytes().data(), out.Bytes().size());
}

}  // namespace

void BindFiles(py::module_& m) {
    // ---- column and bitmap files
    m.def("read_columns", &ReadColumns, py::arg("path"),
          "An ASCII column file: a float64 array for one column, a Spectrum for two (its calibration taken "
          "from the position column).");
    m.def("write_columns", &WriteColumns, py::arg("path"), py::arg("data"), py::arg("precision") = 17,
          "Writes an array as one column, a Spectrum as two (position, value), with `precision` digits.");
    m.def("read_bitmap", &ReadBitmap, py::arg("path"),
          "The grey levels of an 8-bit bitmap file as a uint8 array of shape (ny, nx), row 0 at the top.");
    m.def("write_bitmap", &WriteBitmap, py::arg("path"), py::arg("array"),
          "Writes a 2-D uint8 array or Image of uint8 as an 8-bit grey-level bitmap file.");
}

}  // namespace dspy
