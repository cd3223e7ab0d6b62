// What users of command-line tools expect besides the data: dump's csv and
// json shapes, several spectra of a series in one plot, and the manual page
// and bash completion written from the tool's own option tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"
#include "toolrun.h"

namespace {

using namespace dstool_test;

class Formats : public ToolTest {
protected:
    // Copies the stream's whole buffer into a std::string. The length is passed explicitly, so
    // zero bytes inside the serialized data survive. The fixture's Write then puts the bytes in a
    // file, and the tool reads that file as a lone array rather than a series.
    std::string Bytes(std::string const& name, bstr_cMemory_ostream const& bytes) const {
        return Write(name, std::string(reinterpret_cast<char const*>(bytes.Bytes().data()), bytes.Bytes().size()));
    }
    // A series of spectra written with the library, tagged 1700000000 + k.
    std::string WriteSeries(std::string const& name, std::vector<darr_c1DArray> const& spectra) const {
        std::string const path = Path(name).string();
        // One dimension, two longer than the number of spectra, so appending every spectrum stays
        // within it. For example, 41 spectra give a length of 43.
        dtsr_cDimensionArray dims(1);
        dims.Dimension(0) = dtsr_cDimension(static_cast<int>(spectra.size()) + 2);
        // The series object lives only in this call. The tests reach the file afterwards through
        // the tool, by the returned path.
        dtsr_c1DArrayFileSeries series(str_cString(path), dims);
        for (std::size_t k = 0; k < spectra.size(); ++k) {
            // Consecutive elements get tags one second apart. The legend check relies on this:
            // elements 2, 3 and 4 carry 1700000002 .. 1700000004 and show seconds 22, 23 and 24.
            series.Append(spectra[k], dtsr_cDataTag(1700000000 + static_cast<std::int64_t>(k)));
        }
        return path;
    }
};

darr_c1DArray Floats(std::vector<float> const& values, double offset, double delta) {
    return darr_c1DArray(arr_c1DNumberArray<float>(static_cast<int>(values.size()), values.data()),
                         cal_c1DArrayCal(offset, delta, 0));
}

// Cast to float where used, these give float32 NaN and the two infinities, so every format must
// print values that have no finite text.
double const kNan = std::numeric_limits<double>::quiet_NaN();
double const kInf = std::numeric_limits<double>::infinity();

TEST_F(Formats, DumpWritesTsvCsvAndJson) {
    // float32 values that print as their float text, NaN and infinities.
    std::string const series =
        WriteSeries("s.dss", {Floats({0.1f, static_cast<float>(kNan), 2}, 400, 0.25),
                              Floats({static_cast<float>(kInf), static_cast<float>(-kInf), 1e-7f}, 400, 0.25)});
    // The file is a series, so csv gets a leading element column. 0.1f prints as 0.1 and 1e-7f as
    // 1e-07: the shortest text that reads back as the same float.
    Result const csv = Tool({"dump", series, "--all", "--format", "csv"});
    ASSERT_EQ(csv.code, 0) << csv.err;
    EXPECT_EQ(csv.out,
              "element,position,value\n0,400,0.1\n0,400.25,nan\n0,400.5,2\n1,400,inf\n1,400.25,-inf\n1,400.5,1e-07\n");
    // The range 0:2 yields elements 0 and 1 only, so the end is exclusive. JSON has no literal for
    // non-finite numbers, so these come out as the strings "NaN", "Infinity" and "-Infinity".
    Result const json = Tool({"dump", series, "--elements", "0:2", "--format", "json"});
    ASSERT_EQ(json.code, 0) << json.err;
    EXPECT_EQ(json.out,
              "[\n"
              "{\"element\": 0, \"type\": \"float32\", \"points\": 3, \"position\": [400, 400.25, 400.5], "
              "\"value\": [0.1, \"NaN\", 2]},\n"
              "{\"element\": 1, \"type\": \"float32\", \"points\": 3, \"position\": [400, 400.25, 400.5], "
              "\"value\": [\"Infinity\", \"-Infinity\", 1e-07]}\n"
              "]\n");
    // tsv is the default and the shape dump always wrote.
    Result const tsv = Tool({"dump", series, "--element", "1", "--format", "tsv"});
    ASSERT_EQ(tsv.code, 0) << tsv.err;
    // Metadata lines in tsv start with '#', and the data rows follow as position, tab, value.
    EXPECT_EQ(tsv.out, "# element 1\n# float32, 3 points, positions 400 .. 400.5 (step 0.25)\n# position\tvalue\n"
                       "400\tinf\n400.25\t-inf\n400.5\t1e-07\n");
    // Leaving out --format must give byte for byte the same output as an explicit tsv.
    EXPECT_EQ(Tool({"dump", series, "--element", "1"}).out, tsv.out);
    // An unknown format is refused with code 2, the code these tests expect for option errors.
    // Refusals of the data itself get 1.
    EXPECT_EQ(Tool({"dump", series, "--format", "xml"}).code, 2);

    // Complex values: real and imaginary columns, and arrays in JSON; a file
    // that is no series gives no element column and an array of one object.
    comp_cComplex<double> const values[] = {{1.5, 0}, {2, -3}};
    bstr_cMemory_ostream spectrumBytes;
    // Serializes one complex128 array on its own, not a series. Calibration (10, 0.5) puts its two
    // points at 10 and 10.5.
    ASSERT_TRUE(darr_c1DArray(arr_c1DNumberArray<comp_cComplex<double>>(2, values), cal_c1DArrayCal(10, 0.5, 0))
                    .Write(spectrumBytes));
    std::string const complex = Bytes("c.bin", spectrumBytes);
    EXPECT_EQ(Tool({"dump", complex, "--format", "csv"}).out, "position,real,imaginary\n10,1.5,0\n10.5,2,-3\n");
    EXPECT_EQ(Tool({"dump", complex, "--format", "json"}).out,
              "[\n{\"type\": \"complex128\", \"points\": 2, \"position\": [10, 10.5], \"real\": [1.5, 2], "
              "\"imaginary\": [0, -3]}\n]\n");

    // Images: csv one line per pixel (y, x), json a list of rows.
    std::int16_t const pixels[] = {1, 2, 3, -4, 5, 6};
    bstr_cMemory_ostream imageBytes;
    // Here nx is 3 and ny is 2, as the JSON shows, and the pixels are row-major: row 0 is 1 2 3,
    // row 1 is -4 5 6.
    ASSERT_TRUE(parr_c2DNumberArray(arr_c2DNumberArray<std::int16_t>(3, 2, pixels)).Write(imageBytes));
    std::string const image = Bytes("i.bin", imageBytes);
    Result const imageTsv = Tool({"dump", image});
    ASSERT_EQ(imageTsv.code, 0) << imageTsv.err;
    // The tsv header lines come before the pixels, so the check only looks for one tab-separated
    // text line per image row.
    EXPECT_NE(imageTsv.out.find("\n1\t2\t3\n-4\t5\t6\n"), std::string::npos) << imageTsv.out;
    // csv lists pixels row by row, y before x, so (1, 0) holds -4.
    EXPECT_EQ(Tool({"dump", image, "--format", "csv"}).out, "y,x,value\n0,0,1\n0,1,2\n0,2,3\n1,0,-4\n1,1,5\n1,2,6\n");
    EXPECT_EQ(Tool({"dump", image, "--format", "json"}).out,
              "[\n{\"type\": \"int16\", \"nx\": 3, \"ny\": 2, \"value\": [[1, 2, 3], [-4, 5, 6]]}\n]\n");
}

// The legend entries of an overlay plot, and the line style of each curve.
std::vector<std::string> Legend(std::string const& svg) {
    // Collects the text of each <text x y> element in the first legend group, in document order.
    // An SVG without that group gives an empty list.
    std::vector<std::string> entries;
    std::regex const entry("<text x=\"[0-9.]+\" y=\"[0-9.]+\">([^<]*)</text>");
    std::size_t const from = svg.find("<g class=\"legend\">");
    if (from == std::string::npos) return entries;
    // If no "</g>" follows, find returns npos and the length wraps to a huge value, so substr
    // simply takes the rest of the file.
    std::string const legend = svg.substr(from, svg.find("</g>", from) - from);
    for (auto it = std::sregex_iterator(legend.begin(), legend.end(), entry); it != std::sregex_iterator(); ++it) {
        entries.push_back((*it)[1]);
    }
    return entries;
}

std::vector<std::string> CurveStyles(std::string const& svg) {
    std::vector<std::string> styles;
    // The lazy capture stops at the first d=" of each data path. It yields just the attributes
    // between fill="none" and the path data, such as stroke and stroke-width.
    std::regex const path("<path class=\"data\" fill=\"none\" ([^>]*?) d=\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), path); it != std::sregex_iterator(); ++it) {
        styles.push_back((*it)[1]);
    }
    return styles;
}

TEST_F(Formats, ExportOverlaysElementsOfASeriesWithALegend) {
    std::vector<darr_c1DArray> spectra;
    // Elements 0 .. 39 share positions 400, 400.5 and 401. Element k holds k, 2k and 0.5k, so each
    // curve differs from the others.
    for (int k = 0; k < 40; ++k) spectra.push_back(Floats({1.0f * k, 2.0f * k, 0.5f * k}, 400, 0.5));
    spectra.push_back(Floats({1, 2, 3}, 500, 0.5));  // element 40: elsewhere
    std::string const series = WriteSeries("s.dss", spectra);
    std::string const svg = Path("o.svg").string();

    // 2:5 picks elements 2, 3 and 4, three curves.
    Result const r = Tool({"export", series, "--elements", "2:5", "--svg", svg});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("plot of s.dss, elements 2:5"), std::string::npos) << r.out;
    std::string const plot = Slurp(svg);
    EXPECT_EQ(Legend(plot), (std::vector<std::string>{"element 2, 2023-11-14 22:13:22 UTC",
                                                      "element 3, 2023-11-14 22:13:23 UTC",
                                                      "element 4, 2023-11-14 22:13:24 UTC"}));
    std::vector<std::string> const three = CurveStyles(plot);
    // One style per curve. The first curve's stroke is fixed, and the set size shows that no two
    // curves share a style.
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0], "stroke=\"#1f77b4\" stroke-width=\"1.5\"");
    EXPECT_EQ(std::set<std::string>(three.begin(), three.end()).size(), 3u);
    // The y axis spans every curve's values: 1 .. 8 (element 4's 2 * 4).
    EXPECT_NE(plot.find(">8</text>"), std::string::npos);

    // Up to 32 curves, each in a style of its own.
    ASSERT_EQ(Tool({"export", series, "--elements", "0:32", "--svg", svg}).code, 0);
    std::vector<std::string> const many = CurveStyles(Slurp(svg));
    EXPECT_EQ(many.size(), 32u);
    EXPECT_EQ(std::set<std::string>(many.begin(), many.end()).size(), 32u);
    EXPECT_EQ(Legend(Slurp(svg)).size(), 32u);

    // One refused selection: the extra arguments, the exit code expected, and a piece of the error
    // text that must appear.
    struct Refusal {
        std::vector<std::string> args;
        int code;
        char const* message;
    };
    for (Refusal const& c : std::vector<Refusal>{
             {{"--elements", "0:33"}, 1, "picks 33 elements; one plot holds at most 32 curves"},
             {{"--elements", "38:41"}, 1, "cannot overlay element 40 (positions 500 .. 501) on element 38 (positions 400 .. 401)"},
             {{"--elements", "50:"}, 1, "picks none of the 41 elements"},
             {{"--elements", "0:2", "--element", "1"}, 2, "excludes"},
         }) {
        std::vector<std::string> args{"export", series, "--svg", Path("refused.svg").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result const refused = Tool(args);
        EXPECT_EQ(refused.code, c.code) << c.message << ": " << refused.err;
        EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
        // Whatever the cause, a refused export must leave no SVG file behind.
        EXPECT_FALSE(fs::exists(Path("refused.svg")));
    }
    // A series of images is no overlay, nor is a text file.
    dtsr_cDimensionArray dims(1);
    dims.Dimension(0) = dtsr_cDimension(2);
    std::string const images = Path("i.dss").string();
    {
        // The block ends the series object's scope before the tool is run on the file.
        dtsr_c2DArrayFileSeries imageSeries(str_cString(images), dims);
        std::int16_t const pixels[] = {1, 2, 3, 4};
        imageSeries.Append(darr_c2DArray(arr_c2DNumberArray<std::int16_t>(2, 2, pixels), cal_c2DArrayCal()),
                           dtsr_cDataTag(1700000000));
    }
    Result const image = Tool({"export", images, "--elements", "0:1", "--svg", svg});
    // Images cannot be overlaid as curves, so the request is an option error, code 2, rather than
    // a data refusal.
    EXPECT_EQ(image.code, 2);
    EXPECT_NE(image.err.find("--elements --svg overlays spectra; " + images + " is a series of images"),
              std::string::npos)
        << image.err;
    // --elements on a plain two-column text file is refused the same way: text has no elements to
    // pick.
    Result const text = Tool({"export", Write("t.txt", "1 2\n2 3\n"), "--elements", "0:1", "--svg", svg});
    EXPECT_EQ(text.code, 2);
    EXPECT_NE(text.err.find("--elements applies to series files"), std::string::npos) << text.err;
}

