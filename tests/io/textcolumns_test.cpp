// The text column reader on the table of files users have
// (tests/support/textcases.txt, shared with the tool's and Python's tests),
// and what the table cannot show: reading in blocks, the line map, hints.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "DataStorage/DataStorage.h"
#include "support/textcases.h"

namespace {

// The table's options (dstool's words) as the reader's.
tcol_sOptions OptionsOf(std::vector<std::string> const& args) {
    // Each option except --resample takes the next argument as its value. args.at throws if that
    // value is missing. --columns takes either one value column or "position,value".
    tcol_sOptions o;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string const& a = args[i];
        if (a == "--resample") {
            o.resample = true;
            continue;
        }
        std::string const& v = args.at(++i);
        if (a == "--comments") o.comments = v;
        else if (a == "--skip-rows") o.skipRows = std::stoll(v);
        else if (a == "--decimal") o.decimal = v == "," ? tcol_DecimalComma : tcol_DecimalPoint;
        else if (a == "--delimiter") {
            // A delimiter word other than comma, semicolon or tab falls back to whitespace. For
            // --decimal, any value other than "," means a decimal point.
            o.delimiter = v == "comma" ? tcol_Comma : v == "semicolon" ? tcol_Semicolon : v == "tab" ? tcol_Tab
                                                                                                      : tcol_Whitespace;
        } else if (a == "--columns") {
            std::size_t const comma = v.find(',');
            if (comma == std::string::npos) {
                o.valueColumn = std::stoi(v);
            } else {
                o.positionColumn = std::stoi(v.substr(0, comma));
                o.valueColumn = std::stoi(v.substr(comma + 1));
            }
        } else {
            ADD_FAILURE() << "unknown option " << a;
        }
    }
    return o;
}

double Number(std::string const& text) {
    double v = 0;
    // from_chars accepts "nan", which lets the table write NaN values. The expectation makes sure
    // the whole text was parsed.
    auto const r = std::from_chars(text.data(), text.data() + text.size(), v);
    EXPECT_EQ(r.ptr, text.data() + text.size()) << text;
    return v;
}

// A stream buffer that hands out at most `piece` bytes a read: lines and
// numbers then straddle the reader's blocks.
class Trickle : public std::streambuf {
public:
    Trickle(std::string text, std::size_t piece) : m_text(std::move(text)), m_piece(piece) {}

protected:
    // Each bulk read returns at most m_piece bytes, and 0 once the text is used up, so a reader
    // asking for a large block gets only a short piece each time.
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        std::size_t const k = std::min({static_cast<std::size_t>(n), m_piece, m_text.size() - m_at});
        std::memcpy(s, m_text.data() + m_at, k);
        m_at += k;
        return static_cast<std::streamsize>(k);
    }
    int_type underflow() override {
        // Reports the next unread character, or end of file, without moving m_at.
        return m_at < m_text.size() ? traits_type::to_int_type(m_text[m_at]) : traits_type::eof();
    }

private:
    std::string m_text;
    std::size_t m_piece;
    std::size_t m_at = 0;
};

TEST(TextColumns, ReadsTheTableOfUsersFiles) {
    for (textcases::Case const& c : textcases::Load(DS_TEST_SOURCE_DIR "/support/textcases.txt")) {
        SCOPED_TRACE(c.name);
        tcol_sOptions const options = OptionsOf(c.args);
        // Whole, and three bytes at a time.
        for (std::size_t piece : {std::size_t{1} << 30, std::size_t{3}}) {
            Trickle buffer(c.text, piece);
            std::istream in(&buffer);
            tcol_sSpectrum result;
            tcol_sError error;
            bool const read = tcol_ReadSpectrum(in, options, result, error);
            ASSERT_EQ(read, c.ok) << error.Text();
            if (!read) {
                // Only the start of the error text is compared with the table's message, so
                // details added after it do not matter.
                EXPECT_EQ(error.Text().substr(0, c.message.size()), c.message);
                continue;
            }
            darr_c1DArray const& s = result.spectrum;
            ASSERT_EQ(s.NumIndices(), static_cast<int>(c.points.size()));
            ASSERT_EQ(s.DataType(), dtyp_cDataType(dtyp_float64));
            auto const* values = static_cast<double const*>(s.Data());
            for (std::size_t i = 0; i < c.points.size(); ++i) {
                double const v = Number(c.points[i].value);
                if (std::isnan(v)) {
                    EXPECT_TRUE(std::isnan(values[i])) << i;
                } else {
                    EXPECT_EQ(values[i], v) << i;
                }
                double const p = Number(c.points[i].position);
                // Positions come from the calibration, not from the file. They are compared with a
                // tolerance of 1e-12 scaled by max(1, |p|), while values must match exactly,
                // except NaN, which has only to be NaN.
                EXPECT_NEAR(s.Cal().PositionX(static_cast<int>(i)), p, 1e-12 * std::max(1.0, std::abs(p))) << i;
            }
        }
    }
}

