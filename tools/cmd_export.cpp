// dstool export: a spectrum as an SVG plot (axes in the calibration's
// positions, the selection shaded), and a series of spectra (or one image of
// a series of images) as an 8-bit grey-level bitmap.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "commands.h"
#include "filekind.h"
#include "fileread.h"
#include "seriesopen.h"
#include "textformat.h"
#include "toolerror.h"

namespace dstool {

namespace {

// ---- writing files ------------------------------------------------------

void WriteWholeFile(std::string const& path, void const* data, std::size_t size) {
    std::ofstream out(path_FromUtf8(path), std::ios::binary | std::ios::trunc);
    if (!out) Fail(path, "cannot be opened for writing");
    out.write(static_cast<char const*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) Fail(path, "write error");
}

// ---- the plot -----------------------------------------------------------

struct Axis {
    double lo = 0;
    double hi = 1;
    double step = 1;  // between ticks
    int ticks = 1;    // tick i sits at lo + i * step, for i = 0 .. ticks

    double Tick(int i) const { return i == 0 ? lo : i == ticks ? hi : lo + i * step; }
    // Where v lies between lo (0) and hi (1); halved first so that no
    // difference of finite values overflows.
    double Fraction(double v) const { return (v * 0.5 - lo * 0.5) / (hi * 0.5 - lo * 0.5); }
};

// Ticks at 1, 2 or 5 times a power of ten, about `count` of them over
// [lo, hi]; the axis is widened to whole ticks.
Axis NiceAxis(double lo, double hi, int count) {
    if (!(hi > lo)) {
        double const pad = lo == 0 ? 1 : std::abs(lo) * 0.1;
        lo -= pad;
        hi += pad;
    }
    double const raw = (hi - lo) / count;
    if (!std::isfinite(raw) || !(raw > 0)) {
        // A range beyond double arithmetic: one tick at each end.
        Axis axis;
        axis.lo = std::isfinite(lo) ? lo : -std::numeric_limits<double>::max();
        axis.hi = std::isfinite(hi) ? hi : std::numeric_limits<double>::max();
        axis.step = axis.hi - axis.lo;
        return axis;
    }
    double const power = std::pow(10.0, std::floor(std::log10(raw)));
    double const fraction = raw / power;
    double const nice = fraction <= 1 ? 1 : fraction <= 2 ? 2 : fraction <= 5 ? 5 : 10;
    Axis axis;
    axis.step = nice * power;
    axis.lo = std::floor(lo / axis.step) * axis.step;
    axis.hi = std::ceil(hi / axis.step) * axis.step;
    if (!(axis.hi > axis.lo)) {
        // Values so large that the step vanishes beside them.
        axis.lo = lo;
        axis.hi = hi;
        axis.step = hi - lo;
    }
    axis.ticks = static_cast<int>(std::clamp(std::round((axis.hi - axis.lo) / axis.step), 1.0, 50.0));
    return axis;
}

std::string Fixed(double v) {
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(2);
    s << v;
    return s.str();
}

// A tick label: the tick rounded to the tick step's decimals.
std::string TickLabel(double v, double step) {
    if (!(std::isfinite(step) && step > 0)) return FormatNumber(v);
    if (std::abs(v) < step * 1e-9) v = 0;
    double const digits = -std::floor(std::log10(step) + 1e-9);
    int const decimals = static_cast<int>(std::clamp(digits, 0.0, 15.0));
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(decimals);
    s << v;
    return s.str();
}

std::string Escape(std::string const& text) {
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

std::string PlotSvg(darr_c1DArray const& spectrum, ExportOptions const& options, std::string const& title) {
    constexpr double width = 800, height = 450, left = 80, right = 24, top = 40, bottom = 60;
    constexpr double plotW = width - left - right, plotH = height - top - bottom;
    int const n = spectrum.NumIndices();
    cal_c1DArrayCal const& cal = spectrum.Cal();

    double xMin = std::numeric_limits<double>::infinity(), xMax = -xMin;
    double yMin = xMin, yMax = -xMin;
    for (int i = 0; i < n; ++i) {
        double const x = cal.PositionX(i), y = spectrum.Value(i).Value();
        xMin = std::min(xMin, x);
        xMax = std::max(xMax, x);
        if (std::isfinite(y)) {
            yMin = std::min(yMin, y);
            yMax = std::max(yMax, y);
        }
    }
    if (!std::isfinite(yMin)) yMin = yMax = 0;
    yMin = std::min(yMin, 0.0);  // spectra are read from zero
    Axis const ax = NiceAxis(xMin, xMax, 8);
    Axis const ay = NiceAxis(yMin, yMax, 5);
    auto px = [&](double x) { return left + ax.Fraction(x) * plotW; };
    auto py = [&](double y) { return top + plotH - ay.Fraction(y) * plotH; };

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<title>" << Escape(title) << "</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << width / 2 << "\" y=\"24\" text-anchor=\"middle\" font-size=\"14\">" << Escape(title)
        << "</text>\n";

    if (options.select) {
        double const x0 = std::clamp(px(options.select->start), left, left + plotW);
        double const x1 = std::clamp(px(options.select->end), left, left + plotW);
        svg << "<rect class=\"selection\" x=\"" << Fixed(x0) << "\" y=\"" << top << "\" width=\"" << Fixed(x1 - x0)
            << "\" height=\"" << plotH << "\" fill=\"#ffd54f\" fill-opacity=\"0.4\"><title>selection "
            << FormatNumber(options.select->start) << " .. " << FormatNumber(options.select->end)
            << "</title></rect>\n";
    }

    // Axes with ticks and labels.
    svg << "<g class=\"axis x\" stroke=\"black\">\n"
        << "<line x1=\"" << left << "\" y1=\"" << top + plotH << "\" x2=\"" << left + plotW << "\" y2=\"" << top + plotH
        << "\"/>\n";
    for (int i = 0; i <= ax.ticks; ++i) {
        double const t = ax.Tick(i);
        svg << "<line x1=\"" << Fixed(px(t)) << "\" y1=\"" << top + plotH << "\" x2=\"" << Fixed(px(t))
            << "\" y2=\"" << top + plotH + 5 << "\"/><text stroke=\"none\" x=\"" << Fixed(px(t)) << "\" y=\""
            << top + plotH + 20 << "\" text-anchor=\"middle\">" << TickLabel(t, ax.step) << "</text>\n";
    }
    svg << "<text stroke=\"none\" x=\"" << left + plotW / 2 << "\" y=\"" << height - 12
        << "\" text-anchor=\"middle\">" << Escape(options.xLabel) << "</text>\n</g>\n";
    svg << "<g class=\"axis y\" stroke=\"black\">\n"
        << "<line x1=\"" << left << "\" y1=\"" << top << "\" x2=\"" << left << "\" y2=\"" << top + plotH << "\"/>\n";
    for (int i = 0; i <= ay.ticks; ++i) {
        double const t = ay.Tick(i);
        svg << "<line x1=\"" << left - 5 << "\" y1=\"" << Fixed(py(t)) << "\" x2=\"" << left << "\" y2=\""
            << Fixed(py(t)) << "\"/><text stroke=\"none\" x=\"" << left - 8 << "\" y=\"" << Fixed(py(t) + 4)
            << "\" text-anchor=\"end\">" << TickLabel(t, ay.step) << "</text>\n";
    }
    svg << "<text stroke=\"none\" transform=\"translate(18 " << top + plotH / 2
        << ") rotate(-90)\" text-anchor=\"middle\">" << Escape(options.yLabel) << "</text>\n</g>\n";

    // The data; a value that is no number breaks the line.
    svg << "<path class=\"data\" fill=\"none\" stroke=\"#1565c0\" stroke-width=\"1.5\" d=\"";
    bool pen = false;
    for (int i = 0; i < n; ++i) {
        double const y = spectrum.Value(i).Value();
        if (!std::isfinite(y)) {
            pen = false;
            continue;
        }
        svg << (pen ? " L" : (i == 0 ? "M" : " M")) << Fixed(px(cal.PositionX(i))) << ' ' << Fixed(py(y));
        pen = true;
    }
    svg << "\"/>\n</svg>\n";
    return svg.str();
}

// ---- the image ------------------------------------------------------------

// Grey levels 0..255 over the finite range of all values (no number: 0).
class GreyScale {
public:
    void Add(double v) {
        if (!std::isfinite(v)) return;
        m_lo = std::min(m_lo, v);
        m_hi = std::max(m_hi, v);
    }
    unsigned char operator()(double v) const {
        if (!std::isfinite(v)) return 0;
        if (!(m_hi > m_lo)) return 128;
        // Halved first so that no difference of finite values overflows.
        double const g = std::round((v * 0.5 - m_lo * 0.5) / (m_hi * 0.5 - m_lo * 0.5) * 255.0);
        if (!(g >= 0)) return 0;
        return static_cast<unsigned char>(std::min(g, 255.0));
    }
    double Lo() const { return m_lo; }
    double Hi() const { return m_hi; }

private:
    double m_lo = std::numeric_limits<double>::infinity();
    double m_hi = -std::numeric_limits<double>::infinity();
};

void WriteBitmap(std::string const& path, arr_c2DNumberArray<unsigned char> const& image) {
    bstr_cMemory_ostream bytes;
    if (!dbrw_WriteFile(bytes, image)) Fail(path, "image too large for a bitmap file");
    WriteWholeFile(path, bytes.Bytes().data(), bytes.Bytes().size());
}

// Every spectrum of the series as one row, the oldest on top.
void ExportSpectraBitmap(dtsr_c1DArrayFileSeries const& series, ExportOptions const& options, std::ostream& out) {
    int const rows = series.NextWriteIndex();
    if (rows == 0) Fail(options.input, "the series holds no elements to draw");
    std::vector<darr_c1DArray> spectra;
    spectra.reserve(static_cast<std::size_t>(rows));
    GreyScale scale;
    int columns = 0;
    for (int k = 0; k < rows; ++k) {
        spectra.push_back(series.Data(k));
        columns = std::max(columns, spectra.back().NumIndices());
        for (int i = 0; i < spectra.back().NumIndices(); ++i) scale.Add(spectra.back().Value(i).Value());
    }
    if (columns == 0) Fail(options.input, "the series' elements are empty");
    arr_c2DNumberArray<unsigned char> image(columns, rows);
    for (int k = 0; k < rows; ++k) {
        darr_c1DArray const& s = spectra[static_cast<std::size_t>(k)];
        for (int i = 0; i < s.NumIndices(); ++i) image.SetValue(i, k, scale(s.Value(i).Value()));
    }
    WriteBitmap(options.bmp, image);
    out << "wrote " << options.bmp << ": " << columns << " x " << rows << " pixels, one row per spectrum, grey 0 .. 255 = "
        << FormatNumber(scale.Lo()) << " .. " << FormatNumber(scale.Hi()) << "\n";
}

void ExportImageBitmap(darr_c2DArray const& element, ExportOptions const& options, std::ostream& out) {
    int const nx = element.NumIndicesX(), ny = element.NumIndicesY();
    if (nx == 0 || ny == 0) Fail(options.input, "element " + std::to_string(options.element) + " is empty");
    GreyScale scale;
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) scale.Add(element.Value(x, y).Value());
    arr_c2DNumberArray<unsigned char> image(nx, ny);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) image.SetValue(x, y, scale(element.Value(x, y).Value()));
    WriteBitmap(options.bmp, image);
    out << "wrote " << options.bmp << ": " << nx << " x " << ny << " pixels, grey 0 .. 255 = "
        << FormatNumber(scale.Lo()) << " .. " << FormatNumber(scale.Hi()) << "\n";
}

template <class Series>
void CheckElement(Series const& series, ExportOptions const& options) {
    if (!series.bHasData(options.element)) {
        Fail(options.input, "no element " + std::to_string(options.element) + " (the series holds " +
                                std::to_string(series.NextWriteIndex()) + " elements)");
    }
}

void ExportSvg(darr_c1DArray const& spectrum, std::string const& title, ExportOptions const& options,
               std::ostream& out) {
    if (spectrum.NumIndices() == 0) Fail(options.input, "nothing to plot: the spectrum is empty");
    std::string const svg = PlotSvg(spectrum, options, title);
    WriteWholeFile(options.svg, svg.data(), svg.size());
    out << "wrote " << options.svg << ": plot of " << title << "\n";
}

}  // namespace