#if defined(DSTOOL_MANUAL) && defined(DSTOOL_COMPLETION)
// Every subcommand and every option its --help lists appears in the
// manual page and in the completion: the help, read as a user reads it, is
// the oracle.
TEST_F(Formats, ManualAndCompletionKnowEveryCommandAndOption) {
    std::string const manual = Slurp(DSTOOL_MANUAL);
    std::string const completion = Slurp(DSTOOL_COMPLETION);
    ASSERT_NE(manual.find(".TH DSTOOL 1"), std::string::npos);
    // Commands are read from the top-level help. A matching line starts with two spaces, a
    // lowercase name, spaces, then a capital letter that opens the description.
    std::string const top = Tool({"--help"}).out;
    std::regex const command("\n  ([a-z]+) +[A-Z]");
    std::vector<std::string> commands;
    for (auto it = std::sregex_iterator(top.begin(), top.end(), command); it != std::sregex_iterator(); ++it) {
        commands.push_back((*it)[1]);
    }
    // Demanding at least seven commands keeps a regex that silently matches nothing from passing
    // the test vacuously.
    ASSERT_GE(commands.size(), 7u) << top;
    // Captures each name that starts with one or two dashes at the start of the text or after a
    // space or comma, such as "--format" or "-e".
    std::regex const option("(?:^|[ ,])(--?[a-z][a-z0-9-]*)");
    for (std::string const& c : commands) {
        EXPECT_NE(manual.find(".SS \"" + c + "\""), std::string::npos) << c;
        // Each command needs a case branch in the completion script, indented eight spaces, that
        // assigns its word list.
        EXPECT_NE(completion.find("        " + c + ") words='"), std::string::npos) << c;
        std::string const help = Tool({c, "--help"}).out;
        // 17 is the eight spaces plus the nine characters of ") words='". For "dump", 8 + 4 + 9 =
        // 21 characters are skipped, and the remainder begins with the first offered word.
        std::string const words = completion.substr(completion.find("        " + c + ") words='") + c.size() + 17);
        // The leading space, and the trailing one added below, let each option be matched as a
        // whole word, including the first and last in the list.
        std::string const listed = " " + words.substr(0, words.find('\''));
        std::set<std::string> options;
        std::istringstream lines(help);
        for (std::string line; std::getline(lines, line);) {
            // Option lines start with two spaces (four in a group) and a dash.
            if (line.rfind("  -", 0) != 0 && line.rfind("    -", 0) != 0) continue;
            // Keeps the line up to the first space after its first dash, so only names written
            // before any space count. For example, "  --format F" yields "  --format".
            std::string const names = line.substr(0, line.find_first_of(" ", line.find('-')));
            for (auto it = std::sregex_iterator(names.begin(), names.end(), option); it != std::sregex_iterator(); ++it) {
                options.insert((*it)[1]);
            }
        }
        // Two or more options per command guards against a help layout this parse no longer
        // recognizes.
        EXPECT_GE(options.size(), 2u) << c << ":\n" << help;
        for (std::string const& o : options) {
            std::string roff;
            // roff needs each '-' written as "\-", so "--format" must appear in the manual as
            // "\-\-format" between the bold and roman font switches.
            for (char ch : o) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
            EXPECT_NE(manual.find("\\fB" + roff + "\\fR"), std::string::npos) << c << " " << o;
            EXPECT_NE((listed + " ").find(" " + o + " "), std::string::npos) << c << " " << o << ": " << listed;
        }
    }
    // The choices of an option are offered where it takes them.
    EXPECT_NE(completion.find("\"dump --format\") words='tsv csv json'"), std::string::npos);
    // Beyond the name, the manual must list the accepted choices, in italics, after the option.
    EXPECT_NE(manual.find("\\fB\\-\\-format\\fR \\fItsv|csv|json\\fR"), std::string::npos);
}

