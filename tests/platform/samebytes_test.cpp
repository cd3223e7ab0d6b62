// Same bytes on every platform: one file of each kind the library writes,
// from fixed objects. scripts/test runs the writer on Linux and under Wine
// and compares the digests, then each platform reads the other's folder:
//
//   DS_SAMEBYTES_WRITE=DIR  the writer fills DIR (otherwise a scratch folder)
//   DS_SAMEBYTES_READ=DIR   the reader checks DIR (otherwise the committed
//                           reference files in tests/platform/samebytes/)
//
// The reference files hold the bytes of the formats as they stand: a change
// that alters them changes a stored format and must be meant. To renew them
// after such a change, run the writer with
// DS_SAMEBYTES_WRITE=<clone>/tests/platform/samebytes.
//
// Each file read must hold exactly the bytes this platform writes for the
// same object, and the library must read it back into that object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"
#include "testplatform.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

Bytes FileBytes(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Values with every kind of text a number can take: exact binary fractions,
// fractions with no short binary form, large and tiny exponents, a negative
// zero, the largest double.
std::vector<double> Values() {
    return {0.5, -2.0, 0.1, 1.0 / 3.0, 2.5e17, -7.25e-5, 1e-300, -0.0, 1.7976931348623157e308, 123456789.0};
}

darr_c1DArray Spectrum() {
    std::vector<double> const v = Values();
    return darr_c1DArray(arr_c1DNumberArray<double>(static_cast<int>(v.size()), v.data()),
                         cal_c1DArrayCal(400.0, 0.125, 1));
}

parr_c1DNumberArray ShortArray() {
    short const v[] = {-32768, -1, 0, 1, 258, 32767};
    return parr_c1DNumberArray(arr_c1DNumberArray<short>(6, v));
}

arr_c2DNumberArray<float> FloatGrid() {
    arr_c2DNumberArray<float> grid(3, 2, arr_ZeroFill);
    float const v[] = {0.1f, -1.5f, 3.0e38f, 1.0e-40f, 7.0f, -0.0f};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) grid.SetValue(x, y, v[y * 3 + x]);
    }
    return grid;
}

darr_c2DArray Image() { return darr_c2DArray(parr_c2DNumberArray(FloatGrid()), cal_c2DArrayCal(1, -2, 0.5, 0.25, 3, 4)); }

arr_c2DNumberArray<unsigned char> Grey() {
    // Width 5: each bitmap row carries three bytes of padding.
    unsigned char pixels[15];
    for (int i = 0; i < 15; ++i) pixels[i] = static_cast<unsigned char>(i * 17);
    return arr_c2DNumberArray<unsigned char>(5, 3, pixels, 0, false);
}

// One file kind: its name and the bytes this platform writes for it, and how
// the library reads such a file back (the bytes the read object writes again).
struct Kind {
    char const* name;
    std::function<Bytes()> write;
    std::function<bool(fs::path const&, Bytes&)> reread;
};

template <class T>
Bytes ByteForm(T const& object) {
    bstr_cMemory_ostream out;
    EXPECT_TRUE(object.Write(out));
    return out.Bytes();
}

template <class T>
bool RereadByteForm(fs::path const& path, Bytes& again) {
    Bytes const bytes = FileBytes(path);
    bstr_cMemory_istream in(bytes);
    T object;
    if (!object.Read(in) || in.Remaining() != 0) return false;
    again = ByteForm(object);
    return true;
}

Bytes TaggedBinary(tgio_cTaggedStreamObject const& object) {
    bstr_cMemory_ostream out;
    tgio_cBinary_ostream os(out);
    EXPECT_TRUE(os.Write(object));
    return out.Bytes();
}

Bytes TaggedAscii(tgio_cTaggedStreamObject const& object) {
    std::ostringstream text;
    tgio_cASCII_ostream os(text);
    EXPECT_TRUE(os.Write(object));
    std::string const s = text.str();
    return Bytes(s.begin(), s.end());
}

Bytes TwoColumn(darr_c1DArray const& spectrum) {
    std::ostringstream text;
    EXPECT_TRUE(asrw_WriteTwoColumn(text, spectrum, 17, 0));
    std::string const s = text.str();
    return Bytes(s.begin(), s.end());
}

Bytes BitmapFile(arr_c2DNumberArray<unsigned char> const& image) {
    bstr_cMemory_ostream out;
    EXPECT_TRUE(dbrw_WriteFile(out, image));
    return out.Bytes();
}

// A series of spectra with two elements, tagged with a position and a fixed
// time, in room for three.
void WriteSeries(fs::path const& path) {
    dtsr_cDimensionArray dims(1);
    dims.Dimension(0) = dtsr_cDimension(3, cal_c1DArrayCal(0, 1.5, 0), "run", "s");
    fs::remove(path);
    dtsr_c1DArrayFileSeries series{str_cString(path_ToUtf8(path)), dims};
    series.Append(Spectrum(), dtsr_c2DPosition(0.5, -1.25, 1000));
    darr_c1DArray second = Spectrum();
    second.SetValue(pnum_cNumber(42.0), 0);
    series.Append(second, dtsr_c2DPosition(2.0, 3.0, 2000));
}

