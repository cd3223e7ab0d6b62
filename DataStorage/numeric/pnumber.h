// A single number of any of the ten element types, typed at run time: an
// envelope (pnum_cNumber) owning one heap letter (pnum_cTypedNumber<T>).
#pragma once

#include <iosfwd>

#include "DataStorage/numeric/convert.h"
#include "DataStorage/numeric/datatype.h"
#include "suite/export.h"
#include "suite/strings.h"
#include "suite/types.h"

class pnum_cNumber;

// The abstract letter: one typed value behind the envelope.
class DS_API pnum_cLetter {
public:
    pnum_cLetter() = default;
    pnum_cLetter(pnum_cLetter const&) = default;
    pnum_cLetter& operator=(pnum_cLetter const&) noexcept { return *this; }

    virtual dtyp_cDataType DataType() const = 0;
    // A new heap letter of the same type holding the same value.
    virtual pnum_cLetter* Clone() const = 0;
    // The stored value; valid while the letter lives.
    virtual void const* Data() const = 0;
    // Integer text for the integer types, floating text for float and double,
    // complex text ("3 + 4i") for the complex types; the two arguments are the
    // field width and precision of str_cString's number texts.
    virtual str_cString StringOut(int width, int precision) const = 0;
    // Writes the value as a number (never as a character).
    virtual std::ostream& Print(std::ostream& os) const = 0;

    // The envelope deletes its letter through this base.
    virtual ~pnum_cLetter() = default;
};

// The letter of one element type T (one of the ten of dtyp_Element).
template <class T>
class DS_API pnum_cTypedNumber final : public pnum_cLetter {
    static_assert(dtyp_TypeOf<T>() != dtyp_NoType && std::is_same_v<T, dtyp_Element<dtyp_TypeOf<T>()>>,
                  "pnum_cTypedNumber holds one of the ten element types");

public:
    explicit pnum_cTypedNumber(T value = T()) noexcept : m_value(value) {}

    dtyp_cDataType DataType() const override { return dtyp_cDataType(dtyp_TypeOf<T>()); }
    pnum_cLetter* Clone() const override { return new pnum_cTypedNumber(m_value); }
    void const* Data() const override { return &m_value; }
    str_cString StringOut(int width, int precision) const override;
    std::ostream& Print(std::ostream& os) const override;

    T const& Value() const noexcept { return m_value; }
    T& Value() noexcept { return m_value; }

private:
    T m_value;
};

// The ten letters are compiled into the library.
extern template class pnum_cTypedNumber<unsigned char>;
extern template class pnum_cTypedNumber<unsigned short>;
extern template class pnum_cTypedNumber<unsigned int>;
extern template class pnum_cTypedNumber<signed char>;
extern template class pnum_cTypedNumber<short>;
extern template class pnum_cTypedNumber<int>;
extern template class pnum_cTypedNumber<float>;
extern template class pnum_cTypedNumber<double>;
extern template class pnum_cTypedNumber<comp_cComplex<float>>;
extern template class pnum_cTypedNumber<comp_cComplex<double>>;

// A number of any element type, with value semantics (copies are deep).
class DS_API pnum_cNumber {
public:
    // A 4-byte float; the default number is a float zero.
    pnum_cNumber(float value = 0);
    pnum_cNumber(double value);
    pnum_cNumber(int value);
    pnum_cNumber(short value);
    // A signed 8-bit integer (plain char is taken bit for bit as signed).
    pnum_cNumber(char value);
    pnum_cNumber(signed char value);
    pnum_cNumber(unsigned int value);
    pnum_cNumber(unsigned short value);
    pnum_cNumber(unsigned char value);
    // A real double when |imaginary| is below the smallest normal double,
    // else a 16-byte complex.
    pnum_cNumber(comp_cComplex<double> const& value);
    // A real float when |imaginary| is below the smallest normal float,
    // else an 8-byte complex.
    pnum_cNumber(comp_cComplex<float> const& value);
    // A zero of the given type. Throws expt_cProgramException
    // ("DataStorage/pnumber", 302) for a code outside 1..10.
    explicit pnum_cNumber(dtyp_cDataType type);
    // The same from a plain code (which would otherwise make an int number).
    explicit pnum_cNumber(dtyp_eDataType type) : pnum_cNumber(dtyp_cDataType(type)) {}
    // `value` converted to `type`: integers take the low bits of the value
    // truncated toward zero (300.7 as 1-byte unsigned is 44), float rounds,
    // the complex types get imaginary part 0 (and stay complex). Throws
    // expt_cProgramException ("DataStorage/pnumber", 302) for a code
    // outside 1..10.
    pnum_cNumber(double value, dtyp_cDataType type);
    pnum_cNumber(pnum_cNumber const& other);
    pnum_cNumber& operator=(pnum_cNumber const& other);
    ~pnum_cNumber();

    dtyp_cDataType DataType() const { return m_letter->DataType(); }
    int SizeOf() const { return DataType().SizeOf(); }
    type_cBoolean IsComplex() const { return DataType().IsComplex(); }
    type_cBoolean IsReal() const { return DataType().IsReal(); }
    // The stored value (of the C++ element type of DataType()); valid while
    // the number lives and is not assigned or converted.
    void const* Data() const { return m_letter->Data(); }
    int NumIndices() const noexcept { return 1; }
    int Dimension() const noexcept { return 0; }

    // The number as a double (a complex number gives its real part).
    double Value() const;
    // The number truncated toward zero to an int. Throws expt_cUserException
    // ("DataStorage/pnumber", 237, "Cannot convert to integer - out of
    // range.") when the value lies outside the int range or is NaN.
    int Count() const;

    str_cString StringOut(int width = 0, int precision = 0) const { return m_letter->StringOut(width, precision); }

    // Replaces the value by itself converted to `type` (a complex number
    // keeps its real part).
    void Convert(dtyp_cDataType type);

    friend DS_API std::ostream& operator<<(std::ostream& os, pnum_cNumber const& n);

    // Published default types of a count, a real value and a complex value.
    static dtyp_cDataType const tCountNumber;    // 4-byte signed integer
    static dtyp_cDataType const tValueNumber;    // 8-byte float
    static dtyp_cDataType const tComplexNumber;  // 16-byte complex

private:
    explicit pnum_cNumber(pnum_cLetter* letter) noexcept : m_letter(letter) {}
    // The converter writes the new number's value in place.
    void* MutableData() { return const_cast<void*>(m_letter->Data()); }
    // (A class rather than conv_Convert itself: a DLL's imported function
    // cannot be declared again as a friend.)
    friend class pnum_cConverterAccess;

    pnum_cLetter* m_letter;
};

// Writes the number as its letter's Print does.
DS_API std::ostream& operator<<(std::ostream& os, pnum_cNumber const& n);
