// Small value types shared by the whole suite: a one-byte truth value and a
// complex number stored as real part, then imaginary part.
#pragma once

#include <ostream>

#include "suite/export.h"

// A truth value held in exactly one byte, 0 or 1.
class type_cBoolean {
public:
    constexpr type_cBoolean() noexcept = default;
    constexpr type_cBoolean(bool value) noexcept : m_value(value ? 1 : 0) {}

    constexpr operator bool() const noexcept { return m_value != 0; }
    constexpr bool operator!() const noexcept { return m_value == 0; }

    friend constexpr bool operator==(type_cBoolean a, type_cBoolean b) noexcept {
        return a.m_value == b.m_value;
    }

private:
    unsigned char m_value = 0;
};
static_assert(sizeof(type_cBoolean) == 1);

// A complex number: the real part, then the imaginary part, nothing else,
// so runs of complex elements may be moved as raw bytes.
template <class T>
class comp_cComplex {
public:
    using value_type = T;

    constexpr comp_cComplex() noexcept = default;
    constexpr comp_cComplex(T re, T im = T(0)) noexcept : m_re(re), m_im(im) {}

    constexpr T Real() const noexcept { return m_re; }
    constexpr T Imag() const noexcept { return m_im; }
    constexpr void SetReal(T re) noexcept { m_re = re; }
    constexpr void SetImag(T im) noexcept { m_im = im; }

    friend constexpr bool operator==(comp_cComplex const& a, comp_cComplex const& b) noexcept {
        return a.m_re == b.m_re && a.m_im == b.m_im;
    }

private:
    T m_re = T(0);
    T m_im = T(0);
};
static_assert(sizeof(comp_cComplex<float>) == 8);
static_assert(sizeof(comp_cComplex<double>) == 16);

// Prints "(re,im)" with the stream's current format flags and precision.
template <class T>
std::ostream& operator<<(std::ostream& os, comp_cComplex<T> const& c) {
    return os << '(' << c.Real() << ',' << c.Imag() << ')';
}
