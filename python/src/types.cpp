// Element types as NumPy names them, and the conversion engine over NumPy
// arrays.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>

#include "bindings.h"

namespace dspy {

namespace {

constexpr char const* kNumpyNames[] = {"uint8", "uint16",  "uint32",  "int8",      "int16",
                                       "int32", "float32", "float64", "complex64", "complex128"};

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

}  // namespace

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
        throw py::type_error(
            "datastorage holds uint8, uint16, uint32, int8, "
            "int16, int32, float32, float64, "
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
        throw py::type_error(
            "datastorage holds uint8, uint16, uint32, int8, "
            "int16, int32, float32, float64, "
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

std::string TypeName(dtyp_cDataType t) { return t.IsValid() ? kNumpyNames[t.Type() - 1] : "no type"; }

void BindTypes(py::module_& m) {
    m.def("convert", &ConvertArray, py::arg("values"), py::arg("dtype"), py::arg("complex") = "real",
          "The array converted to dtype by the library's rules: floats truncate "
          "toward zero and keep the "
          "low-order bits of the integer, NaN becomes 0; complex values yield "
          "the part that complex names.");
}

}  // namespace dspy
