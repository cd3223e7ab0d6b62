// Grey-level images as packed bitmaps and bitmap files.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "DataStorage/DataStorage.h"
#include "support/streams.h"

namespace {

using Image = arr_c2DNumberArray<unsigned char>;
using Bytes = std::vector<unsigned char>;

// An image whose pixels all differ from each other and from the padding.
Image Pattern(int nx, int ny, unsigned char fill = 0) {
    std::vector<unsigned char> pixels;
    for (int i = 0; i < nx * ny; ++i) pixels.push_back(static_cast<unsigned char>(10 + i));
    return Image(nx, ny, pixels.data(), fill, false);
}

Bytes Packed(Image const& image) {
    bstr_cMemory_ostream out;
    EXPECT_TRUE(dbrw_Write(out, image));
    return out.Bytes();
}

std::uint32_t U32(Bytes const& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
void PutU32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

bool SameImage(Image const& a, Image const& b) {
    if (a.NumX() != b.NumX() || a.NumY() != b.NumY()) return false;
    for (int y = 0; y < a.NumY(); ++y)
        for (int x = 0; x < a.NumX(); ++x)
            if (a.Value(x, y) != b.Value(x, y)) return false;
    return true;
}

using testkit::UnsizedStream;

// Pattern(5, 2) packs into a 40-byte header, a 1024-byte colour table (256 entries of 4 bytes) and
// two rows of 8 bytes, since width 5 rounds up to the next multiple of 4.
TEST(Bitmap, LayoutOfAPackedBitmap) {
    Bytes const b = Packed(Pattern(5, 2));
    ASSERT_EQ(b.size(), 40u + 1024u + 16u);
    EXPECT_EQ(U32(b, 0), 40u);
    EXPECT_EQ(U32(b, 4), 5u);
    EXPECT_EQ(U32(b, 8), 2u);
    EXPECT_EQ(b[12] | b[13] << 8, 1);   // planes
    EXPECT_EQ(b[14] | b[15] << 8, 8);   // bits per pixel
    // Bytes 16 to 39 are the header's remaining six 32-bit fields, all written as zero; the case
    // table below shows the reader refusing a non-zero value at 16 (compressed) and a count of 257
    // at 32.
    for (std::size_t at = 16; at < 40; at += 4) EXPECT_EQ(U32(b, at), 0u) << "field at " << at;
    for (int i = 0; i < 256; ++i) {
        // A grey ramp: entry i repeats i in its three colour bytes and leaves the fourth 0, so
        // entry 2 is 0x020202.
        EXPECT_EQ(U32(b, 40 + 4 * i), static_cast<std::uint32_t>(i * 0x010101)) << "colour " << i;
    }
    // The bottom image row comes first, each row padded to 8 bytes with zeros.
    Bytes const rows(b.begin() + 1064, b.end());
    // Pattern(5, 2) holds row 0 = 10..14 and row 1 = 15..19, so row 1 is stored first, then row 0,
    // each followed by three zero bytes.
    EXPECT_EQ(rows, (Bytes{15, 16, 17, 18, 19, 0, 0, 0, 10, 11, 12, 13, 14, 0, 0, 0}));

    // Width 4 is already a multiple of 4, so its two rows take 8 bytes with no padding.
    EXPECT_EQ(Packed(Pattern(4, 2)).size(), 40u + 1024u + 8u);
}

TEST(Bitmap, PaddingHoldsTheFillValue) {
    // Width 1 pads each row to 4 bytes with the fill 0xAB; row 1 (value 11) comes before row 0
    // (value 10).
    Bytes const b = Packed(Pattern(1, 2, 0xAB));
    EXPECT_EQ(Bytes(b.begin() + 1064, b.end()), (Bytes{11, 0xAB, 0xAB, 0xAB, 10, 0xAB, 0xAB, 0xAB}));
}

TEST(Bitmap, RoundTripsEveryWidthRowZeroStayingOnTop) {
    for (int nx = 1; nx <= 5; ++nx) {
        for (int ny = 1; ny <= 3; ++ny) {
            SCOPED_TRACE(testing::Message() << nx << " x " << ny);
            Image const image = Pattern(nx, ny, 0x55);
            Bytes const b = Packed(image);
            // Rows round up to a multiple of 4 bytes: nx = 5 gives (5 + 3) / 4 * 4 = 8, nx = 1
            // gives 4.
            std::size_t const stride = (nx + 3) / 4 * 4;
            ASSERT_EQ(b.size(), 1064 + stride * ny);
            EXPECT_EQ(b[1064], image.Value(0, ny - 1)) << "the first stored row is the last image row";

            Image back;
            bstr_cMemory_istream in(b);
            ASSERT_TRUE(dbrw_Read(in, back));
            EXPECT_TRUE(SameImage(back, image));

            // The same bytes are read a second time through testkit's UnsizedStream, which must
            // give the same image.
            Image unsizedBack;
            UnsizedStream unsized(b);
            ASSERT_TRUE(dbrw_Read(unsized, unsizedBack));
            EXPECT_TRUE(SameImage(unsizedBack, image));
        }
    }
}

TEST(Bitmap, LargeImagesRoundTrip) {
    // More rows than fit in one piece of the reader and writer, and rows
    // wider than a piece.
    for (auto [nx, ny] : {std::pair{1001, 1500}, std::pair{(1 << 20) + 3, 2}}) {
        // The term i / 1001 shifts the values from row to row, so that swapped or misplaced rows
        // show up. Width 1001 has a stride of 1004, and width 2^20 + 3 a stride of 2^20 + 4.
        std::vector<unsigned char> pixels(static_cast<std::size_t>(nx) * ny);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 + i / 1001);
        Image const image(nx, ny, pixels.data(), 0, false);
        Image back;
        bstr_cMemory_istream in(Packed(image));
        ASSERT_TRUE(dbrw_Read(in, back));
        EXPECT_TRUE(SameImage(back, image));
    }
}

TEST(Bitmap, SkipsAColourTableOfTheCountGiven) {
    Bytes b = Packed(Pattern(3, 2));
    // The field at 32 now says 16 colours. The erase keeps only the first 16 entries (64 bytes),
    // so the reader must skip exactly 64 table bytes to find the rows.
    PutU32(b, 32, 16);
    b.erase(b.begin() + 40 + 64, b.begin() + 40 + 1024);
    Image back;
    bstr_cMemory_istream in(b);
    ASSERT_TRUE(dbrw_Read(in, back));
    EXPECT_TRUE(SameImage(back, Pattern(3, 2)));
}

TEST(Bitmap, ALargerHeaderIsSkippedOver) {
    Bytes b = Packed(Pattern(3, 2));
    PutU32(b, 0, 124);  // a version 5 header
    // The 84 filler bytes make the header 40 + 84 = 124 bytes long, matching its new size field.
    b.insert(b.begin() + 40, 84, 0xEE);
    Image back;
    bstr_cMemory_istream in(b);
    ASSERT_TRUE(dbrw_Read(in, back));
    EXPECT_TRUE(SameImage(back, Pattern(3, 2)));
}

TEST(Bitmap, CorruptBitmapsAreRefusedAndTheArrayKept) {
    Bytes const good = Packed(Pattern(3, 2));
    struct Edit {
        std::size_t at;
        std::uint32_t value;
    };
    // A header the reader does not take is refused with the stream good;
    // sizes beyond the stream or beyond an array fail the stream, as the
    // short read of the rows would.
    struct Case {
        char const* what;
        std::vector<Edit> edits;
        bool streamFails;
    };
    // Pattern(3, 2) stores two rows of 4 bytes. A height of 3 asks for 12 bytes of rows from 8.
    // Width 0x10000 by height 0x8000 is 2^31 pixels. A stride of 4 times 0x7FFFFFFF is about 2^33
    // bytes.
    Case const cases[] = {
        {"negative width", {{4, static_cast<std::uint32_t>(-3)}}, false},
        {"zero height", {{8, 0}}, false},
        {"negative (top-down) height", {{8, static_cast<std::uint32_t>(-2)}}, false},
        {"24 bits per pixel", {{14, 24}}, false},  // also the low half of the compression, 0 already
        {"compressed", {{16, 1}}, false},
        {"257 colours", {{32, 257}}, false},
        {"older header", {{0, 12}}, false},
        {"rows beyond the stream", {{8, 3}}, true},
        {"more pixels than an array holds", {{4, 0x10000}, {8, 0x8000}}, true},
        {"stride x height beyond memory arithmetic", {{8, 0x7FFFFFFF}}, true},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes b = good;
        for (Edit const& e : c.edits) PutU32(b, e.at, e.value);
        // Each corrupted header is tried both through a sized memory stream and through an
        // UnsizedStream.
        for (bool sized : {true, false}) {
            Image kept = Pattern(2, 2);
            bool ok = false;
            bool stillGood = false;
            if (sized) {
                bstr_cMemory_istream in(b);
                ok = dbrw_Read(in, kept);
                stillGood = in.Good();
            } else {
                UnsizedStream in(b);
                ok = dbrw_Read(in, kept);
                stillGood = in.Good();
            }
            EXPECT_FALSE(ok);
            EXPECT_EQ(stillGood, !c.streamFails) << (sized ? "sized" : "unsized");
            // A refused read must leave the target image exactly as it was.
            EXPECT_TRUE(SameImage(kept, Pattern(2, 2)));
        }
    }
}

TEST(Bitmap, StreamsEndingEarlyAreRefused) {
    Bytes const good = Packed(Pattern(5, 3));
    // Pattern(5, 3) packs into 1088 bytes. The cuts fall on an empty stream, inside the header,
    // right after it (40), inside the colour table (500), right after the table (1064), inside the
    // rows (1070), and one byte before the end.
    for (std::size_t cut : {std::size_t{0}, std::size_t{20}, std::size_t{39}, std::size_t{40}, std::size_t{500},
                            std::size_t{1064}, std::size_t{1070}, good.size() - 1}) {
        SCOPED_TRACE(cut);
        Bytes const b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        Image kept = Pattern(2, 2);
        bstr_cMemory_istream in(b);
        EXPECT_FALSE(dbrw_Read(in, kept));
        EXPECT_FALSE(in.Good());
        UnsizedStream unsized(b);
        EXPECT_FALSE(dbrw_Read(unsized, kept));
        EXPECT_FALSE(unsized.Good());
        EXPECT_TRUE(SameImage(kept, Pattern(2, 2)));
    }
}

// Fails every write once `limit` bytes have been taken.
class FullDisk : public bstr_cMemory_ostream {
public:
    explicit FullDisk(std::size_t limit) : m_limit(limit) {}

protected:
    bool OutWrite(void const* src, std::size_t n) override {
        // A write that would take the total past the limit is refused whole, and nothing of it is
        // stored.
        if (Bytes().size() + n > m_limit) return false;
        return bstr_cMemory_ostream::OutWrite(src, n);
    }

private:
    std::size_t m_limit;
};

TEST(Bitmap, WriteReportsAFailingStream) {
    Image const image = Pattern(5, 3);
    // The packed image is 1088 bytes long. These limits stop the writer inside the header (10),
    // the colour table (1000) and the rows (1070), while 2000 lets all of it through.
    for (std::size_t limit : {std::size_t{10}, std::size_t{1000}, std::size_t{1070}}) {
        FullDisk out(limit);
        EXPECT_FALSE(dbrw_Write(out, image)) << limit;
    }
    FullDisk enough(2000);
    EXPECT_TRUE(dbrw_Write(enough, image));
}

TEST(BitmapFile, WritesAFileAnyViewerOpens) {
    Image const image = Pattern(5, 2);
    bstr_cMemory_ostream out;
    ASSERT_TRUE(dbrw_WriteFile(out, image));
    Bytes const b = out.Bytes();
    // The 14-byte file header holds "BM", the file size, a zero field and the pixel offset 14 + 40
    // + 1024 = 1078.
    ASSERT_EQ(b.size(), 14u + 40u + 1024u + 16u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(U32(b, 2), b.size());
    EXPECT_EQ(U32(b, 6), 0u);
    EXPECT_EQ(U32(b, 10), 14u + 40u + 1024u);
    EXPECT_EQ(Bytes(b.begin() + 14, b.end()), Packed(image)) << "a file header in front of the packed bitmap";

    Image back;
    bstr_cMemory_istream in(b);
    ASSERT_TRUE(dbrw_ReadFile(in, back));
    EXPECT_TRUE(SameImage(back, image));
}

TEST(BitmapFile, ThePixelOffsetIsHonouredAndChecked) {
    bstr_cMemory_ostream out;
    ASSERT_TRUE(dbrw_WriteFile(out, Pattern(3, 2)));
    Bytes b = out.Bytes();

    Bytes gap = b;  // a writer that leaves a gap before the pixel rows
    // Six filler bytes go in after the colour table, and the offset moves to 1084, so the rows are
    // found only by following the offset.
    gap.insert(gap.begin() + 1078, 6, 0xEE);
    PutU32(gap, 10, 1078 + 6);
    Image back;
    bstr_cMemory_istream in(gap);
    ASSERT_TRUE(dbrw_ReadFile(in, back));
    EXPECT_TRUE(SameImage(back, Pattern(3, 2)));

    // Offset 0, 13 and 14 point into or at the start of the headers, 1077 points into the colour
    // table, and 100000 lies past the end; each must be refused with the image left as it was.
    for (std::uint32_t offset : {0u, 13u, 14u, 1077u, 100000u}) {
        Bytes bad = b;
        PutU32(bad, 10, offset);
        Image kept = Pattern(1, 1);
        bstr_cMemory_istream badIn(bad);
        EXPECT_FALSE(dbrw_ReadFile(badIn, kept)) << offset;
        EXPECT_TRUE(SameImage(kept, Pattern(1, 1)));
    }
    Bytes notBmp = b;
    // A file whose signature is "BA" instead of "BM" is refused.
    notBmp[1] = 'A';
    Image kept;
    bstr_cMemory_istream notIn(notBmp);
    EXPECT_FALSE(dbrw_ReadFile(notIn, kept));
}

TEST(BitmapFile, RoundTripsThroughAFileOnDisk) {
    std::string const path = std::string(DS_BINARY_DIR) + "/bitmap_test.bmp";
    // Any file left over from an earlier run is removed first, so the read below can only see what
    // this test writes.
    std::remove(path.c_str());
    // Width 7 has a stride of 8, so each row carries one padding byte of fill 3.
    Image const image = Pattern(7, 5, 3);
    {
        // The inner scope ends the writing stream's life before the same path is opened again for
        // reading.
        bstr_cBinary_fstream file{str_cString(path.c_str())};
        ASSERT_TRUE(dbrw_WriteFile(file.Out(), image));
    }
    bstr_cBinary_fstream file{str_cString(path.c_str())};
    Image back;
    ASSERT_TRUE(dbrw_ReadFile(file.In(), back));
    EXPECT_TRUE(SameImage(back, image));
    std::remove(path.c_str());
}

}  // namespace