TEST(TextColumns, LongFilesKeepTheirLineNumbersAcrossBlocks) {
    // 300000 lines (beyond the reader's first block), comments sprinkled
    // in, a bad value near the end, a last line without a line end.
    std::string text = "# header\n";
    for (int i = 0; i < 300000; ++i) {
        // Each thousandth point is preceded by a comment line and an empty line. Both count in the
        // line numbers but give no point.
        if (i % 1000 == 0) text += "# every thousand\n\n";
        text += std::to_string(i) + "\t" + std::to_string(i % 7) + ".25\n";
    }
    // lines counts every line end in the text, so the bad line appended after it is line lines +
    // 1.
    std::int64_t const lines = std::count(text.begin(), text.end(), '\n');
    std::istringstream good(text + "300000\t3");
    tcol_sSpectrum s;
    tcol_sError error;
    ASSERT_TRUE(tcol_ReadSpectrum(good, {}, s, error)) << error.Text();
    EXPECT_EQ(s.spectrum.NumIndices(), 300001);
    // 299999 = 7 × 42857, so point 299999 holds 0 + 0.25.
    EXPECT_EQ(static_cast<double const*>(s.spectrum.Data())[299999], 299999 % 7 + 0.25);
    EXPECT_EQ(s.spectrum.Cal().DeltaX(), 1);

    std::istringstream bad(text + "300000\t3e\n");
    ASSERT_FALSE(tcol_ReadSpectrum(bad, {}, s, error));
    EXPECT_EQ(error.line, lines + 1);
    // The bad value "3e" sits in the second field of its line.
    EXPECT_EQ(error.column, 2);

    // A position off the axis, far down: the line map finds its line.
    std::string shifted = text;
    std::size_t const at = shifted.find("\n250000\t");
    // The line for position 250000 is given position 250001 instead, so it is off the evenly
    // spaced axis.
    shifted.replace(at + 1, 6, "250001");
    std::istringstream off(shifted);
    ASSERT_FALSE(tcol_ReadSpectrum(off, {}, s, error));
    std::int64_t const expected = std::count(shifted.begin(), shifted.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 2;
    EXPECT_EQ(error.line, expected) << error.Text();
    EXPECT_EQ(error.hint, tcol_HintResample);
}

TEST(TextColumns, RefusalsSayWhichOptionReadsTheFile) {
    struct Case {
        char const* text;
        tcol_eHint hint;
    };
    // Expected hints: a text header line gives skip rows, three columns give columns, "1,5;2;3"
    // gives delimiter, "2,5" after "1;2" gives decimal, the uneven positions 0, 1, 3 give
    // resample, and a word in a value column gives no hint.
    Case const cases[] = {
        {"x,y\n1,2\n", tcol_HintSkipRows}, {"1 2 3\n", tcol_HintColumns},     {"1,5;2;3\n", tcol_HintDelimiter},
        {"1;2\n2;2,5\n", tcol_HintDecimal}, {"0 1\n1 1\n3 1\n", tcol_HintResample}, {"1 2\n2 x\n", tcol_NoHint},
    };
    for (Case const& c : cases) {
        std::istringstream in(c.text);
        tcol_sSpectrum s;
        tcol_sError error;
        EXPECT_FALSE(tcol_ReadSpectrum(in, {}, s, error)) << c.text;
        EXPECT_EQ(error.hint, c.hint) << c.text << ": " << error.Text();
    }
    // What was detected is told.
    std::istringstream in("400,25;100,5\n400,5;101\n");
    tcol_sSpectrum s;
    tcol_sError error;
    ASSERT_TRUE(tcol_ReadSpectrum(in, {}, s, error));
    EXPECT_EQ(s.delimiter, tcol_Semicolon);
    EXPECT_EQ(s.decimal, tcol_DecimalComma);
    EXPECT_EQ(s.fields, 2);
    EXPECT_TRUE(s.hasPositions);
}

}  // namespace

