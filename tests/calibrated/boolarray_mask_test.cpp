/*
 * Tests the 1D and 2D boolean masks: construction, copying, filling, selection with recalibration,
 * pasting with SetSelection, calibrated ranges, the extent-and-step comparison, binary and text
 * streaming, and conversion to one-byte unsigned data. The helpers build a mask from a vector of
 * bits and read it back as plain vectors, so each expectation compares ordinary
 * `std::vector<bool>` values. Copies share storage until one is written, so several tests check
 * the source after writing a copy. Index ranges are half-open: `Selection(3, 6)` takes elements 3,
 * 4 and 5.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

// Every element starts false and is then set one by one, so the mask's fill value is false.
// Selections beyond its ends therefore read false, as the fill-value test relies on.
barr_c1DBoolArray Mask1D(std::vector<bool> const& bits, cal_c1DArrayCal const& cal = cal_c1DArrayCal()) {
    barr_c1DBoolArray mask(static_cast<int>(bits.size()), type_cBoolean(false), cal);
    for (int i = 0; i < static_cast<int>(bits.size()); ++i) mask.SetValue(i, type_cBoolean(bits[i]));
    return mask;
}

// Walks the indices through `operator[]`, so an empty mask gives an empty vector without touching
// `Data()`, which throws on an empty mask.
std::vector<bool> Bits(barr_c1DBoolArray const& mask) {
    std::vector<bool> out;
    for (int i = 0; i < mask.NumIndices(); ++i) out.push_back(mask[i]);
    return out;
}

// Row y of a 2D mask as bits.
std::vector<bool> Row(barr_c2DBoolArray const& mask, int y) {
    // `mask(x, y)` takes X first; fixing y and running x reads one row from left to right.
    std::vector<bool> out;
    for (int x = 0; x < mask.NumIndicesX(); ++x) out.push_back(mask(x, y));
    return out;
}

// Compares the three parts separately, so a failure names the part that differs rather than a
// whole calibration.
void ExpectCal(cal_c1DArrayCal const& cal, double offset, double delta, int calIndex) {
    EXPECT_DOUBLE_EQ(cal.OffsetX(), offset);
    EXPECT_DOUBLE_EQ(cal.DeltaX(), delta);
    EXPECT_EQ(cal.CalIndexX(), calIndex);
}

}  // namespace

// ---- 1D ----------------------------------------------------------------------

TEST(BoolMask1D, ConstructionAndFill) {
    // A default mask has two false elements and a calibration with offset 0, step 1 and
    // calibration index 0.
    barr_c1DBoolArray const def;
    EXPECT_EQ(def.NumIndices(), 2);
    EXPECT_EQ(def.NumIndicesX(), 2);
    EXPECT_FALSE(def[0]);
    EXPECT_FALSE(def[1]);
    EXPECT_FALSE(def.FillValue());
    EXPECT_TRUE(def.Cal() == cal_c1DArrayCal(0.0, 1.0, 0));

    cal_c1DArrayCal const cal(5.0, 0.5, 2);
    barr_c1DBoolArray const on(4, type_cBoolean(true), cal);
    EXPECT_EQ(Bits(on), (std::vector<bool>{true, true, true, true}));
    EXPECT_TRUE(on.FillValue());
    EXPECT_TRUE(on.Cal() == cal);

    // The wrapping constructor adopts the number array's storage rather than copying it, and then
    // applies the given calibration.
    arr_c1DNumberArray<type_cBoolean> raw(3);
    raw.SetValue(1, type_cBoolean(true));
    barr_c1DBoolArray const wrapped(raw, cal);
    EXPECT_TRUE(wrapped.SharesStorageWith(raw));
    EXPECT_EQ(Bits(wrapped), (std::vector<bool>{false, true, false}));

    // A negative count is a size error, unlike the index errors thrown for empty selections.
    EXPECT_THROW(barr_c1DBoolArray(-1), arr_cSizeError);
}

TEST(BoolMask1D, CopiesAreIndependentValues) {
    barr_c1DBoolArray a = Mask1D({true, false, true}, cal_c1DArrayCal(1.0, 2.0, 0));
    // The copy shares storage with `a` until written; setting an element and the calibration on
    // `b` must leave `a` untouched.
    barr_c1DBoolArray b(a);
    b.SetValue(0, type_cBoolean(false));
    b.SetCal(cal_c1DArrayCal(7.0, 1.0, 0));
    EXPECT_EQ(Bits(a), (std::vector<bool>{true, false, true}));
    EXPECT_DOUBLE_EQ(a.OffsetX(), 1.0);

    barr_c1DBoolArray c;
    c = a;
    EXPECT_EQ(Bits(c), Bits(a));
    EXPECT_TRUE(c.Cal() == a.Cal());
    // Self-assignment through a const reference must keep both the bits and the calibration.
    barr_c1DBoolArray const& self = c;
    c = self;
    EXPECT_EQ(Bits(c), (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(c.Cal() == a.Cal());

    c = type_cBoolean(true);  // fill value and every element; calibration stays
    EXPECT_EQ(Bits(c), (std::vector<bool>{true, true, true}));
    EXPECT_TRUE(c.FillValue());
    EXPECT_TRUE(c.Cal() == a.Cal());
    EXPECT_EQ(Bits(a), (std::vector<bool>{true, false, true}));
}

TEST(BoolMask1D, DataOfAnEmptyMaskIsAnIndexError) {
    // Zero elements is a valid size; only asking for the data pointer of such a mask is refused.
    barr_c1DBoolArray const empty(0);
    EXPECT_EQ(empty.NumIndices(), 0);
    EXPECT_THROW(empty.Data(), arr_cIndexError);
    barr_c1DBoolArray const one = Mask1D({true});
    EXPECT_TRUE(one.Data()[0]);
}

// Offset 5.0 sits at index 2 with step 0.5, so index 0 lies at 5.0 - 2 * 0.5 = 4.0. The range runs
// n steps from there: 4.0 + 10 * 0.5 = 9.0, one step past the last element's position of 8.5.
TEST(BoolMask1D, RangeFollowsTheCalibration) {
    barr_c1DBoolArray const mask(10, type_cBoolean(false), cal_c1DArrayCal(5.0, 0.5, 2));
    rnge_c1DRange const r = mask.Range();
    EXPECT_DOUBLE_EQ(r.StartX(), 4.0);
    EXPECT_DOUBLE_EQ(r.EndX(), 9.0);

    // A negative step still gives the smaller end first.
    barr_c1DBoolArray const down(4, type_cBoolean(false), cal_c1DArrayCal(10.0, -1.0, 0));
    // Index 0 is at 10.0 and four steps of -1.0 reach 6.0; the range is ordered as [6.0, 10.0].
    EXPECT_DOUBLE_EQ(down.Range().StartX(), 6.0);
    EXPECT_DOUBLE_EQ(down.Range().EndX(), 10.0);

    // With no elements the range collapses to the single point at the offset.
    barr_c1DBoolArray const empty(0, type_cBoolean(false), cal_c1DArrayCal(3.0, 1.0, 0));
    EXPECT_DOUBLE_EQ(empty.Range().StartX(), 3.0);
    EXPECT_DOUBLE_EQ(empty.Range().EndX(), 3.0);
}

TEST(BoolMask1D, SelectionRecalibrates) {
    barr_c1DBoolArray const mask =
        Mask1D({false, true, false, true, true, false, false, true, false, true}, cal_c1DArrayCal(5.0, 0.5, 2));

    // The window misses the calibration point: its first element becomes it.
    barr_c1DBoolArray const a = mask.Selection(3, 6);
    // Elements 3, 4 and 5 of the source. Index 3 sits at 4.0 + 3 * 0.5 = 5.5, which becomes the
    // new offset at index 0.
    EXPECT_EQ(Bits(a), (std::vector<bool>{true, true, false}));
    ExpectCal(a.Cal(), 5.5, 0.5, 0);

    // The window holds the calibration point: only the index moves.
    barr_c1DBoolArray const b = mask.Selection(rnge_c1DIndexRange(1, 6));
    // The window [1, 6) contains index 2, so the offset stays 5.0 and the calibration index shifts
    // by the window start to 2 - 1 = 1.
    EXPECT_EQ(b.NumIndices(), 5);
    ExpectCal(b.Cal(), 5.0, 0.5, 1);

    // Either way every element keeps its position.
    EXPECT_DOUBLE_EQ(a.Cal().PositionX(0), mask.Cal().PositionX(3));
    EXPECT_DOUBLE_EQ(b.Cal().PositionX(0), mask.Cal().PositionX(1));

    // The integers are ordered; Null stands for the whole mask.
    EXPECT_EQ(Bits(mask.Selection(6, 3)), Bits(a));
    // The Null range returns the full mask with its own calibration unchanged.
    barr_c1DBoolArray const all = mask.Selection(rnge_c1DIndexRange::Null);
    EXPECT_EQ(Bits(all), Bits(mask));
    EXPECT_TRUE(all.Cal() == mask.Cal());
}

TEST(BoolMask1D, SelectionBeyondTheEndsTakesTheFillValue) {
    // The fill value is true here, so elements read from outside [0, 3) come back true.
    barr_c1DBoolArray mask(3, type_cBoolean(true), cal_c1DArrayCal(0.0, 1.0, 0));
    mask.SetValue(1, type_cBoolean(false));
    barr_c1DBoolArray const wide = mask.Selection(-2, 5);
    // Indices -2 through 4: two fill values, the three stored elements (true, false, true), then
    // two more fill values. The window contains the calibration index 0, so that index moves to 0
    // - (-2) = 2 and the offset stays 0.0.
    EXPECT_EQ(Bits(wide), (std::vector<bool>{true, true, true, false, true, true, true}));
    ExpectCal(wide.Cal(), 0.0, 1.0, 2);
    EXPECT_DOUBLE_EQ(wide.Cal().PositionX(0), -2.0);

    barr_c1DBoolArray const falseFill = Mask1D({true, true});
    // Index 1 is stored (true); indices 2 and 3 lie past the end and take this mask's false fill.
    EXPECT_EQ(Bits(falseFill.Selection(1, 4)), (std::vector<bool>{true, false, false}));

    // An empty range selects nothing and is refused.
    EXPECT_THROW(mask.Selection(2, 2), arr_cIndexError);
}

TEST(BoolMask1D, SetSelectionWritesTheWholeSourceOrNothing) {
    barr_c1DBoolArray target(6, type_cBoolean(false), cal_c1DArrayCal(1.0, 1.0, 0));
    barr_c1DBoolArray const src = Mask1D({true, false, true}, cal_c1DArrayCal(50.0, 3.0, 1));
    // The source's three elements go to indices 3, 4 and 5. The target keeps its own calibration,
    // whatever the source's is.
    target.SetSelection(src, 3);  // ends exactly at the last element
    EXPECT_EQ(Bits(target), (std::vector<bool>{false, false, false, true, false, true}));
    ExpectCal(target.Cal(), 1.0, 1.0, 0);  // calibrations play no part

    std::vector<bool> const pasted = {false, false, false, true, false, true};
    // From index 4 the source would need index 6, one past the end, and -1 lies before the start.
    // Both throw, and the bits checked just after show nothing was written.
    EXPECT_THROW(target.SetSelection(src, 4), arr_cIndexError);
    EXPECT_THROW(target.SetSelection(src, -1), arr_cIndexError);
    EXPECT_EQ(Bits(target), pasted);

    // A shared copy is not written through.
    barr_c1DBoolArray copy(target);
    // Writing into the copy detaches it from the storage it shared with `target`.
    copy.SetSelection(Mask1D({true, true, true}), 0);
    EXPECT_EQ(Bits(target), pasted);
    EXPECT_EQ(Bits(copy), (std::vector<bool>{true, true, true, true, false, true}));

    // Into itself, and an empty source anywhere inside.
    copy.SetSelection(copy, 0);
    EXPECT_EQ(Bits(copy), (std::vector<bool>{true, true, true, true, false, true}));
    // An empty source at 6, one past the last index, is accepted and writes nothing.
    copy.SetSelection(barr_c1DBoolArray(0), 6);
}

TEST(BoolMask1D, IsRangeAndDeltaComparesExtentAndStep) {
    // Range [4.0, 9.0] with step 0.5, worked as in the range test; `b` reaches the same range from
    // offset 4.0 at index 0.
    barr_c1DBoolArray const a(10, type_cBoolean(false), cal_c1DArrayCal(5.0, 0.5, 2));
    // Same range and step, other offset and calibration index.
    barr_c1DBoolArray const b(10, type_cBoolean(true), cal_c1DArrayCal(4.0, 0.5, 0));
    EXPECT_TRUE(a.IsRangeAndDelta(b));
    EXPECT_TRUE(b.IsRangeAndDelta(a));
    // Same range, other step.
    EXPECT_FALSE(a.IsRangeAndDelta(barr_c1DBoolArray(5, type_cBoolean(false), cal_c1DArrayCal(4.0, 1.0, 0))));
    // Same step, shifted.
    EXPECT_FALSE(a.IsRangeAndDelta(barr_c1DBoolArray(10, type_cBoolean(false), cal_c1DArrayCal(4.5, 0.5, 0))));
    // Same step and start, one element more.
    EXPECT_FALSE(a.IsRangeAndDelta(barr_c1DBoolArray(11, type_cBoolean(false), cal_c1DArrayCal(4.0, 0.5, 0))));
}

TEST(BoolMask1D, StreamCarriesTheBooleansOnly) {
    barr_c1DBoolArray const mask = Mask1D({true, false, true, true}, cal_c1DArrayCal(3.0, 2.0, 1));
    bstr_cMemory_ostream bytes;
    ASSERT_TRUE(mask.WriteBinary(bytes));
    // The target starts with another size and calibration. After reading it takes the stream's
    // elements but keeps its own calibration (9.0, 1.0, 0).
    barr_c1DBoolArray back(1, type_cBoolean(false), cal_c1DArrayCal(9.0, 1.0, 0));
    bstr_cMemory_istream in(bytes.Bytes());
    ASSERT_TRUE(back.ReadBinary(in));
    EXPECT_EQ(Bits(back), Bits(mask));
    ExpectCal(back.Cal(), 9.0, 1.0, 0);
    // A count beyond the bytes that follow is refused and fails the stream.
    std::vector<unsigned char> lying = bytes.Bytes();
    lying[2] = 0x01;
    bstr_cMemory_istream lyingIn(lying);
    EXPECT_FALSE(back.ReadBinary(lyingIn));
    EXPECT_FALSE(lyingIn.Good());
    // A failed read leaves the mask as the last successful read left it.
    EXPECT_EQ(Bits(back), Bits(mask));

    std::ostringstream text;
    ASSERT_TRUE(mask.WriteASCII(text));
    std::istringstream tin(text.str());
    // Reading text into an empty mask resizes it to the four written values.
    barr_c1DBoolArray fromText(0);
    ASSERT_TRUE(fromText.ReadASCII(tin));
    EXPECT_EQ(Bits(fromText), Bits(mask));
}

TEST(BoolMask1D, ConvertsToOneByteUnsignedData) {
    cal_c1DArrayCal const cal(5.0, 0.5, 2);
    // Each true becomes 1 and each false 0 in a `ubin8` array, and the calibration is carried over
    // unchanged.
    darr_c1DArray const data = conv_Convert(Mask1D({true, false, true}, cal));
    EXPECT_TRUE(data.DataType() == dtyp_cDataType(dtyp_ubin8));
    ASSERT_EQ(data.NumIndices(), 3);
    auto const* bytes = static_cast<unsigned char const*>(data.Data());
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[2], 1);
    EXPECT_TRUE(data.Cal() == cal);

    // An empty mask gives an empty array, calibrated like the mask.
    darr_c1DArray const none = conv_Convert(barr_c1DBoolArray(0, type_cBoolean(true), cal));
    EXPECT_EQ(none.NumIndices(), 0);
    EXPECT_TRUE(none.DataType() == dtyp_cDataType(dtyp_ubin8));
    EXPECT_TRUE(none.Cal() == cal);
}

// ---- 2D ----------------------------------------------------------------------

TEST(BoolMask2D, ConstructionAndAssignment) {
    // The default 2D mask is 2 by 2, all false, with a default calibration.
    barr_c2DBoolArray const def;
    EXPECT_EQ(def.NumIndicesX(), 2);
    EXPECT_EQ(def.NumIndicesY(), 2);
    EXPECT_EQ(def.NumIndices(), 4);
    for (int y = 0; y < 2; ++y) EXPECT_EQ(Row(def, y), (std::vector<bool>{false, false}));
    EXPECT_TRUE(def.Cal() == cal_c2DArrayCal());

    // The arguments are offset X, offset Y, step X, step Y, then the calibration index for X and
    // for Y, as the later selection test traces.
    cal_c2DArrayCal const cal(10.0, 20.0, 0.5, 2.0, 1, 2);
    barr_c2DBoolArray a(3, 2, type_cBoolean(true), cal);
    EXPECT_EQ(a.NumIndices(), 6);
    EXPECT_TRUE(a.FillValue());
    EXPECT_TRUE(a.Cal() == cal);

    barr_c2DBoolArray b(a);
    b.SetValue(2, 1, type_cBoolean(false));
    EXPECT_TRUE(a(2, 1));
    EXPECT_FALSE(b(2, 1));

    barr_c2DBoolArray c;
    c = b;
    EXPECT_EQ(c.NumIndicesX(), 3);
    EXPECT_FALSE(c(2, 1));
    EXPECT_TRUE(c.Cal() == cal);
    barr_c2DBoolArray const& self = c;
    c = self;
    EXPECT_FALSE(c(2, 1));
    // Assigning a boolean sets every element and the fill value but keeps the calibration. The
    // checks on `b` show the earlier copy still holds its own values.
    c = type_cBoolean(false);
    EXPECT_EQ(Row(c, 0), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(c.Cal() == cal);
    EXPECT_FALSE(b(2, 1));
    EXPECT_TRUE(b(0, 0));

    arr_c2DNumberArray<type_cBoolean> raw(2, 3);
    raw.SetValue(1, 2, type_cBoolean(true));
    barr_c2DBoolArray const wrapped(raw, cal);
    EXPECT_TRUE(wrapped(1, 2));
    EXPECT_EQ(wrapped.NumIndicesY(), 3);

    // A 0 by 3 mask can be built, but its data pointer is refused; a negative width is a size
    // error.
    EXPECT_THROW(barr_c2DBoolArray(0, 3).Data(), arr_cIndexError);
    EXPECT_THROW(barr_c2DBoolArray(-1, 2), arr_cSizeError);
}

TEST(BoolMask2D, RangeIsTheUnrotatedRectangle) {
    // X runs from 10.0 over 4 * 0.5 = 2.0, so its center is 11.0. Y runs from 20.0 over 3 * 2.0 =
    // 6.0, so its center is 23.0.
    barr_c2DBoolArray const mask(4, 3, type_cBoolean(false), cal_c2DArrayCal(10.0, 20.0, 0.5, 2.0, 0, 0));
    rnge_c2DRange const r = mask.Range();
    EXPECT_DOUBLE_EQ(r.CenterX(), 11.0);
    EXPECT_DOUBLE_EQ(r.CenterY(), 23.0);
    EXPECT_DOUBLE_EQ(r.SizeX(), 2.0);
    EXPECT_DOUBLE_EQ(r.SizeY(), 6.0);
    EXPECT_EQ(r.Angle(), 0.0);
}

TEST(BoolMask2D, SelectionDecidesTheCalibrationOnceForBothAxes) {
    cal_c2DArrayCal const cal(10.0, 20.0, 0.5, 2.0, 1, 1);
    barr_c2DBoolArray mask(4, 3, type_cBoolean(false), cal);
    mask.SetValue(2, 1, type_cBoolean(true));
    mask.SetValue(3, 2, type_cBoolean(true));

    // Holds the calibration point (1, 1): only the indices move.
    barr_c2DBoolArray const a = mask.Selection(1, 1, 4, 3);
    EXPECT_EQ(a.NumIndicesX(), 3);
    EXPECT_EQ(a.NumIndicesY(), 2);
    EXPECT_EQ(Row(a, 0), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(Row(a, 1), (std::vector<bool>{false, false, true}));
    EXPECT_TRUE(a.Cal() == cal_c2DArrayCal(10.0, 20.0, 0.5, 2.0, 0, 0));

    // Holds the point's X but not its Y: both axes take the window's start.
    barr_c2DBoolArray const b = mask.Selection(rnge_c2DIndexRange(0, 2, 3, 3));
    EXPECT_EQ(Row(b, 0), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(b.Cal() == cal_c2DArrayCal(9.5, 22.0, 0.5, 2.0, 0, 0));
    EXPECT_DOUBLE_EQ(b.Cal().PositionX(0), cal.PositionX(0));
    EXPECT_DOUBLE_EQ(b.Cal().PositionY(0), cal.PositionY(2));

    // Beyond the edges: the fill value; Null: the whole mask.
    barr_c2DBoolArray const grown = mask.Selection(2, 1, 5, 3);
    EXPECT_EQ(Row(grown, 0), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(Row(grown, 1), (std::vector<bool>{false, true, false}));
    barr_c2DBoolArray const all = mask.Selection(rnge_c2DIndexRange::Null);
    // The Null selection shares storage with the source rather than copying it.
    EXPECT_TRUE(all.SharesStorageWith(mask));
    EXPECT_TRUE(all.Cal() == cal);

    // A zero-width or zero-height window is an index error.
    EXPECT_THROW(mask.Selection(1, 1, 1, 3), arr_cIndexError);
    EXPECT_THROW(mask.Selection(1, 1, 3, 1), arr_cIndexError);
}

TEST(BoolMask2D, SetSelectionChecksTheWholeTargetRectangle) {
    // This constructor gives a 4 by 3 mask that reads false, with a default calibration.
    barr_c2DBoolArray target(4, 3);
    barr_c2DBoolArray src(2, 2, type_cBoolean(true), cal_c2DArrayCal(100.0, 100.0, 5.0, 5.0, 0, 0));
    src.SetValue(0, 1, type_cBoolean(false));

    // Source (0, 0) and (1, 0) land on target (2, 1) and (3, 1). Source row 1 (false, true) lands
    // on (2, 2) and (3, 2).
    target.SetSelection(src, 2, 1);  // fills the bottom-right corner exactly
    EXPECT_EQ(Row(target, 0), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(Row(target, 1), (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(Row(target, 2), (std::vector<bool>{false, false, false, true}));
    EXPECT_TRUE(target.Cal() == cal_c2DArrayCal());

    // One column too far would wrap into the next row; one row too far runs
    // off the end. Both are refused before anything is written.
    barr_c2DBoolArray const before(target);  // shares the storage until target is written
    barr_c2DBoolArray const ones(2, 2, type_cBoolean(true), cal_c2DArrayCal());
    // Column 3 plus width 2 reaches column 5 of a 4-wide target; row 2 plus height 2 reaches row 4
    // of 3 rows.
    EXPECT_THROW(target.SetSelection(ones, 3, 0), arr_cIndexError);
    EXPECT_THROW(target.SetSelection(ones, 0, 2), arr_cIndexError);
    EXPECT_THROW(target.SetSelection(ones, -1, 0), arr_cIndexError);
    EXPECT_EQ(Row(target, 0), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(Row(target, 1), (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(Row(target, 2), (std::vector<bool>{false, false, false, true}));

    // A full-width source goes in as one block; the copy taken before keeps
    // its rows.
    target.SetSelection(barr_c2DBoolArray(4, 1, type_cBoolean(true), cal_c2DArrayCal()), 0, 0);
    EXPECT_EQ(Row(target, 0), (std::vector<bool>{true, true, true, true}));
    EXPECT_EQ(Row(before, 0), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(Row(before, 1), (std::vector<bool>{false, false, true, true}));
}

TEST(BoolMask2D, IsRangeAndDeltaNeedsBothSteps) {
    // X spans 10.0 - 2 * 0.5 = 9.0 to 11.0 and Y spans 20.0 - 1 * 2.0 = 18.0 to 24.0. `b` gives
    // the same spans from index (0, 0).
    barr_c2DBoolArray const a(4, 3, type_cBoolean(false), cal_c2DArrayCal(10.0, 20.0, 0.5, 2.0, 2, 1));
    barr_c2DBoolArray const b(4, 3, type_cBoolean(false), cal_c2DArrayCal(9.0, 18.0, 0.5, 2.0, 0, 0));
    EXPECT_TRUE(a.IsRangeAndDelta(b));
    // Same rectangle, Y sampled twice as finely.
    barr_c2DBoolArray const c(4, 6, type_cBoolean(false), cal_c2DArrayCal(9.0, 18.0, 0.5, 1.0, 0, 0));
    EXPECT_FALSE(a.IsRangeAndDelta(c));
    // Same steps, shifted in Y.
    barr_c2DBoolArray const d(4, 3, type_cBoolean(false), cal_c2DArrayCal(9.0, 19.0, 0.5, 2.0, 0, 0));
    EXPECT_FALSE(a.IsRangeAndDelta(d));
}

TEST(BoolMask2D, ConvertsToOneByteUnsignedData) {
    cal_c2DArrayCal const cal(1.0, 2.0, 3.0, 4.0, 5, 6);
    barr_c2DBoolArray mask(3, 2, type_cBoolean(false), cal);
    mask.SetValue(0, 0, type_cBoolean(true));
    mask.SetValue(2, 1, type_cBoolean(true));
    darr_c2DArray const data = conv_Convert(mask);
    EXPECT_TRUE(data.DataType() == dtyp_cDataType(dtyp_ubin8));
    ASSERT_EQ(data.NumIndicesX(), 3);
    ASSERT_EQ(data.NumIndicesY(), 2);
    auto const* bytes = static_cast<unsigned char const*>(data.Data());
    // Bytes run in row order, X fastest: (0, 0) is byte 0 and (2, 1) is byte 1 * 3 + 2 = 5.
    std::vector<int> const got(bytes, bytes + 6);
    EXPECT_EQ(got, (std::vector<int>{1, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(data.Cal() == cal);

    // A 0 by 0 mask converts to a 0 by 0 array that keeps the calibration.
    darr_c2DArray const none = conv_Convert(barr_c2DBoolArray(0, 0, type_cBoolean(false), cal));
    EXPECT_EQ(none.NumIndicesX(), 0);
    EXPECT_EQ(none.NumIndicesY(), 0);
    EXPECT_TRUE(none.Cal() == cal);
}

TEST(BoolMask2D, StreamCarriesTheBooleansOnly) {
    barr_c2DBoolArray mask(3, 2, type_cBoolean(false), cal_c2DArrayCal(1.0, 2.0, 3.0, 4.0, 0, 0));
    mask.SetValue(1, 1, type_cBoolean(true));
    bstr_cMemory_ostream bytes;
    ASSERT_TRUE(mask.WriteBinary(bytes));
    // Reading gives the default mask the stream's 3 by 2 size and values. Its default calibration
    // stays, because only booleans are written.
    barr_c2DBoolArray back;
    bstr_cMemory_istream in(bytes.Bytes());
    ASSERT_TRUE(back.ReadBinary(in));
    EXPECT_EQ(back.NumIndicesX(), 3);
    EXPECT_EQ(Row(back, 1), (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(back.Cal() == cal_c2DArrayCal());
}
