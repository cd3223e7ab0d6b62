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

std::string FormatTime(long time) {
    std::time_t const t = static_cast<std::time_t>(time);
    std::tm tm{};
#if defined(_WIN32)
    if (::gmtime_s(&tm, &t) != 0) return std::to_string(time);  // (the C runtime's reentrant form)
#else
    if (!gmtime_r(&t, &tm)) return std::to_string(time);
#endif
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

std::string DescribeSpectrum(darr_c1DArray const& spectrum) {
    int const n = spectrum.NumIndices();
    std::string text = DataTypeName(spectrum.DataType()) + ", " + std::to_string(n) + " points";
    if (n > 0) {
        cal_c1DArrayCal const& cal = spectrum.Cal();
        text += ", positions " + FormatNumber(cal.PositionX(0)) + " .. " + FormatNumber(cal.PositionX(n - 1)) +
                " (step " + FormatNumber(cal.DeltaX()) + ")";
    }
    return text;
}

}  // namespace dstool
