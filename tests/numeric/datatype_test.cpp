/*
 * Checks dtyp_cDataType for every code 1 to 10 and for the out-of-range codes -1, 0 and 11: size,
 * real or complex, names, and short-name lookup. It also tests the dtyp_Max combination table and
 * the compile-time mapping between codes and element types through dtyp_Element, dtyp_TypeOf and
 * dtyp_Dispatch.
 */
#include <gtest/gtest.h>

#include <string>

#include "DataStorage/DataStorage.h"

namespace {

// Builds a data type from any int, including codes outside the enumeration.
dtyp_cDataType Code(int c) { return dtyp_cDataType(static_cast<dtyp_eDataType>(c)); }

// Expected properties of one code, checked row by row below.
struct TypeRow {
    int code;
    int size;
    bool real;
    bool complex;
    char const* text;
    char const* shortName;  // nullptr: none
};

}  // namespace

TEST(DataType, PropertiesOfEveryCode) {
    // Codes -1 and 11 behave like code 0 in every column; only HasDataType tells them apart.
    TypeRow const rows[] = {
        {-1, 0, false, false, "No type", nullptr},
        {0, 0, false, false, "No type", nullptr},
        {1, 1, true, false, "1-byte unsigned integer", "ubin8"},
        {2, 2, true, false, "2-byte unsigned integer", "ubin16"},
        {3, 4, true, false, "4-byte unsigned integer", "ubin32"},
        {4, 1, true, false, "1-byte signed integer", "sbin8"},
        {5, 2, true, false, "2-byte signed integer", "sbin16"},
        {6, 4, true, false, "4-byte signed integer", "sbin32"},
        {7, 4, true, false, "4-byte float", "float32"},
        {8, 8, true, false, "8-byte float", "float64"},
        {9, 8, false, true, "8-byte complex", "complex64"},
        {10, 16, false, true, "16-byte complex", "complex128"},
        {11, 0, false, false, "No type", nullptr},
    };
    for (TypeRow const& row : rows) {
        SCOPED_TRACE(row.code);
        dtyp_cDataType const t = Code(row.code);
        EXPECT_EQ(t.Type(), row.code);
        EXPECT_EQ(t.SizeOf(), row.size);
        EXPECT_EQ(bool(t.IsReal()), row.real);
        EXPECT_EQ(bool(t.IsComplex()), row.complex);
        EXPECT_EQ(bool(t.HasDataType()), row.code != 0);  // an out-of-range code "has" a type
        EXPECT_EQ(t.StringOut(), row.text);
        if (row.shortName) {
            EXPECT_STREQ(t.ShortName(), row.shortName);
            // Each short name maps back to its own code.
            EXPECT_EQ(dtyp_cDataType::FromShortName(row.shortName), t);
        } else {
            EXPECT_EQ(t.ShortName(), nullptr);
        }
    }
    // An unknown or empty short name gives the default type, code 0.
    EXPECT_EQ(dtyp_cDataType::FromShortName("float"), dtyp_cDataType());
    EXPECT_EQ(dtyp_cDataType::FromShortName(""), dtyp_cDataType());
}

TEST(DataType, ValueSemantics) {
    EXPECT_EQ(dtyp_cDataType(), Code(0));
    dtyp_cDataType a(dtyp_float32);
    dtyp_cDataType const b(dtyp_complex64);
    // The comparison operators return ints, compared with 1 and 0.
    EXPECT_EQ(a != b, 1);
    EXPECT_EQ(a == b, 0);
    a = b;
    EXPECT_EQ(a == b, 1);
    EXPECT_EQ(sizeof(dtyp_cDataType), 4u);
}

