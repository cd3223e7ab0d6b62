/*
 * Checks how a real range becomes an index range under a calibration and one of the four selection
 * rules in rnge_eIndexSelect. Each Case gives the bounds, the rule and the expected start and end
 * index; ExpectSelection builds the index range and reports bounds and rule name on failure.
 * Tables cover the default and a scaled, shifted calibration, tolerances at cell edges, inverted
 * results and the per-axis handling of two-dimensional ranges, and a final test checks that huge
 * or degenerate input still gives defined indices.
 */
#include <gtest/gtest.h>

#include <climits>
#include <numbers>

#include "DataStorage/DataStorage.h"

namespace {

struct Case {
    double from, to;
    rnge_eIndexSelect rule;
    int start, end;
};

// Used only in failure messages; "?" covers values outside the four enumerators.
char const* Name(rnge_eIndexSelect rule) {
    switch (rule) {
        case rnge_Inside: return "Inside";
        case rnge_Touching: return "Touching";
        case rnge_CenterInside: return "CenterInside";
        case rnge_PositionInside: return "PositionInside";
    }
    return "?";
}

void ExpectSelection(cal_c1DArrayCal const& cal, Case const& c) {
    // Builds the index range straight from a plain range, so bounds are ordered first.
    rnge_c1DIndexRange const r(rnge_c1DRange(c.from, c.to), cal, c.rule);
    EXPECT_EQ(r.StartIndexX(), c.start) << "[" << c.from << ", " << c.to << "] " << Name(c.rule);
    EXPECT_EQ(r.EndIndexX(), c.end) << "[" << c.from << ", " << c.to << "] " << Name(c.rule);
}

}  // namespace

TEST(SelectRule, DefaultCalibrationTable) {
    // For [2.5, 5.5], Inside gives 3..5 and Touching widens it to 2..6; a start within about 1e-6
    // of an edge counts as on it (2.000001 stays 2, 2.000003 gives 3).
    Case const cases[] = {
        {2.0, 5.0, rnge_Inside, 2, 5},         {2.0, 5.0, rnge_Touching, 2, 5},
        {2.0, 5.0, rnge_CenterInside, 2, 5},   {2.0, 5.0, rnge_PositionInside, 2, 5},
        {2.5, 5.5, rnge_Inside, 3, 5},         {2.5, 5.5, rnge_Touching, 2, 6},
        {2.5, 5.5, rnge_CenterInside, 3, 5},   {2.5, 5.5, rnge_PositionInside, 3, 6},
        {2.4, 5.6, rnge_Inside, 3, 5},         {2.4, 5.6, rnge_Touching, 2, 6},
        {2.4, 5.6, rnge_CenterInside, 2, 6},   {2.4, 5.6, rnge_PositionInside, 3, 6},
        {2.0, 2.0, rnge_Inside, 2, 2},         {2.0, 2.0, rnge_Touching, 2, 3},
        {2.0, 2.0, rnge_CenterInside, 2, 2},   {2.0, 2.0, rnge_PositionInside, 2, 3},
        {2.5, 2.7, rnge_Inside, 3, 2},         {2.5, 2.7, rnge_Touching, 2, 3},
        {2.5, 2.7, rnge_CenterInside, 3, 3},   {2.5, 2.7, rnge_PositionInside, 3, 3},
        // Within the tolerances of a cell edge.
        {1.9999995, 5.0000005, rnge_Inside, 2, 5}, {2.000001, 5.0, rnge_Inside, 2, 5}, {2.000003, 5.0, rnge_Inside, 3, 5},
        {2.0, 4.999999, rnge_Inside, 2, 5}, {2.0, 4.999997, rnge_Inside, 2, 4},   {-3.0, -1.0, rnge_CenterInside, -3, -1},
    };
    for (Case const& c : cases) ExpectSelection(cal_c1DArrayCal(), c);

    rnge_c1DIndexRange const inverted(rnge_c1DRange(2.5, 2.7), cal_c1DArrayCal(), rnge_Inside);
    // NumIndicesX is end minus start, 2 - 3 = -1, and such a range contains no index.
    EXPECT_EQ(inverted.NumIndicesX(), -1);
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(inverted.Contains(i));
}

TEST(SelectRule, ScaledAndShiftedCalibration) {
    // Cell i runs from 10 + (i - 4) * 0.5 to half a unit more.
    cal_c1DArrayCal const cal(10.0, 0.5, 4);
    Case const cases[] = {
        {10.0, 11.5, rnge_Inside, 4, 7},        {10.25, 11.5, rnge_Inside, 5, 7},
        {10.25, 11.5, rnge_Touching, 4, 7},     {10.25, 11.5, rnge_CenterInside, 5, 7}, {10.249, 11.5, rnge_CenterInside, 4, 7},
        {10.26, 11.7, rnge_CenterInside, 5, 7}, {10.26, 11.76, rnge_PositionInside, 5, 8},
        {7.0, 8.0, rnge_Touching, -2, 0},
    };
    for (Case const& c : cases) ExpectSelection(cal, c);
}

TEST(SelectRule, TwoDimensionsUseTheBoundingBoxPerAxis) {
    // X index is x; Y index is (y - 100) / 10, so Y 125..155 behaves like 2.5..5.5 and gives 3..6
    // with PositionInside, as X does.
    cal_c2DArrayCal const cal(0, 100, 1, 10, 0, 0);
    rnge_c2DIndexRange const r(rnge_c2DRange(2.5, 125, 5.5, 155), cal, rnge_PositionInside);
    EXPECT_EQ(r, rnge_c2DIndexRange(3, 3, 6, 6));
    // X 2.5..2.7 inverts to 3..2 exactly as in one dimension, while Y 100..120 gives 0..2.
    rnge_c2DIndexRange const inverted(rnge_c2DRange(2.5, 100, 2.7, 120), cal, rnge_Inside);
    EXPECT_EQ(inverted.StartIndexX(), 3);
    EXPECT_EQ(inverted.EndIndexX(), 2);
    EXPECT_EQ(inverted.StartIndexY(), 0);
    EXPECT_EQ(inverted.EndIndexY(), 2);
    // A rotated square: its bounding box is [-sqrt 2, sqrt 2] on both axes.
    rnge_c2DIndexRange const turned(rnge_c2DRange(0, 0, 2, 2, std::numbers::pi / 4), cal_c2DArrayCal(), rnge_Touching);
    // Touching cells around plus or minus sqrt 2, about 1.414, gives -2..2 on both axes.
    EXPECT_EQ(turned, rnge_c2DIndexRange(-2, -2, 2, 2));
}

TEST(SelectRule, ExtremeRangesStayDefined) {
    rnge_c1DIndexRange const huge(rnge_c1DRange(-1e300, 1e300), cal_c1DArrayCal(), rnge_Touching);
    // Indices beyond the int range are clamped to INT_MIN and INT_MAX.
    EXPECT_EQ(huge.StartIndexX(), INT_MIN);
    EXPECT_EQ(huge.EndIndexX(), INT_MAX);
    rnge_c1DIndexRange const top(rnge_c1DRange(1e300, 1e300), cal_c1DArrayCal(), rnge_CenterInside);
    EXPECT_EQ(top.StartIndexX(), INT_MAX);
    rnge_c1DIndexRange const flat(rnge_c1DRange(1, 2), cal_c1DArrayCal(0, 0, 0), rnge_Inside);
    // A step of 0 still yields at most one index.
    EXPECT_LE(flat.NumIndicesX(), 1);
}
