#include "textimport.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "fileread.h"
#include "textformat.h"
#include "toolerror.h"

namespace dstool {

namespace {

enum class Delimiter { Detect, Comma, Semicolon, Tab, Whitespace };

Delimiter DelimiterFromName(std::string const& name) {
    if (name == "comma" || name == ",") return Delimiter::Comma;
    if (name == "semicolon" || name == ";") return Delimiter::Semicolon;
    if (name == "tab" || name == "\t") return Delimiter::Tab;
    if (name == "whitespace" || name == "space") return Delimiter::Whitespace;
    return Delimiter::Detect;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The fields of one line (already trimmed, not empty).
std::vector<std::string_view> Split(std::string_view line, Delimiter d) {
    std::vector<std::string_view> fields;
    if (d == Delimiter::Whitespace) {
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && IsBlank(line[i])) ++i;
            std::size_t const start = i;
            while (i < line.size() && !IsBlank(line[i])) ++i;
            if (i > start) fields.push_back(line.substr(start, i - start));
        }
        return fields;
    }
    char const sep = d == Delimiter::Comma ? ',' : d == Delimiter::Semicolon ? ';' : '\t';
    std::size_t start = 0;
    for (;;) {
        std::size_t const at = line.find(sep, start);
        fields.push_back(Trim(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start)));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return fields;
}

char const* DelimiterName(Delimiter d) {
    switch (d) {
    case Delimiter::Comma: return "comma";
    case Delimiter::Semicolon: return "semicolon";
    case Delimiter::Tab: return "tab";
    default: return "white space";
    }
}

// A decimal number as NumPy and C write them, nan and inf (any case,
// "infinity" too) included. False for anything else.
bool ParseField(std::string_view field, double& value) {
    char const* first = field.data();
    char const* const last = first + field.size();
    if (first != last && *first == '+') ++first;
    if (first == last || *first == '+') return false;
    auto const [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
    return ec == std::errc() && end == last;
}

class LineError {
public:
    LineError(std::string const& path, std::int64_t line) : m_path(path), m_line(line) {}
    [[noreturn]] void operator()(std::string const& what) const {
        Fail(m_path, "line " + std::to_string(m_line) + ": " + what);
    }

private:
    std::string const& m_path;
    std::int64_t m_line;
};

std::string Shown(std::string_view field) {
    constexpr std::size_t kShown = 40;
    // Left raw: every message is made printable once, where it is shown.
    std::string text(field.substr(0, kShown));
    if (field.size() > kShown) text += "...";
    return "'" + text + "'";
}

// The shortest decimal within `bound` of `value`, or `value` itself.
double ShortestWithin(double value, double bound) {
    for (int digits = 1; digits <= 17; ++digits) {
        char text[40];
        auto const written = std::to_chars(text, text + sizeof text, value, std::chars_format::general, digits);
        if (written.ec != std::errc()) break;
        double shorter = 0;
        auto const read = std::from_chars(text, written.ptr, shorter);
        if (read.ec == std::errc() && std::abs(shorter - value) <= bound) return shorter;
    }
    return value;
}

double Ulp(double x) {
    double const a = std::abs(x);
    return std::nextafter(a, INFINITY) - a;
}

// Linear interpolation of (x, y), x strictly ascending, onto the even grid
// from x[0] with the median spacing.
darr_c1DArray Resample(std::vector<double> const& x, std::vector<double> const& y) {
    std::vector<double> gaps(x.size() - 1);
    for (std::size_t i = 0; i + 1 < x.size(); ++i) gaps[i] = x[i + 1] - x[i];
    std::size_t const mid = gaps.size() / 2;
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(mid), gaps.end());
    double step = gaps[mid];
    if (gaps.size() % 2 == 0) {
        double const lower = *std::max_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(mid));
        step = lower + (step - lower) / 2;
    }
    // A spacing of read decimals carries the rounding of both: take the
    // short decimal it stands for.
    step = ShortestWithin(step, Ulp(x.front()) + Ulp(x.back()) + Ulp(step));
    double const span = (x.back() - x.front()) / step;
    if (!(span < static_cast<double>(INT_MAX) - 1)) Fail("", "resampling would give more points than an array holds");
    int const n = static_cast<int>(std::floor(span * (1 + 1e-12))) + 1;
    std::vector<double> values(static_cast<std::size_t>(n));
    std::size_t i = 0;
    for (int j = 0; j < n; ++j) {
        double const at = std::min(std::fma(static_cast<double>(j), step, x.front()), x.back());
        while (i + 2 < x.size() && x[i + 1] < at) ++i;
        double const t = (at - x[i]) / (x[i + 1] - x[i]);
        values[static_cast<std::size_t>(j)] = t <= 0 ? y[i] : t >= 1 ? y[i + 1] : y[i] + (y[i + 1] - y[i]) * t;
    }
    return darr_c1DArray(arr_c1DNumberArray<double>(n, values.data()), cal_c1DArrayCal(x.front(), step, 0));
}

}  // namespace

