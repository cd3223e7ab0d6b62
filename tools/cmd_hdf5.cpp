// dstool export --hdf5 and the import of HDF5 datasets: a series to one
// NeXus entry and back (the layout: docs/hdf5.md). Built with HDF5 only.
//
// The import keeps the text import's rules: everything is read and checked
// before the first append (a bad file imports nothing), values outside
// --type are refused unless --clip or --wrap, and elements unlike those the
// series holds are refused unless --force.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <limits>

#include "commands.h"
#include "fileread.h"
#include "osfile.h"
#include "outputfile.h"
#include "seriesopen.h"
#include "textformat.h"
#include "toolerror.h"

namespace dstool {

namespace {

// Reads like "<type name>, 640 x 480 pixels"; it serves both the refusals that compare images and
// the export summary.
std::string ElementText(darr_c2DArray const& image) {
    return DataTypeName(image.DataType()) + ", " + std::to_string(image.NumIndicesX()) + " x " +
           std::to_string(image.NumIndicesY()) + " pixels";
}

// Library refusals name the file themselves: they pass through as they are.
template <class F>
auto Library(F&& f) {
    // A lock refusal is rethrown as it is, so callers can still catch its own type. Any other user
    // exception becomes a ToolError carrying the library's message. Other exceptions pass through
    // unchanged.
    try {
        return f();
    } catch (dtsr_cSeriesFileLocked const&) {
        throw;
    } catch (expt_cUserException const& e) {
        throw ToolError(e.Message().StdString());
    }
}

// The finite range of a real element type, and whether it holds integers.
struct Limits {
    // Non-arithmetic element types keep both limits at 0 and integer false.
    double low = 0, high = 0;
    bool integer = false;
};
Limits LimitsOf(dtyp_cDataType type) {
    // dtyp_Dispatch calls the lambda with a tag whose ::type is the element's C++ type, so the
    // limits come from std::numeric_limits of that type.
    return dtyp_Dispatch(type, [](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (std::is_arithmetic_v<T>) {
            return Limits{static_cast<double>(std::numeric_limits<T>::lowest()),
                          static_cast<double>(std::numeric_limits<T>::max()), std::is_integral_v<T>};
        } else {
            return Limits{};
        }
    });
}

// An element like `a` (shape, calibration) holding `values` as float64.
darr_c1DArray WithValues(darr_c1DArray const& a, std::vector<double> const& values) {
    // The values are stored as float64 while the calibration of `a` is kept, so the result can go
    // through conv_Convert to the target type.
    return darr_c1DArray(parr_c1DNumberArray(a.NumIndices(), dtyp_cDataType(dtyp_float64), values.data()), a.Cal());
}
darr_c2DArray WithValues(darr_c2DArray const& a, std::vector<double> const& values) {
    return darr_c2DArray(
        parr_c2DNumberArray(a.NumIndicesX(), a.NumIndicesY(), dtyp_cDataType(dtyp_float64), values.data()), a.Cal());
}

// The values of `a` that lie outside `type` (counted as float64): clipped
// when asked, passed on with --wrap, refused otherwise.
template <class A>
A Converted(A const& a, dtyp_cDataType type, ImportOptions const& options, std::string const& where) {
    // The same type needs neither conversion nor range check.
    if (a.DataType() == type) return a;
    // The range check runs only for a real-to-real conversion without --wrap into a type other
    // than float64, which holds every value read as float64. Every other case is converted
    // directly.
    if (!options.wrap && !type.IsComplex() && !a.IsComplex() && type.Type() != dtyp_float64) {
        // Holds one float64 per element value: the element's byte size divided by the byte size of
        // its type.
        std::vector<double> values(static_cast<std::size_t>(a.SizeOf() / a.DataType().SizeOf()));
        conv_ConvertRun(a.Data(), values.data(), static_cast<int>(values.size()), a.DataType().Type(), dtyp_float64,
                        conv_Real);
        std::size_t const count = values.size();
        auto const [low, high, integer] = LimitsOf(type);
        std::size_t outside = 0;
        for (std::size_t i = 0; i < count; ++i) {
            double const v = values[i];
            // NaN counts as outside only for an integer target. Integer targets accept anything
            // strictly less than one beyond either limit: for int8 (-128 .. 127), 127.9 and -128.5
            // pass but 128 is refused. Floating targets refuse only finite values beyond their
            // range, so infinities pass.
            bool const bad = std::isnan(v) ? integer
                                           : integer ? !(v > low - 1 && v < high + 1) : (std::isfinite(v) && (v < low || v > high));
            if (!bad) continue;
            // With --clip each bad value other than NaN becomes the nearest limit. NaN bound for
            // an integer target stays counted, so it still refuses the file.
            if (options.clip && !std::isnan(v)) values[i] = std::clamp(v, low, high);
            else ++outside;
        }
        // A single refusal states how many values failed. It is raised while converting, before
        // the series is opened, so nothing is appended.
        if (outside > 0) {
            Fail(where, std::to_string(outside) + " values lie outside the range of " + DataTypeName(type) + " (" +
                            FormatNumber(low) + " .. " + FormatNumber(high) +
                            "); --clip stores the nearest limit, --wrap the library's truncated low bits");
        }
        // The checked or clipped float64 values are converted, not the original element.
        return conv_Convert(WithValues(a, values), type, conv_Real);
    }
    return conv_Convert(a, type, conv_Real);
}

// What differs between a new element and the series' newest; empty when
// they are alike.
std::string Unlike(darr_c1DArray const& a, darr_c1DArray const& ref) {
    // Checks run in the order type, length, positions, and only the first difference found is
    // reported.
    if (a.DataType() != ref.DataType()) return "element type " + DataTypeName(a.DataType()) + ", not " + DataTypeName(ref.DataType());
    if (a.NumIndices() != ref.NumIndices()) {
        return "length " + std::to_string(a.NumIndices()) + ", not " + std::to_string(ref.NumIndices());
    }
    // Step and first position may each differ by RoundFactor times the reference step. For a step
    // of 0.5, both must agree within 0.5·RoundFactor. The negated <= also reports a NaN difference
    // as unlike.
    double const tolerance = cal_cArrayCal::RoundFactor * std::abs(ref.DeltaX());
    if (!(std::abs(a.DeltaX() - ref.DeltaX()) <= tolerance) ||
        !(std::abs(a.Cal().PositionX(0) - ref.Cal().PositionX(0)) <= tolerance)) {
        return "positions " + DescribeSpectrum(a) + ", not " + DescribeSpectrum(ref);
    }
    return {};
}
std::string Unlike(darr_c2DArray const& a, darr_c2DArray const& ref) {
    // Images compare only type and size; their calibrations are not compared.
    if (a.DataType() != ref.DataType() || a.NumIndicesX() != ref.NumIndicesX() || a.NumIndicesY() != ref.NumIndicesY()) {
        return ElementText(a) + ", not " + ElementText(ref);
    }
    return {};
}

// These overloads let AppendAll print one summary line for either element kind.
std::string Describe(darr_c1DArray const& a) { return DescribeSpectrum(a); }
std::string Describe(darr_c2DArray const& a) { return ElementText(a); }

// Works in three phases: it selects and converts every element, then validates the tags, then
// opens or creates the series and checks its room. Any refusal therefore comes before the first
// Append. `elements` is taken by value and rewritten in place.
template <class Series, class A>
int AppendAll(ImportOptions const& options, std::string const& file, std::vector<A> elements,
              hdf5_cSeriesData const& read, std::optional<std::int64_t> fixedTime, std::ostream& out) {
    int const n = static_cast<int>(elements.size());
    std::optional<dtyp_cDataType> const type = options.type ? ParseDataType(*options.type) : std::nullopt;
    bool const images = std::is_same_v<A, darr_c2DArray>;
    // A rule that is absent or does not parse falls back to rnge_CenterInside.
    rnge_eIndexSelect const rule = ParseRule(options.rule).value_or(rnge_CenterInside);
    for (int i = 0; i < n; ++i) {
        std::string const where = file + " element " + std::to_string(i);
        A& a = elements[static_cast<std::size_t>(i)];
        if constexpr (!images) {
            if (options.select) {
                PhysicalRange const& r = *options.select;
                // A program exception from Selection becomes an empty element, so it meets the
                // same "takes no point" refusal as an empty selection.
                try {
                    a = a.Selection(r.start, r.end, rule);
                } catch (expt_cProgramException const&) {
                    a = A();
                }
                if (a.NumIndices() == 0) {
                    Fail(where, "the selection " + FormatNumber(r.start) + ":" + FormatNumber(r.end) +
                                    " takes no point under rule '" + options.rule + "'");
                }
            }
        }
        if (type) a = Converted(a, *type, options, where);
    }

    // The tags: the file's times (else --time, else now) and 2D positions.
    std::int64_t const fixed = fixedTime.value_or(static_cast<std::int64_t>(std::time(nullptr)));
    bool const positions = !read.positionX.empty();
    // The fallback time is read once, so every element without a file time gets the same value.
    std::vector<std::int64_t> times(static_cast<std::size_t>(n), fixed);
    // The file's own times are used only when no fixed time is given; otherwise every element
    // carries the fixed time.
    if (!read.times.empty() && !fixedTime) times = read.times;
    for (int i = 0; i < n; ++i) {
        std::int64_t const t = times[static_cast<std::size_t>(i)];
        // Every element's time must fit a signed 32-bit integer, and this is checked before the
        // series is touched.
        if (t < INT32_MIN || t > INT32_MAX) {
            Fail(file, "the time of element " + std::to_string(i) + " lies outside the series file's tag times "
                       "(1901-12-13 .. 2038-01-19 UTC)");
        }
    }

    std::error_code ec;
    // An error from exists is absorbed through ec and yields false, so the series is then treated
    // as new.
    bool const exists = std::filesystem::exists(path_FromUtf8(options.series), ec);
    std::unique_ptr<Series> series;
    if (exists) {
        // Options that shape a new series are refused when appending to an existing one.
        if (!options.newSeriesOptions.empty()) {
            UsageFail(options.newSeriesOptions.front() + " applies only when the series is created, and " +
                      options.series + " exists");
        }
        series = Library([&] {
            if constexpr (images) return OpenImageSeries(options.series, dtsr_eOpenMode::ReadWrite);
            else return OpenSpectrumSeries(options.series, dtsr_eOpenMode::ReadWrite);
        });
        // An empty existing series accepts any element and either tag kind. Only a series that
        // already holds elements is checked against its newest element.
        if (series->NextWriteIndex() > 0) {
            // A file with X positions needs 2D position tags, otherwise plain time tags; throwaway
            // tags supply the type ID to compare.
            unsigned int const tagType = positions ? dtsr_c2DPosition(0, 0, 0).TagTypeID() : dtsr_cDataTag(0).TagTypeID();
            if (series->TagTypeID() != tagType) {
                Fail(options.series, std::string("holds ") + (positions ? "time tags" : "2D position tags") + ", " +
                                         file + " has " + (positions ? "2D position tags" : "time tags"));
            }
            int const last = series->NextWriteIndex() - 1;
            A const reference = Library([&] { return series->Data(last); });
            // --force skips every comparison. Without it, the first unlike element refuses the
            // whole file.
            for (int i = 0; i < n && !options.force; ++i) {
                std::string const diff = Unlike(elements[static_cast<std::size_t>(i)], reference);
                if (!diff.empty()) {
                    Fail(file + " element " + std::to_string(i), "unlike the series' element " + std::to_string(last) +
                                                                     " in " + options.series + ": " + diff +
                                                                     " (--force appends it anyway)");
                }
            }
        }
    } else {
        // The grid of an export, unless the options give one.
        dtsr_cDimensionArray dims(1);
        // A file written by an export carries its grid, which is reused as is unless a new-series
        // option is given.
        if (read.dimensions && options.newSeriesOptions.empty()) {
            dims = *read.dimensions;
        } else {
            // Without new-series options the capacity is at least the element count:
            // options.capacity 5 with 8 elements gives 8. With them, options.capacity alone
            // decides, and the room check below refuses any shortfall.
            dims.Dimension(0) = dtsr_cDimension(std::max(options.capacity, options.newSeriesOptions.empty() ? n : 0),
                                                cal_c1DArrayCal(options.axisStart, options.axisStep, 0),
                                                str_cString(options.axisName), str_cString(options.axisUnits));
        }
        series = Library([&] {
            return std::make_unique<Series>(str_cString(options.series), dims, dtsr_eFileLayout::Classic,
                                            dtsr_eCreation::NewOnly);
        });
        out << "created " << options.series << ": series of " << (images ? "images" : "spectra") << ", capacity "
            << series->Size() << std::endl;
    }
    if (options.sync) series->SetSync(true);
    // Checked before the first append, so a file that does not fit leaves the series unchanged.
    int const room = series->Size() - series->NextWriteIndex();
    if (room < n) {
        Fail(options.series, "room for " + std::to_string(room) + " more elements (capacity " +
                                 std::to_string(series->Size()) + "), " + std::to_string(n) + " to import; nothing imported");
    }
    int const firstIndex = series->NextWriteIndex();
    for (int i = 0; i < n; ++i) {
        std::size_t const k = static_cast<std::size_t>(i);
        // The times were range-checked above, so the narrowing to long keeps each value.
        long const t = static_cast<long>(times[k]);
        Library([&] {
            // A position tag takes the file's X and Y for this element together with its time.
            if (positions) series->Append(elements[k], dtsr_c2DPosition(read.positionX[k], read.positionY[k], t));
            else series->Append(elements[k], dtsr_cDataTag(t));
            // The lambda returns a value because Library returns whatever f returns.
            return 0;
        });
    }
    // The summary line describes only the first element.
    out << file << " -> elements " << firstIndex << " .. " << firstIndex + n - 1 << ": "
        << Describe(elements.front()) << std::endl;
    out << options.series << ": " << series->NextWriteIndex() << " of " << series->Size() << " elements written"
        << std::endl;
    return kExitOk;
}

}  // namespace

// Compares the first eight bytes with the HDF5 signature. A file that cannot be read, or is
// shorter than eight bytes, is reported as not HDF5.
bool IsHdf5File(std::string const& path) {
    static constexpr unsigned char kSignature[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> head;
    try {
        head = ReadHead(path, 8);
    } catch (ToolError const&) {
        return false;
    }
    return head.size() == 8 && std::memcmp(head.data(), kSignature, 8) == 0;
}

int RunExportHdf5(ExportOptions const& options, std::ostream& out) {
    std::string const input = ResolveInput(options.input);
    // The HDF5 output may not be the input series itself.
    RefuseInputAsOutput(options.hdf5, {input});
    SeriesHeader header;
    // The header's data type decides between an image and a spectrum series before either is
    // opened.
    if (!ReadSeriesHeader(input, header)) Fail(input, "not a series file (--hdf5 exports a series)");
    hdf5_cExportOptions const how{options.compress};
    int n = 0;
    std::string what;
    if (header.dataType == darr_c2DArray::DataTypeID()) {
        auto series = OpenImageSeries(input);
        Library([&] { hdf5_ExportSeries(*series, str_cString(options.hdf5), how); return 0; });
        n = series->NextWriteIndex();
        // Element 0 stands for the whole series in the summary line.
        what = ElementText(series->Data(0));
    } else {
        auto series = OpenSpectrumSeries(input);
        Library([&] { hdf5_ExportSeries(*series, str_cString(options.hdf5), how); return 0; });
        n = series->NextWriteIndex();
        what = DescribeSpectrum(series->Data(0));
    }
    out << "wrote " << options.hdf5 << ": " << n << (n == 1 ? " element" : " elements") << " (" << what
        << ") in /entry/data/data" << (options.compress ? ", deflated" : "") << std::endl;
    return kExitOk;
}

// Refuses conflicting options before reading the file, then reads the whole dataset and hands the
// spectra or images to AppendAll for the matching series type.
int RunImportHdf5(ImportOptions const& options, std::optional<std::int64_t> fixedTime, std::ostream& out) {
    if (options.texts.size() != 1) UsageFail("an HDF5 import reads one file at a time");
    if (options.wrap && options.clip) UsageFail("--wrap and --clip exclude each other");
    if ((options.wrap || options.clip) && !options.type) UsageFail("--wrap and --clip apply to a conversion: give --type");
    std::string const file = ResolveInput(options.texts.front());
    hdf5_cSeriesData read =
        Library([&] { return hdf5_ReadSeries(str_cString(file), str_cString(options.dataset), str_cString(options.axis)); });
    if (read.images) {
        if (options.select) UsageFail("--select takes a range of spectra; " + file + " holds images");
        // Only the image list is moved out of read; AppendAll still uses its times, positions and
        // grid.
        return AppendAll<dtsr_c2DArrayFileSeries>(options, file, std::move(read.imagesData), read, fixedTime, out);
    }
    return AppendAll<dtsr_c1DArrayFileSeries>(options, file, std::move(read.spectra), read, fixedTime, out);
}

}  // namespace dstool
