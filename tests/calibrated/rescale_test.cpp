/*
 * Tests resc_Rescale, which resamples a calibrated 1D or 2D data array to a new step on each axis,
 * and darr_Transform, which maps a position from one array's calibration onto another. The helpers
 * fill arrays with values that equal their index (Ramp) or 100 y + x (Grid), so each output value
 * shows which source element it was copied from. In these cases, output element i comes from the
 * source index given by truncating the running sum of new-step over old-step ratios. The output
 * count covers the old extent, rounded up, and the first element keeps its position. A zero, NaN
 * or wrong-signed step gives an empty array.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

// Builds n float64 elements holding 0 to n − 1, so a rescaled value read back is the old index it
// was taken from.
darr_c1DArray Ramp(int n, cal_c1DArrayCal const& cal) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
    return darr_c1DArray(parr_c1DNumberArray(n, dtyp_cDataType(dtyp_float64), v.data()), cal);
}

// Reads every element as a double through Value(i), in index order, so whole arrays can be
// compared with EXPECT_EQ.
std::vector<double> Values(darr_c1DArray const& a) {
    std::vector<double> v;
    for (int i = 0; i < a.NumIndices(); ++i) v.push_back(a.Value(i).Value());
    return v;
}

// nx × ny image whose element (x, y) is 100 y + x.
darr_c2DArray Grid(int nx, int ny, cal_c2DArrayCal const& cal) {
    std::vector<int> v;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) v.push_back(100 * y + x);
    return darr_c2DArray(parr_c2DNumberArray(nx, ny, dtyp_cDataType(dtyp_sbin32), v.data()), cal);
}

}  // namespace

TEST(Rescale1D, SameDeltaGivesAnIdenticalCopy) {
    darr_c1DArray a = Ramp(4, cal_c1DArrayCal(1, 0.5, 2));
    darr_c1DArray r = resc_Rescale(a, 0.5);
    EXPECT_TRUE(r.Cal() == a.Cal());
    EXPECT_EQ(Values(r), Values(a));
}

TEST(Rescale1D, PicksElementsByTruncatedIndex) {
    struct Case {
        double delta;
        std::vector<double> picked;
    };
    // The old step is 1 over 10 elements. The count is 10 / delta rounded up (3 gives 4, 25 gives
    // 1). Element i takes the truncated running sum of delta: for 2.5 the sums 0, 2.5, 5, 7.5 give
    // 0, 2, 5, 7.
    Case const cases[] = {
        {2, {0, 2, 4, 6, 8}},
        {3, {0, 3, 6, 9}},
        {0.5, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9}},
        {2.5, {0, 2, 5, 7}},
        {10, {0}},
        {25, {0}},
    };
    darr_c1DArray const a = Ramp(10, cal_c1DArrayCal(0, 1, 0));
    for (Case const& c : cases) {
        darr_c1DArray r = resc_Rescale(a, c.delta);
        EXPECT_EQ(Values(r), c.picked) << c.delta;
        EXPECT_DOUBLE_EQ(r.DeltaX(), c.delta);
        // With offset 0 and calibration index 0 the first position is 0, and every rescale must
        // keep it there.
        EXPECT_DOUBLE_EQ(r.Cal().PositionX(0), 0);
    }
}

TEST(Rescale1D, FirstElementKeepsItsPositionAndTheCalibrationIndexMovesNearTheOld) {
    // Position(0) = 7; the offset 10 lies in new cell 1.
    darr_c1DArray a = Ramp(6, cal_c1DArrayCal(10, 1, 3));
    // The new offset is 7 + 1 × 2 = 9 at index 1. Six old elements at a new step of 2 leave three
    // values.
    darr_c1DArray r = resc_Rescale(a, 2);
    EXPECT_TRUE(r.Cal() == cal_c1DArrayCal(9, 2, 1));
    EXPECT_DOUBLE_EQ(r.Cal().PositionX(0), 7);
    EXPECT_EQ(Values(r), (std::vector<double>{0, 2, 4}));

    // A negative step on both sides works the same way.
    darr_c1DArray n = Ramp(6, cal_c1DArrayCal(0, -1, 0));
    // Both steps are negative, so the ratio is 2 and the picks match the positive case.
    darr_c1DArray rn = resc_Rescale(n, -2);
    EXPECT_EQ(Values(rn), (std::vector<double>{0, 2, 4}));
    EXPECT_DOUBLE_EQ(rn.Cal().PositionX(0), 0);
}

TEST(Rescale1D, KeepsTypeAndExactValues) {
    std::vector<comp_cComplex<double>> const data{{1.25, -3}, {std::nan(""), 1e300}, {-0.0, 4.5}};
    darr_c1DArray a(parr_c1DNumberArray(3, dtyp_cDataType(dtyp_complex128), data.data()), cal_c1DArrayCal(0, 1, 0));
    darr_c1DArray r = resc_Rescale(a, 0.5);
    EXPECT_EQ(r.DataType(), dtyp_cDataType(dtyp_complex128));
    ASSERT_EQ(r.NumIndices(), 6);
    auto const* out = static_cast<comp_cComplex<double> const*>(r.Data());
    // One comp_cComplex<double> is 16 bytes. Comparing raw bytes checks that the NaN and the sign
    // of −0.0 survive, which a value comparison would miss. Output i repeats old element i / 2
    // because a step of 0.5 halves the ratio.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(std::memcmp(&out[i], &data[static_cast<std::size_t>(i / 2)], 16), 0) << i;
}

TEST(Rescale1D, UnusableStepsGiveAnEmptyArray) {
    darr_c1DArray const a = Ramp(5, cal_c1DArrayCal(3, 1, 0));
    for (double delta : {0.0, -1.0, std::nan("")}) {
        darr_c1DArray r = resc_Rescale(a, delta);
        EXPECT_EQ(r.NumIndices(), 0) << delta;
        EXPECT_EQ(r.DataType(), a.DataType());
    }
    // On a refused step the calibration keeps its offset and calibration index and records the
    // requested delta.
    EXPECT_TRUE(resc_Rescale(a, -1.0).Cal() == cal_c1DArrayCal(3, -1, 0));

    darr_c1DArray const empty(0, dtyp_cDataType(dtyp_sbin16), cal_c1DArrayCal(4, 1, 2));
    darr_c1DArray r = resc_Rescale(empty, 0.5);
    EXPECT_EQ(r.NumIndices(), 0);
    EXPECT_EQ(r.DataType(), dtyp_cDataType(dtyp_sbin16));
    // The old calibration (4, 1, 2) starts at 4 − 2 × 1 = 2. With no elements, the new calibration
    // still starts there, at the new step.
    EXPECT_DOUBLE_EQ(r.Cal().PositionX(0), 2);
    EXPECT_DOUBLE_EQ(r.DeltaX(), 0.5);
}

TEST(Rescale2D, SameDeltasGiveAnIdenticalCopy) {
    darr_c2DArray a = Grid(3, 2, cal_c2DArrayCal(1, 2, 0.5, 0.25, 1, 1));
    darr_c2DArray r = resc_Rescale(a, 0.5, 0.25);
    EXPECT_TRUE(r.Cal() == a.Cal());
    ASSERT_EQ(r.NumIndices(), 6);
    // 3 × 2 sbin32 elements are 24 bytes.
    EXPECT_EQ(std::memcmp(r.Data(), a.Data(), 24), 0);
}

TEST(Rescale2D, OnlyDeltaYChangedKeepsRowsAndPicksThem) {
    darr_c2DArray a = Grid(3, 6, cal_c2DArrayCal(0, 0, 1, 1, 0, 0));
    darr_c2DArray r = resc_Rescale(a, 1, 2);
    ASSERT_EQ(r.NumIndicesX(), 3);
    ASSERT_EQ(r.NumIndicesY(), 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(r.Value(x, y).Count(), 200 * y + x) << x << "," << y;
    EXPECT_EQ(r.DataType(), dtyp_cDataType(dtyp_sbin32));
}

TEST(Rescale2D, PicksPerAxisAndKeepsTheFirstPosition) {
    darr_c2DArray a = Grid(4, 3, cal_c2DArrayCal(10, 20, 1, 2, 2, 0));
    // On X, PositionX(0) = 10 − 2 × 1 = 8; four columns at step 0.5 become 8, each old column
    // twice. The offset 10 lies (10 − 8) / 0.5 = 4 steps in, hence CalIndexX 4. On Y, the extent 3
    // × 2 = 6 fits in one step of 6.
    darr_c2DArray r = resc_Rescale(a, 0.5, 6);
    ASSERT_EQ(r.NumIndicesX(), 8);
    ASSERT_EQ(r.NumIndicesY(), 1);
    for (int x = 0; x < 8; ++x) EXPECT_EQ(r.Value(x, 0).Count(), x / 2);
    EXPECT_DOUBLE_EQ(r.Cal().PositionX(0), 8);
    EXPECT_DOUBLE_EQ(r.Cal().PositionY(0), 20);
    EXPECT_EQ(r.CalIndexX(), 4);
}

TEST(Rescale2D, IndexTablesAreRunningSums) {
    // Ten steps of 0.1 add up to a hair below 1, so new column 10 still
    // comes from old column 0 (i × 0.1 would give 1).
    darr_c2DArray a = Grid(2, 1, cal_c2DArrayCal(0, 0, 1, 1, 0, 0));
    // Two columns of step 1 at a new step of 0.1 give 20 columns.
    darr_c2DArray r = resc_Rescale(a, 0.1, 1);
    ASSERT_EQ(r.NumIndicesX(), 20);
    EXPECT_EQ(r.Value(9, 0).Count(), 0);
    EXPECT_EQ(r.Value(10, 0).Count(), 0);
    EXPECT_EQ(r.Value(11, 0).Count(), 1);
    EXPECT_EQ(r.Value(19, 0).Count(), 1);
}

TEST(Rescale2D, UnusableStepsGiveAnEmptyImage) {
    darr_c2DArray const a = Grid(3, 3, cal_c2DArrayCal(0, 0, 1, 1, 0, 0));
    // A zero or opposite-signed step on either axis empties the whole image, yet both requested
    // deltas are still recorded.
    for (auto [dx, dy] : {std::pair{0.0, 1.0}, std::pair{1.0, -2.0}, std::pair{2.0, 0.0}}) {
        darr_c2DArray r = resc_Rescale(a, dx, dy);
        EXPECT_EQ(r.NumIndices(), 0) << dx << "," << dy;
        EXPECT_DOUBLE_EQ(r.DeltaX(), dx);
        EXPECT_DOUBLE_EQ(r.DeltaY(), dy);
    }
    darr_c2DArray empty(0, 4, dtyp_cDataType(dtyp_float32), cal_c2DArrayCal());
    // Zero columns already mean no elements, so even valid steps give an empty image.
    EXPECT_EQ(resc_Rescale(empty, 2, 2).NumIndices(), 0);
}

TEST(Transform, OneDimension) {
    darr_c1DArray a(100, dtyp_cDataType(dtyp_float32), cal_c1DArrayCal(400, 2, 0));
    cal_c1DArrayCal const target(0, 1, 0);
    // The array spans 100 steps of 2 from 400 to 600, and the target has the same count at step 1
    // from 0. So 500, halfway along, maps to 50, and 650, a quarter beyond the end, maps to 125
    // without clamping.
    EXPECT_DOUBLE_EQ(darr_Transform(pos_c1DPosition(500), a, target).X(), 50);
    EXPECT_DOUBLE_EQ(darr_Transform(pos_c1DPosition(400), a, target).X(), 0);
    EXPECT_DOUBLE_EQ(darr_Transform(pos_c1DPosition(600), a, target).X(), 100);
    EXPECT_DOUBLE_EQ(darr_Transform(pos_c1DPosition(650), a, target).X(), 125);
    // Calibration index 10 makes the target start at 0 − 10 × 1 = −10, which is where the array's
    // first position 400 lands.
    EXPECT_DOUBLE_EQ(darr_Transform(pos_c1DPosition(400), a, cal_c1DArrayCal(0, 1, 10)).X(), -10);

    // No extent: the target's first position.
    darr_c1DArray empty(0, dtyp_cDataType(dtyp_float32), cal_c1DArrayCal(400, 2, 0));
    // The target (3, 2, 1) starts at 3 − 1 × 2 = 1.
    EXPECT_DOUBLE_EQ(darr_Transform(pos_c1DPosition(500), empty, cal_c1DArrayCal(3, 2, 1)).X(), 1);
}

TEST(Transform, TwoDimensionsMapEachAxis) {
    darr_c2DArray a(10, 4, dtyp_cDataType(dtyp_ubin8), cal_c2DArrayCal(0, 100, 1, 5, 0, 0));
    cal_c2DArrayCal const target(0, 0, 2, 0.5, 0, 2);
    pos_c2DPosition p = darr_Transform(pos_c2DPosition(5, 110), a, target);
    EXPECT_DOUBLE_EQ(p.X(), 10);  // half of 10 × 2
    EXPECT_DOUBLE_EQ(p.Y(), 0);   // half of 4 × 0.5, from -1

    // An empty image (no columns, hence no rows) has no extent on either
    // axis: the target's first position.
    darr_c2DArray flat(0, 4, dtyp_cDataType(dtyp_ubin8), cal_c2DArrayCal(0, 100, 1, 5, 0, 0));
    pos_c2DPosition q = darr_Transform(pos_c2DPosition(5, 110), flat, target);
    EXPECT_DOUBLE_EQ(q.X(), 0);
    EXPECT_DOUBLE_EQ(q.Y(), -1);
}
