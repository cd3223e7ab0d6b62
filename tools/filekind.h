// What kind of file a path holds, judged from its contents.
#pragma once

#include <cstdint>
#include <string>

#include "DataStorage/DataStorage.h"

namespace dstool {

// What a file holds, judged from its contents (never from its name).
enum class FileKind {
    SeriesFile,      // a series file ("II" "DS" header)
    ByteArray1D,     // the byte form of a 1D number array
    ByteArray2D,     // the byte form of a 2D number array (optionally "II" "BI" in front)
    CalArray1D,      // the byte form of a calibrated 1D array (a spectrum)
    CalArray2D,      // the byte form of a calibrated 2D array (an image)
    Bitmap,          // an 8-bit grey-level .bmp file
    AsciiOneColumn,  // text, one number per line (as read)
    AsciiTwoColumn,  // text, position and value per line (as read)
    Text,            // text (or an empty file): read with the text options to tell which
    Unknown,
};
char const* KindName(FileKind kind);
// A short fixed name for machine-readable output ("series", "spectrum" ...).
char const* KindKey(FileKind kind);

// The leading fields of a byte-form array: enough to describe it without
// reading its elements.
struct ByteFormHead {
    dtyp_cDataType type;
    std::int32_t nx = 0;
    std::int32_t ny = 1;  // 1 for 1D arrays
    cal_c2DArrayCal cal;  // only x is used for a spectrum
};

// The kind of the file at `path` (which must exist), judged from its first
// bytes and its size: a large file is never read whole. For a byte-form
// array, `head` (when given) receives its leading fields.
FileKind DetectKind(std::string const& path, ByteFormHead* head = nullptr);

}  // namespace dstool
