// Spectra and images: calibrated arrays whose values NumPy sees without a
// copy.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>

#include "bindings.h"

namespace dspy {

namespace {

// dtyp_Dispatch is given the runtime element type, a generic lambda that receives a tag whose
// ::type is the matching C++ element type, and a fallback lambda that calls arr_SizeError.
darr_c1DArray Spectrum1D(void const* data, int n, dtyp_cDataType type, cal_c1DArrayCal const& cal) {
    return dtyp_Dispatch(
        type,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            // data is read as n elements of T, so the caller must pass a buffer holding at least n
            // elements of that type. The Spectrum constructor does this by taking type and n from
            // the same NumPy array.
            return darr_c1DArray(arr_c1DNumberArray<T>(n, static_cast<T const*>(data)), cal);
        },
        []() -> darr_c1DArray { arr_SizeError(); });
}

// Works as Spectrum1D does, for two axes. nx comes before ny here, while the NumPy shape is (ny,
// nx).
darr_c2DArray Image2D(void const* data, int nx, int ny, dtyp_cDataType type, cal_c2DArrayCal const& cal) {
    return dtyp_Dispatch(
        type,
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            return darr_c2DArray(arr_c2DNumberArray<T>(nx, ny, static_cast<T const*>(data)), cal);
        },
        []() -> darr_c2DArray { arr_SizeError(); });
}

// Converts a calibrated array to the element type that dtype names. An unchanged type or an empty
// array goes straight to conv_Convert. Otherwise it allocates an uninitialised array of the target
// type and shape, lets ConvertRun fill it without the GIL, and wraps the result with the source's
// calibration.
template <class A>
A ConvertCalibrated(A const& a, py::object const& dtype, std::string const& complex) {
    dtyp_cDataType const to = TypeArgument(dtype);
    conv_eComplexConversion const mode = ComplexArgument(complex);
    if (to == a.DataType() || a.NumIndices() == 0) return conv_Convert(a, to, mode);
    // The source pointer, count and type are read before dispatch, so the block without the GIL
    // touches no Python object.
    void const* src = a.Data();
    std::int64_t const count = a.NumIndices();
    dtyp_cDataType const from = a.DataType();
    return dtyp_Dispatch(
        to,
        [&](auto tag) -> A {
            using T = typename decltype(tag)::type;
            // if constexpr keeps only the branch that matches A. A Spectrum gets a 1-D array of
            // NumIndices elements, and an Image gets a 2-D array of NumIndicesX by NumIndicesY.
            auto out = [&] {
                if constexpr (std::is_same_v<A, darr_c1DArray>) {
                    return arr_c1DNumberArray<T>(a.NumIndices(), arr_NoInit);
                } else {
                    return arr_c2DNumberArray<T>(a.NumIndicesX(), a.NumIndicesY(), arr_NoInit);
                }
            }();
            void* dst = out.MutableData();
            {
                // Releasing the GIL lets other Python threads run during a long conversion. Only
                // raw pointers and plain values are used inside the block.
                py::gil_scoped_release nogil;
                ConvertRun(src, dst, count, from, to, mode);
            }
            // The converted values keep the source array's calibration unchanged.
            return A(out, a.Cal());
        },
        []() -> A { arr_SizeError(); });
}

// ---- numbers
// -----------------------------------------------------------------

py::object Scalar(pnum_cNumber const& number) {
    // Copies the number's raw bytes into a one-element NumPy array of the matching dtype, then
    // indexes it, so Python gets a NumPy scalar of that exact type.
    py::array one(NumpyType(number.DataType()), std::vector<py::ssize_t>{1});
    std::memcpy(one.mutable_data(), number.Data(), static_cast<std::size_t>(number.SizeOf()));
    return one.attr("__getitem__")(0);
}

// Only these four exact lowercase spellings are accepted. Anything else, "Center" included, raises
// ValueError quoting the given text.
rnge_eIndexSelect RuleArgument(std::string const& rule) {
    if (rule == "touching") return rnge_Touching;
    if (rule == "inside") return rnge_Inside;
    if (rule == "center") return rnge_CenterInside;
    if (rule == "position") return rnge_PositionInside;
    throw py::value_error(
        "rule must be \"touching\", \"inside\", \"center\" or "
        "\"position\", not \"" +
        rule + "\"");
}

// Fills a new float64 array with cal.PositionX(i) for each i below n. By the docstring's formula,
// offset 400, delta 0.5 and index 1 give 399.5, 400 and 400.5 for i = 0, 1 and 2.
py::array Positions(cal_c1DArrayCal const& cal, int n) {
    py::array_t<double> out(n);
    double* p = out.mutable_data();
    for (int i = 0; i < n; ++i) p[i] = cal.PositionX(i);
    return out;
}

