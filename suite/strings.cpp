/*
 * Formats numbers as str_cString text. The integer constructors make the digits, zero-fill them to
 * the precision, then pad them to the width. The double constructor uses std::to_chars.
 */
#include "suite/strings.h"

#include <charconv>
#include <cstdio>
#include <ostream>

// constinit makes Null constant-initialized, so it is ready before any dynamic initializer runs.
constinit str_cString const str_cString::Null;

namespace {

std::string Pad(std::string text, int width) {
    // The width is negated in long long, so a width of INT_MIN does not overflow.
    std::size_t const w = static_cast<std::size_t>(width < 0 ? -static_cast<long long>(width) : width);
    if (text.size() >= w) return text;
    if (width > 0) return std::string(w - text.size(), ' ') + text;
    // Example: "42" with width 5 gives "   42", and with width -5 gives "42   ".
    return text + std::string(w - text.size(), ' ');
}

template <class I>
std::string IntegerText(I value, int precision) {
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string digits(buf, res.ptr);
    std::string sign;
    // The sign is taken off before zero-filling, so -7 with precision 3 gives "-007" rather than
    // "0-7".
    if (!digits.empty() && digits[0] == '-') {
        sign = "-";
        digits.erase(0, 1);
    }
    if (precision > 0 && digits.size() < static_cast<std::size_t>(precision)) {
        digits.insert(0, static_cast<std::size_t>(precision) - digits.size(), '0');
    }
    return sign + digits;
}

}  // namespace

str_cString::str_cString(int value, int width, int precision)
    : m_text(Pad(IntegerText(value, precision), width)) {}

str_cString::str_cString(unsigned int value, int width, int precision)
    : m_text(Pad(IntegerText(value, precision), width)) {}

str_cString::str_cString(double value, int width, int precision) {
    char buf[64];
    std::to_chars_result res;
    if (precision > 0) {
        // Any precision above 40 is used as 40.
        res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general,
                            precision > 40 ? 40 : precision);
    } else {
        res = std::to_chars(buf, buf + sizeof buf, value);
    }
    m_text = Pad(std::string(buf, res.ptr), width);
}

std::ostream& operator<<(std::ostream& os, str_cString const& s) { return os << s.StdString(); }
