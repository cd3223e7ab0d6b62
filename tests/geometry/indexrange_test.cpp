/*
 * Checks the 1D and 2D index ranges: the constructors put each axis's bounds in order, Contains
 * treats the end bound as exclusive, and Shift offsets both bounds of an axis.
 */
#include <gtest/gtest.h>

#include "DataStorage/DataStorage.h"

TEST(IndexRange, OrderingConstructorsAndShift) {
    rnge_c1DIndexRange const r(5, 2);
    EXPECT_EQ(r.StartIndexX(), 2);
    EXPECT_EQ(r.EndIndexX(), 5);
    EXPECT_EQ(r.Shift(-3), rnge_c1DIndexRange(-1, 2));
    EXPECT_TRUE(r.Contains(2));
    EXPECT_FALSE(r.Contains(5));

    // The arguments (4,1,0,3) give X from 0 to 4 and Y from 1 to 3, since each axis's pair is
    // ordered on its own.
    rnge_c2DIndexRange const r2(4, 1, 0, 3);
    EXPECT_EQ(r2.StartIndexX(), 0);
    EXPECT_EQ(r2.StartIndexY(), 1);
    EXPECT_EQ(r2.EndIndexX(), 4);
    EXPECT_EQ(r2.EndIndexY(), 3);
    EXPECT_EQ(r2.IndexRangeY(), rnge_c1DIndexRange(1, 3));
    EXPECT_EQ(r2.Shift(1, -1), rnge_c2DIndexRange(1, 0, 5, 2));
    EXPECT_TRUE(r2.Contains(0, 1));
    EXPECT_FALSE(r2.Contains(4, 1));
}

// IsNull is true only for the Null object itself. A copy of Null compares equal to it yet reports
// false.
TEST(IndexRange, NullIsIdentityNotValue) {
    EXPECT_TRUE(rnge_c1DIndexRange::Null.IsNull());
    EXPECT_FALSE(rnge_c1DIndexRange(0, 0).IsNull());
    EXPECT_EQ(rnge_c1DIndexRange(0, 0), rnge_c1DIndexRange::Null);
    rnge_c1DIndexRange const copy = rnge_c1DIndexRange::Null;
    EXPECT_FALSE(copy.IsNull());
    EXPECT_TRUE(rnge_c2DIndexRange::Null.IsNull());
    EXPECT_FALSE(rnge_c2DIndexRange().IsNull());
}