TEST(DataType, MaxFollowsTheCombinationRule) {
    // Expected dtyp_Max(a, b) for a, b in 0..10 (row a, column b).
    int const expected[11][11] = {
        //       0  1  2  3  4  5  6  7  8  9 10
        /* 0*/ {3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10},
        /* 1*/ {4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
        /* 2*/ {5, 2, 2, 3, 5, 5, 6, 7, 8, 9, 10},
        /* 3*/ {6, 3, 3, 3, 6, 6, 6, 7, 8, 9, 10},
        /* 4*/ {4, 4, 5, 6, 4, 5, 6, 7, 8, 9, 10},
        /* 5*/ {5, 5, 5, 6, 5, 5, 6, 7, 8, 9, 10},
        /* 6*/ {6, 6, 6, 6, 6, 6, 6, 7, 8, 9, 10},
        /* 7*/ {7, 7, 7, 7, 7, 7, 7, 7, 8, 9, 10},
        /* 8*/ {8, 8, 8, 8, 8, 8, 8, 8, 8, 9, 10},
        /* 9*/ {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 10},
        /*10*/ {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10},
    };
    for (int a = 0; a <= 10; ++a) {
        for (int b = 0; b <= 10; ++b) {
            EXPECT_EQ(dtyp_Max(Code(a), Code(b)).Type(), expected[a][b]) << a << ", " << b;
            if (a >= 1 && b >= 1) {
                // Symmetry is checked only for codes from 1 up, because code 0 is asymmetric.
                EXPECT_EQ(dtyp_Max(Code(a), Code(b)), dtyp_Max(Code(b), Code(a)));
            }
        }
    }
    // The cases the rule is known by, including the asymmetry with code 0.
    EXPECT_EQ(dtyp_Max(Code(0), Code(2)).Type(), 3);
    EXPECT_EQ(dtyp_Max(Code(2), Code(0)).Type(), 5);
    EXPECT_EQ(dtyp_Max(Code(0), Code(0)).Type(), 3);
    EXPECT_EQ(dtyp_Max(Code(-2), Code(5)).Type(), 5);  // -2 + 3 = 1 < 5
    // dtyp_Max is usable in a constant expression.
    static_assert(dtyp_Max(dtyp_ubin32, dtyp_sbin8).Type() == dtyp_sbin32);
}

TEST(DataType, TypeListMapsCodesAndElementTypesBothWays) {
    static_assert(std::is_same_v<dtyp_Element<dtyp_ubin8>, unsigned char>);
    static_assert(std::is_same_v<dtyp_Element<dtyp_sbin8>, signed char>);
    static_assert(std::is_same_v<dtyp_Element<dtyp_complex128>, comp_cComplex<double>>);
    static_assert(dtyp_TypeOf<int>() == dtyp_sbin32);
    // char maps to sbin8, and long long has no code.
    static_assert(dtyp_TypeOf<char>() == dtyp_sbin8);
    static_assert(dtyp_TypeOf<long long>() == dtyp_NoType);
    static_assert(dtyp_ElementType<comp_cComplex<float>> && !dtyp_ElementType<bool>);
    static_assert(std::is_signed_v<dtyp_Element<dtyp_sbin8>>);

    for (int code = 1; code <= 10; ++code) {
        // The dispatch tag exposes the element type as ::type and the code as ::code.
        int const size = dtyp_Dispatch(Code(code), [](auto tag) { return int(sizeof(typename decltype(tag)::type)); });
        EXPECT_EQ(size, Code(code).SizeOf());
        int const back = dtyp_Dispatch(Code(code), [](auto tag) { return int(decltype(tag)::code); });
        EXPECT_EQ(back, code);
    }
    // Codes outside 1..10: the fallback, or a value-initialised result.
    EXPECT_EQ(dtyp_Dispatch(Code(11), [](auto) { return 5; }), 0);
    EXPECT_EQ(dtyp_Dispatch(Code(0), [](auto) { return 5; }, [] { return -1; }), -1);
    bool called = false;
    // For an out-of-range code the visitor is never called.
    dtyp_Dispatch(Code(-3), [&](auto) { called = true; });
    EXPECT_FALSE(called);
}
