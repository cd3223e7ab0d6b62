// ASCII column files and bitmap files.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

#include "bindings.h"

namespace dspy {

// Raises the operating system's error unless `path` names something that
// exists (a missing file must not be created by an open for reading).
void RequireExisting(std::string const& path) {
    // Only whether stat succeeds matters; on failure the errno it leaves picks the OSError
    // subclass, e.g. ENOENT gives FileNotFoundError.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) RaiseOSError(path, errno);
}

namespace {

std::vector<unsigned char> ReadWholeFile(std::string const& path) {
    // Checking first makes a missing path raise FileNotFoundError from stat instead of the vaguer
    // failure of the stream's open.
    RequireExisting(path);
    std::ifstream in(path, std::ios::binary);
    // The stream need not set errno; when it is 0, EIO is passed so an OSError is raised all the
    // same.
    if (!in) RaiseOSError(path, errno ? errno : EIO);
    // The extra parentheses keep this from parsing as a function declaration; it reads every byte
    // up to end of file.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Only badbit marks a read error: reading to the end always sets eofbit and failbit, so fail()
    // would refuse every file.
    if (in.bad()) RaiseOSError(path, errno ? errno : EIO);
    return bytes;
}

void WriteWholeFile(std::string const& path, void const* data, std::size_t n) {
    // Cleared so the checks below report errno from this open or write, with EIO when the stream
    // set none.
    errno = 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) RaiseOSError(path, errno ? errno : EIO);
    out.write(static_cast<char const*>(data), static_cast<std::streamsize>(n));
    // Closing flushes the buffer, so a failed write that only shows on flush is caught by the
    // check after it.
    out.close();
    if (!out) RaiseOSError(path, errno ? errno : EIO);
}

// NumPy's and pandas' keywords as the text column reader's options.
tcol_sOptions ReaderOptions(py::object const& comments, std::int64_t skiprows, py::object const& delimiter,
                            py::object const& usecols, py::object const& decimal) {
    tcol_sOptions o;
    o.comments = comments.is_none() ? std::string() : comments.cast<std::string>();
    // A negative count raises ValueError before anything is read.
    if (skiprows < 0) throw py::value_error("skiprows must be 0 or more, not " + std::to_string(skiprows));
    o.skipRows = skiprows;
    // None leaves the options' default delimiter; the binding's docstring calls it detected.
    if (!delimiter.is_none()) {
        std::string const d = delimiter.cast<std::string>();
        if (d == ",") o.delimiter = tcol_Comma;
        else if (d == ";") o.delimiter = tcol_Semicolon;
        else if (d == "\t") o.delimiter = tcol_Tab;
        else if (d == " " || d == "whitespace") o.delimiter = tcol_Whitespace;
        else throw py::value_error("delimiter takes ',', ';', '\\t', ' ' (white space) or None (detected), not " + Text(delimiter));
    }
    if (!decimal.is_none()) {
        std::string const d = decimal.cast<std::string>();
        if (d == ".") o.decimal = tcol_DecimalPoint;
        else if (d == ",") o.decimal = tcol_DecimalComma;
        else throw py::value_error("decimal takes '.', ',' or None (detected), not " + Text(decimal));
        // This check relies on the delimiter having been parsed above, and only runs when decimal
        // is given.
        if (o.decimal == tcol_DecimalComma && o.delimiter == tcol_Comma) {
            throw py::value_error("decimal=',' and delimiter=',' exclude each other");
        }
    }
    if (!usecols.is_none()) {
        // Counted from 0, as NumPy counts: (position, value) or value.
        std::vector<int> cols;
        // A Python str is a sequence too, so it is excluded here and reaches cast<int>, which
        // refuses it.
        if (py::isinstance<py::sequence>(usecols) && !py::isinstance<py::str>(usecols)) {
            for (py::handle c : usecols) cols.push_back(c.cast<int>());
        } else {
            cols.push_back(usecols.cast<int>());  // NumPy's integers too
        }
        // The size test short-circuits first, so min_element never runs on an empty list; e.g. (1,
        // 1) or (-1, 2) are refused.
        bool const ok = (cols.size() == 1 || cols.size() == 2) && *std::min_element(cols.begin(), cols.end()) >= 0 &&
                        (cols.size() == 1 || cols[0] != cols[1]);
        if (!ok) {
            throw py::value_error("usecols takes the value column, or the position and value columns, counted from 0; "
                                  "not " + Text(usecols));
        }
        // The reader counts from 1, with 0 meaning no position column: usecols=(0, 2) gives
        // position 1, value 3; usecols=2 gives position 0, value 3.
        o.valueColumn = cols.back() + 1;
        o.positionColumn = cols.size() == 2 ? cols[0] + 1 : 0;
    }
    return o;
}

// What would read a refused file, in read_columns' keywords.
std::string Hint(tcol_sError const& error) {
    switch (error.hint) {
    // The reported line number becomes the suggested skiprows value.
    case tcol_HintSkipRows: return " (a header line? skiprows=" + std::to_string(error.line) + " skips it)";
    case tcol_HintColumns: return " (choose them with usecols=(X, Y), or the value column alone with usecols=Y)";
    case tcol_HintDelimiter: return " (say which with delimiter=, or decimal=',' for decimal commas)";
    case tcol_HintDecimal: return " (a decimal comma? read it with decimal=',')";
    case tcol_HintResample: return "; the positions are not evenly spaced";
    default: return {};
    }
}

// A text file as NumPy, spreadsheets and instruments write it: a 1D float64
// array without a position column, a Spectrum with one.
py::object ReadColumns(std::string const& path, py::object const& comments, std::int64_t skiprows,
                       py::object const& delimiter, py::object const& usecols, py::object const& decimal) {
    // Keywords are checked before the path, so a bad keyword raises ValueError even for a missing
    // file.
    tcol_sOptions const options = ReaderOptions(comments, skiprows, delimiter, usecols, decimal);
    RequireExisting(path);
    std::ifstream in(path, std::ios::binary);
    if (!in) RaiseOSError(path, errno ? errno : EIO);
    tcol_sSpectrum result;
    tcol_sError error;
    bool ok = false;
    {
        // The parse touches only the local stream, options and result, so the GIL can be released.
        py::gil_scoped_release nogil;
        ok = tcol_ReadSpectrum(in, options, result, error);
    }
    if (!ok) RaiseError(path + ": " + error.Text() + Hint(error));
    darr_c1DArray const& s = result.spectrum;
    // With a position column the whole Spectrum goes back; without one, only its values as a NumPy
    // view.
    if (result.hasPositions) return py::cast(s);
    int const n = s.NumIndices();
    parr_c1DNumberArray const& values = s;
    // Writable because the handle copied into the view's capsule shares its storage with no Python
    // object; n == 0 gives a fresh empty array.
    return ViewOf(values, values.DataType(), {n}, n > 0 ? values.Data() : nullptr, true);
}

void WriteColumns(std::string const& path, py::handle data, int precision) {
    std::ostringstream text;
    bool ok = false;
    if (py::isinstance<darr_c1DArray>(data)) {
        ok = asrw_WriteTwoColumn(text, data.cast<darr_c1DArray const&>(), precision, 0);
    } else {
        // Any array-like becomes a one-dimensional C-contiguous array of one of the element types.
        py::array const a = ElementArray(data, 1);
        parr_c1DNumberArray const array(static_cast<int>(a.shape(0)), TypeOfNumpy(a.dtype()), a.data());
        ok = asrw_WriteOneColumn(text, array, precision, 0);
    }
    if (!ok) RaiseError("Can't write the column file " + path + ".");
    // The whole text is formatted before the file is opened, so a refused conversion leaves an
    // existing file untouched.
    std::string const bytes = text.str();
    WriteWholeFile(path, bytes.data(), bytes.size());
}

py::array ReadBitmap(std::string const& path) {
    // The file is read with the GIL held; only decoding happens without it.
    std::vector<unsigned char> bytes = ReadWholeFile(path);
    arr_c2DNumberArray<unsigned char> image;
    bool ok = false;
    {
        py::gil_scoped_release nogil;
        // The bytes are moved into the memory stream and not used after this.
        bstr_cMemory_istream in(std::move(bytes));
        ok = dbrw_ReadFile(in, image);
    }
    if (!ok) RaiseError("Not a readable 8-bit bitmap file: " + path + ".");
    // Rows first: shape (NumY, NumX), matching the row-major layout NumPy assumes for a C array.
    return ViewOf(image, dtyp_ubin8, {image.NumY(), image.NumX()}, image.Size() > 0 ? image.Data() : nullptr, true);
}

void WriteBitmap(std::string const& path, py::handle data) {
    py::array a;
    if (py::isinstance<darr_c2DArray>(data)) {
        a = Values(data.cast<darr_c2DArray const&>());
    } else {
        a = ElementArray(data, 2);
    }
    // Only uint8 is written; e.g. a float64 Image raises TypeError rather than being converted.
    if (TypeOfNumpy(a.dtype()) != dtyp_cDataType(dtyp_ubin8)) {
        throw py::type_error("a bitmap holds uint8 grey levels, not " + Text(a.dtype()));
    }
    // The width (x, NumPy's axis 1) comes before the height (axis 0); `a` stays referenced until
    // the function returns.
    arr_c2DNumberArray<unsigned char> const image(static_cast<int>(a.shape(1)), static_cast<int>(a.shape(0)),
                                                  static_cast<unsigned char const*>(a.data()));
    bstr_cMemory_ostream out;
    bool ok = false;
    {
        py::gil_scoped_release nogil;
        // Encoding into memory runs without the GIL; the file is written afterwards, with the GIL
        // held again.
        ok = dbrw_WriteFile(out, image);
    }
    if (!ok) RaiseError("Can't write the bitmap file " + path + ".");
    WriteWholeFile(path, out.Bytes().data(), out.Bytes().size());
}

}  // namespace

