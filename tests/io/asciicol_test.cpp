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


parr_c1DNumberArray OneSentinel() {
    double const data[] = {7, 8};
    return parr_c1DNumberArray(arr_c1DNumberArray<double>(2, data));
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
        parr_c1DNumberArray a = OneSentinel();
        EXPECT_FALSE(asrw_ReadOneColumn(in, a)) << text;
        EXPECT_EQ(Values(a), (std::vector<double>{7, 8})) << text;
    }
}

}  // namespace

TEST(AsciiWrite, OneColumnRoundTrip) {
    std::vector<double> values;
    for (int i = 0; i < 1000; ++i) values.push_back((i - 500) * 1e-3 / 7.0 + (i % 5 == 0 ? 1e200 : 0));
    parr_c1DNumberArray const a(arr_c1DNumberArray<double>(1000, values.data()));
    std::stringstream column;
    ASSERT_TRUE(asrw_WriteOneColumn(column, a, 17, 0));
    parr_c1DNumberArray c;
    ASSERT_TRUE(asrw_ReadOneColumn(column, c));
    EXPECT_EQ(Values(c), values);
}
