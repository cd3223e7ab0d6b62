// Spectra and images: calibrated arrays whose values NumPy sees without a
// copy.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "bindings.h"

namespace dspy {

namespace {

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

// ---- numbers
// -----------------------------------------------------------------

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
    throw py::value_error(
        "rule must be \"touching\", \"inside\", \"center\" or "
        "\"position\", not \"" +
        rule + "\"");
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

// The shortest decimal text that reads back as the same double ("0.1", not
// "0.10000000000000001"), as Python's repr of a float.
std::string Shortest(double x) {
    char text[32];
    auto const [end, error] = std::to_chars(text, text + sizeof text, x);
    return error == std::errc() ? std::string(text, end) : std::string("?");
}

// The physical extent of the cells 0..n-1 of an axis.
rnge_c1DRange AxisRange(cal_c1DArrayCal const& cal, int n) { return rnge_c1DRange(rnge_c1DIndexRange(0, n), cal); }

std::string RangeText(rnge_c1DRange const& r) {
    double const a = std::min(r.StartX(), r.EndX());
    double const b = std::max(r.StartX(), r.EndX());
    return Shortest(a) + " .. " + Shortest(b);
}

// The cells `rule` selects from start..end on an axis of n cells, kept to
// the cells that exist: the library pads a range reaching beyond the data
// with zero cells, which are not data.
std::pair<int, int> CellsWithin(double start, double end, cal_c1DArrayCal const& cal, int n, rnge_eIndexSelect rule) {
    rnge_c1DIndexRange const cells(rnge_c1DRange(start, end), cal, rule);
    int const s = std::clamp(cells.StartIndexX(), 0, n);
    int const e = std::clamp(cells.EndIndexX(), s, n);
    return {s, e};
}

// A position outside the data: the caller's fill, or KeyError naming the
// data's extent.
py::object Outside(py::object const& fill, std::string const& what) {
    if (!fill.is_none()) return fill;
    throw py::key_error(what);
}

// Pickling a spectrum: the values (a copy), then the calibration.
py::tuple StateOf(darr_c1DArray const& a) {
    return py::make_tuple(py::array(Values(a).attr("copy")()), py::make_tuple(a.OffsetX(), a.DeltaX(), a.CalIndexX()));
}

// A calibration step must map indices to distinct, finite positions; an
// index must fit the library's 32-bit calibration index.
double CheckedDelta(double delta) {
    if (!std::isfinite(delta) || delta == 0.0) throw py::value_error("delta must be finite and non-zero");
    return delta;
}
int CheckedIndex(long long index) {
    if (index < INT32_MIN || index > INT32_MAX) throw py::value_error("index must lie in -2147483648 .. 2147483647");
    return static_cast<int>(index);
}

}  // namespace

py::array Values(darr_c1DArray const& a) {
    int const n = a.NumIndices();
    return ViewOf(a, a.DataType(), {n}, n > 0 ? a.Data() : nullptr, false);
}

py::array Values(darr_c2DArray const& a) {
    int const nx = a.NumIndicesX();
    int const ny = a.NumIndicesY();
    return ViewOf(a, a.DataType(), {ny, nx}, nx > 0 && ny > 0 ? a.Data() : nullptr, false);
}

void BindArrays(py::module_& m) {
    // ---- Spectrum
    py::class_<darr_c1DArray>(m, "Spectrum",
                              "A calibrated 1-D array: values of one of ten element types and a linear "
                              "map from index to position (position = offset + (i - index) * delta).")
        .def(py::init([](py::handle values, double offset, double delta, long long index) {
                 cal_c1DArrayCal const cal(offset, CheckedDelta(delta), CheckedIndex(index));
                 py::array const a = ElementArray(values, 1);
                 void const* data = a.data();
                 int const n = static_cast<int>(a.shape(0));
                 dtyp_cDataType const type = TypeOfNumpy(a.dtype());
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
                py::array v = Values(a);
                if (!dtype.is_none()) return v.attr("astype")(dtype);
                return v;
            },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none())
        .def_property_readonly("positions", [](darr_c1DArray const& a) { return Positions(a.Cal(), a.NumIndices()); },
                               "The position of each element: offset + (i - index) * delta, float64.")
        .def_property_readonly("offset", [](darr_c1DArray const& a) { return a.OffsetX(); },
                               "The position of element `index`.")
        .def_property_readonly("delta", [](darr_c1DArray const& a) { return a.DeltaX(); },
                               "The step between neighbouring positions.")
        .def_property_readonly("index", [](darr_c1DArray const& a) { return a.CalIndexX(); },
                               "The element whose position is `offset`.")
        .def_property_readonly("dtype", [](darr_c1DArray const& a) { return NumpyType(a.DataType()); },
                               "The element type, a numpy.dtype.")
        .def_property_readonly("shape", [](darr_c1DArray const& a) { return py::make_tuple(a.NumIndices()); },
                               "(points,)")
        .def_property_readonly("ndim", [](darr_c1DArray const&) { return 1; }, "1")
        .def("__len__", [](darr_c1DArray const& a) { return a.NumIndices(); })
        .def(
            "select",
            [](darr_c1DArray const& a, double start, double end, std::string const& rule, bool pad) {
                rnge_eIndexSelect const how = RuleArgument(rule);
                if (pad) return a.Selection(start, end, how);
                auto const [s, e] = CellsWithin(start, end, a.Cal(), a.NumIndices(), how);
                if (s == e) return darr_c1DArray(0, a.DataType(), cal_c1DArrayCal(a.Cal().PositionX(s), a.DeltaX(), 0));
                return a.Selection(s, e);
            },
            py::arg("start"), py::arg("end"), py::arg("rule") = "center", py::arg("pad") = false,
            "The elements whose cells the physical range start..end selects by the rule (\"touching\", "
            "\"inside\", \"center\" or \"position\"), as a new Spectrum whose calibration keeps each "
            "element's position. Only the data is returned: a range reaching beyond it gives the cells that "
            "exist (none when it misses the data). pad=True gives every cell the range selects, those "
            "beyond the data holding zeros of the element type.")
        .def(
            "convert",
            [](darr_c1DArray const& a, py::object const& dtype, std::string const& complex) {
                return ConvertCalibrated(a, dtype, complex);
            },
            py::arg("dtype"), py::arg("complex") = "real",
            "The same object with its values converted to dtype by the library's rules (see "
            "datastorage.convert); the calibration is unchanged.")
        .def(
            "value_at",
            [](darr_c1DArray const& a, double x, bool interpolate, py::object const& fill) -> py::object {
                rnge_c1DRange const data = a.Range();
                if (a.NumIndices() == 0 || !data.Contains(x)) {
                    return Outside(fill, "position " + Shortest(x) + " lies outside the spectrum's data, " +
                                             RangeText(data));
                }
                return Scalar(a.Value(x, interpolate ? darr_LinearInterpolation : darr_NoInterpolation));
            },
            py::arg("x"), py::arg("interpolate") = false, py::arg("fill") = py::none(),
            "The value of the element whose cell holds position x, as a NumPy scalar; with interpolate, "
            "linear between that element and the next. A position outside the data raises KeyError naming "
            "the data's extent, or returns fill when one is given.")
        .def(
            "_same_layout",
            [](darr_c1DArray const& a, darr_c1DArray const& b) {
                return a.DataType() == b.DataType() && a.NumIndices() == b.NumIndices() && a.Cal() == b.Cal();
            },
            "True when both have the same element type, length and calibration (exactly): the common case "
            "of appending, decided in one call.")
        .def("__copy__", [](darr_c1DArray const& a) { return darr_c1DArray(a); })
        .def("__deepcopy__", [](darr_c1DArray const& a, py::handle) { return darr_c1DArray(a); })
        .def(py::pickle([](darr_c1DArray const& a) { return StateOf(a); },
                        [](py::tuple const& state) {
                            py::tuple const cal = state[1];
                            py::array const v = ElementArray(state[0], 1);
                            return Spectrum1D(v.data(), static_cast<int>(v.shape(0)), TypeOfNumpy(v.dtype()),
                                              cal_c1DArrayCal(cal[0].cast<double>(), cal[1].cast<double>(),
                                                              cal[2].cast<int>()));
                        }))
        .def("__repr__", [](darr_c1DArray const& a) {
            return "Spectrum(" + std::to_string(a.NumIndices()) + " x " + TypeName(a.DataType()) +
                   ", offset=" + Shortest(a.OffsetX()) + ", delta=" + Shortest(a.DeltaX()) +
                   ", index=" + std::to_string(a.CalIndexX()) + ")";
        });

    // ---- Image
    py::class_<darr_c2DArray>(m, "Image", "A calibrated 2-D array of shape (ny, nx) with a linear map per axis.")
        .def(py::init([](py::handle values, std::pair<double, double> offset, std::pair<double, double> delta,
                         std::pair<int, int> index) {
                 py::array const a = ElementArray(values, 2);
                 void const* data = a.data();
                 int const ny = static_cast<int>(a.shape(0));
                 int const nx = static_cast<int>(a.shape(1));
                 dtyp_cDataType const type = TypeOfNumpy(a.dtype());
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
                py::array v = Values(a);
                if (!dtype.is_none()) return v.attr("astype")(dtype);
                return v;
            },
            py::arg("dtype") = py::none(), py::arg("copy") = py::none())
        .def_property_readonly(
            "x_positions", [](darr_c2DArray const& a) { return Positions(AxisX(a.Cal()), a.NumIndicesX()); },
            "The position of each column, float64.")
        .def_property_readonly(
            "y_positions", [](darr_c2DArray const& a) { return Positions(AxisY(a.Cal()), a.NumIndicesY()); },
            "The position of each row, float64.")
        .def_property_readonly(
            "offset", [](darr_c2DArray const& a) { return py::make_tuple(a.OffsetX(), a.OffsetY()); },
            "(x, y): the position of the cell at `index`.")
        .def_property_readonly(
            "delta", [](darr_c2DArray const& a) { return py::make_tuple(a.DeltaX(), a.DeltaY()); },
            "(x, y): the step between neighbouring columns and rows.")
        .def_property_readonly(
            "index", [](darr_c2DArray const& a) { return py::make_tuple(a.CalIndexX(), a.CalIndexY()); },
            "(x, y): the cell whose position is `offset`.")
        .def_property_readonly("dtype", [](darr_c2DArray const& a) { return NumpyType(a.DataType()); },
                               "The element type, a numpy.dtype.")
        .def_property_readonly(
            "shape", [](darr_c2DArray const& a) { return py::make_tuple(a.NumIndicesY(), a.NumIndicesX()); },
            "(ny, nx)")
        .def_property_readonly("ndim", [](darr_c2DArray const&) { return 2; }, "2")
        .def("__len__", [](darr_c2DArray const& a) { return a.NumIndicesY(); })
        .def(
            "select",
            [](darr_c2DArray const& a, double x0, double x1, double y0, double y1, std::string const& rule,
               bool pad) {
                rnge_eIndexSelect const how = RuleArgument(rule);
                if (pad) return a.Selection(x0, y0, x1, y1, how);
                auto const [sx, ex] = CellsWithin(x0, x1, AxisX(a.Cal()), a.NumIndicesX(), how);
                auto const [sy, ey] = CellsWithin(y0, y1, AxisY(a.Cal()), a.NumIndicesY(), how);
                if (sx == ex || sy == ey) {
                    cal_c2DArrayCal const& c = a.Cal();
                    return darr_c2DArray(ex - sx, ey - sy, a.DataType(),
                                         cal_c2DArrayCal(AxisX(c).PositionX(sx), AxisY(c).PositionX(sy), c.DeltaX(),
                                                         c.DeltaY(), 0, 0));
                }
                return a.Selection(sx, sy, ex, ey);
            },
            py::arg("x0"), py::arg("x1"), py::arg("y0"), py::arg("y1"), py::arg("rule") = "center",
            py::arg("pad") = false,
            "The cells the physical rectangle x0..x1, y0..y1 selects by the rule on each axis, as a new Image "
            "whose calibration keeps each cell's position. Only the data is returned; pad=True gives every "
            "cell the rectangle selects, those beyond the data holding zeros of the element type.")
        .def(
            "convert",
            [](darr_c2DArray const& a, py::object const& dtype, std::string const& complex) {
                return ConvertCalibrated(a, dtype, complex);
            },
            py::arg("dtype"), py::arg("complex") = "real",
            "The same object with its values converted to dtype by the library's rules (see "
            "datastorage.convert); the calibration is unchanged.")
        .def(
            "value_at",
            [](darr_c2DArray const& a, double x, double y, py::object const& fill) -> py::object {
                rnge_c1DRange const rx = AxisRange(AxisX(a.Cal()), a.NumIndicesX());
                rnge_c1DRange const ry = AxisRange(AxisY(a.Cal()), a.NumIndicesY());
                if (a.NumIndicesX() == 0 || a.NumIndicesY() == 0 || !rx.Contains(x) || !ry.Contains(y)) {
                    return Outside(fill, "position (" + Shortest(x) + ", " + Shortest(y) +
                                             ") lies outside the image's data, x " + RangeText(rx) + ", y " +
                                             RangeText(ry));
                }
                return Scalar(a.Value(x, y));
            },
            py::arg("x"), py::arg("y"), py::arg("fill") = py::none(),
            "The value of the cell that holds position (x, y), as a NumPy scalar. A position outside the "
            "data raises KeyError naming the data's extent, or returns fill when one is given.")
        .def(
            "_same_layout",
            [](darr_c2DArray const& a, darr_c2DArray const& b) {
                return a.DataType() == b.DataType() && a.NumIndicesX() == b.NumIndicesX() &&
                       a.NumIndicesY() == b.NumIndicesY() && a.Cal() == b.Cal();
            },
            "True when both have the same element type, shape and calibration (exactly).")
        .def("__copy__", [](darr_c2DArray const& a) { return darr_c2DArray(a); })
        .def("__deepcopy__", [](darr_c2DArray const& a, py::handle) { return darr_c2DArray(a); })
        .def(py::pickle(
            [](darr_c2DArray const& a) {
                return py::make_tuple(py::array(Values(a).attr("copy")()),
                                      py::make_tuple(a.OffsetX(), a.OffsetY(), a.DeltaX(), a.DeltaY(), a.CalIndexX(),
                                                     a.CalIndexY()));
            },
            [](py::tuple const& state) {
                py::tuple const c = state[1];
                py::array const v = ElementArray(state[0], 2);
                cal_c2DArrayCal const cal(c[0].cast<double>(), c[1].cast<double>(), c[2].cast<double>(),
                                          c[3].cast<double>(), c[4].cast<int>(), c[5].cast<int>());
                return Image2D(v.data(), static_cast<int>(v.shape(1)), static_cast<int>(v.shape(0)),
                               TypeOfNumpy(v.dtype()), cal);
            }))
        .def("__repr__", [](darr_c2DArray const& a) {
            return "Image(" + std::to_string(a.NumIndicesY()) + " x " + std::to_string(a.NumIndicesX()) + " x " +
                   TypeName(a.DataType()) + ", offset=(" + Shortest(a.OffsetX()) + ", " + Shortest(a.OffsetY()) +
                   "), delta=(" + Shortest(a.DeltaX()) + ", " + Shortest(a.DeltaY()) + "), index=(" +
                   std::to_string(a.CalIndexX()) + ", " + std::to_string(a.CalIndexY()) + "))";
        });
}

}  // namespace dspy
