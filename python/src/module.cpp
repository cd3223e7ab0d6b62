// The compiled part of the Python package datastorage: calibrated spectra and
// images whose values NumPy sees without a copy, the conversion engine on
// NumPy arrays, series files, ASCII column files and bitmaps. Everything
// goes through the library; nothing here knows a file layout.
//
// Threads: the library's objects, and the reference counts of storage shared
// between array copies, must not be used from two threads at once. Every
// handle copy and destruction therefore happens with the GIL held; work done
// with the GIL released touches only element runs and objects no other
// thread can reach, and a series' file is guarded by its own mutex (taken
// after the GIL is released, so a thread waiting for it never holds the
// GIL).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace py = pybind11;

namespace {

PyObject* g_error = nullptr;  // datastorage.Error, alive as long as the module

[[noreturn]] void RaiseError(std::string const& message) {
    PyErr_SetString(g_error, message.c_str());
    throw py::error_already_set();
}

// The operating system's error for `path` (FileNotFoundError for a missing
// file, PermissionError, ...), from errno.
[[noreturn]] void RaiseOSError(std::string const& path, int error) {
    errno = error;
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

std::string Text(py::handle h) { return py::str(h).cast<std::string>(); }

// ---- element types -----------------------------------------------------------

constexpr char const* kNumpyNames[] = {"uint8", "uint16",  "uint32",  "int8",      "int16",
                                       "int32", "float32", "float64", "complex64", "complex128"};

// The NumPy dtype of an element type. The ten dtypes are made once and kept
// for the life of the process (never released: nothing runs at exit).
py::dtype NumpyType(dtyp_cDataType type) {
    static PyObject* cache[10] = {};
    PyObject*& slot = cache[type.Type() - 1];
    if (slot == nullptr) slot = py::dtype(kNumpyNames[type.Type() - 1]).release().ptr();
    return py::reinterpret_borrow<py::dtype>(slot);
}

// The element type of a NumPy dtype of native or either explicit byte order,
// or no type.
dtyp_cDataType TypeOfNumpy(py::dtype const& dt) {
    int const size = static_cast<int>(dt.itemsize());
    switch (dt.kind()) {
    case 'u': return size == 1 ? dtyp_ubin8 : size == 2 ? dtyp_ubin16 : size == 4 ? dtyp_ubin32 : dtyp_NoType;
    case 'i': return size == 1 ? dtyp_sbin8 : size == 2 ? dtyp_sbin16 : size == 4 ? dtyp_sbin32 : dtyp_NoType;
    case 'f': return size == 4 ? dtyp_float32 : size == 8 ? dtyp_float64 : dtyp_NoType;
    case 'c': return size == 8 ? dtyp_complex64 : size == 16 ? dtyp_complex128 : dtyp_NoType;
    default: return dtyp_NoType;
    }
}

// A type given by the caller: anything numpy.dtype accepts, or the
// library's short names ("ubin8" ... "complex128").
dtyp_cDataType TypeArgument(py::object const& arg) {
    if (py::isinstance<py::str>(arg)) {
        dtyp_cDataType const t = dtyp_cDataType::FromShortName(arg.cast<std::string>());
        if (t.IsValid()) return t;
    }
    py::dtype const dt = py::dtype::from_args(arg);
    dtyp_cDataType const t = TypeOfNumpy(dt);
    if (!t.IsValid()) {
        throw py::type_error("datastorage holds uint8, uint16, uint32, int8, int16, int32, float32, float64, "
                             "complex64 and complex128 elements, not " +
                             Text(dt));
    }
    return t;
}

// A C-contiguous array of native byte order and one of the ten types, made
// from any array-like. Converting is refused (other types would lose or
// invent values silently); a copy is made only for a strided or byte-swapped
// input.
py::array ElementArray(py::handle values, int ndim) {
    py::array a = py::isinstance<py::array>(values) ? py::reinterpret_borrow<py::array>(values)
                                                   : py::array(py::module_::import("numpy").attr("asarray")(values));
    if (a.ndim() != ndim) {
        throw py::value_error("expected a " + std::to_string(ndim) + "-dimensional array, got " +
                              std::to_string(a.ndim()) + " dimensions");
    }
    dtyp_cDataType const t = TypeOfNumpy(a.dtype());
    if (!t.IsValid()) {
        throw py::type_error("datastorage holds uint8, uint16, uint32, int8, int16, int32, float32, float64, "
                             "complex64 and complex128 elements, not " +
                             Text(a.dtype()) + " (convert with astype first)");
    }
    if (a.dtype().byteorder() == (std::endian::native == std::endian::little ? '>' : '<')) {
        a = a.attr("astype")(NumpyType(t));
    }
    for (py::ssize_t d = 0; d < ndim; ++d) {
        if (a.shape(d) > INT_MAX) throw py::value_error("an axis of more than 2**31-1 elements");
    }
    if (a.flags() & py::array::c_style) return a;
    return py::array::ensure(a, py::array::c_style);
}

// ---- arrays as NumPy views ---------------------------------------------------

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

py::array Values(darr_c1DArray const& a) {
    int const n = a.NumIndices();
    return ViewOf(a, a.DataType(), {n}, n > 0 ? a.Data() : nullptr, false);
}

py::array Values(darr_c2DArray const& a) {
    int const nx = a.NumIndicesX();
    int const ny = a.NumIndicesY();
    return ViewOf(a, a.DataType(), {ny, nx}, nx > 0 && ny > 0 ? a.Data() : nullptr, false);
}

// ---- building arrays from element runs ----------------------------------------

darr_c1DArray Spectrum1D(void const* data, int n, dtyp_cDataType type, cal_c1DArrayCal const& cal) {
    return dtyp_Dispatch(
        type,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            return darr_c1DArray(arr_c1DNumberArray<T>(n, static_cast<T const*>(data)), cal);
        },
        []() -> darr_c1DArray { arr_SizeError(); });
}

darr_c2DArray Image2D(void const* data, int nx, int ny, dtyp_cDataType type, cal_c2DArrayCal const& cal) {
    return dtyp_Dispatch(
        type,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            return darr_c2DArray(arr_c2DNumberArray<T>(nx, ny, static_cast<T const*>(data)), cal);
        },
        []() -> darr_c2DArray { arr_SizeError(); });
}