// Every value is the correctly rounded double of its text: a large random
// table of numbers as programs write them (shortest, 17 digits, long
// mantissas, leading zeros, exponents at the ends of the range, subnormals,
// just beyond 2^53) read in four layouts, each value compared bit for bit
// with std::from_chars, which rounds correctly.
TEST(TextColumns, EveryValueIsTheCorrectlyRoundedDoubleOfItsText) {
    // A fixed seed makes the 60000 texts the same on every run.
    std::mt19937_64 random(20261213);
    auto const pick = [&](int n) { return static_cast<int>(random() % static_cast<std::uint64_t>(n)); };
    auto const digits = [&](int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + pick(10));
        return s;
    };
    std::vector<std::string> texts = {"0",        "-0",      "+7",      "5.",         ".5",         "-.5e-3",
                                      "1e22",     "1e-22",   "1e23",    "123e-23",    "9007199254740992",
                                      "9007199254740993",    "9007199254740993.0",    "4.9e-324",   "2.4703282292062328e-324",
                                      "2.2250738585072011e-308", "2.2250738585072014e-308", "1.7976931348623157e308",
                                      "0.1",      "0.30000000000000004", "00000000000000000000001.5", "1E+05",
                                      "12345678.12345678",   "1234567890123456789",   "12345678901234567890"};
    while (texts.size() < 60000) {
        std::uint64_t const bits = random();
        double v = 0;
        std::string t;
        switch (pick(6)) {
        case 0:  // any finite double, shortest and with 17 digits
        case 1: {
            std::memcpy(&v, &bits, sizeof v);
            if (!std::isfinite(v)) continue;
            char buffer[64];
            // Shortest round-trip text, or scientific with 16 digits after the point, which is 17
            // significant digits.
            auto const end = pick(2) == 0 ? std::to_chars(buffer, buffer + sizeof buffer, v).ptr
                                          : std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific, 16).ptr;
            t.assign(buffer, end);
            break;
        }
        case 2: {  // subnormals
            // Only the 52 mantissa bits are kept, so the exponent is zero and the value is a
            // subnormal or zero. It is printed with 0 to 19 digits after the point.
            std::uint64_t const sub = bits & ((std::uint64_t{1} << 52) - 1);
            std::memcpy(&v, &sub, sizeof v);
            char buffer[64];
            t.assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::scientific, pick(20)).ptr);
            break;
        }
        case 3:  // decimals as instruments write them: up to 20 digits around a point
            t = (pick(3) == 0 ? "-" : "") + digits(pick(10)) + "." + digits(1 + pick(12));
            break;
        case 4:  // long mantissas and exponents
            t = digits(1 + pick(30)) + (pick(2) ? "." + digits(pick(30)) : "") + "e" + (pick(2) ? "-" : "") +
                std::to_string(pick(330));
            break;
        default:  // short decimals with small exponents, the fast path's edge
            t = digits(1 + pick(19)) + "e" + std::to_string(pick(47) - 23);
            break;
        }
        // from_chars takes no leading '+', so it is stepped over. A text that from_chars cannot
        // read to its end, such as "1e330" out of range, is dropped instead of kept.
        char const* first = t.data() + (t[0] == '+');
        auto const r = std::from_chars(first, t.data() + t.size(), v);
        if (r.ec != std::errc() || r.ptr != t.data() + t.size()) continue;  // beyond the range: refused instead
        texts.push_back(t);
    }
    auto const expected = [](std::string const& t) {
        double v = 0;
        std::from_chars(t.data() + (t[0] == '+'), t.data() + t.size(), v);
        return v;
    };
    auto const withComma = [](std::string t) {
        std::replace(t.begin(), t.end(), '.', ',');
        return t;
    };
    struct Layout {
        char const* name;
        int valueColumn;
        int positionColumn;
        tcol_eDecimal decimal;
        std::string (*line)(std::size_t, std::string const&);
    };
    // In the third layout, column 1 is the index and column 3 the value, with the " x " field
    // between them skipped. The last layout separates with ';' and writes every '.' as ','.
    Layout const layouts[] = {
        {"position and value", 0, 0, tcol_DetectDecimal,
         [](std::size_t i, std::string const& t) { return std::to_string(i) + "\t" + t + "\n"; }},
        {"value alone", 0, 0, tcol_DetectDecimal, [](std::size_t, std::string const& t) { return " " + t + " \r\n"; }},
        {"two of three columns", 3, 1, tcol_DetectDecimal,
         [](std::size_t i, std::string const& t) { return std::to_string(i) + ", x ," + t + "\n"; }},
        {"decimal commas", 2, 0, tcol_DecimalComma,
         [](std::size_t i, std::string const& t) { return std::to_string(i) + ";" + t + "\n"; }},
    };
    for (Layout const& layout : layouts) {
        SCOPED_TRACE(layout.name);
        std::string text;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            text += layout.line(i, layout.decimal == tcol_DecimalComma ? withComma(texts[i]) : texts[i]);
        }
        tcol_sOptions options;
        options.valueColumn = layout.valueColumn;
        options.positionColumn = layout.positionColumn;
        options.decimal = layout.decimal;
        std::istringstream in(text);
        tcol_sColumns columns;
        tcol_sError error;
        ASSERT_TRUE(tcol_ReadColumns(in, options, columns, error)) << error.Text();
        ASSERT_EQ(columns.values.size(), texts.size());
        std::size_t wrong = 0;
        // Reporting stops after 10 mismatches, so one broken conversion does not flood the log.
        for (std::size_t i = 0; i < texts.size() && wrong < 10; ++i) {
            double const v = expected(texts[i]);
            if (std::memcmp(&columns.values[i], &v, sizeof v) != 0) {
                ++wrong;
                ADD_FAILURE() << "line " << i + 1 << ": '" << texts[i] << "' read as " << columns.values[i]
                              << ", not " << v;
            }
        }
    }
}

