// dstool info: what a file is and its summary.
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "commands.h"
#include "filekind.h"
#include "fileread.h"
#include "seriesopen.h"
#include "textformat.h"
#include "toolerror.h"

namespace dstool {

namespace {

std::string Hex(unsigned int value, int width) {
    std::ostringstream s;
    s << "0x" << std::hex << std::uppercase << std::setw(width) << std::setfill('0') << value;
    return s.str();
}

// A text in quotes, or "-" when empty.
std::string Quoted(str_cString const& text) {
    return text.StdString().empty() ? std::string("-") : "\"" + text.StdString() + "\"";
}

void PrintDimensions(dtsr_cDimensionArray const& dims, std::ostream& out) {
    out << "  dimensions:   " << dims.NumberDimensions() << "\n";
    for (int i = 0; i < dims.NumberDimensions(); ++i) {
        dtsr_cDimension const& d = dims.Dimension(i);
        cal_c1DArrayCal const& cal = d.Calibration();
        std::string const units = d.Units().StdString();
        out << "    [" << i << "] " << Quoted(d.Description()) << ": size " << d.Size() << ", position = (index - "
            << cal.CalIndexX() << ") * " << FormatNumber(cal.DeltaX()) << " + " << FormatNumber(cal.OffsetX());
        if (!units.empty()) out << " " << units;
        if (d.Size() > 0) {
            out << " (" << FormatNumber(cal.PositionX(0)) << " .. " << FormatNumber(cal.PositionX(d.Size() - 1));
            if (!units.empty()) out << " " << units;
            out << ")";
        }
        if (d.bReverseOrder()) out << ", stored in reverse order";
        out << "\n";
    }
}

// One line of the tag table: element number, grid position, time (and
// position), then what the element holds.
void PrintTagLine(int k, AnyFileSeries const& bookkeeping, dtsr_cDataTag& tag,
                  dtsr_c1DArrayFileSeries const* spectra, std::ostream& out) {
    bookkeeping.GetTag(k, tag);
    out << "    " << std::setw(6) << k << "  " << FormatTime(tag.Time());
    if (auto const* p = dynamic_cast<dtsr_c2DPosition const*>(&tag)) {
        out << "  at (" << FormatNumber(p->X()) << ", " << FormatNumber(p->Y()) << ")";
    }
    if (spectra) {
        out << "  " << DescribeSpectrum(spectra->Data(k));
    } else {
        out << "  " << bookkeeping.DataBytes(k) << " bytes";
    }
    out << "\n";
}

void InfoSeries(std::string const& path, int tagsEachEnd, std::ostream& out) {
    SeriesHeader header;
    if (!ReadSeriesHeader(path, header)) Fail(path, "truncated series file header");
    // The library checks the whole layout when it opens the file.
    std::unique_ptr<AnyFileSeries> series;
    try {
        series = std::make_unique<AnyFileSeries>(path, header.dataType);
    } catch (expt_cUserException const& e) {
        throw ToolError(e.Message().StdString());
    }
    dtsr_cDimensionArray const dims = series->Dimensions();
    std::unique_ptr<dtsr_c1DArrayFileSeries> spectra;
    if (header.dataType == darr_c1DArray::DataTypeID()) spectra = OpenSpectrumSeries(path);

    out << path << ": series file\n";
    out << "  format:       version " << Hex(header.version, 4) << ", " << std::filesystem::file_size(path_FromUtf8(path))
        << " bytes\n";
    out << "  data type:    " << Hex(header.dataType, 4) << " " << SeriesDataName(header.dataType) << "\n";
    out << "  tag type:     " << Hex(series->TagTypeID(), 4) << " " << TagTypeName(series->TagTypeID()) << "\n";
    PrintDimensions(dims, out);
    out << "  capacity:     " << series->Size() << "\n";
    out << "  written:      " << series->NextWriteIndex() << "\n";

    int const written = series->NextWriteIndex();
    if (written == 0) return;
    // A reopened series knows its tag class by number only.
    std::unique_ptr<dtsr_cDataTag> tag;
    if (series->TagTypeID() == obty_DataTagType) {
        tag = std::make_unique<dtsr_cDataTag>(0);
    } else if (series->TagTypeID() == obty_2DPositionType) {
        tag = std::make_unique<dtsr_c2DPosition>(0, 0, 0);
    }
    if (!tag) Fail(path, "tag type " + std::to_string(series->TagTypeID()) + " is not known");
    out << "  tags:\n    " << std::setw(6) << "element" << "  time\n";
    int const head = std::min(written, tagsEachEnd);
    for (int k = 0; k < head; ++k) PrintTagLine(k, *series, *tag, spectra.get(), out);
    int const tailStart = std::max(head, written - tagsEachEnd);
    if (tailStart > head) out << "    " << std::setw(6) << "..." << "  (" << tailStart - head << " more)\n";
    for (int k = tailStart; k < written; ++k) PrintTagLine(k, *series, *tag, spectra.get(), out);
}

void InfoArrayFile(std::string const& path, FileKind kind, std::ostream& out) {
    std::vector<unsigned char> const bytes = ReadFileBytes(path);
    bstr_cMemory_istream in(bytes.data(), bytes.size());
    out << path << ": " << KindName(kind) << ", " << bytes.size() << " bytes\n";
    switch (kind) {
    case FileKind::CalArray1D: {
        darr_c1DArray a;
        a.Read(in);
        out << "  " << DescribeSpectrum(a) << "\n";
        break;
    }
    case FileKind::ByteArray1D: {
        parr_c1DNumberArray a;
        a.Read(in);
        out << "  " << DataTypeName(a.DataType()) << ", " << a.NumIndices() << " elements\n";
        break;
    }
    case FileKind::CalArray2D: {
        darr_c2DArray a;
        a.Read(in);
        cal_c2DArrayCal const& c = a.Cal();
        out << "  " << DataTypeName(a.DataType()) << ", " << a.NumIndicesX() << " x " << a.NumIndicesY()
            << " elements\n  x: position = (index - " << c.CalIndexX() << ") * " << FormatNumber(c.DeltaX()) << " + "
            << FormatNumber(c.OffsetX()) << "\n  y: position = (index - " << c.CalIndexY() << ") * "
            << FormatNumber(c.DeltaY()) << " + " << FormatNumber(c.OffsetY()) << "\n";
        break;
    }
    case FileKind::ByteArray2D: {
        parr_c2DNumberArray a;
        if (!a.Read(in)) Fail(path, "damaged 2D number array");
        out << "  " << DataTypeName(a.DataType()) << ", " << a.NumIndicesX() << " x " << a.NumIndicesY()
            << " elements\n";
        break;
    }
    case FileKind::Bitmap: {
        arr_c2DNumberArray<unsigned char> image;
        dbrw_ReadFile(in, image);
        out << "  " << image.NumX() << " x " << image.NumY() << " pixels, 8-bit grey levels\n";
        break;
    }
    default: break;
    }
}

void InfoText(std::string const& path, FileKind kind, std::ostream& out) {
    darr_c1DArray const spectrum = ReadSpectrumText(path);
    out << path << ": " << KindName(kind) << "\n";
    out << "  " << DescribeSpectrum(spectrum) << "\n";
    if (kind == FileKind::AsciiOneColumn) out << "  (no position column: positions are the element numbers)\n";
}

}  // namespace

int RunInfo(InfoOptions const& options, std::ostream& out) {
    FileKind const kind = DetectKind(options.file);
    switch (kind) {
    case FileKind::SeriesFile: InfoSeries(options.file, options.tags, out); break;
    case FileKind::AsciiOneColumn:
    case FileKind::AsciiTwoColumn: InfoText(options.file, kind, out); break;
    case FileKind::Unknown:
        Fail(options.file, "not a file dstool knows (no series file, byte-form array, bitmap or ASCII column file)");
    default: InfoArrayFile(options.file, kind, out); break;
    }
    return kExitOk;
}

}  // namespace dstool
