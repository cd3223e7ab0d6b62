// dstool import: the typical road. Each text file is read as a spectrum
// (the format is detected), the physical range is selected by the rule,
// the values are converted, and the result is appended to the series file
// with a time tag. Every file is read and checked before the first append,
// so a bad file leaves the series as it was.
#include <cmath>
#include <filesystem>
#include <iostream>

#include "commands.h"
#include "fileread.h"
#include "progress.h"
#include "seriesopen.h"
#include "textformat.h"
#include "toolerror.h"

namespace dstool {

namespace {

struct Prepared {
    std::string path;
    darr_c1DArray spectrum;
};

darr_c1DArray Prepare(std::string const& path, ImportOptions const& options, rnge_eIndexSelect rule,
                      std::optional<dtyp_cDataType> type) {
    darr_c1DArray spectrum = ReadSpectrumText(path);
    if (spectrum.NumIndices() == 0) Fail(path, "holds no values");
    if (options.select) {
        PhysicalRange const& r = *options.select;
        int const n = spectrum.NumIndices();
        double const first = spectrum.Cal().PositionX(0);
        double const last = spectrum.Cal().PositionX(n - 1);
        double const lo = std::min(first, last), hi = std::max(first, last);
        std::string const range = FormatNumber(r.start) + ":" + FormatNumber(r.end);
        if (r.end < lo || r.start > hi) {
            Fail(path, "the selection " + range + " lies outside the spectrum (" + FormatNumber(lo) + " .. " +
                           FormatNumber(hi) + ")");
        }
        try {
            spectrum = spectrum.Selection(r.start, r.end, rule);
        } catch (expt_cUserException const& e) {
            Fail(path, "selection " + range + ": " + e.Message().StdString());
        } catch (expt_cProgramException const&) {
            Fail(path, "the selection " + range + " takes no element under rule '" + options.rule + "'");
        }
        if (spectrum.NumIndices() == 0) {
            Fail(path, "the selection " + range + " takes no element under rule '" + options.rule + "'");
        }
    }
    if (type) spectrum = conv_Convert(spectrum, *type, conv_Real);
    return spectrum;
}

std::unique_ptr<dtsr_c1DArrayFileSeries> OpenOrCreate(ImportOptions const& options, std::ostream& out) {
    std::error_code ec;
    if (std::filesystem::exists(path_FromUtf8(options.series), ec)) return OpenSpectrumSeries(options.series);
    if (!std::isfinite(options.axisStart) || !std::isfinite(options.axisStep) || options.axisStep == 0) {
        UsageFail("--axis-start and --axis-step must be finite numbers, the step not 0");
    }
    dtsr_cDimensionArray dims(1);
    dims.Dimension(0) = dtsr_cDimension(options.capacity, cal_c1DArrayCal(options.axisStart, options.axisStep, 0),
                                        str_cString(options.axisName), str_cString(options.axisUnits));
    try {
        auto series = std::make_unique<dtsr_c1DArrayFileSeries>(str_cString(options.series), dims);
        out << "created " << options.series << ": series of spectra, capacity " << options.capacity << "\n";
        return series;
    } catch (expt_cUserException const& e) {
        throw ToolError(e.Message().StdString());
    } catch (expt_cProgramException const&) {
        Fail(options.series, "cannot be created");
    }
}

}  // namespace

int RunImport(ImportOptions const& options, std::ostream& out) {
    rnge_eIndexSelect const rule = ParseRule(options.rule).value_or(rnge_CenterInside);
    std::optional<dtyp_cDataType> type;
    if (options.type) type = ParseDataType(*options.type);
    if (options.time && (*options.time < INT32_MIN || *options.time > INT32_MAX)) {
        UsageFail("--time must lie within the 32-bit range of the series file's tags");
    }

    // First every file is read and checked; all failures are reported.
    std::vector<Prepared> prepared;
    prepared.reserve(options.texts.size());
    std::vector<std::string> failures;
    {
        Progress progress(static_cast<int>(options.texts.size()));
        for (std::size_t i = 0; i < options.texts.size(); ++i) {
            std::string const& path = options.texts[i];
            progress.Step(static_cast<int>(i + 1), "reading " + path);
            try {
                prepared.push_back({path, Prepare(path, options, rule, type)});
            } catch (ToolError const& e) {
                failures.push_back(e.what());
            }
        }
    }
    if (!failures.empty()) {
        for (std::size_t i = 0; i + 1 < failures.size(); ++i) std::cerr << "dstool: " << failures[i] << "\n";
        throw ToolError(failures.back() + "\nnothing imported: " + std::to_string(failures.size()) + " of " +
                        std::to_string(options.texts.size()) + " files failed");
    }

    auto series = OpenOrCreate(options, out);
    int const room = series->Size() - series->NextWriteIndex();
    if (static_cast<std::size_t>(room) < prepared.size()) {
        Fail(options.series, "room for " + std::to_string(room) + " more elements (capacity " +
                                 std::to_string(series->Size()) + "), " + std::to_string(prepared.size()) +
                                 " to import; nothing imported");
    }

    Progress progress(static_cast<int>(prepared.size()));
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        Prepared const& p = prepared[i];
        progress.Step(static_cast<int>(i + 1), "appending " + p.path);
        dtsr_cDataTag const tag = options.time ? dtsr_cDataTag(*options.time) : dtsr_cDataTag();
        int const k = series->NextWriteIndex();
        series->Append(p.spectrum, tag);
        progress.Clear();
        out << p.path << " -> element " << k << ": " << DescribeSpectrum(p.spectrum) << "\n";
    }
    out << options.series << ": " << series->NextWriteIndex() << " of " << series->Size() << " elements written\n";
    return kExitOk;
}

}  // namespace dstool