// Builds a 1-D calibration from the Y part, so Positions can serve either axis of an image.
cal_c1DArrayCal AxisY(cal_c2DArrayCal const& cal) {
    return cal_c1DArrayCal(cal.OffsetY(), cal.DeltaY(), cal.CalIndexY());
}

cal_c1DArrayCal AxisX(cal_c2DArrayCal const& cal) {
    return cal_c1DArrayCal(cal.OffsetX(), cal.DeltaX(), cal.CalIndexX());
}

// A calibration step must map indices to distinct, finite positions; an
// index must fit the library's 32-bit calibration index.
double CheckedDelta(double delta) {
    // NaN, the infinities and zero are refused; a zero step would put every index at the same
    // position.
    if (!std::isfinite(delta) || delta == 0.0) throw py::value_error("delta must be finite and non-zero");
    return delta;
}
int CheckedIndex(long long index) {
    // Values outside the signed 32-bit range raise ValueError; 2147483648 is the first value
    // refused.
    if (index < INT32_MIN || index > INT32_MAX) throw py::value_error("index must lie in -2147483648 .. 2147483647");
    return static_cast<int>(index);
}

}  // namespace

// Returns a read-only view of shape (n,). An empty spectrum passes a null pointer instead of its
// Data().
py::array Values(darr_c1DArray const& a) {
    int const n = a.NumIndices();
    return ViewOf(a, a.DataType(), {n}, n > 0 ? a.Data() : nullptr, false);
}

// The shape is (ny, nx), so NumPy's first index walks y. If either extent is zero, the pointer
// passed is null.
py::array Values(darr_c2DArray const& a) {
    int const nx = a.NumIndicesX();
    int const ny = a.NumIndicesY();
    return ViewOf(a, a.DataType(), {ny, nx}, nx > 0 && ny > 0 ? a.Data() : nullptr, false);
}

