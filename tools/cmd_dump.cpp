// dstool dump: values as columns of text, in one of three shapes.
//
//   tsv   Spectra give "position<TAB>value" lines, plain 1D arrays
//         "index<TAB>value", images one line per row; lines starting with
//         '#' say what follows.
//   csv   One table with a header row: position,value (index,value for 1D
//         arrays, y,x,value for images, one line per pixel); a series adds a
//         leading element column.
//   json  An array of one object per element (a file that is no series: one
//         object), its values in arrays; JSON has no NaN or infinities, so
//         they are written as the strings "NaN", "Infinity", "-Infinity".
//
// Complex values take two columns, real and imaginary ("real" and
// "imaginary" arrays in JSON). Every number is the tool's shortest
// round-trip text (textformat.h).
#include <iostream>
#include <string>
#include <string_view>
#include <tuple>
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

enum class Format { Tsv, Csv, Json };

// A formatted number (textformat.h) as a JSON value: the number itself, or
// a string for values JSON has no number for.
std::string JsonField(std::string_view text) {
    std::string_view const magnitude = !text.empty() && text[0] == '-' ? text.substr(1) : text;
    if (magnitude.substr(0, 3) == "nan") return "\"NaN\"";
    if (magnitude.substr(0, 3) == "inf") return text[0] == '-' ? "\"-Infinity\"" : "\"Infinity\"";
    return std::string(text);
}

// Where one element's values go: the shape chosen, and for a series the
// element's number.
class Sink {
public:
    Sink(Format format, std::ostream& out) : m_format(format), m_out(out) {}

    // A series: each element's values carry its number.
    void Series() { m_series = true; }
    void Element(int k) { m_element = k; }

    // One element: its description (tsv's '#' lines, json's keys), the
    // names of its columns, then one row per value.
    void Begin(std::string const& description, std::string const& jsonHead, std::vector<std::string> columns) {
        m_columns = std::move(columns);
        switch (m_format) {
        case Format::Tsv:
            if (m_objects++ > 0) m_out << '\n';
            if (m_series) m_out << "# element " << m_element << "\n";
            m_out << "# " << description << "\n";
            if (!m_columns.empty()) m_out << "# " << Joined('\t') << "\n";
            break;
        case Format::Csv:
            if (m_objects++ == 0) m_out << (m_series ? "element," : "") << Joined(',') << "\n";
            break;
        case Format::Json:
            m_out << (m_objects++ == 0 ? "[\n" : ",\n") << "{";
            if (m_series) m_out << "\"element\": " << m_element << ", ";
            m_out << jsonHead;
            m_lists.assign(m_columns.size(), std::string());
            break;
        }
    }
    // A row of formatted numbers (a complex value is "real<TAB>imaginary").
    // `jsonBreak`: in JSON, the row starts a new inner list (an image row).
    void Row(std::vector<std::string> const& fields, bool jsonBreak = false) {
        switch (m_format) {
        case Format::Tsv:
        case Format::Csv: {
            char const sep = m_format == Format::Tsv ? '\t' : ',';
            if (m_format == Format::Csv && m_series) m_out << m_element << sep;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (i > 0) m_out << sep;
                if (sep == '\t') {
                    m_out << fields[i];
                } else {
                    for (char c : fields[i]) m_out << (c == '\t' ? sep : c);
                }
            }
            m_out << '\n';
            break;
        }
        case Format::Json: {
            std::size_t column = 0;
            for (std::string const& f : fields) {
                std::size_t from = 0;
                for (;;) {
                    std::size_t const tab = f.find('\t', from);
                    std::string& list = m_lists[column++];
                    if (jsonBreak) list += list.empty() ? "[" : "], [";
                    else if (!list.empty() && list.back() != '[') list += ", ";
                    list += JsonField(std::string_view(f).substr(from, tab == std::string::npos ? tab : tab - from));
                    if (tab == std::string::npos) break;
                    from = tab + 1;
                }
            }
            break;
        }
        }
    }
    void End(bool nested) {
        if (m_format == Format::Json) {
            for (std::size_t i = 0; i < m_columns.size(); ++i) {
                std::string const& list = m_lists[i];
                m_out << (i == 0 ? "" : ", ") << "\"" << m_columns[i] << "\": ["
                      << (nested && !list.empty() ? list + "]" : list) << "]";
            }
            m_out << "}";
        }
        // Stop early when nobody reads the output any more.
        if (!m_out) CheckOutput(m_out);
    }
    void Finish() {
        if (m_format == Format::Json) m_out << (m_objects == 0 ? "[" : "\n") << "]\n";
    }
    Format Shape() const { return m_format; }

