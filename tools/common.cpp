/*
 * Shared helpers for the dstool subcommands. Failures become ToolError exceptions that carry an
 * exit code, and every path is checked with RequireFile before it is read. File kinds are judged
 * from content by running recognisers in a fixed order. Series files are opened only after their
 * 26-byte header shows the expected marker and data type, so a wrong kind gets a readable message
 * before the library opens it. The rest parses command-line text (types, rules, ranges) and
 * formats numbers, times, elements and spectra for output. Progress keeps one rewritable stderr
 * line, which must be cleared before any other stderr output.
 */
#include "common.h"

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

namespace dstool {

// Both helpers unwind as ToolError. Fail prefixes the file name so the message reads "FILE: what"
// and keeps the default data exit code, while UsageFail passes the text unchanged with the usage
// code.
void Fail(std::string const& file, std::string const& what) { throw ToolError(file + ": " + what); }

void UsageFail(std::string const& what) { throw ToolError(what, kExitUsage); }

// The readable name used in messages; a value outside the listed cases falls through to "unknown".
char const* KindName(FileKind kind) {
    switch (kind) {
    case FileKind::SeriesFile: return "series file";
    case FileKind::ByteArray1D: return "byte-form 1D number array";
    case FileKind::ByteArray2D: return "byte-form 2D number array";
    case FileKind::CalArray1D: return "byte-form calibrated 1D array (spectrum)";
    case FileKind::CalArray2D: return "byte-form calibrated 2D array (image)";
    case FileKind::Bitmap: return "bitmap (8-bit grey levels)";
    case FileKind::AsciiOneColumn: return "ASCII columns (one column)";
    case FileKind::AsciiTwoColumn: return "ASCII columns (two columns: position, value)";
    case FileKind::Unknown: break;
    }
    return "unknown";
}

// Errors from status go into ec and leave a status that does not exist, so an unreadable path is
// reported as "no such file". The directory test comes before the general non-regular test so a
// directory gets its own message.
void RequireFile(std::string const& path) {
    std::error_code ec;
    auto const status = std::filesystem::status(path_FromUtf8(path), ec);
    if (!std::filesystem::exists(status)) Fail(path, "no such file");
    if (std::filesystem::is_directory(status)) Fail(path, "is a directory, not a file");
    if (!std::filesystem::is_regular_file(status)) Fail(path, "not a regular file");
}

// The stream iterators read up to end of file, and only bad() counts as a failure, because
// reaching the end sets eof and fail but not bad. An empty file gives an empty vector.
std::vector<unsigned char> ReadFileBytes(std::string const& path) {
    RequireFile(path);
    std::ifstream in(path_FromUtf8(path), std::ios::binary);
    if (!in) Fail(path, "cannot be opened for reading");
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) Fail(path, "read error");
    return bytes;
}

