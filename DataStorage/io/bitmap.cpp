// 8-bit grey-level images as Windows device-independent bitmaps.
#include "DataStorage/io/bitmap.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using Image = arr_c2DNumberArray<unsigned char>;

constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kTableEntries = 256;
constexpr std::uint32_t kTableSize = 4 * kTableEntries;
constexpr std::uint16_t kBitsPerPixel = 8;
constexpr std::uint32_t kUncompressed = 0;  // BI_RGB
// Pixel bytes are moved through buffers of about this size, never sized from
// an unchecked header field.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// Bytes of one stored row: the width rounded up to a multiple of four.
constexpr std::uint64_t Stride(std::uint64_t width) noexcept { return (width + 3) / 4 * 4; }

// The fields of the information header that reading uses.
struct sInfoHeader {
    std::uint32_t headerSize = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::uint32_t coloursUsed = 0;
};

bool ReadInfoHeader(bstr_cBinary_istream& in, sInfoHeader& h) {
    std::uint16_t planes = 0;
    std::uint32_t imageSize = 0;
    std::int32_t resolutionX = 0;
    std::int32_t resolutionY = 0;
    std::uint32_t important = 0;
    in.ReadValue(h.headerSize).ReadValue(h.width).ReadValue(h.height).ReadValue(planes).ReadValue(h.bitsPerPixel);
    in.ReadValue(h.compression).ReadValue(imageSize).ReadValue(resolutionX).ReadValue(resolutionY);
    in.ReadValue(h.coloursUsed).ReadValue(important);
    return in.Good();
}

// Appends n bytes of the stream to `bytes`, growing it only as data arrives.
bool AppendBytes(bstr_cBinary_istream& in, std::vector<unsigned char>& bytes, std::uint64_t n) {
    while (n > 0) {
        std::size_t const piece = static_cast<std::size_t>(std::min<std::uint64_t>(n, kPiece));
        std::size_t const old = bytes.size();
        bytes.resize(old + piece);
        if (!in.Read(bytes.data() + old, piece).Good()) return false;
        n -= piece;
    }
    return true;
}

bool Refuse(bstr_cBinary_istream& in) {
    in.Fail();
    return false;
}

// Reads a packed bitmap. `pixelOffset`, when given, is where the pixel rows
// start, counted from the first byte of the information header (the file
// header's offset less its own size).
bool ReadPacked(bstr_cBinary_istream& in, Image& array, std::optional<std::uint64_t> pixelOffset) {
    sInfoHeader h;
    if (!ReadInfoHeader(in, h)) return false;
    if (h.headerSize < kInfoHeaderSize) return false;  // an older header version
    if (h.width < 0 || h.height <= 0) return false;
    if (h.bitsPerPixel != kBitsPerPixel || h.compression != kUncompressed) return false;
    if (h.coloursUsed > kTableEntries) return false;

    std::uint64_t const nx = static_cast<std::uint64_t>(h.width);
    std::uint64_t const ny = static_cast<std::uint64_t>(h.height);
    // More elements than an array holds, or more bytes than the stream
    // holds: refused before allocating, with the stream failed as the short
    // read of the rows would have failed it.
    if (nx * ny > static_cast<std::uint64_t>(INT_MAX)) return Refuse(in);
    std::uint64_t const stride = Stride(nx);
    std::uint64_t const pixelBytes = stride * ny;  // below 2^63: both factors are below 2^32
    std::uint64_t const colours = h.coloursUsed == 0 ? kTableEntries : h.coloursUsed;

    // What lies between the header just read and the pixel rows: the rest of
    // a larger header, the colour table, and for a file any gap before the
    // offset its header names.
    std::uint64_t skip = (h.headerSize - kInfoHeaderSize) + 4 * colours;
    if (pixelOffset) {
        std::uint64_t const tableEnd = h.headerSize + 4 * colours;
        if (*pixelOffset < tableEnd) return false;
        skip += *pixelOffset - tableEnd;
    }
    std::int64_t const remaining = in.Remaining();
    if (remaining >= 0 && skip + pixelBytes > static_cast<std::uint64_t>(remaining)) return Refuse(in);
    if (!in.Skip(skip).Good()) return false;

    int const width = h.width;
    int const height = h.height;
    std::size_t const rowBytes = static_cast<std::size_t>(nx);
    std::size_t const padding = static_cast<std::size_t>(stride - nx);

    if (remaining < 0) {
        // A stream of unknown length: collect the rows as they arrive, then
        // turn them upside down into the image.
        std::vector<unsigned char> rows;
        // Rows of width 0 hold no bytes at all: a height of two billion
        // must not turn into as many empty reads.
        for (int i = 0; rowBytes > 0 && i < height; ++i) {
            if (!AppendBytes(in, rows, rowBytes) || !in.Skip(padding).Good()) return false;
        }
        Image image(width, height, arr_NoInit);  // every row is written below
        if (rowBytes > 0) {
            unsigned char* dst = image.MutableData();
            for (int i = 0; i < height; ++i) {
                std::memcpy(dst + static_cast<std::size_t>(height - 1 - i) * rowBytes, rows.data() + i * rowBytes,
                            rowBytes);
            }
        }
        array = image;
        return true;
    }

    // The stream holds all the rows: read them straight into the image, the
    // first row read being the bottom one. Every row is written (or the
    // image is dropped), so it is not zeroed first.
    Image image(width, height, arr_NoInit);
    if (rowBytes > 0) {
        unsigned char* dst = image.MutableData();
        std::size_t const strideBytes = static_cast<std::size_t>(stride);
        if (strideBytes >= kPiece) {
            for (int i = 0; i < height; ++i) {
                in.Read(dst + static_cast<std::size_t>(height - 1 - i) * rowBytes, rowBytes).Skip(padding);
                if (!in.Good()) return false;
            }
        } else {
            int const rowsPerPiece = static_cast<int>(kPiece / strideBytes);
            std::vector<unsigned char> piece(static_cast<std::size_t>(std::min(rowsPerPiece, height)) * strideBytes);
            for (int i = 0; i < height; i += rowsPerPiece) {
                int const rows = std::min(rowsPerPiece, height - i);
                if (!in.Read(piece.data(), static_cast<std::size_t>(rows) * strideBytes).Good()) return false;
                for (int r = 0; r < rows; ++r) {
                    std::memcpy(dst + static_cast<std::size_t>(height - 1 - (i + r)) * rowBytes,
                                piece.data() + static_cast<std::size_t>(r) * strideBytes, rowBytes);
                }
            }
        }
    }
    array = image;
    return true;
}

