/*
 * Classifies a file from at most its first 4096 bytes and its size, so even a large file is judged
 * without reading it whole. Each byte-form candidate is parsed by a fresh HeadReader over that
 * head. A candidate is accepted only when the element count and type it announces end exactly at
 * the file's size. Candidates run in a fixed order, the first match wins, and the parsed fields
 * are left in the caller's ByteFormHead. Files that no byte form claims become Text when empty or
 * text-like, and Unknown otherwise.
 */
#include "filekind.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "fileread.h"
#include "toolerror.h"

namespace dstool {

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
    case FileKind::Text: return "text";
    case FileKind::Unknown: break;
    }
    return "unknown";
}

// Stable lowercase keys for machine-readable output; an unlisted value gives "unknown".
char const* KindKey(FileKind kind) {
    switch (kind) {
    case FileKind::SeriesFile: return "series";
    case FileKind::ByteArray1D: return "array1d";
    case FileKind::ByteArray2D: return "array2d";
    case FileKind::CalArray1D: return "spectrum";
    case FileKind::CalArray2D: return "image";
    case FileKind::Bitmap: return "bitmap";
    case FileKind::AsciiOneColumn: return "text1";
    case FileKind::AsciiTwoColumn: return "text2";
    case FileKind::Text: return "text";
    case FileKind::Unknown: break;
    }
    return "unknown";
}

