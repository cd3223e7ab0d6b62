// Series files: the layout byte for byte, reopening, appends, resets, and
// files that are cut, lie about their counts or carry wrong identifiers.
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
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Passes on to testkit::ExpectUserError, with the source name defaulting to
// DataStorage/DataSeries. Cases raised in the array series pass DataStorage/ArraySeries instead.
template <class F>
void ExpectUserError(F&& f, std::string const& message, int line, char const* file = "DataStorage/DataSeries") {
    testkit::ExpectUserError(f, message, line, file);
}

Bytes ReadFile(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
// The file is truncated first, so a shortened damaged copy replaces the whole old file.
void WriteFile(fs::path const& path, Bytes const& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
// Writes the low `size` bytes of v little-endian at `at`, growing the vector when needed.
// CreatedLayout builds a header this way from an empty vector: Put(b, 22, 66) stores 42 00 00 00
// in bytes 22 to 25.
void Put(Bytes& b, std::size_t at, std::uint32_t v, int size = 4) {
    if (b.size() < at + static_cast<std::size_t>(size)) b.resize(at + static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}
// Reads four bytes little-endian and returns them signed, so FF FF FF FF gives -1.
std::int32_t Get(Bytes const& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(v);
}

// The bookkeeping alone over raw data bytes, with its offsets in view.
class cRawSeries : public dtsr_cFileSeriesBase {
public:
    // The constructor that takes dimensions creates a file, and the other opens one. `type` is the
    // element data type stored at byte 6; these tests use 8.
    cRawSeries(str_cString const& path, dtsr_cDimensionArray const& dims, unsigned int type)
        : dtsr_cFileSeriesBase(path, dims, type) {}
    cRawSeries(str_cString const& path, unsigned int type) : dtsr_cFileSeriesBase(path, type) {}
    using dtsr_cFileSeriesBase::DataOffset;
    using dtsr_cFileSeriesBase::TableOffset;
    using dtsr_cFileSeriesBase::TagOffset;

    // SetNewestTag takes the current output position as the end of the element's data. The data
    // must therefore be written first, and its tag record then follows it directly.
    void Append(Bytes const& data, dtsr_cDataTag const& tag) {
        SeriesFile().Out().Seek(static_cast<std::uint64_t>(DataOffset(NextWriteIndex()))).Write(data.data(), data.size());
        SetNewestTag(tag);
    }
    // Records a tag as if the element's data ended at `end`.
    void TagAt(std::uint64_t end, dtsr_cDataTag const& tag) {
        // Only seeks, so the tag is placed at `end` with no data written in between.
        SeriesFile().Out().Seek(end);
        SetNewestTag(tag);
    }
    // The tag record follows the data at once, so the data length is the tag offset minus the data
    // offset. For element 0 in the layout test that is 198 - 98 = 100 bytes.
    Bytes Data(int i) {
        Bytes data(static_cast<std::size_t>(TagOffset(i) - DataOffset(i)));
        SeriesFile().In().Seek(static_cast<std::uint64_t>(DataOffset(i))).Read(data.data(), data.size());
        return data;
    }
};

using cBlock = testkit::BlockElement<0x7001>;
using cBlockSeries = dtsr_cArrayFileSeries<cBlock>;

cBlock Block(std::size_t size, unsigned char value) { return cBlock{Bytes(size, value)}; }

// The three-character description and one-character unit are what CreatedLayout's table offset of
// 66 assumes.
dtsr_cDimensionArray OneAxis(int size, char const* description = "abc", char const* units = "s") {
    dtsr_cDimensionArray dims(1);
    dims.Dimension(0) = dtsr_cDimension(size, cal_c1DArrayCal(0.5, 2.0, 1), description, units);
    return dims;
}

// Gives the dimension array's written form, which fills the header from byte 26 up to the tables.
Bytes DimensionBytes(dtsr_cDimensionArray const& dims) {
    bstr_cMemory_ostream out;
    dims.Write(out);
    return out.Bytes();
}

class FileSeries : public ::testing::Test {
protected:
    // The folder is named after the process and the test so that runs never share a file, and it
    // is emptied before each test.
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("ds_series_" + std::to_string(testplat::ProcessId()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = m_dir / "series.dat";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    str_cString Path() const { return str_cString(m_path.string()); }

    // A series of capacity 4 holding two elements of 100 and 20 bytes.
    Bytes TwoElements() {
        // Data type 8. Element 0 occupies 98 to 197 with its tag at 198. Element 1 starts at 206
        // with its tag at 226, so the file is 234 bytes long.
        cRawSeries series(Path(), OneAxis(4), 8);
        series.Append(Bytes(100, 1), dtsr_cDataTag(1000));
        series.Append(Bytes(20, 2), dtsr_cDataTag(2000));
        return ReadFile(m_path);
    }

    fs::path m_dir;
    fs::path m_path;
};

// The file right after creation over one dimension of size 4 with a
// three-character description and a one-character unit.
Bytes CreatedLayout(dtsr_cDimensionArray const& dims) {
    // The header holds the byte-order mark, series id, version, data type, tag type, capacity N,
    // write index W and table offset T, followed by the dimensions.
    Bytes b;
    Put(b, 0, flfm_LittleEndian, 2);
    Put(b, 2, flfm_DataSeriesID, 2);
    Put(b, 4, 0x0210, 2);
    Put(b, 6, 8);  // data type
    // The tag type stays 0 until the first append sets it.
    Put(b, 10, 0);  // tag type
    Put(b, 14, 4);  // N
    Put(b, 18, 0);  // W
    Put(b, 22, 66);  // T = 62 + 3 + 1
    Bytes const d = DimensionBytes(dims);
    b.insert(b.end(), d.begin(), d.end());
    EXPECT_EQ(b.size(), 66u);
    // Two tables follow: N data offsets, then N tag offsets, each 4 bytes. With N = 4 that is 32
    // zeroed bytes, ending at 98.
    b.resize(66 + 32, 0);
    // The first element's data begins right after the tables, and creation already records this.
    Put(b, 66, 98);  // data offset 0
    return b;
}

}  // namespace

TEST_F(FileSeries, LayoutAfterCreationAppendAndReset) {
    dtsr_cDimensionArray const dims = OneAxis(4);
    Bytes expected = CreatedLayout(dims);
    {
        cRawSeries series(Path(), dims, 8);
        EXPECT_EQ(ReadFile(m_path), expected);
        EXPECT_EQ(series.TableOffset(), 66);
        EXPECT_TRUE(series.bCreated());

        Bytes data(100);
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i);
        series.Append(data, dtsr_cDataTag(123456));
        // The first append fixes the tag type in the header.
        Put(expected, 10, obty_DataTagType);
        Put(expected, 18, 1);
        // The second element starts after 100 data bytes and an 8-byte tag record (type, then
        // time): 98 + 108 = 206.
        Put(expected, 66 + 4, 98 + 108);   // data offset 1
        Put(expected, 66 + 16, 98 + 100);  // tag offset 0
        expected.insert(expected.end(), data.begin(), data.end());
        Put(expected, 198, obty_DataTagType);
        Put(expected, 202, 123456);
        EXPECT_EQ(ReadFile(m_path), expected);
        EXPECT_EQ(series.DataOffset(1), 206);
        EXPECT_EQ(series.TagOffset(0), 198);

        // The reset sets W back to 0 and clears the entries that the append wrote, but keeps the
        // tag type. That is why the reset file differs from a new one only at byte 10.
        series.ResetWriteIndex();
        Bytes reset = CreatedLayout(dims);
        Put(reset, 10, obty_DataTagType);  // the tag class stays
        EXPECT_EQ(ReadFile(m_path), reset);
        EXPECT_EQ(series.NextWriteIndex(), 0);
        EXPECT_EQ(series.TagTypeID(), obty_DataTagType);
        // Appending the same element again rebuilds exactly the earlier bytes.
        series.Append(data, dtsr_cDataTag(123456));
    }
    EXPECT_EQ(ReadFile(m_path), expected);  // the destructor writes nothing
}

TEST_F(FileSeries, ReopenContinuesWhereTheFileLeftOff) {
    {
        cRawSeries series(Path(), OneAxis(4), 8);
        series.Append(Bytes(100, 7), dtsr_cDataTag(4242));
    }
    {
        cRawSeries series(Path(), 8);
        EXPECT_FALSE(series.bCreated());
        EXPECT_EQ(series.Size(), 4);
        EXPECT_EQ(series.NextWriteIndex(), 1);
        EXPECT_EQ(series.TagTypeID(), obty_DataTagType);
        // No tag has been read yet, so there is no sample tag.
        EXPECT_EQ(series.pSampleTag(), nullptr);
        EXPECT_EQ(series.FilePath(), Path());
        dtsr_c2DPosition place(1, 2, 3);
        // A tag of the wrong class is refused, and the refusal leaves the sample tag unset.
        ExpectUserError([&] { series.GetTag(0, place); }, "Invalid TagTypeID.", 57);
        EXPECT_EQ(series.pSampleTag(), nullptr);
        dtsr_cDataTag tag(0);
        series.GetTag(0, tag);
        EXPECT_EQ(tag.Time(), 4242);
        // Once a tag has been read, pSampleTag gives a tag of the stored class. The test takes
        // ownership of it.
        std::unique_ptr<dtsr_cDataTag> sample(series.pSampleTag());
        ASSERT_NE(sample, nullptr);
        EXPECT_EQ(sample->TagTypeID(), obty_DataTagType);
        EXPECT_EQ(series.Data(0), Bytes(100, 7));

        // The array starts with no dimensions and is filled from the file.
        dtsr_cDimensionArray dims(0);
        series.ReadDimensionArray(dims);
        ASSERT_EQ(dims.NumberDimensions(), 1);
        EXPECT_EQ(dims.Dimension(0).Description(), "abc");
        EXPECT_EQ(dims.Dimension(0).Calibration().DeltaX(), 2.0);

        series.Append(Bytes(3, 9), dtsr_cDataTag(4343));
    }
    cRawSeries series(Path(), 8);
    EXPECT_EQ(series.NextWriteIndex(), 2);
    EXPECT_EQ(series.Data(1), Bytes(3, 9));
    // 98 bytes of header and tables, 108 for element 0 with its tag, and 11 for the 3-byte element
    // with its tag.
    EXPECT_EQ(ReadFile(m_path).size(), static_cast<std::size_t>(98 + 108 + 11));
}

TEST_F(FileSeries, OpenRefusesForeignAndCorruptFiles) {
    // T and N match the layout of TwoElements: the tag table starts at T + 4N = 82, and T + 8N =
    // 98 is where the data begins.
    Bytes const good = TwoElements();
    std::size_t const T = 66;
    std::size_t const N = 4;
    struct Case {
        char const* name;
        std::function<void(Bytes&)> damage;
        char const* message;
        int line;
    };
    std::vector<Case> const cases = {
        {"other data type", [](Bytes& b) { Put(b, 6, 7); }, "Invalid data type for ", 631},
        {"big-endian marker", [](Bytes& b) { Put(b, 0, 0x4D4D, 2); }, "Invalid format for ", 626},
        {"marker bytes swapped", [](Bytes& b) { Put(b, 2, 0x4453, 2); }, "Invalid format for ", 626},
        {"other version", [](Bytes& b) { Put(b, 4, 0x0211, 2); }, "Invalid format for ", 626},
        {"empty file", [](Bytes& b) { b.clear(); }, "Can't read series file ", 651},
        {"cut in header", [](Bytes& b) { b.resize(20); }, "Can't read series file ", 651},
        {"cut in dimensions", [](Bytes& b) { b.resize(40); }, "Can't read series file ", 651},
        {"cut in data table", [&](Bytes& b) { b.resize(T + 10); }, "Can't read series file ", 651},
        {"cut in tag table", [&](Bytes& b) { b.resize(T + 4 * N + 6); }, "Can't read series file ", 651},
        {"cut in element data", [&](Bytes& b) { b.resize(T + 8 * N + 50); }, "Can't read series file ", 651},
        {"cut in last tag", [&](Bytes& b) { b.resize(b.size() - 4); }, "Can't read series file ", 651},
        {"negative N", [](Bytes& b) { Put(b, 14, 0xFFFFFFFFu); }, "Can't read series file ", 651},
        {"huge N", [](Bytes& b) { Put(b, 14, 0x7FFFFFFF); }, "Can't read series file ", 651},
        {"N too large", [](Bytes& b) { Put(b, 14, 5); }, "Can't read series file ", 651},
        {"W above N", [](Bytes& b) { Put(b, 18, 5); }, "Can't read series file ", 651},
        {"negative W", [](Bytes& b) { Put(b, 18, 0xFFFFFFFFu); }, "Can't read series file ", 651},
        {"T zero", [](Bytes& b) { Put(b, 22, 0); }, "Can't read series file ", 651},
        {"T inside header", [](Bytes& b) { Put(b, 22, 25); }, "Can't read series file ", 651},
        {"T beyond file", [](Bytes& b) { Put(b, 22, 100000); }, "Can't read series file ", 651},
        {"negative T", [](Bytes& b) { Put(b, 22, 0x80000000u); }, "Can't read series file ", 651},
        {"data offset outside", [&](Bytes& b) { Put(b, T, 5000); }, "Can't read series file ", 651},
        {"data offset in tables", [&](Bytes& b) { Put(b, T, static_cast<std::uint32_t>(T)); },
         "Can't read series file ", 651},
        {"tag offset outside", [&](Bytes& b) { Put(b, T + 4 * N + 4, 100000); }, "Can't read series file ", 651},
        {"negative tag offset", [&](Bytes& b) { Put(b, T + 4 * N, 0xFFFFFFF0u); }, "Can't read series file ", 651},
        {"tag before data", [&](Bytes& b) { Put(b, T + 4 * N + 4, 100); }, "Can't read series file ", 651},
        {"elements overlap", [&](Bytes& b) { Put(b, T + 4, 150); }, "Can't read series file ", 651},
        {"next data outside", [&](Bytes& b) { Put(b, T + 8, 100000); }, "Can't read series file ", 651},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = good;
        c.damage(bad);
        WriteFile(m_path, bad);
        // Each check has its own source line: 626 for the format, 631 for the data type, and 651
        // for any unreadable or inconsistent layout.
        ExpectUserError([&] { cRawSeries series(Path(), 8); }, c.message + Path().StdString() + ".", c.line);
        EXPECT_EQ(ReadFile(m_path), bad);  // a refused file is left alone
    }
    WriteFile(m_path, good);
    cRawSeries series(Path(), 8);
    EXPECT_EQ(series.NextWriteIndex(), 2);
}

TEST_F(FileSeries, LeftoverTableEntriesBeyondWAreIgnored) {
    // An append killed before it wrote W leaves its tag record and table
    // entries behind; the series opens with the elements it had.
    Bytes b = TwoElements();
    // W drops to 1 while element 1's data, tag and table entries stay in the file.
    Put(b, 18, 1);
    WriteFile(m_path, b);
    {
        cRawSeries series(Path(), 8);
        // Entries at and beyond W read back as 0, so the leftovers are not taken as part of the
        // series.
        EXPECT_EQ(series.NextWriteIndex(), 1);
        EXPECT_EQ(series.TagOffset(1), 0);
        EXPECT_EQ(series.DataOffset(2), 0);
        // The new element goes in at element 1's data offset and is tagged as element 1.
        series.Append(Bytes(5, 5), dtsr_cDataTag(77));
        EXPECT_EQ(series.Data(1), Bytes(5, 5));
    }
    cRawSeries again(Path(), 8);
    EXPECT_EQ(again.NextWriteIndex(), 2);
}

TEST_F(FileSeries, OpenAndCreateFailures) {
    ExpectUserError([&] { cRawSeries series(Path(), 8); }, "Can't open series file " + Path().StdString() + ".", 614);
    EXPECT_FALSE(fs::exists(m_path));  // opening never creates a file
    str_cString const nowhere((m_dir / "missing" / "s.dat").string());
    ExpectUserError([&] { cRawSeries series(nowhere, OneAxis(2), 8); },
                    "Can't open series file " + nowhere.StdString() + ".", 561);
    ExpectUserError([&] { cRawSeries series(str_cString(m_dir.string()), 8); },
                    "Can't open series file " + m_dir.string() + ".", 614);

    // Tables that would reach past 2 GiB are refused before any allocation.
    dtsr_cDimensionArray huge(2);
    // 16384 times 16384 elements need 8 bytes of table each, 2 GiB in all. That is refused before
    // the file is made, so the folder stays empty.
    huge.Dimension(0) = dtsr_cDimension(16384);
    huge.Dimension(1) = dtsr_cDimension(16384);
    ExpectUserError([&] { cRawSeries series(Path(), huge, 8); },
                    "Offset beyond 2 GiB in series file " + Path().StdString() +
                        ". A series in the large layout has no such limit (dstool import --large).",
                    590);
    EXPECT_FALSE(fs::exists(m_path));
    EXPECT_TRUE(fs::is_empty(m_dir));
}

TEST_F(FileSeries, CreatingOverALongerFileCutsIt) {
    WriteFile(m_path, Bytes(5000, 0xAB));
    // Creation truncates, so none of the 5000 old bytes remain past the new layout.
    cRawSeries series(Path(), OneAxis(4), 8);
    EXPECT_EQ(ReadFile(m_path), CreatedLayout(OneAxis(4)));
}

TEST_F(FileSeries, RefusedAppendsChangeNothing) {
    cBlockSeries series(Path(), OneAxis(2));
    series.Append(Block(10, 1), dtsr_cDataTag(1));
    Bytes const before = ReadFile(m_path);

    dtsr_c2DPosition place(1, 2, 3);
    // The series was started with plain data tags, so a position tag is refused.
    ExpectUserError([&] { series.Append(Block(10, 2), place); }, "Invalid TagTypeID.", 695);
    // 2 to the 33rd seconds does not fit the 4-byte time of the classic layout.
    ExpectUserError([&] { series.Append(Block(10, 2), dtsr_cDataTag(std::int64_t{1} << 33)); },
                    "Tag time out of range. The classic layout of a series file holds 1901-12-13 20:45:52 to "
                    "2038-01-19 03:14:07 UTC; the large layout holds the years 1 to 9999 (dstool convert IN OUT "
                    "--large).",
                    70);
    EXPECT_EQ(ReadFile(m_path), before);
    EXPECT_EQ(series.NextWriteIndex(), 1);

    ExpectUserError([&] { series.GetTag(0, place); }, "Invalid TagTypeID.", 57);
    std::unique_ptr<dtsr_cDataTag> sample(series.pSampleTag());  // the sample tag is left alone
    EXPECT_EQ(sample->TagTypeID(), obty_DataTagType);
    // The refused read leaves the caller's tag unchanged.
    EXPECT_EQ(place.Time(), 3);
    dtsr_cDataTag tag(0);
    // Only indexes 0 to W - 1 are readable; here W is 1.
    EXPECT_THROW(series.GetTag(1, tag), arr_cIndexError);
    EXPECT_THROW(series.GetTag(-1, tag), arr_cIndexError);
    cBlock block;
    EXPECT_THROW(series.GetData(1, block), arr_cIndexError);

    series.Append(Block(10, 2), dtsr_cDataTag(2));
    Bytes const full = ReadFile(m_path);
    // With W equal to N = 2 the series is full, and the refused append leaves the file and W as
    // they were.
    EXPECT_THROW(series.Append(Block(10, 3), dtsr_cDataTag(3)), arr_cIndexError);
    EXPECT_EQ(ReadFile(m_path), full);
    EXPECT_EQ(series.NextWriteIndex(), 2);
    EXPECT_EQ(Get(full, 18), 2);
}

TEST_F(FileSeries, OffsetsBeyond2GiBAreRefused) {
    cRawSeries series(Path(), OneAxis(2), 8);
    Bytes const before = ReadFile(m_path);
    ExpectUserError([&] { series.TagAt(0x7FFFFFF8u, dtsr_cDataTag(1)); },
                    "Offset beyond 2 GiB in series file " + Path().StdString() +
                        ". The large layout has no such limit: dstool convert " + Path().StdString() +
                        " NEW --large copies the series into it.",
                    725);
    EXPECT_EQ(ReadFile(m_path), before);
    EXPECT_EQ(series.NextWriteIndex(), 0);
    EXPECT_EQ(series.TagTypeID(), 0u);
    series.Append(Bytes(4, 4), dtsr_cDataTag(1));  // the series goes on
    EXPECT_EQ(series.NextWriteIndex(), 1);
}

TEST_F(FileSeries, ArraySeriesRoundTrip) {
    dtsr_cDimensionArray dims(2);
    dims.Dimension(0) = dtsr_cDimension(2, cal_c1DArrayCal(0.0, 1.0, 0), "x", "mm");
    dims.Dimension(1) = dtsr_cDimension(3, cal_c1DArrayCal(5.0, 0.5, 0), "y", "mm", true);
    {
        cBlockSeries series(Path(), dims);
        // The capacity is the product of the dimension sizes, 2 times 3.
        EXPECT_EQ(series.Size(), 6);
        for (int i = 0; i < 4; ++i) {
            // Element i is i * 1000 bytes filled with i, so element 0 is empty.
            series.Append(Block(static_cast<std::size_t>(i) * 1000, static_cast<unsigned char>(i)),
                          dtsr_c2DPosition(i, -i, 100 + i));
        }
    }
    cBlockSeries series(Path());
    EXPECT_EQ(series.NextWriteIndex(), 4);
    EXPECT_EQ(series.DimensionArray().Dimension(1).Description(), "y");
    EXPECT_TRUE(series.DimensionArray().Dimension(1).bReverseOrder());
    EXPECT_EQ(series.TagTypeID(), obty_2DPositionType);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(series.Data(i).bytes, Bytes(static_cast<std::size_t>(i) * 1000, static_cast<unsigned char>(i)));
    }
    cBlock found;
    // With false the lookup ignores the time: the stored 102 and the probe's 0 differ, and the
    // element is still found. With true the times must match, so the same probe fails.
    EXPECT_TRUE(series.GetData(dtsr_c2DPosition(2, -2, 0), found, false));
    EXPECT_EQ(found.bytes.size(), 2000u);
    EXPECT_FALSE(series.GetData(dtsr_c2DPosition(2, -2, 0), found, true));
    EXPECT_EQ(series.DataIndex(dtsr_c2DPosition(3, -3, 103), true), 3);
    int const cell[] = {1, 1};
    EXPECT_TRUE(series.bHasData(arr_cC_Array<int>(2, cell)));  // element 3: x 1, y 2 - 1

    // A fifth element goes in before the reset, and the reset then lets element 0 be written
    // again.
    series.Append(Block(1, 9), dtsr_c2DPosition(9, 9, 9));
    series.ResetWriteIndex();
    EXPECT_EQ(series.NextWriteIndex(), 0);
    series.Append(Block(2, 8), dtsr_c2DPosition(8, 8, 8));
    EXPECT_EQ(series.Data(0).bytes, Bytes(2, 8));
}

TEST_F(FileSeries, ArraySeriesRefusesDamagedElementsAndGrids) {
    {
        cBlockSeries series(Path(), OneAxis(3));
        series.Append(Block(10, 1), dtsr_cDataTag(1));
    }
    Bytes good = ReadFile(m_path);
    // Element 0's data offset is the first entry of the data table, at T = 66.
    std::size_t const data0 = static_cast<std::size_t>(Get(good, 66));
    Bytes bad = good;
    Put(bad, data0, 11);  // the element claims one byte more than it has
    WriteFile(m_path, bad);
    {
        cBlockSeries series(Path());
        cBlock block;
        ExpectUserError([&] { series.GetData(0, block); }, "Can't read element 0 of series file " + Path().StdString() + ".", 145,
                        "DataStorage/ArraySeries");
        dtsr_cDataTag tag(0);
        series.GetTag(0, tag);  // the tag is still there
        EXPECT_EQ(tag.Time(), 1);
    }
    bad = good;
    Put(bad, 30, 4);  // a grid of 4 elements over tables of 3
    WriteFile(m_path, bad);
    ExpectUserError([&] { cBlockSeries series(Path()); }, "Can't read series file " + Path().StdString() + ".", 95,
                    "DataStorage/ArraySeries");
    bad = good;
    Put(bad, 26 + 4 + 24, 1000);  // a description running into the tables
    WriteFile(m_path, bad);
    // The dimension reader refuses this before any table is looked at.
    ExpectUserError([&] { cBlockSeries series(Path()); }, "Can't read dimension.", 246);
}