// Writes the information header, the grey colour table and the rows.
bool WritePacked(bstr_cBinary_ostream& out, Image const& array) {
    int const width = array.NumX();
    int const height = array.NumY();
    out.WriteValue<std::uint32_t>(kInfoHeaderSize)
        .WriteValue<std::int32_t>(width)
        .WriteValue<std::int32_t>(height)
        .WriteValue<std::uint16_t>(1)  // planes
        .WriteValue<std::uint16_t>(kBitsPerPixel)
        .WriteValue<std::uint32_t>(kUncompressed)
        .WriteValue<std::uint32_t>(0)   // image size: may be 0 when uncompressed
        .WriteValue<std::int32_t>(0)    // horizontal resolution
        .WriteValue<std::int32_t>(0)    // vertical resolution
        .WriteValue<std::uint32_t>(0)   // colours used: 0 means all 256
        .WriteValue<std::uint32_t>(0);  // important colours
    unsigned char table[kTableSize];
    for (std::uint32_t i = 0; i < kTableEntries; ++i) {
        auto const grey = static_cast<unsigned char>(i);
        table[4 * i] = grey;
        table[4 * i + 1] = grey;
        table[4 * i + 2] = grey;
        table[4 * i + 3] = 0;
    }
    if (!out.Write(table, sizeof table).Good()) return false;
    if (width == 0 || height == 0) return out.Good();

    // Rows from the bottom of the picture up, each followed by padding bytes
    // holding the fill value, gathered into pieces of whole rows.
    std::size_t const rowBytes = static_cast<std::size_t>(width);
    std::size_t const stride = static_cast<std::size_t>(Stride(rowBytes));
    int const rowsPerPiece = static_cast<int>(std::max<std::size_t>(1, kPiece / stride));
    std::vector<unsigned char> piece(static_cast<std::size_t>(std::min(rowsPerPiece, height)) * stride,
                                     array.FillValue());
    unsigned char const* src = array.Data();
    for (int y = height - 1; y >= 0;) {
        int const rows = std::min(rowsPerPiece, y + 1);
        for (int r = 0; r < rows; ++r) {
            std::memcpy(piece.data() + static_cast<std::size_t>(r) * stride,
                        src + static_cast<std::size_t>(y - r) * rowBytes, rowBytes);
        }
        if (!out.Write(piece.data(), static_cast<std::size_t>(rows) * stride).Good()) return false;
        y -= rows;
    }
    return out.Good();
}

}  // namespace

type_cBoolean dbrw_Read(bstr_cBinary_istream& in, arr_c2DNumberArray<unsigned char>& array) {
    return ReadPacked(in, array, std::nullopt);
}

type_cBoolean dbrw_Write(bstr_cBinary_ostream& out, arr_c2DNumberArray<unsigned char> const& array) {
    return WritePacked(out, array);
}

type_cBoolean dbrw_ReadFile(bstr_cBinary_istream& in, arr_c2DNumberArray<unsigned char>& array) {
    unsigned char magic[2] = {0, 0};
    std::uint32_t fileSize = 0;
    std::uint16_t reserved1 = 0;
    std::uint16_t reserved2 = 0;
    std::uint32_t pixelOffset = 0;
    in.Read(magic, sizeof magic).ReadValue(fileSize).ReadValue(reserved1).ReadValue(reserved2).ReadValue(pixelOffset);
    if (!in.Good() || magic[0] != 'B' || magic[1] != 'M') return false;
    if (pixelOffset < kFileHeaderSize) return false;
    return ReadPacked(in, array, std::uint64_t{pixelOffset} - kFileHeaderSize);
}

type_cBoolean dbrw_WriteFile(bstr_cBinary_ostream& out, arr_c2DNumberArray<unsigned char> const& array) {
    std::uint64_t const pixelOffset = kFileHeaderSize + kInfoHeaderSize + kTableSize;
    std::uint64_t const fileSize =
        pixelOffset + Stride(static_cast<std::uint64_t>(array.NumX())) * static_cast<std::uint64_t>(array.NumY());
    if (fileSize > UINT32_MAX) return false;
    out.Write("BM", 2)
        .WriteValue<std::uint32_t>(static_cast<std::uint32_t>(fileSize))
        .WriteValue<std::uint16_t>(0)
        .WriteValue<std::uint16_t>(0)
        .WriteValue<std::uint32_t>(static_cast<std::uint32_t>(pixelOffset));
    if (!out.Good()) return false;
    return WritePacked(out, array);
}
