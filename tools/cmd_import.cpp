// dstool import: the typical road. Each text file is read as a spectrum
// (layout detected, see textimport.h), the physical range is selected by
// the rule, the values are checked against the target type's range and
// converted, and the result is appended to the series file with a time tag.
// Every file is read and checked before the first append, so a bad file
// leaves the series as it was. One writer at a time: a series another
// process is writing is refused, or waited for with --wait.
#include <cfloat>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <thread>

#include "commands.h"
#include "fileread.h"
#include "osfile.h"
#include "progress.h"
#include "seriesopen.h"
#include "textformat.h"
#include "textimport.h"
#include "toolerror.h"

namespace dstool {

namespace {

struct Prepared {
    std::string path;
    darr_c1DArray spectrum;
    std::int64_t time = 0;
    std::string notes;  // NaN and inf counts, resampling
};

// How the tag times are chosen.
struct TimeChoice {
    enum Kind { Now, Fixed, FileTime } kind = Now;
    std::int64_t seconds = 0;
};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    std::int64_t const era = (y >= 0 ? y : y - 399) / 400;
    unsigned const yoe = static_cast<unsigned>(y - era * 400);
    unsigned const doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads `count` digits at text[at] into `value`.
bool Digits(std::string const& text, std::size_t& at, int count, std::int64_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i, ++at) {
        if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
        value = value * 10 + (text[at] - '0');
    }
    return true;
}

// ISO 8601: YYYY-MM-DD (UTC midnight) or YYYY-MM-DDTHH:MM[:SS[.fraction]]
// with Z or an offset (+HH:MM, +HHMM, +HH); a space may stand for the T.
// A fraction of a second is dropped (tags hold whole seconds).
std::optional<std::int64_t> ParseIsoTime(std::string const& text) {
    std::size_t at = 0;
    std::int64_t year = 0, month = 0, day = 0;
    if (!Digits(text, at, 4, year) || at >= text.size() || text[at++] != '-' || !Digits(text, at, 2, month) ||
        at >= text.size() || text[at++] != '-' || !Digits(text, at, 2, day)) {
        return std::nullopt;
    }
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool const leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) {
        return std::nullopt;
    }
    std::int64_t seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400;
    if (at == text.size()) return seconds;
    if (text[at] != 'T' && text[at] != ' ') return std::nullopt;
    ++at;
    std::int64_t hour = 0, minute = 0, second = 0;
    if (!Digits(text, at, 2, hour) || at >= text.size() || text[at++] != ':' || !Digits(text, at, 2, minute)) {
        return std::nullopt;
    }
    if (at < text.size() && text[at] == ':') {
        ++at;
        if (!Digits(text, at, 2, second)) return std::nullopt;
        if (at < text.size() && (text[at] == '.' || text[at] == ',')) {
            ++at;
            std::size_t const start = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
            if (at == start) return std::nullopt;
        }
    }
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    seconds += hour * 3600 + minute * 60 + second;
    if (at == text.size()) return std::nullopt;  // no zone: which one would be a guess
    if (text[at] == 'Z' && at + 1 == text.size()) return seconds;
    if (text[at] != '+' && text[at] != '-') return std::nullopt;
    int const sign = text[at++] == '+' ? 1 : -1;
    std::int64_t zh = 0, zm = 0;
    if (!Digits(text, at, 2, zh)) return std::nullopt;
    if (at < text.size() && text[at] == ':') ++at;
    if (at < text.size() && !Digits(text, at, 2, zm)) return std::nullopt;
    if (at != text.size() || zh > 23 || zm > 59) return std::nullopt;
    return seconds - sign * (zh * 3600 + zm * 60);
}

// Times outside the large layout's years are refused at once; those the
// classic layout does not hold, once the series' layout is known.
void CheckTagTime(std::int64_t seconds, std::string const& what) {
    if (!dtsr_cDataTag::bFitsLayout(seconds, dtsr_eFileLayout::Large)) {
        UsageFail(what + " lies outside the series file's tag times (0001-01-01 .. 9999-12-31 UTC)");
    }
}

