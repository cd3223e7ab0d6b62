/*
 * Converts between the tool's text and the library's values: it parses type names, selection rules
 * and ranges, and it prints numbers, calibrated positions, times, element values and text taken
 * from files. Every number goes through std::to_chars in its shortest form that reads back the
 * same. Text from files passes through one UTF-8 check, Utf8Length, which both Printable and
 * JsonString use, so a byte that is not UTF-8 is escaped or replaced instead of being copied.
 * FormatPosition builds on PositionOf and FormatNumber. FormatArrayElement hands off to
 * FormatElement except for complex elements, which it reads from the array data.
 */
#include "textformat.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "osfile.h"
#include "suite/civiltime.h"

namespace dstool {

// The library's short names are tried first, so an alias matters only when FromShortName rejects
// the name; a name neither accepts gives nullopt.
std::optional<dtyp_cDataType> ParseDataType(std::string const& name) {
    struct Alias {
        char const* name;
        dtyp_eDataType type;
    };
    // "float" is float32, "double" is float64 and "complex" is complex128, not complex64.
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

// Any type other than the ten listed prints as "no type".
std::string DataTypeName(dtyp_cDataType type) {
    // NumPy's names.
    switch (type.Type()) {
    case dtyp_ubin8: return "uint8";
    case dtyp_ubin16: return "uint16";
    case dtyp_ubin32: return "uint32";
    case dtyp_sbin8: return "int8";
    case dtyp_sbin16: return "int16";
    case dtyp_sbin32: return "int32";
    case dtyp_float32: return "float32";
    case dtyp_float64: return "float64";
    case dtyp_complex64: return "complex64";
    case dtyp_complex128: return "complex128";
    default: return "no type";
    }
}

// Names must match exactly, lower case; anything else gives nullopt.
std::optional<rnge_eIndexSelect> ParseRule(std::string const& name) {
    if (name == "touching") return rnge_Touching;
    if (name == "inside") return rnge_Inside;
    if (name == "center") return rnge_CenterInside;
    if (name == "position") return rnge_PositionInside;
    return std::nullopt;
}

namespace {

// std::from_chars takes no leading '+', so one is skipped here. The whole text must be consumed
// and the value finite, so "", "1.5x", "inf" and "nan" fail, and so does an out-of-range number
// through its error code.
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
    // Searching from index 1 means ":5" finds no colon and fails. "1:2:3" splits at the first
    // colon, and then "2:3" fails as a number. "3:3" fails because START must be below END.
    std::size_t const colon = text.find(':', text.empty() ? 0 : 1);  // a leading '-' is a sign
    if (colon == std::string::npos) return false;
    return ParseDouble(text.substr(0, colon), start) && ParseDouble(text.substr(colon + 1), end) && start < end;
}

// With no format argument, to_chars writes the shortest round-trip text; "?" appears only if the
// buffer were too small.
std::string FormatNumber(double value) {
    char buf[64];
    auto const [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

namespace {

// The length of the valid UTF-8 sequence at text[i] (1 .. 4), or 0 when the
// byte there starts none.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    auto const byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char const c = byte(i);
    if (c < 0x80) return 1;
    std::size_t n = 0;
    std::uint32_t cp = 0;
    // Lead bytes 0xC0 and 0xC1 are left out because they can only start overlong two-byte forms.
    // Continuation bytes (0x80 to 0xBF) and bytes from 0xF5 up fall to the else branch and give 0.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1Fu;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07u;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as invalid.
    if (i + n > text.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        // Each following byte must be 10xxxxxx, and its six low bits extend cp. For example, C3 A9
        // gives cp = (0x03 << 6) | 0x29 = 0xE9, with n = 2.
        if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3Fu);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return n;
}

std::string HexByte(char const* prefix, unsigned int byte, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%0*X", prefix, width, byte);
    return buf;
}

}  // namespace

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto const c = static_cast<unsigned char>(text[i]);
        std::size_t const n = Utf8Length(text, i);
        // Code points U+0080 to U+009F are encoded as C2 80 to C2 9F; both bytes of such a pair
        // are escaped, and the scan moves past both.
        bool const c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0;
        // An invalid byte is escaped on its own, and scanning resumes at the next byte, so one bad
        // byte never swallows the valid text after it.
        if (n == 0 || c < 0x20 || c == 0x7F || c1) {
            out += HexByte("\\x", c, 2);
            if (c1) out += HexByte("\\x", static_cast<unsigned char>(text[i + 1]), 2);
            i += c1 ? 2 : 1;
            continue;
        }
        // When kBackslashSeparatesPaths is set, a backslash skips this branch and is copied
        // unchanged.
        if (c == '\\' && !kBackslashSeparatesPaths) {
            out += "\\\\";
            ++i;
            continue;
        }
        out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

double PositionOf(cal_c1DArrayCal const& cal, long i) {
    // The index difference is taken as a long before it becomes a double, and fma applies a single
    // rounding to the product plus the offset.
    return std::fma(static_cast<double>(i - static_cast<long>(cal.CalIndexX())), cal.DeltaX(), cal.OffsetX());
}

// If p prints as, say, 559.8000000000001 while a neighbouring double prints as 559.8, the shorter
// text wins. Only a strictly shorter text replaces p's own, and a non-finite p is printed without
// trying neighbours.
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

// Each piece between '\n' characters goes through Printable, which would otherwise escape the
// break as \x0A. A trailing break yields a final empty piece, so "a\n" stays "a\n", and '\r' is
// still escaped.
std::string PrintableLines(std::string_view text) {
    std::string out;
    for (std::size_t start = 0;;) {
        std::size_t const end = text.find('\n', start);
        out += Printable(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        out += '\n';
        start = end + 1;
    }
}

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        auto const c = static_cast<unsigned char>(text[i]);
        std::size_t const n = Utf8Length(text, i);
        // Each invalid byte becomes one U+FFFD escape, and the scan moves one byte on.
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            // DEL is escaped as well. Unlike in Printable, the C1 code points are copied as UTF-8
            // here.
            out += HexByte("\\u", c, 4);
        } else {
            out.append(text.substr(i, n));
        }
        i += n;
    }
    return out + "\"";
}

// JSON has no literal for NaN or infinity, so those become null.
std::string JsonNumber(double value) { return std::isfinite(value) ? FormatNumber(value) : std::string("null"); }

std::string FormatTime(std::int64_t time) {
    civ_sDateTime const t = civ_FromUnixSeconds(time);
    char buf[64];
    // Every field is cast to long long so that it matches %lld whatever its own type.
    std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC", static_cast<long long>(t.Year),
                  static_cast<long long>(t.Month), static_cast<long long>(t.Day), static_cast<long long>(t.Hour),
                  static_cast<long long>(t.Minute), static_cast<long long>(t.Second));
    return buf;
}