#if !defined(_WIN32) && !defined(__SANITIZE_ADDRESS__)
// What a stream says it still holds is a hint, and may be wrong: the room
// reserved from it must not decide whether the read succeeds. Here the
// stream promises 4 GiB and holds 300 kB, and the read runs in a process
// that may map no more than 1 GiB.
TEST(TextColumns, AStreamThatPromisesMoreThanItHoldsIsReadAsItIs) {
    class Promising : public Trickle {
    public:
        using Trickle::Trickle;

    protected:
        // Claims 4 GiB are still available, while the text holds about 400 kB.
        std::streamsize showmanyc() override { return std::streamsize{4} << 30; }
    };
    std::string text;
    for (int i = 0; i < 100000; ++i) text += "1.5\n";
    // The read runs in a child process, so the address-space limit set there does not bind the
    // rest of the test run.
    pid_t const pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int code = 1;
        try {
            // The soft and hard limits are both 1 GiB. If setrlimit fails, code stays 1.
            struct rlimit limit{std::uint64_t{1} << 30, std::uint64_t{1} << 30};
            if (::setrlimit(RLIMIT_AS, &limit) == 0) {
                Promising buffer(text, 1 << 16);
                std::istream in(&buffer);
                tcol_sColumns columns;
                tcol_sError error;
                code = tcol_ReadColumns(in, {}, columns, error) && columns.values.size() == 100000 ? 0 : 2;
            }
        } catch (...) {
            code = 3;
        }
        ::_exit(code);
    }
    int status = 0;
    // The parent waits for the child and requires a normal exit with code 0.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no limit set, 2: the read failed, 3: it threw";
}
#endif
