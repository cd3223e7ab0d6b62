// Every element type a caller may name, plain char among them, wrapped by the
// run-time-typed and calibrated arrays: the wrapper shares the typed array's
// storage (no copy), reports the type's code, and keeps every bit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The code each C++ element type stands for, written out independently of the
// library's own table.
template <class T>
struct Code;
template <> struct Code<unsigned char> { static constexpr int value = 1; };
template <> struct Code<unsigned short> { static constexpr int value = 2; };
template <> struct Code<unsigned int> { static constexpr int value = 3; };
template <> struct Code<char> { static constexpr int value = 4; };
template <> struct Code<signed char> { static constexpr int value = 4; };
template <> struct Code<short> { static constexpr int value = 5; };
template <> struct Code<int> { static constexpr int value = 6; };
template <> struct Code<float> { static constexpr int value = 7; };
template <> struct Code<double> { static constexpr int value = 8; };
template <> struct Code<comp_cComplex<float>> { static constexpr int value = 9; };
template <> struct Code<comp_cComplex<double>> { static constexpr int value = 10; };

// n elements whose bytes run 0x80, 0x81, ... (every element has its top bit
// set somewhere, so a char element is negative and a float is no round value).
template <class T>
std::vector<T> Pattern(int n) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(n) * sizeof(T));
    for (std::size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<unsigned char>(0x80 + k);
    std::vector<T> v(static_cast<std::size_t>(n));
    std::memcpy(static_cast<void*>(v.data()), bytes.data(), bytes.size());
    return v;
}

// The little-endian bytes of the elements (the hosts we build on are
// little-endian; the byte forms are little-endian everywhere).
template <class T>
Bytes ElementBytes(std::vector<T> const& v) {
    auto const* p = reinterpret_cast<unsigned char const*>(v.data());
    return Bytes(p, p + v.size() * sizeof(T));
}

Bytes Concat(Bytes a, Bytes const& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Le32(std::uint32_t v) {
    return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v >> 16),
            static_cast<unsigned char>(v >> 24)};
}

template <class T>
class EveryElementType : public ::testing::Test {};

using ElementTypes = ::testing::Types<unsigned char, unsigned short, unsigned int, char, signed char, short, int, float,
                                      double, comp_cComplex<float>, comp_cComplex<double>>;
TYPED_TEST_SUITE(EveryElementType, ElementTypes);

TYPED_TEST(EveryElementType, OneDimensionalWrappersShareTheStorageAndKeepTheBits) {
    using T = TypeParam;
    std::vector<T> const values = Pattern<T>(3);
    arr_c1DNumberArray<T> const typed(3, values.data());

    parr_c1DNumberArray number(typed);
    darr_c1DArray const data(typed, cal_c1DArrayCal(1.5, 0.25, 2));
    EXPECT_EQ(number.DataType().Type(), Code<T>::value);
    EXPECT_EQ(data.DataType().Type(), Code<T>::value);
    EXPECT_EQ(number.Data(), static_cast<void const*>(typed.Data()));  // shared, not copied
    EXPECT_EQ(data.Data(), static_cast<void const*>(typed.Data()));
    EXPECT_EQ(data.Cal(), cal_c1DArrayCal(1.5, 0.25, 2));

    // The byte form: the code, the count, the elements bit for bit.
    bstr_cMemory_ostream out;
    ASSERT_TRUE(number.Write(out));
    Bytes const expected = Concat(Concat({static_cast<unsigned char>(Code<T>::value), 0}, Le32(3)), ElementBytes(values));
    EXPECT_EQ(out.Bytes(), expected);
    parr_c1DNumberArray back;
    bstr_cMemory_istream in(out.Bytes());
    ASSERT_TRUE(back.Read(in));
    EXPECT_EQ(back.DataType().Type(), Code<T>::value);
    EXPECT_EQ(std::memcmp(back.Data(), values.data(), sizeof(T) * 3), 0);

    // A window is of the same type; writing through the wrapper leaves the
    // typed array as it was.
    EXPECT_EQ(number.Selection(1, 3).DataType().Type(), Code<T>::value);
    number.SetValue(number.Value(0), 2);
    EXPECT_EQ(std::memcmp(typed.Data(), values.data(), sizeof(T) * 3), 0);
    EXPECT_NE(number.Data(), static_cast<void const*>(typed.Data()));
}

