// How the elements of the number arrays travel through streams: the element
// types that arrays can stream, their names, and their binary and text forms.
//
// Binary: every element little-endian; a complex element is its real part,
// then its imaginary part; a boolean is one byte, 0 or 1.
// Text: each part as the shortest text that reads back to the same bits
// (integers in decimal, floating values as std::to_chars writes them, a NaN
// as "nan:" followed by its bit pattern in hexadecimal, so that every payload
// survives).
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <type_traits>

#include "suite/binstream.h"
#include "suite/tagged.h"
#include "suite/types.h"

namespace arr_detail {

// One element type that a number array can stream. `Part` is the arithmetic
// type of one part, `kParts` the number of parts per element, `kCode` the
// element type code (1 to 10; 11 for booleans), `kName` its short name.
template <class T>
struct sElementTraits;

#define DS_ARR_ELEMENT(TYPE, PART, PARTS, CODE, NAME)       \
    template <>                                             \
    struct sElementTraits<TYPE> {                           \
        using Part = PART;                                  \
        static constexpr int kParts = PARTS;                \
        static constexpr unsigned short kCode = CODE;       \
        static constexpr char const kName[] = NAME;         \
    };
DS_ARR_ELEMENT(unsigned char, unsigned char, 1, 1, "ubin8")
DS_ARR_ELEMENT(unsigned short, unsigned short, 1, 2, "ubin16")
DS_ARR_ELEMENT(unsigned int, unsigned int, 1, 3, "ubin32")
DS_ARR_ELEMENT(signed char, signed char, 1, 4, "sbin8")
DS_ARR_ELEMENT(char, char, 1, 4, "sbin8")
DS_ARR_ELEMENT(short, short, 1, 5, "sbin16")
DS_ARR_ELEMENT(int, int, 1, 6, "sbin32")
DS_ARR_ELEMENT(float, float, 1, 7, "float32")
DS_ARR_ELEMENT(double, double, 1, 8, "float64")
DS_ARR_ELEMENT(comp_cComplex<float>, float, 2, 9, "complex64")
DS_ARR_ELEMENT(comp_cComplex<double>, double, 2, 10, "complex128")
DS_ARR_ELEMENT(type_cBoolean, unsigned char, 1, 11, "boolean")
#undef DS_ARR_ELEMENT

template <class T>
concept StreamableElement = requires { sElementTraits<T>::kCode; };

// Bytes of one element in the binary form.
template <StreamableElement T>
constexpr std::uint64_t kElementBytes = sizeof(typename sElementTraits<T>::Part) * sElementTraits<T>::kParts;

// Stream object records of the typed arrays: a name such as
// "1DArray.float32" and a number of their own.
template <StreamableElement T>
struct sTypeName {
    static constexpr std::size_t kPrefix = 8;  // "1DArray." and "2DArray."
    static constexpr std::size_t kLength = std::char_traits<char>::length(sElementTraits<T>::kName);
    struct Text {
        char text[kPrefix + kLength + 1];
    };
    static constexpr Text Make(char d) {
        Text t{};
        char const prefix[] = "?DArray.";
        for (std::size_t i = 0; i < kPrefix; ++i) t.text[i] = prefix[i];
        t.text[0] = d;
        for (std::size_t i = 0; i < kLength; ++i) t.text[kPrefix + i] = sElementTraits<T>::kName[i];
        t.text[kPrefix + kLength] = '\0';
        return t;
    }
    static constexpr Text k1D = Make('1');
    static constexpr Text k2D = Make('2');
};

template <StreamableElement T>
inline constexpr tgio_cObjectType k1DStreamType(sTypeName<T>::k1D.text,
                                                static_cast<unsigned short>(0x0480 + sElementTraits<T>::kCode));
template <StreamableElement T>
inline constexpr tgio_cObjectType k2DStreamType(sTypeName<T>::k2D.text,
                                                static_cast<unsigned short>(0x04A0 + sElementTraits<T>::kCode));

// ---- binary ----------------------------------------------------------------

template <StreamableElement T>
bool WriteElements(bstr_cBinary_ostream& os, T const* data, std::size_t count) {
    using Traits = sElementTraits<T>;
    if (count == 0) return os.Good();
    return os.WriteElements(data, count * Traits::kParts, sizeof(typename Traits::Part)).Good();
}

template <StreamableElement T>
bool ReadElements(bstr_cBinary_istream& is, T* data, std::size_t count) {
    using Traits = sElementTraits<T>;
    if (count == 0) return is.Good();
    if (!is.ReadElements(data, count * Traits::kParts, sizeof(typename Traits::Part)).Good()) return false;
    if constexpr (std::is_same_v<T, type_cBoolean>) {
        // A byte other than 0 or 1 counts as true; store it as 1.
        auto* bytes = reinterpret_cast<unsigned char*>(data);
        for (std::size_t i = 0; i < count; ++i) data[i] = type_cBoolean(bytes[i] != 0);
    }
    return true;
}

// ---- text ------------------------------------------------------------------

inline constexpr std::size_t kMaxToken = 64;

template <class P>
void WritePart(std::ostream& os, P value) {
    char buf[kMaxToken];
    char* end = buf;
    if constexpr (std::is_floating_point_v<P>) {
        if (std::isnan(value)) {
            using Bits = std::conditional_t<sizeof(P) == 4, std::uint32_t, std::uint64_t>;
            buf[0] = 'n', buf[1] = 'a', buf[2] = 'n', buf[3] = ':';
            end = std::to_chars(buf + 4, buf + sizeof buf, std::bit_cast<Bits>(value), 16).ptr;
        } else {
            end = std::to_chars(buf, buf + sizeof buf, value).ptr;
        }
    } else if constexpr (std::is_same_v<P, char> || std::is_same_v<P, signed char>) {
        // Plain char is written as the signed byte it holds, whatever the
        // platform's char signedness.
        end = std::to_chars(buf, buf + sizeof buf, static_cast<int>(static_cast<signed char>(value))).ptr;
    } else {
        end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    }
    os.write(buf, end - buf);
}

template <class P>
bool ParsePart(std::string const& token, P& value) {
    char const* first = token.data();
    char const* last = first + token.size();
    if constexpr (std::is_floating_point_v<P>) {
        if (token.size() > 4 && token.compare(0, 4, "nan:") == 0) {
            using Bits = std::conditional_t<sizeof(P) == 4, std::uint32_t, std::uint64_t>;
            Bits bits = 0;
            auto const res = std::from_chars(first + 4, last, bits, 16);
            if (res.ec != std::errc() || res.ptr != last) return false;
            P const v = std::bit_cast<P>(bits);
            if (!std::isnan(v)) return false;
            value = v;
            return true;
        }
        P v{};
        auto const res = std::from_chars(first, last, v);
        if (res.ec != std::errc() || res.ptr != last) return false;
        value = v;
        return true;
    } else if constexpr (std::is_same_v<P, char> || std::is_same_v<P, signed char>) {
        int v = 0;
        auto const res = std::from_chars(first, last, v);
        if (res.ec != std::errc() || res.ptr != last || v < -128 || v > 127) return false;
        value = static_cast<P>(v);
        return true;
    } else {
        P v{};
        auto const res = std::from_chars(first, last, v);
        if (res.ec != std::errc() || res.ptr != last) return false;
        value = v;
        return true;
    }
}

// Reads one whitespace-delimited token, stopping before '[' or ']' (which
// close the text of an array atom). False at the end of the stream or when
// the token is longer than any number text.
inline bool ReadToken(std::istream& is, std::string& token) {
    token.clear();
    using Traits = std::char_traits<char>;
    int c = is.peek();
    while (c != Traits::eof() && (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v')) {
        is.get();
        c = is.peek();
    }
    while (c != Traits::eof() && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v' &&
           c != '[' && c != ']') {
        if (token.size() >= kMaxToken) return false;
        token.push_back(static_cast<char>(c));
        is.get();
        c = is.peek();
    }
    if (c == Traits::eof()) is.clear(is.rdstate() & ~std::ios::failbit);  // peek at the end sets failbit
    return !token.empty();
}

// Reads a non-negative int count.
inline bool ReadCount(std::istream& is, int& count) {
    std::string token;
    int v = 0;
    if (!ReadToken(is, token)) return false;
    auto const res = std::from_chars(token.data(), token.data() + token.size(), v);
    if (res.ec != std::errc() || res.ptr != token.data() + token.size() || v < 0) return false;
    count = v;
    return true;
}

template <StreamableElement T>
void WriteElementText(std::ostream& os, T const& value) {
    if constexpr (std::is_same_v<T, type_cBoolean>) {
        os.put(value ? '1' : '0');
    } else if constexpr (sElementTraits<T>::kParts == 2) {
        WritePart(os, value.Real());
        os.put(' ');
        WritePart(os, value.Imag());
    } else {
        WritePart(os, value);
    }
}

template <StreamableElement T>
bool ReadElementText(std::istream& is, T& value) {
    using Part = typename sElementTraits<T>::Part;
    std::string token;
    if constexpr (std::is_same_v<T, type_cBoolean>) {
        if (!ReadToken(is, token) || (token != "0" && token != "1")) return false;
        value = type_cBoolean(token == "1");
        return true;
    } else if constexpr (sElementTraits<T>::kParts == 2) {
        Part re{};
        Part im{};
        if (!ReadToken(is, token) || !ParsePart(token, re)) return false;
        if (!ReadToken(is, token) || !ParsePart(token, im)) return false;
        value = T(re, im);
        return true;
    } else {
        return ReadToken(is, token) && ParsePart(token, value);
    }
}

// Writes count elements as text, sixteen to a line.
template <StreamableElement T>
void WriteElementsText(std::ostream& os, T const* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        os.put(i % 16 == 0 ? '\n' : ' ');
        WriteElementText(os, data[i]);
    }
}

}  // namespace arr_detail
