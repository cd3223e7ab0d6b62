// Reading and writing one- and two-column ASCII files.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

std::vector<double> Values(parr_c1DNumberArray const& a) {
    std::vector<double> v;
    for (int i = 0; i < a.NumIndices(); ++i) v.push_back(a.Value(i).Value());
    return v;
}

// An array that a failed read must leave as it is.
darr_c1DArray Sentinel() {
    double const data[] = {7, 8};
    return darr_c1DArray(arr_c1DNumberArray<double>(2, data), cal_c1DArrayCal(-4, 0.25, 3));
}
void ExpectSentinel(darr_c1DArray const& a) {
    EXPECT_EQ(Values(a), (std::vector<double>{7, 8}));
    EXPECT_EQ(a.OffsetX(), -4);
    EXPECT_EQ(a.DeltaX(), 0.25);
    EXPECT_EQ(a.CalIndexX(), 3);
}

TEST(AsciiOneColumn, ReadsEveryNumberAsDoubles) {
    std::istringstream in("1\n2 3\n");
    parr_c1DNumberArray a;
    ASSERT_TRUE(asrw_ReadOneColumn(in, a));
    EXPECT_EQ(a.DataType(), dtyp_cDataType(dtyp_float64));
    EXPECT_EQ(Values(a), (std::vector<double>{1, 2, 3}));

    struct Case {
        char const* text;
        std::vector<double> values;
    };
    Case const cases[] = {
        {"1.5", {1.5}},                         // a last number without a line end counts
        {"  -2e3 \r\n+4\r\n\r\n \t", {-2000, 4}},  // trailing white space is fine
        {"1e-400\n5.", {0, 5}},                 // underflow gives zero, as formatted input does
    };
    for (Case const& c : cases) {
        std::istringstream is(c.text);
        parr_c1DNumberArray b;
        ASSERT_TRUE(asrw_ReadOneColumn(is, b)) << c.text;
        EXPECT_EQ(Values(b), c.values) << c.text;
    }
}

TEST(AsciiOneColumn, ReadsMoreNumbersThanOneBlockHolds) {
    std::ostringstream text;
    int const n = 700000;
    text.precision(17);
    for (int i = 0; i < n; ++i) text << i * 0.5 << '\n';
    std::istringstream in(text.str());
    parr_c1DNumberArray a;
    ASSERT_TRUE(asrw_ReadOneColumn(in, a));
    ASSERT_EQ(a.NumIndices(), n);
    for (int i : {0, 1, 262143, 262144, 262145, 524288, n - 1}) EXPECT_EQ(a.Value(i).Value(), i * 0.5) << i;
}

TEST(AsciiOneColumn, RefusesOtherTextAndKeepsTheArray) {
    char const* const texts[] = {
        "1 2\n3 4\n",        // two columns
        "",                  // nothing
        "x\n",               // no number
        "1\n2\nabc\n",       // text after numbers: the rest would be lost
        "1\n2\n3e\n",        // an exponent without digits
        "1\n2\n1e999\n",     // beyond the double range
        "1\n2\ninf\n",
        "1\n2\n0x1p3\n",    // formatted input reads the "0" and stops at the 'x'
    };
    for (char const* text : texts) {
        std::istringstream in(text);
        parr_c1DNumberArray a = Sentinel();
        EXPECT_FALSE(asrw_ReadOneColumn(in, a)) << text;
        EXPECT_EQ(Values(a), (std::vector<double>{7, 8})) << text;
    }
}

TEST(AsciiTwoColumn, ReadsValuesAndCalibration) {
    std::istringstream in("0\t10\n0.5\t11\n1.0\t12\n");
    darr_c1DArray a;
    ASSERT_TRUE(asrw_ReadTwoColumn(in, a));
    EXPECT_EQ(a.DataType(), dtyp_cDataType(dtyp_float64));
    EXPECT_EQ(Values(a), (std::vector<double>{10, 11, 12}));
    EXPECT_EQ(a.OffsetX(), 0);
    EXPECT_EQ(a.DeltaX(), 0.5);
    EXPECT_EQ(a.CalIndexX(), 0);
}