// ---- conversions -------------------------------------------------------------

conv_eComplexConversion ComplexArgument(std::string const& mode) {
    if (mode == "real") return conv_Real;
    if (mode == "imag") return conv_Imaginary;
    if (mode == "magnitude") return conv_Magnitude;
    if (mode == "phase") return conv_Phase;
    throw py::value_error("complex must be \"real\", \"imag\", \"magnitude\" or \"phase\", not \"" + mode + "\"");
}

// Runs the conversion engine over `count` elements in pieces an int counts.
void ConvertRun(void const* source, void* target, std::int64_t count, dtyp_cDataType from, dtyp_cDataType to,
                conv_eComplexConversion mode) {
    constexpr std::int64_t kPiece = std::int64_t{1} << 28;
    auto const* src = static_cast<unsigned char const*>(source);
    auto* dst = static_cast<unsigned char*>(target);
    for (std::int64_t done = 0; done < count; done += kPiece) {
        int const n = static_cast<int>(std::min(kPiece, count - done));
        conv_ConvertRun(src + done * from.SizeOf(), dst + done * to.SizeOf(), n, from.Type(), to.Type(), mode);
    }
}

py::array ConvertArray(py::handle values, py::object const& dtype, std::string const& complex) {
    py::module_ const np = py::module_::import("numpy");
    py::array const probe = np.attr("asarray")(values);
    py::array const a = ElementArray(probe, static_cast<int>(probe.ndim()));
    dtyp_cDataType const from = TypeOfNumpy(a.dtype());
    dtyp_cDataType const to = TypeArgument(dtype);
    conv_eComplexConversion const mode = ComplexArgument(complex);
    std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
    py::array out(NumpyType(to), shape);
    void const* src = a.data();
    void* dst = out.mutable_data();
    std::int64_t const count = a.size();
    {
        py::gil_scoped_release nogil;
        ConvertRun(src, dst, count, from, to, mode);
    }
    return out;
}

template <class A>
A ConvertCalibrated(A const& a, py::object const& dtype, std::string const& complex) {
    dtyp_cDataType const to = TypeArgument(dtype);
    conv_eComplexConversion const mode = ComplexArgument(complex);
    if (to == a.DataType() || a.NumIndices() == 0) return conv_Convert(a, to, mode);
    void const* src = a.Data();
    std::int64_t const count = a.NumIndices();
    dtyp_cDataType const from = a.DataType();
    return dtyp_Dispatch(
        to,
        [&](auto tag) -> A {
            using T = typename decltype(tag)::type;
            auto out = [&] {
                if constexpr (std::is_same_v<A, darr_c1DArray>) {
                    return arr_c1DNumberArray<T>(a.NumIndices(), arr_NoInit);
                } else {
                    return arr_c2DNumberArray<T>(a.NumIndicesX(), a.NumIndicesY(), arr_NoInit);
                }
            }();
            void* dst = out.MutableData();
            {
                py::gil_scoped_release nogil;
                ConvertRun(src, dst, count, from, to, mode);
            }
            return A(out, a.Cal());
        },
        []() -> A { arr_SizeError(); });
}

// ---- numbers -----------------------------------------------------------------

py::object Scalar(pnum_cNumber const& number) {
    py::array one(NumpyType(number.DataType()), std::vector<py::ssize_t>{1});
    std::memcpy(one.mutable_data(), number.Data(), static_cast<std::size_t>(number.SizeOf()));
    return one.attr("__getitem__")(0);
}

