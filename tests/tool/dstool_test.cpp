// dstool run as a user runs it: a subprocess with arguments, its output,
// its messages and its exit code, on good and on bad files.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"
#include "toolrun.h"

namespace {

using namespace dstool_test;

// The tests give Tool the arguments a user would type and check three things in each Result: the
// exit code, standard output and standard error.
class Dstool : public ToolTest {
protected:
    // A two-column spectrum: positions 0, 0.5, ... with values 10 * i.
    std::string WriteSpectrum(std::string const& name, int points = 21) const {
        // Written with the stream's default formatting. With the default 21 points that gives
        // lines "0\t0", "0.5\t10", … "10\t200", and later tests search the tool's output for
        // exactly these forms.
        std::ofstream text(Path(name));
        for (int i = 0; i < points; ++i) text << i * 0.5 << "\t" << 10 * i << "\n";
        return Path(name).string();
    }
};

TEST_F(Dstool, HelpOnEverySubcommandExitsZero) {
    Result const top = Tool({"--help"});
    EXPECT_EQ(top.code, 0);
    // Each subcommand must appear in the top-level help and answer its own --help with a usage
    // text and exit code 0.
    for (char const* sub : {"info", "dump", "import", "export", "demo"}) {
        EXPECT_NE(top.out.find(sub), std::string::npos) << sub;
        Result const r = Tool({sub, "--help"});
        EXPECT_EQ(r.code, 0) << sub;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << sub << ": " << r.out;
    }
}

TEST_F(Dstool, BadArgumentsAreUsageErrors) {
    std::string const text = WriteSpectrum("s.txt");
    std::string const series = Path("s.dss").string();
    // Each case is a mistake in the command line itself: no subcommand, an unknown one, a missing
    // file or --into, an unknown option value, a reversed or unreadable selection, a zero
    // capacity, a negative element.
    std::vector<std::vector<std::string>> const cases = {
        {},
        {"frobnicate"},
        {"info"},
        {"info", text, "--no-such-option"},
        {"import", text},
        {"import", text, "--into", series, "--rule", "nearest"},
        {"import", text, "--into", series, "--type", "float128"},
        {"import", text, "--into", series, "--select", "5:1"},
        {"import", text, "--into", series, "--select", "abc"},
        {"import", text, "--into", series, "--capacity", "0"},
        {"export", text},
        {"dump", text, "--element", "-1"},
        {"dump", text, "--element", "0"},  // not a series file
    };
    for (auto const& args : cases) {
        Result const r = Tool(args);
        std::string joined;
        for (auto const& a : args) joined += a + " ";
        // Exit code 2 marks a usage error. Failures met while running, as in the tests below, exit
        // with 1.
        EXPECT_EQ(r.code, 2) << joined << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << joined;
    }
    // The series path is used by several of the import cases, so a tool that created the file
    // before checking its arguments would fail here.
    EXPECT_FALSE(fs::exists(series)) << "a usage error must not create the series";
}

TEST_F(Dstool, MissingFileNamesTheFileAndCreatesNothing) {
    std::string const missing = Path("nothing-here.dss").string();
    for (char const* sub : {"info", "dump"}) {
        Result const r = Tool({sub, missing});
        // Both the file's path and the words "no such file" must appear in the message.
        EXPECT_EQ(r.code, 1) << sub;
        EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("no such file"), std::string::npos) << r.err;
    }
    Result const r = Tool({"import", Path("missing.txt").string(), "--into", Path("new.dss").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("missing.txt: no such file"), std::string::npos) << r.err;
    // Neither the missing file that was asked about nor the import target may be left behind.
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(Path("new.dss")));
}

