// dstool info: what each file is and its summary, as text or as JSON (the
// schema is in docs/dstool.md). Array files are described from their leading
// fields and series elements from theirs: no element data is read.
#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "commands.h"
#include "filekind.h"
#include "fileread.h"
#include "seriesopen.h"
#include "textformat.h"
#include "textimport.h"
#include "toolerror.h"

namespace dstool {

namespace {

// Writes "0x" and then upper-case hex digits, zero-padded to at least `width` digits. The prefix
// does not count toward the width, and wider values are never cut: Hex(0x1A, 4) gives "0x001A".
std::string Hex(unsigned int value, int width) {
    std::ostringstream s;
    s << "0x" << std::hex << std::uppercase << std::setw(width) << std::setfill('0') << value;
    return s.str();
}

// A text from the file in quotes, or "-" when empty.
std::string Quoted(str_cString const& text) {
    // The test for emptiness is made on the raw text. Printable is only applied to non-empty text
    // before it is quoted.
    return text.StdString().empty() ? std::string("-") : "\"" + Printable(text.StdString()) + "\"";
}

// What a spectrum's leading fields say: type, points and calibration.
struct SpectrumHead {
    dtyp_cDataType type;
    // Describe and AddSpectrum give positions only when this is above zero, so a head with no
    // points has no first or last position.
    int points = 0;
    cal_c1DArrayCal cal;
};

// Gives the type and the point count, then the range of positions and the step. With no points the
// range is left out, because index points - 1 would be -1.
std::string Describe(SpectrumHead const& h) {
    std::string text = DataTypeName(h.type) + ", " + std::to_string(h.points) + " points";
    if (h.points > 0) {
        // As every position the tool prints: the shortest text within the
        // rounding of the calibration's arithmetic.
        text += ", positions " + FormatPosition(h.cal, 0) + " .. " + FormatPosition(h.cal, h.points - 1) + " (step " +
                FormatNumber(h.cal.DeltaX()) + ")";
    }
    return text;
}

// The leading fields of spectrum k of a series, read from the file; none
// when they do not describe exactly the bytes the element takes.
std::optional<SpectrumHead> ReadElementHead(AnyFileSeries& series, int k) {
    bstr_cBinary_istream& in = series.Input();
    // The series' input stream is shared by every element. Clear drops any error state left by an
    // earlier element's failed read, so the Seek and the reads for element k start clean.
    in.Clear();
    in.Seek(static_cast<std::uint64_t>(series.DataOffset(k)));
    // These defaults keep every field defined if a read fails. The in.Good() test below rejects
    // that case anyway.
    double offset = 0, delta = 1;
    std::int32_t index = 0, count = -1;
    std::uint16_t code = 0;
    // The order is offset (8 bytes), delta (8), index (4), type code (2) and count (4), which
    // makes the 26 bytes used in the size check below.
    in.ReadValue(offset).ReadValue(delta).ReadValue(index).ReadValue(code).ReadValue(count);
    SpectrumHead h;
    h.type = dtyp_cDataType(static_cast<dtyp_eDataType>(code));
    // The element must be exactly these 26 bytes plus count values of its type. For example, 100
    // points of a 4-byte type must take 426 bytes. The multiplication is done in 64 bits so that a
    // large count cannot overflow. Unknown type codes and negative counts are refused.
    if (!in.Good() || !h.type.IsValid() || count < 0 ||
        26 + static_cast<std::int64_t>(count) * h.type.SizeOf() != series.DataBytes(k)) {
        return std::nullopt;
    }
    h.points = count;
    h.cal = cal_c1DArrayCal(offset, delta, index);
    return h;
}

// ---- JSON ------------------------------------------------------------------

// Members of one JSON object, written in order.
class JsonObject {
public:
    // `json` is inserted verbatim, so the caller must pass valid JSON. The key is not escaped. ",
    // " is placed before every member except the first.
    JsonObject& Raw(char const* key, std::string const& json) {
        m_text += (m_text.empty() ? "" : ", ") + std::string("\"") + key + "\": " + json;
        return *this;
    }
    // The value goes through JsonString, unlike Raw.
    JsonObject& Text(char const* key, std::string const& value) { return Raw(key, JsonString(value)); }
    JsonObject& Number(char const* key, double value) { return Raw(key, JsonNumber(value)); }
    JsonObject& Integer(char const* key, long long value) { return Raw(key, std::to_string(value)); }
    // An object with no members gives "{}".
    std::string Str() const { return "{" + m_text + "}"; }

private:
    std::string m_text;
};

// This is the calibration object shared by spectra, series dimensions and both axes of 2D arrays.
std::string JsonCal(double offset, double delta, int calIndex) {
    return JsonObject().Number("offset", offset).Number("delta", delta).Integer("cal_index", calIndex).Str();
}

// The items must already be JSON. An empty vector gives "[]".
std::string JsonList(std::vector<std::string> const& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? ", " : "") + items[i];
    return text + "]";
}

// "first" and "last" are only added when there are points. They are the raw numbers from
// PositionX, not the formatted text that Describe prints.
void AddSpectrum(JsonObject& o, SpectrumHead const& h) {
    o.Text("type", DataTypeName(h.type)).Integer("points", h.points);
    o.Raw("calibration", JsonCal(h.cal.OffsetX(), h.cal.DeltaX(), h.cal.CalIndexX()));
    if (h.points > 0) o.Number("first", h.cal.PositionX(0)).Number("last", h.cal.PositionX(h.points - 1));
}

// ---- series files ----------------------------------------------------------

std::unique_ptr<dtsr_cDataTag> TagFor(unsigned int tagType) {
    // A reopened series knows its tag class by number only.
    if (tagType == obty_DataTagType) return std::make_unique<dtsr_cDataTag>(0);
    // Other tag types give null. Callers fail on this only when there are written elements whose
    // tags must be read.
    if (tagType == obty_2DPositionType) return std::make_unique<dtsr_c2DPosition>(0, 0, 0);
    return nullptr;
}

// The elements listed: `each` from each end.
std::vector<int> ListedElements(int written, int each) {
    // With written 12 and each 5, this lists 0..4 and then 7..11. With written 8 it lists 0..4 and
    // then 5..7, because the second loop starts at `head` or later, so no element is listed twice.
    // With each 0 the list is empty.
    std::vector<int> list;
    int const head = std::min(written, each);
    for (int k = 0; k < head; ++k) list.push_back(k);
    for (int k = std::max(head, written - each); k < written; ++k) list.push_back(k);
    return list;
}

void InfoSeries(std::string const& path, InfoOptions const& options, std::ostream& out) {
    SeriesHeader header;
    // The header is read first because its data type decides how AnyFileSeries opens the file.
    if (!ReadSeriesHeader(path, header)) Fail(path, "truncated series file header");
    // The library checks the whole layout when it opens the file; the file
    // is opened once, and element data is never read.
    std::unique_ptr<AnyFileSeries> series;
    try {
        series = std::make_unique<AnyFileSeries>(path, header.dataType);
    } catch (expt_cUserException const& e) {
        // Rethrown as a ToolError carrying the library's own message.
        throw ToolError(e.Message().StdString());
    }
    dtsr_cDimensionArray const dims = series->Dimensions();
    // Only series of 1D arrays have their element heads read. All other series show byte counts.
    bool const spectra = header.dataType == darr_c1DArray::DataTypeID();
    int const written = series->NextWriteIndex();
    std::unique_ptr<dtsr_cDataTag> tag = TagFor(series->TagTypeID());
    // A tag object is only needed to read tags. An empty series with an unknown tag type is still
    // described.
    if (written > 0 && !tag) Fail(path, "tag type " + std::to_string(series->TagTypeID()) + " is not known");
    std::vector<int> const listed = ListedElements(written, options.tags);
    auto const bytes = std::filesystem::file_size(path_FromUtf8(path));

    if (options.json) {
        JsonObject o;
        // The JSON carries the same facts as the text form, with numeric codes and their names as
        // separate members.
        o.Text("file", ShownName(path)).Text("kind", KindKey(FileKind::SeriesFile)).Integer("bytes", static_cast<long long>(bytes));
        o.Integer("version", header.version).Text("layout", header.Large() ? "large" : "classic");
        o.Integer("data_type", header.dataType);
        o.Text("data_type_name", SeriesDataName(header.dataType));
        o.Integer("tag_type", series->TagTypeID()).Text("tag_type_name", TagTypeName(series->TagTypeID()));
        std::vector<std::string> dimList;
        for (int i = 0; i < dims.NumberDimensions(); ++i) {
            dtsr_cDimension const& d = dims.Dimension(i);
            cal_c1DArrayCal const& cal = d.Calibration();
            JsonObject dj;
            dj.Text("description", d.Description().StdString()).Text("units", d.Units().StdString());
            dj.Integer("size", d.Size()).Raw("calibration", JsonCal(cal.OffsetX(), cal.DeltaX(), cal.CalIndexX()));
            if (d.Size() > 0) dj.Number("first", cal.PositionX(0)).Number("last", cal.PositionX(d.Size() - 1));
            dj.Raw("reverse", d.bReverseOrder() ? "true" : "false");
            dimList.push_back(dj.Str());
        }
        o.Raw("dimensions", JsonList(dimList));
        o.Integer("capacity", series->Size()).Integer("written", written);
        std::vector<std::string> elements;
        for (int k : listed) {
            // GetTag fills the one tag object, which is reused for every listed element.
            series->GetTag(k, *tag);
            JsonObject e;
            e.Integer("index", k).Integer("time", tag->Time()).Text("time_text", FormatTime(tag->Time()));
            // Position tags are picked out by their dynamic type, and only they add "x" and "y".
            if (auto const* p = dynamic_cast<dtsr_c2DPosition const*>(tag.get())) e.Number("x", p->X()).Number("y", p->Y());
            e.Integer("bytes", series->DataBytes(k));
            if (spectra) {
                // When an element's head does not match its byte count, it keeps only index, time,
                // tag position and bytes.
                if (auto h = ReadElementHead(*series, k)) AddSpectrum(e, *h);
            }
            elements.push_back(e.Str());
        }
        o.Raw("elements", JsonList(elements));
        out << o.Str();
        // JSON output ends here, so none of the text below is written.
        return;
    }

    out << Printable(ShownName(path)) << ": series file\n";
    out << "  format:       version " << Hex(header.version, 4) << " (" << (header.Large() ? "large" : "classic")
        << " layout), " << bytes << " bytes\n";
    out << "  data type:    " << Hex(header.dataType, 4) << " " << SeriesDataName(header.dataType) << "\n";
    out << "  tag type:     " << Hex(series->TagTypeID(), 4) << " " << TagTypeName(series->TagTypeID()) << "\n";
    out << "  dimensions:   " << dims.NumberDimensions() << "\n";
    for (int i = 0; i < dims.NumberDimensions(); ++i) {
        dtsr_cDimension const& d = dims.Dimension(i);
        cal_c1DArrayCal const& cal = d.Calibration();
        std::string const units = Printable(d.Units().StdString());
        // Shows the calibration as a formula. With calibration index 2, delta 0.5 and offset 10,
        // index 4 lies at (4 - 2) * 0.5 + 10 = 11.
        out << "    [" << i << "] " << Quoted(d.Description()) << ": size " << d.Size() << ", position = (index - "
            << cal.CalIndexX() << ") * " << FormatNumber(cal.DeltaX()) << " + " << FormatNumber(cal.OffsetX());
        if (!units.empty()) out << " " << units;
        if (d.Size() > 0) {
            out << " (" << FormatPosition(cal, 0) << " .. " << FormatPosition(cal, d.Size() - 1);
            if (!units.empty()) out << " " << units;
            out << ")";
        }
        if (d.bReverseOrder()) out << ", stored in reverse order";
        out << "\n";
    }
    out << "  capacity:     " << series->Size() << "\n";
    out << "  written:      " << written << "\n";
    // A series with no written elements has no tag table.
    if (written == 0) return;
    out << "  tags:\n    " << std::setw(6) << "element" << "  time\n";
    // `previous` holds the last listed element, so a jump in the list prints a gap line. With
    // elements 0..4 and 7..11 listed, k = 7 follows 4 and prints "(2 more)".
    int previous = -1;
    for (int k : listed) {
        if (k > previous + 1) out << "    " << std::setw(6) << "..." << "  (" << k - previous - 1 << " more)\n";
        previous = k;
        series->GetTag(k, *tag);
        out << "    " << std::setw(6) << k << "  " << FormatTime(tag->Time());
        if (auto const* p = dynamic_cast<dtsr_c2DPosition const*>(tag.get())) {
            out << "  at (" << FormatNumber(p->X()) << ", " << FormatNumber(p->Y()) << ")";
        }
        // Elements of other series, or spectra whose head is rejected, fall back to their byte
        // count.
        std::optional<SpectrumHead> const h = spectra ? ReadElementHead(*series, k) : std::nullopt;
        if (h) {
            out << "  " << Describe(*h);
        } else {
            out << "  " << series->DataBytes(k) << " bytes";
        }
        out << "\n";
    }
}

// ---- other files -------------------------------------------------------------

void InfoArrayFile(std::string const& path, FileKind kind, ByteFormHead const& head, InfoOptions const& options,
                   std::ostream& out) {
    auto const bytes = std::filesystem::file_size(path_FromUtf8(path));
    std::string shape, detail;
    // The JSON object is filled alongside the text in every case. Only one of the two is written
    // at the end.
    JsonObject o;
    o.Text("file", ShownName(path)).Text("kind", KindKey(kind)).Integer("bytes", static_cast<long long>(bytes));
    // This is the 2D calibration from the byte-form head. One-dimensional kinds use only its X
    // part.
    cal_c2DArrayCal const& c = head.cal;
    switch (kind) {
    case FileKind::CalArray1D: {
        // A calibrated 1D array is described just as a series spectrum is, from its type, count
        // and X calibration.
        SpectrumHead const h{head.type, head.nx, cal_c1DArrayCal(c.OffsetX(), c.DeltaX(), c.CalIndexX())};
        detail = "  " + Describe(h) + "\n";
        AddSpectrum(o, h);
        break;
    }
    case FileKind::ByteArray1D:
        // Uncalibrated arrays get only their type and size, with no positions.
        detail = "  " + DataTypeName(head.type) + ", " + std::to_string(head.nx) + " elements\n";
        o.Text("type", DataTypeName(head.type)).Integer("points", head.nx);
        break;
    case FileKind::CalArray2D:
        detail = "  " + DataTypeName(head.type) + ", " + std::to_string(head.nx) + " x " + std::to_string(head.ny) +
                 " elements\n  x: position = (index - " + std::to_string(c.CalIndexX()) + ") * " +
                 FormatNumber(c.DeltaX()) + " + " + FormatNumber(c.OffsetX()) + "\n  y: position = (index - " +
                 std::to_string(c.CalIndexY()) + ") * " + FormatNumber(c.DeltaY()) + " + " + FormatNumber(c.OffsetY()) +
                 "\n";
        o.Text("type", DataTypeName(head.type)).Integer("nx", head.nx).Integer("ny", head.ny);
        o.Raw("calibration", JsonObject()
                                 .Raw("x", JsonCal(c.OffsetX(), c.DeltaX(), c.CalIndexX()))
                                 .Raw("y", JsonCal(c.OffsetY(), c.DeltaY(), c.CalIndexY()))
                                 .Str());
        break;
    case FileKind::ByteArray2D:
        detail = "  " + DataTypeName(head.type) + ", " + std::to_string(head.nx) + " x " + std::to_string(head.ny) +
                 " elements\n";
        o.Text("type", DataTypeName(head.type)).Integer("nx", head.nx).Integer("ny", head.ny);
        break;
    case FileKind::Bitmap: {
        // The bitmap is the only kind whose data is read, to get its size. A bitmap that cannot be
        // read fails the file.
        FileInput in(path);
        arr_c2DNumberArray<unsigned char> image;
        if (!dbrw_ReadFile(in, image)) Fail(path, "damaged bitmap");
        detail = "  " + std::to_string(image.NumX()) + " x " + std::to_string(image.NumY()) +
                 " pixels, 8-bit grey levels\n";
        o.Text("type", DataTypeName(dtyp_cDataType(dtyp_ubin8))).Integer("nx", image.NumX()).Integer("ny", image.NumY());
        break;
    }
    // Any other kind reports only its file, kind and byte count.
    default: break;
    }
    if (options.json) {
        out << o.Str();
    } else {
        out << Printable(ShownName(path)) << ": " << KindName(kind) << ", " << bytes << " bytes\n" << detail;
    }
}

void InfoText(std::string const& path, InfoOptions const& options, std::ostream& out) {
    tcol_sOptions const reading = ReaderOptions(options.text);
    tcol_sSpectrum text;
    try {
        // The whole text is read with the same reading options the other subcommands use. Its size
        // and positions come from the parsed spectrum.
        text = ReadTextSpectrum(path, reading);
    } catch (ToolError const& e) {
        // Text it is; what stops it being read, and what would read it.
        std::string const what = e.what();
        std::string const prefix = path + ": ";
        // Fail adds the path again, so a leading "path: " is stripped from the reader's message.
        // "a.txt: no numbers" becomes "text, not read as columns: no numbers".
        Fail(path, "text, not read as columns: " + (what.rfind(prefix, 0) == 0 ? what.substr(prefix.size()) : what));
    }
    // The kind depends only on whether the reader found a position column.
    FileKind const kind = text.hasPositions ? FileKind::AsciiTwoColumn : FileKind::AsciiOneColumn;
    darr_c1DArray const& spectrum = text.spectrum;
    SpectrumHead const h{spectrum.DataType(), spectrum.NumIndices(), spectrum.Cal()};
    // This gives, for example, "1 column" or "2 columns, tab separated, decimal commas". The
    // delimiter is only named when there is more than one field. The layout appears only in the
    // text output.
    std::string const layout = std::to_string(text.fields) + (text.fields == 1 ? " column" : " columns") +
                               (text.fields > 1 ? std::string(", ") + tcol_DelimiterName(text.delimiter) + " separated" : "") +
                               (text.decimal == tcol_DecimalComma ? ", decimal commas" : "");
    if (options.json) {
        JsonObject o;
        o.Text("file", ShownName(path)).Text("kind", KindKey(kind));
        o.Integer("bytes", static_cast<long long>(std::filesystem::file_size(path_FromUtf8(path))));
        AddSpectrum(o, h);
        out << o.Str();
        return;
    }
    out << Printable(ShownName(path)) << ": " << KindName(kind) << "\n";
    out << "  " << layout;
    // The NaN and infinity counts are shown only when they are nonzero.
    if (text.nanCount > 0) out << "; " << text.nanCount << " NaN";
    if (text.infCount > 0) out << "; " << text.infCount << " infinite";
    out << "\n  " << Describe(h) << "\n";
    if (kind == FileKind::AsciiOneColumn) out << "  (no position column: positions are the element numbers)\n";
}

void InfoOne(std::string const& path, InfoOptions const& options, std::ostream& out) {
    ByteFormHead head;
    // DetectKind fills `head` for the byte-form array kinds that InfoArrayFile describes.
    FileKind const kind = DetectKind(path, &head);
    switch (kind) {
    case FileKind::SeriesFile: InfoSeries(path, options, out); break;
    case FileKind::Text: InfoText(path, options, out); break;
    case FileKind::Unknown:
        Fail(path, "not a file dstool knows (no series file, byte-form array, bitmap or ASCII column file)");
    // Every remaining kind is a byte-form array or a bitmap, described from the head or by reading
    // the bitmap.
    default: InfoArrayFile(path, kind, head, options, out); break;
    }
}

}  // namespace

