// The large layout of series files: its bytes against the documented layout,
// tag times far from 1970, damaged large headers, and a series that really
// passes 2 GiB and 4 GiB (where the classic layout stops cleanly at 2 GiB).
#include "DataStorage/DataStorage.h"
#include "support/blockelement.h"
#include "support/streams.h"
#include "testplatform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

Bytes ReadFile(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteFile(fs::path const& path, Bytes const& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Puts `size` little-endian bytes of v at `at`, growing the buffer as needed.
void Put(Bytes& b, std::size_t at, std::uint64_t v, int size) {
    if (b.size() < at + static_cast<std::size_t>(size)) b.resize(at + static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

// 2100-01-01 00:00:00 UTC (47482 days after 1970-01-01) and 1900-01-01
// 00:00:00 UTC (25567 days before), both outside the classic layout's times.
constexpr std::int64_t k2100 = 47482LL * 86400;
constexpr std::int64_t k1900 = -25567LL * 86400;

using cBlock = testkit::BlockElement<0x7004>;
using cBlockSeries = dtsr_cArrayFileSeries<cBlock>;

dtsr_cDimensionArray OneAxis(int size) {
    dtsr_cDimensionArray dims(1);
    dims.Dimension(0) = dtsr_cDimension(size, cal_c1DArrayCal(0.5, 2.0, 1), "abc", "s");
    return dims;
}

Bytes DimensionBytes(dtsr_cDimensionArray const& dims) {
    bstr_cMemory_ostream out;
    dims.Write(out);
    return out.Bytes();
}

class LargeLayout : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("ds_large_" + std::to_string(testplat::ProcessId()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = m_dir / "series.dss";
    }
    void TearDown() override { fs::remove_all(m_dir); }
    str_cString Path() const { return str_cString(path_ToUtf8(m_path)); }

    fs::path m_dir;
    fs::path m_path;
};

// The large file right after creation over OneAxis(4): the fixed header of
// 38 bytes, the 40 bytes of the dimension array, two tables of 4 entries of
// 8 bytes, data offset 0 = 142.
Bytes CreatedLargeLayout() {
    Bytes b;
    Put(b, 0, 0x4949, 2);
    Put(b, 2, 0x5344, 2);
    Put(b, 4, 0x0300, 2);
    Put(b, 6, 0x7004, 4);  // data type
    Put(b, 10, 0, 4);      // tag type
    Put(b, 14, 4, 8);      // N
    Put(b, 22, 0, 8);      // W
    Put(b, 30, 78, 8);     // T
    Bytes const d = DimensionBytes(OneAxis(4));
    EXPECT_EQ(d.size(), 40u);
    b.insert(b.end(), d.begin(), d.end());
    b.resize(78 + 64, 0);
    Put(b, 78, 142, 8);  // data offset 0
    return b;
}

}  // namespace

TEST_F(LargeLayout, BytesAfterCreationAppendAndReset) {
    Bytes expected = CreatedLargeLayout();
    cBlockSeries series(Path(), OneAxis(4), dtsr_eFileLayout::Large);
    EXPECT_EQ(series.Layout(), dtsr_eFileLayout::Large);
    EXPECT_EQ(ReadFile(m_path), expected);

    series.Append(cBlock{Bytes(96, 0xA5)}, dtsr_cDataTag(k2100));
    Put(expected, 10, obty_DataTagType, 4);
    Put(expected, 22, 1, 8);                   // W
    Put(expected, 78 + 8, 142 + 100 + 12, 8);  // data offset 1
    Put(expected, 78 + 32, 142 + 100, 8);      // tag offset 0
    Put(expected, 142, 96, 4);                 // the block's length, then its bytes
    for (std::size_t i = 0; i < 96; ++i) expected.push_back(0xA5);
    Put(expected, 242, obty_DataTagType, 4);
    Put(expected, 246, static_cast<std::uint64_t>(k2100), 8);
    EXPECT_EQ(ReadFile(m_path), expected);

    series.ResetWriteIndex();
    Bytes reset = CreatedLargeLayout();
    Put(reset, 10, obty_DataTagType, 4);  // the tag class stays
    EXPECT_EQ(ReadFile(m_path), reset);
}

// Times the classic layout cannot hold, in every open mode, for both tag
// classes; appending to a reopened large file keeps its layout.
TEST_F(LargeLayout, TagTimesBeyond2038AndBefore1901RoundTrip) {
    {
        dtsr_c2DArrayFileSeries images(Path(), OneAxis(3), dtsr_eFileLayout::Large);
        images.Append(darr_c2DArray(), dtsr_c2DPosition(1.5, -2.5, k2100));
    }
    {
        dtsr_c2DArrayFileSeries images(Path());
        EXPECT_EQ(images.Layout(), dtsr_eFileLayout::Large);
        images.Append(darr_c2DArray(), dtsr_c2DPosition(3.0, 4.0, k1900));
    }
    for (dtsr_eOpenMode mode : {dtsr_eOpenMode::ReadWrite, dtsr_eOpenMode::ReadOnly, dtsr_eOpenMode::Salvage}) {
        dtsr_c2DArrayFileSeries images(Path(), mode);
        ASSERT_EQ(images.NextWriteIndex(), 2);
        EXPECT_EQ(images.LostElements(), 0);
        dtsr_c2DPosition tag(0, 0, 0);
        images.GetTag(0, tag);
        EXPECT_EQ(tag.Time(), k2100);
        EXPECT_EQ(tag.X(), 1.5);
        images.GetTag(1, tag);
        EXPECT_EQ(tag.Time(), k1900);
        EXPECT_EQ(tag.Y(), 4.0);
        EXPECT_EQ(images.DataIndex(dtsr_c2DPosition(3.0, 4.0, k1900), true), 1);
    }
    // The classic layout refuses them, naming the large layout, and stays as
    // it was.
    fs::path const classic = m_dir / "classic.dss";
    dtsr_c2DArrayFileSeries images(str_cString(path_ToUtf8(classic)), OneAxis(3));
    Bytes const before = ReadFile(classic);
    for (std::int64_t time : {k2100, k1900}) {
        testkit::ExpectUserError(
            [&] { images.Append(darr_c2DArray(), dtsr_c2DPosition(0, 0, time)); },
            "Tag time out of range. The classic layout of a series file holds 1901-12-13 20:45:52 to 2038-01-19 "
            "03:14:07 UTC; the large layout holds the years 1 to 9999 (dstool convert IN OUT --large).",
            70, "DataStorage/DataSeries");
    }
    EXPECT_EQ(ReadFile(classic), before);
    EXPECT_EQ(images.NextWriteIndex(), 0);
}

// A large header that lies is refused before anything is sized from it; a
// stored time outside the years 1 to 9999 is refused when read.
TEST_F(LargeLayout, DamagedLargeFilesAreRefused) {
    {
        cBlockSeries series(Path(), OneAxis(4), dtsr_eFileLayout::Large);
        series.Append(cBlock{Bytes(10, 1)}, dtsr_cDataTag(1));
        series.Append(cBlock{Bytes(20, 2)}, dtsr_cDataTag(2));
    }
    Bytes const good = ReadFile(m_path);
    std::string const refused = "Can't read series file " + Path().StdString() + ".";
    struct Case {
        char const* name;
        std::function<void(Bytes&)> damage;
        std::string message;
        int line = 651;
    };
    std::vector<Case> const cases = {
        {"cut in the fixed header", [](Bytes& b) { b.resize(30); }, refused},
        {"N beyond an int", [](Bytes& b) { Put(b, 14, std::uint64_t{1} << 31, 8); }, refused},
        {"N negative", [](Bytes& b) { Put(b, 14, ~std::uint64_t{0}, 8); }, refused},
        {"W above N", [](Bytes& b) { Put(b, 22, 5, 8); }, refused},
        {"W beyond 32 bits", [](Bytes& b) { Put(b, 22, (std::uint64_t{1} << 32) + 1, 8); }, refused},
        {"T inside the fixed header", [](Bytes& b) { Put(b, 30, 30, 8); }, refused},
        {"T past the end", [](Bytes& b) { Put(b, 30, std::uint64_t{1} << 62, 8); }, refused},
        {"T negative", [](Bytes& b) { Put(b, 30, ~std::uint64_t{0}, 8); }, refused},
        {"data offset past 4 GiB", [](Bytes& b) { Put(b, 78 + 8, std::uint64_t{1} << 32, 8); }, refused},
        {"tag offset negative", [](Bytes& b) { Put(b, 78 + 32, ~std::uint64_t{0}, 8); }, refused},
        {"an unknown version", [](Bytes& b) { Put(b, 4, 0x0301, 2); }, "Invalid format for " + Path().StdString() + ".",
         626},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        c.damage(bad);
        WriteFile(m_path, bad);
        for (dtsr_eOpenMode mode : {dtsr_eOpenMode::ReadWrite, dtsr_eOpenMode::ReadOnly}) {
            testkit::ExpectUserError([&] { cBlockSeries series(Path(), mode); }, c.message, c.line,
                                     "DataStorage/DataSeries");
        }
        EXPECT_EQ(ReadFile(m_path), bad);
    }

    // Element 1's tag record holds a time past 9999-12-31.
    Bytes bad = good;
    std::size_t const tag1 = 142 + 14 + 12 + 24;
    ASSERT_EQ(bad[tag1], obty_DataTagType & 0xFF);
    Put(bad, tag1 + 4, std::uint64_t{1} << 62, 8);
    WriteFile(m_path, bad);
    cBlockSeries series(Path(), dtsr_eOpenMode::ReadOnly);
    dtsr_cDataTag tag(0);
    series.GetTag(0, tag);
    EXPECT_EQ(tag.Time(), 1);
    testkit::ExpectUserError([&] { series.GetTag(1, tag); },
                             "Tag time out of range. A series file holds 0001-01-01 00:00:00 to 9999-12-31 23:59:59 "
                             "UTC.",
                             71, "DataStorage/DataSeries");
}

// ---- past 2 GiB and 4 GiB ------------------------------------------------------

namespace {

// A spectrum of n float32 values that are 0 except the first and the last,
// both `mark`, written with the zeros left as a hole in the file: only the
// element's header and two values reach the disk. It is an ordinary
// spectrum to every reader (the data type number of calibrated 1D arrays).
struct cSparseSpectrum {
    std::int32_t n = 0;
    float mark = 0;
    static unsigned int DataTypeID() { return darr_c1DArray::DataTypeID(); }
    type_cBoolean Write(bstr_cBinary_ostream& out) const {
        std::int64_t const at = out.Position();
        out.WriteValue(0.0).WriteValue(1.0).WriteValue<std::int32_t>(0);
        out.WriteValue<std::uint16_t>(7).WriteValue(n).WriteValue(mark);
        out.Seek(static_cast<std::uint64_t>(at + 26 + 4 * static_cast<std::int64_t>(n) - 4)).WriteValue(mark);
        return out.Good();
    }
    type_cBoolean Read(bstr_cBinary_istream&) { return false; }
};

// True when the folder's file system keeps holes (no blocks for a file
// lengthened without writing).
bool KeepsHoles(fs::path const& dir) {
#ifdef _WIN32
    (void)dir;
    return false;
#else
    fs::path const probe = dir / "probe";
    {
        bstr_cBinary_fstream file(str_cString(path_ToUtf8(probe)), bstr_eFileMode::CreateNew);
        file.Out().SetLength(std::uint64_t{1} << 30);
        if (!file.Good()) return false;
    }
    struct stat st {};
    bool const sparse = ::stat(probe.c_str(), &st) == 0 && st.st_blocks * 512 < (1 << 20);
    fs::remove(probe);
    return sparse;
#endif
}

}  // namespace

TEST_F(LargeLayout, ASeriesPastFourGibibytesReadsBackAcrossTheMarks) {
    if (!KeepsHoles(m_dir)) GTEST_SKIP() << "the temporary folder's file system does not keep sparse files";
    // 33 spectra of 2^25 float32 values (128 MiB each) pass 4 GiB; element
    // 15 straddles the 2 GiB mark, element 31 the 4 GiB mark.
    constexpr std::int32_t kValues = 1 << 25;
    constexpr int kCount = 33;
    constexpr std::int64_t kElement = 26 + 4LL * kValues;
    auto const write = [&](str_cString const& path, dtsr_eFileLayout layout, std::int64_t firstTime) {
        dtsr_cDimensionArray dims(1);
        dims.Dimension(0) = dtsr_cDimension(kCount);
        dtsr_cArrayFileSeries<cSparseSpectrum> series(path, dims, layout);
        for (int k = 0; k < kCount; ++k) {
            series.Append(cSparseSpectrum{kValues, static_cast<float>(k + 1)}, dtsr_cDataTag(firstTime + k));
        }
    };
    write(Path(), dtsr_eFileLayout::Large, k2100);

    dtsr_c1DArrayFileSeries series(Path(), dtsr_eOpenMode::ReadOnly);
    ASSERT_EQ(series.NextWriteIndex(), kCount);
    // One dimension without texts (4 + 32 bytes), the tables, the elements.
    std::int64_t const dataStart = 38 + 4 + 32 + 16 * kCount;
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(m_path)), dataStart + kCount * (kElement + 12));
    EXPECT_LT(dataStart + 15 * (kElement + 12), std::int64_t{1} << 31);
    EXPECT_GT(dataStart + 16 * (kElement + 12), std::int64_t{1} << 31);
    EXPECT_LT(dataStart + 31 * (kElement + 12), std::int64_t{1} << 32);
    EXPECT_GT(dataStart + 32 * (kElement + 12), std::int64_t{1} << 32);
    for (int k : {14, 15, 16, 30, 31, 32}) {
        SCOPED_TRACE("element " + std::to_string(k));
        darr_c1DArray spectrum;
        series.GetData(k, spectrum);
        ASSERT_EQ(spectrum.NumIndices(), kValues);
        EXPECT_EQ(spectrum.Value(0).Value(), k + 1.0);
        EXPECT_EQ(spectrum.Value(kValues / 2).Value(), 0.0);
        EXPECT_EQ(spectrum.Value(kValues - 1).Value(), k + 1.0);
    }
    dtsr_cDataTag tag(0);
    for (int k = 0; k < kCount; ++k) {
        series.GetTag(k, tag);
        EXPECT_EQ(tag.Time(), k2100 + k);
    }
    dtsr_c1DArrayFileSeries salvaged(Path(), dtsr_eOpenMode::Salvage);
    EXPECT_EQ(salvaged.NextWriteIndex(), kCount);
    fs::remove(m_path);

    // The classic layout takes the elements below 2 GiB and refuses the one
    // that would pass it, naming the large layout; the file is as it was
    // before that append and goes on opening.
    fs::path const classic = m_dir / "classic.dss";
    str_cString const classicPath(path_ToUtf8(classic));
    std::string const refused = "Offset beyond 2 GiB in series file " + classicPath.StdString() +
                                ". The large layout has no such limit: dstool convert " + classicPath.StdString() +
                                " NEW --large copies the series into it.";
    testkit::ExpectUserError([&] { write(classicPath, dtsr_eFileLayout::Classic, 1000); }, refused, 725,
                             "DataStorage/DataSeries");
    dtsr_c1DArrayFileSeries kept(classicPath, dtsr_eOpenMode::ReadOnly);
    EXPECT_EQ(kept.NextWriteIndex(), 15);
    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(classic)), 26 + 4 + 32 + 8 * kCount + 15 * (kElement + 8));
}
