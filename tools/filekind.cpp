#include "filekind.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <vector>

#include "DataStorage/DataStorage.h"
#include "fileread.h"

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
    case FileKind::Unknown: break;
    }
    return "unknown";
}

namespace {

// True when `read` consumes the whole of `bytes` and succeeds.
template <class A>
bool ReadsExactly(std::vector<unsigned char> const& bytes) {
    bstr_cMemory_istream in(bytes.data(), bytes.size());
    A array;
    return array.Read(in) && in.Remaining() == 0;
}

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

}  // namespace

FileKind DetectKind(std::string const& path) {
    RequireFile(path);
    // A series file is recognised by its header alone (it may be large).
    {
        std::ifstream in(path_FromUtf8(path), std::ios::binary);
        unsigned char head[4] = {};
        if (in.read(reinterpret_cast<char*>(head), 4) && head[0] == 0x49 && head[1] == 0x49 && head[2] == 0x44 &&
            head[3] == 0x53) {
            return FileKind::SeriesFile;
        }
    }
    std::vector<unsigned char> const bytes = ReadFileBytes(path);
    if (bytes.size() >= 4 && Le16(bytes, 0) == flfm_LittleEndian && Le16(bytes, 2) == flfm_BinaryImageID) {
        return FileKind::ByteArray2D;
    }
    if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        bstr_cMemory_istream in(bytes.data(), bytes.size());
        arr_c2DNumberArray<unsigned char> image;
        if (dbrw_ReadFile(in, image)) return FileKind::Bitmap;
    }
    if (LooksLikeText(bytes)) {
        std::ifstream in(path_FromUtf8(path), std::ios::binary);
        switch (asrw_ASCII_Format(in)) {
        case asrw_OneColumn: return FileKind::AsciiOneColumn;
        case asrw_TwoColumn: return FileKind::AsciiTwoColumn;
        default: break;
        }
    }
    if (ReadsExactly<darr_c1DArray>(bytes)) return FileKind::CalArray1D;
    if (ReadsExactly<parr_c1DNumberArray>(bytes)) return FileKind::ByteArray1D;
    if (ReadsExactly<darr_c2DArray>(bytes)) return FileKind::CalArray2D;
    if (ReadsExactly<parr_c2DNumberArray>(bytes)) return FileKind::ByteArray2D;
    return FileKind::Unknown;
}

}  // namespace dstool