private:
    std::string Joined(char sep) const {
        std::string text;
        for (auto const& c : m_columns) text += (text.empty() ? "" : std::string(1, sep)) + c;
        return text;
    }

    Format m_format;
    std::ostream& m_out;
    bool m_series = false;
    int m_element = 0;
    int m_objects = 0;
    std::vector<std::string> m_columns;
    std::vector<std::string> m_lists;  // json: each column's values so far
};

std::vector<std::string> ValueColumns(bool complex, std::vector<std::string> columns) {
    if (complex) {
        columns.push_back("real");
        columns.push_back("imaginary");
    } else {
        columns.push_back("value");
    }
    return columns;
}

std::string JsonType(dtyp_cDataType type) { return "\"type\": \"" + DataTypeName(type) + "\", "; }

void DumpSpectrum(darr_c1DArray const& spectrum, Sink& sink) {
    cal_c1DArrayCal const& cal = spectrum.Cal();
    sink.Begin(DescribeSpectrum(spectrum),
               JsonType(spectrum.DataType()) + "\"points\": " + std::to_string(spectrum.NumIndices()) + ", ",
               ValueColumns(spectrum.IsComplex(), {"position"}));
    for (int i = 0; i < spectrum.NumIndices(); ++i) sink.Row({FormatPosition(cal, i), FormatArrayElement(spectrum, i)});
    sink.End(false);
}

void DumpArray(parr_c1DNumberArray const& array, Sink& sink) {
    bool const json = sink.Shape() == Format::Json;
    sink.Begin(DataTypeName(array.DataType()) + ", " + std::to_string(array.NumIndices()) + " elements",
               JsonType(array.DataType()) + "\"points\": " + std::to_string(array.NumIndices()) + ", ",
               ValueColumns(array.IsComplex(), json ? std::vector<std::string>{} : std::vector<std::string>{"index"}));
    for (int i = 0; i < array.NumIndices(); ++i) {
        if (json) sink.Row({FormatArrayElement(array, i)});
        else sink.Row({std::to_string(i), FormatArrayElement(array, i)});
    }
    sink.End(false);
}

// An image: tsv one line per row (y), csv one line per pixel, json a list
// of rows.
template <class Pixel>
void DumpPixels(std::string const& description, dtyp_cDataType type, bool complex, int nx, int ny, Pixel pixel,
                Sink& sink) {
    Format const format = sink.Shape();
    std::string const head = JsonType(type) + "\"nx\": " + std::to_string(nx) + ", \"ny\": " + std::to_string(ny) + ", ";
    sink.Begin(description, head,
               format == Format::Csv ? ValueColumns(complex, {"y", "x"})
               : format == Format::Json ? ValueColumns(complex, {})
                                        : std::vector<std::string>{});
    std::vector<std::string> row;
    for (int y = 0; y < ny; ++y) {
        if (format == Format::Csv) {
            for (int x = 0; x < nx; ++x) sink.Row({std::to_string(y), std::to_string(x), pixel(x, y)});
            continue;
        }
        row.clear();
        for (int x = 0; x < nx; ++x) row.push_back(pixel(x, y));
        if (format == Format::Tsv) {
            sink.Row(row);
        } else {
            for (int x = 0; x < nx; ++x) sink.Row({row[static_cast<std::size_t>(x)]}, x == 0);
        }
    }
    sink.End(ny > 0);
}

void DumpImage(parr_c2DNumberArray const& image, Sink& sink) {
    DumpPixels(DataTypeName(image.DataType()) + ", " + std::to_string(image.NumIndicesX()) + " x " +
                   std::to_string(image.NumIndicesY()) + " elements, one line per row (y), columns x",
               image.DataType(), image.DataType().IsComplex(), image.NumIndicesX(), image.NumIndicesY(),
               [&image](int x, int y) { return FormatArrayElement(image, x, y); }, sink);
}