TimeChoice ParseTimeOption(std::optional<std::string> const& text) {
    TimeChoice choice;
    if (!text) return choice;
    if (*text == "mtime") {
        choice.kind = TimeChoice::FileTime;
        return choice;
    }
    choice.kind = TimeChoice::Fixed;
    char* end = nullptr;
    errno = 0;
    long long const epoch = std::strtoll(text->c_str(), &end, 10);
    bool const whole = !text->empty() && end == text->c_str() + text->size();
    if (whole && errno == 0 && text->find_first_of(" \t") == std::string::npos) {
        CheckTagTime(static_cast<std::int64_t>(epoch), "--time " + *text);
        choice.seconds = static_cast<std::int64_t>(epoch);
        return choice;
    }
    if (errno == ERANGE) CheckTagTime(std::int64_t{INT32_MAX} + 1, "--time " + text->substr(0, 30));
    std::optional<std::int64_t> const iso = ParseIsoTime(*text);
    if (!iso) {
        UsageFail("--time takes epoch seconds, an ISO 8601 time such as 2024-01-01T00:00:00Z (with Z or an offset), "
                  "a date such as 2024-01-01 (UTC), or mtime; got '" + text->substr(0, 60) + "'");
    }
    CheckTagTime(*iso, "--time " + *text);
    choice.seconds = *iso;
    return choice;
}

std::int64_t FileTime(std::string const& path) {
    std::optional<std::int64_t> const t = ModificationTime(path);
    if (!t) Fail(path, "cannot read its modification time");
    if (!dtsr_cDataTag::bFitsLayout(*t, dtsr_eFileLayout::Large)) {
        Fail(path, "its modification time lies outside the series file's tag times");
    }
    return *t;
}

// The values a type holds, when it is bounded.
struct TypeRange {
    double low = 0, high = 0;
    bool integer = false;
};
std::optional<TypeRange> RangeOf(dtyp_cDataType type) {
    switch (type.Type()) {
    case dtyp_ubin8: return TypeRange{0, 255, true};
    case dtyp_sbin8: return TypeRange{-128, 127, true};
    case dtyp_ubin16: return TypeRange{0, 65535, true};
    case dtyp_sbin16: return TypeRange{-32768, 32767, true};
    case dtyp_ubin32: return TypeRange{0, 4294967295.0, true};
    case dtyp_sbin32: return TypeRange{-2147483648.0, 2147483647.0, true};
    case dtyp_float32:
    case dtyp_complex64: return TypeRange{-FLT_MAX, FLT_MAX, false};
    default: return std::nullopt;
    }
}

// Checks the values (8-byte floats as read) against the range of `type`
// and clips them when asked; fails with the count and the extreme value.
darr_c1DArray CheckRange(std::string const& path, darr_c1DArray const& spectrum, dtyp_cDataType type,
                         ImportOptions const& options) {
    std::optional<TypeRange> const range = RangeOf(type);
    if (!range || options.wrap || spectrum.DataType().Type() != dtyp_float64) return spectrum;
    auto const* values = static_cast<double const*>(spectrum.Data());
    int const n = spectrum.NumIndices();
    // Integers take the value truncated toward zero: anything short of the
    // next integer beyond each limit fits.
    double const below = range->integer ? range->low - 1 : range->low;
    double const above = range->integer ? range->high + 1 : range->high;
    auto outside = [&](double v) {
        if (std::isnan(v)) return range->integer;
        if (!range->integer && std::isinf(v)) return false;  // floats hold infinities
        return range->integer ? !(v > below && v < above) : (v < below || v > above);
    };
    std::size_t count = 0, nans = 0;
    double extreme = 0, excess = -1;
    for (int i = 0; i < n; ++i) {
        double const v = values[i];
        if (!outside(v)) continue;
        ++count;
        if (std::isnan(v)) {
            ++nans;
            continue;
        }
        double const e = v > range->high ? v - range->high : range->low - v;
        if (e > excess) excess = e, extreme = v;
    }
    if (count == 0) return spectrum;
    std::string const limits = "the range of " + DataTypeName(type) + " (" + FormatNumber(range->low) + " .. " +
                               FormatNumber(range->high) + ")";
    if (options.clip && nans == 0) {
        std::vector<double> clipped(values, values + n);
        for (double& v : clipped) {
            if (!std::isinf(v) || range->integer) v = std::clamp(v, range->low, range->high);
        }
        return darr_c1DArray(arr_c1DNumberArray<double>(n, clipped.data()), spectrum.Cal());
    }
    if (options.clip) {
        Fail(path, std::to_string(nans) + " NaN values have no " + DataTypeName(type) +
                       " value to clip to (--wrap stores them as 0)");
    }
    std::string what = std::to_string(count) + (count == 1 ? " value lies" : " values lie") + " outside " + limits;
    if (count > nans) what += ", the extreme " + FormatNumber(extreme);
    if (nans > 0) what += (count > nans ? ", " : ": ") + std::to_string(nans) + " NaN";
    Fail(path, what + "; --clip stores the nearest limit, --wrap the library's truncated low bits");
}

