// dstool: the command line to DataStorage's series files, spectra and images.
//
//   dstool info FILE... [--json]      what each file is, and its summary
//   dstool dump FILE [--element K | --elements A:B | --all]
//                                     values as columns of text
//   dstool import TEXT... --into SERIES [--select A:B --rule R] [--type T]
//   dstool export INPUT [--element K] (--svg OUT.svg | --bmp OUT.bmp)
//   dstool export SERIES --hdf5 OUT.h5 [--compress]   (a build with HDF5)
//   dstool recover IN OUT             the intact elements of a damaged series
//   dstool demo                       the whole road on a synthetic measurement
//
// Exit codes: 0 success, 1 a file or its data failed, 2 bad usage.
#include <CLI/CLI.hpp>

#include <cctype>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <regex>

#include "commands.h"
#include "fileread.h"
#include "manual.h"
#include "osfile.h"
#include "outputfile.h"
#include "seriesopen.h"
#include "textformat.h"
#include "toolerror.h"

namespace {

using namespace dstool;

// A user's text in a message, cut short when it is long.
std::string Shown(std::string const& text) {
    // Printable is applied before measuring, and the size is in bytes: a 50-byte text shows as its
    // first 37 bytes plus "...", 40 in all, while a text of exactly 40 bytes is shown whole.
    std::string const safe = Printable(text);
    return safe.size() <= 40 ? safe : safe.substr(0, 37) + "...";
}

// Checks START:END without keeping it (the option callback parses it again).
std::string CheckRange(std::string const& text) {
    // This is used as a CLI11 check: an empty string tells CLI11 the value passed, and any other
    // string is the error it reports for the option. The parsed numbers are discarded here.
    double start = 0, end = 0;
    if (ParseRange(text, start, end)) return {};
    return "expected START:END with two numbers and START < END, got '" + Shown(text) + "'";
}

// The --type check follows the same convention: ParseDataType's result is only tested, not kept,
// and a name it rejects gets the message below.
std::string CheckType(std::string const& text) {
    if (ParseDataType(text)) return {};
    return "unknown element type '" + Shown(text) +
           "' (use uint8, uint16, uint32, int8, int16, int32, float32, float64, complex64 or complex128)";
}

// An element number: a whole number from 0 to 2147483647.
bool ParseElement(std::string const& text, int& value) {
    // At most 10 characters are let through, so v stays below 10^10 and cannot overflow long long
    // before the bound check. A sign is not a digit, so "-1" and "+1" fail, while leading zeros
    // pass ("007" gives 7).
    if (text.empty() || text.size() > 10) return false;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    // Ten digits can still exceed the int range: "2147483648" is caught here, and value is left
    // unchanged.
    if (v > 2147483647) return false;
    value = static_cast<int>(v);
    return true;
}

std::string CheckElementNumber(std::string const& text) {
    int v = 0;
    if (ParseElement(text, v)) return {};
    return "expected an element number (0 .. 2147483647), got '" + Shown(text) + "'";
}

// An end of an element slice: a whole number, negative from the end.
bool ParseSliceEnd(std::string const& text, std::optional<long long>& value) {
    // An empty end returns true without writing value, so that end of the slice keeps what it held
    // before; this is how "3:" leaves its stop out.
    if (text.empty()) return true;  // left out
    std::size_t const sign = text[0] == '-' ? 1 : 0;
    // A lone "-" and more than 10 digits after the sign are refused, which keeps v within long
    // long.
    if (text.size() == sign || text.size() - sign > 10) return false;
    long long v = 0;
    for (std::size_t i = sign; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    // The cap applies to the magnitude before the sign, so "-2147483647" passes and "-2147483648"
    // is refused.
    if (v > 2147483647) return false;
    value = sign ? -v : v;
    return true;
}

// "A:B" as a Python slice: either end may be left out ("3:", ":-1").
bool ParseElementSlice(std::string const& text, ElementSlice& slice) {
    // Only the first colon splits the text. "2:5" gives start 2 and stop 5, ":-1" leaves start
    // out, and "1:2:3" fails because "2:3" holds a non-digit. Text with no colon is refused.
    std::size_t const colon = text.find(':');
    if (colon == std::string::npos) return false;
    return ParseSliceEnd(text.substr(0, colon), slice.start) && ParseSliceEnd(text.substr(colon + 1), slice.stop);
}

std::string CheckElementSlice(std::string const& text) {
    ElementSlice slice;
    if (ParseElementSlice(text, slice)) return {};
    return "expected A:B, elements A up to but not including B (as Python slices: negative counts from the end, "
           "an end may be left out), got '" + Shown(text) + "'";
}

// The --elements option of dump and export.
CLI::Option* AddElementsOption(CLI::App& cmd, std::optional<ElementSlice>& elements, char const* help) {
    // CLI11 runs the check on the text before the callback, so the callback only sees text that
    // CheckElementSlice accepted and can ignore ParseElementSlice's result. elements is written
    // only when the option is given, and the caller's optional must outlive parsing because it is
    // captured by reference.
    return cmd
        .add_option_function<std::string>(
            "--elements",
            [&elements](std::string const& text) {
                ElementSlice slice;
                ParseElementSlice(text, slice);
                elements = slice;
            },
            help)
        ->type_name("A:B")
        ->check(CLI::Validator(CheckElementSlice, ""));
}

// A whole number within [lo, hi], said so when it is not.
CLI::Validator WholeNumber(long long lo, long long hi) {
    // The text must be an optional sign (allowed only when something follows it) and 1 to 18
    // digits before std::stoll is called, so stoll never sees letters or a value past long long.
    // "+" alone, "1e3" and "0x10" all fail; with lo 0, "-5" parses and then fails the bounds.
    return CLI::Validator(
        [lo, hi](std::string const& text) -> std::string {
            std::size_t i = text.size() > 1 && (text[0] == '-' || text[0] == '+') ? 1 : 0;
            bool digits = i < text.size() && text.size() - i <= 18;
            for (std::size_t k = i; digits && k < text.size(); ++k) digits = text[k] >= '0' && text[k] <= '9';
            long long const v = digits ? std::stoll(text) : 0;
            if (digits && v >= lo && v <= hi) return {};
            return "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got '" +
                   Shown(text) + "'";
        },
        "");
}

// An output path must end in the extension of what is written to it.
CLI::Validator Extension(std::string const& extension) {
    return CLI::Validator(
        [extension](std::string const& text) -> std::string {
            std::string lower;
            // The comparison is done in lower case, so OUT.SVG passes for .svg.
            for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // The name must be longer than the extension: ".svg" alone is refused, while "a.svg"
            // passes.
            if (lower.size() > extension.size() && lower.compare(lower.size() - extension.size(), extension.size(), extension) == 0) {
                return {};
            }
            // substr(1) drops the dot, so ".svg" appears as "svg" in the message.
            return "the output is written as " + extension.substr(1) + ", so its name must end in " + extension +
                   " (got '" + Shown(text) + "')";
        },
        "");
}

void AddSelectOption(CLI::App& cmd, std::optional<PhysicalRange>& select, char const* help) {
    // This uses the same pattern as --elements: CheckRange has accepted the text before the
    // callback parses it again, so ParseRange's result is not tested, and select is set only when
    // --select is given.
    cmd.add_option_function<std::string>(
           "--select",
           [&select](std::string const& text) {
               PhysicalRange range;
               ParseRange(text, range.start, range.end);
               select = range;
           },
           help)
        ->type_name("START:END")
        ->check(CLI::Validator(CheckRange, ""));
}

// How text files are read: the same options wherever a text file is read.
void AddTextOptions(CLI::App& cmd, TextOptions& text) {
    // The options go into one group so the help lists them together. info, dump, import and export
    // each call this with their own TextOptions.
    auto* group = cmd.add_option_group("text files", "How text (column) files are read");
    group->add_option("--comments", text.comments,
                      "Text from this marker to the end of a line is ignored (comment and header lines); empty: none")
        ->capture_default_str();
    group->add_option("--skip-rows", text.skipRows, "Lines skipped at the start of each file")
        ->type_name("N")
        ->check(WholeNumber(0, 2147483647));
    // Choices both adds the IsMember check and records the four words for the manual and the bash
    // completion.
    Choices(group->add_option("--delimiter", text.delimiter,
                      "What separates the fields: comma, semicolon, tab or whitespace (default: detected from the "
                      "first data line; a line with both commas and semicolons must say)"),
        {"comma", "semicolon", "tab", "whitespace"});
    group->add_option("--columns", text.columns,
                      "Position and value columns X,Y, or the value column Y alone (no positions), counted from 1")
        ->type_name("X,Y");
    Choices(group->add_option("--decimal", text.decimal,
                      "The decimal mark: . or , (default: detected; a comma when every field of the first data "
                      "line has one and semicolons or tabs separate them)"),
        {".", ","});
}

}  // namespace

int main(int argc, char** argv) {
    // The same bytes on every platform: no "\r" added before "\n".
    UseBinaryStandardStreams();
    IgnoreFileSizeSignal();
    std::vector<std::string> args = Utf8Arguments(argc, argv);
    // argPointers holds pointers into the strings of args, so args must not grow or be destroyed
    // while CLI11 parses. The final nullptr ends the list, as in argv.
    std::vector<char*> argPointers;
    for (std::string& a : args) argPointers.push_back(a.data());
    argPointers.push_back(nullptr);
    CLI::App app{"dstool: look into, import to and export from DataStorage series files, spectra and images.\n"
                 "Exit codes: 0 success, 1 failure on a file or its data, 2 usage error.",
                 "dstool"};
    // require_subcommand(1) requires exactly one subcommand. fallthrough(false) stops options that
    // a subcommand does not know from being tried on the top level.
    app.require_subcommand(1);
    app.fallthrough(false);
    app.set_version_flag("--version", std::string("dstool ") + DSTOOL_VERSION, "The tool's version, and exit");
    // Usage errors read like the tool's other messages; a number of more
    // digits than any option takes is cut short.
    app.failure_message([](CLI::App const*, CLI::Error const& e) {
        // PrintableLines runs before the regex. Any digit run past 20 digits is cut: a 25-digit
        // number in an error shows its first 20 digits followed by "...".
        std::string const text = std::regex_replace(PrintableLines(e.what()), std::regex("([0-9]{20})[0-9]+"), "$1...");
        return "dstool: " + text + "\nRun 'dstool --help' (or 'dstool COMMAND --help') for more.\n";
    });

    InfoOptions info;
    CLI::App* infoCmd = app.add_subcommand(
        "info", "What each FILE is (series file, byte-form array, bitmap, ASCII columns) and its summary");
    // Several FILE arguments are collected into info.files, because the option is bound to a
    // vector.
    infoCmd->add_option("FILE", info.files, "The files to look at ('-': standard input)")->required();
    infoCmd->add_option("--tags", info.tags, "Tags listed from each end of a series")
        ->capture_default_str()
        ->check(WholeNumber(0, 2147483647));
    infoCmd->add_flag("--json", info.json, "A JSON array, one object per file (schema: docs/dstool.md)");
    AddTextOptions(*infoCmd, info.text);

    DumpOptions dump;
    CLI::App* dumpCmd =
        app.add_subcommand("dump", "The values of an array, spectrum, image or series element as columns of text");
    dumpCmd->add_option("FILE", dump.file, "The file to dump ('-': standard input)")->required();
    auto* dumpElement = dumpCmd->add_option("-e,--element", dump.element, "Element of a series file (default 0)")
                            ->type_name("K")
                            ->check(CLI::Validator(CheckElementNumber, ""));
    // Element K, the slice A:B and --all pick elements of a series in three ways; the excludes
    // below make any two of them together a usage error.
    auto* dumpElements = AddElementsOption(
        *dumpCmd, dump.elements,
        "Elements A up to but not including B of a series file, as Python's slices and Series.to_numpy(A, B) count "
        "them: 2:5 is elements 2, 3 and 4; -3: the last three; an end may be left out");
    auto* dumpAll = dumpCmd->add_flag("--all", dump.all, "Every element of a series file");
    // CLI11 records each exclusion on both options, so these two calls cover all three pairs.
    dumpElement->excludes(dumpElements)->excludes(dumpAll);
    dumpElements->excludes(dumpAll);
    Choices(dumpCmd->add_option("--format", dump.format,
                        "tsv: tab-separated columns after '#' lines saying what follows; csv: comma-separated "
                        "with one header row (a series adds an element column); json: an array of one object "
                        "per element, values in arrays, NaN and infinities as the strings \"NaN\", "
                        "\"Infinity\" and \"-Infinity\" (JSON has no such numbers)")
        ->capture_default_str(),
        {"tsv", "csv", "json"});
    AddTextOptions(*dumpCmd, dump.text);

    ImportOptions import;
    CLI::App* importCmd = app.add_subcommand(
        "import", "Read spectra from ASCII column files, select a physical range, convert, append to a series file");
    importCmd->add_option("TEXT", import.texts, "ASCII column files (one or two columns), in order")->required();
    importCmd->add_option("-o,--into", import.series, "The series file (created when missing)")
        ->type_name("SERIES")
        ->required();
    AddSelectOption(*importCmd, import.select, "Keep only the physical range START:END of each spectrum");
    importCmd->add_flag("--pad", import.pad,
                        "Where --select reaches beyond the data, store zeros there (default: the selection is cut "
                        "to the data)");
    // --rule is restricted to four words through Choices, and its default is shown in the help.
    Choices(importCmd->add_option("--rule", import.rule, "Which cells a selection takes (pictured below)")
        ->capture_default_str(),
        {"touching", "inside", "center", "position"});
    importCmd->add_option("-t,--type", import.type, "Element type to store (default: as read, float64)")
        ->type_name("TYPE")
        ->check(CLI::Validator(CheckType, ""));
    importCmd->add_option("--time", import.time,
                          "Tag time: epoch seconds, ISO 8601 (2024-01-01T00:00:00Z, or with an offset such as "
                          "+01:00; a date alone is UTC midnight), or mtime for each file's modification time "
                          "(default: now)")
        ->type_name("TIME");
    AddTextOptions(*importCmd, import.text);
    importCmd->add_flag("--resample", import.resample,
                        "Put a spectrum whose positions are not evenly spaced onto an even grid: step = the median "
                        "spacing, from the smallest position by whole steps, values linearly interpolated between "
                        "the two neighbouring points");
    auto* wrapOpt = importCmd->add_flag("--wrap", import.wrap,
                                        "Store values outside the --type range as the library converts them "
                                        "(truncated, low bits kept: 1000 as uint8 is 232)");
    // --clip excludes --wrap, so at most one of the two treatments of out-of-range values is
    // chosen.
    importCmd->add_flag("--clip", import.clip, "Store values outside the --type range as the nearest limit")
        ->excludes(wrapOpt);
    importCmd->add_flag("--force", import.force,
                        "Append elements unlike those the series holds (other element type, length, range or step)");
    // These options only matter when the series file is missing. Each one is kept in newSeriesOpts
    // so the callback can tell which ones the user typed.
    auto* newGroup = importCmd->add_option_group("new series", "How a missing series file is created");
    std::vector<CLI::Option*> newSeriesOpts;
    newSeriesOpts.push_back(
        newGroup->add_option("--capacity", import.capacity, "Number of elements the new series holds")
            ->capture_default_str()
            ->check(CLI::PositiveNumber));
    newSeriesOpts.push_back(
        newGroup->add_option("--axis-name", import.axisName, "Description of its dimension")->capture_default_str());
    newSeriesOpts.push_back(newGroup->add_option("--axis-units", import.axisUnits, "Units of its dimension"));
    newSeriesOpts.push_back(
        newGroup->add_option("--axis-start", import.axisStart, "Position of its first element")->capture_default_str());
    newSeriesOpts.push_back(
        newGroup->add_option("--axis-step", import.axisStep, "Step between its elements")->capture_default_str());
    newSeriesOpts.push_back(newGroup->add_flag(
        "--large", import.large,
        "In the large layout: past 2 GiB, tag times in the years 1 to 9999 (chosen by itself when the capacity "
        "times the first spectrum's size would pass 2 GiB)"));
    // This runs once the import subcommand has been parsed. count() is above zero only for options
    // actually given, so captured defaults such as --capacity's are not listed in
    // newSeriesOptions. The pointers stay valid because the app owns the options.
    importCmd->callback([&import, newSeriesOpts] {
        for (CLI::Option* o : newSeriesOpts) {
            if (o->count() > 0) import.newSeriesOptions.push_back(o->get_name());
        }
    });
    importCmd->footer(ImportHelpFooter());
    // --wait takes zero or more seconds; NonNegativeNumber refuses negative values.
    importCmd->add_option("--wait", import.wait, "Wait up to SECONDS while another process writes the series")
        ->type_name("SECONDS")
        ->check(CLI::NonNegativeNumber);
    importCmd->add_flag("--sync", import.sync, "Make each append durable against power loss (slower)");
#if defined(DATASTORAGE_HDF5)
    importCmd->add_option("--dataset", import.dataset,
                          "HDF5 file: the dataset of the elements, one spectrum per row (rank 2) or one image per "
                          "2D slice (rank 3); default: the NeXus signal, as dstool export --hdf5 writes it")
        ->type_name("/PATH");
    importCmd->add_option("--axis", import.axis,
                          "HDF5 file: a dataset of the evenly spaced positions along each spectrum (the x axis of "
                          "images), which becomes their calibration")
        ->type_name("/PATH");
#endif

    RecoverOptions recover;
    CLI::App* recoverCmd = app.add_subcommand(
        "recover", "Copy the intact elements of a cut or damaged series file to a new one, and say how many were lost");
    recoverCmd->add_option("IN", recover.input, "The damaged series file")->required();
    recoverCmd->add_option("OUT", recover.output, "The new series file")->required();
    recoverCmd->add_flag("--force", recover.force, "Replace OUT if it exists");

    ConvertOptions convert;
    CLI::App* convertCmd = app.add_subcommand(
        "convert", "Copy a series file into the large layout (--large), or back into the classic one (--classic)");
    convertCmd->add_option("IN", convert.input, "The series file")->required();
    convertCmd->add_option("OUT", convert.output, "The new series file")->required();
    auto* largeOpt = convertCmd->add_flag("--large", convert.large, "Into the large layout (64-bit offsets and times)");
    auto* classicOpt = convertCmd->add_flag(
        "--classic", convert.classic, "Into the classic layout (refused when an offset or a time does not fit)");
    // --large and --classic exclude each other, and the callback below refuses the case where
    // neither is given, so exactly one is given.
    largeOpt->excludes(classicOpt);
    // The RequiredError thrown here is raised inside app.parse. It therefore reaches the
    // ParseError handler below and ends with kExitUsage, like any other usage error.
    convertCmd->callback([largeOpt, classicOpt] {
        if (largeOpt->count() == 0 && classicOpt->count() == 0) {
            throw CLI::RequiredError("convert needs --large or --classic");
        }
    });

    ExportOptions exportOpts;
#if defined(DATASTORAGE_HDF5)
    // The help of export mentions HDF5 only when the build has it.
    char const* const exportHelp = "A spectrum as an SVG plot, a series of spectra (or an image) as a grey-level "
                                   "bitmap, or a series as a NeXus/HDF5 file";
#else
    char const* const exportHelp = "A spectrum as an SVG plot, or a series of spectra (or an image) as a grey-level bitmap";
#endif
    CLI::App* exportCmd = app.add_subcommand("export", exportHelp);
    exportCmd->add_option("INPUT", exportOpts.input, "A series file or an ASCII column file ('-': standard input)")
        ->required();
    // --element's default is shown in the help. The --elements option added next excludes it.
    auto* exportElement = exportCmd->add_option("-e,--element", exportOpts.element, "Element of the series to plot")
                              ->type_name("K")
                              ->capture_default_str()
                              ->check(CLI::Validator(CheckElementNumber, ""));
    AddElementsOption(*exportCmd, exportOpts.elements,
                      "With --svg: elements A up to but not including B of a series of spectra in one plot, one "
                      "colour each, with a legend (at most 32; counted as --elements of dump)")
        ->excludes(exportElement);
    auto* svgOpt = exportCmd->add_option("--svg", exportOpts.svg, "Write a plot of the spectrum to this SVG file")
                       ->type_name("OUT.svg")
                       ->check(Extension(".svg"));
    auto* bmpOpt = exportCmd
                       ->add_option("--bmp", exportOpts.bmp,
                                    "Write the series as a grey-level BMP image, spectra lined up by position, "
                                    "a point's cell reaching from its position to the next point's (as import "
                                    "--help pictures it); at most 8192 x 8192 pixels: finer spectra are averaged "
                                    "into columns, more spectra into rows")
                       ->type_name("OUT.bmp")
                       ->check(Extension(".bmp"));
    Choices(exportCmd->add_option("--scale", exportOpts.scale, "Grey levels of the bitmap: linear, sqrt, or log (three decades)")
        ->capture_default_str(),
        {"linear", "sqrt", "log"});
#if defined(DATASTORAGE_HDF5)
    auto* hdf5Opt = exportCmd
                        ->add_option("--hdf5", exportOpts.hdf5,
                                     "Write the series as a NeXus/HDF5 file that h5py, xarray and HDF5 viewers read: "
                                     "/entry/data/data (n, points) or (n, ny, nx) in the element type, the positions, "
                                     "dimensions and tag times beside it (layout: docs/hdf5.md)")
                        ->type_name("OUT.h5")
                        ->check(CLI::Validator(
                            [](std::string const& text) -> std::string {
                                // Extension returns a CLI11 Validator, and calling it on the text
                                // returns an empty string when that extension matches. The name
                                // may therefore end in any one of .h5, .nxs or .hdf5, in any case.
                                if (Extension(".h5")(text).empty() || Extension(".nxs")(text).empty() ||
                                    Extension(".hdf5")(text).empty()) {
                                    return {};
                                }
                                return "the output is written as HDF5, so its name must end in .h5, .nxs or .hdf5 "
                                       "(got '" + Shown(text) + "')";
                            },
                            ""));
    // HDF5 output excludes both --svg and --bmp, while --svg and --bmp may be given together.
    hdf5Opt->excludes(svgOpt)->excludes(bmpOpt);
    // needs() makes --compress without --hdf5 a usage error.
    exportCmd->add_flag("--compress", exportOpts.compress, "Deflate the element data of the HDF5 file (level 4, shuffled)")
        ->needs(hdf5Opt);
    bool const hasHdf5 = true;
#else
    // Without HDF5 there is no such option. The null pointer lets the callback below skip it and
    // pick the shorter message.
    CLI::Option* hdf5Opt = nullptr;
    bool const hasHdf5 = false;
#endif
    // At least one output must be named. The pointers and the flag are captured by value, and the
    // throw becomes a usage error through the ParseError handler, as convert's does.
    exportCmd->callback([svgOpt, bmpOpt, hdf5Opt, hasHdf5] {
        if (svgOpt->count() == 0 && bmpOpt->count() == 0 && (hdf5Opt == nullptr || hdf5Opt->count() == 0)) {
            throw CLI::RequiredError(hasHdf5 ? "export needs --svg OUT.svg, --bmp OUT.bmp or --hdf5 OUT.h5"
                                             : "export needs --svg OUT.svg or --bmp OUT.bmp (or both)");
        }
    });
    AddSelectOption(*exportCmd, exportOpts.select, "Shade the physical range START:END on the plot");
    exportCmd->add_option("--x-label", exportOpts.xLabel, "Label of the position axis")->capture_default_str();
    exportCmd->add_option("--y-label", exportOpts.yLabel, "Label of the value axis")->capture_default_str();
    AddTextOptions(*exportCmd, exportOpts.text);

    DemoOptions demo;
    CLI::App* demoCmd = app.add_subcommand(
        "demo", "Make a synthetic measurement and run the typical road on it: import, select, convert, append, plot");
    demoCmd->add_option("--dir", demo.dir, "Folder for the files (default: a new temporary folder)");
    // Range(1, 1000) bounds the number of spectra the demo makes.
    demoCmd->add_option("--spectra", demo.spectra, "Number of spectra")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000));

    // For the build: the manual page and the bash completion, from the
    // tables above (left out of the help).
    if (args.size() == 2 && (args[1] == "--roff-manual" || args[1] == "--bash-completion")) {
        if (args[1] == "--roff-manual") {
            WriteManual(app, DSTOOL_VERSION, std::cout);
        } else {
            WriteBashCompletion(app, std::cout);
        }
        std::cout.flush();
        CheckOutput(std::cout);
        return kExitOk;
    }
    try {
        app.parse(static_cast<int>(args.size()), argPointers.data());
    } catch (CLI::ParseError const& e) {
        // app.exit prints the message (the failure_message above for errors, the text itself for
        // --help and --version) and returns CLI11's code. A code of 0, as for help and version,
        // stays success; every other code becomes kExitUsage.
        int const code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }

    // Every write to standard output is checked before success is reported.
    auto const finish = [](int code) {
        CheckOutput(std::cout);
        return code;
    };
    try {
        // parse has let exactly one subcommand through, and a CLI11 App tests true when it was
        // used, so exactly one of these lines runs its command.
        if (*infoCmd) return finish(RunInfo(info, std::cout));
        if (*dumpCmd) return finish(RunDump(dump, std::cout));
        if (*importCmd) return finish(RunImport(import, std::cout));
        if (*exportCmd) return finish(RunExport(exportOpts, std::cout));
        if (*recoverCmd) return finish(RunRecover(recover, std::cout));
        if (*convertCmd) return finish(RunConvert(convert, std::cout));
        if (*demoCmd) return finish(RunDemo(demo, std::cout));
    } catch (ToolError const& e) {
        // Standard output is flushed before the message goes to standard error, so what the
        // command already printed comes out ahead of the error.
        std::cout.flush();
        // ShownNames names the temporary copy of standard input as "standard input". The exit code
        // is the one the ToolError carries.
        std::cerr << "dstool: " << PrintableLines(ShownNames(e.what())) << "\n";
        return e.Code();
    } catch (expt_cUserException const& e) {
        std::cout.flush();
        // Exceptions from the DataStorage library carry their own message type. The message is
        // passed through SeriesMessage, then named and printed the same way, and the exit code is
        // kExitData.
        std::cerr << "dstool: " << PrintableLines(ShownNames(SeriesMessage(e.Message().StdString()))) << "\n";
        return kExitData;
    } catch (std::bad_alloc const&) {
        // Nothing is flushed here, and only a fixed literal is written.
        std::cerr << "dstool: out of memory\n";
        return kExitData;
    } catch (std::exception const& e) {
        std::cout.flush();
        // Any other std::exception is reported as an internal error, also with kExitData.
        std::cerr << "dstool: internal error: " << e.what() << "\n";
        return kExitData;
    }
    return kExitUsage;
}