void DumpBitmap(arr_c2DNumberArray<unsigned char> const& image, Sink& sink) {
    DumpPixels("bitmap, " + std::to_string(image.NumX()) + " x " + std::to_string(image.NumY()) +
                   " pixels, one line per row (top first)",
               dtyp_cDataType(dtyp_ubin8), false, image.NumX(), image.NumY(),
               [&image](int x, int y) { return std::to_string(static_cast<int>(image(x, y))); }, sink);
}

std::string NoElement(int k, int written) {
    return "no element " + std::to_string(k) + " (the series holds " + std::to_string(written) +
           (written == 1 ? " element)" : " elements)");
}

// Elements [first, end) of the series.
template <class Series, class DumpOne>
void DumpElements(Series const& series, std::string const& path, int first, int end, DumpOne dumpOne, Sink& sink) {
    int const written = series.NextWriteIndex();
    if (first >= written || !series.bHasData(first)) Fail(path, NoElement(first, written));
    if (end > written) Fail(path, NoElement(end - 1, written));
    sink.Series();
    for (int k = first; k < end; ++k) {
        sink.Element(k);
        dumpOne(series.Data(k), sink);
    }
}

void DumpSeries(std::string const& path, DumpOptions const& options, Sink& sink) {
    SeriesHeader header;
    if (!ReadSeriesHeader(path, header)) Fail(path, "truncated series file header");
    int first = options.element.value_or(0), end = first + 1;
    auto const range = [&](auto const& series) {
        int const written = series.NextWriteIndex();
        if (options.all) {
            if (written == 0) Fail(path, "the series holds no elements");
            first = 0;
            end = written;
        } else if (options.elements) {
            std::tie(first, end) = options.elements->Pick(written);
            if (first >= end) {
                Fail(path, options.elements->PicksNone(written));
            }
        }
    };
    if (header.dataType == darr_c2DArray::DataTypeID()) {
        auto series = OpenImageSeries(path);
        range(*series);
        DumpElements(*series, path, first, end, [](darr_c2DArray const& a, Sink& o) { DumpImage(a, o); }, sink);
        return;
    }
    auto series = OpenSpectrumSeries(path);
    range(*series);
    DumpElements(*series, path, first, end, [](darr_c1DArray const& a, Sink& o) { DumpSpectrum(a, o); }, sink);
}

void DumpFile(DumpOptions const& options, Sink& out) {
    std::string const path = ResolveInput(options.file);
    FileKind const kind = DetectKind(path);
    if ((options.element || options.all || options.elements) && kind != FileKind::SeriesFile) {
        UsageFail("--element, --elements and --all apply to series files; " + ShownName(path) + " is a " + KindName(kind));
    }
    switch (kind) {
    case FileKind::SeriesFile: DumpSeries(path, options, out); return;
    case FileKind::Text: DumpSpectrum(ReadTextSpectrum(path, ReaderOptions(options.text)).spectrum, out); return;
    case FileKind::Unknown:
        Fail(path, "not a file dstool knows (no series file, byte-form array, bitmap or ASCII column file)");
    default: break;
    }
    FileInput in(path);
    switch (kind) {
    case FileKind::CalArray1D: {
        darr_c1DArray a;
        if (!a.Read(in)) Fail(path, "damaged spectrum");
        DumpSpectrum(a, out);
        break;
    }
    case FileKind::ByteArray1D: {
        parr_c1DNumberArray a;
        if (!a.Read(in)) Fail(path, "damaged 1D number array");
        DumpArray(a, out);
        break;
    }
    case FileKind::CalArray2D: {
        darr_c2DArray a;
        if (!a.Read(in)) Fail(path, "damaged image");
        DumpImage(a, out);
        break;
    }
    case FileKind::ByteArray2D: {
        parr_c2DNumberArray a;
        if (!a.Read(in)) Fail(path, "damaged 2D number array");
        DumpImage(a, out);
        break;
    }
    case FileKind::Bitmap: {
        arr_c2DNumberArray<unsigned char> image;
        if (!dbrw_ReadFile(in, image)) Fail(path, "damaged bitmap");
        DumpBitmap(image, out);
        break;
    }
    default: break;
    }
}

}  // namespace

int RunDump(DumpOptions const& options, std::ostream& out) {
    Sink sink(options.format == "csv" ? Format::Csv : options.format == "json" ? Format::Json : Format::Tsv, out);
    DumpFile(options, sink);
    sink.Finish();
    return kExitOk;
}

}  // namespace dstool
