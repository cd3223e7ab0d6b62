// What kind of file a path holds, judged from its contents.
#pragma once

#include <string>

namespace dstool {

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

// The kind of the file at `path` (which must exist).
FileKind DetectKind(std::string const& path);

}  // namespace dstool