TEST_F(Dstool, GarbageFilesAreRefusedClearly) {
    {
        std::ofstream bin(Path("garbage.bin"), std::ios::binary);
        // 300 bytes from a fixed formula, so the file is the same on every run and is neither text
        // nor a known binary form.
        for (int i = 0; i < 300; ++i) bin.put(static_cast<char>((i * 37 + 11) & 0xff));
    }
    std::ofstream(Path("words.txt")) << "this is not\na spectrum\n";
    std::ofstream(Path("empty.txt"));
    for (char const* name : {"garbage.bin", "words.txt", "empty.txt"}) {
        std::string const path = Path(name).string();
        for (char const* sub : {"info", "dump"}) {
            Result const r = Tool({sub, path});
            EXPECT_EQ(r.code, 1) << sub << " " << name;
            EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
            // A refused file must produce no partial output on standard output.
            EXPECT_TRUE(r.out.empty()) << r.out;
        }
        Result const r = Tool({"import", path, "--into", Path("g.dss").string()});
        EXPECT_EQ(r.code, 1) << name;
        EXPECT_NE(r.err.find(path), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(Path("g.dss")));
}

TEST_F(Dstool, ImportSelectsConvertsAndAppendsWithTimeTag) {
    std::string const text = WriteSpectrum("s.txt");  // positions 0 .. 10
    std::string const series = Path("s.dss").string();
    // --select 2:4 over positions 0 .. 10 gives the four points at 2, 2.5, 3 and 3.5 (i = 4 .. 7),
    // so with --rule center the position 4 is not taken. Their values are 40, 50, 60 and 70, which
    // the dump below expects.
    Result const r = Tool({"import", text, "--into", series, "--select", "2:4", "--rule", "center", "--type",
                        "float32", "--time", "1700000000", "--axis-units", "s"});
    ASSERT_EQ(r.code, 0) << r.err;
    // Standard error is a file here, not a terminal, so the tool must not write progress lines to
    // it.
    EXPECT_TRUE(r.err.empty()) << "no progress when piped: " << r.err;
    EXPECT_NE(r.out.find("element 0"), std::string::npos) << r.out;

    Result const info = Tool({"info", series});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("series file"), std::string::npos) << info.out;
    // No --capacity was given, so the new series gets 1000 places, one of them written.
    EXPECT_NE(info.out.find("capacity:     1000"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("written:      1"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("time"), std::string::npos) << info.out;
    // The --time value, seconds since the epoch, is shown as a UTC date and time.
    EXPECT_NE(info.out.find("2023-11-14 22:13:20 UTC"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"measurement\""), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("float32, 4 points, positions 2 .. 3.5"), std::string::npos) << info.out;

    Result const dump = Tool({"dump", series, "--element", "0"});
    ASSERT_EQ(dump.code, 0) << dump.err;
    EXPECT_NE(dump.out.find("2\t40\n2.5\t50\n3\t60\n3.5\t70\n"), std::string::npos) << dump.out;

    // A second import appends (another type and length: --force); the
    // series file then holds two elements.
    Result const again = Tool({"import", text, "--into", series, "--force"});
    ASSERT_EQ(again.code, 0) << again.err;
    EXPECT_NE(again.out.find("element 1"), std::string::npos) << again.out;
    Result const second = Tool({"dump", series, "--element", "1"});
    EXPECT_NE(second.out.find("\n10\t200\n"), std::string::npos) << second.out;
    Result const beyond = Tool({"dump", series, "--element", "2"});
    // Asking for an element past the written count exits with 1 and names the index.
    EXPECT_EQ(beyond.code, 1);
    EXPECT_NE(beyond.err.find("no element 2"), std::string::npos) << beyond.err;
}

TEST_F(Dstool, OneBadFileAmongManyImportsNothing) {
    std::string const a = WriteSpectrum("a.txt"), b = WriteSpectrum("b.txt");
    std::ofstream(Path("bad.txt")) << "1 2\n3 x\n";
    std::string const series = Path("s.dss").string();
    ASSERT_EQ(Tool({"import", a, "--into", series}).code, 0);
    // The import holding the bad file must leave the series byte for byte as it was. A good file
    // before the bad one must not be appended either.
    std::string const before = Slurp(series);
    Result const r = Tool({"import", a, Path("bad.txt").string(), b, "--into", series});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("bad.txt"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing imported"), std::string::npos) << r.err;
    EXPECT_EQ(Slurp(series), before);
}

TEST_F(Dstool, ImportShowsProgressOnATerminalOnly) {
#if defined(_WIN32)
    GTEST_SKIP() << "no pseudo-terminal to give the tool on Windows";
#endif
    // Even off Windows the test needs script(1) at this path to give the tool a pseudo-terminal.
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "no script(1) to give the tool a terminal";
    std::string const a = WriteSpectrum("a.txt");
    std::string const series = Path("s.dss").string();
    // script(1) runs the tool on a pseudo-terminal and copies what it shows.
    std::string const inner = ShellQuote(m_tool) + " import " + ShellQuote(a) + " " + ShellQuote(a) + " " +
                              ShellQuote(a) + " --into " + ShellQuote(series);
    fs::path const shown = Path("shown");
    // With -q the banner is left out, with -e script exits with the tool's code, and -c gives the
    // command to run. The typescript goes to /dev/null, while the screen output is redirected into
    // the file shown.
    std::string const cmd = "script -qec " + ShellQuote(inner) + " /dev/null >" + ShellQuote(shown.string()) + " 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string const screen = Slurp(shown);
    // Three files give progress steps numbered 1/3 to 3/3, with reading and appending phases.
    EXPECT_NE(screen.find("[1/3] reading"), std::string::npos) << screen;
    EXPECT_NE(screen.find("[3/3] appending"), std::string::npos) << screen;
    // The same import piped shows nothing but its result.
    Result const piped = Tool({"import", a, a, a, "--into", Path("t.dss").string()});
    ASSERT_EQ(piped.code, 0);
    EXPECT_TRUE(piped.err.empty()) << piped.err;
    EXPECT_EQ(piped.out.find("[1/3]"), std::string::npos) << piped.out;
}

TEST_F(Dstool, FullSeriesAndSelectionOutsideAreRefusedWithoutChange) {
    std::string const a = WriteSpectrum("a.txt");
    std::string const series = Path("s.dss").string();
    // Two imports fill a capacity of 2, so the next import must be refused and must leave the file
    // unchanged.
    ASSERT_EQ(Tool({"import", a, a, "--into", series, "--capacity", "2"}).code, 0);
    std::string const before = Slurp(series);
    Result const full = Tool({"import", a, "--into", series});
    EXPECT_EQ(full.code, 1);
    EXPECT_NE(full.err.find("capacity 2"), std::string::npos) << full.err;
    EXPECT_EQ(Slurp(series), before);

    // The spectrum spans positions 0 .. 10, so a selection of 100:200 holds no points.
    Result const outside = Tool({"import", a, "--into", Path("t.dss").string(), "--select", "100:200"});
    EXPECT_EQ(outside.code, 1);
    EXPECT_NE(outside.err.find("outside the spectrum"), std::string::npos) << outside.err;
}

TEST_F(Dstool, TruncatedSeriesFileIsReportedNotRead) {
    std::string const a = WriteSpectrum("a.txt");
    std::string const series = Path("s.dss").string();
    ASSERT_EQ(Tool({"import", a, a, "--into", series, "--capacity", "4"}).code, 0);
    auto const size = fs::file_size(series);
    // The file is cut three ways: just short of its end, in the middle, and to 20 bytes.
    for (auto cut : {size - 3, size / 2, std::uintmax_t{20}}) {
        fs::resize_file(series, cut);
        for (char const* sub : {"info", "dump"}) {
            Result const r = Tool({sub, series});
            EXPECT_EQ(r.code, 1) << sub << " cut at " << cut;
            EXPECT_NE(r.err.find(series), std::string::npos) << r.err;
        }
        Result const imp = Tool({"import", a, "--into", series});
        EXPECT_EQ(imp.code, 1) << "cut at " << cut;
        // A failed import must not rewrite or extend a damaged file, so its size stays at the cut.
        EXPECT_EQ(fs::file_size(series), cut) << "a damaged series is left as it is";
    }
}

TEST_F(Dstool, SvgPlotHasAxesSelectionAndDataPath) {
    std::string const text = WriteSpectrum("s.txt");
    std::string const svgPath = Path("plot.svg").string();
    // The selection is marked in the plot, but the data path still carries all 21 points, as the
    // counts below show.
    Result const r = Tool({"export", text, "--svg", svgPath, "--select", "2:4", "--x-label", "wavelength (nm)"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string const svg = Slurp(svgPath);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_NE(svg.find("<g class=\"axis x\""), std::string::npos);
    EXPECT_NE(svg.find("<g class=\"axis y\""), std::string::npos);
    EXPECT_NE(svg.find("wavelength (nm)"), std::string::npos);
    EXPECT_NE(svg.find("class=\"selection\""), std::string::npos);
    // The x ticks reach the last position, 10, and the y ticks reach the largest value, 200.
    EXPECT_NE(svg.find(">10</text>"), std::string::npos) << "x ticks in physical positions (0 .. 10)";
    EXPECT_NE(svg.find(">200</text>"), std::string::npos) << "y ticks in values (0 .. 200)";
    // The data path: one point per element, moving once, then lines.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("class=\"data\"[^>]* d=\"([^\"]*)\"")));
    std::string const d = m[1];
    EXPECT_EQ(d[0], 'M');
    // With 21 points there is one move and 20 line commands.
    EXPECT_EQ(std::count(d.begin(), d.end(), 'L'), 20);
    EXPECT_EQ(std::count(d.begin(), d.end(), 'M'), 1);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
}

TEST_F(Dstool, ExtremeValuesStillGiveAFinitePlotAndImage) {
    // The span from -1e308 to 1e308 is 2e308, which is beyond the largest double. A plot or image
    // that scaled by this span directly would get infinities or NaN.
    std::ofstream(Path("big.txt")) << "1 1e308\n2 -1e308\n3 5\n";
    std::string const text = Path("big.txt").string(), series = Path("big.dss").string();
    ASSERT_EQ(Tool({"export", text, "--svg", Path("big.svg").string()}).code, 0);
    std::string const svg = Slurp(Path("big.svg"));
    EXPECT_EQ(svg.find("nan"), std::string::npos);
    EXPECT_EQ(svg.find("inf"), std::string::npos);
    ASSERT_EQ(Tool({"import", text, "--into", series}).code, 0);
    ASSERT_EQ(Tool({"export", series, "--bmp", Path("big.bmp").string()}).code, 0);
    // Scaled over that span, the three values become grey levels 255, 0 and 128, with 5 falling in
    // the middle of the range.
    EXPECT_NE(Tool({"dump", Path("big.bmp").string()}).out.find("255\t0\t128\n"), std::string::npos);
}

TEST_F(Dstool, SeriesExportsToSvgAndGreyBitmap) {
    std::string const a = WriteSpectrum("a.txt", 21), b = WriteSpectrum("b.txt", 11);
    std::string const series = Path("s.dss").string();
    // The series has three elements, of 21, 11 and 21 points. The bitmap is as wide as the longest
    // (21) and has one row per element (3).
    ASSERT_EQ(Tool({"import", a, b, a, "--into", series}).code, 0);
    std::string const bmp = Path("series.bmp").string(), svg = Path("e.svg").string();
    Result const r = Tool({"export", series, "--element", "1", "--svg", svg, "--bmp", bmp});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(Slurp(svg).find("class=\"data\""), std::string::npos);
    Result const info = Tool({"info", bmp});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("bitmap"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("21 x 3 pixels"), std::string::npos) << info.out;
    Result const pixels = Tool({"dump", bmp});
    ASSERT_EQ(pixels.code, 0);
    // Row 0 is the first spectrum, 0 .. 200 over the grey range 0 .. 255.
    EXPECT_NE(pixels.out.find("\n0\t13\t26\t"), std::string::npos) << pixels.out;
    EXPECT_NE(pixels.out.find("\t255\n"), std::string::npos) << pixels.out;

    Result const noElement = Tool({"export", series, "--element", "7", "--svg", svg});
    EXPECT_EQ(noElement.code, 1);
    EXPECT_NE(noElement.err.find("no element 7"), std::string::npos) << noElement.err;
}

TEST_F(Dstool, InfoRecognisesByteFormArrays) {
    double const values[] = {1.5, -2, 3};
    // The expected output shows positions starting at 100 with steps of 0.25, so the three values
    // sit at 100, 100.25 and 100.5.
    darr_c1DArray const spectrum(arr_c1DNumberArray<double>(3, values), cal_c1DArrayCal(100, 0.25, 0));
    bstr_cMemory_ostream bytes;
    ASSERT_TRUE(spectrum.Write(bytes));
    std::ofstream(Path("spectrum.bin"), std::ios::binary)
        .write(reinterpret_cast<char const*>(bytes.Bytes().data()), static_cast<std::streamsize>(bytes.Bytes().size()));
    Result const info = Tool({"info", Path("spectrum.bin").string()});
    ASSERT_EQ(info.code, 0) << info.err;
    EXPECT_NE(info.out.find("calibrated 1D array"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("float64, 3 points, positions 100 .. 100.5"), std::string::npos) << info.out;
    Result const dump = Tool({"dump", Path("spectrum.bin").string()});
    EXPECT_NE(dump.out.find("100\t1.5\n100.25\t-2\n100.5\t3\n"), std::string::npos) << dump.out;
}

TEST_F(Dstool, DemoRunsTheRoadIntoAFolder) {
    std::string const dir = Path("demo").string();
    // With --spectra 4 the demo series holds exactly four written elements, and each listed file
    // must exist and be named in the output.
    Result const r = Tool({"demo", "--dir", dir, "--spectra", "4"});
    ASSERT_EQ(r.code, 0) << r.err;
    for (char const* name : {"series.dss", "spectrum.svg", "selection.svg", "series.bmp", "spectrum_000.txt"}) {
        EXPECT_TRUE(fs::exists(fs::path(dir) / name)) << name;
        EXPECT_NE(r.out.find(name), std::string::npos) << name;
    }
    Result const info = Tool({"info", (fs::path(dir) / "series.dss").string()});
    EXPECT_NE(info.out.find("written:      4"), std::string::npos) << info.out;
}

// File names outside ASCII reach the tool whole (on Windows through the
// wide-character command line) and are opened as such.
TEST_F(Dstool, NonAsciiFolderAndFileNames) {
    // The string literal is split after \x9F because a hex escape takes every hex digit that
    // follows it. Without the split, the next letter "e" would be read as part of the escape.
    fs::path const folder = m_dir / path_FromUtf8("Messreihe Gr\xC3\xB6\xC3\x9F" "e \xE6\xB8\xAC\xE5\xAE\x9A");
    fs::create_directories(folder);
    std::string const text = path_ToUtf8(folder / path_FromUtf8("spektrum-\xC3\xA4.txt"));
    std::ofstream(path_FromUtf8(text), std::ios::binary) << "1 10\n2 20\n3 30\n";
    std::string const series = path_ToUtf8(folder / path_FromUtf8("reihe-\xC3\xB8.dss"));
    Result const import = Tool({"import", text, "--into", series});
    ASSERT_EQ(import.code, 0) << import.err;
    ASSERT_TRUE(fs::is_regular_file(path_FromUtf8(series)));
    Result const info = Tool({"info", series});
    ASSERT_EQ(info.code, 0) << info.err;
    // The path must come back in the output exactly as given, non-ASCII bytes included.
    EXPECT_NE(info.out.find(series + ": series file"), std::string::npos) << info.out;
    std::string const bmp = path_ToUtf8(folder / path_FromUtf8("bild-\xC3\xA9.bmp"));
    ASSERT_EQ(Tool({"export", series, "--bmp", bmp}).code, 0);
    EXPECT_TRUE(fs::is_regular_file(path_FromUtf8(bmp)));
}

}  // namespace