TYPED_TEST(EveryElementType, TwoDimensionalWrappersShareTheStorageAndKeepTheBits) {
    using T = TypeParam;
    std::vector<T> const values = Pattern<T>(6);
    arr_c2DNumberArray<T> const typed(3, 2, values.data());

    parr_c2DNumberArray const number(typed);
    darr_c2DArray const data(typed, cal_c2DArrayCal(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(number.DataType().Type(), Code<T>::value);
    EXPECT_EQ(data.DataType().Type(), Code<T>::value);
    EXPECT_EQ(number.Data(), static_cast<void const*>(typed.Data()));
    EXPECT_EQ(data.Data(), static_cast<void const*>(typed.Data()));

    bstr_cMemory_ostream out;
    ASSERT_TRUE(data.Write(out));
    bstr_cMemory_ostream plain;
    ASSERT_TRUE(number.Write(plain));
    Bytes const expected =
        Concat(Concat(Concat({static_cast<unsigned char>(Code<T>::value), 0}, Le32(3)), Le32(2)), ElementBytes(values));
    EXPECT_EQ(plain.Bytes(), expected);
    darr_c2DArray back;
    bstr_cMemory_istream in(out.Bytes());
    ASSERT_TRUE(back.Read(in));
    EXPECT_EQ(back.DataType().Type(), Code<T>::value);
    EXPECT_EQ(back.Cal(), cal_c2DArrayCal(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(std::memcmp(back.Data(), values.data(), sizeof(T) * 6), 0);
    // Rows and columns come out in the same type.
    EXPECT_EQ(number.Row(1).DataType().Type(), Code<T>::value);
}

// Plain char and signed char are one element type: the same numbers, the
// same bytes, and arrays of the two mix freely.
TEST(CharElements, PlainAndSignedCharAreTheSameType) {
    char const text[] = {'\x80', '\xFF', '\x01'};
    signed char const sign[] = {-128, -1, 1};
    parr_c1DNumberArray plain{arr_c1DNumberArray<char>(3, text)};
    parr_c1DNumberArray const signedArray{arr_c1DNumberArray<signed char>(3, sign)};
    EXPECT_EQ(plain.Value(1).DataType().Type(), 4);
    EXPECT_EQ(plain.Value(1).Value(), -1.0);
    EXPECT_EQ(plain.Value(0).Value(), -128.0);

    bstr_cMemory_ostream a;
    bstr_cMemory_ostream b;
    ASSERT_TRUE(plain.Write(a));
    ASSERT_TRUE(signedArray.Write(b));
    EXPECT_EQ(a.Bytes(), (Bytes{4, 0, 3, 0, 0, 0, 0x80, 0xFF, 0x01}));
    EXPECT_EQ(a.Bytes(), b.Bytes());

    // Pasting one kind into the other, both ways.
    plain.SetData(signedArray, rnge_c1DIndexRange(0, 1), rnge_c1DIndexRange(2, 3));
    EXPECT_EQ(plain.Value(2).Value(), -128.0);
    parr_c1DNumberArray other(signedArray);
    other.SetSelection(parr_c1DNumberArray(arr_c1DNumberArray<char>(1, text + 1)), 0);
    EXPECT_EQ(other.Value(0).Value(), -1.0);
    EXPECT_EQ(other.DataType().Type(), 4);

    parr_c2DNumberArray image{arr_c2DNumberArray<char>(3, 1, text)};
    image.SetSelection(parr_c2DNumberArray(arr_c2DNumberArray<signed char>(1, 1, sign + 2)), 0, 0);
    EXPECT_EQ(image.Value(0, 0).Value(), 1.0);
    EXPECT_EQ(image.Value(1, 0).Value(), -1.0);

    // Widening and converting go through the same code 4 rules.
    plain.SetValue(pnum_cNumber(1000), 0);
    EXPECT_EQ(plain.DataType().Type(), 6);
    EXPECT_EQ(plain.Value(1).Value(), -1.0);
}

}  // namespace