rnge_eIndexSelect RuleArgument(std::string const& rule) {
    if (rule == "touching") return rnge_Touching;
    if (rule == "inside") return rnge_Inside;
    if (rule == "center") return rnge_CenterInside;
    if (rule == "position") return rnge_PositionInside;
    throw py::value_error("rule must be \"touching\", \"inside\", \"center\" or \"position\", not \"" + rule + "\"");
}

py::array Positions(cal_c1DArrayCal const& cal, int n) {
    py::array_t<double> out(n);
    double* p = out.mutable_data();
    for (int i = 0; i < n; ++i) p[i] = cal.PositionX(i);
    return out;
}

cal_c1DArrayCal AxisY(cal_c2DArrayCal const& cal) {
    return cal_c1DArrayCal(cal.OffsetY(), cal.DeltaY(), cal.CalIndexY());
}

cal_c1DArrayCal AxisX(cal_c2DArrayCal const& cal) {
    return cal_c1DArrayCal(cal.OffsetX(), cal.DeltaX(), cal.CalIndexX());
}

std::string TypeName(dtyp_cDataType t) { return t.IsValid() ? kNumpyNames[t.Type() - 1] : "no type"; }

// ---- files -------------------------------------------------------------------

// Raises the operating system's error unless `path` names something that
// exists (a missing file must not be created by an open for reading).
void RequireExisting(std::string const& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) RaiseOSError(path, errno);
}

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

// ---- series files -------------------------------------------------------------