bool IsDelimiterName(std::string const& name) { return DelimiterFromName(name) != Delimiter::Detect; }

bool ParseColumns(std::string const& text, TextReadOptions& options) {
    auto number = [](std::string_view s, int& out) {
        auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        return ec == std::errc() && end == s.data() + s.size() && out >= 1 && out <= 1000000;
    };
    std::string_view const all(text);
    std::size_t const comma = all.find(',');
    int x = 0, y = 0;
    if (comma == std::string_view::npos) {
        if (!number(all, y)) return false;
    } else if (!number(all.substr(0, comma), x) || !number(all.substr(comma + 1), y) || x == y) {
        return false;
    }
    options.positionColumn = x;
    options.valueColumn = y;
    return true;
}

int TextColumns(std::string const& path) {
    std::ifstream in(path_FromUtf8(path), std::ios::binary);
    std::string line;
    constexpr int kHeadLines = 1000;
    for (int number = 1; number <= kHeadLines && std::getline(in, line); ++number) {
        if (line.size() > 4096) return 0;
        std::string_view text(line);
        if (number == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        std::size_t const hash = text.find('#');
        if (hash != std::string_view::npos) text = text.substr(0, hash);
        text = Trim(text);
        if (text.empty()) continue;
        bool const comma = text.find(',') != std::string_view::npos;
        bool const semicolon = text.find(';') != std::string_view::npos;
        if (comma && semicolon) return 0;
        auto const fields =
            Split(text, comma ? Delimiter::Comma : semicolon ? Delimiter::Semicolon : Delimiter::Whitespace);
        if (fields.size() > 2) return 0;
        for (auto const& f : fields) {
            double v = 0;
            if (!ParseField(f, v)) return 0;
        }
        return static_cast<int>(fields.size());
    }
    return 0;
}

TextSpectrum ReadTextSpectrum(std::string const& path, TextReadOptions const& options) {
    RequireFile(path);
    std::ifstream in(path_FromUtf8(path), std::ios::binary);
    if (!in) Fail(path, "cannot be opened for reading");

    Delimiter delimiter = DelimiterFromName(options.delimiter);
    int xColumn = options.positionColumn;  // from 1; 0: none
    int yColumn = options.valueColumn;
    bool const chosen = yColumn > 0;
    std::size_t fieldCount = 0;  // of the first data line
    std::int64_t firstDataLine = 0;

    std::vector<double> x, y;
    std::vector<std::int64_t> xLine;  // the line of each position
    TextSpectrum result;

    std::string line;
    std::int64_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::string_view text(line);
        if (number == 1 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
        if (number <= options.skipRows) continue;
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        if (!options.comments.empty()) {
            std::size_t const at = text.find(options.comments);
            if (at != std::string_view::npos) text = text.substr(0, at);
        }
        text = Trim(text);
        if (text.empty()) continue;
        LineError const error(path, number);

        if (firstDataLine == 0) {
            firstDataLine = number;
            if (delimiter == Delimiter::Detect) {
                bool const comma = text.find(',') != std::string_view::npos;
                bool const semicolon = text.find(';') != std::string_view::npos;
                if (comma && semicolon) {
                    error("both commas and semicolons: say which separates the fields with --delimiter");
                }
                delimiter = comma ? Delimiter::Comma : semicolon ? Delimiter::Semicolon : Delimiter::Whitespace;
            }
        }
        std::vector<std::string_view> const fields = Split(text, delimiter);
        if (fieldCount == 0) {
            fieldCount = fields.size();
            if (!chosen) {
                if (fieldCount > 2) {
                    error(std::to_string(fieldCount) + " columns (" + DelimiterName(delimiter) +
                          " separated); choose the position and value columns with --columns X,Y");
                }
                xColumn = fieldCount == 2 ? 1 : 0;
                yColumn = fieldCount == 2 ? 2 : 1;
            } else if (static_cast<std::size_t>(std::max(xColumn, yColumn)) > fieldCount) {
                error(std::to_string(fieldCount) + " columns, fewer than --columns asks for");
            }
        } else if (fields.size() != fieldCount) {
            error(std::to_string(fields.size()) + " fields, where the first data line (line " +
                  std::to_string(firstDataLine) + ") has " + std::to_string(fieldCount) + " (" +
                  DelimiterName(delimiter) + " separated)");
        }
        for (std::size_t c = 0; c < fields.size(); ++c) {
            if (fields[c].empty()) error("field " + std::to_string(c + 1) + " is empty");
        }
        std::string const headerHint =
            number == firstDataLine ? " (a header line? skip it with --skip-rows or mark it with '#')" : "";
        double value = 0;
        std::string_view const valueField = fields[static_cast<std::size_t>(yColumn - 1)];
        if (!ParseField(valueField, value)) {
            error(Shown(valueField) + " in column " + std::to_string(yColumn) + " is not a number" + headerHint);
        }
        if (std::isnan(value)) ++result.nanCount;
        if (std::isinf(value)) ++result.infCount;
        if (xColumn > 0) {
            double position = 0;
            std::string_view const positionField = fields[static_cast<std::size_t>(xColumn - 1)];
            if (!ParseField(positionField, position)) {
                error(Shown(positionField) + " in column " + std::to_string(xColumn) + " is not a number" +
                      headerHint);
            }
            if (!std::isfinite(position)) error("the position " + Shown(positionField) + " is not a finite number");
            x.push_back(position);
            xLine.push_back(number);
        }
        y.push_back(value);
        if (y.size() > static_cast<std::size_t>(INT_MAX)) error("more values than an array holds");
    }
    if (in.bad()) Fail(path, "read error");
    if (y.empty()) Fail(path, number == 0 ? "empty file" : "holds no values (only comments or blank lines)");

    int const n = static_cast<int>(y.size());
    if (xColumn == 0) {
        result.spectrum = darr_c1DArray(arr_c1DNumberArray<double>(n, y.data()), cal_c1DArrayCal::Default);
        return result;
    }
    if (n < 2) Fail(path, "line " + std::to_string(xLine[0]) + ": a position column needs at least two lines");

    cal_c1DArrayCal cal;
    std::size_t offending = 0;
    bool const descending = x.front() > x.back();
    if (asrw_FitPositions(x.data(), x.size(), cal, offending)) {
        if (descending) std::reverse(y.begin(), y.end());
        result.spectrum = darr_c1DArray(arr_c1DNumberArray<double>(n, y.data()), cal);
        return result;
    }
    if (!options.resample) {
        std::string const at = "line " + std::to_string(xLine[offending]) + ": ";
        double const step = (x.back() - x.front()) / (n - 1);
        if (!(std::abs(step) >= type_MinValue)) {
            Fail(path, at + "the positions do not advance (first " + FormatNumber(x.front()) + ", last " +
                           FormatNumber(x.back()) + ")");
        }
        // Beyond the second line, the spacing of the lines before is what
        // the offending one breaks.
        double const expected = offending >= 2 ? std::fma(static_cast<double>(offending), x[1] - x[0], x[0])
                                               : std::fma(static_cast<double>(offending), step, x.front());
        Fail(path, at + "position " + FormatNumber(x[offending]) + " is off the evenly spaced axis from " +
                       FormatNumber(x.front()) + " to " + FormatNumber(x.back()) + " (expected " +
                       FormatNumber(ShortestWithin(expected, 4 * Ulp(expected))) +
                       "); the positions are not evenly spaced (--resample interpolates them onto an even grid)");
    }
    // Resampling: the positions must rise (or fall) throughout.
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (descending ? !(x[i] < x[i - 1]) : !(x[i] > x[i - 1])) {
            Fail(path, "line " + std::to_string(xLine[i]) + ": position " + FormatNumber(x[i]) +
                           (descending ? " does not fall below " : " does not rise above ") +
                           FormatNumber(x[i - 1]) + " (line " + std::to_string(xLine[i - 1]) +
                           "); only positions in order can be resampled");
        }
    }
    if (descending) {
        std::reverse(x.begin(), x.end());
        std::reverse(y.begin(), y.end());
    }
    try {
        result.spectrum = Resample(x, y);
    } catch (ToolError const& e) {
        Fail(path, std::string(e.what()).substr(2));
    }
    result.resampledFrom = y.size();
    return result;
}

}  // namespace dstool
