// The text column reader on the table of files users have
// (tests/support/textcases.txt, shared with the tool's and Python's tests),
// and what the table cannot show: reading in blocks, the line map, hints.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>

#include "DataStorage/DataStorage.h"
#include "support/textcases.h"

namespace {

// The table's options (dstool's words) as the reader's.
tcol_sOptions OptionsOf(std::vector<std::string> const& args) {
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
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        std::size_t const k = std::min({static_cast<std::size_t>(n), m_piece, m_text.size() - m_at});
        std::memcpy(s, m_text.data() + m_at, k);
        m_at += k;
        return static_cast<std::streamsize>(k);
    }
    int_type underflow() override {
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
        if (i % 1000 == 0) text += "# every thousand\n\n";
        text += std::to_string(i) + "\t" + std::to_string(i % 7) + ".25\n";
    }
    std::int64_t const lines = std::count(text.begin(), text.end(), '\n');
    std::istringstream good(text + "300000\t3");
    tcol_sSpectrum s;
    tcol_sError error;
    ASSERT_TRUE(tcol_ReadSpectrum(good, {}, s, error)) << error.Text();
    EXPECT_EQ(s.spectrum.NumIndices(), 300001);
    EXPECT_EQ(static_cast<double const*>(s.spectrum.Data())[299999], 299999 % 7 + 0.25);
    EXPECT_EQ(s.spectrum.Cal().DeltaX(), 1);

    std::istringstream bad(text + "300000\t3e\n");
    ASSERT_FALSE(tcol_ReadSpectrum(bad, {}, s, error));
    EXPECT_EQ(error.line, lines + 1);
    EXPECT_EQ(error.column, 2);

    // A position off the axis, far down: the line map finds its line.
    std::string shifted = text;
    std::size_t const at = shifted.find("\n250000\t");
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
