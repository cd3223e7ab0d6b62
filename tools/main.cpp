// dstool: the command line to DataStorage's series files, spectra and images.
//
//   dstool info FILE                  what the file is, and its summary
//   dstool dump FILE [--element K]    values as columns of text
//   dstool import TEXT... --into SERIES [--select A:B --rule R] [--type T]
//   dstool export INPUT [--element K] (--svg OUT.svg | --bmp OUT.bmp)
//   dstool demo                       the whole road on a synthetic measurement
//
// Exit codes: 0 success, 1 a file or its data failed, 2 bad usage.
#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#if defined(_WIN32)
#  include <fcntl.h>
#  include <io.h>
#  include <windows.h>
#  include <shellapi.h>
#endif

#include "commands.h"
#include "textformat.h"
#include "toolerror.h"

namespace {

using namespace dstool;

// Checks START:END without keeping it (the option callback parses it again).
std::string CheckRange(std::string const& text) {
    double start = 0, end = 0;
    if (ParseRange(text, start, end)) return {};
    return "expected START:END with two numbers and START < END, got '" + text + "'";
}

std::string CheckType(std::string const& text) {
    if (ParseDataType(text)) return {};
    return "unknown element type '" + text +
           "' (use uint8, uint16, uint32, int8, int16, int32, float32, float64, complex64 or complex128)";
}

void AddSelectOption(CLI::App& cmd, std::optional<PhysicalRange>& select, char const* help) {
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

// The arguments as UTF-8. Windows hands main() the command line in the ANSI
// code page, which loses file names outside it; the wide command line has
// them whole. Elsewhere the arguments are already the bytes of the names.
std::vector<std::string> Utf8Arguments(int argc, char** argv) {
#if defined(_WIN32)
    int count = 0;
    if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        std::vector<std::string> args;
        for (int i = 0; i < count; ++i) args.push_back(path_ToUtf8(std::filesystem::path(wide[i])));
        ::LocalFree(wide);
        return args;
    }
#endif
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    // The same bytes as on every other platform: no "\r" added before "\n".
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
#endif
    std::vector<std::string> args = Utf8Arguments(argc, argv);
    std::vector<char*> argPointers;
    for (std::string& a : args) argPointers.push_back(a.data());
    argPointers.push_back(nullptr);
    CLI::App app{"dstool: look into, import to and export from DataStorage series files, spectra and images.\n"
                 "Exit codes: 0 success, 1 failure on a file or its data, 2 usage error.",
                 "dstool"};
    app.require_subcommand(1);
    app.fallthrough(false);

    InfoOptions info;
    CLI::App* infoCmd = app.add_subcommand(
        "info", "What FILE is (series file, byte-form array, bitmap, ASCII columns) and its summary");
    infoCmd->add_option("FILE", info.file, "The file to look at")->required();
    infoCmd->add_option("--tags", info.tags, "Tags listed from each end of a series")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);

    DumpOptions dump;
    CLI::App* dumpCmd =
        app.add_subcommand("dump", "The values of an array, spectrum, image or series element as columns of text");
    dumpCmd->add_option("FILE", dump.file, "The file to dump")->required();
    dumpCmd->add_option("-e,--element", dump.element, "Element of a series file (default 0)")
        ->check(CLI::NonNegativeNumber);

    ImportOptions import;
    CLI::App* importCmd = app.add_subcommand(
        "import", "Read spectra from ASCII column files, select a physical range, convert, append to a series file");
    importCmd->add_option("TEXT", import.texts, "ASCII column files (one or two columns), in order")->required();
    importCmd->add_option("-o,--into", import.series, "The series file (created when missing)")
        ->type_name("SERIES")
        ->required();
    AddSelectOption(*importCmd, import.select, "Keep only the physical range START:END of each spectrum");
    importCmd->add_option("--rule", import.rule, "Which cells a selection takes")
        ->capture_default_str()
        ->check(CLI::IsMember({"touching", "inside", "center", "position"}));
    importCmd->add_option("-t,--type", import.type, "Element type to store (default: as read, float64)")
        ->type_name("TYPE")
        ->check(CLI::Validator(CheckType, ""));
    importCmd->add_option("--time", import.time, "Tag time, seconds since 1970-01-01 UTC (default: now)")
        ->type_name("SECONDS");
    auto* newGroup = importCmd->add_option_group("new series", "How a missing series file is created");
    newGroup->add_option("--capacity", import.capacity, "Number of elements the new series holds")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    newGroup->add_option("--axis-name", import.axisName, "Description of its dimension")->capture_default_str();
    newGroup->add_option("--axis-units", import.axisUnits, "Units of its dimension");
    newGroup->add_option("--axis-start", import.axisStart, "Position of its first element")->capture_default_str();
    newGroup->add_option("--axis-step", import.axisStep, "Step between its elements")->capture_default_str();

    ExportOptions exportOpts;
    CLI::App* exportCmd = app.add_subcommand(
        "export", "A spectrum as an SVG plot, or a series of spectra (or an image) as a grey-level bitmap");
    exportCmd->add_option("INPUT", exportOpts.input, "A series file or an ASCII column file")->required();
    exportCmd->add_option("-e,--element", exportOpts.element, "Element of the series to plot")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    auto* svgOpt = exportCmd->add_option("--svg", exportOpts.svg, "Write a plot of the spectrum to this SVG file");
    auto* bmpOpt = exportCmd->add_option("--bmp", exportOpts.bmp, "Write the series as a grey-level BMP image");
    exportCmd->callback([svgOpt, bmpOpt] {
        if (svgOpt->count() == 0 && bmpOpt->count() == 0) {
            throw CLI::RequiredError("export needs --svg OUT.svg or --bmp OUT.bmp (or both)");
        }
    });
    AddSelectOption(*exportCmd, exportOpts.select, "Shade the physical range START:END on the plot");
    exportCmd->add_option("--x-label", exportOpts.xLabel, "Label of the position axis")->capture_default_str();
    exportCmd->add_option("--y-label", exportOpts.yLabel, "Label of the value axis")->capture_default_str();

    DemoOptions demo;
    CLI::App* demoCmd = app.add_subcommand(
        "demo", "Make a synthetic measurement and run the typical road on it: import, select, convert, append, plot");
    demoCmd->add_option("--dir", demo.dir, "Folder for the files (default: a new temporary folder)");
    demoCmd->add_option("--spectra", demo.spectra, "Number of spectra")
        ->capture_default_str()
        ->check(CLI::Range(1, 1000));

    try {
        app.parse(static_cast<int>(args.size()), argPointers.data());
    } catch (CLI::ParseError const& e) {
        int const code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }

    try {
        if (*infoCmd) return RunInfo(info, std::cout);
        if (*dumpCmd) return RunDump(dump, std::cout);
        if (*importCmd) return RunImport(import, std::cout);
        if (*exportCmd) return RunExport(exportOpts, std::cout);
        if (*demoCmd) return RunDemo(demo, std::cout);
    } catch (ToolError const& e) {
        std::cout.flush();
        std::cerr << "dstool: " << e.what() << "\n";
        return e.Code();
    } catch (expt_cUserException const& e) {
        std::cout.flush();
        std::cerr << "dstool: " << e.Message().StdString() << "\n";
        return kExitData;
    } catch (std::bad_alloc const&) {
        std::cerr << "dstool: out of memory\n";
        return kExitData;
    } catch (std::exception const& e) {
        std::cout.flush();
        std::cerr << "dstool: internal error: " << e.what() << "\n";
        return kExitData;
    }
    return kExitUsage;
}
