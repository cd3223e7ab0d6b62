/*
 * Tests pnum_cNumber, a single number whose stored type comes from its constructor argument or
 * from an explicit type code. The Stored helper checks the type tag and then reads the raw bytes
 * back as T, and Printed captures the stream output. The tests cover which type each constructor
 * picks, when a complex value collapses to a real one, and zeros of a given type. They also check
 * the exceptions for invalid codes and out-of-range counts, wrapping conversion to integer types,
 * text output, copying and Convert.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>

#include "DataStorage/DataStorage.h"

namespace {

using cf = comp_cComplex<float>;
using cd = comp_cComplex<double>;

// A type mismatch is only reported as a test failure; the bytes are still copied as T, so the
// returned value is meaningless in that case.
template <class T>
T Stored(pnum_cNumber const& n) {
    EXPECT_EQ(n.DataType().Type(), dtyp_TypeOf<T>());
    T value;
    std::memcpy(&value, n.Data(), sizeof value);
    return value;
}

std::string Printed(pnum_cNumber const& n) {
    std::ostringstream os;
    os << n;
    return os.str();
}

}  // namespace

TEST(Number, ConstructorsMakeTheLetterOfTheirType) {
    pnum_cNumber const def;
    EXPECT_EQ(def.DataType().Type(), dtyp_float32);
    EXPECT_EQ(Stored<float>(def), 0.0f);
    EXPECT_EQ(def.StringOut(), str_cString(0.0));

    EXPECT_EQ(Stored<double>(pnum_cNumber(2.5)), 2.5);
    EXPECT_EQ(Stored<int>(pnum_cNumber(-7)), -7);
    EXPECT_EQ(Stored<short>(pnum_cNumber(short(-300))), -300);
    EXPECT_EQ(Stored<signed char>(pnum_cNumber(char(-5))), -5);
    EXPECT_EQ(Stored<signed char>(pnum_cNumber(static_cast<char>(0xF0))), -16);  // char taken as signed
    EXPECT_EQ(Stored<signed char>(pnum_cNumber(static_cast<signed char>(-128))), -128);
    EXPECT_EQ(Stored<unsigned int>(pnum_cNumber(4000000000u)), 4000000000u);
    EXPECT_EQ(Stored<unsigned short>(pnum_cNumber(static_cast<unsigned short>(65535))), 65535);
    EXPECT_EQ(Stored<unsigned char>(pnum_cNumber(static_cast<unsigned char>(200))), 200);

    pnum_cNumber const n(1.5f);
    EXPECT_EQ(n.SizeOf(), 4);
    EXPECT_TRUE(n.IsReal());
    EXPECT_FALSE(n.IsComplex());
    EXPECT_EQ(n.NumIndices(), 1);
    EXPECT_EQ(n.Dimension(), 0);
    EXPECT_EQ(pnum_cNumber(cd(1, 2)).SizeOf(), 16);
    EXPECT_TRUE(pnum_cNumber(cd(1, 2)).IsComplex());
}

// The cases show the threshold: an imaginary part smaller in magnitude than the part type's
// smallest normal number collapses the value to real, while min itself and anything larger keep it
// complex.
TEST(Number, ComplexWithTinyImaginaryPartCollapsesToReal) {
    double const dmin = std::numeric_limits<double>::min();
    float const fmin = std::numeric_limits<float>::min();
    // 1e-310 is subnormal for double (min is about 2.2e-308), so only the real part 1.5 is stored;
    // 3e-308 lies above min and stays complex.
    EXPECT_EQ(Stored<double>(pnum_cNumber(cd(1.5, 1e-310))), 1.5);
    EXPECT_EQ(Stored<double>(pnum_cNumber(cd(1.5, -1e-310))), 1.5);
    EXPECT_EQ(Stored<cd>(pnum_cNumber(cd(1.5, 3e-308))), cd(1.5, 3e-308));
    EXPECT_EQ(Stored<cd>(pnum_cNumber(cd(0, dmin))), cd(0, dmin));
    EXPECT_EQ(Stored<double>(pnum_cNumber(cd(2, 0))), 2.0);
    // A NaN imaginary part keeps the complex type; it is not treated as tiny.
    EXPECT_EQ(pnum_cNumber(cd(2, std::nan(""))).DataType().Type(), dtyp_complex128);

    // 1e-39f is subnormal for float (min is about 1.18e-38), so this collapses to a float.
    EXPECT_EQ(Stored<float>(pnum_cNumber(cf(1.5f, 1e-39f))), 1.5f);
    EXPECT_EQ(Stored<cf>(pnum_cNumber(cf(1.5f, fmin))), cf(1.5f, fmin));
    EXPECT_EQ(Stored<cf>(pnum_cNumber(cf(0, -2))), cf(0, -2));
}

TEST(Number, ZeroOfAType) {
    // Codes 1 to 10 are the valid type codes; each must give a zero whose bytes are all zero for
    // the full SizeOf.
    for (int code = 1; code <= 10; ++code) {
        pnum_cNumber const z{dtyp_cDataType(static_cast<dtyp_eDataType>(code))};
        EXPECT_EQ(z.DataType().Type(), code);
        EXPECT_EQ(z.Value(), 0.0);
        std::string const zeros(static_cast<std::size_t>(z.SizeOf()), '\0');
        EXPECT_EQ(std::memcmp(z.Data(), zeros.data(), zeros.size()), 0);
    }
    // A plain code makes a zero of that type, not an int holding the code.
    EXPECT_EQ(pnum_cNumber(dtyp_complex64).DataType().Type(), dtyp_complex64);
}

// Codes 0, -1 and 11 lie outside the valid range and must raise a program exception from a fixed
// file and line in both constructors. The user-exception handler comes first so that the wrong
// exception kind is reported rather than missed.
TEST(Number, InvalidTypeCodeIsAProgramError) {
    for (int code : {0, -1, 11}) {
        dtyp_cDataType const bad(static_cast<dtyp_eDataType>(code));
        for (int form = 0; form < 2; ++form) {
            try {
                if (form == 0)
                    pnum_cNumber n(bad);
                else
                    pnum_cNumber n(1.0, bad);
                ADD_FAILURE() << "no exception for code " << code;
            } catch (expt_cUserException const&) {
                ADD_FAILURE() << "a user exception for code " << code;
            } catch (expt_cProgramException const& e) {
                EXPECT_STREQ(e.File(), "DataStorage/pnumber");
                EXPECT_EQ(e.Line(), 302);
            }
        }
    }
}

TEST(Number, ValueOfTypeWrapsIntegersAndNeverCollapses) {
    struct Case {
        double value;
        dtyp_eDataType type;
        double expected;
    };
    // Integer targets truncate toward zero and then wrap modulo the type's range. For example,
    // 300.7 becomes 300 and 300 mod 256 = 44, 200 as sbin8 gives 200 - 256 = -56, and -32769 as
    // sbin16 wraps to 32767. NaN and infinities give 0.
    Case const cases[] = {
        {300.7, dtyp_ubin8, 44},          {-1.9, dtyp_ubin8, 255},
        {-1.9, dtyp_sbin32, -1},          {-1.0, dtyp_ubin32, 4294967295.0},
        {65536.0, dtyp_ubin16, 0},        {65535.9, dtyp_ubin16, 65535},
        {-32769.0, dtyp_sbin16, 32767},   {200.0, dtyp_sbin8, -56},
        {2147483648.0, dtyp_sbin32, -2147483648.0},
        {4294967296.0 + 5, dtyp_ubin32, 5},
        {1e19, dtyp_ubin32, 2313682944.0},  // 10^19 mod 2^32
        {-1e19, dtyp_sbin32, 1981284352.0},  // -10^19 mod 2^32
        {std::nan(""), dtyp_sbin32, 0},   {HUGE_VAL, dtyp_ubin8, 0},
        {-HUGE_VAL, dtyp_sbin16, 0},      {-0.0, dtyp_sbin8, 0},
        {0.1, dtyp_float32, double(0.1f)}, {0.1, dtyp_float64, 0.1},
    };
    for (Case const& c : cases) {
        pnum_cNumber const n(c.value, c.type);
        EXPECT_EQ(n.DataType().Type(), c.type);
        EXPECT_EQ(n.Value(), c.expected) << c.value << " as " << c.type;
    }
    // A complex target puts the value in the real part with a zero imaginary part, and it stays
    // complex.
    pnum_cNumber const z(2.0, dtyp_complex128);
    EXPECT_EQ(Stored<cd>(z), cd(2.0, 0.0));
    pnum_cNumber const f(0.1, dtyp_complex64);
    EXPECT_EQ(Stored<cf>(f), cf(0.1f, 0.0f));
}

TEST(Number, ValueAndCount) {
    EXPECT_EQ(pnum_cNumber(cd(3, 4)).Value(), 3.0);
    EXPECT_EQ(pnum_cNumber(4000000000u).Value(), 4000000000.0);
    // Count truncates toward zero, so 2.9 gives 2 and -2.9 gives -2; for a complex number only the
    // real part is used, so -7.5 gives -7.
    EXPECT_EQ(pnum_cNumber(2.9).Count(), 2);
    EXPECT_EQ(pnum_cNumber(-2.9).Count(), -2);
    EXPECT_EQ(pnum_cNumber(2147483647.0).Count(), 2147483647);
    EXPECT_EQ(pnum_cNumber(-2147483648.0).Count(), -2147483648);
    EXPECT_EQ(pnum_cNumber(cf(-7.5f, 2)).Count(), -7);

    // Anything outside the 32-bit signed range is rejected, including 2147483647.5, infinity and
    // NaN. The failure is a user exception and leaves the number's value as it was.
    for (double bad : {2147483648.0, -2147483649.0, 2147483647.5, 1e300, HUGE_VAL, std::nan("")}) {
        pnum_cNumber const n(bad);
        try {
            (void)n.Count();
            ADD_FAILURE() << "no exception for " << bad;
        } catch (expt_cUserException const& e) {
            EXPECT_STREQ(e.File(), "DataStorage/pnumber");
            EXPECT_EQ(e.Line(), 237);
            EXPECT_EQ(e.Message(), "Cannot convert to integer - out of range.");
        }
        EXPECT_TRUE(std::isnan(bad) ? std::isnan(n.Value()) : n.Value() == bad);  // unchanged
    }
    // An unsigned value above the signed 32-bit maximum cannot be counted either.
    EXPECT_THROW((void)pnum_cNumber(4294967295u).Count(), expt_cUserException);
}

TEST(Number, TextOfEachKind) {
    EXPECT_EQ(pnum_cNumber(static_cast<unsigned char>(65)).StringOut(), "65");
    EXPECT_EQ(pnum_cNumber(char(-65)).StringOut(), "-65");
    // On an integer the two arguments give a width of five and three digits: -42 becomes " -042".
    // On a double the second argument acts as significant digits: 3.14159 becomes "3.14".
    EXPECT_EQ(pnum_cNumber(-42).StringOut(5, 3), " -042");
    EXPECT_EQ(pnum_cNumber(4294967295u).StringOut(), "4294967295");  // unsigned above 2^31
    EXPECT_EQ(pnum_cNumber(2147483648u).StringOut(), "2147483648");
    EXPECT_EQ(pnum_cNumber(0.1f).StringOut(), str_cString(double(0.1f)));
    EXPECT_EQ(pnum_cNumber(3.14159).StringOut(0, 3), "3.14");

    // Stream output shows char-sized types as numbers, not characters, and shows complex values as
    // "(re,im)".
    EXPECT_EQ(Printed(pnum_cNumber(static_cast<unsigned char>(65))), "65");  // not 'A'
    EXPECT_EQ(Printed(pnum_cNumber(char(65))), "65");
    EXPECT_EQ(Printed(pnum_cNumber(4294967295u)), "4294967295");
    EXPECT_EQ(Printed(pnum_cNumber(-3)), "-3");
    EXPECT_EQ(Printed(pnum_cNumber(0.5f)), "0.5");
    EXPECT_EQ(Printed(pnum_cNumber(cd(3, 4))), "(3,4)");
    EXPECT_EQ(Printed(pnum_cNumber(cf(1.5f, -2))), "(1.5,-2)");
}

TEST(Number, ComplexText) {
    struct Case {
        double re, im;
        char const* text;
    };
    // A part of magnitude 1 prints as a bare "i", a negative imaginary part becomes " - ", and a
    // zero real part is left out.
    Case const cases[] = {
        {3, 4, "3 + 4i"},   {3, -4, "3 - 4i"},   {3, -1, "3 - i"},   {3, 1, "3 + i"},
        {0, 1, "i"},        {0, -1, "-i"},       {0, -2.5, "-2.5i"}, {0, 2.5, "2.5i"},
        {3, 0, "3"},        {-3, 0.5, "-3 + 0.5i"},
    };
    for (Case const& c : cases) {
        pnum_cNumber const z{cd(c.re, c.im)};
        pnum_cNumber const f{cf(float(c.re), float(c.im))};
        if (c.im != 0) {  // otherwise these collapse to real numbers
            EXPECT_TRUE(z.IsComplex());
            EXPECT_TRUE(f.IsComplex());
        }
        EXPECT_EQ(z.StringOut(), c.text);
        EXPECT_EQ(f.StringOut(), c.text);
    }
    // Parts below the smallest normal number of the part type count as zero.
    pnum_cNumber const tinyReal(0.0, dtyp_complex128);
    // The number is typed complex128, but both parts are zero, so only "0" is printed.
    EXPECT_EQ(tinyReal.StringOut(), "0");
    // 1e-310 is below min, so the real part counts as zero and is dropped, while 1e-300 is normal
    // and is kept.
    EXPECT_EQ(pnum_cNumber(cd(1e-310, 2)).StringOut(), "2i");
    EXPECT_EQ(pnum_cNumber(cf(1e-39f, -1)).StringOut(), "-i");
    EXPECT_EQ(pnum_cNumber(cd(1e-300, 2)).StringOut(), "1e-300 + 2i");
    // The pass-through arguments reach both parts.
    EXPECT_EQ(pnum_cNumber(cd(3.14159, -2.71828)).StringOut(0, 3), "3.14 - 2.72i");
}

TEST(Number, CopyAssignAndConvert) {
    pnum_cNumber a(cd(1, 2));
    pnum_cNumber const b(a);
    EXPECT_NE(a.Data(), b.Data());  // deep copies
    // Self-assignment must leave the stored value intact.
    a = a;
    EXPECT_EQ(Stored<cd>(a), cd(1, 2));
    // Assignment replaces the type as well as the value, and the copy b keeps its own data.
    a = pnum_cNumber(7);
    EXPECT_EQ(Stored<int>(a), 7);
    EXPECT_EQ(Stored<cd>(b), cd(1, 2));

    pnum_cNumber c(cd(-3.75, 9));
    // Converting to an integer type keeps only the real part, truncated: -3.75 becomes -3.
    c.Convert(dtyp_sbin16);
    EXPECT_EQ(Stored<short>(c), -3);  // the real part, truncated
    // Converting to a complex type does not collapse the value, even with a zero imaginary part;
    // converting again to the same type changes nothing.
    c.Convert(dtyp_complex64);
    EXPECT_EQ(Stored<cf>(c), cf(-3, 0));  // stays complex
    c.Convert(dtyp_complex64);
    EXPECT_EQ(Stored<cf>(c), cf(-3, 0));
    // A failed conversion throws and leaves both the type and the value as they were.
    EXPECT_THROW(c.Convert(dtyp_NoType), expt_cProgramException);
    EXPECT_EQ(Stored<cf>(c), cf(-3, 0));  // unchanged by the failed conversion
}

// The published static types are sbin32 for counts, float64 for values and complex128 for complex
// numbers.
TEST(Number, PublishedDefaultTypes) {
    EXPECT_EQ(pnum_cNumber::tCountNumber.Type(), dtyp_sbin32);
    EXPECT_EQ(pnum_cNumber::tValueNumber.Type(), dtyp_float64);
    EXPECT_EQ(pnum_cNumber::tComplexNumber.Type(), dtyp_complex128);
}