int RunExport(ExportOptions const& options, std::ostream& out) {
    FileKind const kind = DetectKind(options.input);
    if (kind == FileKind::AsciiOneColumn || kind == FileKind::AsciiTwoColumn) {
        if (!options.bmp.empty()) UsageFail("--bmp needs a series file; " + options.input + " is a spectrum");
        ExportSvg(ReadSpectrumText(options.input), options.input, options, out);
        return kExitOk;
    }
    if (kind != FileKind::SeriesFile) {
        Fail(options.input, std::string("cannot export a ") + KindName(kind) + " (give a series file or an ASCII column file)");
    }
    SeriesHeader header;
    if (!ReadSeriesHeader(options.input, header)) Fail(options.input, "truncated series file header");
    if (header.dataType == darr_c2DArray::DataTypeID()) {
        if (!options.svg.empty()) UsageFail("--svg plots spectra; " + options.input + " is a series of images");
        auto series = OpenImageSeries(options.input);
        CheckElement(*series, options);
        ExportImageBitmap(series->Data(options.element), options, out);
        return kExitOk;
    }
    auto series = OpenSpectrumSeries(options.input);
    if (!options.svg.empty()) {
        CheckElement(*series, options);
        ExportSvg(series->Data(options.element), options.input + ", element " + std::to_string(options.element),
                  options, out);
    }
    if (!options.bmp.empty()) ExportSpectraBitmap(*series, options, out);
    return kExitOk;
}

}  // namespace dstool