std::vector<Kind> Kinds(fs::path const& scratch) {
    return {
        {"array1d.bin", [] { return ByteForm(ShortArray()); }, RereadByteForm<parr_c1DNumberArray>},
        {"array2d.bin", [] { return ByteForm(parr_c2DNumberArray(FloatGrid())); }, RereadByteForm<parr_c2DNumberArray>},
        {"calibrated1d.bin", [] { return ByteForm(Spectrum()); }, RereadByteForm<darr_c1DArray>},
        {"image.bin", [] { return ByteForm(Image()); }, RereadByteForm<darr_c2DArray>},
        {"calibrated1d.tgb", [] { return TaggedBinary(Spectrum()); },
         [](fs::path const& path, Bytes& again) {
             Bytes const bytes = FileBytes(path);
             bstr_cMemory_istream in(bytes);
             tgio_cBinary_istream is(in);
             darr_c1DArray spectrum;
             if (!is.Read(spectrum)) return false;
             again = TaggedBinary(spectrum);
             return true;
         }},
        {"calibrated1d.tga", [] { return TaggedAscii(Spectrum()); },
         [](fs::path const& path, Bytes& again) {
             std::ifstream in(path, std::ios::binary);
             tgio_cASCII_istream is(in);
             darr_c1DArray spectrum;
             if (!is.Read(spectrum)) return false;
             again = TaggedAscii(spectrum);
             return true;
         }},
        {"series.dss",
         [scratch] {
             WriteSeries(scratch / "series.dss");
             return FileBytes(scratch / "series.dss");
         },
         [scratch](fs::path const& path, Bytes& again) {
             // Read through the library, then write the same elements and
             // tags into a new series here.
             dtsr_c1DArrayFileSeries series{str_cString(path_ToUtf8(path)), dtsr_eOpenMode::ReadOnly};
             if (series.NextWriteIndex() != 2 || series.Size() != 3) return false;
             fs::path const copy = scratch / "series-again.dss";
             fs::remove(copy);
             dtsr_cDimensionArray dims(0);
             series.ReadDimensionArray(dims);
             dtsr_c1DArrayFileSeries out{str_cString(path_ToUtf8(copy)), dims};
             for (int i = 0; i < 2; ++i) {
                 dtsr_c2DPosition tag;
                 series.GetTag(i, tag);
                 out.Append(series.Data(i), tag);
             }
             again = FileBytes(copy);
             return true;
         }},
        {"grey.bmp", [] { return BitmapFile(Grey()); },
         [](fs::path const& path, Bytes& again) {
             Bytes const bytes = FileBytes(path);
             bstr_cMemory_istream in(bytes);
             arr_c2DNumberArray<unsigned char> image;
             if (!dbrw_ReadFile(in, image)) return false;
             again = BitmapFile(image);
             return true;
         }},
        {"calibrated1d.txt", [] { return TwoColumn(Spectrum()); },
         [](fs::path const& path, Bytes& again) {
             std::ifstream in(path, std::ios::binary);
             darr_c1DArray spectrum;
             if (!asrw_ReadTwoColumn(in, spectrum)) return false;
             again = TwoColumn(spectrum);
             return true;
         }},
    };
}

fs::path FolderFrom(char const* variable, fs::path const& fallback) {
    auto const value = testplat::GetEnv(variable);
    return value && !value->empty() ? path_FromUtf8(*value) : fallback;
}

class SameBytes : public ::testing::Test {
protected:
    void SetUp() override { m_scratch = testplat::MakeTempFolder("ds-samebytes-"); }
    void TearDown() override { fs::remove_all(m_scratch); }

    void WriteAll(fs::path const& dir) {
        fs::create_directories(dir);
        for (Kind const& kind : Kinds(m_scratch)) {
            Bytes const bytes = kind.write();
            ASSERT_FALSE(bytes.empty()) << kind.name;
            std::ofstream out(dir / kind.name, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            out.close();
            ASSERT_TRUE(out) << kind.name;
        }
    }
    fs::path m_scratch;
};

TEST_F(SameBytes, WritesOneFileOfEachKind) {
    fs::path const dir = FolderFrom("DS_SAMEBYTES_WRITE", m_scratch / "written");
    WriteAll(dir);
    // The text forms hold no carriage return: nothing went through text mode.
    for (char const* name : {"calibrated1d.tga", "calibrated1d.txt"}) {
        Bytes const bytes = FileBytes(dir / name);
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\r'), 0) << name;
    }
    // A few fields by hand, independent of the writers: the series header.
    Bytes const series = FileBytes(dir / "series.dss");
    ASSERT_GE(series.size(), 26u);
    EXPECT_EQ(series[0], 0x49);
    EXPECT_EQ(series[1], 0x49);
    EXPECT_EQ(series[14] | series[15] << 8 | series[16] << 16 | series[17] << 24, 3);  // capacity
    EXPECT_EQ(series[18] | series[19] << 8 | series[20] << 16 | series[21] << 24, 2);  // written
}

TEST_F(SameBytes, ReadsAnotherPlatformsFiles) {
    fs::path const dir = FolderFrom("DS_SAMEBYTES_READ", fs::path(DS_TEST_SOURCE_DIR) / "platform" / "samebytes");
    std::cout << "reading " << path_ToUtf8(dir) << "\n";
    for (Kind const& kind : Kinds(m_scratch)) {
        SCOPED_TRACE(kind.name);
        fs::path const path = dir / kind.name;
        ASSERT_TRUE(fs::is_regular_file(path));
        Bytes const here = kind.write();
        EXPECT_TRUE(FileBytes(path) == here) << "the file differs from this platform's bytes";
        Bytes again;
        ASSERT_TRUE(kind.reread(path, again)) << "the library cannot read it";
        EXPECT_TRUE(again == here) << "what was read writes other bytes";
    }
}

}  // namespace