void BindFiles(py::module_& m) {
    // ---- column and bitmap files
    m.def("read_columns", &ReadColumns, py::arg("path"), py::kw_only(), py::arg("comments") = "#",
          py::arg("skiprows") = 0, py::arg("delimiter") = py::none(), py::arg("usecols") = py::none(),
          py::arg("decimal") = py::none(),
          "A text column file as instruments, NumPy and spreadsheets write it: a float64 array for one column, "
          "a Spectrum for two (its calibration taken from the evenly spaced position column). `comments` marks "
          "comment lines, `skiprows` skips leading rows, `delimiter` and `decimal` are detected unless given, "
          "`usecols` picks (position, value) columns counted from 0.");
    // 17 significant digits are enough for a float64 to be read back to the same value.
    m.def("write_columns", &WriteColumns, py::arg("path"), py::arg("data"), py::arg("precision") = 17,
          "Writes an array as one column, a Spectrum as two (position, value), with `precision` digits.");
    m.def("read_bitmap", &ReadBitmap, py::arg("path"),
          "The grey levels of an 8-bit bitmap file as a uint8 array of shape (ny, nx), row 0 at the top.");
    // The Python keyword is `array`, though the C++ parameter is named data.
    m.def("write_bitmap", &WriteBitmap, py::arg("path"), py::arg("array"),
          "Writes a 2-D uint8 array or Image of uint8 as an 8-bit grey-level bitmap file.");
}

}  // namespace dspy
