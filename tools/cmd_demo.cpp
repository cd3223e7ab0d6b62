// dstool demo: a small synthetic measurement taken down the typical road.
// Spectra with two peaks (the first drifting from spectrum to spectrum) are
// written as two-column text files, imported with the peak region selected
// and converted to 4-byte floats into a new series file, summarised, and
// drawn as SVG plots and a grey-level bitmap.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>
#include <sstream>

#include "DataStorage/DataStorage.h"
#include "commands.h"
#include "toolerror.h"

namespace dstool {

namespace {

namespace fs = std::filesystem;

// A fixed, reproducible noise source (a linear congruential generator).
class Noise {
public:
    double Next() {  // uniform in [-1, 1)
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(m_state >> 11) / 4503599627370496.0 - 1.0;
    }

private:
    std::uint64_t m_state = 20261213;
};

double Peak(double x, double centre, double height, double width) {
    double const t = (x - centre) / width;
    return height * std::exp(-0.5 * t * t);
}

// Spectrum k: 400 points from 400 to 599.5 nm.
darr_c1DArray SyntheticSpectrum(int k, Noise& noise) {
    constexpr int points = 400;
    cal_c1DArrayCal const cal(400.0, 0.5, 0);
    darr_c1DArray spectrum(points, dtyp_cDataType(dtyp_float64), cal);
    double const drift = 0.8 * k;
    for (int i = 0; i < points; ++i) {
        double const x = cal.PositionX(i);
        double const v = 50.0 + Peak(x, 495.0 + drift, 1000.0, 3.0) + Peak(x, 560.0, 400.0, 6.0) + 8.0 * noise.Next();
        spectrum.SetValue(pnum_cNumber(v), i);
    }
    return spectrum;
}

fs::path MakeFolder(std::string const& requested) {
    if (!requested.empty()) {
        std::error_code ec;
        fs::create_directories(path_FromUtf8(requested), ec);
        if (ec) Fail(requested, "cannot create the folder: " + ec.message());
        return path_FromUtf8(requested);
    }
    // A new folder of our own under the temporary directory (create_directory
    // reports whether it made the folder, so a name taken meanwhile is not
    // shared).
    std::error_code ec;
    fs::path const base = fs::temp_directory_path(ec);
    if (ec) Fail("temporary directory", "not found: " + ec.message());
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, "dstool-demo-%08x", static_cast<unsigned>(entropy()));
        fs::path const dir = base / name;
        if (fs::create_directory(dir, ec)) return dir;
        if (ec) break;
    }
    Fail(path_ToUtf8(base), "cannot create a temporary folder");
}

// The subcommand's output, indented under the demo's own lines.
void Indented(std::string const& text, std::ostream& out) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) out << "    " << line << "\n";
}

}  // namespace

int RunDemo(DemoOptions const& options, std::ostream& out) {
    fs::path const dir = MakeFolder(options.dir);
    out << "DataStorage demo: the typical road on a synthetic measurement\n";
    out << "folder: " << path_ToUtf8(dir) << "\n\n";

    // 1. The measurement: spectra as two-column text files.
    Noise noise;
    ImportOptions import;
    for (int k = 0; k < options.spectra; ++k) {
        std::ostringstream name;
        name << "spectrum_" << std::setw(3) << std::setfill('0') << k << ".txt";
        fs::path const path = dir / name.str();
        std::ofstream text(path, std::ios::binary | std::ios::trunc);
        if (!text || !asrw_WriteTwoColumn(text, SyntheticSpectrum(k, noise), 10, 0)) {
            Fail(path_ToUtf8(path), "cannot be written");
        }
        import.texts.push_back(path_ToUtf8(path));
    }
    out << "1. wrote " << options.spectra << " spectra (400 points, 400 .. 599.5 nm, a peak at 495 nm drifting "
        << "0.8 nm per spectrum, a peak at 560 nm, noise) as two-column text:\n    "
        << import.texts.front() << (options.spectra > 1 ? " ... " + import.texts.back() : std::string()) << "\n\n";

    // 2. The typical road: detect, read, select the peak region, convert,
    //    append with a time tag.
    fs::path const series = dir / "series.dss";
    fs::remove(series);
    import.series = path_ToUtf8(series);
    import.select = PhysicalRange{480.0, 520.0};
    import.rule = "center";
    import.type = "float32";
    import.capacity = std::max(16, options.spectra);
    import.axisName = "spectrum number";
    out << "2. dstool import spectrum_*.txt --into series.dss --select 480:520 --rule center --type float32\n";
    std::ostringstream importOut;
    RunImport(import, importOut);
    Indented(importOut.str(), out);
    out << "\n";

    // 3. What the series file now holds.
    out << "3. dstool info series.dss\n";
    std::ostringstream infoOut;
    RunInfo(InfoOptions{path_ToUtf8(series), 3}, infoOut);
    Indented(infoOut.str(), out);
    out << "\n";

    // 4. Pictures.
    out << "4. pictures\n";
    std::ostringstream exportOut;
    ExportOptions full;
    full.input = import.texts.front();
    full.svg = path_ToUtf8(dir / "spectrum.svg");
    full.select = import.select;
    full.xLabel = "wavelength (nm)";
    full.yLabel = "counts";
    RunExport(full, exportOut);
    ExportOptions element;
    element.input = path_ToUtf8(series);
    element.element = options.spectra - 1;
    element.svg = path_ToUtf8(dir / "selection.svg");
    element.bmp = path_ToUtf8(dir / "series.bmp");
    element.xLabel = "wavelength (nm)";
    element.yLabel = "counts";
    RunExport(element, exportOut);
    Indented(exportOut.str(), out);
    out << "\nOpen the pictures:\n"
        << "  " << full.svg << "       the first spectrum, the selected region shaded\n"
        << "  " << element.svg << "      the last element of the series (the selection, 4-byte floats)\n"
        << "  " << element.bmp << "         every element as a row of grey levels: the drifting peak\n";
    return kExitOk;
}

}  // namespace dstool