TEST(AsciiTwoColumn, DescendingPositionsAreTurnedAround) {
    std::istringstream in("2 1\n1 2\n0 3");
    darr_c1DArray a;
    ASSERT_TRUE(asrw_ReadTwoColumn(in, a));
    EXPECT_EQ(Values(a), (std::vector<double>{3, 2, 1}));
    EXPECT_EQ(a.OffsetX(), 0);
    EXPECT_EQ(a.DeltaX(), 1);
    EXPECT_EQ(a.CalIndexX(), 0);

    // Only two lines; and a long file crossing the reader's blocks.
    std::istringstream two("5 -1\n4.5 -2\n");
    ASSERT_TRUE(asrw_ReadTwoColumn(two, a));
    EXPECT_EQ(Values(a), (std::vector<double>{-2, -1}));
    EXPECT_EQ(a.OffsetX(), 4.5);
    EXPECT_EQ(a.DeltaX(), 0.5);

    std::ostringstream text;
    int const n = 600000;  // values in more than two blocks
    for (int i = 0; i < n; ++i) text << 1000 - i << '\t' << i << '\n';
    std::istringstream big(text.str());
    ASSERT_TRUE(asrw_ReadTwoColumn(big, a));
    ASSERT_EQ(a.NumIndices(), n);
    for (int i : {0, 1, 262143, 262144, 262145, 524288, n - 1}) EXPECT_EQ(a.Value(i).Value(), n - 1 - i) << i;
    EXPECT_EQ(a.OffsetX(), 1000 - (n - 1));
    EXPECT_EQ(a.DeltaX(), 1);
}

TEST(AsciiTwoColumn, RefusesOtherTextAndKeepsTheArray) {
    char const* const texts[] = {
        "1\n2\n",                   // one column
        "1 2 3\n",                  // three
        "3 1\n3 2\n3 4\n",          // equal first positions
        "1 2\n1.0000000000001 3\n",  // closer than the zero tolerance
        "1 2\n",                    // a single line
        "1 2\n2 3\n3\n",            // the last position has no value
        "1 2\n2 3\n3 x\n",          // text after numbers
        "1 2\n2 3\n# end\n",
        "-1e308 1\n1e308 2\n",      // a step beyond the double range
    };
    for (char const* text : texts) {
        std::istringstream in(text);
        darr_c1DArray a = Sentinel();
        EXPECT_FALSE(asrw_ReadTwoColumn(in, a)) << text;
        ExpectSentinel(a);
    }
}

TEST(AsciiTwoColumn, PositionsOffTheEvenAxisAreRefused) {
    // The first two positions alone would give an even axis in each case.
    char const* const texts[] = {
        "0 1\n1 2\n2 3\n2 4\n3 5\n",          // a repeated line
        "0 1\n1 2\n3 3\n2 4\n4 5\n",          // two lines swapped
        "0 1\n1 2\n2 3\n4 4\n5 5\n6 6\n",    // a missing line
        "0 1\n1 2\n2.2 3\n3.6 4\n5.2 5\n",    // a polynomial axis
        "5 1\n4 2\n3 3\n1 4\n0 5\n",          // descending, a line missing
    };
    for (char const* text : texts) {
        std::istringstream in(text);
        darr_c1DArray a = Sentinel();
        EXPECT_FALSE(asrw_ReadTwoColumn(in, a)) << text;
        ExpectSentinel(a);
    }
}

