// The ten element types of numbers and arrays, the value class that carries
// a type code, the common type of two types, and the one type list that maps
// a code to its C++ element type and back.
#pragma once

#include <string_view>
#include <type_traits>
#include <utility>

#include "suite/export.h"
#include "suite/strings.h"
#include "suite/types.h"

// Element type codes. They are stored in files and streams: never renumber.
enum dtyp_eDataType : int {
    dtyp_NoType = 0,
    dtyp_ubin8 = 1,        // unsigned char
    dtyp_ubin16 = 2,       // unsigned short
    dtyp_ubin32 = 3,       // unsigned int (32 bits)
    dtyp_sbin8 = 4,        // signed 8-bit integer (held as signed char)
    dtyp_sbin16 = 5,       // short
    dtyp_sbin32 = 6,       // int (32 bits)
    dtyp_float32 = 7,      // float
    dtyp_float64 = 8,      // double
    dtyp_complex64 = 9,    // comp_cComplex<float>
    dtyp_complex128 = 10,  // comp_cComplex<double>
};

// One element type code. Any code outside 1..10 behaves like dtyp_NoType,
// except that HasDataType() is true for every code but 0.
class DS_API dtyp_cDataType {
public:
    constexpr dtyp_cDataType() noexcept = default;
    constexpr dtyp_cDataType(dtyp_eDataType type) noexcept : m_type(type) {}

    constexpr dtyp_eDataType Type() const noexcept { return m_type; }

    constexpr int operator==(dtyp_cDataType const& o) const noexcept { return m_type == o.m_type; }
    constexpr int operator!=(dtyp_cDataType const& o) const noexcept { return m_type != o.m_type; }

    constexpr type_cBoolean HasDataType() const noexcept { return m_type != dtyp_NoType; }
    constexpr type_cBoolean IsComplex() const noexcept {
        return m_type == dtyp_complex64 || m_type == dtyp_complex128;
    }
    constexpr type_cBoolean IsReal() const noexcept { return m_type >= dtyp_ubin8 && m_type <= dtyp_float64; }
    // True for the ten element types (codes 1..10).
    constexpr bool IsValid() const noexcept { return m_type >= dtyp_ubin8 && m_type <= dtyp_complex128; }

    // Bytes of one element; 0 for codes outside 1..10.
    constexpr int SizeOf() const noexcept {
        constexpr int sizes[] = {0, 1, 2, 4, 1, 2, 4, 4, 8, 8, 16};
        return IsValid() ? sizes[m_type] : 0;
    }

    // "1-byte unsigned integer" ... "16-byte complex"; "No type" otherwise.
    str_cString StringOut() const;

    // The token that names the type in ASCII streams ("ubin8" ... "complex128");
    // nullptr for codes outside 1..10.
    constexpr char const* ShortName() const noexcept {
        constexpr char const* names[] = {"ubin8",  "ubin16",  "ubin32",    "sbin8",     "sbin16",
                                         "sbin32", "float32", "float64", "complex64", "complex128"};
        return IsValid() ? names[m_type - 1] : nullptr;
    }
    // The type whose short name is `name`; dtyp_NoType when none matches.
    static constexpr dtyp_cDataType FromShortName(std::string_view name) noexcept {
        for (int code = dtyp_ubin8; code <= dtyp_complex128; ++code) {
            dtyp_cDataType const t(static_cast<dtyp_eDataType>(code));
            if (name == t.ShortName()) return t;
        }
        return dtyp_cDataType();
    }

private:
    dtyp_eDataType m_type = dtyp_NoType;
};
static_assert(sizeof(dtyp_cDataType) == 4);

// The type into which values of types a and b are combined. Integers of
// opposite signedness meet in the signed type of the wider width (the width
// is never grown to hold the unsigned range). Not symmetric when code 0 (or
// any code below 1) takes part: dtyp_Max(0, 2) is 3, dtyp_Max(2, 0) is 5.
constexpr dtyp_cDataType dtyp_Max(dtyp_cDataType const& a, dtyp_cDataType const& b) noexcept {
    int x = a.Type();
    int y = b.Type();
    int const m = x > y ? x : y;
    bool const bothUnsigned = x >= 1 && x <= 3 && y >= 1 && y <= 3;
    bool const bothSigned = x >= 4 && x <= 6 && y >= 4 && y <= 6;
    if (x >= 7 || y >= 7 || bothUnsigned || bothSigned) return dtyp_cDataType(static_cast<dtyp_eDataType>(m));
    if (x < 4)
        x += 3;
    else
        y += 3;
    return dtyp_cDataType(static_cast<dtyp_eDataType>(x > y ? x : y));
}

// ---------------------------------------------------------------------------
// The type list: code <-> C++ element type. This is the one place where the
// ten element types are enumerated; everything typed dispatches through it.
//
// Code 4 is held as `signed char`, which is a signed 8-bit integer on every
// platform (plain `char` may be unsigned). dtyp_TypeOf<char>() also answers
// dtyp_sbin8: char data is taken as signed 8-bit, bit for bit.

