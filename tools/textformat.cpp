#include "textformat.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <system_error>

namespace dstool {

std::optional<dtyp_cDataType> ParseDataType(std::string const& name) {
    struct Alias {
        char const* name;
        dtyp_eDataType type;
    };
    static constexpr Alias aliases[] = {
        {"uint8", dtyp_ubin8},     {"uint16", dtyp_ubin16},    {"uint32", dtyp_ubin32},
        {"int8", dtyp_sbin8},      {"int16", dtyp_sbin16},     {"int32", dtyp_sbin32},
        {"float", dtyp_float32},   {"double", dtyp_float64},   {"complex", dtyp_complex128},
    };
    dtyp_cDataType const type = dtyp_cDataType::FromShortName(name);
    if (type.IsValid()) return type;
    for (Alias const& a : aliases) {
        if (name == a.name) return dtyp_cDataType(a.type);
    }
    return std::nullopt;
}

std::string DataTypeName(dtyp_cDataType type) {
    char const* name = type.ShortName();
    return name ? name : "no type";
}

std::optional<rnge_eIndexSelect> ParseRule(std::string const& name) {
    if (name == "touching") return rnge_Touching;
    if (name == "inside") return rnge_Inside;
    if (name == "center") return rnge_CenterInside;
    if (name == "position") return rnge_PositionInside;
    return std::nullopt;
}

namespace {

bool ParseDouble(std::string const& text, double& value) {
    if (text.empty()) return false;
    char const* first = text.data();
    char const* last = first + text.size();
    if (*first == '+') ++first;
    auto const [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last && std::isfinite(value);
}

}  // namespace

bool ParseRange(std::string const& text, double& start, double& end) {
    std::size_t const colon = text.find(':', text.empty() ? 0 : 1);  // a leading '-' is a sign
    if (colon == std::string::npos) return false;
    return ParseDouble(text.substr(0, colon), start) && ParseDouble(text.substr(colon + 1), end) && start < end;
}

std::string FormatNumber(double value) {
    char buf[64];
    auto const [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

double PositionOf(cal_c1DArrayCal const& cal, long i) {
    return std::fma(static_cast<double>(i - static_cast<long>(cal.CalIndexX())), cal.DeltaX(), cal.OffsetX());
}

std::string FormatPosition(cal_c1DArrayCal const& cal, long i) {
    double const p = PositionOf(cal, i);
    std::string best = FormatNumber(p);
    if (!std::isfinite(p)) return best;
    for (double const near : {std::nextafter(p, -INFINITY), std::nextafter(p, INFINITY)}) {
        std::string const text = FormatNumber(near);
        if (text.size() < best.size()) best = text;
    }
    return best;
}

std::string EscapeText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        auto hex = [&](unsigned char b) {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 15];
        };
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            hex(c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            // A C1 control character in UTF-8 (CSI among them).
            hex(c);
            hex(static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string FormatTime(long time) {
    std::time_t const t = static_cast<std::time_t>(time);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return std::to_string(time);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

std::string TagTypeName(unsigned int tagType) {
    if (tagType == 0) return "none yet";
    if (tagType == obty_DataTagType) return "time";
    if (tagType == obty_2DPositionType) return "time + 2D position";
    return "unknown (" + std::to_string(tagType) + ")";
}

std::string SeriesDataName(unsigned int dataType) {
    if (dataType == obty_1DDataArrayType) return "calibrated 1D arrays (spectra)";
    if (dataType == obty_2DDataArrayType) return "calibrated 2D arrays (images)";
    return "data type " + std::to_string(dataType);
}

namespace {

template <class T>
std::string ShortestText(T value) {
    char buf[64];
    auto const [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

}  // namespace

std::string FormatElement(pnum_cNumber const& value) {
    switch (value.DataType().Type()) {
    case dtyp_float32: return ShortestText(*static_cast<float const*>(value.Data()));
    case dtyp_complex64: {
        auto const& c = *static_cast<comp_cComplex<float> const*>(value.Data());
        return ShortestText(c.Real()) + "\t" + ShortestText(c.Imag());
    }
    case dtyp_complex128: {
        auto const& c = *static_cast<comp_cComplex<double> const*>(value.Data());
        return ShortestText(c.Real()) + "\t" + ShortestText(c.Imag());
    }
    default: return ShortestText(value.Value());
    }
}

namespace {

// Element k of complex element data, or nothing for another type.
std::optional<std::string> ComplexAt(void const* data, dtyp_cDataType type, std::size_t k) {
    if (type.Type() == dtyp_complex64) {
        auto const& c = static_cast<comp_cComplex<float> const*>(data)[k];
        return ShortestText(c.Real()) + "\t" + ShortestText(c.Imag());
    }
    if (type.Type() == dtyp_complex128) {
        auto const& c = static_cast<comp_cComplex<double> const*>(data)[k];
        return ShortestText(c.Real()) + "\t" + ShortestText(c.Imag());
    }
    return std::nullopt;
}

}  // namespace

std::string FormatArrayElement(parr_c1DNumberArray const& array, int i) {
    if (array.IsComplex() && i >= 0 && i < array.NumIndices()) {
        if (auto text = ComplexAt(array.Data(), array.DataType(), static_cast<std::size_t>(i))) return *text;
    }
    return FormatElement(array.Value(i));
}

std::string FormatArrayElement(parr_c2DNumberArray const& array, int x, int y) {
    if (array.DataType().IsComplex() && x >= 0 && x < array.NumIndicesX() && y >= 0 && y < array.NumIndicesY()) {
        std::size_t const k = static_cast<std::size_t>(y) * static_cast<std::size_t>(array.NumIndicesX()) +
                              static_cast<std::size_t>(x);
        if (auto text = ComplexAt(array.Data(), array.DataType(), k)) return *text;
    }
    return FormatElement(array.Value(x, y));
}

std::string DescribeSpectrum(darr_c1DArray const& spectrum) {
    int const n = spectrum.NumIndices();
    std::string text = DataTypeName(spectrum.DataType()) + ", " + std::to_string(n) + " points";
    if (n > 0) {
        cal_c1DArrayCal const& cal = spectrum.Cal();
        text += ", positions " + FormatPosition(cal, 0) + " .. " + FormatPosition(cal, n - 1) +
                " (step " + FormatNumber(cal.DeltaX()) + ")";
    }
    return text;
}

}  // namespace dstool