TEST(AsciiTwoColumn, PrintedDecimalsFitAndGiveTheirShortStep) {
    // 400 positions 480, 480.2 ... 559.8 as a person or printf writes them.
    std::ostringstream text;
    for (int i = 0; i < 400; ++i) text << 480 + i / 5 << '.' << 2 * (i % 5) << '\t' << i << '\n';
    std::istringstream in(text.str());
    darr_c1DArray a;
    ASSERT_TRUE(asrw_ReadTwoColumn(in, a));
    EXPECT_EQ(a.NumIndices(), 400);
    EXPECT_EQ(a.OffsetX(), 480);
    EXPECT_EQ(a.DeltaX(), 0.2);  // not 480.2 - 480 = 0.19999999999998863

    // Two decimals of an axis whose step has more: each position is off by
    // up to 0.005, about 1% of the step, and the file still fits.
    std::ostringstream coarse;
    coarse.setf(std::ios_base::fixed);
    coarse.precision(2);
    for (int i = 0; i < 2048; ++i) coarse << 200 + i * (900.0 / 2047) << ' ' << i << '\n';
    std::istringstream in2(coarse.str());
    ASSERT_TRUE(asrw_ReadTwoColumn(in2, a));
    EXPECT_NEAR(a.DeltaX(), 900.0 / 2047, 1e-12);

    // The same axis printed with 17 digits: each position carries only its
    // own rounding, which the short step may not exceed once spread over
    // 2047 steps.
    std::ostringstream fine;
    fine.precision(17);
    for (int i = 0; i < 2048; ++i) fine << 200 + i * (900.0 / 2047) << ' ' << i << '\n';
    std::istringstream in3(fine.str());
    ASSERT_TRUE(asrw_ReadTwoColumn(in3, a));
    EXPECT_NEAR(a.DeltaX(), 900.0 / 2047, 1e-15);

    std::size_t offending = 0;
    double const uneven[] = {0, 1, 2, 3, 4.5, 5};
    cal_c1DArrayCal cal(7, 3, 1);
    EXPECT_FALSE(asrw_FitPositions(uneven, 6, cal, offending));
    EXPECT_EQ(offending, 4u);
    double const secondOff[] = {0, 1.5, 2, 3, 4};  // every position after the second fits
    EXPECT_FALSE(asrw_FitPositions(secondOff, 5, cal, offending));
    EXPECT_EQ(offending, 1u);
    EXPECT_EQ(cal.OffsetX(), 7);
    double const down[] = {3, 2, 1};
    ASSERT_TRUE(asrw_FitPositions(down, 3, cal, offending));
    EXPECT_EQ(cal.OffsetX(), 1);
    EXPECT_EQ(cal.DeltaX(), 1);
    EXPECT_FALSE(asrw_FitPositions(down, 1, cal, offending));
    EXPECT_EQ(offending, 1u);
}

TEST(AsciiWrite, TwoColumnPositionsComeFromTheCalibration) {
    double const data[] = {1.5, -2, 100};
    darr_c1DArray const a(arr_c1DNumberArray<double>(3, data), cal_c1DArrayCal(5, 2, 1));
    std::ostringstream out;
    ASSERT_TRUE(asrw_WriteTwoColumn(out, a, 6, 0));
    EXPECT_EQ(out.str(), "3\t1.5\n5\t-2\n7\t100\n");

    std::ostringstream one;
    ASSERT_TRUE(asrw_WriteOneColumn(one, a, 6, 0));
    EXPECT_EQ(one.str(), "1.5\n-2\n100\n");
}