// An input stream over bytes held elsewhere, for reading elements out of a
// run of a series file read at once.
class SpanStream final : public bstr_cBinary_istream {
public:
    SpanStream(unsigned char const* data, std::size_t n) : m_data(data), m_size(n) {}

protected:
    std::size_t InRead(void* dst, std::size_t n) override {
        std::size_t const got = std::min(n, m_size - m_pos);
        if (got) std::memcpy(dst, m_data + m_pos, got);
        m_pos += got;
        return got;
    }
    bool InSeek(std::uint64_t offset) override {
        if (offset > m_size) return false;
        m_pos = static_cast<std::size_t>(offset);
        return true;
    }
    std::int64_t InTell() const override { return static_cast<std::int64_t>(m_pos); }
    std::int64_t InSize() const override { return static_cast<std::int64_t>(m_size); }

private:
    unsigned char const* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Tells the kernel that bytes begin..end of the file will be read soon (a
// hint: failures are ignored).
void AdviseWillRead(std::string const& path, long begin, long end) {
    if (end - begin < (1L << 20)) return;
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::posix_fadvise(fd, begin, end - begin, POSIX_FADV_WILLNEED);
    ::close(fd);
}

enum class OpenMode { ReadWrite, ReadOnly };

// A series file of arrays, with access to where its elements lie so that a
// run of elements is read with one read.
template <class A>
class FileSeries final : public dtsr_cArrayFileSeries<A> {
    using Base = dtsr_cArrayFileSeries<A>;

public:
    FileSeries(str_cString const& path, dtsr_cDimensionArray const& dims) : Base(path, dims) {}
    // The one place that decides how an existing series file is opened.
    // Reading needs only read permission and takes no writer lock; appending
    // holds the series' one writer lock while the object lives.
    FileSeries(str_cString const& path, OpenMode mode)
        : Base(path, mode == OpenMode::ReadOnly ? dtsr_eOpenMode::ReadOnly : dtsr_eOpenMode::ReadWrite) {}

    long DataAt(int i) const { return this->DataOffset(i); }
    long TagAt(int i) const { return this->TagOffset(i); }

    // Reads the bytes of elements first..last-1 with their tags into `run`;
    // returns the file offset of run[0].
    long ReadRun(int first, int last, std::size_t tagBytes, std::vector<unsigned char>& run) {
        long const begin = DataAt(first);
        long const end = TagAt(last - 1) + static_cast<long>(tagBytes);
        if (end < begin) Fail();
        run.resize(static_cast<std::size_t>(end - begin));
        bstr_cBinary_istream& in = this->SeriesFile().In();
        in.Clear();
        if (!in.Seek(static_cast<std::uint64_t>(begin)).Read(run.data(), run.size()).Good()) Fail();
        return begin;
    }

    [[noreturn]] void Fail() const {
        throw expt_cUserException("DataStorage/python", 1, "Can't read series file " + this->FilePath() + ".");
    }
};

std::unique_ptr<dtsr_cDataTag> NewTag(unsigned int tagType) {
    if (tagType == obty_2DPositionType) return std::make_unique<dtsr_c2DPosition>(0.0, 0.0, 0L);
    return std::make_unique<dtsr_cDataTag>(0L);
}

std::size_t TagBytes(unsigned int tagType) { return tagType == obty_2DPositionType ? 24 : 8; }

std::vector<py::ssize_t> ShapeOf(darr_c1DArray const& a) { return {a.NumIndices()}; }
std::vector<py::ssize_t> ShapeOf(darr_c2DArray const& a) { return {a.NumIndicesY(), a.NumIndicesX()}; }

std::string ShapeText(std::vector<py::ssize_t> const& shape) {
    std::string s = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
    return s + (shape.size() == 1 ? ",)" : ")");
}

// A series file open from Python: spectra or images.
class PySeries {
public:
    PySeries(std::string const& path, bool writable) : m_path(path), m_writable(writable) {
        RequireExisting(path);
        py::gil_scoped_release nogil;
        OpenMode const mode = writable ? OpenMode::ReadWrite : OpenMode::ReadOnly;
        try {
            m_spectra = std::make_unique<FileSeries<darr_c1DArray>>(path, mode);
        } catch (expt_cUserException const& e) {
            if (e.Message().StdString().rfind("Invalid data type for ", 0) != 0) throw;
            m_images = std::make_unique<FileSeries<darr_c2DArray>>(path, mode);
        }
    }

    PySeries(std::string const& path, std::string const& kind, std::vector<py::tuple> const& dimensions)
        : m_path(path), m_writable(true) {
        if (kind != "spectra" && kind != "images") {
            throw py::value_error("kind must be \"spectra\" or \"images\", not \"" + kind + "\"");
        }
        dtsr_cDimensionArray dims(static_cast<int>(dimensions.size()));
        for (std::size_t d = 0; d < dimensions.size(); ++d) {
            py::tuple const& t = dimensions[d];
            int const size = t[0].cast<int>();
            if (size < 0) throw py::value_error("a dimension's size must not be negative");
            dims.Dimension(static_cast<int>(d)) =
                dtsr_cDimension(size, cal_c1DArrayCal(t[3].cast<double>(), t[4].cast<double>(), 0),
                                str_cString(t[1].cast<std::string>()), str_cString(t[2].cast<std::string>()),
                                t[5].cast<bool>());
        }
        py::gil_scoped_release nogil;
        if (kind == "spectra") {
            m_spectra = std::make_unique<FileSeries<darr_c1DArray>>(path, dims);
        } else {
            m_images = std::make_unique<FileSeries<darr_c2DArray>>(path, dims);
        }
    }

    std::string Kind() const { return m_images ? "images" : "spectra"; }
    std::string const& Path() const { return m_path; }
    bool Writable() const { return m_writable; }
    bool Closed() const { return !m_spectra && !m_images; }

    void Close() {
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_spectra.reset();
        m_images.reset();
    }

    int Length() { return Base().NextWriteIndex(); }
    int Capacity() { return Base().Size(); }

    // (size, name, units, start, step, reversed) of each dimension.
    std::vector<py::tuple> Dimensions() {
        dtsr_cDimensionArray const& dims = Series().DimensionArray();
        std::vector<py::tuple> out;
        for (int d = 0; d < dims.NumberDimensions(); ++d) {
            dtsr_cDimension const& dim = dims.Dimension(d);
            cal_c1DArrayCal const& cal = dim.Calibration();
            // The start is the position of index 0 whatever the calibration index.
            out.push_back(py::make_tuple(dim.Size(), dim.Description().StdString(), dim.Units().StdString(),
                                         cal.PositionX(0), cal.DeltaX(), static_cast<bool>(dim.bReverseOrder())));
        }
        return out;
    }

    // The physical grid position of elements first..last-1, one row each.
    py::array GridPositions(int first, int last) {
        dtsr_cDimensionArray const& dims = Series().DimensionArray();
        int const d = dims.NumberDimensions();
        CheckRange(first, last);
        py::array_t<double> out(std::vector<py::ssize_t>{last - first, d});
        double* p = out.mutable_data();
        for (int i = first; i < last; ++i) {
            arr_cC_Array<double> const pos = dims.Position(i);
            for (int k = 0; k < d; ++k) *p++ = pos.Data()[k];
        }
        return out;
    }

    py::object Get(int index) {
        int const n = Length();
        if (index < 0) index += n;
        if (index < 0 || index >= n) throw py::index_error("series index out of range");
        if (m_spectra) return py::cast(GetElement(*m_spectra, index));
        return py::cast(GetElement(*m_images, index));
    }

    void Append(py::handle element, std::optional<long> time) {
        if (!m_writable) RaiseError("The series file " + m_path + " is open for reading only.");
        std::unique_ptr<dtsr_cDataTag> const tag =
            time ? std::make_unique<dtsr_cDataTag>(*time) : std::make_unique<dtsr_cDataTag>();
        if (m_spectra) {
            if (!py::isinstance<darr_c1DArray>(element)) throw py::type_error("a series of spectra takes a Spectrum");
            AppendElement(*m_spectra, element.cast<darr_c1DArray const&>(), *tag);
        } else {
            if (!py::isinstance<darr_c2DArray>(element)) throw py::type_error("a series of images takes an Image");
            AppendElement(*m_images, element.cast<darr_c2DArray const&>(), *tag);
        }
    }

    // The stored size in bytes of each element written (from the offset
    // tables, without reading the elements).
    py::array ElementBytes() {
        int const n = Length();
        py::array_t<std::int64_t> out(n);
        std::int64_t* p = out.mutable_data();
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(m_mutex);
        EnsureOpen();
        for (int i = 0; i < n; ++i) {
            p[i] = m_spectra ? m_spectra->TagAt(i) - m_spectra->DataAt(i) : m_images->TagAt(i) - m_images->DataAt(i);
        }
        return out;
    }

    // The tag times (seconds since 1970 UTC) of elements first..last-1.
    py::array Times(int first, int last) {
        CheckRange(first, last);
        py::array_t<std::int64_t> out(last - first);
        std::int64_t* p = out.mutable_data();
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(m_mutex);
        std::unique_ptr<dtsr_cDataTag> const tag = NewTag(Series().TagTypeID());
        for (int i = first; i < last; ++i) {
            Series().GetTag(i, *tag);
            p[i - first] = tag->Time();
        }
        return out;
    }

    // Elements first..last-1 stacked into one array, with their times and
    // calibrations: (values, times, offsets, deltas, calibration indices),
    // the last three with a column per axis (x, then y for images). Elements
    // of differing shape or type are refused.
    // With `out` (a C-contiguous array of last - first elements), the values
    // go there instead of into a new array; its type and shape must be the
    // elements'.
    py::tuple Read(int first, int last, std::optional<py::array> out) {
        CheckRange(first, last);
        if (out && (!(out->flags() & py::array::c_style) || !out->writeable() || out->ndim() < 1 ||
                    out->shape(0) != last - first)) {
            throw py::value_error("out must be a writable C-contiguous array of one row per element");
        }
        if (first == last) return EmptyRead();
        if (m_spectra) return ReadElements(*m_spectra, first, last, out);
        return ReadElements(*m_images, first, last, out);
    }

private:
    dtsr_cFileSeriesBase& Base() {
        if (m_spectra) return *m_spectra;
        if (m_images) return *m_images;
        throw py::value_error("I/O operation on a closed series");
    }
    dtsr_cDataSeriesBase& Series() {
        if (m_spectra) return *m_spectra;
        if (m_images) return *m_images;
        throw py::value_error("I/O operation on a closed series");
    }

    // After taking the mutex: a series closed meanwhile by another thread
    // is not touched.
    void EnsureOpen() const {
        if (!m_spectra && !m_images) throw py::value_error("I/O operation on a closed series");
    }

    void CheckRange(int first, int last) {
        if (first < 0 || last < first || last > Length()) throw py::index_error("series range out of range");
    }

    template <class A>
    A GetElement(FileSeries<A>& series, int index) {
        A data;
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(m_mutex);
        EnsureOpen();
        series.GetData(index, data);
        return data;
    }

    template <class A>
    void AppendElement(FileSeries<A>& series, A const& element, dtsr_cDataTag const& tag) {
        A const copy(element);  // a handle copy, made and released with the GIL held
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(m_mutex);
        EnsureOpen();
        series.Append(copy, tag);
    }

    template <class A>
    py::tuple ReadElements(FileSeries<A>& series, int first, int last, std::optional<py::array> const& given) {
        constexpr int axes = std::is_same_v<A, darr_c1DArray> ? 1 : 2;
        int const count = last - first;
        py::array values;
        py::array_t<std::int64_t> times(count);
        py::array_t<double> offsets(std::vector<py::ssize_t>{count, axes});
        py::array_t<double> deltas(std::vector<py::ssize_t>{count, axes});
        py::array_t<std::int32_t> indices(std::vector<py::ssize_t>{count, axes});
        std::int64_t* pTimes = times.mutable_data();
        double* pOffsets = offsets.mutable_data();
        double* pDeltas = deltas.mutable_data();
        std::int32_t* pIndices = indices.mutable_data();
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> lock(m_mutex);
            EnsureOpen();
            unsigned int const tagType = series.TagTypeID();
            std::size_t const tagBytes = TagBytes(tagType);
            std::unique_ptr<dtsr_cDataTag> const tag = NewTag(tagType);
            // One run buffer per thread, kept between calls: a fresh one each
            // call costs page faults where large allocations go straight to
            // the system (Dask's worker processes set MALLOC_TRIM_THRESHOLD_).
            thread_local std::vector<unsigned char> run;
            struct Trim {
                ~Trim() {
                    if (run.capacity() > (std::size_t{8} << 20)) std::vector<unsigned char>().swap(run);
                }
            } const trim;
            std::vector<py::ssize_t> shape;
            dtyp_cDataType type;
            unsigned char* out = nullptr;
            std::size_t elementBytes = 0;
            // Runs small enough to stay in the processor's cache while their
            // elements are parsed and copied out; the kernel is told at once
            // that the whole range will be read, so a cold file streams in
            // while the first runs are parsed.
            constexpr std::size_t kRunBytes = std::size_t{512} << 10;
            if (last > first) {
                AdviseWillRead(m_path, series.DataAt(first), series.TagAt(last - 1) + static_cast<long>(tagBytes));
            }
            int i = first;
            while (i < last) {
                // As many whole elements as fit a run (at least one).
                int end = i + 1;
                while (end < last && static_cast<std::size_t>(series.TagAt(end) - series.DataAt(i)) < kRunBytes) ++end;
                long const base = series.ReadRun(i, end, tagBytes, run);
                for (; i < end; ++i) {
                    long const data = series.DataAt(i) - base;
                    long const tagAt = series.TagAt(i) - base;
                    if (data < 0 || tagAt < data || static_cast<std::size_t>(tagAt) + tagBytes > run.size()) {
                        series.Fail();
                    }
                    A element;
                    SpanStream elementStream(run.data() + data, static_cast<std::size_t>(tagAt - data));
                    if (!element.Read(elementStream)) series.Fail();
                    SpanStream tagStream(run.data() + tagAt, tagBytes);
                    tag->Read(tagStream);
                    if (out == nullptr) {
                        shape = ShapeOf(element);
                        type = element.DataType();
                        elementBytes = static_cast<std::size_t>(element.SizeOf());
                        std::vector<py::ssize_t> full{count};
                        full.insert(full.end(), shape.begin(), shape.end());
                        py::gil_scoped_acquire gil;
                        if (given) {
                            std::vector<py::ssize_t> const has(given->shape(), given->shape() + given->ndim());
                            if (!given->dtype().attr("__eq__")(NumpyType(type)).cast<bool>() || has != full) {
                                throw expt_cUserException("DataStorage/python", 3,
                                                          "The elements of " + m_path + " are " + TypeName(type) +
                                                              " " + ShapeText(shape) + ", not what out holds.");
                            }
                            values = *given;
                        } else {
                            values = py::array(NumpyType(type), full);
                        }
                        out = static_cast<unsigned char*>(values.mutable_data());
                    } else if (ShapeOf(element) != shape || element.DataType() != type) {
                        throw expt_cUserException(
                            "DataStorage/python", 2,
                            "The elements of " + m_path + " differ: element " + std::to_string(first) + " is " +
                                TypeName(type) + " " + ShapeText(shape) + ", element " + std::to_string(i) +
                                " is " + TypeName(element.DataType()) + " " + ShapeText(ShapeOf(element)) + ".");
                    }
                    if (elementBytes) {
                        std::memcpy(out + static_cast<std::size_t>(i - first) * elementBytes, element.Data(),
                                    elementBytes);
                    }
                    int const k = i - first;
                    pTimes[k] = tag->Time();
                    auto const& cal = element.Cal();
                    pOffsets[k * axes] = cal.OffsetX();
                    pDeltas[k * axes] = cal.DeltaX();
                    pIndices[k * axes] = cal.CalIndexX();
                    if constexpr (axes == 2) {
                        pOffsets[k * axes + 1] = cal.OffsetY();
                        pDeltas[k * axes + 1] = cal.DeltaY();
                        pIndices[k * axes + 1] = cal.CalIndexY();
                    }
                }
            }
        }
        return py::make_tuple(values, times, offsets, deltas, indices);
    }

    // No elements: an empty float32 stack, empty times and calibrations.
    py::tuple EmptyRead() {
        int const axes = m_images ? 2 : 1;
        std::vector<py::ssize_t> shape(static_cast<std::size_t>(axes + 1), 0);
        std::vector<py::ssize_t> cal{0, axes};
        return py::make_tuple(py::array(NumpyType(dtyp_float32), shape), py::array_t<std::int64_t>(0),
                              py::array_t<double>(cal), py::array_t<double>(cal), py::array_t<std::int32_t>(cal));
    }

    std::string m_path;
    bool m_writable;
    std::mutex m_mutex;
    std::unique_ptr<FileSeries<darr_c1DArray>> m_spectra;
    std::unique_ptr<FileSeries<darr_c2DArray>> m_images;
};

}  // namespace

