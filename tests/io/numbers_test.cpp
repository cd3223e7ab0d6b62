// Reading numbers from text exactly as formatted double input does.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

// What formatted input makes of a text: the numbers, and whether it reached
// the end with nothing but numbers and white space (a last number that ends
// at the end of the text counts).
struct Reference {
    std::vector<double> values;
    bool ok = true;
};

Reference ReadFormatted(std::string const& text) {
    std::istringstream is(text);
    Reference r;
    for (;;) {
        is >> std::ws;
        if (is.eof()) return r;
        double v = 0;
        is >> v;
        if (is.fail()) {
            r.ok = false;
            return r;
        }
        r.values.push_back(v);
    }
}

bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void ExpectLikeFormatted(std::string const& text) {
    SCOPED_TRACE("text: \"" + text + "\"");
    Reference const expected = ReadFormatted(text);
    std::istringstream is(text);
    std::vector<double> values{-99.0};
    bool const ok = asrw_ReadNumbers(is, values);
    ASSERT_EQ(expected.ok, ok);
    if (!ok) {
        EXPECT_EQ(values, std::vector<double>{-99.0}) << "a failed read must leave the values untouched";
        return;
    }
    ASSERT_EQ(expected.values.size() + 1, values.size());
    for (std::size_t i = 0; i < expected.values.size(); ++i) {
        EXPECT_TRUE(SameBits(expected.values[i], values[i + 1])) << "number " << i << ": " << expected.values[i]
                                                                  << " vs " << values[i + 1];
    }
}

TEST(AsciiNumbers, MatchFormattedInputOnTheEdgesOfTheGrammar) {
    char const* const cases[] = {
        // plain, signs, decimal points, exponents
        "1", "-1", "+5", "-0", "0.5", ".5", "5.", "-.5", "+.5", "1e5", "1E5", "1e+5", "1e-5", "0.e1", "00012",
        "1.7976931348623157e308", "9007199254740993", "0.1 0.2 0.3", "123456789012345678901234567890",
        // underflow gives zero or a subnormal, overflow is refused
        "1e-400", "2.4703282292062327e-324", "2.4703282292062328e-324", "4.9e-324", "1e-310", "1e400",
        "-1e400", "1.7976931348623159e308",
        // what formatted input refuses
        "inf", "nan", "-inf", "infinity", "0x1A", "0x1p3", "--1", "+-1", "-", "+", ".", "-.", ".e1", "e5", "1e",
        "1e+", "1E-", "1 e", "1,5", "abc", "1 2 x", "1\n2\n#3",
        // tokens formatted input splits in two
        "1.2.3", "1-2", "1+2", "1e5e3", "1e5.3", "5..5",
        // white space of every kind, and none at the end
        " \t\n\v\f\r1\r\n2\t", "", "   \n\n", "7",
    };
    for (char const* text : cases) ExpectLikeFormatted(text);
    // A NUL byte is no white space and no part of a number.
    ExpectLikeFormatted(std::string("1 2\0 3", 7));
    ExpectLikeFormatted(std::string("1 2\0", 4));
}

TEST(AsciiNumbers, MatchFormattedInputOnRandomNumbers) {
    std::mt19937_64 rng(12345);
    std::uniform_int_distribution<std::uint64_t> bits;
    std::ostringstream text;
    text.precision(17);
    for (int i = 0; i < 20000; ++i) {
        double v = 0;
        std::uint64_t const b = bits(rng);
        std::memcpy(&v, &b, sizeof v);
        if (!std::isfinite(v)) continue;
        if (i % 3 == 0) text << std::scientific;
        else if (i % 3 == 1) text << std::defaultfloat;
        else text.setf(std::ios_base::fixed, std::ios_base::floatfield);
        text << (i % 2 ? v : v * 1e-300 * 1e-10) << (i % 7 ? " " : "\n");
        text << std::defaultfloat << static_cast<double>(static_cast<int>(b % 100000)) / 1000.0 << '\t';
    }
    ExpectLikeFormatted(text.str());
}

TEST(AsciiNumbers, MatchFormattedInputOnShortDecimals) {
    // Mantissas around 2^53 and powers of ten around 22, where a fast
    // conversion must hand over to a correctly rounding one, and decimals of
    // every length up to 21 digits.
    std::mt19937_64 rng(777);
    std::ostringstream text;
    std::uint64_t const limit = std::uint64_t{1} << 53;
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t const m = i % 2 ? limit - 50 + rng() % 100 : rng() % (std::uint64_t{1} << (1 + i % 60));
        int const e = static_cast<int>(rng() % 51) - 25;
        text << (i % 3 == 0 ? "-" : "") << m << 'e' << e << ' ';
        std::string digits = std::to_string(rng());
        digits += std::to_string(rng());
        std::size_t const length = 1 + rng() % 21;
        std::size_t const point = rng() % (length + 1);
        text << digits.substr(0, point) << '.' << digits.substr(point, length - point) << '\n';
    }
    ExpectLikeFormatted(text.str());
}

