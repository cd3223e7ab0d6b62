/*
 * Exercises darr_c1DArray, a one-dimensional calibrated array. Its elements sit at physical
 * positions given by an offset, a step and the index the offset belongs to. Spectrum builds arrays
 * from plain double vectors and Values reads them back. Most tests share the Spectrum5 fixture and
 * cover construction, the range, selection by index and by position, lookup with and without
 * interpolation, writes that grow the array, pasting with Set, moving and conversion. The raw
 * byte, tagged binary and tagged text forms are checked too, including failing reads that must
 * leave the target as it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

// Wraps the values as float64 elements under the given calibration, so Values reads them back
// exactly.
darr_c1DArray Spectrum(std::vector<double> const& values, cal_c1DArrayCal const& cal) {
    return darr_c1DArray(parr_c1DNumberArray(static_cast<int>(values.size()), dtyp_cDataType(dtyp_float64),
                                             values.data()),
                         cal);
}

// Collects every element, by index from 0, as a double so a whole array can be compared with one
// EXPECT_EQ.
std::vector<double> Values(darr_c1DArray const& a) {
    std::vector<double> v;
    for (int i = 0; i < a.NumIndices(); ++i) v.push_back(a.Value(i).Value());
    return v;
}

// Checks the three calibration fields one by one; Cal() == compares them all at once.
void ExpectCal(darr_c1DArray const& a, double offset, double delta, int index) {
    EXPECT_DOUBLE_EQ(a.OffsetX(), offset);
    EXPECT_DOUBLE_EQ(a.DeltaX(), delta);
    EXPECT_EQ(a.CalIndexX(), index);
}

// Five elements 1..5 at 100, 102, ..., 108: the range is (100, 110).
class Spectrum5 : public ::testing::Test {
protected:
    // Calibration arguments are offset, step and the index of the offset: element 0 is at 100, so
    // element i lies at 100 + 2i and each cell spans one step up from its position.
    darr_c1DArray a = Spectrum({1, 2, 3, 4, 5}, cal_c1DArrayCal(100, 2, 0));
};

}  // namespace

TEST(Darray1D, ConstructorsAndCalibrationAccess) {
    darr_c1DArray empty;
    EXPECT_EQ(empty.NumIndices(), 0);
    // A default array is empty and carries the default calibration.
    EXPECT_TRUE(empty.Cal() == cal_c1DArrayCal::Default);

    // The fill value's type decides the element type: a short gives 16-bit signed elements.
    darr_c1DArray filled(3, pnum_cNumber(short(7)), cal_c1DArrayCal(1, 2, 3));
    EXPECT_EQ(filled.DataType(), dtyp_cDataType(dtyp_sbin16));
    EXPECT_EQ(Values(filled), (std::vector<double>{7, 7, 7}));
    ExpectCal(filled, 1, 2, 3);

    // Given only a type, the elements start as zeros.
    darr_c1DArray zeros(4, dtyp_cDataType(dtyp_complex64), cal_c1DArrayCal());
    EXPECT_EQ(zeros.DataType(), dtyp_cDataType(dtyp_complex64));
    EXPECT_EQ(Values(zeros), (std::vector<double>{0, 0, 0, 0}));
    // The bare enum value is accepted in place of a dtyp_cDataType as well.
    EXPECT_EQ(darr_c1DArray(2, dtyp_ubin16, cal_c1DArrayCal()).DataType(), dtyp_cDataType(dtyp_ubin16));

    arr_c1DNumberArray<float> typed(2, arr_ZeroFill);
    // A typed array keeps its element type, float here.
    darr_c1DArray fromTyped(typed, cal_c1DArrayCal(5, 1, 0));
    EXPECT_EQ(fromTyped.DataType(), dtyp_cDataType(dtyp_float32));
    EXPECT_EQ(fromTyped.NumIndices(), 2);

    // Changing one calibration field keeps the others and the data.
    filled.SetOffsetX(9);
    filled.SetDeltaX(0.5);
    filled.SetCalIndexX(-1);
    ExpectCal(filled, 9, 0.5, -1);
    EXPECT_EQ(Values(filled), (std::vector<double>{7, 7, 7}));

    // Assigning a number keeps the calibration.
    filled = pnum_cNumber(2.5);
    // The number's float64 type replaces the short type, and every element takes the value.
    EXPECT_EQ(filled.DataType(), dtyp_cDataType(dtyp_float64));
    EXPECT_EQ(Values(filled), (std::vector<double>{2.5, 2.5, 2.5}));
    ExpectCal(filled, 9, 0.5, -1);

    darr_c1DArray copy(filled);
    // Self-assignment must keep data and calibration intact.
    copy = copy;
    EXPECT_EQ(Values(copy), Values(filled));
    EXPECT_TRUE(copy.Cal() == filled.Cal());

    EXPECT_EQ(darr_c1DArray::DataTypeID(), static_cast<unsigned int>(obty_1DDataArrayType));
}

TEST_F(Spectrum5, RangeCoversAllElements) {
    // The range runs from the first element's position to one step past the last: 100 to 108 + 2.
    rnge_c1DRange const r = a.Range();
    EXPECT_DOUBLE_EQ(r.StartX(), 100);
    EXPECT_DOUBLE_EQ(r.EndX(), 110);
    // An empty array's range collapses to the position of index 0: offset 3 minus one step of 2 at
    // index 1 gives 1.
    rnge_c1DRange const e = darr_c1DArray(0, dtyp_cDataType(dtyp_float64), cal_c1DArrayCal(3, 2, 1)).Range();
    EXPECT_DOUBLE_EQ(e.StartX(), 1);
    EXPECT_DOUBLE_EQ(e.EndX(), 1);
}

TEST_F(Spectrum5, SelectionByIndexRangeKeepsPositions) {
    // Indices are half-open, so 2 to 4 takes elements 2 and 3; the offset's index 0 falls outside,
    // so the offset moves to the new first element at 104.
    darr_c1DArray s = a.Selection(2, 4);
    EXPECT_EQ(Values(s), (std::vector<double>{3, 4}));
    ExpectCal(s, 104, 2, 0);

    // The same positions written with the calibration index inside the range.
    darr_c1DArray b = Spectrum({1, 2, 3, 4, 5}, cal_c1DArrayCal(106, 2, 3));
    // Bounds may come in either order. Index 3, the offset's, lies inside 2..3, so the offset 106
    // stays and its index becomes 1; element 0 then lies at 106 − 2 = 104.
    darr_c1DArray t = b.Selection(4, 2);
    ExpectCal(t, 106, 2, 1);
    EXPECT_DOUBLE_EQ(t.Cal().PositionX(0), 104);

    // The Null index range selects everything and keeps the calibration unchanged.
    darr_c1DArray whole = a.Selection(rnge_c1DIndexRange::Null);
    EXPECT_EQ(Values(whole), Values(a));
    EXPECT_TRUE(whole.Cal() == a.Cal());
}

TEST_F(Spectrum5, SelectionByPhysicalRangeInside) {
    // Touching takes every cell that meets 103..107: [102,104), [104,106) and [106,108).
    darr_c1DArray s = a.Selection(103, 107, rnge_Touching);
    EXPECT_EQ(Values(s), (std::vector<double>{2, 3, 4}));
    EXPECT_DOUBLE_EQ(s.Cal().PositionX(0), 102);

    // CenterInside takes only cells whose centre lies inside: 105 does, while the centres 103 and
    // 107 on the ends do not.
    darr_c1DArray c = a.Selection(103, 107, rnge_CenterInside);
    EXPECT_EQ(Values(c), (std::vector<double>{3}));
    EXPECT_DOUBLE_EQ(c.Cal().PositionX(0), 104);

    // The own range, and Null, give copies.
    EXPECT_EQ(Values(a.Selection(a.Range(), rnge_Inside)), Values(a));
    darr_c1DArray n = a.Selection(rnge_c1DRange::Null, rnge_Inside);
    EXPECT_EQ(Values(n), Values(a));
    EXPECT_TRUE(n.Cal() == a.Cal());
}

TEST_F(Spectrum5, SelectionBeyondEitherEndPadsWithZeros) {
    // One case per range: the expected values and where the result's first element lies.
    struct Case {
        double start, end;
        std::vector<double> values;
        double first;  // position of the result's element 0
    };
    // Cells keep the array's grid of 100 + 2i beyond the data, so 97..113 starts at the cell from
    // 96 and ends at the cell from 112: nine cells, two zeros on each side. A range ending on a
    // cell boundary, as 104 does, leaves that cell out.
    Case const cases[] = {
        {96, 104, {0, 0, 1, 2}, 96},                        // below the data
        {106, 114, {4, 5, 0, 0}, 106},                      // above the data
        {97, 113, {0, 0, 1, 2, 3, 4, 5, 0, 0}, 96},         // both ends
        {120, 124, {0, 0}, 120},                            // wholly outside
    };
    for (Case const& c : cases) {
        // Cells outside the data are zeros; the step and element type stay those of the source.
        darr_c1DArray s = a.Selection(c.start, c.end, rnge_Touching);
        EXPECT_EQ(Values(s), c.values) << c.start << ".." << c.end;
        EXPECT_DOUBLE_EQ(s.Cal().PositionX(0), c.first) << c.start << ".." << c.end;
        EXPECT_DOUBLE_EQ(s.DeltaX(), 2);
        EXPECT_EQ(s.DataType(), a.DataType());
    }
    // A range holding the offset keeps it and moves the calibration index.
    ExpectCal(a.Selection(96, 104, rnge_Touching), 100, 2, 2);
    // 106..114 does not hold 100, so the offset moves to the first element at 106 with index 0.
    // 96..104 holds it, at index 2 (96 + 2 × 2).
    ExpectCal(a.Selection(106, 114, rnge_Touching), 106, 2, 0);
}

TEST_F(Spectrum5, ValueAtPositions) {
    // Without interpolation a position picks the cell it falls in: 103 is in [102,104), element 1,
    // value 2, returned as float64 like the elements.
    EXPECT_DOUBLE_EQ(a.Value(103.0).Value(), 2);
    EXPECT_EQ(a.Value(103.0).DataType(), dtyp_cDataType(dtyp_float64));
    // Linear interpolation runs between element positions. 103 lies halfway from 102 (value 2) to
    // 104 (value 3), giving 2.5; 102.5 lies a quarter of the way, giving 2.25.
    EXPECT_DOUBLE_EQ(a.Value(103.0, darr_LinearInterpolation).Value(), 2.5);
    EXPECT_DOUBLE_EQ(a.Value(102.5, darr_LinearInterpolation).Value(), 2.25);
    // The upper end of the range gives the last element in either mode.
    EXPECT_DOUBLE_EQ(a.Value(110.0).Value(), 5);
    EXPECT_DOUBLE_EQ(a.Value(110.0, darr_LinearInterpolation).Value(), 5);
    // Past the last element's position 108 there is no right neighbour, so 109 gives element 4
    // unchanged.
    EXPECT_DOUBLE_EQ(a.Value(109.0, darr_LinearInterpolation).Value(), 5);
    // Outside: a zero of the element type.
    EXPECT_EQ(a.Value(111.0).DataType(), dtyp_cDataType(dtyp_float64));
    // 111 is past the end and 99 below the start.
    EXPECT_DOUBLE_EQ(a.Value(111.0).Value(), 0);
    EXPECT_DOUBLE_EQ(a.Value(99.0, darr_LinearInterpolation).Value(), 0);
    // Any mode other than 0 interpolates.
    EXPECT_DOUBLE_EQ(a.Value(103.0, static_cast<darr_eInterpolation>(7)).Value(), 2.5);
}

TEST(Darray1D, InterpolationAtAnElementKeepsItsType) {
    // Three shorts at positions 0, 1 and 2, all 4, with element 1 then set to 8.
    darr_c1DArray a(3, pnum_cNumber(short(4)), cal_c1DArrayCal(0, 1, 0));
    a.SetValue(pnum_cNumber(short(8)), 1);
    // At an element's own position, interpolation returns that element in its own type.
    pnum_cNumber at = a.Value(1.0, darr_LinearInterpolation);
    EXPECT_EQ(at.DataType(), dtyp_cDataType(dtyp_sbin16));
    EXPECT_DOUBLE_EQ(at.Value(), 8);
    // Between elements the result is float64: 0.25 of the way from 4 to 8 is 5.
    pnum_cNumber between = a.Value(0.25, darr_LinearInterpolation);
    EXPECT_EQ(between.DataType(), dtyp_cDataType(dtyp_float64));
    EXPECT_DOUBLE_EQ(between.Value(), 5);
}

TEST(Darray1D, EmptyArrayHoldsNoPosition) {
    darr_c1DArray empty(0, dtyp_cDataType(dtyp_sbin32), cal_c1DArrayCal(2, 1, 0));
    // An empty array has no position, so even its offset gives a zero of the element type.
    pnum_cNumber v = empty.Value(2.0, darr_LinearInterpolation);
    EXPECT_EQ(v.DataType(), dtyp_cDataType(dtyp_sbin32));
    EXPECT_DOUBLE_EQ(v.Value(), 0);

    // Writing at its only position grows it to one element.
    empty.SetValue(pnum_cNumber(5), 2.0);
    ASSERT_EQ(empty.NumIndices(), 1);
    EXPECT_DOUBLE_EQ(empty.Value(0).Value(), 5);
    // The new element's position equals the offset 2, so the calibration index 0 still fits.
    EXPECT_DOUBLE_EQ(empty.Cal().PositionX(0), 2);

    darr_c1DArray other(0, dtyp_cDataType(dtyp_sbin32), cal_c1DArrayCal(2, 1, 0));
    // 4.5 falls in cell [4,5), index 2 counting from the offset 2, so zeros fill indices 0 and 1.
    other.SetValue(pnum_cNumber(5), 4.5);
    EXPECT_EQ(Values(other), (std::vector<double>{0, 0, 5}));
    EXPECT_DOUBLE_EQ(other.Cal().PositionX(0), 2);
}

TEST_F(Spectrum5, SetValueGrowsToHoldThePosition) {
    darr_c1DArray up(a);
    // 113 falls in cell [112,114), index 6; a zero fills index 5 and the range now ends at 114.
    up.SetValue(pnum_cNumber(9.0), 113.0);
    EXPECT_EQ(Values(up), (std::vector<double>{1, 2, 3, 4, 5, 0, 9}));
    EXPECT_DOUBLE_EQ(up.Range().EndX(), 114);

    darr_c1DArray end(a);
    // The upper end 110 counts as inside, so the last element is overwritten and nothing grows.
    end.SetValue(pnum_cNumber(9.0), 110.0);
    EXPECT_EQ(Values(end), (std::vector<double>{1, 2, 3, 4, 9}));

    darr_c1DArray down(a);
    // 95 falls in cell [94,96), three cells below 100. Three elements are prepended and the old
    // data keep their positions, with element 1 still at 100.
    down.SetValue(pnum_cNumber(9.0), 95.0);
    EXPECT_EQ(Values(down), (std::vector<double>{9, 0, 0, 1, 2, 3, 4, 5}));
    EXPECT_DOUBLE_EQ(down.Cal().PositionX(0), 94);
    EXPECT_DOUBLE_EQ(down.Value(100.0).Value(), 1);

    // A wider value widens the array.
    darr_c1DArray ints(3, pnum_cNumber(1), cal_c1DArrayCal(0, 1, 0));
    // 1.2 falls in cell [1,2), element 1. The elements become float64 to hold 2.5, and the others
    // keep their values.
    ints.SetValue(pnum_cNumber(2.5), 1.2);
    EXPECT_EQ(ints.DataType(), dtyp_cDataType(dtyp_float64));
    EXPECT_EQ(Values(ints), (std::vector<double>{1, 2.5, 1}));
}

TEST_F(Spectrum5, PositionsWithoutAPlace) {
    // No number, or infinitely far: nothing is written and nothing grows.
    darr_c1DArray b(a);
    // Each position is tried for writing on the copy and for reading on the original, which
    // returns zero.
    for (double x : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        b.SetValue(pnum_cNumber(9.0), x);
        EXPECT_DOUBLE_EQ(a.Value(x).Value(), 0);
    }
    EXPECT_EQ(Values(b), Values(a));
    EXPECT_TRUE(b.Cal() == a.Cal());
    // More cells than an array can hold: a size error, not an overflow.
    EXPECT_THROW((void)a.Selection(-1e12, 1e12, rnge_Touching), arr_cSizeError);
    // Growing to reach 1e12 throws the same error and leaves the data as they were.
    EXPECT_THROW(b.SetValue(pnum_cNumber(1.0), 1e12), arr_cSizeError);
    EXPECT_EQ(Values(b), Values(a));
}

TEST(Darray1D, DescendingAxis) {
    // A negative step: element 0 at 0, element 2 at -2; the data hold the
    // positions from 0 down to -3.
    darr_c1DArray a = Spectrum({1, 2, 3}, cal_c1DArrayCal(0, -1, 0));
    // With step −1, element i is at −i and its cell reaches one step further down. So −1 is
    // element 1, and −3 is the lower end, which counts as inside and gives the last element.
    EXPECT_DOUBLE_EQ(a.Value(-1.0).Value(), 2);
    // −0.5 lies halfway from element 0 (value 1) to element 1 (value 2).
    EXPECT_DOUBLE_EQ(a.Value(-0.5, darr_LinearInterpolation).Value(), 1.5);
    EXPECT_DOUBLE_EQ(a.Value(-3.0).Value(), 3);
    // 0.5 lies above element 0, outside the data.
    EXPECT_DOUBLE_EQ(a.Value(0.5).Value(), 0);
    // −2.5 falls in element 2's cell, which runs from −2 down to −3.
    a.SetValue(pnum_cNumber(9.0), -2.5);
    EXPECT_EQ(Values(a), (std::vector<double>{1, 2, 9}));
    // Growing is defined for ascending axes only: an error, the data kept.
    EXPECT_THROW(a.SetValue(pnum_cNumber(9.0), 1.0), expt_cProgramException);
    EXPECT_EQ(Values(a), (std::vector<double>{1, 2, 9}));
}

TEST(Darray1D, SetPastesAtThePhysicalPlace) {
    darr_c1DArray a = Spectrum({0, 0, 0, 0, 0, 0}, cal_c1DArrayCal(0, 1, 0));
    // The pasted spectrum's positions 2 and 3 match indices 2 and 3 here.
    a.Set(Spectrum({7, 8}, cal_c1DArrayCal(2, 1, 0)));
    EXPECT_EQ(Values(a), (std::vector<double>{0, 0, 7, 8, 0, 0}));

    // Another step: rescaled to this step first (elements 0 and 2 of the
    // pasted spectrum are picked).
    darr_c1DArray b = Spectrum({0, 0, 0, 0, 0, 0}, cal_c1DArrayCal(0, 1, 0));
    // The pasted elements lie at 1, 1.5, 2 and 2.5. At step 1 only those at 1 and 2 remain, values
    // 1 and 3, written at indices 1 and 2, and this array's calibration stays as it was.
    b.Set(Spectrum({1, 2, 3, 4}, cal_c1DArrayCal(1, 0.5, 0)));
    EXPECT_EQ(Values(b), (std::vector<double>{0, 1, 3, 0, 0, 0}));
    EXPECT_TRUE(b.Cal() == cal_c1DArrayCal(0, 1, 0));

    // Partly outside on either side: this array grows with zeros.
    darr_c1DArray c = Spectrum({1, 1, 1}, cal_c1DArrayCal(10, 1, 0));
    // The paste covers 12..14 against 10..12 here: index 2 is overwritten and indices 3 and 4 are
    // appended.
    c.Set(Spectrum({5, 6, 7}, cal_c1DArrayCal(12, 1, 0)));
    EXPECT_EQ(Values(c), (std::vector<double>{1, 1, 5, 6, 7}));
    // A paste at 8 prepends cells for 8 and 9; 9 gets no data and stays zero.
    c.Set(Spectrum({2}, cal_c1DArrayCal(8, 1, 0)));
    EXPECT_EQ(Values(c), (std::vector<double>{2, 0, 1, 1, 5, 6, 7}));
    EXPECT_DOUBLE_EQ(c.Cal().PositionX(0), 8);

    // A wider type widens this array; an empty spectrum pastes nothing.
    darr_c1DArray d(3, pnum_cNumber(short(1)), cal_c1DArrayCal(0, 1, 0));
    // The element at 1 becomes 2.5, and the shorts 1 around it keep their value as float64.
    d.Set(darr_c1DArray(1, pnum_cNumber(2.5), cal_c1DArrayCal(1, 1, 0)));
    EXPECT_EQ(d.DataType(), dtyp_cDataType(dtyp_float64));
    EXPECT_EQ(Values(d), (std::vector<double>{1, 2.5, 1}));
    // An empty source with a far offset neither writes nor grows.
    d.Set(darr_c1DArray(0, dtyp_cDataType(dtyp_float64), cal_c1DArrayCal(50, 1, 0)));
    EXPECT_EQ(Values(d), (std::vector<double>{1, 2.5, 1}));

    // Into an empty array.
    darr_c1DArray e(0, dtyp_cDataType(dtyp_float64), cal_c1DArrayCal(0, 1, 0));
    // Positions 2 and 3 lie past the empty array's offset 0, so it grows to four elements with
    // zeros at 0 and 1.
    e.Set(Spectrum({3, 4}, cal_c1DArrayCal(2, 1, 0)));
    EXPECT_EQ(Values(e), (std::vector<double>{0, 0, 3, 4}));
}

TEST_F(Spectrum5, MoveAndOffset) {
    // Move returns a shifted copy, so the original's range still starts at 100.
    darr_c1DArray moved = a.Move(5);
    EXPECT_DOUBLE_EQ(moved.Range().StartX(), 105);
    EXPECT_DOUBLE_EQ(a.Range().StartX(), 100);
    // OffsetX(other) is this array's shift relative to the other, so the sign flips with the
    // order.
    EXPECT_DOUBLE_EQ(moved.OffsetX(a), 5);
    EXPECT_DOUBLE_EQ(a.OffsetX(moved), -5);
    EXPECT_EQ(Values(moved), Values(a));
}

TEST(Darray1D, ConvertKeepsTheCalibration) {
    darr_c1DArray a = Spectrum({3, -7}, cal_c1DArrayCal(0.1, 0.3, -7));
    // Conversion to 16-bit integers keeps the values 3 and −7 and the calibration with its
    // negative index.
    darr_c1DArray c = conv_Convert(a, dtyp_cDataType(dtyp_sbin16), conv_Real);
    EXPECT_EQ(c.DataType(), dtyp_cDataType(dtyp_sbin16));
    EXPECT_EQ(Values(c), (std::vector<double>{3, -7}));
    EXPECT_TRUE(c.Cal() == a.Cal());

    darr_c1DArray empty(0, dtyp_cDataType(dtyp_ubin16), cal_c1DArrayCal(1, 2, 3));
    // An empty array comes back with its old type ubin16, not the requested float64, and with its
    // calibration.
    darr_c1DArray e = conv_Convert(empty, dtyp_cDataType(dtyp_float64), conv_Real);
    EXPECT_EQ(e.DataType(), dtyp_cDataType(dtyp_ubin16));
    EXPECT_TRUE(e.Cal() == empty.Cal());
}

// ---- byte forms --------------------------------------------------------------

namespace {

// Appends the n bytes of a value in little-endian order; n must not exceed the 8-byte buffer.
void PutLE(std::vector<unsigned char>& out, void const* value, std::size_t n) {
    unsigned char bytes[8];
    std::memcpy(bytes, value, n);
    // The test host may be big-endian; the expected bytes are little-endian.
    std::uint16_t const probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    // On a big-endian host the low-order byte of probe is stored second, so the first byte reads 0
    // and the bytes are reversed.
    if (first == 0) {
        for (std::size_t i = 0; i < n / 2; ++i) std::swap(bytes[i], bytes[n - 1 - i]);
    }
    out.insert(out.end(), bytes, bytes + n);
}

template <class T>
void Put(std::vector<unsigned char>& out, T value) {
    // sizeof(T) is the byte count, so T must be at most 8 bytes wide.
    PutLE(out, &value, sizeof(T));
}

}  // namespace

TEST(Darray1D, ByteFormIsCalibrationThenNumberArray) {
    std::vector<short> const data{1, -2, 300};
    // The offset 100.5, the negative step −0.25 and the index 7 each appear unchanged in the byte
    // form.
    darr_c1DArray a(parr_c1DNumberArray(3, dtyp_cDataType(dtyp_sbin16), data.data()), cal_c1DArrayCal(100.5, -0.25, 7));
    bstr_cMemory_ostream os;
    ASSERT_TRUE(a.Write(os));

    // Expected layout: offset (8 bytes), step (8), calibration index (4), element type code (2),
    // count (4), then each 16-bit element, so the header ends at byte 26.
    std::vector<unsigned char> expected;
    Put<double>(expected, 100.5);
    Put<double>(expected, -0.25);
    Put<std::int32_t>(expected, 7);
    Put<std::uint16_t>(expected, 5);
    Put<std::int32_t>(expected, 3);
    for (short s : data) Put<std::int16_t>(expected, s);
    EXPECT_EQ(os.Bytes(), expected);

    darr_c1DArray back;
    // Read parses the same bytes back into a default array.
    bstr_cMemory_istream is(os.Bytes());
    ASSERT_TRUE(back.Read(is));
    EXPECT_EQ(back.DataType(), dtyp_cDataType(dtyp_sbin16));
    EXPECT_EQ(Values(back), (std::vector<double>{1, -2, 300}));
    EXPECT_TRUE(back.Cal() == a.Cal());
}

TEST(Darray1D, ByteFormReadsEveryElementType) {
    // Codes 1 to 10 are each read as an element type and round-trip with that type and the values
    // 3.
    for (int code = 1; code <= 10; ++code) {
        dtyp_cDataType const type(static_cast<dtyp_eDataType>(code));
        // 3.0 converted to each type, two elements each.
        darr_c1DArray a(2, pnum_cNumber(3.0, type), cal_c1DArrayCal(1, 2, 3));
        bstr_cMemory_ostream os;
        ASSERT_TRUE(a.Write(os));
        darr_c1DArray back;
        bstr_cMemory_istream is(os.Bytes());
        ASSERT_TRUE(back.Read(is)) << code;
        EXPECT_EQ(back.DataType(), type);
        EXPECT_EQ(Values(back), (std::vector<double>{3, 3}));
    }
}

TEST(Darray1D, ByteFormFailureLeavesTheArrayUnchanged) {
    darr_c1DArray a = Spectrum({1, 2, 3}, cal_c1DArrayCal(4, 5, 6));
    bstr_cMemory_ostream os;
    ASSERT_TRUE(a.Write(os));
    // By the layout above, the calibration takes bytes 0..19, the type code 20..21 and the count
    // 22..25, and the float64 elements start at 26.
    std::vector<unsigned char> const bytes = os.Bytes();

    // Each failing read must leave this one-element array and its calibration untouched.
    darr_c1DArray const before = Spectrum({9}, cal_c1DArrayCal(-1, 1, 0));
    // Cut inside the calibration, inside the number array header and inside
    // the elements; a bad type code.
    std::vector<std::vector<unsigned char>> bad;
    // Cut 10 falls within the step, 23 within the count, and the last cut within the final
    // element.
    for (std::size_t cut : {std::size_t(10), std::size_t(23), bytes.size() - 1}) {
        bad.emplace_back(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    }
    std::vector<unsigned char> badType = bytes;
    // Code 11 is refused by Read, unlike codes 1 to 10 above.
    badType[20] = 11;
    bad.push_back(badType);
    for (auto const& b : bad) {
        darr_c1DArray target(before);
        bstr_cMemory_istream is(b);
        // Every bad form fails and keeps the target's single element 9 and its calibration (−1, 1,
        // 0).
        EXPECT_FALSE(target.Read(is));
        EXPECT_EQ(Values(target), (std::vector<double>{9}));
        ExpectCal(target, -1, 1, 0);
        // Only the unknown type code leaves the stream good.
        EXPECT_EQ(is.Good(), &b == &bad.back());
    }
    // A count beyond the bytes that follow fails the stream too.
    std::vector<unsigned char> lying = bytes;
    lying[24] = 0x10;  // the count (bytes 22..25) becomes 2^20 + 3
    // The stream runs out before 2^20 + 3 elements are read, so the stream fails and the target
    // stays as before.
    darr_c1DArray target(before);
    bstr_cMemory_istream is(lying);
    EXPECT_FALSE(target.Read(is));
    EXPECT_FALSE(is.Good());
    EXPECT_EQ(Values(target), Values(before));
    EXPECT_TRUE(target.Cal() == before.Cal());
}

// ---- tagged forms --------------------------------------------------------------

namespace {

// Writes the array as a tagged binary object into memory and reads it back into a default array.
// *ok is true only when both steps succeed, and the array read is returned either way.
darr_c1DArray BinaryRoundTrip(darr_c1DArray const& a, bool* ok) {
    bstr_cMemory_ostream bytes;
    tgio_cBinary_ostream os(bytes);
    *ok = os.Write(a);
    darr_c1DArray back;
    bstr_cMemory_istream in(bytes.Bytes());
    tgio_cBinary_istream is(in);
    *ok = *ok && is.Read(back);
    return back;
}

// An object of the calibrated array's type holding chosen items.
class Handmade : public tgio_cTaggedStreamObject {
public:
    // When false, the data item is left out.
    bool withData = true;
    // When true, the data item holds doubles and the type item follows it instead of preceding it.
    bool typeAfterData = false;
    // The element type code written in the type item.
    unsigned char type = dtyp_sbin32;

    // Claiming the calibrated array's object type makes the tagged reader parse these items into a
    // darr_c1DArray.
    tgio_cObjectType const& ObjectType() const override { return darr_c1DArray::_ObjectType; }
    type_cBoolean Write(tgio_cBinary_ostream& os) const override {
        // The data item holds elements of the type announced before it, or
        // 8-byte floats when no type comes first.
        arr_c1DNumberArray<int> ints(2, arr_ZeroFill);
        // The data are 1 and −3 in either form.
        ints.SetValue(0, 1);
        ints.SetValue(1, -3);
        arr_c1DNumberArray<double> doubles(2, arr_ZeroFill);
        doubles.SetValue(0, 1.0);
        doubles.SetValue(1, -3.0);
        tgio_cStreamObject const& data = typeAfterData ? static_cast<tgio_cStreamObject const&>(doubles) : ints;
        bool ok = true;
        if (!typeAfterData) ok = ok && os.Write(type, parr_DataTypeTag);
        if (withData) ok = ok && os.Write(data, parr_DataTag);
        if (typeAfterData) ok = ok && os.Write(type, parr_DataTypeTag);
        ok = ok && os.Write(3.5, 0x7777);  // an item nobody knows
        // The calibration item comes last, after the unknown one.
        return ok && os.Write(cal_c1DArrayCal(2, 3, 4), darr_CalibrationTag);
    }
};

// Writes h as a tagged binary object and reads it into the given array; returns whether the read
// succeeded.
bool ReadHandmade(Handmade const& h, darr_c1DArray& into) {
    bstr_cMemory_ostream bytes;
    tgio_cBinary_ostream os(bytes);
    EXPECT_TRUE(os.Write(h));
    bstr_cMemory_istream in(bytes.Bytes());
    tgio_cBinary_istream is(in);
    return is.Read(into);
}

}  // namespace

TEST(Darray1D, TaggedFormsRoundTrip) {
    darr_c1DArray a(parr_c1DNumberArray(3, dtyp_cDataType(dtyp_complex64), nullptr), cal_c1DArrayCal(1.25, -0.5, 3));
    // Three complex64 elements, with element 1 set to 1 + 2i.
    a.SetValue(pnum_cNumber(comp_cComplex<float>(1, 2)), 1);
    bool ok = false;
    darr_c1DArray back = BinaryRoundTrip(a, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(back.DataType(), dtyp_cDataType(dtyp_complex64));
    EXPECT_TRUE(back.Cal() == a.Cal());
    ASSERT_EQ(back.NumIndices(), 3);
    // The three complex64 elements take 24 bytes, two floats each; the binary form restores them
    // bit for bit.
    EXPECT_EQ(std::memcmp(back.Data(), a.Data(), 24), 0);

    // The tagged text form must restore the same bits.
    std::ostringstream text;
    tgio_cASCII_ostream aos(text);
    ASSERT_TRUE(aos.Write(a));
    darr_c1DArray fromText;
    std::istringstream in(text.str());
    tgio_cASCII_istream ais(in);
    ASSERT_TRUE(ais.Read(fromText));
    EXPECT_EQ(fromText.DataType(), dtyp_cDataType(dtyp_complex64));
    EXPECT_TRUE(fromText.Cal() == a.Cal());
    ASSERT_EQ(fromText.NumIndices(), 3);
    EXPECT_EQ(std::memcmp(fromText.Data(), a.Data(), 24), 0);
}

TEST(Darray1D, TaggedReadTakesTheRecordedTypeAndSkipsUnknownItems) {
    Handmade h;
    darr_c1DArray a;
    // The type item precedes the data, so the ints come back as sbin32. The unknown item 0x7777 is
    // skipped, and the calibration after it is still read.
    ASSERT_TRUE(ReadHandmade(h, a));
    EXPECT_EQ(a.DataType(), dtyp_cDataType(dtyp_sbin32));
    EXPECT_EQ(Values(a), (std::vector<double>{1, -3}));
    ExpectCal(a, 2, 3, 4);

    // A type item after the data converts the data read.
    h.typeAfterData = true;
    // The doubles 1.0 and −3.0 are converted to the sbin32 type that follows them.
    ASSERT_TRUE(ReadHandmade(h, a));
    EXPECT_EQ(a.DataType(), dtyp_cDataType(dtyp_sbin32));
    EXPECT_EQ(Values(a), (std::vector<double>{1, -3}));
}

TEST(Darray1D, TaggedReadFailureLeavesTheArrayUnchanged) {
    darr_c1DArray const before = Spectrum({9, 8}, cal_c1DArrayCal(-1, 1, 0));
    Handmade noData;
    noData.withData = false;
    Handmade badType;
    badType.typeAfterData = true;
    badType.type = 11;
    // No data item, or type code 11 after the data: both reads fail.
    for (Handmade const* h : {&noData, &badType}) {
        darr_c1DArray target(before);
        // A failed read keeps the target's values 9 and 8 and its calibration.
        EXPECT_FALSE(ReadHandmade(*h, target));
        EXPECT_EQ(Values(target), (std::vector<double>{9, 8}));
        ExpectCal(target, -1, 1, 0);
    }
}
