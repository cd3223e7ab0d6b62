// dstool's output road, run as a user runs it: checked writes, outputs that
// never replace their input, several files and JSON from info, element ranges
// and standard input for dump, plots fitted to their data and thinned, and
// bitmaps lined up by position.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"
#include "toolrun.h"

namespace {

using namespace dstool_test;

class DstoolOutput : public ToolTest {
protected:
    // Runs `dstool args... <input` under shell limits: `prefix` is shell
    // text run first (ulimit, trap). POSIX only.
    // `runner` is a program (with its arguments) that starts dstool, such as
    // setpriv.
    Result RunLimited(std::vector<std::string> const& args, std::string const& prefix,
                      std::string const& runner = "") const {
        return ToolUnderShell(args, prefix, runner);
    }
    // Runs dstool with standard input from a file.
    Result WithInput(std::vector<std::string> const& args, std::string const& input) const {
        testplat::RunOptions options;
        options.in = input;
        return Tool(args, options);
    }

    // Two columns: `points` positions from `start` by `step`, values f(i).
    template <class F>
    std::string WriteText(std::string const& name, int points, double start, double step, F f) const {
        std::ofstream text(Path(name));
        text.precision(17);
        for (int i = 0; i < points; ++i) text << start + i * step << "\t" << f(i) << "\n";
        return Path(name).string();
    }
    std::string WriteSpectrum(std::string const& name, int points = 21) const {
        return WriteText(name, points, 0, 0.5, [](int i) { return 10 * i; });
    }

    // A series of spectra written with the library.
    std::string WriteSeries(std::string const& name, std::vector<darr_c1DArray> const& spectra) const {
        std::string const path = Path(name).string();
        dtsr_cDimensionArray dims(1);
        dims.Dimension(0) = dtsr_cDimension(static_cast<int>(spectra.size()) + 2);
        dtsr_c1DArrayFileSeries series(str_cString(path), dims);
        for (auto const& s : spectra) series.Append(s, dtsr_cDataTag(1700000000));
        return path;
    }

};

darr_c1DArray Spectrum(std::vector<double> const& values, cal_c1DArrayCal const& cal) {
    return darr_c1DArray(arr_c1DNumberArray<double>(static_cast<int>(values.size()), values.data()), cal);
}

// The numbers in the "d" attribute of the plot's data path, as (x, y) pairs
// (scanned by hand: std::regex recurses once per character of a long match).
std::vector<std::pair<double, double>> DataPoints(std::string const& svg) {
    std::vector<std::pair<double, double>> points;
    std::size_t const path = svg.find("class=\"data\"");
    std::size_t const start = svg.find(" d=\"", path);
    if (path == std::string::npos || start == std::string::npos) return points;
    std::size_t const end = svg.find('"', start + 4);
    std::string const d = svg.substr(start + 4, end - start - 4);
    char const* p = d.c_str();
    while (*p) {
        if (*p == 'M' || *p == 'L') {
            char* next = nullptr;
            double const x = std::strtod(p + 1, &next);
            double const y = std::strtod(next, &next);
            points.emplace_back(x, y);
            p = next;
        } else {
            ++p;
        }
    }
    return points;
}

// The tick labels of one axis ("x" or "y").
std::vector<std::string> TickLabels(std::string const& svg, char const* axis) {
    std::smatch m;
    std::vector<std::string> labels;
    std::string const start = std::string("<g class=\"axis ") + axis + "\"";
    std::size_t const from = svg.find(start);
    std::size_t const to = svg.find("</g>", from);
    if (from == std::string::npos || to == std::string::npos) return labels;
    std::string const group = svg.substr(from, to - from);
    std::regex const label("text-anchor=\"(?:middle|end)\">([^<]*)</text>");
    for (auto it = std::sregex_iterator(group.begin(), group.end(), label); it != std::sregex_iterator(); ++it) {
        labels.push_back((*it)[1]);
    }
    if (!labels.empty()) labels.pop_back();  // the axis name
    return labels;
}

TEST_F(DstoolOutput, FailedWritesToStandardOutputAreFailures) {
    std::string const text = WriteSpectrum("s.txt");
    std::string const series = Path("s.dss").string();
    ASSERT_EQ(Tool({"import", text, text, "--into", series}).code, 0);
    testplat::RunOptions unwritable;
    unwritable.unwritableOut = true;
    for (std::vector<std::string> const& args :
         {std::vector<std::string>{"dump", series}, {"dump", series, "--all"}, {"info", series}, {"info", "--json", series}}) {
        Result const r = Tool(args, unwritable);
        EXPECT_EQ(r.code, 1) << args[0];
        EXPECT_NE(r.err.find("dstool: standard output: write error"), std::string::npos) << r.err;
    }
}

TEST_F(DstoolOutput, AFileWriteCutShortIsAFailureAndLeavesNothing) {
#if defined(_WIN32)
    GTEST_SKIP() << "file-size limits (ulimit -f, SIGXFSZ) are POSIX only";
#else
    // A file write cut short by a file-size limit: exit 1, and neither a
    // half plot nor a temporary is left; an earlier plot stays as it was.
    std::string const text = WriteSpectrum("s.txt");
    std::string const svg = Path("plot.svg").string();
    std::ofstream(svg) << "earlier plot";
    Result const cut = RunLimited({"export", text, "--svg", svg}, "trap '' XFSZ; ulimit -f 1");
    EXPECT_EQ(cut.code, 1) << cut.err;
    EXPECT_NE(cut.err.find("plot.svg: write error"), std::string::npos) << cut.err;
    EXPECT_EQ(Slurp(svg), "earlier plot");
    std::vector<std::string> left;
    for (auto const& e : fs::directory_iterator(m_dir)) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".err", ".out", "plot.svg", "s.txt"}));