template <dtyp_eDataType Code>
struct dtyp_ElementOf;  // only the codes 1..10 are defined
template <> struct dtyp_ElementOf<dtyp_ubin8> { using type = unsigned char; };
template <> struct dtyp_ElementOf<dtyp_ubin16> { using type = unsigned short; };
template <> struct dtyp_ElementOf<dtyp_ubin32> { using type = unsigned int; };
template <> struct dtyp_ElementOf<dtyp_sbin8> { using type = signed char; };
template <> struct dtyp_ElementOf<dtyp_sbin16> { using type = short; };
template <> struct dtyp_ElementOf<dtyp_sbin32> { using type = int; };
template <> struct dtyp_ElementOf<dtyp_float32> { using type = float; };
template <> struct dtyp_ElementOf<dtyp_float64> { using type = double; };
template <> struct dtyp_ElementOf<dtyp_complex64> { using type = comp_cComplex<float>; };
template <> struct dtyp_ElementOf<dtyp_complex128> { using type = comp_cComplex<double>; };

// The C++ element type of a code: dtyp_Element<dtyp_float32> is float.
template <dtyp_eDataType Code>
using dtyp_Element = typename dtyp_ElementOf<Code>::type;

// The code of a C++ element type: dtyp_TypeOf<float>() is dtyp_float32;
// dtyp_NoType for a type that is not an element type.
template <class T>
constexpr dtyp_eDataType dtyp_TypeOf() noexcept {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, unsigned char>) return dtyp_ubin8;
    else if constexpr (std::is_same_v<U, unsigned short>) return dtyp_ubin16;
    else if constexpr (std::is_same_v<U, unsigned int>) return dtyp_ubin32;
    else if constexpr (std::is_same_v<U, signed char> || std::is_same_v<U, char>) return dtyp_sbin8;
    else if constexpr (std::is_same_v<U, short>) return dtyp_sbin16;
    else if constexpr (std::is_same_v<U, int>) return dtyp_sbin32;
    else if constexpr (std::is_same_v<U, float>) return dtyp_float32;
    else if constexpr (std::is_same_v<U, double>) return dtyp_float64;
    else if constexpr (std::is_same_v<U, comp_cComplex<float>>) return dtyp_complex64;
    else if constexpr (std::is_same_v<U, comp_cComplex<double>>) return dtyp_complex128;
    else return dtyp_NoType;
}

// True for the ten element types (and char, taken as signed 8-bit).
template <class T>
concept dtyp_ElementType = dtyp_TypeOf<T>() != dtyp_NoType;

// A value that names an element type, handed to dispatch visitors:
// `[](auto tag) { using T = typename decltype(tag)::type; ... }`.
template <class T>
struct dtyp_Tag {
    using type = T;
    static constexpr dtyp_eDataType code = dtyp_TypeOf<T>();
};

// Calls onType(dtyp_Tag<T>{}) with the element type T of `type`; for a code
// outside 1..10 calls onInvalid() instead. Both must return the same type.
template <class F, class G>
constexpr decltype(auto) dtyp_Dispatch(dtyp_cDataType type, F&& onType, G&& onInvalid) {
    switch (type.Type()) {
    case dtyp_ubin8: return std::forward<F>(onType)(dtyp_Tag<unsigned char>{});
    case dtyp_ubin16: return std::forward<F>(onType)(dtyp_Tag<unsigned short>{});
    case dtyp_ubin32: return std::forward<F>(onType)(dtyp_Tag<unsigned int>{});
    case dtyp_sbin8: return std::forward<F>(onType)(dtyp_Tag<signed char>{});
    case dtyp_sbin16: return std::forward<F>(onType)(dtyp_Tag<short>{});
    case dtyp_sbin32: return std::forward<F>(onType)(dtyp_Tag<int>{});
    case dtyp_float32: return std::forward<F>(onType)(dtyp_Tag<float>{});
    case dtyp_float64: return std::forward<F>(onType)(dtyp_Tag<double>{});
    case dtyp_complex64: return std::forward<F>(onType)(dtyp_Tag<comp_cComplex<float>>{});
    case dtyp_complex128: return std::forward<F>(onType)(dtyp_Tag<comp_cComplex<double>>{});
    default: return std::forward<G>(onInvalid)();
    }
}

// As above; a code outside 1..10 returns a value-initialised result (nothing
// for a visitor that returns void).
template <class F>
constexpr decltype(auto) dtyp_Dispatch(dtyp_cDataType type, F&& onType) {
    using R = decltype(std::forward<F>(onType)(dtyp_Tag<unsigned char>{}));
    static_assert(!std::is_reference_v<R>, "give an onInvalid handler for a visitor returning a reference");
    return dtyp_Dispatch(type, std::forward<F>(onType), []() -> R { return R(); });
}
