// dstool import on the text files users have: what is read, what is
// refused (and where), what is converted, what may be appended, and how the
// numbers print.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "DataStorage/DataStorage.h"
#include "support/textcases.h"
#include "toolrun.h"

namespace {

using namespace dstool_test;

class Import : public ToolTest {
protected:
    // dump of element 0 of a series freshly imported from `text`.
    Result ImportAndDump(std::string const& text, std::vector<std::string> extra = {}) {
        // Post-increment: the series takes the old count and the text file the new one, so the
        // first call writes in1.txt into s0.dss. A fresh series for each call keeps an import from
        // appending to an earlier one.
        std::string const series = Path("s" + std::to_string(m_count++) + ".dss").string();
        std::vector<std::string> args = {"import", Write("in" + std::to_string(m_count) + ".txt", text), "--into",
                                         series};
        args.insert(args.end(), extra.begin(), extra.end());
        Result const r = Tool(args);
        // A failed import is returned as it is, with its code and error text, without running
        // dump.
        if (r.code != 0) return r;
        Result d = Tool({"dump", series});
        // Moving the import's summary into err lets a test check both the dump and the summary
        // from one Result.
        d.err = r.out + d.err;  // the import's summary, for the checks that want it
        return d;
    }
    int m_count = 0;
};

// A printf'd number.
std::string Printed(char const* format, double v) {
    // The output is truncated to 63 characters if the format would write more. It is used to make
    // numbers exactly as printf writes them into users' files.
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// The table of users' files (tests/support/textcases.txt), shared with the
// library's and Python's tests: import reads what the reader reads, and
// info, dump and export read it the same way with the same options.
TEST_F(Import, ReadsTheTableOfUsersFilesAsTheLibraryDoes) {
    // Each case gives the file text, extra arguments, whether it is accepted, the expected message
    // if not, and the position and value text of each point if so.
    for (textcases::Case const& c : textcases::Load(DS_TEST_SOURCE_DIR "/support/textcases.txt")) {
        SCOPED_TRACE(c.name);
        std::string const path = Write("case.txt", c.text);
        std::string body;
        // The expected tsv rows of the dump, built from the case's points.
        for (auto const& p : c.points) body += p.position + "\t" + p.value + "\n";
        std::vector<std::string> args = {"import", path, "--into", Path("case.dss").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Removing the series first keeps an accepted case from appending to the last one's
        // series. It also lets a refused case be checked for creating nothing.
        fs::remove(Path("case.dss"));
        Result const imported = Tool(args);
        if (!c.ok) {
            EXPECT_EQ(imported.code, 1) << imported.err;
            // Import names the offending file before the message, as in "…/case.txt: <message>".
            EXPECT_NE(imported.err.find(path + ": " + c.message), std::string::npos) << imported.err;
            EXPECT_FALSE(fs::exists(Path("case.dss")));
        } else {
            ASSERT_EQ(imported.code, 0) << imported.err;
            std::string const out = Tool({"dump", Path("case.dss").string()}).out;
            // 6 is the length of "value\n", the end of the dump's last header line, so only the
            // data rows are compared.
            EXPECT_EQ(out.substr(out.find("value\n") + 6), body);
        }
        if (std::find(c.args.begin(), c.args.end(), "--resample") != c.args.end()) continue;  // import's alone
        if (c.text.find('\0') != std::string::npos) continue;  // not text to the others
        for (char const* sub : {"dump", "info", "export"}) {
            std::vector<std::string> more = {sub, path};
            // export has to be given an SVG to write, or it has nothing to produce.
            if (std::string(sub) == "export") more.insert(more.end(), {"--svg", Path("case.svg").string()});
            more.insert(more.end(), c.args.begin(), c.args.end());
            Result const r = Tool(more);
            if (!c.ok) {
                EXPECT_EQ(r.code, 1) << sub << "\n" << r.err;
                // Only ": " and the message are required here, so each subcommand may name the
                // file in its own way.
                EXPECT_NE(r.err.find(": " + c.message), std::string::npos) << sub << "\n" << r.err;
                continue;
            }
            ASSERT_EQ(r.code, 0) << sub << "\n" << r.err;
            if (std::string(sub) == "dump") {
                EXPECT_EQ(r.out.substr(r.out.find("value\n") + 6), body);
            }
        }
    }
}

TEST_F(Import, CountsAndTellsWhatTheFileHolds) {
    // The counts go by kind: two NaN lines, and +inf and -inf together as two infinite values.
    Result const counted = ImportAndDump("1 nan\n2 inf\n3 -inf\n4 nan\n5 1\n");
    EXPECT_NE(counted.err.find("; 2 NaN; 2 infinite"), std::string::npos) << counted.err;
    // info says what a text file is, and which option reads it when the
    // defaults do not.
    struct Case {
        std::string text;
        std::string said;
    };
    Case const cases[] = {
        {"\xEF\xBB\xBF# x;y\r\n480,5;1,5\r\n481;2\r\n481,5;nan\r\n",
         "two columns: position, value)\n  2 columns, semicolon separated, decimal commas; 1 NaN\n  float64, 3 points, "
         "positions 480.5 .. 481.5 (step 0.5)"},
        {"x,y\n1,2\n", "text, not read as columns: line 1, column 1: 'x' is not a number (a header line? skip it with "
                       "--skip-rows 1 or mark it with '#')"},
        {"1 2 3\n", "text, not read as columns: line 1: 3 columns (white space separated); which are the positions "
                    "and the values? (choose the position and value columns with --columns X,Y"},
        {"", "text, not read as columns: empty file"},
        {"1,5;2\n", "(say which with --delimiter, or --decimal , for decimal commas)"},
    };
    for (Case const& c : cases) {
        // Some hints go to standard error and some to standard output, so out and err are searched
        // together.
        Result const info = Tool({"info", Write("c.csv", c.text)});
        EXPECT_NE((info.out + info.err).find(c.said), std::string::npos) << c.text << "\n" << info.out << info.err;
    }
}

TEST_F(Import, ResampleInterpolatesOntoTheMedianStep) {
    // Positions 0 1 2 4 5 6 7 (one gap of 2), values 10 x + 1 at each: a
    // straight line, so the interpolated value at 3 is 31.
    std::string const text = "0 1\n1 11\n2 21\n4 41\n5 51\n6 61\n7 71\n";
    // Without --resample, the gap of 2 between 2 and 4 makes the spacing uneven, and import
    // refuses with code 1.
    Result const refused = ImportAndDump(text);
    EXPECT_EQ(refused.code, 1);
    Result const r = ImportAndDump(text, {"--resample"});
    ASSERT_EQ(r.code, 0) << r.err;
    // The median step is 1, so the grid 0 .. 7 has 8 points, one more than the file because the
    // gap gains the point at 3.
    EXPECT_NE(r.out.find("8 points, positions 0 .. 7 (step 1)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n2\t21\n3\t31\n4\t41\n"), std::string::npos) << r.out;
    // The summary was moved into err by ImportAndDump.
    EXPECT_NE(r.err.find("resampled from 7 unevenly spaced points"), std::string::npos) << r.err;

    // A polynomial wavelength axis, descending: the median spacing of
    // 1, 1.1, 1.2, 1.3 is 1.15; the grid runs from 400 by 1.15 to 404.6.
    Result const poly = ImportAndDump("404.6 5\n403.3 4\n402.1 3\n401 2\n400 1\n", {"--resample"});
    ASSERT_EQ(poly.code, 0) << poly.err;
    EXPECT_NE(poly.out.find("5 points, positions 400 .. 404.6 (step 1.15)"), std::string::npos) << poly.out;
    // 401.15 lies 0.15 of the way into the 1.1 gap from 401 (value 2) to 402.1 (value 3), giving 2
    // + 0.15 / 1.1 = 2.13636…
    EXPECT_NE(poly.out.find("\n400\t1\n401.15\t2.13636363636"), std::string::npos) << poly.out;

    // Out of order: nothing to interpolate between.
    Result const swapped = ImportAndDump("0 1\n2 2\n1 3\n3 4\n", {"--resample"});
    EXPECT_EQ(swapped.code, 1);
    EXPECT_NE(swapped.err.find("line 3, column 1: position 1 does not rise above 2 (line 2)"), std::string::npos)
        << swapped.err;
}

TEST_F(Import, ConversionsOutsideTheTypeAreRefusedUnlessWrappedOrClipped) {
    std::string const counts = "0 1000\n1 7\n2 -3\n3 255.9\n4 256\n";
    // For uint8, 1000, -3 and 256 lie outside 0 .. 255, and 255.9 still counts as inside. Of those
    // outside, 1000 is the farthest from the range, so it is reported as the extreme.
    Result const refused = ImportAndDump(counts, {"--type", "uint8"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("3 values lie outside the range of uint8 (0 .. 255), the extreme 1000; --clip"),
              std::string::npos)
        << refused.err;
    Result const clipped = ImportAndDump(counts, {"--type", "uint8", "--clip"});
    ASSERT_EQ(clipped.code, 0) << clipped.err;
    // --clip clamps to the nearest bound: 1000 and 256 become 255, -3 becomes 0, and 255.9 becomes
    // 255.
    EXPECT_NE(clipped.out.find("\n0\t255\n1\t7\n2\t0\n3\t255\n4\t255\n"), std::string::npos) << clipped.out;
    // float32 clips to its largest finite value, not to an infinity.
    Result const huge = ImportAndDump("0 1e300\n1 -1e300\n2 inf\n", {"--type", "float32", "--clip"});
    ASSERT_EQ(huge.code, 0) << huge.err;
    // Infinity passes through as infinity. The float32 case below counts only 1e300 as out of
    // range, not inf.
    EXPECT_NE(huge.out.find("\n0\t3.4028235e+38\n1\t-3.4028235e+38\n2\tinf\n"), std::string::npos) << huge.out;
    Result const wrapped = ImportAndDump(counts, {"--type", "uint8", "--wrap"});
    ASSERT_EQ(wrapped.code, 0) << wrapped.err;
    // --wrap takes values modulo 256: 1000 − 768 = 232, −3 + 256 = 253, and 256 becomes 0. 255.9
    // gives 255, as with --clip.
    EXPECT_NE(wrapped.out.find("\n0\t232\n1\t7\n2\t253\n3\t255\n4\t0\n"), std::string::npos) << wrapped.out;

    struct Case {
        std::string text;
        std::vector<std::string> args;
        std::string message;
    };
    Case const cases[] = {
        {"0 -32769\n1 nan\n", {"--type", "int16"}, "2 values lie outside the range of int16 (-32768 .. 32767), "
                                                   "the extreme -32769, 1 NaN"},
        {"0 1e300\n1 inf\n", {"--type", "float32"}, "1 value lies outside the range of float32"},
        {"0 nan\n1 1\n", {"--type", "uint16", "--clip"}, "1 NaN values have no uint16 value to clip to"},
    };
    for (Case const& c : cases) {
        Result const r = ImportAndDump(c.text, c.args);
        EXPECT_EQ(r.code, 1) << c.text;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // --clip with --wrap, and --clip without --type, are option errors (code 2), not data
    // refusals.
    EXPECT_EQ(ImportAndDump(counts, {"--type", "uint8", "--clip", "--wrap"}).code, 2);
    EXPECT_EQ(ImportAndDump(counts, {"--clip"}).code, 2);
    // Within range, nothing is said.
    Result const fits = ImportAndDump("0 -2147483648.5\n1 2147483647.9\n", {"--type", "int32"});
    ASSERT_EQ(fits.code, 0) << fits.err;
    EXPECT_NE(fits.out.find("\n0\t-2147483648\n1\t2147483647\n"), std::string::npos) << fits.out;
}

TEST_F(Import, AppendingRefusesUnlikeElementsUnlessForced) {
    std::string const series = Path("s.dss").string();
    std::string const base = Write("base.txt", "0 1\n0.5 2\n1 3\n");
    // The base series holds three points, 0 .. 1 with step 0.5, as float64, in a series with room
    // for 10 elements.
    ASSERT_EQ(Tool({"import", base, "--into", series, "--capacity", "10", "--time", "0"}).code, 0);
    // A snapshot of the file's bytes proves that each refusal below leaves the series untouched.
    std::string const before = Slurp(series);
    struct Case {
        std::string text;
        std::vector<std::string> args;
        std::string difference;
    };
    Case const cases[] = {
        {"0 1\n0.5 2\n1 3\n1.5 4\n", {}, "length 4, not 3; positions 0 .. 1.5, not 0 .. 1"},
        {"0 1\n1 2\n2 3\n", {}, "step 1, not 0.5; positions 0 .. 2, not 0 .. 1"},
        {"5 1\n5.5 2\n6 3\n", {}, "positions 5 .. 6, not 0 .. 1"},
        {"0 1\n0.5 2\n1 3\n", {"--type", "int16"}, "element type int16, not float64"},
    };
    for (Case const& c : cases) {
        std::vector<std::string> args = {"import", Write("other.txt", c.text), "--into", series};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result const r = Tool(args);
        EXPECT_EQ(r.code, 1) << c.text;
        EXPECT_NE(r.err.find("unlike the series' element 0 in " + series + ": " + c.difference), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
        EXPECT_EQ(Slurp(series), before);
    }
    // Options for a new series, given for an existing one, are an error.
    for (char const* option : {"--capacity", "--axis-step", "--axis-start"}) {
        // Capacity and axis options shape a new series. Given for one that exists, they are an
        // option error, code 2.
        Result const r = Tool({"import", base, "--into", series, option, "3"});
        EXPECT_EQ(r.code, 2) << option;
        EXPECT_NE(r.err.find(std::string(option) + " applies only when the series is created"), std::string::npos)
            << r.err;
    }
    EXPECT_EQ(Slurp(series), before);

    // --force appends a 4-point element, which becomes element 1 despite differing from element 0.
    Result const forced = Tool({"import", Write("long.txt", "0 1\n1 2\n2 3\n3 4\n"), "--into", series, "--force"});
    ASSERT_EQ(forced.code, 0) << forced.err;
    EXPECT_NE(forced.out.find("-> element 1: float64, 4 points"), std::string::npos) << forced.out;
    // Like elements append without a word; the newest element is the measure.
    Result const like = Tool({"import", Write("like.txt", "0 5\n1 6\n2 7\n3 8\n"), "--into", series});
    EXPECT_EQ(like.code, 0) << like.err;
}

TEST_F(Import, TimeTakesEpochIsoAndFileTimes) {
    std::string const text = Write("t.txt", "0 1\n1 2\n");
    struct Case {
        char const* time;
        char const* shown;
    };
    Case const cases[] = {
        {"1700000000", "2023-11-14 22:13:20 UTC"},
        {"2024-01-01T00:00:00Z", "2024-01-01 00:00:00 UTC"},
        {"2024-02-29T12:30:05.75+01:00", "2024-02-29 11:30:05 UTC"},
        {"2024-03-01 23:00-0230", "2024-03-02 01:30:00 UTC"},
        {"2024-07-04", "2024-07-04 00:00:00 UTC"},
        {"-1", "1969-12-31 23:59:59 UTC"},
    };
    int k = 0;
    for (Case const& c : cases) {
        std::string const series = Path("t" + std::to_string(k++) + ".dss").string();
        Result const r = Tool({"import", text, "--into", series, "--time", c.time});
        ASSERT_EQ(r.code, 0) << c.time << "\n" << r.err;
        EXPECT_NE(Tool({"info", series}).out.find(c.shown), std::string::npos) << c.time;
    }
    // mtime: each file's own modification time.
    std::string const other = Write("u.txt", "0 3\n1 4\n");
    // Turns epoch seconds into the filesystem clock's time point, so a file's modification time
    // can be set to a known instant.
    auto const at = [](std::int64_t seconds) {
        return std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
    };
    fs::last_write_time(text, at(1600000000));
    fs::last_write_time(other, at(1650000000));
    std::string const series = Path("m.dss").string();
    // Two files give two elements, each tagged with its own file's modification time rather than
    // one shared time.
    ASSERT_EQ(Tool({"import", text, other, "--into", series, "--time", "mtime"}).code, 0);
    std::string const info = Tool({"info", series}).out;
    EXPECT_NE(info.find("2020-09-13 12:26:40 UTC"), std::string::npos) << info;
    EXPECT_NE(info.find("2022-04-15 05:20:00 UTC"), std::string::npos) << info;

    for (char const* bad : {"2024-13-01T00:00:00Z", "2023-02-29", "2024-01-01T00:00:00", "yesterday",
                            "2024-01-01T25:00:00Z", "4000000000", "2100-01-01T00:00:00Z", "1e9"}) {
        Result const r = Tool({"import", text, "--into", Path("bad.dss").string(), "--time", bad});
        EXPECT_EQ(r.code, 2) << bad;
        EXPECT_NE(r.err.find("--time"), std::string::npos) << bad << ": " << r.err;
    }
    // None of the refused --time values may create the series.
    EXPECT_FALSE(fs::exists(Path("bad.dss")));
}

TEST_F(Import, NumbersPrintWithoutBinaryNoise) {
    // 400 positions 480, 480.2 ... 559.8 as printf writes them ("%.1f").
    std::string text;
    // Positions run 480 .. 559.8 in steps of 0.2 (480 + 399 × 0.2), and values run 0 .. 39.9,
    // exactly as printf formats them.
    for (int i = 0; i < 400; ++i) text += Printed("%.1f", 480 + i * 0.2) + "\t" + Printed("%g", i * 0.1) + "\n";
    std::string const path = Write("a.txt", text);
    std::string const summary = "400 points, positions 480 .. 559.8 (step 0.2)";
    EXPECT_NE(Tool({"info", path}).out.find(summary), std::string::npos);
    std::string const series = Path("a.dss").string();
    Result const imp = Tool({"import", path, "--into", series, "--type", "float32"});
    ASSERT_EQ(imp.code, 0) << imp.err;
    EXPECT_NE(imp.out.find(summary), std::string::npos) << imp.out;
    EXPECT_NE(Tool({"info", series}).out.find(summary), std::string::npos);
    Result const dump = Tool({"dump", series});
    // float32 values at float32 precision: 0.1f is 0.1, not 0.10000000149011612.
    EXPECT_NE(dump.out.find("\n480\t0\n480.2\t0.1\n480.4\t0.2\n480.6\t0.3\n"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("\n559.8\t39.9\n"), std::string::npos);
    // Long runs of zeros or nines would mean a value printed past its float precision.
    EXPECT_EQ(dump.out.find("0000000"), std::string::npos) << "binary noise in the dump";
    EXPECT_EQ(dump.out.find("9999999"), std::string::npos) << "binary noise in the dump";
    // info prints a series element's positions as import printed them.
    std::string const small = Path("q.dss").string();
    Result const q = Tool({"import", Write("q.txt", "0.1 1\n0.3 2\n0.5 3\n0.7 4\n"), "--into", small});
    // Import's summary and info's summary of the stored element must print the same decimal
    // positions.
    EXPECT_NE(q.out.find("positions 0.1 .. 0.7 (step 0.2)"), std::string::npos) << q.out;
    EXPECT_NE(Tool({"info", small}).out.find("positions 0.1 .. 0.7 (step 0.2)"), std::string::npos);
    // A selection moves the calibration; its positions print as cleanly.
    Result const sel = Tool({"import", path, "--into", Path("b.dss").string(), "--select", "500.1:510.7"});
    EXPECT_NE(sel.out.find("positions 500.2 .. 510.4 (step 0.2)"), std::string::npos) << sel.out;
}

TEST_F(Import, ComplexElementsDumpRealAndImaginaryColumns) {
    // Zero imaginary parts too: each line has both columns.
    comp_cComplex<double> const values[] = {{1.5, 0}, {2, -3}, {0, 0}};
    darr_c1DArray const spectrum(arr_c1DNumberArray<comp_cComplex<double>>(3, values), cal_c1DArrayCal(10, 0.5, 0));
    bstr_cMemory_ostream bytes;
    ASSERT_TRUE(spectrum.Write(bytes));
    // The same copy of the stream's bytes into a file as elsewhere, so the zero bytes of the
    // serialized array are kept.
    std::string const path =
        Write("c.bin", std::string(reinterpret_cast<char const*>(bytes.Bytes().data()), bytes.Bytes().size()));
    Result const dump = Tool({"dump", path});
    ASSERT_EQ(dump.code, 0) << dump.err;
    EXPECT_NE(dump.out.find("# position\treal\timaginary\n10\t1.5\t0\n10.5\t2\t-3\n11\t0\t0\n"), std::string::npos)
        << dump.out;

    Result const imported = ImportAndDump("0 1\n1 2.5\n", {"--type", "complex64"});
    ASSERT_EQ(imported.code, 0) << imported.err;
    // Real text values imported as complex64 get a zero imaginary part, still printed in its own
    // column.
    EXPECT_NE(imported.out.find("real\timaginary\n0\t1\t0\n1\t2.5\t0\n"), std::string::npos) << imported.out;
}

TEST_F(Import, TextFromFilesIsEscapedOnOutput) {
    dtsr_cDimensionArray dims(1);
    // The axis label and unit hold escape, bell, newline and other non-printing bytes.
    // Constructing the series and ending its scope is enough to create the file.
    dims.Dimension(0) = dtsr_cDimension(4, cal_c1DArrayCal(0, 1, 0), str_cString("red\x1b[31m\x07 axis"),
                                        str_cString("nm\n\xc2\x9b" "2J"));
    std::string const series = Path("e.dss").string();
    { dtsr_c1DArrayFileSeries const created(str_cString(series), dims); }
    Result const info = Tool({"info", series});
    ASSERT_EQ(info.code, 0) << info.err;
    // Such bytes appear in the output only as \x escapes with uppercase hex, the newline too as
    // \x0A.
    EXPECT_NE(info.out.find("\"red\\x1B[31m\\x07 axis\""), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("nm\\x0A\\xC2\\x9B2J"), std::string::npos) << info.out;
    // The raw bytes themselves must never reach the output.
    EXPECT_EQ(info.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(info.out.find('\x07'), std::string::npos);
    EXPECT_EQ(info.out.find("\xc2\x9b"), std::string::npos);

    // Text quoted from a refused file is escaped too.
    Result const bad = Tool({"import", Write("esc.txt", "1 2\n2 \x1b]0;x\x07\n"), "--into", Path("x.dss").string()});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("'\\x1B]0;x\\x07'"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.err.find('\x1b'), std::string::npos);
}

TEST_F(Import, HelpExplainsTheRulesWithAPicture) {
    Result const help = Tool({"import", "--help"});
    ASSERT_EQ(help.code, 0);
    // Each of these lines of the picture and option names must appear in the import help text.
    for (char const* line : {"cell      |-a--|-b--|-c--|-d--|-e--|", "touching   b c d e", "inside       c d",
                             "center     b c d", "position     c d e", "--resample", "median spacing", "--wrap",
                             "--clip", "--columns", "--delimiter", "--skip-rows", "--comments", "mtime"}) {
        EXPECT_NE(help.out.find(line), std::string::npos) << line;
    }
}

// The picture in the help tells the truth: the range 1.4:4.3 over
// positions 0 .. 5 keeps exactly the cells it shows under each rule.
TEST_F(Import, TheRulesPictureMatchesWhatEachRuleKeeps) {
    // Positions 0 .. 5 each hold a value equal to the position, so the kept rows show which cells
    // each rule keeps.
    std::string const text = Write("cells.txt", "0 0\n1 1\n2 2\n3 3\n4 4\n5 5\n");  // cell a is 0, b is 1 ...
    struct Case {
        char const* rule;
        char const* kept;  // values, one per line
    };
    // These expectations fit cells running from each position p to p + 1. touching keeps cells
    // that overlap 1.4 .. 4.3, and inside keeps cells within it. center keeps cells whose
    // midpoints 1.5, 2.5 and 3.5 fall inside, and position keeps positions 2, 3 and 4.
    Case const cases[] = {{"touching", "1\t1\n2\t2\n3\t3\n4\t4\n"},
                          {"inside", "2\t2\n3\t3\n"},
                          {"center", "1\t1\n2\t2\n3\t3\n"},
                          {"position", "2\t2\n3\t3\n4\t4\n"}};
    for (Case const& c : cases) {
        std::string const series = Path(std::string(c.rule) + ".dss").string();
        ASSERT_EQ(Tool({"import", text, "--into", series, "--select", "1.4:4.3", "--rule", c.rule}).code, 0);
        std::string const out = Tool({"dump", series}).out;
        EXPECT_EQ(out.substr(out.find("value\n") + 6), c.kept) << c.rule;
    }
}

}  // namespace

namespace {

using namespace dstool_test;

// The tool never pads, stubs or hides: a selection beyond the data is cut
// to it (zeros only with --pad), and export refuses a selection it cannot
// show.
TEST_F(Import, ASelectionBeyondTheDataIsCutUnlessPadded) {
    std::string const text = Write("d.txt", "400 1\n400.5 2\n401 3\n401.5 4\n");
    // The data ends at 401.5, so the selection 400.9:410 keeps 401 and 401.5. On the 0.5 grid from
    // 401 to 409.5 there are 18 points, 16 of them beyond the data.
    Result const cut = Tool({"import", text, "--into", Path("cut.dss").string(), "--select", "400.9:410"});
    ASSERT_EQ(cut.code, 0) << cut.err;
    EXPECT_NE(cut.out.find("2 points, positions 401 .. 401.5 (step 0.5); selection cut to the data (16 points "
                           "beyond it; --pad keeps them as zeros)"),
              std::string::npos)
        << cut.out;
    std::string const dumped = Tool({"dump", Path("cut.dss").string()}).out;
    EXPECT_EQ(dumped.substr(dumped.find("value\n") + 6), "401\t3\n401.5\t4\n");

    // --pad keeps all 18 grid points and fills the 16 beyond the data with zeros.
    Result const padded = Tool({"import", text, "--into", Path("pad.dss").string(), "--select", "400.9:410", "--pad"});
    ASSERT_EQ(padded.code, 0) << padded.err;
    EXPECT_NE(padded.out.find("18 points, positions 401 .. 409.5 (step 0.5); padded with 16 zeros beyond the data"),
              std::string::npos)
        << padded.out;

    // A selection that overlaps none of 400 .. 401.5 is refused with code 1, and no SVG is
    // written.
    Result const beside = Tool({"export", text, "--svg", Path("p.svg").string(), "--select", "500:600"});
    EXPECT_EQ(beside.code, 1);
    EXPECT_NE(beside.err.find("the selection 500:600 lies outside the plotted positions (400 .. 401.5)"),
              std::string::npos)
        << beside.err;
    EXPECT_FALSE(fs::exists(Path("p.svg")));
    // All-NaN data is not an error for export: it succeeds and says the plot is empty.
    Result const blank = Tool({"export", Write("nan.txt", "0 nan\n1 nan\n"), "--svg", Path("n.svg").string()});
    ASSERT_EQ(blank.code, 0) << blank.err;
    EXPECT_NE(blank.out.find("(no finite values: an empty plot)"), std::string::npos) << blank.out;
}

// A failed import leaves nothing behind that blocks the retry.
TEST_F(Import, AFailedImportLeavesNoNewSeries) {
    std::vector<std::string> texts;
    for (int i = 0; i < 3; ++i) texts.push_back(Write("f" + std::to_string(i) + ".txt", "0 1\n1 2\n"));
    std::string const series = Path("cap.dss").string();
    // Three files into a capacity of 2 cannot all fit, so the tool refuses before writing
    // anything.
    std::vector<std::string> args = {"import", texts[0], texts[1], texts[2], "--into", series, "--capacity", "2"};
    Result const refused = Tool(args);
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.err.find("--capacity 2 holds fewer elements than the 3 files to import; nothing imported"),
              std::string::npos)
        << refused.err;
    // Nothing is printed on standard output and no series file appears, so the retry starts from a
    // clean state.
    EXPECT_EQ(refused.out, "");
    EXPECT_FALSE(fs::exists(series));
    // The last argument is the capacity value, so only "2" becomes "3" for the retry.
    args.back() = "3";
    Result const retried = Tool(args);
    EXPECT_EQ(retried.code, 0) << retried.err;
    EXPECT_NE(retried.out.find(series + ": 3 of 3 elements written"), std::string::npos) << retried.out;
}

// '-' reads standard input, named so in the output.
TEST_F(Import, ReadsStandardInput) {
    testplat::RunOptions options;
    // The written file is given to the tool as its standard input. Its semicolons and decimal
    // commas must be detected there, just as in a named file, so "1,5" reads as 1.5.
    options.in = Write("stdin.txt", "1,5;2,5\n2,5;3,5\n");
    Result const r = Tool({"import", "-", "--into", Path("in.dss").string(), "--time", "0"}, options);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("standard input -> element 0: float64, 2 points, positions 1.5 .. 2.5 (step 1)"),
              std::string::npos)
        << r.out;
}

}  // namespace
