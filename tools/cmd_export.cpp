// dstool export: a spectrum as an SVG plot (axes fitted to the data in the
// calibration's positions, the selection shaded), several spectra of a
// series in one plot (one line style each, with a legend), and a series of spectra
// (or one image of a series of images) as an 8-bit grey-level bitmap.
//
// Sizes are bounded by the output, never by the input: a plot draws at most
// two points per pixel column (the lowest and highest value there, so peaks
// survive), and a bitmap is at most kMaxImageSide pixels wide and high
// (finer spectra are averaged into its columns, more spectra into its rows).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "filekind.h"
#include "fileread.h"
#include "outputfile.h"
#include "seriesopen.h"
#include "textformat.h"
#include "textimport.h"
#include "toolerror.h"

namespace dstool {

namespace {

constexpr int kMaxImageSide = 8192;

// ---- the plot -----------------------------------------------------------

// Where v lies between lo (0) and hi (1); halved first so that no difference
// of finite values overflows.
double Fraction(double v, double lo, double hi) { return (v * 0.5 - lo * 0.5) / (hi * 0.5 - lo * 0.5); }

// Ticks at multiples of 1, 2 or 5 times a power of ten inside [lo, hi],
// about `count` of them.
struct Ticks {
    double step = 0;
    std::vector<double> at;
};

Ticks NiceTicks(double lo, double hi, int count) {
    Ticks t;
    double const raw = (hi * 0.5 - lo * 0.5) / count * 2;
    if (!std::isfinite(raw) || !(raw > 0)) {
        t.at = {lo, hi};
        return t;
    }
    double const power = std::pow(10.0, std::floor(std::log10(raw)));
    double const fraction = raw / power;
    t.step = (fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10) * power;
    double const first = std::ceil(lo / t.step - 1e-9);
    double const last = std::floor(hi / t.step + 1e-9);
    if (!(last - first < 200)) {
        // The step vanishes beside the values: one tick at each end.
        t.step = 0;
        t.at = {lo, hi};
        return t;
    }
    for (double k = first; k <= last; ++k) {
        double v = k * t.step;
        if (std::abs(v) < t.step * 1e-9) v = 0;
        t.at.push_back(v);
    }
    return t;
}

// Labels for ticks: fixed decimals for everyday magnitudes, scientific
// notation for very small or very large ones; with as many digits as it takes
// for neighbouring labels to differ.
std::vector<std::string> TickLabels(std::vector<double> const& ticks, double step) {
    double big = 0;
    for (double v : ticks) big = std::max(big, std::abs(v));
    bool const scientific = big >= 1e6 || (big > 0 && big < 1e-3) || !(step > 0);
    int digits = 0;
    if (step > 0) {
        digits = scientific ? static_cast<int>(std::floor(std::log10(big)) - std::floor(std::log10(step) + 1e-9))
                            : static_cast<int>(-std::floor(std::log10(step) + 1e-9));
        digits = std::clamp(digits, 0, 15);
    }
    std::vector<std::string> labels;
    for (;; ++digits) {
        labels.clear();
        for (double v : ticks) {
            char buf[64];
            std::snprintf(buf, sizeof buf, scientific ? "%.*e" : "%.*f", digits, v);
            labels.emplace_back(buf);
        }
        bool distinct = true;
        for (std::size_t i = 1; i < labels.size(); ++i) distinct = distinct && labels[i] != labels[i - 1];
        if (distinct || digits >= 16) return labels;
    }
}

// The widest label in pixels (12-pixel sans-serif: about 7 pixels a character).
double LabelWidth(std::vector<std::string> const& labels) {
    std::size_t chars = 0;
    for (auto const& l : labels) chars = std::max(chars, l.size());
    return 7.0 * static_cast<double>(chars);
}

std::string Fixed(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

std::string Escape(std::string const& raw) {
    std::string const text = Printable(raw);
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Fails when the spectrum's positions are no finite numbers.
void CheckPositions(darr_c1DArray const& spectrum, std::string const& what) {
    cal_c1DArrayCal const& cal = spectrum.Cal();
    int const n = spectrum.NumIndices();
    if (!std::isfinite(cal.DeltaX()) || !std::isfinite(cal.OffsetX()) || !std::isfinite(cal.PositionX(0)) ||
        !std::isfinite(cal.PositionX(n - 1))) {
        throw ToolError(what + ": the calibration gives positions that are no finite numbers (offset " +
                        FormatNumber(cal.OffsetX()) + ", step " + FormatNumber(cal.DeltaX()) + ")");
    }
}

// A curve's path; a value that is no number breaks the line. More points
// than two per pixel column are thinned to each column's lowest and highest
// value, in their order.
template <class Px, class Py>
void DrawCurve(std::ostream& svg, darr_c1DArray const& spectrum, std::string const& style, Px px, Py py, double xLo,
               double xHi, int columns) {
    int const n = spectrum.NumIndices();
    cal_c1DArrayCal const& cal = spectrum.Cal();
    svg << "<path class=\"data\" fill=\"none\" " << style << " d=\"";
    bool pen = false;
    bool any = false;
    auto const point = [&](int i, double y) {
        svg << (pen ? " L" : (any ? " M" : "M")) << Fixed(px(cal.PositionX(i))) << ' ' << Fixed(py(y));
        pen = any = true;
    };
    if (n <= 2 * columns) {
        for (int i = 0; i < n; ++i) {
            double const y = spectrum.Value(i).Value();
            if (!std::isfinite(y)) {
                pen = false;
                continue;
            }
            point(i, y);
        }
    } else {
        int column = -1, loAt = -1, hiAt = -1;
        double lo = 0, hi = 0;
        auto const flush = [&] {
            if (loAt < 0) {
                pen = false;
                return;
            }
            if (loAt == hiAt) {
                point(loAt, lo);
            } else if (loAt < hiAt) {
                point(loAt, lo), point(hiAt, hi);
            } else {
                point(hiAt, hi), point(loAt, lo);
            }
        };
        for (int i = 0; i < n; ++i) {
            int const c = std::clamp(static_cast<int>(Fraction(cal.PositionX(i), xLo, xHi) * columns), 0, columns - 1);
            if (c != column) {
                if (column >= 0) flush();
                column = c;
                loAt = hiAt = -1;
            }
            double const y = spectrum.Value(i).Value();
            if (!std::isfinite(y)) continue;
            if (loAt < 0 || y < lo) lo = y, loAt = i;
            if (hiAt < 0 || y > hi) hi = y, hiAt = i;
        }
        flush();
    }
    svg << "\"/>\n";
}

// One spectrum of a plot, and its line in the legend (none for a plot of
// one spectrum).
struct Curve {
    darr_c1DArray spectrum;
    std::string label;
};

// The line styles of an overlay, one per curve: ten colours that stay
// apart for most eyes (the "tab10" palette), then again dashed, dotted and
// dash-dotted.
constexpr int kMaxCurves = 32;
constexpr char const* kPalette[] = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                     "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
constexpr char const* kDashes[] = {"", "6 3", "1.5 2.5", "6 3 1.5 3"};
constexpr int kPaletteSize = static_cast<int>(sizeof kPalette / sizeof kPalette[0]);
static_assert(kMaxCurves <= kPaletteSize * static_cast<int>(sizeof kDashes / sizeof kDashes[0]));

std::string LineStyle(int k, bool single) {
    if (single) return "stroke=\"#1565c0\" stroke-width=\"1.5\"";
    std::string style = std::string("stroke=\"") + kPalette[k % kPaletteSize] + "\" stroke-width=\"1.5\"";
    if (char const* dash = kDashes[k / kPaletteSize]; *dash) style += std::string(" stroke-dasharray=\"") + dash + "\"";
    return style;
}

std::string PlotSvg(std::vector<Curve> const& curves, ExportOptions const& options, std::string const& title) {
    constexpr double plotWidth = 800, height = 450, top = 40, bottom = 60;
    constexpr double plotH = height - top - bottom;
    bool const legend = !curves.front().label.empty();  // an overlay

    // The x axis spans every curve's positions, the y axis their finite values.
    double xLo = std::numeric_limits<double>::infinity(), xHi = -xLo;
    double yLo = xLo, yHi = -xLo;
    for (Curve const& c : curves) {
        cal_c1DArrayCal const& cal = c.spectrum.Cal();
        int const n = c.spectrum.NumIndices();
        xLo = std::min({xLo, cal.PositionX(0), cal.PositionX(n - 1)});
        xHi = std::max({xHi, cal.PositionX(0), cal.PositionX(n - 1)});
        for (int i = 0; i < n; ++i) {
            double const y = c.spectrum.Value(i).Value();
            if (std::isfinite(y)) {
                yLo = std::min(yLo, y);
                yHi = std::max(yHi, y);
            }
        }
    }
    // The legend: a column of entries right of the plot (more columns when
    // the entries do not fit one).
    constexpr double entryH = 16, legendPad = 12;
    int const perColumn = static_cast<int>(plotH / entryH);
    int const legendColumns = legend ? (static_cast<int>(curves.size()) + perColumn - 1) / perColumn : 0;
    std::size_t legendChars = 0;
    for (Curve const& c : curves) legendChars = std::max(legendChars, Printable(c.label).size());
    double const legendColumnW = 34 + 7.0 * static_cast<double>(legendChars);
    double const width = plotWidth + (legend ? legendPad + legendColumns * legendColumnW : 0);
    if (!std::isfinite(yLo)) yLo = 0, yHi = 1;  // no finite value: an empty plot
    auto const widen = [](double& lo, double& hi, double share) {
        double const pad = hi > lo ? (hi * 0.5 - lo * 0.5) * 2 * share : (lo == 0 ? 1 : std::abs(lo) * 0.1);
        double const newLo = lo - pad, newHi = hi + pad;
        if (std::isfinite(newLo)) lo = newLo;
        if (std::isfinite(newHi)) hi = newHi;
        if (!(hi > lo)) hi = std::nextafter(lo, std::numeric_limits<double>::infinity());
    };
    if (!(xHi > xLo)) widen(xLo, xHi, 0);
    widen(yLo, yHi, 0.05);  // a little air above and below the data

    // Tick labels that fit: the y labels set the left margin, the x labels
    // their own spacing and the right margin.
    Ticks const ty = NiceTicks(yLo, yHi, 5);
    std::vector<std::string> const yLabels = TickLabels(ty.at, ty.step);
    double const left = std::max(60.0, LabelWidth(yLabels) + 40);
    Ticks tx;
    std::vector<std::string> xLabels;
    double right = 24, plotW = 0;
    for (int count = 8; count >= 1; --count) {
        tx = NiceTicks(xLo, xHi, count);
        xLabels = TickLabels(tx.at, tx.step);
        double const labelW = LabelWidth(xLabels);
        right = std::max(24.0, labelW / 2 + 8);
        plotW = plotWidth - left - right;
        double gap = plotW;
        for (std::size_t i = 1; i < tx.at.size(); ++i) {
            gap = std::min(gap, (Fraction(tx.at[i], xLo, xHi) - Fraction(tx.at[i - 1], xLo, xHi)) * plotW);
        }
        if (gap >= labelW + 10 || count == 1) break;
    }
    if (xLabels.size() > 2 && LabelWidth(xLabels) + 10 > plotW / static_cast<double>(xLabels.size() - 1)) {
        // Still crowded: the ends only.
        tx.at = {tx.at.front(), tx.at.back()};
        xLabels = {xLabels.front(), xLabels.back()};
    }
    auto px = [&](double x) { return left + Fraction(x, xLo, xHi) * plotW; };
    auto py = [&](double y) { return top + plotH - Fraction(y, yLo, yHi) * plotH; };

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<title>" << Escape(title) << "</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << plotWidth / 2 << "\" y=\"24\" text-anchor=\"middle\" font-size=\"14\">" << Escape(title)
        << "</text>\n";

    if (options.select) {
        double const x0 = std::clamp(px(options.select->start), left, left + plotW);
        double const x1 = std::clamp(px(options.select->end), left, left + plotW);
        svg << "<rect class=\"selection\" x=\"" << Fixed(std::min(x0, x1)) << "\" y=\"" << top << "\" width=\""
            << Fixed(std::abs(x1 - x0)) << "\" height=\"" << plotH
            << "\" fill=\"#ffd54f\" fill-opacity=\"0.4\"><title>selection " << FormatNumber(options.select->start)
            << " .. " << FormatNumber(options.select->end) << "</title></rect>\n";
    }

    // Axes with ticks and labels.
    svg << "<g class=\"axis x\" stroke=\"black\">\n"
        << "<line x1=\"" << left << "\" y1=\"" << top + plotH << "\" x2=\"" << Fixed(left + plotW) << "\" y2=\""
        << top + plotH << "\"/>\n";
    for (std::size_t i = 0; i < tx.at.size(); ++i) {
        std::string const x = Fixed(px(tx.at[i]));
        svg << "<line x1=\"" << x << "\" y1=\"" << top + plotH << "\" x2=\"" << x << "\" y2=\"" << top + plotH + 5
            << "\"/><text stroke=\"none\" x=\"" << x << "\" y=\"" << top + plotH + 20 << "\" text-anchor=\"middle\">"
            << xLabels[i] << "</text>\n";
    }
    svg << "<text stroke=\"none\" x=\"" << Fixed(left + plotW / 2) << "\" y=\"" << height - 12
        << "\" text-anchor=\"middle\">" << Escape(options.xLabel) << "</text>\n</g>\n";
    svg << "<g class=\"axis y\" stroke=\"black\">\n"
        << "<line x1=\"" << left << "\" y1=\"" << top << "\" x2=\"" << left << "\" y2=\"" << top + plotH << "\"/>\n";
    for (std::size_t i = 0; i < ty.at.size(); ++i) {
        double const y = py(ty.at[i]);
        svg << "<line x1=\"" << left - 5 << "\" y1=\"" << Fixed(y) << "\" x2=\"" << left << "\" y2=\"" << Fixed(y)
            << "\"/><text stroke=\"none\" x=\"" << left - 8 << "\" y=\"" << Fixed(y + 4) << "\" text-anchor=\"end\">"
            << yLabels[i] << "</text>\n";
    }
    svg << "<text stroke=\"none\" transform=\"translate(18 " << top + plotH / 2
        << ") rotate(-90)\" text-anchor=\"middle\">" << Escape(options.yLabel) << "</text>\n</g>\n";

    for (std::size_t k = 0; k < curves.size(); ++k) {
        DrawCurve(svg, curves[k].spectrum, LineStyle(static_cast<int>(k), !legend), px, py, xLo, xHi,
                  static_cast<int>(plotW));
    }
    if (legend) {
        svg << "<g class=\"legend\">\n";
        for (std::size_t k = 0; k < curves.size(); ++k) {
            int const column = static_cast<int>(k) / perColumn, row = static_cast<int>(k) % perColumn;
            double const x = plotWidth + legendPad + column * legendColumnW, y = top + row * entryH + entryH / 2;
            svg << "<line x1=\"" << Fixed(x) << "\" y1=\"" << Fixed(y) << "\" x2=\"" << Fixed(x + 26) << "\" y2=\""
                << Fixed(y) << "\" " << LineStyle(static_cast<int>(k), false) << "/><text x=\"" << Fixed(x + 32)
                << "\" y=\"" << Fixed(y + 4) << "\">" << Escape(curves[k].label) << "</text>\n";
        }
        svg << "</g>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

// ---- the image ------------------------------------------------------------

// Grey levels 0..255 over the finite range of all values (no number: 0),
// linear, by square root or logarithmic (three decades above the lowest).
class GreyScale {
public:
    explicit GreyScale(std::string scale) : m_scale(std::move(scale)) {}
    // `single`: v is the value of a 4-byte float element, and prints as one
    // when it is a bound.
    void Add(double v, bool single) {
        if (!std::isfinite(v)) return;
        if (v < m_lo) {
            m_lo = v;
            m_loSingle = single;
        }
        if (v > m_hi) {
            m_hi = v;
            m_hiSingle = single;
        }
    }
    unsigned char operator()(double v) const {
        if (!std::isfinite(v)) return 0;
        if (!(m_hi > m_lo)) return 128;
        // Halved first so that no difference of finite values overflows.
        double t = std::clamp(Fraction(v, m_lo, m_hi), 0.0, 1.0);
        if (m_scale == "sqrt") t = std::sqrt(t);
        if (m_scale == "log") t = std::log10(1 + 999 * t) / 3;
        return static_cast<unsigned char>(std::clamp(std::round(t * 255.0), 0.0, 255.0));
    }
    // "lo .. hi (scale)", each bound printed as the type it came from.
    std::string Text() const {
        return Bound(m_lo, m_loSingle) + " .. " + Bound(m_hi, m_hiSingle) + " (" + m_scale + ")";
    }

private:
    static std::string Bound(double v, bool single) {
        return single ? FormatSingle(static_cast<float>(v)) : FormatNumber(v);
    }

    std::string m_scale;
    double m_lo = std::numeric_limits<double>::infinity();
    double m_hi = -std::numeric_limits<double>::infinity();
    bool m_loSingle = false;
    bool m_hiSingle = false;
};

bool IsSingle(dtyp_cDataType type) { return type.Type() == dtyp_float32; }

void WriteBitmap(ExportOptions const& options, std::string const& input, arr_c2DNumberArray<unsigned char> const& image) {
    bstr_cMemory_ostream bytes;
    if (!dbrw_WriteFile(bytes, image)) Fail(options.bmp, "image too large for a bitmap file");
    WriteOutputFile(options.bmp, bytes.Bytes().data(), bytes.Bytes().size(), {input});
}

bool FinitePositions(darr_c1DArray const& s) {
    cal_c1DArrayCal const& cal = s.Cal();
    int const n = s.NumIndices();
    return n > 0 && std::isfinite(cal.DeltaX()) && std::isfinite(cal.PositionX(0)) && std::isfinite(cal.PositionX(n - 1));
}

// Every spectrum of the series as one row, the oldest on top, lined up by
// position: a pixel column is one position interval, the same in every row.
// A point's cell reaches from its position to the next point's, as the
// library's ranges (and `import --help`'s picture) place it: the position
// is the cell's left edge (its right edge for a negative step).
// Two passes over the series keep one element in memory at a time.
void ExportSpectraBitmap(dtsr_c1DArrayFileSeries const& series, std::string const& input, ExportOptions const& options,
                         std::ostream& out) {
    int const written = series.NextWriteIndex();
    if (written == 0) Fail(input, "the series holds no elements to draw");
    GreyScale scale(options.scale);
    double lo = std::numeric_limits<double>::infinity(), hi = -lo, step = lo;
    int skipped = 0;
    for (int k = 0; k < written; ++k) {
        darr_c1DArray const s = series.Data(k);
        if (!FinitePositions(s)) {
            ++skipped;
            continue;
        }
        cal_c1DArrayCal const& cal = s.Cal();
        lo = std::min(lo, std::min(cal.PositionX(0), cal.PositionX(s.NumIndices() - 1)) + std::min(0.0, cal.DeltaX()));
        hi = std::max(hi, std::max(cal.PositionX(0), cal.PositionX(s.NumIndices() - 1)) + std::max(0.0, cal.DeltaX()));
        if (cal.DeltaX() != 0) step = std::min(step, std::abs(cal.DeltaX()));
        bool const single = IsSingle(s.DataType());
        for (int i = 0; i < s.NumIndices(); ++i) scale.Add(s.Value(i).Value(), single);
    }
    if (!std::isfinite(lo)) Fail(input, "the series' elements are empty or have no finite positions");
    if (!std::isfinite(step)) step = 1;
    if (!(hi > lo)) hi = lo + step;
    double const span = hi * 0.5 - lo * 0.5;  // half the span: no overflow
    double const wanted = std::round(span / step * 2 * (1 + 1e-12));
    int const columns = static_cast<int>(std::clamp(std::isfinite(wanted) ? wanted : kMaxImageSide * 1.0, 1.0,
                                                    static_cast<double>(kMaxImageSide)));
    int const drawn = written - skipped;
    int const rows = std::min(drawn, kMaxImageSide);

    arr_c2DNumberArray<unsigned char> image(columns, rows);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) image.SetValue(x, y, 0);
    std::vector<double> sum(static_cast<std::size_t>(columns));
    std::vector<int> count(static_cast<std::size_t>(columns));
    int row = -1, at = 0;
    auto const flush = [&] {
        if (row < 0) return;
        for (int x = 0; x < columns; ++x) {
            auto const c = static_cast<std::size_t>(x);
            if (count[c] > 0) image.SetValue(x, row, scale(sum[c] / count[c]));
        }
        std::fill(sum.begin(), sum.end(), 0.0);
        std::fill(count.begin(), count.end(), 0);
    };
    auto const column = [&](double position) { return Fraction(position, lo, hi) * columns; };
    for (int k = 0; k < written; ++k) {
        darr_c1DArray const s = series.Data(k);
        if (!FinitePositions(s)) continue;
        int const r = static_cast<int>(static_cast<long long>(at++) * rows / drawn);
        if (r != row) {
            flush();
            row = r;
        }
        cal_c1DArrayCal const& cal = s.Cal();
        double const below = std::min(0.0, cal.DeltaX()), above = std::max(0.0, cal.DeltaX());
        for (int i = 0; i < s.NumIndices(); ++i) {
            double const v = s.Value(i).Value();
            if (!std::isfinite(v)) continue;
            double const p = cal.PositionX(i);
            int const c0 = std::clamp(static_cast<int>(std::floor(column(p + below) + 1e-6)), 0, columns - 1);
            int const c1 = std::clamp(static_cast<int>(std::ceil(column(p + above) - 1e-6)) - 1, c0, columns - 1);
            for (int c = c0; c <= c1; ++c) {
                sum[static_cast<std::size_t>(c)] += v;
                ++count[static_cast<std::size_t>(c)];
            }
        }
    }
    flush();
    WriteBitmap(options, input, image);
    out << "wrote " << Printable(options.bmp) << ": " << columns << " x " << rows << " pixels, "
        << (rows == drawn ? "one row per spectrum" : std::to_string(drawn) + " spectra averaged into rows")
        << ", columns at positions " << FormatNumber(lo) << " .. " << FormatNumber(hi) << ", grey 0 .. 255 = "
        << scale.Text();
    if (skipped > 0) out << "; " << skipped << " elements without finite positions left out";
    out << "\n";
}

void ExportImageBitmap(darr_c2DArray const& element, std::string const& input, ExportOptions const& options,
                       std::ostream& out) {
    int const nx = element.NumIndicesX(), ny = element.NumIndicesY();
    if (nx == 0 || ny == 0) Fail(input, "element " + std::to_string(options.element) + " is empty");
    if (nx > kMaxImageSide || ny > kMaxImageSide) {
        Fail(input, "element " + std::to_string(options.element) + " is " + std::to_string(nx) + " x " +
                        std::to_string(ny) + ", larger than a bitmap may be (" + std::to_string(kMaxImageSide) +
                        " pixels a side)");
    }
    GreyScale scale(options.scale);
    bool const single = IsSingle(element.DataType());
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) scale.Add(element.Value(x, y).Value(), single);
    arr_c2DNumberArray<unsigned char> image(nx, ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) image.SetValue(x, y, scale(element.Value(x, y).Value()));
    WriteBitmap(options, input, image);
    out << "wrote " << Printable(options.bmp) << ": " << nx << " x " << ny << " pixels, grey 0 .. 255 = "
        << scale.Text() << "\n";
}

template <class Series>
void CheckElement(Series const& series, std::string const& input, ExportOptions const& options) {
    if (!series.bHasData(options.element)) {
        Fail(input, "no element " + std::to_string(options.element) + " (the series holds " +
                        std::to_string(series.NextWriteIndex()) + " elements)");
    }
}

// `names`: each curve as messages name it ("the spectrum", "element 3").
void ExportSvg(std::vector<Curve> const& curves, std::string const& input, std::vector<std::string> const& names,
               std::string const& title, ExportOptions const& options, std::ostream& out) {
    for (std::size_t k = 0; k < curves.size(); ++k) {
        if (curves[k].spectrum.NumIndices() == 0) Fail(input, "nothing to plot: " + names[k] + " is empty");
        CheckPositions(curves[k].spectrum, ShownName(input) + (curves.size() > 1 ? ", " + names[k] : ""));
    }
    // The plotted positions (the first curve's: an overlay's curves share them).
    darr_c1DArray const& first = curves.front().spectrum;
    cal_c1DArrayCal const& cal = first.Cal();
    int const n = first.NumIndices();
    double const lo = std::min(cal.PositionX(0), cal.PositionX(n - 1));
    double const hi = std::max(cal.PositionX(0), cal.PositionX(n - 1));
    std::string const span = FormatPosition(cal, 0) + " .. " + FormatPosition(cal, n - 1);
    // An overlay compares like with like: every curve spans the same
    // positions, to a millionth of a step (as `import` compares elements).
    for (std::size_t k = 1; k < curves.size(); ++k) {
        cal_c1DArrayCal const& c = curves[k].spectrum.Cal();
        int const m = curves[k].spectrum.NumIndices();
        double const tolerance = 1e-6 * std::max(std::abs(cal.DeltaX()), std::abs(c.DeltaX()));
        double const kLo = std::min(c.PositionX(0), c.PositionX(m - 1));
        double const kHi = std::max(c.PositionX(0), c.PositionX(m - 1));
        if (!(std::abs(kLo - lo) <= tolerance && std::abs(kHi - hi) <= tolerance)) {
            Fail(input, "cannot overlay " + names[k] + " (positions " + FormatPosition(c, 0) + " .. " +
                            FormatPosition(c, m - 1) + ") on " + names[0] + " (positions " + span +
                            "): an overlay needs spectra of the same position range; plot them one by one with "
                            "--element");
        }
    }
    if (options.select) {
        // The x axis spans the positions: a selection beyond them shades
        // nothing, which is said rather than drawn.
        if (options.select->end < lo || options.select->start > hi) {
            Fail(input, "the selection " + FormatNumber(options.select->start) + ":" +
                            FormatNumber(options.select->end) + " lies outside the plotted positions (" + span + ")");
        }
    }
    bool finite = false;
    for (Curve const& c : curves) {
        for (int i = 0; i < c.spectrum.NumIndices() && !finite; ++i) finite = std::isfinite(c.spectrum.Value(i).Value());
    }
    std::string const svg = PlotSvg(curves, options, title);
    WriteOutputFile(options.svg, svg.data(), svg.size(), {input});
    out << "wrote " << Printable(options.svg) << ": plot of " << Printable(title)
        << (finite ? "" : " (no finite values: an empty plot)") << "\n";
}

void ExportSvg(darr_c1DArray const& spectrum, std::string const& input, std::string const& title,
               ExportOptions const& options, std::ostream& out) {
    ExportSvg({Curve{spectrum, {}}}, input, {"the spectrum"}, title, options, out);
}

// Elements A:B of a series of spectra in one plot, each labelled with its
// number and tag time (and position, for position tags).
void ExportOverlay(dtsr_c1DArrayFileSeries const& series, std::string const& input, std::string const& title,
                   ExportOptions const& options, std::ostream& out) {
    int const written = series.NextWriteIndex();
    auto const [first, end] = options.elements->Pick(written);
    if (first >= end) {
        Fail(input, options.elements->PicksNone(written));
    }
    if (end - first > kMaxCurves) {
        Fail(input, "--elements " + options.elements->Text() + " picks " + std::to_string(end - first) +
                        " elements; one plot holds at most " + std::to_string(kMaxCurves) +
                        " curves that can still be told apart (export --bmp shows a whole series)");
    }
    std::unique_ptr<dtsr_cDataTag> tag;
    if (series.TagTypeID() == obty_DataTagType) tag = std::make_unique<dtsr_cDataTag>(0);
    if (series.TagTypeID() == obty_2DPositionType) tag = std::make_unique<dtsr_c2DPosition>(0, 0, 0);
    std::vector<Curve> curves;
    std::vector<std::string> names;
    for (int k = first; k < end; ++k) {
        if (!series.bHasData(k)) Fail(input, "no element " + std::to_string(k));
        Curve c{series.Data(k), "element " + std::to_string(k)};
        if (tag) {
            series.GetTag(k, *tag);
            c.label += ", " + FormatTime(tag->Time());
            if (auto const* p = dynamic_cast<dtsr_c2DPosition const*>(tag.get())) {
                c.label += " at (" + FormatNumber(p->X()) + ", " + FormatNumber(p->Y()) + ")";
            }
        }
        names.push_back("element " + std::to_string(k));
        curves.push_back(std::move(c));
    }
    ExportSvg(curves, input, names, title, options, out);
}

// The file's own name (without its folders) for titles.
std::string TitleName(std::string const& input) {
    std::string const shown = ShownName(input);
    if (shown != input) return shown;
    std::string const name = path_ToUtf8(path_FromUtf8(input).filename());
    return name.empty() ? input : name;
}

}  // namespace

int RunExport(ExportOptions const& options, std::ostream& out) {
#if defined(DATASTORAGE_HDF5)
    if (!options.hdf5.empty()) return RunExportHdf5(options, out);
#endif
    std::string const input = ResolveInput(options.input);
    // Refused before anything is read or written.
    if (!options.svg.empty()) RefuseInputAsOutput(options.svg, {input});
    if (!options.bmp.empty()) RefuseInputAsOutput(options.bmp, {input});
    FileKind const kind = DetectKind(input);
    if (options.elements && (options.svg.empty() || !options.bmp.empty())) {
        UsageFail("--elements draws several spectra of a series in one plot: give it with --svg alone");
    }
    if (options.elements && kind != FileKind::SeriesFile) {
        UsageFail("--elements applies to series files; " + ShownName(input) + " is a " + KindName(kind));
    }
    if (kind == FileKind::Text) {
        if (!options.bmp.empty()) UsageFail("--bmp needs a series file; " + ShownName(input) + " is a spectrum");
        ExportSvg(ReadTextSpectrum(input, ReaderOptions(options.text)).spectrum, input, TitleName(input), options, out);
        return kExitOk;
    }
    if (kind != FileKind::SeriesFile) {
        Fail(input, std::string("cannot export a ") + KindName(kind) + " (give a series file or an ASCII column file)");
    }
    SeriesHeader header;
    if (!ReadSeriesHeader(input, header)) Fail(input, "truncated series file header");
    if (header.dataType == darr_c2DArray::DataTypeID()) {
        if (!options.svg.empty()) {
            UsageFail(std::string(options.elements ? "--elements --svg overlays" : "--svg plots") + " spectra; " +
                      ShownName(input) + " is a series of images");
        }
        auto series = OpenImageSeries(input);
        CheckElement(*series, input, options);
        ExportImageBitmap(series->Data(options.element), input, options, out);
        return kExitOk;
    }
    auto series = OpenSpectrumSeries(input);
    if (options.elements) {
        ExportOverlay(*series, input, TitleName(input) + ", elements " + options.elements->Text(), options, out);
    } else if (!options.svg.empty()) {
        CheckElement(*series, input, options);
        ExportSvg(series->Data(options.element), input,
                  TitleName(input) + ", element " + std::to_string(options.element), options, out);
    }
    if (!options.bmp.empty()) ExportSpectraBitmap(*series, input, options, out);
    return kExitOk;
}

}  // namespace dstool