namespace {

// True when `read` consumes the whole of `bytes` and succeeds.
template <class A>
bool ReadsExactly(std::vector<unsigned char> const& bytes) {
    // `A` must be default-constructible and readable from a memory stream. Any bytes left over
    // after a successful Read reject the match, so only a file of exactly the right length is
    // claimed.
    bstr_cMemory_istream in(bytes.data(), bytes.size());
    A array;
    return array.Read(in) && in.Remaining() == 0;
}

// Text is what the first bytes look like: printable characters and white
// space, nothing else.
bool LooksLikeText(std::vector<unsigned char> const& bytes) {
    // Only the first 512 bytes are judged, and empty input is not text. Bytes 0x80 and above pass,
    // so UTF-8 text is accepted.
    std::size_t const n = std::min<std::size_t>(bytes.size(), 512);
    if (n == 0) return false;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char const c = bytes[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
        if (c == 0x7f) return false;
    }
    return true;
}

// Little-endian: the bytes 0x34, 0x12 give 0x1234. The caller must ensure that at + 1 is in range;
// the detector checks the size first.
std::uint16_t Le16(std::vector<unsigned char> const& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

// The first recogniser that matches wins, so the order below decides bytes that more than one form
// could parse.
FileKind DetectKind(std::string const& path) {
    RequireFile(path);
    // A series file is recognised by its header alone (it may be large).
    {
        // Only four bytes are read here, so a large series file is never loaded whole. Every check
        // after this block works on the entire file in memory.
        std::ifstream in(path_FromUtf8(path), std::ios::binary);
        unsigned char head[4] = {};
        if (in.read(reinterpret_cast<char*>(head), 4) && head[0] == 0x49 && head[1] == 0x49 && head[2] == 0x44 &&
            head[3] == 0x53) {
            return FileKind::SeriesFile;
        }
    }
    std::vector<unsigned char> const bytes = ReadFileBytes(path);
    // With this marker pair in front, the file is taken as a 2D array without parsing the rest of
    // it.
    if (bytes.size() >= 4 && Le16(bytes, 0) == flfm_LittleEndian && Le16(bytes, 2) == flfm_BinaryImageID) {
        return FileKind::ByteArray2D;
    }
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        // A 'BM' start alone is not enough: the file counts as a bitmap only when the reader
        // parses it into an 8-bit image.
        bstr_cMemory_istream in(bytes.data(), bytes.size());
        arr_c2DNumberArray<unsigned char> image;
        if (dbrw_ReadFile(in, image)) return FileKind::Bitmap;
    }
    // Text that asrw_ASCII_Format does not accept falls through to the byte-form attempts below.
    if (LooksLikeText(bytes)) {
        std::ifstream in(path_FromUtf8(path), std::ios::binary);
        switch (asrw_ASCII_Format(in)) {
        case asrw_OneColumn: return FileKind::AsciiOneColumn;
        case asrw_TwoColumn: return FileKind::AsciiTwoColumn;
        default: break;
        }
    }
    // Calibrated forms are tried before plain ones, and 1D before 2D. Each attempt must consume
    // every byte of the file.
    if (ReadsExactly<darr_c1DArray>(bytes)) return FileKind::CalArray1D;
    if (ReadsExactly<parr_c1DNumberArray>(bytes)) return FileKind::ByteArray1D;
    if (ReadsExactly<darr_c2DArray>(bytes)) return FileKind::CalArray2D;
    if (ReadsExactly<parr_c2DNumberArray>(bytes)) return FileKind::ByteArray2D;
    return FileKind::Unknown;
}

// The header is 26 bytes: marker, id and version at 2 bytes each, then five 4-byte fields. The
// header fields are filled even when the result is false.
bool ReadSeriesHeader(std::string const& path, SeriesHeader& header) {
    RequireFile(path);
    std::ifstream in(path_FromUtf8(path), std::ios::binary);
    unsigned char raw[26];
    // A file shorter than 26 bytes fails here, before any field is set.
    if (!in.read(reinterpret_cast<char*>(raw), sizeof raw)) return false;
    bstr_cMemory_istream s(raw, sizeof raw);
    std::uint16_t marker = 0, id = 0;
    s.ReadValue(marker).ReadValue(id).ReadValue(header.version).ReadValue(header.dataType);
    s.ReadValue(header.tagType).ReadValue(header.capacity).ReadValue(header.written).ReadValue(header.tableOffset);
    // Only the marker and id are checked; version, counts and offsets are returned exactly as
    // read.
    return s.Good() && marker == flfm_LittleEndian && id == flfm_DataSeriesID;
}

namespace {

// The header and data type are checked here before the library constructs the series. The
// library's user exceptions are passed on with their own message, and its program exceptions are
// reported as a damaged file.
template <class Series>
std::unique_ptr<Series> OpenSeries(std::string const& path, unsigned int dataType, char const* what) {
    RequireFile(path);
    SeriesHeader header;
    if (!ReadSeriesHeader(path, header)) Fail(path, "not a series file");
    if (header.dataType != dataType) {
        Fail(path, "series of " + SeriesDataName(header.dataType) + ", not of " + what);
    }
    try {
        // Fail never returns, so neither catch block needs a return after it.
        return std::make_unique<Series>(str_cString(path));
    } catch (expt_cUserException const& e) {
        throw ToolError(e.Message().StdString());
    } catch (expt_cProgramException const&) {
        Fail(path, "damaged series file");
    }
}

}  // namespace

std::unique_ptr<dtsr_c1DArrayFileSeries> OpenSpectrumSeries(std::string const& path) {
    // The header's dataType must equal the id that the array class reports.
    return OpenSeries<dtsr_c1DArrayFileSeries>(path, darr_c1DArray::DataTypeID(), "spectra");
}

std::unique_ptr<dtsr_c2DArrayFileSeries> OpenImageSeries(std::string const& path) {
    return OpenSeries<dtsr_c2DArrayFileSeries>(path, darr_c2DArray::DataTypeID(), "images");
}

darr_c1DArray ReadSpectrumText(std::string const& path) {
    RequireFile(path);
    std::ifstream in(path_FromUtf8(path), std::ios::binary);
    if (!in) Fail(path, "cannot be opened for reading");
    // The format is judged by asrw_ASCII_Format, and the same stream is then handed to the
    // matching reader.
    asrw_eFormat const format = asrw_ASCII_Format(in);
    if (format == asrw_TwoColumn) {
        darr_c1DArray spectrum;
        if (!asrw_ReadTwoColumn(in, spectrum)) {
            Fail(path, "damaged two-column file (text that is not a number, a position without a value, "
                       "or two equal first positions)");
        }
        return spectrum;
    }
    if (format == asrw_OneColumn) {
        parr_c1DNumberArray values;
        if (!asrw_ReadOneColumn(in, values)) Fail(path, "damaged one-column file (text that is not a number)");
        // With the default calibration, each index serves as its own position.
        return darr_c1DArray(values, cal_c1DArrayCal::Default);
    }
    // This point is reached only when neither format matched; an empty file gets its own message.
    if (std::filesystem::file_size(path_FromUtf8(path)) == 0) Fail(path, "empty file, not an ASCII column file");
    Fail(path, "not an ASCII column file (the first line holds neither one nor two numbers)");
}

// The library's short names are tried first, so an alias is consulted only when FromShortName
// rejects the text; for example, "float" maps to dtyp_float32.
std::optional<dtyp_cDataType> ParseDataType(std::string const& name) {
    struct Alias {
        char const* name;
        dtyp_eDataType type;
    };
    static constexpr Alias aliases[] = {
        {"uint8", dtyp_ubin8},     {"uint16", dtyp_ubin16},    {"uint32", dtyp_ubin32},
        {"int8", dtyp_sbin8},      {"int16", dtyp_sbin16},     {"int32", dtyp_sbin32},
        {"float", dtyp_float32},   {"double", dtyp_float64},   {"complex", dtyp_complex128},
    };
    dtyp_cDataType const type = dtyp_cDataType::FromShortName(name);
    if (type.IsValid()) return type;
    for (Alias const& a : aliases) {
        if (name == a.name) return dtyp_cDataType(a.type);
    }
    return std::nullopt;
}

// A null short name is shown as "no type".
std::string DataTypeName(dtyp_cDataType type) {
    char const* name = type.ShortName();
    return name ? name : "no type";
}

// Only these four exact words are accepted; anything else, including a different case, gives
// nullopt.
std::optional<rnge_eIndexSelect> ParseRule(std::string const& name) {
    if (name == "touching") return rnge_Touching;
    if (name == "inside") return rnge_Inside;
    if (name == "center") return rnge_CenterInside;
    if (name == "position") return rnge_PositionInside;
    return std::nullopt;
}

namespace {

// std::from_chars does not accept a leading '+', so one is skipped. The whole text must be
// consumed and the result must be finite: "+2.5" gives 2.5, while "2.5x", "inf" and "nan" fail.
bool ParseDouble(std::string const& text, double& value) {
    if (text.empty()) return false;
    char const* first = text.data();
    char const* last = first + text.size();
    if (*first == '+') ++first;
    auto const [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last && std::isfinite(value);
}

}  // namespace

bool ParseRange(std::string const& text, double& start, double& end) {
    // Example: "-5:10" gives start -5 and end 10. "3:3" fails because start must be strictly less
    // than end, and "5" fails because it has no colon.
    std::size_t const colon = text.find(':', text.empty() ? 0 : 1);  // a leading '-' is a sign
    if (colon == std::string::npos) return false;
    return ParseDouble(text.substr(0, colon), start) && ParseDouble(text.substr(colon + 1), end) && start < end;
}

std::string FormatNumber(double value) {
    char buf[64];
    // to_chars with no format gives the shortest text that reads back exactly; "?" appears only
    // when it reports an error.
    auto const [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

// The time is shown as UTC via gmtime_r; if that conversion fails, the raw number is printed in
// decimal.
std::string FormatTime(long time) {
    std::time_t const t = static_cast<std::time_t>(time);
    std::tm tm{};
    if (!gmtime_r(&t, &tm)) return std::to_string(time);
    char buf[64];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

std::string TagTypeName(unsigned int tagType) {
    // 0 means no tag type has been recorded yet; an unrecognised value is shown with its number.
    if (tagType == 0) return "none yet";
    if (tagType == obty_DataTagType) return "time";
    if (tagType == obty_2DPositionType) return "time + 2D position";
    return "unknown (" + std::to_string(tagType) + ")";
}

std::string SeriesDataName(unsigned int dataType) {
    if (dataType == obty_1DDataArrayType) return "calibrated 1D arrays (spectra)";
    if (dataType == obty_2DDataArrayType) return "calibrated 2D arrays (images)";
    return "data type " + std::to_string(dataType);
}

// The line is drawn only when there is more than one step and stderr is a terminal, so a
// single-item run or a redirected stderr shows nothing.
Progress::Progress(int total) : m_total(total), m_shown(total > 1 && isatty(STDERR_FILENO) == 1) {}

// Clearing in the destructor removes a half-drawn line when the object goes away, including during
// exception unwinding.
Progress::~Progress() { Clear(); }

void Progress::Step(int done, std::string const& what) {
    if (!m_shown) return;
    // A carriage return plus the erase-to-end-of-line escape rewrites the same line. No newline is
    // written, so the next Step overwrites it.
    std::fprintf(stderr, "\r\033[K[%d/%d] %s", done, m_total, what.c_str());
    std::fflush(stderr);
    // m_dirty records that a line is on screen, so Clear writes only when something needs erasing.
    m_dirty = true;
}

// If this is not called before other stderr text, that text is appended to the progress line.
void Progress::Clear() {
    if (!m_dirty) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    m_dirty = false;
}

}  // namespace dstool

namespace dstool {

namespace {

// As a template, a float is formatted as a float: 0.1f gives "0.1" instead of the longer double
// form of the same bits.
template <class T>
std::string ShortestText(T value) {
    char buf[64];
    auto const [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

}  // namespace

std::string FormatElement(pnum_cNumber const& value) {
    // float32 and the complex types are read raw through Data(). All other types go through
    // Value() as a double, so an integer 42 prints as "42".
    switch (value.DataType().Type()) {
    case dtyp_float32: return ShortestText(*static_cast<float const*>(value.Data()));
    case dtyp_complex64: {
        auto const& c = *static_cast<comp_cComplex<float> const*>(value.Data());
        return ShortestText(c.Real()) + "\t" + ShortestText(c.Imag());
    }
    case dtyp_complex128: {
        auto const& c = *static_cast<comp_cComplex<double> const*>(value.Data());
        return ShortestText(c.Real()) + "\t" + ShortestText(c.Imag());
    }
    default: return ShortestText(value.Value());
    }
}

std::string DescribeSpectrum(darr_c1DArray const& spectrum) {
    int const n = spectrum.NumIndices();
    std::string text = DataTypeName(spectrum.DataType()) + ", " + std::to_string(n) + " points";
    // With zero points the position range is left out, since PositionX(n - 1) would ask for index
    // -1.
    if (n > 0) {
        cal_c1DArrayCal const& cal = spectrum.Cal();
        text += ", positions " + FormatNumber(cal.PositionX(0)) + " .. " + FormatNumber(cal.PositionX(n - 1)) +
                " (step " + FormatNumber(cal.DeltaX()) + ")";
    }
    return text;
}

}  // namespace dstool
