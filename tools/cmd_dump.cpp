// dstool dump: values as columns of text. Spectra give "position<TAB>value"
// lines, plain 1D arrays "index<TAB>value", images one line per row.
// Complex values take two columns (real, imaginary). Lines starting with '#'
// say what follows.
#include <iostream>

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

std::string NoElement(int k, int written) {
    return "no element " + std::to_string(k) + " (the series holds " + std::to_string(written) +
           (written == 1 ? " element)" : " elements)");
}

// Elements first..last of the series, each after a "# element k" line.
template <class Series, class DumpOne>
void DumpElements(Series const& series, std::string const& path, int first, int last, DumpOne dumpOne,
                  std::ostream& out) {
    int const written = series.NextWriteIndex();
    if (first >= written || !series.bHasData(first)) Fail(path, NoElement(first, written));
    if (last >= written) Fail(path, NoElement(last, written));
    for (int k = first; k <= last; ++k) {
        if (k > first) out << '\n';
        out << "# element " << k << "\n";
        dumpOne(series.Data(k), out);
        // Stop early when nobody reads the output any more.
        if (!out) CheckOutput(out);
    }
}

void DumpSeries(std::string const& path, DumpOptions const& options, std::ostream& out) {
    SeriesHeader header;
    if (!ReadSeriesHeader(path, header)) Fail(path, "truncated series file header");
    int first = options.element.value_or(0), last = first;
    if (options.elements) {
        first = options.elements->first;
        last = options.elements->second;
    }
    auto const range = [&](auto const& series) {
        if (options.all) {
            if (series.NextWriteIndex() == 0) Fail(path, "the series holds no elements");
            first = 0;
            last = series.NextWriteIndex() - 1;
        }
    };
    if (header.dataType == darr_c2DArray::DataTypeID()) {
        auto series = OpenImageSeries(path);
        range(*series);
        DumpElements(*series, path, first, last, [](darr_c2DArray const& a, std::ostream& o) { DumpImage(a, o); }, out);
        return;
    }
    auto series = OpenSpectrumSeries(path);
    range(*series);
    DumpElements(*series, path, first, last, [](darr_c1DArray const& a, std::ostream& o) { DumpSpectrum(a, o); }, out);
}

}  // namespace

int RunDump(DumpOptions const& options, std::ostream& out) {
    std::string const path = ResolveInput(options.file);
    FileKind const kind = DetectKind(path);
    if ((options.element || options.all || options.elements) && kind != FileKind::SeriesFile) {
        UsageFail("--element, --elements and --all apply to series files; " + ShownName(path) + " is a " + KindName(kind));
    }
    switch (kind) {
    case FileKind::SeriesFile: DumpSeries(path, options, out); return kExitOk;
    case FileKind::Text: DumpSpectrum(ReadTextSpectrum(path, ReaderOptions(options.text)).spectrum, out); return kExitOk;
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
    return kExitOk;
}

}  // namespace dstool
