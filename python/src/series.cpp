// Series files of spectra or images: opening, appending, and reading runs of
// elements straight into NumPy arrays.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bindings.h"

namespace dspy {

namespace {

enum class OpenMode { ReadWrite, ReadOnly };

// Whether a refusal of the library means the file is cut or damaged.
bool IsDamage(std::string const& message) {
    return message.rfind("Can't read", 0) == 0 || message.rfind("Invalid TagTypeID", 0) == 0 ||
           message.rfind("Error reading", 0) == 0;
}

// How many elements `dstool recover` would save from the series file at
// `path`; 0 when none.
int Salvageable(std::string const& path) {
    try {
        return dtsr_c1DArrayFileSeries(str_cString(path), dtsr_eOpenMode::Salvage).NextWriteIndex();
    } catch (std::exception const&) {
    }
    try {
        return dtsr_c2DArrayFileSeries(str_cString(path), dtsr_eOpenMode::Salvage).NextWriteIndex();
    } catch (std::exception const&) {
    }
    return 0;
}

// Every refusal that reaches Python names the file (and the element, where
// it is known); a damaged file's says how to save what is intact.
[[noreturn]] void ThrowNamed(std::string const& path, std::string const& message, int element = -1) {
    std::string text = message.find(path) == std::string::npos ? path + ": " + message : message;
    if (element >= 0 && message.find("element " + std::to_string(element)) == std::string::npos) {
        if (!text.empty() && text.back() == '.') text.pop_back();
        text += " (element " + std::to_string(element) + ").";
    }
    if (message.rfind("Can't read element ", 0) == 0) {
        text += " The file is damaged from there on: 'dstool recover IN OUT' copies the elements before it.";
    } else if (IsDamage(message)) {
        int const saved = Salvageable(path);
        if (saved > 0) {
            text += " The file is cut or damaged: 'dstool recover IN OUT' copies its " + std::to_string(saved) +
                    (saved == 1 ? " intact element." : " intact elements.");
        }
    }
    throw expt_cUserException("DataStorage/python", 4, text);
}

// Runs `f`, naming the file (and element) in the library's refusals.
template <class F>
auto NamingFile(std::string const& path, F&& f, int element = -1) -> decltype(f()) {
    try {
        return f();
    } catch (dtsr_cSeriesFileLocked const&) {
        throw;
    } catch (dtsr_cSeriesFileExists const&) {
        throw;
    } catch (expt_cUserException const& e) {
        ThrowNamed(path, e.Message().StdString(), element);
    }
}

// A series file of arrays, with access to where its elements lie.
template <class A>
class FileSeries final : public dtsr_cArrayFileSeries<A> {
    using Base = dtsr_cArrayFileSeries<A>;

public:
    FileSeries(str_cString const& path, dtsr_cDimensionArray const& dims, dtsr_eFileLayout layout,
               dtsr_eCreation creation)
        : Base(path, dims, layout, creation) {}
    // The one place that decides how an existing series file is opened.
    // Reading needs only read permission and takes no writer lock; appending
    // holds the series' one writer lock while the object lives.
    FileSeries(str_cString const& path, OpenMode mode)
        : Base(path, mode == OpenMode::ReadOnly ? dtsr_eOpenMode::ReadOnly : dtsr_eOpenMode::ReadWrite) {}

    std::int64_t DataAt(int i) const { return this->DataOffset(i); }
    std::int64_t TagAt(int i) const { return this->TagOffset(i); }
};

std::unique_ptr<dtsr_cDataTag> NewTag(unsigned int tagType) {
    if (tagType == obty_2DPositionType) return std::make_unique<dtsr_c2DPosition>(0.0, 0.0, 0L);
    return std::make_unique<dtsr_cDataTag>(0L);
}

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
        NamingFile(path, [&] {
            try {
                m_spectra = std::make_unique<FileSeries<darr_c1DArray>>(path, mode);
            } catch (expt_cUserException const& e) {
                if (e.Message().StdString().rfind("Invalid data type for ", 0) != 0) throw;
                m_images = std::make_unique<FileSeries<darr_c2DArray>>(path, mode);
            }
        });
    }