std::string TagTypeName(unsigned int tagType) {
    // 0 means the series records no tag type yet; an unknown number is shown as it stands.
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

// Used for float, double and the value from Value(). The float overload of to_chars gives the
// shortest text that reads back as that float.
template <class T>
std::string ShortestText(T value) {
    char buf[64];
    auto const [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

}  // namespace

std::string FormatSingle(float value) { return ShortestText(value); }

std::string FormatElement(pnum_cNumber const& value) {
    // Data() is read as the element's own type for float32 and the two complex types, and every
    // other type goes through Value().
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
    // The element data is read directly only for a complex array and an index in range. Any other
    // case, including an out-of-range index, goes to FormatElement(Value(i)).
    if (array.IsComplex() && i >= 0 && i < array.NumIndices()) {
        if (auto text = ComplexAt(array.Data(), array.DataType(), static_cast<std::size_t>(i))) return *text;
    }
    return FormatElement(array.Value(i));
}

std::string FormatArrayElement(parr_c2DNumberArray const& array, int x, int y) {
    if (array.DataType().IsComplex() && x >= 0 && x < array.NumIndicesX() && y >= 0 && y < array.NumIndicesY()) {
        // Elements are stored row by row: (x, y) sits at y * NumIndicesX + x, so x = 2, y = 1 in a
        // 4-wide image gives k = 6. The product is formed in size_t, not int.
        std::size_t const k = static_cast<std::size_t>(y) * static_cast<std::size_t>(array.NumIndicesX()) +
                              static_cast<std::size_t>(x);
        if (auto text = ComplexAt(array.Data(), array.DataType(), k)) return *text;
    }
    return FormatElement(array.Value(x, y));
}

std::string DescribeSpectrum(darr_c1DArray const& spectrum) {
    int const n = spectrum.NumIndices();
    std::string text = DataTypeName(spectrum.DataType()) + ", " + std::to_string(n) + " points";
    // An empty spectrum gives only type and count, as in "float64, 0 points". Otherwise the first
    // and last positions are shown.
    if (n > 0) {
        cal_c1DArrayCal const& cal = spectrum.Cal();
        text += ", positions " + FormatPosition(cal, 0) + " .. " + FormatPosition(cal, n - 1) +
                " (step " + FormatNumber(cal.DeltaX()) + ")";
    }
    return text;
}

}  // namespace dstool
