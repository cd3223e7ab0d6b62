/*
 * Implements the envelope-and-letter number. Each pnum_cNumber owns exactly one heap
 * pnum_cTypedNumber<T>, whose type is chosen by the constructor argument. Copies clone the letter.
 * Every change of type goes through the conversion engine (conv_Convert or conv_ConvertRun), which
 * writes into a fresh letter. Text and stream output are produced by the letter for its own
 * element type. The explicit instantiations here supply the letter members for the ten element
 * types that the header declares extern.
 */
#include "DataStorage/numeric/pnumber.h"

#include <cmath>
#include <limits>
#include <ostream>
#include <utility>

#include "suite/exceptions.h"

namespace {

// The file name and line constant passed with each exception thrown in this file, as the header
// documents.
constexpr char const* sourceFile = "DataStorage/pnumber";
constexpr int lineBadType = 302;
constexpr int lineCountRange = 237;

// Integer text: the value as the string class's integer text; a 4-byte
// unsigned value prints as unsigned (also above 2147483647).
template <class T>
str_cString IntegerText(T value, int width, int precision) {
    // Every other integral element type (the 8- and 16-bit ones, and int) fits in int, so the cast
    // keeps the value. Only unsigned int needs its own text, so that 4294967295 does not print as
    // -1.
    if constexpr (std::is_same_v<T, unsigned int>)
        return str_cString(value, width, precision);
    else
        return str_cString(static_cast<int>(value), width, precision);
}

// "3 + 4i", "3 - i", "i", "-2.5i", "3": parts whose magnitude is below the
// smallest normal number of the part type count as zero.
template <class P>
str_cString ComplexText(comp_cComplex<P> const& c, int width, int precision) {
    // Parts below the smallest normal value, subnormals included, count as zero. Traced: (3, -1)
    // gives "3 - i", (0, 2.5) gives "2.5i", and (3, 1e-40f) gives "3". The imaginary text m is
    // built from the absolute value so that the sign can be written as a separate " - ".
    constexpr P tiny = std::numeric_limits<P>::min();
    auto const isZero = [](P x) { return std::fabs(x) < tiny; };
    P const re = c.Real();
    P const im = c.Imag();
    str_cString const r(static_cast<double>(re), width, precision);
    str_cString const m(static_cast<double>(std::fabs(im)), width, precision);
    if (isZero(im)) return r;
    if (isZero(re)) {
        // Near 1 the spacing of P values is far larger than tiny, so this test holds only when im
        // is exactly 1.
        if (isZero(im - P(1))) return str_cString("i");
        if (isZero(im + P(1))) return str_cString("-i");
        if (im < P(0)) return "-" + m + "i";
        return m + "i";
    }
    if (im < P(0)) return isZero(im + P(1)) ? r + " - i" : r + " - " + m + "i";
    return isZero(im - P(1)) ? r + " + i" : r + " + " + m + "i";
}

}  // namespace

// ---- Letters ---------------------------------------------------------------

template <class T>
str_cString pnum_cTypedNumber<T>::StringOut(int width, int precision) const {
    // Resolved at compile time per instantiation: integers, then real floating types, and
    // otherwise the two complex types.
    if constexpr (std::is_integral_v<T>)
        return IntegerText(m_value, width, precision);
    else if constexpr (std::is_floating_point_v<T>)
        return str_cString(static_cast<double>(m_value), width, precision);
    else
        return ComplexText(m_value, width, precision);
}

// Character types are widened so that they print as numbers. A value of 65 as unsigned char prints
// "65", not "A". A float is written through the double overload.
template <class T>
std::ostream& pnum_cTypedNumber<T>::Print(std::ostream& os) const {
    if constexpr (std::is_same_v<T, unsigned char>)
        return os << static_cast<unsigned short>(m_value);  // a number, not a character
    else if constexpr (std::is_same_v<T, signed char>)
        return os << static_cast<short>(m_value);
    else if constexpr (std::is_same_v<T, float>)
        return os << static_cast<double>(m_value);
    else
        return os << m_value;
}

// These match the extern template declarations in the header, so the StringOut and Print defined
// above are compiled once into the library.
template class pnum_cTypedNumber<unsigned char>;
template class pnum_cTypedNumber<unsigned short>;
template class pnum_cTypedNumber<unsigned int>;
template class pnum_cTypedNumber<signed char>;
template class pnum_cTypedNumber<short>;
template class pnum_cTypedNumber<int>;
template class pnum_cTypedNumber<float>;
template class pnum_cTypedNumber<double>;
template class pnum_cTypedNumber<comp_cComplex<float>>;
template class pnum_cTypedNumber<comp_cComplex<double>>;

// ---- Envelope --------------------------------------------------------------

constinit dtyp_cDataType const pnum_cNumber::tCountNumber{dtyp_sbin32};
// The published default types of a real value and of a complex value; constinit makes them
// constant-initialised, so they are valid before any dynamic initialisation.
constinit dtyp_cDataType const pnum_cNumber::tValueNumber{dtyp_float64};
constinit dtyp_cDataType const pnum_cNumber::tComplexNumber{dtyp_complex128};

