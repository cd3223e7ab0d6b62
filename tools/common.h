// The pieces every dstool subcommand shares: exit codes and the error that
// carries them, what kind of file a path holds, reading spectra from text,
// opening series files, number formatting and terminal progress.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace dstool {

// Exit codes: success, a failure on a file or its data, a usage error.
enum ExitCode : int { kExitOk = 0, kExitData = 1, kExitUsage = 2 };

// A failure the user should read: the message names the file and what is
// wrong with it. main() prints it to stderr and exits with `code`.
class ToolError : public std::runtime_error {
public:
    explicit ToolError(std::string const& message, int code = kExitData)
        : std::runtime_error(message), m_code(code) {}
    int Code() const noexcept { return m_code; }

private:
    int m_code;
};

// "FILE: what" as a data failure.
[[noreturn]] void Fail(std::string const& file, std::string const& what);
// A usage failure (exit code 2).
[[noreturn]] void UsageFail(std::string const& what);

// What a file holds, judged from its contents (never from its name).
enum class FileKind {
    SeriesFile,      // a series file ("II" "DS" header)
    ByteArray1D,     // the byte form of a 1D number array
    ByteArray2D,     // the byte form of a 2D number array (optionally "II" "BI" in front)
    CalArray1D,      // the byte form of a calibrated 1D array (a spectrum)
    CalArray2D,      // the byte form of a calibrated 2D array (an image)
    Bitmap,          // an 8-bit grey-level .bmp file
    AsciiOneColumn,  // text, one number per line
    AsciiTwoColumn,  // text, position and value per line
    Unknown,
};
char const* KindName(FileKind kind);

// Fails unless `path` names an existing regular file (the library's file
// streams create missing files, so every read goes through this first).
void RequireFile(std::string const& path);
// The whole file (a missing or unreadable one fails).
std::vector<unsigned char> ReadFileBytes(std::string const& path);
// The kind of the file at `path` (which must exist).
FileKind DetectKind(std::string const& path);

// The fixed fields at the start of a series file, read as they stand.
struct SeriesHeader {
    std::uint16_t version = 0;
    std::uint32_t dataType = 0;
    std::uint32_t tagType = 0;
    std::int32_t capacity = 0;
    std::int32_t written = 0;
    std::int32_t tableOffset = 0;
};
// False when the file is shorter than the header or has no series marker.
bool ReadSeriesHeader(std::string const& path, SeriesHeader& header);

// A series file of any data type, opened for its bookkeeping only (the
// header, dimensions and tags; not the element data).
class AnyFileSeries : public dtsr_cFileSeriesBase {
public:
    AnyFileSeries(std::string const& path, unsigned int dataType) : dtsr_cFileSeriesBase(str_cString(path), dataType) {}
    dtsr_cDimensionArray Dimensions() {
        dtsr_cDimensionArray dims(0);
        ReadDimensionArray(dims);
        return dims;
    }
    // The number of bytes element `index` takes in the file.
    long DataBytes(int index) const { return TagOffset(index) - DataOffset(index); }
};

// Opens an existing series of spectra (or of images); fails with the
// library's message when the file is damaged or of another kind.
std::unique_ptr<dtsr_c1DArrayFileSeries> OpenSpectrumSeries(std::string const& path);
std::unique_ptr<dtsr_c2DArrayFileSeries> OpenImageSeries(std::string const& path);

// Reads an ASCII column file as a spectrum: a two-column file gives its own
// calibration, a one-column file the default one (index = position).
darr_c1DArray ReadSpectrumText(std::string const& path);

// Element type names as the tool accepts and prints them: the library's short
// names ("ubin8" ... "complex128") and the usual aliases (uint8, int16,
// float32, float, double ...).
std::optional<dtyp_cDataType> ParseDataType(std::string const& name);
std::string DataTypeName(dtyp_cDataType type);

// How a physical range picks array cells.
std::optional<rnge_eIndexSelect> ParseRule(std::string const& name);
// "START:END" (two finite numbers, START < END).
bool ParseRange(std::string const& text, double& start, double& end);

// Shortest text that reads back as the same double.
std::string FormatNumber(double value);
// "2026-12-13 01:30:00 UTC".
std::string FormatTime(long time);
// A tag type number as a name ("time", "time + 2D position").
std::string TagTypeName(unsigned int tagType);
// A series data type number as a name.
std::string SeriesDataName(unsigned int dataType);

// One line of progress on stderr, rewritten in place, shown only when stderr
// is a terminal; the line is cleared when done.
class Progress {
public:
    explicit Progress(int total);
    ~Progress();
    Progress(Progress const&) = delete;
    Progress& operator=(Progress const&) = delete;
    void Step(int done, std::string const& what);
    // Clears the line (before any other message goes to stderr).
    void Clear();

private:
    int m_total;
    bool m_shown;
    bool m_dirty = false;
};

}  // namespace dstool

namespace dstool {

// One element's value as text that reads back exactly: integers as
// integers, 4-byte floats as the shortest float text, complex numbers as
// "real<TAB>imaginary".
std::string FormatElement(pnum_cNumber const& value);
// "float64, 400 points, positions 400 .. 599.5 (step 0.5)".
std::string DescribeSpectrum(darr_c1DArray const& spectrum);

}  // namespace dstool