#endif
}

TEST_F(DstoolOutput, OutputsGetTheUsualPermissionsOrAreNotWrittenAtAll) {
#if defined(_WIN32)
    GTEST_SKIP() << "POSIX permissions, users and sticky folders";
#else
    std::string const text = WriteSpectrum("s.txt");
    // A new output's permissions are those of any file made there: 0666 less
    // the umask.
    for (auto const& [umask, mode] : {std::pair{"027", 0640}, std::pair{"002", 0664}}) {
        std::string const svg = Path(std::string("plot") + umask + ".svg").string();
        Result const r = RunLimited({"export", text, "--svg", svg}, std::string("umask ") + umask);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(static_cast<int>(fs::status(svg).permissions()), mode) << "umask " << umask;
    }

    // An output that cannot be moved into place (a sticky folder, a plot of
    // root's that another user may not replace): exit 1, the plot as it was,
    // no temporary left.
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
    fs::path const shared = m_dir / "shared";
    fs::create_directory(shared);
    fs::permissions(m_dir, fs::perms(0755));
    fs::permissions(shared, fs::perms(01777));
    std::string const svg = (shared / "plot.svg").string();
    std::ofstream(svg) << "root's plot";
    Result const r = RunLimited({"export", text, "--svg", svg}, "umask 022",
                                "setpriv --reuid=65534 --regid=65534 --clear-groups ");
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("plot.svg: cannot be written"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(svg), "root's plot");
    std::vector<std::string> left;
    for (auto const& e : fs::directory_iterator(shared)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"plot.svg"});
#endif
}