// What differs between an element to append and the series' newest one;
// empty when nothing does.
std::string Differences(darr_c1DArray const& a, darr_c1DArray const& ref) {
    std::vector<std::string> diffs;
    if (a.DataType() != ref.DataType()) {
        diffs.push_back("element type " + DataTypeName(a.DataType()) + ", not " + DataTypeName(ref.DataType()));
    }
    if (a.NumIndices() != ref.NumIndices()) {
        diffs.push_back("length " + std::to_string(a.NumIndices()) + ", not " + std::to_string(ref.NumIndices()));
    }
    double const step = std::abs(ref.Cal().DeltaX());
    double const tolerance = cal_cArrayCal::RoundFactor * step;
    if (!(std::abs(std::abs(a.Cal().DeltaX()) - step) <= tolerance)) {
        diffs.push_back("step " + FormatNumber(a.Cal().DeltaX()) + ", not " + FormatNumber(ref.Cal().DeltaX()));
    }
    if (a.NumIndices() > 0 && ref.NumIndices() > 0) {
        double const first = PositionOf(a.Cal(), 0), refFirst = PositionOf(ref.Cal(), 0);
        double const last = PositionOf(a.Cal(), a.NumIndices() - 1);
        double const refLast = PositionOf(ref.Cal(), ref.NumIndices() - 1);
        if (!(std::abs(first - refFirst) <= tolerance) || !(std::abs(last - refLast) <= tolerance)) {
            diffs.push_back("positions " + FormatPosition(a.Cal(), 0) + " .. " +
                            FormatPosition(a.Cal(), a.NumIndices() - 1) + ", not " + FormatPosition(ref.Cal(), 0) +
                            " .. " + FormatPosition(ref.Cal(), ref.NumIndices() - 1));
        }
    }
    std::string text;
    for (auto const& d : diffs) text += (text.empty() ? "" : "; ") + d;
    return text;
}

Prepared Prepare(std::string const& path, ImportOptions const& options, tcol_sOptions const& reading,
                 rnge_eIndexSelect rule, std::optional<dtyp_cDataType> type) {
    tcol_sSpectrum text = ReadTextSpectrum(path, reading);
    darr_c1DArray spectrum = std::move(text.spectrum);
    if (spectrum.NumIndices() == 0) Fail(path, "holds no values");
    std::string notes;
    if (options.select) {
        PhysicalRange const& r = *options.select;
        int const n = spectrum.NumIndices();
        double const first = PositionOf(spectrum.Cal(), 0);
        double const last = PositionOf(spectrum.Cal(), n - 1);
        double const lo = std::min(first, last), hi = std::max(first, last);
        std::string const range = FormatNumber(r.start) + ":" + FormatNumber(r.end);
        if (r.end < lo || r.start > hi) {
            Fail(path, "the selection " + range + " lies outside the spectrum (" + FormatNumber(lo) + " .. " +
                           FormatNumber(hi) + ")");
        }
        darr_c1DArray selected;
        try {
            selected = spectrum.Selection(r.start, r.end, rule);
        } catch (expt_cUserException const& e) {
            Fail(path, "selection " + range + ": " + e.Message().StdString());
        } catch (expt_cProgramException const&) {
            Fail(path, "the selection " + range + " takes no element under rule '" + options.rule + "'");
        }
        // Where the range reaches beyond the data the library pads with
        // zeros: kept only when asked for, the selection is cut to the data
        // otherwise (the cells of the selection counted in the spectrum's).
        int const taken = selected.NumIndices();
        if (taken > 0) {
            double const at = (selected.Cal().PositionX(0) - spectrum.Cal().PositionX(0)) / spectrum.Cal().DeltaX();
            int const from = static_cast<int>(std::lround(at));
            int const a = std::max(from, 0), b = std::min(from + taken, n);
            if (b <= a) {
                Fail(path, "the selection " + range + " takes no element of the data under rule '" + options.rule + "'");
            }
            std::string const beyond = std::to_string(taken - (b - a));
            if (a == from && b == from + taken) {
                // Within the data.
            } else if (options.pad) {
                notes += "; padded with " + beyond + " zeros beyond the data";
            } else {
                selected = spectrum.Selection(a, b);
                notes += "; selection cut to the data (" + beyond + " points beyond it; --pad keeps them as zeros)";
            }
        }
        spectrum = std::move(selected);
        if (spectrum.NumIndices() == 0) {
            Fail(path, "the selection " + range + " takes no element under rule '" + options.rule + "'");
        }
    }
    if (type) spectrum = conv_Convert(CheckRange(path, spectrum, *type, options), *type, conv_Real);

    Prepared p{path, std::move(spectrum), 0, {}};
    if (text.resampledFrom > 0) {
        p.notes += "; resampled from " + std::to_string(text.resampledFrom) + " unevenly spaced points";
    }
    p.notes += notes;
    if (text.nanCount > 0) p.notes += "; " + std::to_string(text.nanCount) + " NaN";
    if (text.infCount > 0) p.notes += "; " + std::to_string(text.infCount) + " infinite";
    return p;
}