    // A new series file; with newOnly, a file at `path` (there already, or
    // made by another process meanwhile) raises FileExistsError and is left
    // as it is.
    PySeries(std::string const& path, std::string const& kind, std::vector<py::tuple> const& dimensions, bool large,
             bool newOnly)
        : m_path(path), m_writable(true) {
        dtsr_eFileLayout const layout = large ? dtsr_eFileLayout::Large : dtsr_eFileLayout::Classic;
        dtsr_eCreation const creation = newOnly ? dtsr_eCreation::NewOnly : dtsr_eCreation::Replace;
        if (kind != "spectra" && kind != "images") {
            throw py::value_error("kind must be \"spectra\" or \"images\", not \"" + kind + "\"");
        }
        dtsr_cDimensionArray dims(static_cast<int>(dimensions.size()));
        long long capacity = 1;
        for (std::size_t d = 0; d < dimensions.size(); ++d) {
            py::tuple const& t = dimensions[d];
            int overflow = 0;
            long long const size = PyLong_AsLongLongAndOverflow(t[0].ptr(), &overflow);
            if (size == -1 && PyErr_Occurred()) throw py::error_already_set();
            if (size < 0 && overflow == 0) throw py::value_error("a dimension's size must not be negative");
            // As the library counts: the product of the sizes so far must fit.
            capacity = overflow != 0 || size > INT32_MAX ? std::int64_t{INT32_MAX} + 1 : capacity * size;
            if (capacity > INT32_MAX) {
                throw py::value_error("a series file holds at most 2147483647 elements (the product of the sizes)");
            }
            dims.Dimension(static_cast<int>(d)) = dtsr_cDimension(
                static_cast<int>(size), cal_c1DArrayCal(t[3].cast<double>(), t[4].cast<double>(), 0),
                str_cString(t[1].cast<std::string>()), str_cString(t[2].cast<std::string>()), t[5].cast<bool>());
        }
        bool exists = false;
        {
            py::gil_scoped_release nogil;
            try {
                NamingFile(path, [&] {
                    if (kind == "spectra") {
                        m_spectra = std::make_unique<FileSeries<darr_c1DArray>>(path, dims, layout, creation);
                    } else {
                        m_images = std::make_unique<FileSeries<darr_c2DArray>>(path, dims, layout, creation);
                    }
                });
            } catch (dtsr_cSeriesFileExists const&) {
                exists = true;
            }
        }
        if (exists) RaiseOSError(path, EEXIST);
    }

    std::string Kind() const { return m_images ? "images" : "spectra"; }
    std::string const& Path() const { return m_path; }
    bool Writable() const { return m_writable; }
    bool Closed() const { return !m_spectra && !m_images; }
    std::string Layout() { return Base().Layout() == dtsr_eFileLayout::Large ? "large" : "classic"; }

    void Close() {
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_spectra.reset();
        m_images.reset();
    }

    int Length() { return Base().NextWriteIndex(); }
    int Capacity() { return Base().Size(); }