PYBIND11_MODULE(_datastorage, m) {
    m.doc() = "The compiled core of the datastorage package.";

    g_error = PyErr_NewExceptionWithDoc("datastorage.Error",
                                        "A refusal of the DataStorage library; the message is the library's.",
                                        PyExc_Exception, nullptr);
    if (g_error == nullptr) throw py::error_already_set();
    m.add_object("Error", py::handle(g_error));

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (arr_cIndexError const&) {
            PyErr_SetString(PyExc_IndexError, "index out of range");
        } catch (arr_cSizeError const&) {
            PyErr_SetString(g_error, "Size out of range.");
        } catch (expt_cUserException const& e) {
            PyErr_SetString(g_error, e.what());
        } catch (expt_cProgramException const& e) {
            PyErr_SetString(g_error, e.what());
        }
    });

    // ---- Spectrum
    py::class_<darr_c1DArray>(m, "Spectrum",
                              "A calibrated 1-D array: values of one of ten element types and a linear map from "
                              "index to position (position = offset + (i - index) * delta).")
        .def(py::init([](py::handle values, double offset, double delta, int index) {
                 py::array const a = ElementArray(values, 1);
                 void const* data = a.data();
                 int const n = static_cast<int>(a.shape(0));
                 dtyp_cDataType const type = TypeOfNumpy(a.dtype());
                 py::gil_scoped_release nogil;
                 return Spectrum1D(data, n, type, cal_c1DArrayCal(offset, delta, index));
             }),
             py::arg("values"), py::arg("offset") = 0.0, py::arg("delta") = 1.0, py::arg("index") = 0)
        .def_property_readonly("values", [](darr_c1DArray const& a) { return Values(a); },
                               "A read-only view of the spectrum's own storage.")
        .def(
            "__array__",
            [](darr_c1DArray const& a, py::object dtype, py::object /*copy*/) -> py::object {
                py::array v = Values(a);
                if (!dtype.is_none()) return v.attr("astype")(dtype);
                return v;
            },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none())
        .def_property_readonly("positions", [](darr_c1DArray const& a) { return Positions(a.Cal(), a.NumIndices()); })
        .def_property_readonly("offset", [](darr_c1DArray const& a) { return a.OffsetX(); })
        .def_property_readonly("delta", [](darr_c1DArray const& a) { return a.DeltaX(); })
        .def_property_readonly("index", [](darr_c1DArray const& a) { return a.CalIndexX(); })
        .def_property_readonly("dtype", [](darr_c1DArray const& a) { return NumpyType(a.DataType()); })
        .def_property_readonly("shape", [](darr_c1DArray const& a) { return py::make_tuple(a.NumIndices()); })
        .def_property_readonly("ndim", [](darr_c1DArray const&) { return 1; })
        .def("__len__", [](darr_c1DArray const& a) { return a.NumIndices(); })
        .def(
            "select",
            [](darr_c1DArray const& a, double start, double end, std::string const& rule) {
                return a.Selection(start, end, RuleArgument(rule));
            },
            py::arg("start"), py::arg("end"), py::arg("rule") = "center",
            "The elements whose cells the physical range start..end selects by the rule.")
        .def(
            "convert",
            [](darr_c1DArray const& a, py::object const& dtype, std::string const& complex) {
                return ConvertCalibrated(a, dtype, complex);
            },
            py::arg("dtype"), py::arg("complex") = "real")
        .def(
            "value_at",
            [](darr_c1DArray const& a, double x, bool interpolate) {
                return Scalar(a.Value(x, interpolate ? darr_LinearInterpolation : darr_NoInterpolation));
            },
            py::arg("x"), py::arg("interpolate") = false)
        .def("__copy__", [](darr_c1DArray const& a) { return darr_c1DArray(a); })
        .def("__deepcopy__", [](darr_c1DArray const& a, py::handle) { return darr_c1DArray(a); })
        .def("__repr__", [](darr_c1DArray const& a) {
            std::ostringstream s;
            s.precision(17);
            s << "Spectrum(" << a.NumIndices() << " x " << TypeName(a.DataType()) << ", offset=" << a.OffsetX()
              << ", delta=" << a.DeltaX() << ", index=" << a.CalIndexX() << ")";
            return s.str();
        });

    // ---- Image
    py::class_<darr_c2DArray>(m, "Image",
                              "A calibrated 2-D array of shape (ny, nx) with a linear map per axis.")
        .def(py::init([](py::handle values, std::pair<double, double> offset, std::pair<double, double> delta,
                         std::pair<int, int> index) {
                 py::array const a = ElementArray(values, 2);
                 void const* data = a.data();
                 int const ny = static_cast<int>(a.shape(0));
                 int const nx = static_cast<int>(a.shape(1));
                 dtyp_cDataType const type = TypeOfNumpy(a.dtype());
                 cal_c2DArrayCal const cal(offset.first, offset.second, delta.first, delta.second, index.first,
                                           index.second);
                 py::gil_scoped_release nogil;
                 return Image2D(data, nx, ny, type, cal);
             }),
             py::arg("values"), py::arg("offset") = std::pair<double, double>(0.0, 0.0),
             py::arg("delta") = std::pair<double, double>(1.0, 1.0), py::arg("index") = std::pair<int, int>(0, 0))
        .def_property_readonly("values", [](darr_c2DArray const& a) { return Values(a); },
                               "A read-only view of the image's own storage, shape (ny, nx).")
        .def(
            "__array__",
            [](darr_c2DArray const& a, py::object dtype, py::object /*copy*/) -> py::object {
                py::array v = Values(a);
                if (!dtype.is_none()) return v.attr("astype")(dtype);
                return v;
            },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none())
        .def_property_readonly("x_positions",
                               [](darr_c2DArray const& a) { return Positions(AxisX(a.Cal()), a.NumIndicesX()); })
        .def_property_readonly("y_positions",
                               [](darr_c2DArray const& a) { return Positions(AxisY(a.Cal()), a.NumIndicesY()); })
        .def_property_readonly("offset", [](darr_c2DArray const& a) { return py::make_tuple(a.OffsetX(), a.OffsetY()); })
        .def_property_readonly("delta", [](darr_c2DArray const& a) { return py::make_tuple(a.DeltaX(), a.DeltaY()); })
        .def_property_readonly("index",
                               [](darr_c2DArray const& a) { return py::make_tuple(a.CalIndexX(), a.CalIndexY()); })
        .def_property_readonly("dtype", [](darr_c2DArray const& a) { return NumpyType(a.DataType()); })
        .def_property_readonly("shape",
                               [](darr_c2DArray const& a) { return py::make_tuple(a.NumIndicesY(), a.NumIndicesX()); })
        .def_property_readonly("ndim", [](darr_c2DArray const&) { return 2; })
        .def("__len__", [](darr_c2DArray const& a) { return a.NumIndicesY(); })
        .def(
            "select",
            [](darr_c2DArray const& a, double x0, double x1, double y0, double y1, std::string const& rule) {
                return a.Selection(x0, y0, x1, y1, RuleArgument(rule));
            },
            py::arg("x0"), py::arg("x1"), py::arg("y0"), py::arg("y1"), py::arg("rule") = "center")
        .def(
            "convert",
            [](darr_c2DArray const& a, py::object const& dtype, std::string const& complex) {
                return ConvertCalibrated(a, dtype, complex);
            },
            py::arg("dtype"), py::arg("complex") = "real")
        .def(
            "value_at", [](darr_c2DArray const& a, double x, double y) { return Scalar(a.Value(x, y)); },
            py::arg("x"), py::arg("y"))
        .def("__copy__", [](darr_c2DArray const& a) { return darr_c2DArray(a); })
        .def("__deepcopy__", [](darr_c2DArray const& a, py::handle) { return darr_c2DArray(a); })
        .def("__repr__", [](darr_c2DArray const& a) {
            std::ostringstream s;
            s.precision(17);
            s << "Image(" << a.NumIndicesY() << " x " << a.NumIndicesX() << " x " << TypeName(a.DataType())
              << ", offset=(" << a.OffsetX() << ", " << a.OffsetY() << "), delta=(" << a.DeltaX() << ", "
              << a.DeltaY() << "), index=(" << a.CalIndexX() << ", " << a.CalIndexY() << "))";
            return s.str();
        });

    m.def("convert", &ConvertArray, py::arg("values"), py::arg("dtype"), py::arg("complex") = "real",
          "The array converted to dtype by the library's rules: floats truncate toward zero and keep the "
          "low-order bits of the integer, NaN becomes 0; complex values yield the part that complex names.");

    // ---- series files
    py::class_<PySeries>(m, "_Series")
        .def(py::init<std::string const&, bool>(), py::arg("path"), py::arg("writable"))
        .def(py::init<std::string const&, std::string const&, std::vector<py::tuple> const&>(), py::arg("path"),
             py::arg("kind"), py::arg("dimensions"))
        .def_property_readonly("kind", &PySeries::Kind)
        .def_property_readonly("path", &PySeries::Path)
        .def_property_readonly("writable", &PySeries::Writable)
        .def_property_readonly("closed", &PySeries::Closed)
        .def_property_readonly("capacity", &PySeries::Capacity)
        .def("__len__", &PySeries::Length)
        .def("close", &PySeries::Close)
        .def("dimensions", &PySeries::Dimensions)
        .def("grid_positions", &PySeries::GridPositions)
        .def("get", &PySeries::Get)
        .def("append", &PySeries::Append, py::arg("element"), py::arg("time") = py::none())
        .def("times", &PySeries::Times)
        .def("element_bytes", &PySeries::ElementBytes)
        .def("read", &PySeries::Read, py::arg("first"), py::arg("last"), py::arg("out") = py::none());

    // The C++ peer of appending from Python, for bench/python_bench.py:
    // creates a series of capacity n at path and appends `element` n times
    // with the library alone; returns the seconds it took.
    m.def("_bench_append_cpp", [](std::string const& path, darr_c1DArray const& element, int n) {
        darr_c1DArray const copy(element);
        py::gil_scoped_release nogil;
        auto const t0 = std::chrono::steady_clock::now();
        {
            dtsr_cDimensionArray dims(1);
            dims.Dimension(0) = dtsr_cDimension(n, cal_c1DArrayCal(0.0, 1.0, 0), str_cString("index"));
            dtsr_c1DArrayFileSeries series(str_cString(path), dims);
            for (int i = 0; i < n; ++i) series.Append(copy, dtsr_cDataTag(1000L + i));
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    });

    // ---- column and bitmap files
    m.def("read_columns", &ReadColumns, py::arg("path"));
    m.def("write_columns", &WriteColumns, py::arg("path"), py::arg("data"), py::arg("precision") = 17);
    m.def("read_bitmap", &ReadBitmap, py::arg("path"));
    m.def("write_bitmap", &WriteBitmap, py::arg("path"), py::arg("array"));
}