// The layout of a new series: the large one when asked for, or when the
// capacity times the first spectrum's size (with its tag) would pass the
// classic layout's 2 GiB; empty `why` when asked for or classic.
dtsr_eFileLayout NewLayout(ImportOptions const& options, darr_c1DArray const& first, std::string& why) {
    if (options.large) return dtsr_eFileLayout::Large;
    std::int64_t const element = 26 + static_cast<std::int64_t>(first.SizeOf()) + 8;
    std::int64_t const tables = 8 * static_cast<std::int64_t>(options.capacity);
    // A capacity whose classic tables alone pass 2 GiB is not taken as a
    // reason: it is refused unless --large asks for it (its large tables
    // would be twice that, written as zeros where files cannot be sparse).
    if (tables > INT32_MAX - 4096 || tables + element * options.capacity <= INT32_MAX - 4096) {
        return dtsr_eFileLayout::Classic;
    }
    why = " (" + std::to_string(options.capacity) + " x " + std::to_string(element) +
          " bytes pass the classic layout's 2 GiB)";
    return dtsr_eFileLayout::Large;
}

// Creates the series for elements of `elementBytes` bytes in all, the first
// of them `first`.
std::unique_ptr<dtsr_c1DArrayFileSeries> Create(ImportOptions const& options, darr_c1DArray const& first,
                                                std::int64_t elementBytes,
                                                std::ostream& out) {
    if (!std::isfinite(options.axisStart) || !std::isfinite(options.axisStep) || options.axisStep == 0) {
        UsageFail("--axis-start and --axis-step must be finite numbers, the step not 0");
    }
    dtsr_cDimensionArray dims(1);
    dims.Dimension(0) = dtsr_cDimension(options.capacity, cal_c1DArrayCal(options.axisStart, options.axisStep, 0),
                                        str_cString(options.axisName), str_cString(options.axisUnits));
    std::string why;
    dtsr_eFileLayout const layout = NewLayout(options, first, why);
    // (The large layout has no 2 GiB limit to check.)
    if (layout == dtsr_eFileLayout::Classic) RequireRoomInNewSeries(options.series, dims, elementBytes);
    try {
        // Made only while the name is free: a series another import
        // created meanwhile is not replaced.
        auto series = std::make_unique<dtsr_c1DArrayFileSeries>(str_cString(options.series), dims, layout,
                                                                dtsr_eCreation::NewOnly);
        out << "created " << Printable(options.series) << ": series of spectra, capacity " << options.capacity;
        if (layout == dtsr_eFileLayout::Large) out << ", large layout" << why;
        out << std::endl;
        return series;
    } catch (dtsr_cSeriesFileLocked const&) {
        throw;
    } catch (dtsr_cSeriesFileExists const&) {
        Fail(options.series, "was created by another process meanwhile; nothing imported (run the import again to "
                             "append to it)");
    } catch (expt_cUserException const& e) {
        throw ToolError(e.Message().StdString());
    } catch (expt_cProgramException const&) {
        Fail(options.series, "cannot be created");
    }
}