pnum_cNumber::pnum_cNumber(float value) : m_letter(new pnum_cTypedNumber<float>(value)) {}
pnum_cNumber::pnum_cNumber(double value) : m_letter(new pnum_cTypedNumber<double>(value)) {}
pnum_cNumber::pnum_cNumber(int value) : m_letter(new pnum_cTypedNumber<int>(value)) {}
pnum_cNumber::pnum_cNumber(short value) : m_letter(new pnum_cTypedNumber<short>(value)) {}
// A plain char is reinterpreted as signed char, whatever the platform's char signedness; the byte
// 0xFF becomes -1.
pnum_cNumber::pnum_cNumber(char value)
    : m_letter(new pnum_cTypedNumber<signed char>(static_cast<signed char>(value))) {}
pnum_cNumber::pnum_cNumber(signed char value) : m_letter(new pnum_cTypedNumber<signed char>(value)) {}
pnum_cNumber::pnum_cNumber(unsigned int value) : m_letter(new pnum_cTypedNumber<unsigned int>(value)) {}
pnum_cNumber::pnum_cNumber(unsigned short value) : m_letter(new pnum_cTypedNumber<unsigned short>(value)) {}
pnum_cNumber::pnum_cNumber(unsigned char value) : m_letter(new pnum_cTypedNumber<unsigned char>(value)) {}

// A complex value whose imaginary part is below the smallest normal double becomes a real double
// letter. So (3, 0) makes a double number, and DataType() then reports double, not complex. The
// cast gives both arms of the conditional a common pointer type.
pnum_cNumber::pnum_cNumber(comp_cComplex<double> const& value)
    : m_letter(std::fabs(value.Imag()) < std::numeric_limits<double>::min()
                   ? static_cast<pnum_cLetter*>(new pnum_cTypedNumber<double>(value.Real()))
                   : new pnum_cTypedNumber<comp_cComplex<double>>(value)) {}

pnum_cNumber::pnum_cNumber(comp_cComplex<float> const& value)
    : m_letter(std::fabs(value.Imag()) < std::numeric_limits<float>::min()
                   ? static_cast<pnum_cLetter*>(new pnum_cTypedNumber<float>(value.Real()))
                   : new pnum_cTypedNumber<comp_cComplex<float>>(value)) {}

// dtyp_Dispatch calls the first lambda with a tag whose ::type is the element type of the code.
// For any other code the second lambda runs, and it throws expt_cProgramException, so no letter is
// ever created.
pnum_cNumber::pnum_cNumber(dtyp_cDataType type)
    : m_letter(dtyp_Dispatch(
          type, [](auto tag) -> pnum_cLetter* { return new pnum_cTypedNumber<typename decltype(tag)::type>(); },
          []() -> pnum_cLetter* { throw expt_cProgramException(sourceFile, lineBadType); })) {}

// One rule for every type: the engine's conversion of a double.
pnum_cNumber::pnum_cNumber(double value, dtyp_cDataType type) : pnum_cNumber(type) {
    // The zero letter of the target type is built first. Then the engine converts the one double
    // straight into that letter's storage, so every type follows the engine's rule; 300.7 as
    // 1-byte unsigned becomes 44.
    conv_ConvertRun(&value, MutableData(), 1, dtyp_float64, type.Type(), conv_Real);
}

// A deep copy: the new envelope owns its own letter.
pnum_cNumber::pnum_cNumber(pnum_cNumber const& other) : m_letter(other.m_letter->Clone()) {}

// The clone is made before the old letter is deleted, so an exception from Clone leaves this
// number unchanged.
pnum_cNumber& pnum_cNumber::operator=(pnum_cNumber const& other) {
    if (this != &other) {
        pnum_cLetter* const copy = other.m_letter->Clone();
        delete m_letter;
        m_letter = copy;
    }
    return *this;
}

// The envelope is the sole owner of its letter.
pnum_cNumber::~pnum_cNumber() { delete m_letter; }

// Converts to a temporary double number and reads its storage, so the rule is the engine's; a
// complex number yields its real part.
double pnum_cNumber::Value() const {
    pnum_cNumber const asDouble = conv_Convert(*this, dtyp_cDataType(dtyp_float64), conv_Real);
    return *static_cast<double const*>(asDouble.Data());
}

// Both comparisons are false for NaN, so NaN is refused. The cast truncates toward zero: 3.9 gives
// 3 and -3.9 gives -3. 2147483647.5 fails the upper test and throws.
int pnum_cNumber::Count() const {
    double const v = Value();
    if (!(v <= 2147483647.0 && v >= -2147483648.0))  // also refuses NaN
        throw expt_cUserException(sourceFile, lineCountRange, "Cannot convert to integer - out of range.");
    return static_cast<int>(v);
}

// The converted temporary receives the old letter through the swap and deletes it when it goes out
// of scope. If conv_Convert throws, this number keeps its value and type.
void pnum_cNumber::Convert(dtyp_cDataType type) {
    pnum_cNumber converted = conv_Convert(*this, type, conv_Real);
    std::swap(m_letter, converted.m_letter);
}

// A friend, so it can reach the private letter; output is always the letter's own Print.
std::ostream& operator<<(std::ostream& os, pnum_cNumber const& n) { return n.m_letter->Print(os); }