TEST_F(DstoolOutput, AnOutputThatIsTheInputIsRefused) {
    std::string const text = WriteSpectrum("s.txt");
    // A series named like a bitmap, a hard link to it, and a path spelled
    // differently: each names the input.
    std::string const series = Path("s.bmp").string();
    ASSERT_EQ(Tool({"import", text, "--into", series}).code, 0);
    fs::create_hard_link(series, Path("link.bmp"));
    std::string const before = Slurp(series);
    for (std::string const& out : {series, Path("link.bmp").string(), (m_dir / "." / "s.bmp").string()}) {
        Result const r = Tool({"export", series, "--bmp", out});
        EXPECT_EQ(r.code, 1) << out;
        EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
        EXPECT_EQ(Slurp(series), before) << out;
    }
    std::string const plot = Path("p.svg").string();
    fs::copy_file(text, plot);
    Result const r = Tool({"export", plot, "--svg", plot});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(Slurp(plot).find("10\t200"), std::string::npos) << "the input text stays";
}

TEST_F(DstoolOutput, CommandLineConventions) {
    Result const version = Tool({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(std::regex_match(version.out, std::regex("dstool [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << version.out;

    std::string const text = WriteSpectrum("s.txt");
    std::string const series = Path("s.dss").string();
    ASSERT_EQ(Tool({"import", text, "--into", series}).code, 0);
    std::string const huge(300, '9');
    // Usage errors: exit 2, one short "dstool: " message that says what is
    // wrong, never a 300-digit number.
    struct Case {
        std::vector<std::string> args;
        char const* says;
    };
    std::vector<Case> const cases = {
        {{"frobnicate"}, ""},
        {{"dump", series, "--element", huge}, "element number"},
        {{"dump", series, "--element", "-3"}, "element number"},
        {{"dump", series, "--elements", "5"}, "expected A:B"},
        {{"dump", series, "--elements", "0:" + huge}, "expected A:B"},
        {{"dump", series, "--all", "--element", "1"}, "excludes"},
        {{"info", series, "--tags", "1e300"}, "whole number"},
        {{"export", series, "--element", huge, "--svg", Path("a.svg").string()}, "element number"},
        {{"export", text, "--svg", Path("plot.png").string()}, "must end in .svg"},
        {{"export", series, "--bmp", Path("image.svg").string()}, "must end in .bmp"},
        {{"export", series, "--bmp", Path("a.bmp").string(), "--scale", "cubic"}, "cubic"},
        {{"import", text, "--into", series, "--select", huge}, "START:END"},
        {{"import", text, "--into", series, "--capacity", huge}, "--capacity"},
        {{"demo", "--spectra", huge}, "--spectra"},
    };
    for (Case const& c : cases) {
        Result const r = Tool(c.args);
        std::string joined;
        for (auto const& a : c.args) joined += a.substr(0, 20) + " ";
        EXPECT_EQ(r.code, 2) << joined << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("dstool: ", 0), 0u) << joined << "\n" << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << joined << "\n" << r.err;
        EXPECT_LT(r.err.size(), 300u) << joined << "\n" << r.err;
        EXPECT_FALSE(std::regex_search(r.err, std::regex("[0-9]{41}"))) << r.err;
    }
    EXPECT_FALSE(fs::exists(Path("a.svg")));
    EXPECT_FALSE(fs::exists(Path("plot.png")));
}

TEST_F(DstoolOutput, InfoTakesSeveralFilesAndWritesJson) {
    std::string const text = WriteSpectrum("s.txt");
    std::string const series = Path("s.dss").string();
    ASSERT_EQ(Tool({"import", text, text, text, "--into", series, "--time", "1700000000", "--axis-units", "s"}).code, 0);
    std::string const missing = Path("missing.dss").string();

    // Every file is described; a missing one is reported and makes the exit 1.
    Result const text3 = Tool({"info", series, missing, text});
    EXPECT_EQ(text3.code, 1);
    EXPECT_NE(text3.out.find(series + ": series file"), std::string::npos) << text3.out;
    EXPECT_NE(text3.out.find(text + ": ASCII columns"), std::string::npos) << text3.out;
    EXPECT_NE(text3.err.find(missing + ": no such file"), std::string::npos) << text3.err;

    Result const json = Tool({"info", "--json", "--tags", "1", series, text, missing});
    EXPECT_EQ(json.code, 1);
    std::string const j = json.out;
    EXPECT_EQ(j.front(), '[');
    // (A Windows path's backslashes are escaped in JSON.)
    auto const escaped = [](std::string const& raw) {
        std::string out;
        for (char c : raw) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
        return out;
    };
    EXPECT_NE(j.find("{\"file\": \"" + escaped(series) + "\", \"kind\": \"series\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"capacity\": 1000, \"written\": 3"), std::string::npos) << j;
    EXPECT_NE(j.find("\"units\": \"s\""), std::string::npos) << j;
    // --tags 1: the first and the last element.
    EXPECT_NE(j.find("{\"index\": 0, \"time\": 1700000000"), std::string::npos) << j;
    EXPECT_NE(j.find("{\"index\": 2, \"time\": 1700000000"), std::string::npos) << j;
    EXPECT_EQ(j.find("{\"index\": 1,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"type\": \"float64\", \"points\": 21, \"calibration\": {\"offset\": 0, \"delta\": 0.5, "
                     "\"cal_index\": 0}, \"first\": 0, \"last\": 10"),
              std::string::npos)
        << j;
    EXPECT_NE(j.find("\"kind\": \"text2\""), std::string::npos) << j;
    EXPECT_NE(j.find("\"error\": \"" + escaped(missing) + ": no such file\""), std::string::npos) << j;
#if !defined(_WIN32)
    if (fs::exists("/usr/bin/python3")) {
        fs::path const saved = Path("info.json");
        std::ofstream(saved) << j;
        std::string const check = "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                                  "assert [e.get(\"kind\") for e in d] == [\"series\", \"text2\", None]' " +
                                  ShellQuote(saved.string());
        EXPECT_EQ(std::system(check.c_str()), 0) << j;
    }
#endif
}

TEST_F(DstoolOutput, ControlCharactersFromFilesAreEscaped) {
    std::string const text = WriteSpectrum("s.txt");
    std::string const series = Path("s.dss").string();
    std::string const evil = "red\x1b[31m\x07 bell \xc2\x9b end";
    ASSERT_EQ(Tool({"import", text, "--into", series, "--axis-name", evil, "--axis-units", "\x1b]0;title\x07"}).code, 0);
    Result const r = Tool({"info", series});
    ASSERT_EQ(r.code, 0) << r.err;
    for (char c : r.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << r.out;
    EXPECT_NE(r.out.find("\"red\\x1B[31m\\x07 bell \\xC2\\x9B end\""), std::string::npos) << r.out;
    Result const json = Tool({"info", "--json", series});
    EXPECT_NE(json.out.find("\"description\": \"red\\u001B[31m\\u0007 bell \xc2\x9b end\""), std::string::npos)
        << json.out;
}

TEST_F(DstoolOutput, DumpTakesElementRangesAndStandardInput) {
    std::string const a = WriteSpectrum("a.txt", 3), b = WriteText("b.txt", 2, 7, 1, [](int i) { return i + 0.25; });
    std::string const series = Path("s.dss").string();
    ASSERT_EQ(Tool({"import", a, b, a, "--into", series}).code, 0);
    Result const all = Tool({"dump", series, "--all"});
    ASSERT_EQ(all.code, 0) << all.err;
    EXPECT_EQ(all.out,
              "# element 0\n# float64, 3 points, positions 0 .. 1 (step 0.5)\n# position\tvalue\n0\t0\n0.5\t10\n1\t20\n"
              "\n# element 1\n# float64, 2 points, positions 7 .. 8 (step 1)\n# position\tvalue\n7\t0.25\n8\t1.25\n"
              "\n# element 2\n# float64, 3 points, positions 0 .. 1 (step 0.5)\n# position\tvalue\n0\t0\n0.5\t10\n1\t20\n");
    // A:B counts as a Python slice, as Series.to_numpy(A, B) does: half-open,
    // negative from the end, an end left out or beyond the series is its end.
    struct Slice {
        char const* text;
        std::vector<int> elements;
    };
    for (Slice const& c : std::vector<Slice>{{"1:2", {1}},
                                             {"1:3", {1, 2}},
                                             {"0:", {0, 1, 2}},
                                             {":2", {0, 1}},
                                             {"-2:", {1, 2}},
                                             {"-3:-1", {0, 1}},
                                             {"1:5", {1, 2}},
                                             {"-9:1", {0}}}) {
        Result const some = Tool({"dump", series, "--elements", c.text});
        ASSERT_EQ(some.code, 0) << c.text << ": " << some.err;
        std::vector<int> dumped;
        std::regex const head("# element ([0-9]+)\n");
        for (auto it = std::sregex_iterator(some.out.begin(), some.out.end(), head); it != std::sregex_iterator(); ++it) {
            dumped.push_back(std::stoi((*it)[1]));
        }
        EXPECT_EQ(dumped, c.elements) << c.text;
    }
    for (char const* none : {"2:2", "3:", "-1:0"}) {
        Result const empty = Tool({"dump", series, "--elements", none});
        EXPECT_EQ(empty.code, 1) << none;
        EXPECT_NE(empty.err.find("picks none of the 3 elements (A:B is half-open"), std::string::npos) << empty.err;
        EXPECT_TRUE(empty.out.empty()) << empty.out;
    }
    EXPECT_EQ(Tool({"dump", series, "--elements", "1"}).code, 2);
    EXPECT_EQ(Tool({"dump", series, "--elements", "a:2"}).code, 2);

    // "-" reads standard input; messages and titles call it so, never by the
    // temporary copy's path.
    Result const dumped = WithInput({"dump", "-"}, b);
    ASSERT_EQ(dumped.code, 0) << dumped.err;
    EXPECT_NE(dumped.out.find("7\t0.25\n8\t1.25\n"), std::string::npos) << dumped.out;
    Result const info = WithInput({"info", "-", a}, series);
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("standard input: series file"), std::string::npos) << info.out;
    std::string const svg = Path("in.svg").string();
    Result const plotted = WithInput({"export", "-", "--svg", svg}, a);
    ASSERT_EQ(plotted.code, 0) << plotted.err;
    EXPECT_NE(Slurp(svg).find("<title>standard input</title>"), std::string::npos);
    Result const bad = Tool({"info", "-"});  // empty standard input
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.err.find("dstool-stdin"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("standard input"), std::string::npos) << bad.err;
}

TEST_F(DstoolOutput, PlotAxesFitTheData) {
    // Positions 480 .. 559.8 (step 0.2), values 1000 .. 1010: no strip left
    // of 480 or right of 559.8, and no axis from 0.
    std::string const text = WriteText("fit.txt", 400, 480, 0.2, [](int i) { return 1000 + (i % 11); });
    std::string const svgPath = Path("fit.svg").string();
    Result const r = Tool({"export", text, "--svg", svgPath});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string const svg = Slurp(svgPath);
    EXPECT_NE(svg.find("<title>fit.txt</title>"), std::string::npos) << "the file's name, not its path";
    std::smatch axis;
    ASSERT_TRUE(std::regex_search(svg, axis, std::regex("<g class=\"axis x\" stroke=\"black\">\n<line x1=\"([-0-9.]+)\" "
                                                        "y1=\"[-0-9.]+\" x2=\"([-0-9.]+)\"")));
    double const left = std::stod(axis[1]), right = std::stod(axis[2]);
    auto const points = DataPoints(svg);
    ASSERT_EQ(points.size(), 400u);
    EXPECT_NEAR(points.front().first, left, 0.01);
    EXPECT_NEAR(points.back().first, right, 0.01);
    for (std::string const& label : TickLabels(svg, "x")) {
        double const v = std::stod(label);
        EXPECT_TRUE(v >= 480 && v <= 559.8) << label;
    }
    std::vector<std::string> const y = TickLabels(svg, "y");
    ASSERT_GE(y.size(), 2u);
    for (std::string const& label : y) EXPECT_GE(std::stod(label), 990) << label;
}

TEST_F(DstoolOutput, TickLabelsAreReadableAtEveryScale) {
    struct Case {
        double start, step, value;
        char const* xPattern;  // every x label matches
        char const* yPattern;
    };
    Case const cases[] = {
        {1e-9, 1e-12, 3e-15, "-?[0-9]\\.[0-9]+e-[0-9]+", "-?[0-9]\\.?[0-9]*e-[0-9]+"},
        {4.5e9, 1e6, 2e12, "-?[0-9]\\.[0-9]+e\\+[0-9]+", "-?[0-9]\\.?[0-9]*e\\+[0-9]+"},
        {100, 1, 5, "[0-9]+", "-?[0-9]+(\\.[0-9]+)?"},
    };
    for (Case const& c : cases) {
        std::string const text =
            WriteText("scale.txt", 500, c.start, c.step, [&](int i) { return c.value * (1 + 0.001 * (i % 7)); });
        std::string const svgPath = Path("scale.svg").string();
        Result const r = Tool({"export", text, "--svg", svgPath});
        ASSERT_EQ(r.code, 0) << r.err;
        std::string const svg = Slurp(svgPath);
        for (auto const& [axis, pattern] : {std::pair{"x", c.xPattern}, std::pair{"y", c.yPattern}}) {
            std::vector<std::string> const labels = TickLabels(svg, axis);
            ASSERT_GE(labels.size(), 2u) << axis << " " << c.start;
            for (std::size_t i = 0; i < labels.size(); ++i) {
                EXPECT_TRUE(std::regex_match(labels[i], std::regex(pattern))) << axis << ": " << labels[i];
                if (i > 0) {
                    EXPECT_NE(labels[i], labels[i - 1]) << axis;
                }
            }
        }
        // Neighbouring x labels (about 7 pixels a character) do not overlap,
        // and none reaches past the picture's edge.
        std::regex const at("<text stroke=\"none\" x=\"([-0-9.]+)\" y=\"[-0-9.]+\" text-anchor=\"middle\">([^<]*)</text>");
        std::vector<std::pair<double, std::size_t>> xs;
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), at); it != std::sregex_iterator(); ++it) {
            if ((*it)[2].str().find_first_of("0123456789") != std::string::npos) {
                xs.emplace_back(std::stod((*it)[1]), (*it)[2].length());
            }
        }
        for (std::size_t i = 0; i < xs.size(); ++i) {
            double const half = 3.5 * static_cast<double>(xs[i].second);
            EXPECT_GE(xs[i].first - half, 0) << c.start;
            EXPECT_LE(xs[i].first + half, 800) << c.start;
            if (i > 0) {
                EXPECT_GT(xs[i].first - xs[i - 1].first, half + 3.5 * static_cast<double>(xs[i - 1].second));
            }
        }
    }
}

TEST_F(DstoolOutput, AMillionPointSpectrumIsThinnedAndItsPeaksSurvive) {
    std::vector<double> values(1000000);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::sin(static_cast<double>(i) * 1e-3);
    values[123457] = 50;   // one narrow peak
    values[876543] = -50;  // and one dip
    values[500000] = std::numeric_limits<double>::quiet_NaN();
    std::string const series = WriteSeries("big.dss", {Spectrum(values, cal_c1DArrayCal(0, 0.001, 0))});
    std::string const svgPath = Path("big.svg").string();
    Result const r = Tool({"export", series, "--svg", svgPath});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string const svg = Slurp(svgPath);
    EXPECT_LT(svg.size(), 100000u);
    EXPECT_NE(svg.find("<title>big.dss, element 0</title>"), std::string::npos);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    auto const points = DataPoints(svg);
    EXPECT_LE(points.size(), 2 * 800u);
    EXPECT_GT(points.size(), 400u);
    double top = 1e9, bottom = -1e9;
    for (auto const& p : points) top = std::min(top, p.second), bottom = std::max(bottom, p.second);
    // The peak and the dip are the plot's highest and lowest points: the
    // y axis runs from -50 to 50 with a little air, over 350 pixels.
    EXPECT_LT(top, 40 + 350 * 0.06) << "the peak survives";
    EXPECT_GT(bottom, 40 + 350 * 0.94) << "the dip survives";
}

TEST_F(DstoolOutput, NonFinitePositionsNeverReachAPlot) {
    double const nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    for (cal_c1DArrayCal const& cal : {cal_c1DArrayCal(nan, 1, 0), cal_c1DArrayCal(0, inf, 0), cal_c1DArrayCal(1e308, 1e308, 0)}) {
        std::string const series = WriteSeries("nan.dss", {Spectrum({1, 2, 3}, cal)});
        std::string const svg = Path("nan.svg").string();
        Result const r = Tool({"export", series, "--svg", svg});
        EXPECT_EQ(r.code, 1) << cal.OffsetX();
        EXPECT_NE(r.err.find("no finite numbers"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(svg));
        fs::remove(series);
    }
}

TEST_F(DstoolOutput, BitmapLinesUpSpectraByPositionWithAGreyScale) {
    // Row 0 covers positions 0 .. 4, row 1 positions 2 .. 4 (half the step,
    // so two pixel columns a cell), row 2 positions 3 .. 5. A point's cell
    // reaches from its position to the next point's (the library's ranges
    // and import's selection rules place cells so).
    std::string const series = WriteSeries(
        "s.dss", {Spectrum({0, 10, 20, 30, 40}, cal_c1DArrayCal(0, 1, 0)),
                  Spectrum({100, 100, 100, 100, 100}, cal_c1DArrayCal(2, 0.5, 0)), Spectrum({40, 20, 0}, cal_c1DArrayCal(3, 1, 0))});
    std::string const bmp = Path("s.bmp").string();
    Result const r = Tool({"export", series, "--bmp", bmp});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("12 x 3 pixels, one row per spectrum, columns at positions 0 .. 6,"), std::string::npos)
        << r.out;
    Result const pixels = Tool({"dump", bmp});
    ASSERT_EQ(pixels.code, 0) << pixels.err;
    // Columns are half-unit cells from 0 to 6 (the outer cell edges); row 1's
    // five cells of half a unit cover 2 .. 4.5.
    EXPECT_NE(pixels.out.find("\n0\t0\t26\t26\t51\t51\t77\t77\t102\t102\t0\t0\n"
                              "0\t0\t0\t0\t255\t255\t255\t255\t255\t0\t0\t0\n"
                              "0\t0\t0\t0\t0\t0\t102\t102\t51\t51\t0\t0\n"),
              std::string::npos)
        << pixels.out;
    // A square-root scale lifts the low values.
    ASSERT_EQ(Tool({"export", series, "--bmp", bmp, "--scale", "sqrt"}).code, 0);
    EXPECT_NE(Tool({"dump", bmp}).out.find("\n0\t0\t81\t81\t114\t114\t140\t140\t161\t161\t0\t0\n"), std::string::npos);
}

// The summary names the grey scale's bounds in the elements' own precision:
// 4-byte floats as floats, doubles as doubles.
TEST_F(DstoolOutput, BitmapSummaryPrintsBoundsAsStored) {
    std::vector<float> const singles = {0.1f, 0.7f, 0.3f};
    darr_c1DArray const floats(arr_c1DNumberArray<float>(3, singles.data()), cal_c1DArrayCal(0, 1, 0));
    std::string const bmp = Path("f.bmp").string();
    Result const f = Tool({"export", WriteSeries("f.dss", {floats}), "--bmp", bmp});
    ASSERT_EQ(f.code, 0) << f.err;
    EXPECT_NE(f.out.find("grey 0 .. 255 = 0.1 .. 0.7 (linear)"), std::string::npos) << f.out;
    Result const d = Tool({"export", WriteSeries("d.dss", {Spectrum({0.1, 0.7, 0.3}, cal_c1DArrayCal(0, 1, 0))}),
                           "--bmp", bmp});
    ASSERT_EQ(d.code, 0) << d.err;
    EXPECT_NE(d.out.find("grey 0 .. 255 = 0.1 .. 0.7 (linear)"), std::string::npos) << d.out;
    Result const mixed = Tool({"export", WriteSeries("m.dss", {floats, Spectrum({0.05}, cal_c1DArrayCal(0, 1, 0))}),
                               "--bmp", bmp});
    ASSERT_EQ(mixed.code, 0) << mixed.err;
    EXPECT_NE(mixed.out.find("grey 0 .. 255 = 0.05 .. 0.7 (linear)"), std::string::npos) << mixed.out;
}

TEST_F(DstoolOutput, BitmapSizeIsBoundedByTheOutput) {
    // One fine spectrum of 100,000 points and many short ones: the image is
    // at most 8192 pixels wide, and its rows hold one spectrum each.
    std::vector<darr_c1DArray> spectra;
    std::vector<double> fine(100000);
    for (std::size_t i = 0; i < fine.size(); ++i) fine[i] = static_cast<double>(i % 100);
    spectra.push_back(Spectrum(fine, cal_c1DArrayCal(0, 0.001, 0)));
    for (int k = 0; k < 300; ++k) spectra.push_back(Spectrum({1, 2, 3}, cal_c1DArrayCal(10.0 * k / 300, 1, 0)));
    std::string const series = WriteSeries("mixed.dss", spectra);
    std::string const bmp = Path("mixed.bmp").string();
    Result const r = Tool({"export", series, "--bmp", bmp});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("8192 x 301 pixels"), std::string::npos) << r.out;
    EXPECT_LT(fs::file_size(bmp), 8192u * 301u + 2048u);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Memory caps only work without AddressSanitizer (it reserves terabytes of
// address space up front).
TEST_F(DstoolOutput, LargeFilesAreDescribedWithoutReadingThemWhole) {
#if defined(_WIN32)
    GTEST_SKIP() << "address-space caps (ulimit -v) are POSIX only";
#endif
    if (kSanitized) GTEST_SKIP() << "address-space caps do not work under AddressSanitizer";
    // A 1 GB byte-form spectrum (sparse): its leading fields, then 250
    // million float32 values.
    std::string const big = Path("big.bin").string();
    {
        bstr_cMemory_ostream head;
        head.WriteValue(100.0).WriteValue(0.5).WriteValue<std::int32_t>(0);
        head.WriteValue<std::uint16_t>(dtyp_float32).WriteValue<std::int32_t>(250000000);
        std::ofstream(big, std::ios::binary)
            .write(reinterpret_cast<char const*>(head.Bytes().data()), static_cast<std::streamsize>(head.Bytes().size()));
        fs::resize_file(big, head.Bytes().size() + 4ull * 250000000);
    }
    Result const r = RunLimited({"info", big}, "ulimit -v 200000");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("float32, 250000000 points, positions 100 .. 125000099.5 (step 0.5)"), std::string::npos)
        << r.out;

    // A sparse series of 20 million elements: 160 MB of offset tables on
    // disk, and no more than that in memory (8-byte entries would need 320).
    std::string const text = WriteSpectrum("s.txt");
    std::string const series = Path("wide.dss").string();
    ASSERT_EQ(Tool({"import", text, "--into", series, "--capacity", "20000000"}).code, 0);
    Result const info = RunLimited({"info", series}, "ulimit -v 280000");
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("capacity:     20000000"), std::string::npos) << info.out;
}

}  // namespace