// Registers Spectrum and Image. Each constructor checks its calibration, takes the NumPy buffer
// and releases the GIL while the library array is built from it.
void BindArrays(py::module_& m) {
    // ---- Spectrum
    py::class_<darr_c1DArray>(m, "Spectrum",
                              "A calibrated 1-D array: values of one of ten element types and a linear "
                              "map from "
                              "index to position (position = offset + (i - index) * delta).")
        .def(py::init([](py::handle values, double offset, double delta, long long index) {
                 // The calibration is checked first, so a bad delta or index raises before values
                 // is looked at.
                 cal_c1DArrayCal const cal(offset, CheckedDelta(delta), CheckedIndex(index));
                 py::array const a = ElementArray(values, 1);
                 // data points into a, which lives until the lambda returns, so the pointer stays
                 // valid through Spectrum1D.
                 void const* data = a.data();
                 // The length is narrowed to int, the type the library's arrays take.
                 int const n = static_cast<int>(a.shape(0));
                 dtyp_cDataType const type = TypeOfNumpy(a.dtype());
                 // All Python calls are done by this point; from here on only data, n, type and
                 // cal are used.
                 py::gil_scoped_release nogil;
                 return Spectrum1D(data, n, type, cal);
             }),
             py::arg("values"), py::arg("offset") = 0.0, py::arg("delta") = 1.0, py::arg("index") = 0)
        .def_property_readonly(
            "values", [](darr_c1DArray const& a) { return Values(a); },
            "A read-only view of the spectrum's own storage.")
        .def(
            "__array__",
            [](darr_c1DArray const& a, py::object dtype, py::object /*copy*/) -> py::object {
                // The copy argument is accepted and ignored. With a dtype, the view goes through
                // astype, which returns a new array; without one, the read-only view itself is
                // returned.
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
                // start and end are physical positions, not indices, and the rule defaults to
                // "center".
                return a.Selection(start, end, RuleArgument(rule));
            },
            py::arg("start"), py::arg("end"), py::arg("rule") = "center",
            "The elements whose cells the physical range start..end selects by "
            "the rule.")
        .def(
            "convert",
            [](darr_c1DArray const& a, py::object const& dtype, std::string const& complex) {
                // Returns a new Spectrum; the source keeps its element type.
                return ConvertCalibrated(a, dtype, complex);
            },
            py::arg("dtype"), py::arg("complex") = "real")
        .def(
            "value_at",
            [](darr_c1DArray const& a, double x, bool interpolate) {
                // interpolate=True asks for linear interpolation; otherwise no interpolation is
                // used.
                return Scalar(a.Value(x, interpolate ? darr_LinearInterpolation : darr_NoInterpolation));
            },
            py::arg("x"), py::arg("interpolate") = false)
        .def("__copy__", [](darr_c1DArray const& a) { return darr_c1DArray(a); })
        .def("__deepcopy__", [](darr_c1DArray const& a, py::handle) { return darr_c1DArray(a); })
        .def("__repr__", [](darr_c1DArray const& a) {
            std::ostringstream s;
            // 17 significant digits let each double in the text read back as the same value.
            s.precision(17);
            s << "Spectrum(" << a.NumIndices() << " x " << TypeName(a.DataType()) << ", offset=" << a.OffsetX()
              << ", delta=" << a.DeltaX() << ", index=" << a.CalIndexX() << ")";
            return s.str();
        });

    // ---- Image
    py::class_<darr_c2DArray>(m, "Image", "A calibrated 2-D array of shape (ny, nx) with a linear map per axis.")
        .def(py::init([](py::handle values, std::pair<double, double> offset, std::pair<double, double> delta,
                         std::pair<int, int> index) {
                 py::array const a = ElementArray(values, 2);
                 void const* data = a.data();
                 // NumPy's first axis (rows) is taken as ny, and the second (columns) as nx.
                 int const ny = static_cast<int>(a.shape(0));
                 int const nx = static_cast<int>(a.shape(1));
                 dtyp_cDataType const type = TypeOfNumpy(a.dtype());
                 // Here the deltas are checked after values has been converted.
                 cal_c2DArrayCal const cal(offset.first, offset.second, CheckedDelta(delta.first),
                                           CheckedDelta(delta.second), index.first, index.second);
                 py::gil_scoped_release nogil;
                 return Image2D(data, nx, ny, type, cal);
             }),
             py::arg("values"), py::arg("offset") = std::pair<double, double>(0.0, 0.0),
             py::arg("delta") = std::pair<double, double>(1.0, 1.0), py::arg("index") = std::pair<int, int>(0, 0))
        .def_property_readonly(
            "values", [](darr_c2DArray const& a) { return Values(a); },
            "A read-only view of the image's own storage, shape (ny, nx).")
        .def(
            "__array__",
            [](darr_c2DArray const& a, py::object dtype, py::object /*copy*/) -> py::object {
                // Works as Spectrum's __array__ does: copy is ignored, and astype is used only
                // when a dtype is given.
                py::array v = Values(a);
                if (!dtype.is_none()) return v.attr("astype")(dtype);
                return v;
            },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none())
        .def_property_readonly("x_positions",
                               [](darr_c2DArray const& a) { return Positions(AxisX(a.Cal()), a.NumIndicesX()); })
        .def_property_readonly("y_positions",
                               [](darr_c2DArray const& a) { return Positions(AxisY(a.Cal()), a.NumIndicesY()); })
        .def_property_readonly("offset",
                               [](darr_c2DArray const& a) { return py::make_tuple(a.OffsetX(), a.OffsetY()); })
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
                // Python takes x0, x1, y0, y1, but Selection is called with x0, y0, x1, y1, so
                // keep this order when editing the argument list.
                return a.Selection(x0, y0, x1, y1, RuleArgument(rule));
            },
            py::arg("x0"), py::arg("x1"), py::arg("y0"), py::arg("y1"), py::arg("rule") = "center")
        .def(
            "convert",
            [](darr_c2DArray const& a, py::object const& dtype, std::string const& complex) {
                // Returns a new Image with the source's calibration.
                return ConvertCalibrated(a, dtype, complex);
            },
            py::arg("dtype"), py::arg("complex") = "real")
        .def(
            "value_at", [](darr_c2DArray const& a, double x, double y) { return Scalar(a.Value(x, y)); }, py::arg("x"),
            py::arg("y"))
        .def("__copy__", [](darr_c2DArray const& a) { return darr_c2DArray(a); })
        .def("__deepcopy__", [](darr_c2DArray const& a, py::handle) { return darr_c2DArray(a); })
        .def("__repr__", [](darr_c2DArray const& a) {
            std::ostringstream s;
            s.precision(17);
            // Prints ny before nx, matching shape.
            s << "Image(" << a.NumIndicesY() << " x " << a.NumIndicesX() << " x " << TypeName(a.DataType())
              << ", offset=(" << a.OffsetX() << ", " << a.OffsetY() << "), delta=(" << a.DeltaX() << ", " << a.DeltaY()
              << "), index=(" << a.CalIndexX() << ", " << a.CalIndexY() << "))";
            return s.str();
        });
}

}  // namespace dspy
