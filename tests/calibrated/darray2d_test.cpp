/*
 * Exercises darr_c2DArray, a two-dimensional calibrated image whose X and Y axes each have an
 * offset, a step and the index the offset belongs to. Image builds float64 images from rows and
 * Values reads them back row by row. Most tests share the Image4x3 fixture. They cover
 * construction and per-axis calibration access, the range, lines extracted as 1D arrays, value
 * lookup, selection by index and by physical rectangle with zero padding, growth on write,
 * pasting, moving and conversion. The raw byte and tagged forms are also checked, including reads
 * that fail without touching the target.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

using Grid = std::vector<std::vector<double>>;  // rows (Y) of values along X

// Rows are flattened in order, so element (x, y) sits at y × nx + x. Every row must have the first
// row's length, and no rows give a 0 × 0 image.
darr_c2DArray Image(Grid const& rows, cal_c2DArrayCal const& cal) {
    std::vector<double> flat;
    for (auto const& row : rows) flat.insert(flat.end(), row.begin(), row.end());
    int const nx = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    return darr_c2DArray(
        parr_c2DNumberArray(nx, static_cast<int>(rows.size()), dtyp_cDataType(dtyp_float64), flat.data()), cal);
}

// Walks Y in the outer loop, so the result has the same row layout as the Grid passed to Image.
Grid Values(darr_c2DArray const& a) {
    Grid g;
    for (int y = 0; y < a.NumIndicesY(); ++y) {
        g.emplace_back();
        for (int x = 0; x < a.NumIndicesX(); ++x) g.back().push_back(a.Value(x, y).Value());
    }
    return g;
}

// Every element of an extracted line as a double, in index order.
std::vector<double> Values(darr_c1DArray const& a) {
    std::vector<double> v;
    for (int i = 0; i < a.NumIndices(); ++i) v.push_back(a.Value(i).Value());
    return v;
}

// 4 × 3 elements, element (x, y) = 10 y + x + 1, offsets (10, 20), deltas
// (0.5, 2): X from 10 to 12, Y from 20 to 26.
class Image4x3 : public ::testing::Test {
protected:
    // Element X positions are 10, 10.5, 11 and 11.5, and Y positions 20, 22 and 24; each cell
    // spans one step up.
    darr_c2DArray a = Image({{1, 2, 3, 4}, {11, 12, 13, 14}, {21, 22, 23, 24}}, cal_c2DArrayCal(10, 20, 0.5, 2, 0, 0));
};

}  // namespace

TEST(Darray2D, ConstructorsAndCalibrationAccess) {
    darr_c2DArray empty;
    // NumIndices counts all elements, X times Y.
    EXPECT_EQ(empty.NumIndices(), 0);
    EXPECT_TRUE(empty.Cal() == cal_c2DArrayCal::Default);

    // The arguments after the size are offsets X and Y, steps X and Y, then indices X and Y; the
    // int 7 gives sbin32 elements.
    darr_c2DArray filled(3, 2, pnum_cNumber(7), cal_c2DArrayCal(1, 2, 3, 4, 5, 6));
    EXPECT_EQ(filled.DataType(), dtyp_cDataType(dtyp_sbin32));
    EXPECT_EQ(Values(filled), (Grid{{7, 7, 7}, {7, 7, 7}}));
    EXPECT_DOUBLE_EQ(filled.OffsetX(), 1);
    EXPECT_DOUBLE_EQ(filled.OffsetY(), 2);
    EXPECT_DOUBLE_EQ(filled.DeltaX(), 3);
    EXPECT_DOUBLE_EQ(filled.DeltaY(), 4);
    EXPECT_EQ(filled.CalIndexX(), 5);
    EXPECT_EQ(filled.CalIndexY(), 6);

    filled.SetOffsetX(-1);
    filled.SetOffsetY(-2);
    filled.SetDeltaX(0.5);
    filled.SetDeltaY(0.25);
    filled.SetCalIndexX(0);
    filled.SetCalIndexY(1);
    // Each setter changes one field and leaves the rest.
    EXPECT_TRUE(filled.Cal() == cal_c2DArrayCal(-1, -2, 0.5, 0.25, 0, 1));
    // Assigning a float number sets the type to float32 and keeps the calibration.
    filled = pnum_cNumber(1.5f);
    EXPECT_EQ(filled.DataType(), dtyp_cDataType(dtyp_float32));
    EXPECT_TRUE(filled.Cal() == cal_c2DArrayCal(-1, -2, 0.5, 0.25, 0, 1));

    // A type-only constructor zero-fills.
    darr_c2DArray zeros(2, 2, dtyp_cDataType(dtyp_ubin16), cal_c2DArrayCal());
    EXPECT_EQ(Values(zeros), (Grid{{0, 0}, {0, 0}}));
    EXPECT_EQ(darr_c2DArray(1, 2, dtyp_sbin8, cal_c2DArrayCal()).DataType(), dtyp_cDataType(dtyp_sbin8));
    arr_c2DNumberArray<double> typed(2, 3, arr_ZeroFill);
    // The typed array's second size is the Y count.
    EXPECT_EQ(darr_c2DArray(typed, cal_c2DArrayCal()).NumIndicesY(), 3);

    EXPECT_EQ(darr_c2DArray::DataTypeID(), static_cast<unsigned int>(obty_2DDataArrayType));
}

TEST_F(Image4x3, RangeIsTheUnrotatedExtent) {
    rnge_c2DRange const r = a.Range();
    // The range is kept as centre, size and angle: X 10..12 gives centre 11 and size 2, Y 20..26
    // gives centre 23 and size 6, and the angle is 0.
    EXPECT_DOUBLE_EQ(r.CenterX(), 11);
    EXPECT_DOUBLE_EQ(r.CenterY(), 23);
    EXPECT_DOUBLE_EQ(r.SizeX(), 2);
    EXPECT_DOUBLE_EQ(r.SizeY(), 6);
    EXPECT_EQ(r.Angle(), 0.0);
}

TEST_F(Image4x3, LinesCarryTheirAxis) {
    // LineAtX(1) is column x = 1 across all rows and carries the Y calibration; LineAtY(2) is row
    // 2 and carries the X calibration.
    darr_c1DArray column = a.LineAtX(1);
    EXPECT_EQ(Values(column), (std::vector<double>{2, 12, 22}));
    EXPECT_TRUE(column.Cal() == cal_c1DArrayCal(20, 2, 0));
    darr_c1DArray row = a.LineAtY(2);
    EXPECT_EQ(Values(row), (std::vector<double>{21, 22, 23, 24}));
    EXPECT_TRUE(row.Cal() == cal_c1DArrayCal(10, 0.5, 0));
}

TEST_F(Image4x3, ValueAtPositions) {
    // 10.6 is in X cell [10.5,11), index 1, and 21 in Y cell [20,22), index 0, giving element 2;
    // (11.9, 25.9) gives indices 3 and 2.
    EXPECT_DOUBLE_EQ(a.Value(10.6, 21.0).Value(), 2);
    EXPECT_DOUBLE_EQ(a.Value(11.9, 25.9).Value(), 24);
    EXPECT_DOUBLE_EQ(a.Value(12.0, 26.0).Value(), 24);  // the far corner
    // 12.5 lies past the X end 12, so a float64 zero comes back even though Y is inside.
    pnum_cNumber outside = a.Value(12.5, 20.0);
    EXPECT_EQ(outside.DataType(), dtyp_cDataType(dtyp_float64));
    EXPECT_DOUBLE_EQ(outside.Value(), 0);
    // A default image has no elements and gives zero anywhere.
    EXPECT_DOUBLE_EQ(darr_c2DArray().Value(0.0, 0.0).Value(), 0);
}

TEST_F(Image4x3, SelectionByIndexRectangle) {
    // Index corners (3, 2) and (1, 1), in either order and half-open, take X 1..2 and Y 1 only.
    darr_c2DArray s = a.Selection(3, 2, 1, 1);
    EXPECT_EQ(Values(s), (Grid{{12, 13}}));
    // The offset's index 0 falls outside, so the offset moves to the new first element: 10 + 0.5
    // in X and 20 + 2 in Y.
    EXPECT_DOUBLE_EQ(s.Cal().PositionX(0), 10.5);
    EXPECT_DOUBLE_EQ(s.Cal().PositionY(0), 22);
    EXPECT_EQ(s.CalIndexX(), 0);

    // The calibration point inside the rectangle: offsets kept.
    darr_c2DArray b = Image(Values(a), cal_c2DArrayCal(11, 22, 0.5, 2, 2, 1));
    // The rectangle X 1..2, Y 1..2 holds index (2, 1), which becomes (1, 0) relative to its
    // corner.
    darr_c2DArray t = b.Selection(1, 1, 3, 3);
    EXPECT_TRUE(t.Cal() == cal_c2DArrayCal(11, 22, 0.5, 2, 1, 0));
}

TEST_F(Image4x3, SelectionByPhysicalRectangle) {
    struct Case {
        double x0, y0, x1, y1;
        Grid values;
        double firstX, firstY;
    };
    // Cells keep the fixture's grid outside the data. Touching takes each cell meeting the
    // rectangle, and an end on a cell boundary leaves that cell out. X 9..11 thus gives the cells
    // from 9, 9.5, 10 and 10.5, two of them padding; X 9..13 gives eight cells and Y 18..28 five
    // rows.
    Case const cases[] = {
        {10.5, 22, 11.5, 26, {{12, 13}, {22, 23}}, 10.5, 22},        // inside
        {9, 20, 11, 26, {{0, 0, 1, 2}, {0, 0, 11, 12}, {0, 0, 21, 22}}, 9, 20},  // below X
        {10, 24, 12, 30, {{21, 22, 23, 24}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 10, 24},  // above Y
        {9, 18, 13, 28,
         {{0, 0, 0, 0, 0, 0, 0, 0},
          {0, 0, 1, 2, 3, 4, 0, 0},
          {0, 0, 11, 12, 13, 14, 0, 0},
          {0, 0, 21, 22, 23, 24, 0, 0},
          {0, 0, 0, 0, 0, 0, 0, 0}},
         9, 18},                                                      // beyond every side
        {20, 40, 21, 42, {{0, 0}}, 20, 40},                          // wholly outside
    };
    for (Case const& c : cases) {
        // Padding is zero, and the steps stay 0.5 and 2 in every case.
        darr_c2DArray s = a.Selection(c.x0, c.y0, c.x1, c.y1, rnge_Touching);
        EXPECT_EQ(Values(s), c.values) << c.x0 << "," << c.y0;
        EXPECT_DOUBLE_EQ(s.Cal().PositionX(0), c.firstX) << c.x0 << "," << c.y0;
        EXPECT_DOUBLE_EQ(s.Cal().PositionY(0), c.firstY) << c.x0 << "," << c.y0;
        EXPECT_DOUBLE_EQ(s.DeltaX(), 0.5);
        EXPECT_DOUBLE_EQ(s.DeltaY(), 2);
    }
    // The own range gives a copy.
    EXPECT_EQ(Values(a.Selection(a.Range(), rnge_Inside)), Values(a));
    // Null selects the whole image as well.
    EXPECT_EQ(Values(a.Selection(rnge_c2DRange::Null, rnge_Inside)), Values(a));
}

TEST_F(Image4x3, RotatedRectangleCannotBeSelected) {
    // Centre (11, 23), size (1, 2), angle 0.1.
    rnge_c2DRange const rotated(11, 23, 1, 2, 0.1);
    // A rotated rectangle must raise the program exception kind, not the user one; the test also
    // checks where it was raised.
    try {
        (void)a.Selection(rotated, rnge_Touching);
        FAIL() << "no exception";
    } catch (expt_cUserException const&) {
        FAIL() << "a user exception";
    } catch (expt_cProgramException const& e) {
        EXPECT_STREQ(e.File(), "DataStorage/darray2d");
        EXPECT_EQ(e.Line(), 217);
    }
    // With angle 0 the same rectangle is X 10.5..11.5 and Y 22..24, which takes cells (1, 1) and
    // (2, 1).
    darr_c2DArray s = a.Selection(rnge_c2DRange(11, 23, 1, 2, 0.0), rnge_Touching);
    EXPECT_EQ(Values(s), (Grid{{12, 13}}));
}

TEST_F(Image4x3, SetValueGrowsTheImage) {
    darr_c2DArray g(a);
    // Growth stops once the position is in range, the upper end counting as inside. X 13 is the
    // end of six columns (10 + 6 × 0.5), and Y 27 needs a fourth row ending at 28. So the value
    // lands at (5, 3) and the other new cells are zero.
    g.SetValue(pnum_cNumber(9.0), 13.0, 27.0);
    ASSERT_EQ(g.NumIndicesX(), 6);
    ASSERT_EQ(g.NumIndicesY(), 4);
    EXPECT_DOUBLE_EQ(g.Value(5, 3).Value(), 9);
    EXPECT_DOUBLE_EQ(g.Value(3, 2).Value(), 24);
    EXPECT_DOUBLE_EQ(g.Value(4, 3).Value(), 0);

    darr_c2DArray below(a);
    // 9.5 adds one column below 10, and 19 adds one row below 20, starting at 18; the old data
    // shift to (1, 1).
    below.SetValue(pnum_cNumber(9.0), 9.5, 19.0);
    EXPECT_EQ(Values(below), (Grid{{9, 0, 0, 0, 0}, {0, 1, 2, 3, 4}, {0, 11, 12, 13, 14}, {0, 21, 22, 23, 24}}));
    EXPECT_DOUBLE_EQ(below.Cal().PositionX(0), 9.5);
    EXPECT_DOUBLE_EQ(below.Cal().PositionY(0), 18);

    darr_c2DArray inside(a);
    inside.SetValue(pnum_cNumber(9.0), 12.0, 26.0);  // the far corner: no growth
    EXPECT_EQ(inside.NumIndices(), 12);
    EXPECT_DOUBLE_EQ(inside.Value(3, 2).Value(), 9);

    darr_c2DArray empty;
    // A default image grows to one element at (0, 0) under its default calibration.
    empty.SetValue(pnum_cNumber(4), 0.0, 0.0);
    EXPECT_EQ(Values(empty), (Grid{{4}}));
}

TEST_F(Image4x3, PositionsWithoutAPlace) {
    darr_c2DArray b(a);
    // NaN in X or infinity in Y leaves the image untouched.
    b.SetValue(pnum_cNumber(9.0), std::nan(""), 21.0);
    b.SetValue(pnum_cNumber(9.0), 10.5, HUGE_VAL);
    EXPECT_EQ(Values(b), Values(a));
    // About 4e6 × 1e6 cells at steps 0.5 and 2 are more than an array can hold, so arr_cSizeError
    // is thrown.
    EXPECT_THROW((void)a.Selection(-1e6, -1e6, 1e6, 1e6, rnge_Touching), arr_cSizeError);
}

TEST(Darray2D, SetPastesAtThePhysicalPlace) {
    darr_c2DArray a(4, 4, dtyp_cDataType(dtyp_float64), cal_c2DArrayCal(0, 0, 1, 1, 0, 0));
    // Only delta Y differs: rows 0 and 2 of the pasted image are picked.
    a.Set(Image({{1, 2}, {3, 4}, {5, 6}, {7, 8}}, cal_c2DArrayCal(1, 1, 1, 0.5, 0, 0)));
    // The kept rows at Y 1 and 2 and the columns at X 1 and 2 land inside the 4 × 4 zeros.
    EXPECT_EQ(Values(a), (Grid{{0, 0, 0, 0}, {0, 1, 2, 0}, {0, 5, 6, 0}, {0, 0, 0, 0}}));

    // Partly outside: this image grows with zeros.
    darr_c2DArray b(2, 2, dtyp_cDataType(dtyp_float64), cal_c2DArrayCal(0, 0, 1, 1, 0, 0));
    // The row at Y −1 lies below the data and X 2 lies past it, so one row and one column are
    // added; the pasted values end up in the new row 0.
    b.Set(Image({{1, 2}}, cal_c2DArrayCal(1, -1, 1, 1, 0, 0)));
    EXPECT_EQ(Values(b), (Grid{{0, 1, 2}, {0, 0, 0}, {0, 0, 0}}));
    EXPECT_DOUBLE_EQ(b.Cal().PositionY(0), -1);

    // A wider type widens; an empty image pastes nothing.
    darr_c2DArray c(2, 1, pnum_cNumber(short(1)), cal_c2DArrayCal());
    // A float64 element at X 1 widens the short image, and its other element keeps 1.
    c.Set(darr_c2DArray(1, 1, pnum_cNumber(2.5), cal_c2DArrayCal(1, 0, 1, 1, 0, 0)));
    EXPECT_EQ(c.DataType(), dtyp_cDataType(dtyp_float64));
    EXPECT_EQ(Values(c), (Grid{{1, 2.5}}));
    // Pasting a default, empty image changes nothing.
    c.Set(darr_c2DArray());
    EXPECT_EQ(Values(c), (Grid{{1, 2.5}}));
}

TEST_F(Image4x3, MoveOffsetsAndConvert) {
    // Move shifts a copy by (1, −2). OffsetX and OffsetY against the original give those amounts,
    // and the original still starts at 10.
    darr_c2DArray moved = a.Move(1, -2);
    EXPECT_DOUBLE_EQ(moved.OffsetX(a), 1);
    EXPECT_DOUBLE_EQ(moved.OffsetY(a), -2);
    EXPECT_DOUBLE_EQ(a.Range().Left(), 10);
    EXPECT_EQ(Values(moved), Values(a));

    // complex128 holds the real values exactly, and the calibration is kept.
    darr_c2DArray c = conv_Convert(a, dtyp_cDataType(dtyp_complex128), conv_Real);
    EXPECT_EQ(c.DataType(), dtyp_cDataType(dtyp_complex128));
    EXPECT_EQ(Values(c), Values(a));
    EXPECT_TRUE(c.Cal() == a.Cal());
    // An empty image keeps its default type rather than float32.
    darr_c2DArray e = conv_Convert(darr_c2DArray(), dtyp_cDataType(dtyp_float32), conv_Real);
    EXPECT_EQ(e.DataType(), darr_c2DArray().DataType());
}

// ---- streams -------------------------------------------------------------------

namespace {

// Appends a value's bytes little-endian; on a big-endian host the probe's first byte is 0 and the
// bytes are reversed.
template <class T>
void Put(std::vector<unsigned char>& out, T value) {
    unsigned char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    std::uint16_t const probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    if (first == 0) {
        for (std::size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
    }
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

}  // namespace

TEST(Darray2D, ByteFormIsBothCalibrationsThenNumberArray) {
    std::vector<std::uint8_t> const data{1, 2, 3, 4, 5, 6};
    darr_c2DArray a(parr_c2DNumberArray(3, 2, dtyp_cDataType(dtyp_ubin8), data.data()),
                    cal_c2DArrayCal(1.5, -2.5, 0.125, 4, -3, 9));
    bstr_cMemory_ostream os;
    ASSERT_TRUE(a.Write(os));

    // The X calibration (offset, step, index: 20 bytes) comes first, then Y, 40 bytes in all. Then
    // follow the type code (2), the X count (4) and the Y count (4), so the elements start at byte
    // 50.
    std::vector<unsigned char> expected;
    Put<double>(expected, 1.5);
    Put<double>(expected, 0.125);
    Put<std::int32_t>(expected, -3);
    Put<double>(expected, -2.5);
    Put<double>(expected, 4);
    Put<std::int32_t>(expected, 9);
    ASSERT_EQ(expected.size(), 40u);
    Put<std::uint16_t>(expected, 1);
    Put<std::int32_t>(expected, 3);
    Put<std::int32_t>(expected, 2);
    // ubin8 elements are single bytes, row by row.
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(os.Bytes(), expected);

    darr_c2DArray back;
    bstr_cMemory_istream is(os.Bytes());
    ASSERT_TRUE(back.Read(is));
    EXPECT_EQ(Values(back), Values(a));
    EXPECT_EQ(back.DataType(), dtyp_cDataType(dtyp_ubin8));
    EXPECT_TRUE(back.Cal() == a.Cal());

    // Any cut leaves the target as it was.
    darr_c2DArray const before(1, 1, pnum_cNumber(5), cal_c2DArrayCal(7, 7, 1, 1, 0, 0));
    // Cuts at 0, inside the Y calibration (30), inside the X count (45) and inside the last
    // element all fail the stream.
    for (std::size_t cut : {std::size_t(0), std::size_t(30), std::size_t(45), expected.size() - 1}) {
        darr_c2DArray target(before);
        // The stream sees only the first cut bytes.
        bstr_cMemory_istream in(expected.data(), cut);
        EXPECT_FALSE(target.Read(in)) << cut;
        EXPECT_FALSE(in.Good()) << cut;
        EXPECT_EQ(Values(target), (Grid{{5}}));
        EXPECT_TRUE(target.Cal() == cal_c2DArrayCal(7, 7, 1, 1, 0, 0));
    }
    // Sizes claiming more elements than follow fail the stream as well;
    // an unknown type code is refused with the stream good.
    std::vector<unsigned char> lying = expected;
    lying[48] = 0x01;  // numY (bytes 46..49) grows by 2^16
    std::vector<unsigned char> badType = expected;
    badType[40] = 11;
    // Each pair holds the bytes and whether the stream should fail: the lying count does, while
    // type code 11 at byte 40 does not.
    for (auto const& [bytes, fails] : {std::pair{lying, true}, std::pair{badType, false}}) {
        darr_c2DArray target(before);
        bstr_cMemory_istream in(bytes);
        EXPECT_FALSE(target.Read(in));
        EXPECT_EQ(in.Good(), !fails);
        EXPECT_EQ(Values(target), (Grid{{5}}));
        EXPECT_TRUE(target.Cal() == cal_c2DArrayCal(7, 7, 1, 1, 0, 0));
    }
}

TEST_F(Image4x3, TaggedFormsRoundTrip) {
    // The tagged forms are written from a 16-bit copy, and both reads must return that type.
    darr_c2DArray source = conv_Convert(a, dtyp_cDataType(dtyp_sbin16), conv_Real);
    bstr_cMemory_ostream bytes;
    tgio_cBinary_ostream os(bytes);
    ASSERT_TRUE(os.Write(source));
    darr_c2DArray back;
    bstr_cMemory_istream in(bytes.Bytes());
    tgio_cBinary_istream is(in);
    ASSERT_TRUE(is.Read(back));
    EXPECT_EQ(back.DataType(), dtyp_cDataType(dtyp_sbin16));
    EXPECT_EQ(Values(back), Values(a));
    EXPECT_TRUE(back.Cal() == a.Cal());

    std::ostringstream text;
    tgio_cASCII_ostream aos(text);
    ASSERT_TRUE(aos.Write(source));
    darr_c2DArray fromText;
    std::istringstream tin(text.str());
    tgio_cASCII_istream ais(tin);
    ASSERT_TRUE(ais.Read(fromText));
    EXPECT_EQ(fromText.DataType(), dtyp_cDataType(dtyp_sbin16));
    EXPECT_EQ(Values(fromText), Values(a));
    EXPECT_TRUE(fromText.Cal() == a.Cal());

    // A calibrated image object without a data item fails the read.
    class CalibrationOnly : public tgio_cTaggedStreamObject {
    public:
        tgio_cObjectType const& ObjectType() const override { return darr_c2DArray::_ObjectType; }
        // Writes only a calibration item, under the 2D image object type.
        type_cBoolean Write(tgio_cBinary_ostream& o) const override {
            return o.Write(cal_c2DArrayCal(1, 2, 3, 4, 5, 6), darr_CalibrationTag);
        }
    };
    bstr_cMemory_ostream onlyCal;
    tgio_cBinary_ostream calOut(onlyCal);
    ASSERT_TRUE(calOut.Write(CalibrationOnly()));
    darr_c2DArray target(a);
    bstr_cMemory_istream calBytes(onlyCal.Bytes());
    tgio_cBinary_istream calIn(calBytes);
    // The read fails, and the target keeps the fixture's values and calibration.
    EXPECT_FALSE(calIn.Read(target));
    EXPECT_EQ(Values(target), Values(a));
    EXPECT_TRUE(target.Cal() == a.Cal());
}
