// dstool dump: values as columns of text. Spectra give "position<TAB>value"
// lines, plain 1D arrays "index<TAB>value", images one line per row.
// Complex values take two columns (real, imaginary). Lines starting with '#'
// say what follows.
#include <iostream>

#include "commands.h"
#include "filekind.h"
#include "fileread.h"
#include "seriesopen.h"
#include "textformat.h"
#include "toolerror.h"

namespace dstool {

namespace {

void DumpSpectrum(darr_c1DArray const& spectrum, std::ostream& out) {
    out << "# " << DescribeSpectrum(spectrum) << "\n# position\t"
        << (spectrum.IsComplex() ? "real\timaginary" : "value") << "\n";
    cal_c1DArrayCal const& cal = spectrum.Cal();
    for (int i = 0; i < spectrum.NumIndices(); ++i) {
        out << FormatPosition(cal, i) << '\t' << FormatArrayElement(spectrum, i) << '\n';
    }
}

void DumpArray(parr_c1DNumberArray const& array, std::ostream& out) {
    out << "# " << DataTypeName(array.DataType()) << ", " << array.NumIndices() << " elements\n# index\t"
        << (array.IsComplex() ? "real\timaginary" : "value") << "\n";
    for (int i = 0; i < array.NumIndices(); ++i) out << i << '\t' << FormatArrayElement(array, i) << '\n';
}

void DumpImage(parr_c2DNumberArray const& image, std::ostream& out) {
    out << "# " << DataTypeName(image.DataType()) << ", " << image.NumIndicesX() << " x " << image.NumIndicesY()
        << " elements, one line per row (y), columns x\n";
    for (int y = 0; y < image.NumIndicesY(); ++y) {
        for (int x = 0; x < image.NumIndicesX(); ++x) {
            if (x > 0) out << '\t';
            out << FormatArrayElement(image, x, y);
        }
        out << '\n';
    }
}

void DumpBitmap(arr_c2DNumberArray<unsigned char> const& image, std::ostream& out) {
    out << "# bitmap, " << image.NumX() << " x " << image.NumY() << " pixels, one line per row (top first)\n";
    for (int y = 0; y < image.NumY(); ++y) {
        for (int x = 0; x < image.NumX(); ++x) {
            if (x > 0) out << '\t';
            out << static_cast<int>(image(x, y));
        }
        out << '\n';
    }
}

template <class Series>
void CheckElement(Series const& series, std::string const& path, int k) {
    if (!series.bHasData(k)) {
        Fail(path, "no element " + std::to_string(k) + " (the series holds " +
                       std::to_string(series.NextWriteIndex()) + " elements)");
    }
}

void DumpSeries(std::string const& path, int k, std::ostream& out) {
    SeriesHeader header;
    if (!ReadSeriesHeader(path, header)) Fail(path, "truncated series file header");
    if (header.dataType == darr_c2DArray::DataTypeID()) {
        auto series = OpenImageSeries(path);
        CheckElement(*series, path, k);
        out << "# element " << k << "\n";
        DumpImage(series->Data(k), out);
        return;
    }
    auto series = OpenSpectrumSeries(path);
    CheckElement(*series, path, k);
    out << "# element " << k << "\n";
    DumpSpectrum(series->Data(k), out);
}

}  // namespace

int RunDump(DumpOptions const& options, std::ostream& out) {
    std::string const& path = options.file;
    FileKind const kind = DetectKind(path);
    if (options.element && kind != FileKind::SeriesFile) {
        UsageFail("--element applies to series files; " + path + " is a " + KindName(kind));
    }
    switch (kind) {
    case FileKind::SeriesFile: DumpSeries(path, options.element.value_or(0), out); return kExitOk;
    case FileKind::AsciiOneColumn:
    case FileKind::AsciiTwoColumn: DumpSpectrum(ReadSpectrumText(path), out); return kExitOk;
    case FileKind::Unknown:
        Fail(path, "not a file dstool knows (no series file, byte-form array, bitmap or ASCII column file)");
    default: break;
    }
    std::vector<unsigned char> const bytes = ReadFileBytes(path);
    bstr_cMemory_istream in(bytes.data(), bytes.size());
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
    return kExitOk;
}

}  // namespace dstool