#if !defined(_WIN32)
// The completion script completes in bash as a user types.
TEST_F(Formats, BashCompletesSubcommandsOptionsAndChoices) {
    // Without bash on the PATH there is nothing to run the completion in, so the test is skipped,
    // not failed.
    if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "no bash";
    auto const complete = [&](std::string const& line) {
        // The script loads the completion, splits the typed line into COMP_WORDS, points
        // COMP_CWORD at its last word, calls _dstool, and prints each entry of COMPREPLY on its
        // own line.
        std::string const script = Write("complete.sh", "source " + ShellQuote(DSTOOL_COMPLETION) +
                                                            "\nCOMP_WORDS=(" + line + ")\nCOMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                                                            "_dstool\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n");
        std::string const out = (m_dir / "completed.txt").string();
        // The output goes to a file that is then read back. A nonzero bash status marks the case
        // as failed.
        EXPECT_EQ(std::system(("bash " + ShellQuote(script) + " >" + ShellQuote(out)).c_str()), 0) << line;
        return Slurp(m_dir / "completed.txt");
    };
    EXPECT_EQ(complete("dstool du"), "dump\n");
    EXPECT_EQ(complete("dstool dump --for"), "--format\n");
    EXPECT_EQ(complete("dstool dump x.dss --format j"), "json\n");
    EXPECT_EQ(complete("dstool export s.dss --sc"), "--scale\n");
    // The '' makes an empty last word, so all four rule choices are offered, in the order the
    // completion lists them.
    EXPECT_EQ(complete("dstool import a.txt --rule ''"), "touching\ninside\ncenter\nposition\n");
}
#endif
#endif

}  // namespace
