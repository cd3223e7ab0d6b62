// The suite's value string.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "suite/export.h"

class DS_API str_cString {
public:
    constexpr str_cString() noexcept = default;
    str_cString(char const* text) : m_text(text ? text : "") {}
    str_cString(std::string text) : m_text(std::move(text)) {}
    str_cString(std::string_view text) : m_text(text) {}

    // Number texts. `width` is the minimum field width: the text is padded
    // with spaces on the left to that many characters (a negative width pads
    // on the right; 0 pads nothing). `precision` is, for integers, the
    // minimum number of digits (zeros in front, as printf's "%.Nd"); for
    // doubles, the number of significant digits (as printf's "%.Ng"), where 0
    // or less asks for the shortest text that reads back to the same double.
    explicit str_cString(int value, int width = 0, int precision = 0);
    explicit str_cString(unsigned int value, int width = 0, int precision = 0);
    explicit str_cString(double value, int width = 0, int precision = 0);

    char const* c_str() const noexcept { return m_text.c_str(); }
    int Length() const noexcept { return static_cast<int>(m_text.size()); }
    bool IsEmpty() const noexcept { return m_text.empty(); }
    std::string const& StdString() const noexcept { return m_text; }
    operator std::string_view() const noexcept { return m_text; }

    str_cString& operator+=(str_cString const& other) {
        m_text += other.m_text;
        return *this;
    }
    friend str_cString operator+(str_cString a, str_cString const& b) { return a += b; }
    friend str_cString operator+(str_cString a, char const* b) { return a += str_cString(b); }
    friend str_cString operator+(char const* a, str_cString const& b) { return str_cString(a) += b; }

    friend bool operator==(str_cString const& a, str_cString const& b) noexcept {
        return a.m_text == b.m_text;
    }
    friend bool operator==(str_cString const& a, char const* b) noexcept {
        return a.m_text == (b ? b : "");
    }
    friend auto operator<=>(str_cString const& a, str_cString const& b) noexcept {
        return a.m_text <=> b.m_text;
    }

    static str_cString const Null;  // the empty string

private:
    std::string m_text;
};

DS_API std::ostream& operator<<(std::ostream& os, str_cString const& s);