    // A stored text as Python text: bytes that are not UTF-8 become U+FFFD
    // (a valid file never raises a decoding error).
    static py::str Text(str_cString const& text) {
        std::string const& s = text.StdString();
        PyObject* const decoded = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "replace");
        if (decoded == nullptr) throw py::error_already_set();
        return py::reinterpret_steal<py::str>(decoded);
    }

    // (size, name, units, start, step, reversed) of each dimension.
    std::vector<py::tuple> Dimensions() {
        dtsr_cDimensionArray const& dims = Series().DimensionArray();
        std::vector<py::tuple> out;
        for (int d = 0; d < dims.NumberDimensions(); ++d) {
            dtsr_cDimension const& dim = dims.Dimension(d);
            cal_c1DArrayCal const& cal = dim.Calibration();
            // The start is the position of index 0 whatever the calibration index.
            out.push_back(py::make_tuple(dim.Size(), Text(dim.Description()), Text(dim.Units()),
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

    void Append(py::handle element, std::optional<std::int64_t> time) {
        if (Closed()) throw py::value_error("I/O operation on a closed series");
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
            NamingFile(m_path, [&] { Series().GetTag(i, *tag); }, i);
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
        NamingFile(m_path, [&] { series.GetData(index, data); }, index);
        return data;
    }

    template <class A>
    void AppendElement(FileSeries<A>& series, A const& element, dtsr_cDataTag const& tag) {
        A const copy(element);  // a handle copy, made and released with the GIL held
        py::gil_scoped_release nogil;
        std::lock_guard<std::mutex> lock(m_mutex);
        EnsureOpen();
        NamingFile(m_path, [&] { series.Append(copy, tag); });
    }

    template <class A>
    py::tuple ReadElements(FileSeries<A>& series, int first, int last, std::optional<py::array> const& given) {
        constexpr int axes = std::is_same_v<A, darr_c1DArray> ? 1 : 2;
        int const count = last - first;
        // The stack is allocated before everything else the read needs: the
        // C library can then hand it the memory of a stack just freed, which
        // smaller blocks taken first would split.
        py::array values;
        std::vector<dtsr_sStackedElement> elements;
        {
            py::gil_scoped_release nogil;
            std::lock_guard<std::mutex> lock(m_mutex);
            EnsureOpen();
            std::unique_ptr<dtsr_cDataTag> const tag = NewTag(series.TagTypeID());
            // The first element through the element read: its type and
            // shape are what the stack holds.
            dtsr_sStackedElement head;
            A const like = ReadOne(series, first, *tag, head);
            std::vector<py::ssize_t> const shape = ShapeOf(like);
            dtyp_cDataType const type = like.DataType();
            std::size_t const elementBytes =
                static_cast<std::size_t>(type.SizeOf()) * static_cast<std::size_t>(like.NumIndices());
            {
                std::vector<py::ssize_t> full{count};
                full.insert(full.end(), shape.begin(), shape.end());
                py::gil_scoped_acquire gil;
                if (given) {
                    std::vector<py::ssize_t> const has(given->shape(), given->shape() + given->ndim());
                    if (!given->dtype().attr("__eq__")(NumpyType(type)).cast<bool>() || has != full) {
                        throw expt_cUserException("DataStorage/python", 3,
                                                  "The elements of " + m_path + " are " + TypeName(type) + " " +
                                                      ShapeText(shape) + ", not what out holds.");
                    }
                    values = *given;
                } else {
                    values = py::array(NumpyType(type), full);
                }
            }
            elements.resize(static_cast<std::size_t>(count));
            elements[0] = head;
            auto* const out = static_cast<unsigned char*>(values.mutable_data());
            if (elementBytes) std::memcpy(out, like.Data(), elementBytes);
            // The rest straight from the file into the stack; an element the
            // bulk read leaves goes through the element read, which says
            // what is wrong with it.
            for (int i = first + 1; i < last;) {
                auto const k = static_cast<std::size_t>(i - first);
                i += NamingFile(m_path, [&] { return series.ReadStacked(i, last, like, out + k * elementBytes, &elements[k]); });
                if (i == last) break;
                auto const at = static_cast<std::size_t>(i - first);
                A const element = ReadOne(series, i, *tag, elements[at]);
                if (ShapeOf(element) != shape || element.DataType() != type) {
                    throw expt_cUserException(
                        "DataStorage/python", 2,
                        "The elements of " + m_path + " differ: element " + std::to_string(first) + " is " +
                            TypeName(type) + " " + ShapeText(shape) + ", element " + std::to_string(i) + " is " +
                            TypeName(element.DataType()) + " " + ShapeText(ShapeOf(element)) + ".");
                }
                if (elementBytes) std::memcpy(out + at * elementBytes, element.Data(), elementBytes);
                ++i;
            }
        }
        py::array_t<std::int64_t> times(count);
        py::array_t<double> offsets(std::vector<py::ssize_t>{count, axes});
        py::array_t<double> deltas(std::vector<py::ssize_t>{count, axes});
        py::array_t<std::int32_t> indices(std::vector<py::ssize_t>{count, axes});
        std::int64_t* pTimes = times.mutable_data();
        double* pOffsets = offsets.mutable_data();
        double* pDeltas = deltas.mutable_data();
        std::int32_t* pIndices = indices.mutable_data();
        for (std::size_t k = 0; k < elements.size(); ++k) {
            pTimes[k] = elements[k].time;
            for (std::size_t a = 0; a < axes; ++a) {
                pOffsets[k * axes + a] = elements[k].offset[a];
                pDeltas[k * axes + a] = elements[k].delta[a];
                pIndices[k * axes + a] = elements[k].calIndex[a];
            }
        }
        return py::make_tuple(values, times, offsets, deltas, indices);
    }

    // Element `index` with its tag, through the library's element read (the
    // refusals name the file and the element); its calibration and time go
    // to `stacked`.
    template <class A>
    A ReadOne(FileSeries<A>& series, int index, dtsr_cDataTag& tag, dtsr_sStackedElement& stacked) {
        A element;
        NamingFile(m_path, [&] {
            series.GetData(index, element);
            series.GetTag(index, tag);
        }, index);
        auto const& cal = element.Cal();
        stacked.time = tag.Time();
        stacked.offset[0] = cal.OffsetX();
        stacked.delta[0] = cal.DeltaX();
        stacked.calIndex[0] = cal.CalIndexX();
        if constexpr (std::is_same_v<A, darr_c2DArray>) {
            stacked.offset[1] = cal.OffsetY();
            stacked.delta[1] = cal.DeltaY();
            stacked.calIndex[1] = cal.CalIndexY();
        }
        return element;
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

void BindSeries(py::module_& m) {
    // ---- series files
    py::class_<PySeries>(m, "_Series")
        .def(py::init<std::string const&, bool>(), py::arg("path"), py::arg("writable"))
        .def(py::init<std::string const&, std::string const&, std::vector<py::tuple> const&, bool, bool>(),
             py::arg("path"), py::arg("kind"), py::arg("dimensions"), py::arg("large") = false,
             py::arg("new_only") = false)
        .def_property_readonly("layout", &PySeries::Layout)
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
}

}  // namespace dspy