// Opens the series for writing through `open`; while another process writes
// it, tries again until --wait seconds have passed.
template <class Open>
std::unique_ptr<dtsr_c1DArrayFileSeries> WaitForWriter(ImportOptions const& options, Open&& open) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.wait);
    for (;;) {
        try {
            return open();
        } catch (dtsr_cSeriesFileLocked const& e) {
            if (std::chrono::steady_clock::now() >= deadline) {
                throw ToolError(e.Message().StdString() +
                                (options.wait > 0 ? " Waited " + FormatNumber(options.wait) + " s."
                                                  : " (--wait SECONDS waits for it)"));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

void AppendAll(dtsr_c1DArrayFileSeries& series, std::vector<Prepared> const& prepared, TimeChoice const& times,
               ImportOptions const& options, std::ostream& out);

}  // namespace


char const* ImportHelpFooter() {
    return
        "Selection rules (--rule): which points a range START:END keeps. Each point is a cell from its\n"
        "position to the next point's; its centre lies half a step on. With the range 1.4:4.3:\n"
        "\n"
        "    position  0    1    2    3    4    5\n"
        "    cell      |-a--|-b--|-c--|-d--|-e--|\n"
        "    centre      +    +    +    +    +\n"
        "    1.4:4.3          [=============]\n"
        "\n"
        "    touching   b c d e   every cell the range reaches into, even in part\n"
        "    inside       c d     only cells lying wholly inside the range\n"
        "    center     b c d     cells whose centre lies inside the range (the default)\n"
        "    position     c d e   cells whose position (left edge) lies inside the range\n"
        "\n"
        "Text files: '#' comments and blank lines are skipped, CRLF line ends and a UTF-8 byte-order mark\n"
        "are taken, decimal commas detected (or --decimal ,), nan and inf values kept (and counted). A\n"
        "position column must be evenly spaced (or use --resample); a refusal names the file, the line\n"
        "and the column. A selection beyond the data is cut to it (or padded with zeros: --pad).\n";
}

int RunImport(ImportOptions const& options, std::ostream& out) {
    rnge_eIndexSelect const rule = ParseRule(options.rule).value_or(rnge_CenterInside);
    std::optional<dtyp_cDataType> type;
    if (options.type) type = ParseDataType(*options.type);
    if (options.wrap && options.clip) UsageFail("--wrap and --clip exclude each other");
    if ((options.wrap || options.clip) && !type) UsageFail("--wrap and --clip apply to a conversion: give --type");
    TimeChoice const times = ParseTimeOption(options.time);
#if defined(DATASTORAGE_HDF5)
    if (!options.dataset.empty() || (!options.texts.empty() && IsHdf5File(options.texts.front()))) {
        std::optional<std::int64_t> fixed;
        if (times.kind == TimeChoice::Fixed) fixed = times.seconds;
        if (times.kind == TimeChoice::FileTime) fixed = FileTime(options.texts.front());
        return RunImportHdf5(options, fixed, out);
    }
#endif
    tcol_sOptions const reading = ReaderOptions(options.text, options.resample);

    // An existing series is opened first: what it holds is the measure of
    // what may be appended. A new one must hold every file.
    std::error_code ec;
    bool const exists = std::filesystem::exists(path_FromUtf8(options.series), ec);
    if (!exists && options.texts.size() > static_cast<std::size_t>(options.capacity)) {
        UsageFail("--capacity " + std::to_string(options.capacity) + " holds fewer elements than the " +
                  std::to_string(options.texts.size()) + " files to import; nothing imported");
    }
    std::unique_ptr<dtsr_c1DArrayFileSeries> series;
    std::optional<darr_c1DArray> reference;
    int referenceIndex = -1;
    if (exists) {
        if (!options.newSeriesOptions.empty()) {
            std::string names;
            for (auto const& n : options.newSeriesOptions) names += (names.empty() ? "" : ", ") + n;
            UsageFail(names + (options.newSeriesOptions.size() == 1 ? " applies" : " apply") +
                      " only when the series is created, and " + options.series + " exists");
        }
        series = WaitForWriter(options, [&] { return OpenSpectrumSeries(options.series, dtsr_eOpenMode::ReadWrite); });
        if (series->NextWriteIndex() > 0) {
            referenceIndex = series->NextWriteIndex() - 1;
            reference = series->Data(referenceIndex);
        }
    }

    // First every file is read and checked; all failures are reported.
    std::vector<Prepared> prepared;
    prepared.reserve(options.texts.size());
    std::vector<std::string> failures;
    {
        Progress progress(static_cast<int>(options.texts.size()));
        for (std::size_t i = 0; i < options.texts.size(); ++i) {
            std::string const path = ResolveInput(options.texts[i]);
            progress.Step(static_cast<int>(i + 1), "reading " + path);
            try {
                Prepared p = Prepare(path, options, reading, rule, type);
                if (reference && !options.force) {
                    std::string const diff = Differences(p.spectrum, *reference);
                    if (!diff.empty()) {
                        Fail(path, "unlike the series' element " + std::to_string(referenceIndex) + " in " +
                                       options.series + ": " + diff + " (--force appends it anyway)");
                    }
                }
                p.time = times.kind == TimeChoice::Fixed      ? times.seconds
                         : times.kind == TimeChoice::FileTime ? FileTime(path)
                                                              : 0;
                prepared.push_back(std::move(p));
            } catch (ToolError const& e) {
                progress.Clear();
                failures.push_back(e.what());
            }
        }
    }
    if (!failures.empty()) {
        for (std::size_t i = 0; i + 1 < failures.size(); ++i) {
            std::cerr << "dstool: " << PrintableLines(ShownNames(failures[i])) << "\n";
        }
        throw ToolError(failures.back() + "\nnothing imported: " + std::to_string(failures.size()) + " of " +
                        std::to_string(options.texts.size()) + " files failed");
    }

    // Times the classic layout does not hold: a new series takes them only
    // in the large layout, an existing classic one not at all.
    std::string why;
    bool const classic = series ? series->Layout() == dtsr_eFileLayout::Classic
                                : NewLayout(options, prepared.front().spectrum, why) == dtsr_eFileLayout::Classic;
    std::string const remedy = series ? options.series + " is in the classic layout; dstool convert " + options.series +
                                            " NEW --large copies it into the large layout"
                                      : "--large creates the series in the large layout";
    for (Prepared const& p : prepared) {
        if (!classic || times.kind == TimeChoice::Now || dtsr_cDataTag::bFitsLayout(p.time, dtsr_eFileLayout::Classic)) {
            continue;
        }
        std::string const what = "lies outside the classic layout's tag times (1901-12-13 .. 2038-01-19 UTC); " + remedy;
        if (times.kind == TimeChoice::Fixed) UsageFail("--time " + *options.time + " " + what);
        Fail(p.path, "its modification time " + FormatTime(p.time) + " " + what + "; nothing imported");
    }
    std::int64_t elementBytes = 0;
    for (Prepared const& p : prepared) elementBytes += 26 + p.spectrum.SizeOf() + 8;  // record and time tag
    bool const creating = !series;
    if (creating) series = WaitForWriter(options, [&] { return Create(options, prepared.front().spectrum, elementBytes, out); });
    try {
        AppendAll(*series, prepared, times, options, out);
    } catch (...) {
        // A series this run created holds nothing the user had before: it
        // goes, so that a retry starts afresh.
        if (creating) {
            series.reset();
            std::error_code ignored;
            std::filesystem::remove(path_FromUtf8(options.series), ignored);
            std::cerr << "dstool: removed " << Printable(options.series) << ", which this run created\n";
        }
        throw;
    }
    return kExitOk;
}

namespace {

void AppendAll(dtsr_c1DArrayFileSeries& series, std::vector<Prepared> const& prepared, TimeChoice const& times,
               ImportOptions const& options, std::ostream& out) {
    if (options.sync) series.SetSync(true);
    int const room = series.Size() - series.NextWriteIndex();
    if (static_cast<std::size_t>(room) < prepared.size()) {
        Fail(options.series, "room for " + std::to_string(room) + " more elements (capacity " +
                                 std::to_string(series.Size()) + "), " + std::to_string(prepared.size()) +
                                 " to import; nothing imported");
    }

    Progress progress(static_cast<int>(prepared.size()));
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        Prepared const& p = prepared[i];
        progress.Step(static_cast<int>(i + 1), "appending " + p.path);
        dtsr_cDataTag const tag =
            times.kind == TimeChoice::Now ? dtsr_cDataTag() : dtsr_cDataTag(p.time);
        int const k = series.NextWriteIndex();
        series.Append(p.spectrum, tag);
        progress.Clear();
        // Flushed line by line: a user watching (or a killed run) sees each
        // element as it lands.
        out << Printable(ShownName(p.path)) << " -> element " << k << ": " << DescribeSpectrum(p.spectrum) << p.notes
            << std::endl;
    }
    out << Printable(options.series) << ": " << series.NextWriteIndex() << " of " << series.Size() << " elements written"
        << std::endl;
}

}  // namespace

}  // namespace dstool