TEST(AsciiNumbers, NumbersAcrossBlockBoundariesAndVeryLongNumbers) {
    // Numbers that straddle the reader's blocks at every offset, and a number
    // longer than a block.
    std::string text;
    for (int i = 0; text.size() < (std::size_t{3} << 18); ++i) text += std::to_string(i) + ".25e-3 ";
#if !defined(_WIN32)
    // (Not on Windows: there the reference, the C runtime's formatted input,
    // refuses numbers of several hundred thousand digits.)
    text += std::string(600000, '1') + "e-599990 ";
    text += "0." + std::string(700000, '0') + "1e700000";
#endif
    ExpectLikeFormatted(text);
    ExpectLikeFormatted(text + " 1e");
}

TEST(AsciiNumbers, StreamStateAfterReading) {
    std::istringstream good("1 2 3");
    std::vector<double> values;
    ASSERT_TRUE(asrw_ReadNumbers(good, values));
    EXPECT_TRUE(good.eof());
    EXPECT_TRUE(good.fail());

    std::istringstream bad("1 x 3");
    EXPECT_FALSE(asrw_ReadNumbers(bad, values));
    EXPECT_TRUE(bad.fail());
    EXPECT_EQ(values.size(), 3u);

    std::istringstream failed("1");
    failed.setstate(std::ios_base::failbit);
    EXPECT_FALSE(asrw_ReadNumbers(failed, values));
}

// A locale whose numbers use a decimal comma: formatted input of that locale
// is followed.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
};

TEST(AsciiNumbers, FollowsTheStreamsLocale) {
    std::istringstream is("1,5 2,25\n-3");
    is.imbue(std::locale(std::locale::classic(), new CommaPunct));
    std::vector<double> values;
    ASSERT_TRUE(asrw_ReadNumbers(is, values));
    EXPECT_EQ(values, (std::vector<double>{1.5, 2.25, -3}));
}

}  // namespace

namespace {

TEST(AsciiFormat, JudgesTheFirstLine) {
    struct Case {
        char const* text;
        asrw_eFormat format;
    };
    Case const cases[] = {
        {"1.5\n2\n", asrw_OneColumn},
        {"1 2\n", asrw_TwoColumn},
        {"0\t10\n0.5\t11\n", asrw_TwoColumn},
        {"1 2 3\n", asrw_UnknownFormat},
        {"a b\n", asrw_UnknownFormat},
        {"\n1\n", asrw_UnknownFormat},
        {"", asrw_UnknownFormat},
        {"1 abc\n", asrw_UnknownFormat},
        {"1e\n", asrw_UnknownFormat},
        {"inf 1\n", asrw_UnknownFormat},
        {"  7  \r\n", asrw_OneColumn},  // a DOS line end is white space
        {"1.5", asrw_OneColumn},        // no line end at the end of input
        {"1\t2", asrw_TwoColumn},
        // only the first line decides
        {"1\nx y z\n", asrw_OneColumn},
    };
    for (Case const& c : cases) {
        std::istringstream is(c.text);
        EXPECT_EQ(asrw_ASCII_Format(is), c.format) << '"' << c.text << '"';
    }
}

TEST(AsciiFormat, ALongFirstLineIsJudgedByItsFirst79Characters) {
    std::string const pad(70, ' ');
    auto judge = [](std::string const& text) {
        std::istringstream is(text);
        return asrw_ASCII_Format(is);
    };
    EXPECT_EQ(judge(pad + "1 2 3\n"), asrw_UnknownFormat);      // 75 characters
    EXPECT_EQ(judge(pad + "1 2      3\n"), asrw_TwoColumn);     // the 3 is the 80th
    EXPECT_EQ(judge(pad + "1 2     3\n"), asrw_UnknownFormat);  // the 3 is the 79th
    EXPECT_EQ(judge(std::string(100, '5') + "\n"), asrw_OneColumn);
}

TEST(AsciiFormat, LeavesTheStreamWhereItWas) {
    std::istringstream is("header\n1 2\n3 4\n");
    std::string word;
    std::getline(is, word);
    EXPECT_EQ(asrw_ASCII_Format(is), asrw_TwoColumn);
    EXPECT_TRUE(is.good());
    double a = 0;
    double b = 0;
    is >> a >> b;
    EXPECT_EQ(a, 1.0);
    EXPECT_EQ(b, 2.0);

    // Also after an unknown or an unterminated first line.
    std::istringstream unknown("x y z");
    EXPECT_EQ(asrw_ASCII_Format(unknown), asrw_UnknownFormat);
    unknown >> word;
    EXPECT_EQ(word, "x");
    std::istringstream single("42");
    EXPECT_EQ(asrw_ASCII_Format(single), asrw_OneColumn);
    EXPECT_TRUE(single.good());
    single >> a;
    EXPECT_EQ(a, 42.0);
}

TEST(AsciiFormat, AStreamThatCannotReturnIsNotRead) {
    std::istringstream failed("1 2\n");
    failed.setstate(std::ios_base::failbit);
    EXPECT_EQ(asrw_ASCII_Format(failed), asrw_UnknownFormat);

    // A stream buffer without positions (like a pipe).
    struct Pipe : std::stringbuf {
        explicit Pipe(std::string const& s) : std::stringbuf(s) {}
        pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override { return pos_type(-1); }
        pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }
    } pipe("1 2\n");
    std::istream is(&pipe);
    EXPECT_EQ(asrw_ASCII_Format(is), asrw_UnknownFormat);
    double a = 0;
    is >> a;
    EXPECT_EQ(a, 1.0) << "nothing was consumed";
}

}  // namespace
