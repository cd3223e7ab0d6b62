// The typical road, in code: read a text spectrum, select the peak region,
// convert it to 4-byte floats, append it to a series file (opened when it
// exists, created when not), and read it back.
//
//   ds_road [FOLDER]     works in FOLDER (default: the current folder);
//                        a second run appends to the series the first made
//
// Exits 0 when what was read back is what was appended.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "DataStorage/DataStorage.h"

namespace fs = std::filesystem;

namespace {

// A measured spectrum as an instrument writes it: position, tab, value.
void WriteSpectrum(fs::path const& path) {
    std::ofstream out(path);
    for (int i = 0; i < 400; ++i) {
        double const x = 480 + 0.2 * i;
        out << x << '\t' << 100 + 900 * std::exp(-(x - 520) * (x - 520) / 8) << '\n';
    }
}

// The series the spectra go to: one dimension of 100 measurements.
std::unique_ptr<dtsr_c1DArrayFileSeries> OpenOrCreate(fs::path const& path) {
    if (fs::exists(path)) return std::make_unique<dtsr_c1DArrayFileSeries>(str_cString(path.string()));
    dtsr_cDimensionArray dims(1);
    dims.Dimension(0) = dtsr_cDimension(100, cal_c1DArrayCal(0, 1, 0), str_cString("measurement"), str_cString(""));
    return std::make_unique<dtsr_c1DArrayFileSeries>(str_cString(path.string()), dims);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path const folder = argc > 1 ? fs::path(argv[1]) : fs::current_path();
    fs::create_directories(folder);
    fs::path const text = folder / "spectrum.txt";
    fs::path const seriesPath = folder / "road.dss";
    WriteSpectrum(text);

    try {
        // 1. Read: a two-column file gives the values and the calibration.
        std::ifstream in(text);
        darr_c1DArray spectrum;
        if (asrw_ASCII_Format(in) != asrw_TwoColumn || !asrw_ReadTwoColumn(in, spectrum)) {
            std::cerr << text << ": not an evenly spaced two-column spectrum\n";
            return 1;
        }
        std::cout << "read " << spectrum.NumIndices() << " points, step " << spectrum.DeltaX() << "\n";

        // 2. Select the peak region: the cells whose centre lies in 510 .. 530.
        darr_c1DArray const peak = spectrum.Selection(510.0, 530.0, rnge_CenterInside);
        // 3. Convert to 4-byte floats.
        darr_c1DArray const stored = conv_Convert(peak, dtyp_cDataType(dtyp_float32), conv_Real);
        std::cout << "selected " << stored.NumIndices() << " points from " << stored.Cal().PositionX(0) << "\n";

        // 4. Append to the series with the time of the measurement.
        int written = 0;
        {
            auto series = OpenOrCreate(seriesPath);
            written = series->NextWriteIndex();
            series->Append(stored, dtsr_cDataTag(1700000000));
        }

        // 5. Read it back from the file.
        dtsr_c1DArrayFileSeries const series(str_cString(seriesPath.string()));
        darr_c1DArray const back = series.Data(written);
        dtsr_cDataTag tag(0);
        series.GetTag(written, tag);
        bool const same = back.DataType() == stored.DataType() && back.NumIndices() == stored.NumIndices() &&
                          back.OffsetX() == stored.OffsetX() && back.DeltaX() == stored.DeltaX() &&
                          back.CalIndexX() == stored.CalIndexX() && tag.Time() == 1700000000;
        bool values = same;
        for (int i = 0; values && i < back.NumIndices(); ++i) values = back.Value(i).Value() == stored.Value(i).Value();
        std::cout << "element " << written << " of " << seriesPath.filename().string() << ": "
                  << (values ? "read back as appended" : "DIFFERS") << "\n";
        return values ? 0 : 1;
    } catch (expt_cUserException const& e) {
        std::cerr << e.Message().StdString() << "\n";
        return 1;
    }
}
