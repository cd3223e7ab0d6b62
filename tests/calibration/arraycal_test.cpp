/*
 * Tests cal_cArrayCal and its 1D and 2D forms, which map an index to a position by offset + (index
 * − calibration index) × delta. Index maps back by flooring, but a position within a millionth of
 * a step below a cell edge counts as that edge. NumIndices turns a distance into a count rounded
 * up, and Distance gives steps × delta. The tests also cover saturation and NaN, exact equality,
 * the Null and Default objects, and streaming through testkit in binary and text form. On
 * streaming, missing items take defaults, unknown ones are skipped, and a failed read leaves the
 * target untouched.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "DataStorage/DataStorage.h"
#include "geometry/testkit.h"

using testkit::eForm;
using Item = testkit::Items::Item;

TEST(ArrayCal, DefaultMapsIndexToPositionWithOneMillionthTolerance) {
    cal_cArrayCal const cal;
    EXPECT_EQ(cal.Position(7), 7.0);
    EXPECT_EQ(cal.Position(-3), -3.0);
    struct Case {
        double x;
        int index;
    };
    Case const cases[] = {
        {2.0, 2},        {2.4, 2},        {2.999998, 2},    {2.9999995, 3},  // within 1e-6 below 3
        {-0.5, -1},      {-1.0, -1},      {-0.9999995, -1}, {-1.0000005, -1},
        {-1.000002, -2}, {-2.9999995, -3}, {-3.0000015, -4},
    };
    // Each case is floor(x) unless x lies within 1e-6 below the next integer. 2.9999995 is 5e-7
    // short of 3 and counts as 3, while 2.999998 stays 2. −1.0000005 is inside the tolerance below
    // −1, so it gives −1, not −2.
    for (Case const& c : cases) EXPECT_EQ(cal.Index(c.x), c.index) << c.x;
}

TEST(ArrayCal, CellEdgeToleranceScalesWithDelta) {
    cal_cArrayCal const cal(10.0, 0.5, 4);
    EXPECT_EQ(cal.Position(0), 8.0);
    EXPECT_EQ(cal.Position(4), 10.0);
    EXPECT_EQ(cal.Index(8.0), 0);
    EXPECT_EQ(cal.Index(7.9), -1);
    EXPECT_EQ(cal.Distance(3), 1.5);
    // NumIndices divides the distance by delta and rounds up: 1.2 / 0.5 = 2.4 gives 3, while 1.0 /
    // 0.5 = 2 exactly.
    EXPECT_EQ(cal.NumIndices(1.2), 3);
    EXPECT_EQ(cal.NumIndices(1.0), 2);
    // The edge of cell 5 lies at 10.5; the tolerance is 1e-6 * 0.5.
    EXPECT_EQ(cal.Index(10.5 - 0.4e-6), 5);
    EXPECT_EQ(cal.Index(10.5 - 0.6e-6), 4);
    // And below the calibration point, at the edge of cell -2 (position 7.0).
    EXPECT_EQ(cal.Index(7.0 - 0.4e-6), -2);
    EXPECT_EQ(cal.Index(7.0 - 0.6e-6), -3);
}

TEST(ArrayCal, WholeStepsFromTheToleranceEdge) {
    cal_cArrayCal const cal(0.0, 0.25, 10);
    // t0 is the lowest position still counted in cell 10. Stepping whole deltas from it must land
    // on the matching edge of each other cell, which shows the tolerance does not drift with
    // distance from the calibration point.
    double const t0 = 0.0 - cal_cArrayCal::RoundFactor * 0.25;
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(cal.Index(t0 - k * 0.25), 10 - k) << k;
        EXPECT_EQ(cal.Index(t0 + k * 0.25), 10 + k) << k;
    }
}

TEST(ArrayCal, NegativeDeltaAndNumIndices) {
    cal_cArrayCal const down(0.0, -1.0, 0);
    // With a negative step, positions fall as the index rises: 0 + (3 − 0) × −1 = −3.
    EXPECT_EQ(down.Position(3), -3.0);
    EXPECT_EQ(down.Index(-3.0), 3);
    cal_cArrayCal const cal;
    EXPECT_EQ(cal.NumIndices(2.5), 3);
    EXPECT_EQ(cal.NumIndices(2.0), 2);
    // A negative distance that is not a whole number of steps gives 0, while exactly −2 steps
    // gives −2.
    EXPECT_EQ(cal.NumIndices(-1.5), 0);
    EXPECT_EQ(cal.NumIndices(-2.0), -2);
    EXPECT_EQ(cal.NumIndices(0.0), 0);
}

TEST(ArrayCal, OutOfRangeResultsAreDefined) {
    cal_cArrayCal const cal;
    // Results beyond the int range saturate to INT_MAX or INT_MIN instead of overflowing, and NaN
    // gives 0.
    EXPECT_EQ(cal.Index(1e300), INT_MAX);
    EXPECT_EQ(cal.Index(-1e300), INT_MIN);
    EXPECT_EQ(cal.Index(2147483647.5), INT_MAX);
    EXPECT_EQ(cal.Index(-2147483648.5), INT_MIN);
    EXPECT_EQ(cal.Index(std::nan("")), 0);
    EXPECT_EQ(cal.NumIndices(1e300), INT_MAX);
    EXPECT_EQ(cal.NumIndices(-1e300), INT_MIN);
    EXPECT_EQ(cal.NumIndices(std::nan("")), 0);
    EXPECT_EQ(cal_cArrayCal(0.0, 1.0, INT_MAX).Index(1e9), INT_MAX);

    // With a zero step, any position above the offset saturates to INT_MAX and any below to
    // INT_MIN. The offset itself gives the calibration index.
    cal_cArrayCal const flat(5.0, 0.0, 3);
    EXPECT_EQ(flat.Index(6.0), INT_MAX);
    EXPECT_EQ(flat.Index(4.0), INT_MIN);
    EXPECT_EQ(flat.Index(5.0), 3);
    EXPECT_EQ(flat.NumIndices(0.0), 0);
    EXPECT_EQ(flat.NumIndices(1.0), INT_MAX);
    EXPECT_EQ(flat.NumIndices(-1.0), INT_MIN);

    // The index difference cannot wrap around.
    EXPECT_EQ(cal_cArrayCal(0.0, 1.0, INT_MAX).Position(INT_MIN), -4294967295.0);
}

TEST(ArrayCal, EqualityIsExact) {
    EXPECT_TRUE(cal_cArrayCal(1, 2, 3) == cal_cArrayCal(1, 2, 3));
    // A change of 1e-15 in delta already breaks equality, so no tolerance applies.
    EXPECT_TRUE(cal_cArrayCal(1, 2, 3) != cal_cArrayCal(1, 2 + 1e-15, 3));
    EXPECT_TRUE(cal_cArrayCal(1, 2, 3) != cal_cArrayCal(1, 2, 4));
    EXPECT_TRUE(cal_c1DArrayCal(1, 2, 3) == cal_c1DArrayCal(1, 2, 3));
    EXPECT_TRUE(cal_c2DArrayCal(1, 2, 3, 4, 5, 6) != cal_c2DArrayCal(1, 2, 3, 4, 5, 7));
}

TEST(ArrayCal, AxesAndStatics) {
    cal_c2DArrayCal const cal(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(cal.OffsetX(), 1);
    EXPECT_EQ(cal.DeltaX(), 3);
    EXPECT_EQ(cal.CalIndexX(), 5);
    EXPECT_EQ(cal.OffsetY(), 2);
    EXPECT_EQ(cal.DeltaY(), 4);
    EXPECT_EQ(cal.CalIndexY(), 6);
    EXPECT_EQ(cal.CalX(), cal_c1DArrayCal(1, 3, 5));
    EXPECT_EQ(cal.CalY(), cal_c1DArrayCal(2, 4, 6));
    EXPECT_EQ(cal.PositionY(7), 6.0);
    EXPECT_EQ(cal.IndexY(6.0), 7);

    EXPECT_TRUE(cal_c1DArrayCal::Null.IsNull());
    EXPECT_FALSE(cal_c1DArrayCal().IsNull());
    EXPECT_FALSE(cal_c1DArrayCal::Default.IsNull());
    // Null equals Default by value, yet only Null itself reports IsNull, and a copy of it does
    // not. IsNull therefore depends on which object it is, not on its values.
    EXPECT_EQ(cal_c1DArrayCal::Null, cal_c1DArrayCal::Default);
    EXPECT_TRUE(cal_c2DArrayCal::Null.IsNull());
    EXPECT_FALSE(cal_c2DArrayCal(cal_c2DArrayCal::Null).IsNull());
    EXPECT_EQ(cal_c2DArrayCal::Default, cal_c2DArrayCal(0, 0, 1, 1, 0, 0));
    EXPECT_EQ(cal_c1DArrayCal::_ObjectType.Number(), obty_1DCalType);
    EXPECT_EQ(cal_c2DArrayCal::_ObjectType.Number(), obty_2DCalType);
}

class CalStream : public ::testing::TestWithParam<eForm> {};
// Every streaming test runs once in binary form and once in text form.
INSTANTIATE_TEST_SUITE_P(Forms, CalStream, ::testing::Values(eForm::Binary, eForm::Ascii));

TEST_P(CalStream, RoundTrips) {
    cal_c1DArrayCal const one(-2.5, 0.125, -7);
    // The target starts with values unlike the source, so a read that did nothing would fail the
    // comparison.
    cal_c1DArrayCal oneBack(9, 9, 9);
    ASSERT_TRUE(testkit::RoundTrip(GetParam(), one, oneBack));
    EXPECT_EQ(oneBack, one);

    // Extreme values such as −1e300, 1/3, INT_MIN and INT_MAX check that the text form keeps full
    // range and precision.
    cal_c2DArrayCal const two(0.1, -1e300, 1.0 / 3.0, -4.5, INT_MIN, INT_MAX);
    cal_c2DArrayCal twoBack;
    ASSERT_TRUE(testkit::RoundTrip(GetParam(), two, twoBack));
    EXPECT_EQ(twoBack, two);
}

namespace {

// Wraps the items in a testkit object of the given type, passes it through RoundTrip in the given
// form into target, and returns whether reading succeeded.
bool ReadItems(eForm form, tgio_cObjectType const& type, std::vector<Item> items, tgio_cTaggedStreamObject& target) {
    return testkit::RoundTrip(form, testkit::Items(type, std::move(items)), target);
}

}  // namespace

TEST_P(CalStream, MissingAtomsTakeDefaultsAndUnknownOnesAreSkipped) {
    cal_c1DArrayCal cal(5, 6, 7);
    ASSERT_TRUE(ReadItems(GetParam(), cal_c1DArrayCal::_ObjectType, {}, cal));
    // An object with no items resets every field to the defaults (0, 1, 0) rather than keeping (5,
    // 6, 7).
    EXPECT_EQ(cal, cal_c1DArrayCal(0, 1, 0));

    cal = cal_c1DArrayCal(5, 6, 7);
    ASSERT_TRUE(ReadItems(GetParam(), cal_c1DArrayCal::_ObjectType,
                          {{0x0777, "Gain", 3.0}, {0x0120, "DeltaX", 0.5}, {0x0778, "Note", std::string("x")}}, cal));
    // The unknown tags are skipped whatever their value type, and the absent offset and index fall
    // back to defaults.
    EXPECT_EQ(cal, cal_c1DArrayCal(0, 0.5, 0));

    // A 1D calibration skips the Y items of a 2D one; a repeated item keeps
    // its last value.
    ASSERT_TRUE(ReadItems(GetParam(), cal_c1DArrayCal::_ObjectType,
                          {{0x0110, "OffsetY", 4.0}, {0x0140, "CalIndexX", 3}, {0x0140, "CalIndexX", 8}}, cal));
    EXPECT_EQ(cal, cal_c1DArrayCal(0, 1, 8));

    cal_c2DArrayCal two(1, 1, 1, 1, 1, 1);
    // Only CalIndexY is given, so every other field reverts to the defaults (0, 0, 1, 1, 0).
    ASSERT_TRUE(ReadItems(GetParam(), cal_c2DArrayCal::_ObjectType, {{0x0150, "CalIndexY", -2}}, two));
    EXPECT_EQ(two, cal_c2DArrayCal(0, 0, 1, 1, 0, -2));
}

TEST_P(CalStream, BadItemsLeaveTheCalibrationUnchanged) {
    cal_c1DArrayCal cal(5, 6, 7);
    // A known item that holds no number.
    EXPECT_FALSE(ReadItems(GetParam(), cal_c1DArrayCal::_ObjectType,
                           {{0x0100, "OffsetX", 1.0}, {0x0120, "DeltaX", std::string("wide")}}, cal));
    // Even the OffsetX read before the bad DeltaX is not applied, so the calibration changes only
    // on a complete, valid read.
    EXPECT_EQ(cal, cal_c1DArrayCal(5, 6, 7));
    // An object of another type.
    EXPECT_FALSE(ReadItems(GetParam(), cal_c2DArrayCal::_ObjectType, {{0x0100, "OffsetX", 1.0}}, cal));
    EXPECT_EQ(cal, cal_c1DArrayCal(5, 6, 7));
}

TEST(CalStreamDamage, TruncatedStreamsChangeNothing) {
    cal_c2DArrayCal const source(1, 2, 3, 4, 5, 6);
    std::vector<unsigned char> const bytes = testkit::ToBinary(source);
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        cal_c2DArrayCal target(9, 9, 9, 9, 9, 9);
        // Every proper prefix of the binary form must fail and leave the sentinel values.
        EXPECT_FALSE(testkit::FromBinary({bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)}, target)) << n;
        EXPECT_EQ(target, cal_c2DArrayCal(9, 9, 9, 9, 9, 9)) << n;
    }
    std::string const text = testkit::ToAscii(source);
    ASSERT_NE(text.rfind('}'), std::string::npos);
    for (std::size_t n = 0; n < text.rfind('}'); ++n) {
        cal_c2DArrayCal target(9, 9, 9, 9, 9, 9);
        // Text cut off before the final closing brace must not change the target. Only the values
        // are checked here, not the return.
        testkit::FromAscii(text.substr(0, n), target);
        EXPECT_EQ(target, cal_c2DArrayCal(9, 9, 9, 9, 9, 9)) << text.substr(0, n);
    }
}