TEST(AsciiWrite, TheStreamKeepsThePrecisionAndFlagsItWasGiven) {
    double const data[] = {1.0 / 3.0};
    darr_c1DArray const a(arr_c1DNumberArray<double>(1, data), cal_c1DArrayCal(0.125, 1, 0));
    std::ostringstream out;
    out.precision(3);
    out.setf(std::ios_base::scientific, std::ios_base::floatfield);
    out.setf(std::ios_base::showpos);
    std::ios_base::fmtflags const before = out.flags();

    // fixed replaces the stream's scientific notation (the two together would
    // be hexadecimal floats); showpos stays. The caller writing on gets the
    // settings it asked for.
    ASSERT_TRUE(asrw_WriteTwoColumn(out, a, 5, std::ios_base::fixed));
    EXPECT_EQ(out.str(), "+0.12500\t+0.33333\n");
    EXPECT_EQ(out.precision(), 5);
    EXPECT_EQ(out.flags(), (before & ~std::ios_base::floatfield) | std::ios_base::fixed);
    out << 0.25;
    EXPECT_EQ(out.str(), "+0.12500\t+0.33333\n+0.25000");

    std::ostringstream one;
    ASSERT_TRUE(asrw_WriteOneColumn(one, a, 2, std::ios_base::scientific | std::ios_base::uppercase));
    EXPECT_EQ(one.str(), "3.33E-01\n");
    EXPECT_EQ(one.precision(), 2);
    EXPECT_EQ(one.flags(), std::ostringstream().flags() | std::ios_base::scientific | std::ios_base::uppercase);
    // An empty array still configures the stream.
    std::ostringstream none;
    ASSERT_TRUE(asrw_WriteOneColumn(none, parr_c1DNumberArray(), 9, std::ios_base::showpoint));
    EXPECT_EQ(none.precision(), 9);
    EXPECT_TRUE(none.flags() & std::ios_base::showpoint);
}

// Counts the flushes that reach the buffer.
class FlushCounter : public std::stringbuf {
public:
    int flushes = 0;

protected:
    int sync() override {
        ++flushes;
        return std::stringbuf::sync();
    }
};

TEST(AsciiWrite, EveryLineIsFlushedAsItEnds) {
    double const data[] = {1, 2, 3};
    darr_c1DArray const a(arr_c1DNumberArray<double>(3, data), cal_c1DArrayCal());
    FlushCounter two;
    std::ostream twoOut(&two);
    ASSERT_TRUE(asrw_WriteTwoColumn(twoOut, a, 6, 0));
    EXPECT_EQ(two.flushes, 3);
    EXPECT_EQ(two.str(), "0\t1\n1\t2\n2\t3\n");
    FlushCounter one;
    std::ostream oneOut(&one);
    ASSERT_TRUE(asrw_WriteOneColumn(oneOut, a, 6, 0));
    EXPECT_EQ(one.flushes, 3);
}

TEST(AsciiWrite, WhatIsWrittenReadsBackExactly) {
    std::vector<double> values;
    for (int i = 0; i < 1000; ++i) values.push_back((i - 500) * 1e-3 / 7.0 + (i % 5 == 0 ? 1e200 : 0));
    darr_c1DArray const a(arr_c1DNumberArray<double>(1000, values.data()), cal_c1DArrayCal(-3.5, 0.125, 0));
    std::stringstream text;
    ASSERT_TRUE(asrw_WriteTwoColumn(text, a, std::numeric_limits<double>::max_digits10, 0));
    darr_c1DArray b;
    ASSERT_TRUE(asrw_ReadTwoColumn(text, b));
    EXPECT_EQ(Values(b), values);
    EXPECT_EQ(b.OffsetX(), -3.5);
    EXPECT_EQ(b.DeltaX(), 0.125);

    std::stringstream column;
    ASSERT_TRUE(asrw_WriteOneColumn(column, a, 17, 0));
    parr_c1DNumberArray c;
    ASSERT_TRUE(asrw_ReadOneColumn(column, c));
    EXPECT_EQ(Values(c), values);
}

TEST(AsciiWrite, AFailedStreamIsReported) {
    double const data[] = {1, 2};
    darr_c1DArray const a(arr_c1DNumberArray<double>(2, data), cal_c1DArrayCal());
    std::ostringstream out;
    out.setstate(std::ios_base::badbit);
    EXPECT_FALSE(asrw_WriteOneColumn(out, a, 6, 0));
    EXPECT_FALSE(asrw_WriteTwoColumn(out, a, 6, 0));
    EXPECT_TRUE(out.str().empty());
}

}  // namespace