int RunInfo(InfoOptions const& options, std::ostream& out) {
    // Every file is looked at; a failure on one is reported and the others
    // still are described.
    int code = kExitOk;
    // With JSON, all files go into one array, and each entry begins on a new line after a comma.
    if (options.json) out << "[";
    bool first = true;
    for (std::string const& argument : options.files) {
        if (options.json) out << (first ? "\n  " : ",\n  ");
        first = false;
        try {
            std::string const path = ResolveInput(argument);
            // Each file is described into a buffer first. A failure part way through then leaves
            // none of its output in `out`.
            std::ostringstream one;
            InfoOne(path, options, one);
            out << one.str();
        } catch (ToolError const& e) {
            // A single file in text mode rethrows, so the caller reports it and sets the exit
            // code.
            if (options.files.size() == 1 && !options.json) throw;
            // The exit code is the largest code among the files that failed.
            code = std::max(code, e.Code());
            std::cerr << "dstool: " << PrintableLines(ShownNames(e.what())) << "\n";
            // In JSON a failed file still gets an entry, holding its argument and the error, so
            // the array stays complete.
            if (options.json) out << JsonObject().Text("file", argument).Text("error", ShownNames(e.what())).Str();
        } catch (expt_cUserException const& e) {
            if (options.files.size() == 1 && !options.json) throw;
            // Library exceptions count as data errors.
            code = std::max<int>(code, kExitData);
            std::string const message = ShownNames(e.Message().StdString());
            std::cerr << "dstool: " << PrintableLines(message) << "\n";
            if (options.json) out << JsonObject().Text("file", argument).Text("error", message).Str();
        }
        // Flushing after each file keeps the files' output in step with the stderr messages for
        // failed files.
        if (!options.json && options.files.size() > 1) out.flush();
    }
    if (options.json) out << "\n]\n";
    return code;
}

}  // namespace dstool