namespace {

// Enough for every fixed header the tool recognises, and for judging text.
constexpr std::size_t kHeadBytes = 4096;

// Text is what the first bytes look like: printable characters and white
// space, nothing else.
bool LooksLikeText(std::vector<unsigned char> const& bytes) {
    std::size_t const n = std::min<std::size_t>(bytes.size(), 512);
    if (n == 0) return false;
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char const c = bytes[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return false;
        if (c == 0x7f) return false;
    }
    return true;
}

std::uint16_t Le16(std::vector<unsigned char> const& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

// The fields of a byte form, read from the head of the file; whether the
// elements they announce end exactly at the end of the file.
class HeadReader {
public:
    // The memory stream covers only the head, while m_size is the real file size. Each reading
    // call advances the stream, so one reader serves a single parse sequence: a calibration, then
    // an array.
    HeadReader(std::vector<unsigned char> const& head, std::int64_t fileSize) : m_in(head.data(), head.size()), m_size(fileSize) {}

    bool Calibration1D(cal_c2DArrayCal& cal) {
        // The stored 1D calibration is offset, delta and index (8 + 8 + 4 = 20 bytes). The y axis
        // is set to offset 0, delta 1 and index 0 so a spectrum fits the 2D calibration type.
        double offset = 0, delta = 1;
        std::int32_t index = 0;
        m_in.ReadValue(offset).ReadValue(delta).ReadValue(index);
        cal = cal_c2DArrayCal(offset, 0.0, delta, 1.0, index, 0);
        return m_in.Good();
    }
    bool Calibration2D(cal_c2DArrayCal& cal) {
        double offsetX = 0, deltaX = 1, offsetY = 0, deltaY = 1;
        std::int32_t indexX = 0, indexY = 0;
        m_in.ReadValue(offsetX).ReadValue(deltaX).ReadValue(indexX).ReadValue(offsetY).ReadValue(deltaY).ReadValue(indexY);
        cal = cal_c2DArrayCal(offsetX, offsetY, deltaX, deltaY, indexX, indexY);
        return m_in.Good();
    }
    bool Array1D(ByteFormHead& h) {
        // A type code and a count (6 bytes). Example: after a 20-byte calibration, 100 elements of
        // an 8-byte type end at 26 + 800 = 826, so only an 826-byte file matches.
        std::uint16_t code = 0;
        if (!m_in.ReadValue(code).ReadValue(h.nx).Good()) return false;
        h.type = dtyp_cDataType(static_cast<dtyp_eDataType>(code));
        h.ny = 1;
        return h.type.IsValid() && h.nx >= 0 && EndsAtFileEnd(h);
    }
    bool Array2D(ByteFormHead& h) {
        std::uint16_t code = 0;
        if (!m_in.ReadValue(code).Good()) return false;
        if (code == flfm_LittleEndian) {
            std::uint16_t second = 0;
            if (!m_in.ReadValue(second).Good()) return false;
            if (second == flfm_BinaryImageID && !m_in.ReadValue(code).Good()) return false;
        }
        if (!m_in.ReadValue(h.nx).ReadValue(h.ny).Good()) return false;
        h.type = dtyp_cDataType(static_cast<dtyp_eDataType>(code));
        // nx * ny is formed in 64 bits and capped at INT32_MAX, so a huge announced count is
        // rejected instead of overflowing.
        return h.type.IsValid() && h.nx >= 0 && h.ny >= 0 &&
               static_cast<std::int64_t>(h.nx) * h.ny <= INT32_MAX && EndsAtFileEnd(h);
    }

private:
    bool EndsAtFileEnd(ByteFormHead const& h) const {
        // The arithmetic is done in 64 bits. An announced size that goes beyond the file simply
        // fails the comparison, without any read past the head.
        std::int64_t const data = static_cast<std::int64_t>(h.nx) * h.ny * h.type.SizeOf();
        return m_in.Position() + data == m_size;
    }
    bstr_cMemory_istream m_in;
    std::int64_t m_size;
};

}  // namespace

FileKind DetectKind(std::string const& path, ByteFormHead* headOut) {
    FileInput file(path);
    std::int64_t const size = file.Size();
    std::vector<unsigned char> head(static_cast<std::size_t>(std::min<std::int64_t>(size, kHeadBytes)));
    // An empty file skips the read; it ends up as Text below.
    if (!head.empty() && !file.Read(head.data(), head.size()).Good()) Fail(path, "read error");

    if (head.size() >= 4 && head[0] == 0x49 && head[1] == 0x49 && head[2] == 0x44 && head[3] == 0x53) {
        return FileKind::SeriesFile;
    }
    ByteFormHead scratch;
    // When the caller passes no headOut, the fields go to a local scratch and are discarded.
    ByteFormHead& h = headOut ? *headOut : scratch;
    if (head.size() >= 4 && Le16(head, 0) == flfm_LittleEndian && Le16(head, 2) == flfm_BinaryImageID) {
        HeadReader r(head, size);
        if (r.Array2D(h)) return FileKind::ByteArray2D;
    }
    // The file is rewound to 0 before the bitmap reader runs, because reading the head moved the
    // position.
    if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M') {
        // The bitmap reader checks the whole layout; the image it allocates is
        // bounded by the file's size.
        file.Seek(0);
        arr_c2DNumberArray<unsigned char> image;
        if (dbrw_ReadFile(file, image)) return FileKind::Bitmap;
    }
    {
        // Each attempt builds a fresh reader so it starts again at byte 0. Calibrated forms are
        // tried before plain ones.
        HeadReader r(head, size);
        if (r.Calibration1D(h.cal) && r.Array1D(h)) return FileKind::CalArray1D;
    }
    {
        HeadReader r(head, size);
        // A failed calibrated attempt may have left parsed values in h.cal, so plain forms reset
        // it to the default.
        h.cal = cal_c2DArrayCal();
        if (r.Array1D(h)) return FileKind::ByteArray1D;
    }
    {
        HeadReader r(head, size);
        if (r.Calibration2D(h.cal) && r.Array2D(h)) return FileKind::CalArray2D;
    }
    {
        HeadReader r(head, size);
        h.cal = cal_c2DArrayCal();
        if (r.Array2D(h)) return FileKind::ByteArray2D;
    }
    // What no byte form claims and looks like text, and the empty file, are
    // for the text column reader to judge, with the options the user gives.
    if (size == 0 || LooksLikeText(head)) return FileKind::Text;
    // A non-empty file whose first bytes include control characters, and that no byte form claims,
    // is Unknown.
    return FileKind::Unknown;
}

}  // namespace dstool
