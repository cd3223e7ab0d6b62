/*
 * Covers the run-time typed two-dimensional number array: defaults and queries, flat indexing with
 * type widening, and rectangular selections padded with a fill value. It also covers rows and
 * columns taken out as 1D arrays, block pastes, conversion, the plain binary form with its
 * optional image prefix, and the tagged forms. Elements are stored row after row with x fastest,
 * so Counting(4, 3) holds x + 4·y at (x, y), and most expectations follow from that formula. Make,
 * Elements and ExpectSame mirror the 1D helpers. A second Elements overload reads rows and
 * columns.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

using Bytes = std::vector<unsigned char>;

template <class T>
parr_c2DNumberArray Make(int numX, int numY, std::vector<T> const& v) {
    // v supplies the elements x fastest, so the first numX values make row 0.
    return parr_c2DNumberArray(numX, numY, dtyp_TypeOf<T>(), v.data());
}

// 0, 1, 2, ... as ints.
parr_c2DNumberArray Counting(int numX, int numY) {
    std::vector<int> v(static_cast<std::size_t>(numX * numY));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int>(i);
    return Make(numX, numY, v);
}

template <class T>
std::vector<T> Elements(parr_c2DNumberArray const& a) {
    EXPECT_EQ(a.DataType(), dtyp_cDataType(dtyp_TypeOf<T>()));
    // Empty arrays return before Data() is touched, as in the 1D helpers.
    if (a.NumIndices() == 0) return {};
    auto const* p = static_cast<T const*>(a.Data());
    return std::vector<T>(p, p + a.NumIndices());
}

template <class T>
std::vector<T> Elements(parr_c1DNumberArray const& a) {
    EXPECT_EQ(a.DataType(), dtyp_cDataType(dtyp_TypeOf<T>()));
    if (a.NumIndices() == 0) return {};
    auto const* p = static_cast<T const*>(a.Data());
    return std::vector<T>(p, p + a.NumIndices());
}

using V = std::vector<int>;

void ExpectSame(parr_c2DNumberArray const& a, parr_c2DNumberArray const& b) {
    ASSERT_EQ(a.DataType(), b.DataType());
    ASSERT_EQ(a.NumIndicesX(), b.NumIndicesX());
    ASSERT_EQ(a.NumIndicesY(), b.NumIndicesY());
    if (a.NumIndices() > 0) {
        EXPECT_EQ(std::memcmp(a.Data(), b.Data(), static_cast<std::size_t>(a.SizeOf())), 0);
    }
}

parr_c2DNumberArray Sample(dtyp_eDataType code) {
    double const values[] = {1, -2, 3.5, 100, -0.25, 7};
    parr_c2DNumberArray a(3, 2, pnum_cNumber(0.0, code));
    // i % 3 and i / 3 turn 0..5 into (x, y) of the 3 × 2 array, so the values fill row 0 and then
    // row 1.
    for (int i = 0; i < 6; ++i) a.SetValue(pnum_cNumber(values[i], code), i % 3, i / 3);
    return a;
}

Bytes BinaryForm(parr_c2DNumberArray const& a) {
    bstr_cMemory_ostream os;
    EXPECT_TRUE(a.Write(os));
    return os.Bytes();
}

}  // namespace

TEST(Parray2D, DefaultsAndQueries) {
    parr_c2DNumberArray const a;
    EXPECT_EQ(a.DataType(), dtyp_cDataType(dtyp_ubin8));
    EXPECT_EQ(a.NumIndicesX(), 0);
    EXPECT_EQ(a.NumIndicesY(), 0);
    EXPECT_EQ(a.IndexRange(), rnge_c2DIndexRange(0, 0, 0, 0));
    EXPECT_EQ(a.Dimension(), 2);
    try {
        // NoType is refused, and the exception's library location is pinned.
        parr_c2DNumberArray(1, 1, dtyp_cDataType(dtyp_NoType), nullptr);
        FAIL();
    } catch (expt_cProgramException const& e) {
        EXPECT_STREQ(e.File(), "DataStorage/parray2d");
        EXPECT_EQ(e.Line(), 815);
    }
    // A float number gives a float32 array of 4 × 3 elements at 4 bytes each, 48 bytes in all.
    parr_c2DNumberArray const f(4, 3, pnum_cNumber(1.5f));
    EXPECT_EQ(f.SizeOf(), 48);
    EXPECT_EQ(f.IndexRange(), rnge_c2DIndexRange(0, 0, 4, 3));
    EXPECT_EQ(Elements<float>(f), std::vector<float>(12, 1.5f));
    EXPECT_EQ(parr_c2DNumberArray::t2DValueArray, dtyp_cDataType(dtyp_float32));
    EXPECT_EQ(parr_c2DNumberArray::t2DComplexArray, dtyp_cDataType(dtyp_complex64));
    EXPECT_EQ(parr_c2DNumberArray::t2DCountArray, dtyp_cDataType(dtyp_sbin32));

    // The zero-width array with five rows has no elements, and converting it keeps sbin16, as in
    // 1D.
    parr_c2DNumberArray const flat(0, 5, dtyp_sbin16, nullptr);
    EXPECT_EQ(conv_Convert(flat, dtyp_float64, conv_Real).DataType(), dtyp_cDataType(dtyp_sbin16));
}

TEST(Parray2D, FlatIndexAndWidening) {
    parr_c2DNumberArray a = Counting(4, 3);
    // Value accepts any (x, y) whose flat index x + 4·y lies in 0..11, so (5, 0) and (1, 1) both
    // read 5.
    EXPECT_EQ(a.Value(5, 0).Count(), 5);  // element (1, 1)
    EXPECT_EQ(a.Value(1, 1).Count(), 5);
    // (0, 3) is flat 12 and (-1, 0) is flat -1, both outside.
    EXPECT_THROW(a.Value(0, 3), arr_cIndexError);
    EXPECT_THROW(a.Value(-1, 0), arr_cIndexError);

    // An out-of-range write is reported before anything changes.
    EXPECT_THROW(a.SetValue(pnum_cNumber(0.5), 4, 2), arr_cIndexError);
    // (4, 2) is flat 4 + 2·4 = 12, one past the last element, and the array stays sbin32 although
    // a double would otherwise widen it.
    EXPECT_EQ(a.DataType(), dtyp_cDataType(dtyp_sbin32));

    // A float32 write at flat 5 widens the whole array to float32.
    a.SetValue(pnum_cNumber(0.5f), 5, 0);
    EXPECT_EQ(a.DataType(), dtyp_cDataType(dtyp_float32));
    EXPECT_EQ(a.Value(1, 1).Value(), 0.5);
    // (3, 2) is flat 11, the last Counting element, now read as 11.0.
    EXPECT_EQ(a.Value(3, 2).Value(), 11.0);

    parr_c2DNumberArray b = a;
    // b starts as a shared copy; assigning a short replaces b's type and elements and detaches b
    // from a, whose value stays 11.0.
    b = pnum_cNumber(short(2));
    EXPECT_EQ(Elements<short>(b), std::vector<short>(12, 2));
    EXPECT_EQ(a.Value(3, 2).Value(), 11.0);
}

TEST(Parray2D, SelectionsRowsAndColumns) {
    parr_c2DNumberArray const a = Counting(3, 3);
    // The 2 × 2 window at the corner of the 3 × 3 counting array takes rows 0 and 1, giving 0, 1,
    // 3, 4.
    EXPECT_EQ(Elements<int>(a.Selection(0, 0, 2, 2)), (V{0, 1, 3, 4}));
    // Swapped corners are reordered and give the same window.
    EXPECT_EQ(Elements<int>(a.Selection(2, 2, 0, 0)), (V{0, 1, 3, 4}));
    // The window x 2..4, y 2..3 holds (2, 2) = 8 and (3, 2), which lies past the right edge and is
    // padded with 0.
    EXPECT_EQ(Elements<int>(a.Selection(2, 2, 4, 3)), (V{8, 0}));
    // Row -1 lies wholly outside, so both places of x -1..1 are fill.
    EXPECT_EQ(Elements<int>(a.Selection(-1, -1, 1, 0)), (V{0, 0}));
    EXPECT_EQ(a.Selection(rnge_c2DIndexRange::Null).Data(), a.Data());
    // A zero-width window throws.
    EXPECT_THROW(a.Selection(1, 0, 1, 2), arr_cIndexError);

    // Row 1 is copied out as the 1D array 3, 4, 5, with fill 0 beyond its ends.
    parr_c1DNumberArray const row = a.Row(1);
    EXPECT_EQ(Elements<int>(row), (V{3, 4, 5}));
    EXPECT_EQ(Elements<int>(row.Selection(-1, 1)), (V{0, 3}));  // fill 0
    EXPECT_EQ(Elements<int>(a.Column(2)), (V{2, 5, 8}));
    // Row 3 and column -1 lie outside the 3 × 3 array.
    EXPECT_THROW(a.Row(3), arr_cIndexError);
    EXPECT_THROW(a.Column(-1), arr_cIndexError);
}

TEST(Parray2D, SetDataBlockAndRowByRow) {
    // 2 × 2 at (1, 1) into 4 × 3: row by row.
    parr_c2DNumberArray a(4, 3, dtyp_sbin32, nullptr);
    // The 2-wide source is narrower than the 4-wide target, so it goes in row by row, to flat 5, 6
    // and then 9, 10.
    a.SetSelection(Make<int>(2, 2, {1, 2, 3, 4}), 1, 1);
    EXPECT_EQ(Elements<int>(a), (V{0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0}));

    // 4 × 2 into rows 1..2 of 4 × 3: one block.
    parr_c2DNumberArray b(4, 3, dtyp_sbin32, nullptr);
    // A full-width source forms one contiguous run, so the 4 × 2 block fills flat 4..11 in one
    // copy.
    b.SetData(Counting(4, 2), rnge_c2DIndexRange::Null, rnge_c2DIndexRange(0, 1, 4, 3));
    EXPECT_EQ(Elements<int>(b), (V{0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}));

    // A source corner: the 2 × 1 block at (1, 1) of the counting 3 × 3.
    parr_c2DNumberArray c(2, 2, dtyp_sbin32, nullptr);
    // The source range (1, 1)-(3, 2) picks 4 and 5, and the target range (0, 1)-(2, 2) puts them
    // in row 1.
    c.SetData(Counting(3, 3), rnge_c2DIndexRange(1, 1, 3, 2), rnge_c2DIndexRange(0, 1, 2, 2));
    EXPECT_EQ(Elements<int>(c), (V{0, 0, 4, 5}));

    // Widening: a double source makes the int array a double array.
    c.SetSelection(Make<double>(1, 1, {0.5}), 1, 0);
    // The double at (1, 0) widened the int array, and the earlier ints are carried over as
    // doubles.
    EXPECT_EQ(Elements<double>(c), (std::vector<double>{0, 0.5, 4, 5}));
}

TEST(Parray2D, FailedPasteChangesNothing) {
    parr_c2DNumberArray const wide = Make<double>(2, 2, {1, 2, 3, 4});
    struct Case {
        int x, y;
    };
    // Over the right edge (would wrap into the next row), the bottom edge,
    // and before the start.
    for (Case c : {Case{3, 0}, Case{0, 2}, Case{-1, 0}, Case{0, -1}}) {
        // Each start puts part of the 2 × 2 source outside the 4 × 3 target; the array must keep
        // Counting's values and its sbin32 type.
        parr_c2DNumberArray a = Counting(4, 3);
        EXPECT_THROW(a.SetSelection(wide, c.x, c.y), arr_cIndexError);
        EXPECT_EQ(Elements<int>(a), Elements<int>(Counting(4, 3)));
    }
    parr_c2DNumberArray a = Counting(4, 3);
    // The source range (1, 0)-(3, 2) needs x up to 3 in the 2-wide source, and (0, 1)-(2, 3) needs
    // y up to 3, so both are refused.
    EXPECT_THROW(a.SetData(wide, rnge_c2DIndexRange(1, 0, 3, 2), rnge_c2DIndexRange(0, 0, 2, 2)), arr_cIndexError);
    EXPECT_THROW(a.SetData(wide, rnge_c2DIndexRange(0, 1, 2, 3), rnge_c2DIndexRange(0, 0, 2, 2)), arr_cIndexError);
    EXPECT_EQ(Elements<int>(a), Elements<int>(Counting(4, 3)));
}

TEST(Parray2D, BinaryFileForm) {
    parr_c2DNumberArray const a = Make<short>(2, 3, {1, -1, 2, 3, 4, 5});
    Bytes const bytes = BinaryForm(a);
    Bytes const expected = {5, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0xFF, 0xFF, 2, 0, 3, 0, 4, 0, 5, 0};
    EXPECT_EQ(bytes, expected);

    parr_c2DNumberArray b;
    bstr_cMemory_istream plain(bytes);
    // The record reads back without a prefix, and below it reads again behind the byte-order and
    // image marks, so the prefix is optional.
    ASSERT_TRUE(b.Read(plain));
    ExpectSame(a, b);

    Bytes prefixed = {0x49, 0x49, 0x42, 0x49};  // flfm_LittleEndian, flfm_BinaryImageID
    static_assert(flfm_LittleEndian == 0x4949 && flfm_BinaryImageID == 0x4942);
    prefixed.insert(prefixed.end(), bytes.begin(), bytes.end());
    parr_c2DNumberArray c;
    bstr_cMemory_istream in(prefixed);
    ASSERT_TRUE(c.Read(in));
    ExpectSame(a, c);

    // All ten element types must survive Write and Read with identical bits.
    for (int code = 1; code <= 10; ++code) {
        parr_c2DNumberArray const s = Sample(static_cast<dtyp_eDataType>(code));
        parr_c2DNumberArray back;
        bstr_cMemory_istream sin(BinaryForm(s));
        ASSERT_TRUE(back.Read(sin)) << code;
        ExpectSame(s, back);
    }
}

TEST(Parray2D, BadBinaryInputLeavesTheArrayUnchanged) {
    // good is a valid record; it is cut by one byte for the truncated case.
    Bytes const good = BinaryForm(Make<short>(2, 3, {1, -1, 2, 3, 4, 5}));
    // As in 1D: a short, lying or impossible record fails the stream, an
    // unknown type code leaves it good.
    struct Case {
        Bytes bytes;
        bool streamFails;
    };
    std::vector<Case> const bad = {
        {{}, true},
        {{0x49, 0x49, 0x00, 0x00, 5, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0}, false},  // the image mark without its second word
        {{0x49, 0x49, 0x42, 0x49}, true},                                     // the prefix alone
        {{5, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, true},         // -1 × -1
        {{5, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0}, true},                     // -1 × 1
        {{5, 0, 0, 0, 1, 0, 0, 0, 1, 0}, true},                                 // 65536 × 65536
        {{5, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0x7F, 0, 0}, true},                     // huge, few bytes
        {{12, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}, false},                            // type 12
        {Bytes(good.begin(), good.end() - 1), true},
    };
    for (Case const& c : bad) {
        // Each case starts from a fresh 2 × 1 counting array holding 0, 1.
        parr_c2DNumberArray a = Counting(2, 1);
        bstr_cMemory_istream in(c.bytes);
        EXPECT_FALSE(a.Read(in)) << c.bytes.size();
        EXPECT_EQ(in.Good(), !c.streamFails) << c.bytes.size();
        EXPECT_EQ(Elements<int>(a), (V{0, 1}));
    }
}

TEST(Parray2D, TaggedFormsRoundTrip) {
    for (int code = 1; code <= 10; ++code) {
        parr_c2DNumberArray const s = Sample(static_cast<dtyp_eDataType>(code));

        bstr_cMemory_ostream bytes;
        tgio_cBinary_ostream bos(bytes);
        // Each sample goes through the binary tagged form and then the ASCII tagged form, and must
        // come back identical from both.
        ASSERT_TRUE(bos.Write(s));
        parr_c2DNumberArray a;
        bstr_cMemory_istream in(bytes.Bytes());
        tgio_cBinary_istream bis(in);
        ASSERT_TRUE(bis.Read(a)) << code;
        ExpectSame(s, a);

        std::ostringstream text;
        tgio_cASCII_ostream aos(text);
        ASSERT_TRUE(aos.Write(s));
        parr_c2DNumberArray b;
        std::istringstream tin(text.str());
        tgio_cASCII_istream ais(tin);
        ASSERT_TRUE(ais.Read(b)) << text.str();
        ExpectSame(s, b);
    }

    // Without a type atom: an 8-byte float array, not the 2D default type.
    std::istringstream tin("object 2DParray 260 {\n  Data array 2DArray.float64 1192 [ 1 2 0.5 1.5 ]\n}\n");
    // Without a type atom the array is float64 rather than t2DValueArray's float32, and the data
    // atom yields two rows holding 0.5 and 1.5.
    tgio_cASCII_istream ais(tin);
    parr_c2DNumberArray c;
    ASSERT_TRUE(ais.Read(c));
    EXPECT_EQ(Elements<double>(c), (std::vector<double>{0.5, 1.5}));
    EXPECT_EQ(c.NumIndicesY(), 2);

    std::istringstream twice(
        "object 2DParray 260 {\n  Data array 2DArray.float64 1192 [ 1 1 0 ]\n"
        "  Data array 2DArray.float64 1192 [ 1 1 0 ]\n}\n");
    tgio_cASCII_istream ais2(twice);
    try {
        // A repeated data atom throws instead of overwriting the first one.
        ais2.Read(c);
        FAIL();
    } catch (expt_cProgramException const& e) {
        EXPECT_STREQ(e.File(), "DataStorage/parray2d");
        EXPECT_EQ(e.Line(), 431);
    }
}

TEST(Parray2D, Conversion) {
    parr_c2DNumberArray const z = Make<comp_cComplex<float>>(2, 1, {{3, 4}, {-1, 2}});
    // Conversion keeps the shape: the imaginary parts 4 and 2 become sbin16 in a 2 × 1 array.
    parr_c2DNumberArray const r = conv_Convert(z, dtyp_sbin16, conv_Imaginary);
    EXPECT_EQ(Elements<short>(r), (std::vector<short>{4, 2}));
    EXPECT_EQ(r.NumIndicesX(), 2);
    parr_c2DNumberArray a = Counting(2, 2);
    // The counting ints are converted in place to complex64, so element 3 becomes 3 + 0i.
    a.Convert(dtyp_complex64);
    EXPECT_EQ(Elements<comp_cComplex<float>>(a)[3], comp_cComplex<float>(3, 0));
}

TEST(Parray2D, ExtremeIndicesAreErrorsNotOverflows) {
    int const lo = std::numeric_limits<int>::min();
    int const hi = std::numeric_limits<int>::max();
    parr_c2DNumberArray a = Counting(2, 2);
    // Extreme coordinates must be refused as index errors before the flat index x + numX·y can
    // wrap, and the last check shows the array untouched.
    EXPECT_THROW(a.Selection(lo, 0, lo, 1), arr_cIndexError);
    EXPECT_THROW(a.SetData(a, rnge_c2DIndexRange::Null, rnge_c2DIndexRange(lo, 0, hi, 1)), arr_cIndexError);
    EXPECT_THROW(a.SetSelection(a, hi, 0), arr_cIndexError);
    EXPECT_THROW(a.Value(hi, hi), arr_cIndexError);
    EXPECT_EQ(Elements<int>(a), (V{0, 1, 2, 3}));
}
