// The ready series of calibrated 1D and 2D data arrays, in memory and in
// series files.
#include "DataStorage/DataStorage.h"
#include "testplatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Writes the array through its own Write into a memory stream, so two arrays compare by their
// written bytes, values and calibration alike. A failed Write is recorded as a test failure, and
// whatever bytes were written are still returned.
template <class A>
Bytes ByteForm(A const& array) {
    bstr_cMemory_ostream out;
    EXPECT_TRUE(array.Write(out));
    return out.Bytes();
}

// Value i is first + i, so Spectrum(5, 1.0, cal) holds 1, 2, 3, 4, 5. With n of 0 the spectrum is
// empty, which the file series test stores as an element of its own.
darr_c1DArray Spectrum(int n, double first, cal_c1DArrayCal const& cal) {
    darr_c1DArray spectrum(n, pnum_cNumber(0.0), cal);
    for (int i = 0; i < n; ++i) spectrum.SetValue(pnum_cNumber(first + i), i);
    return spectrum;
}

// Every value is the same and the 2D calibration is fixed, so two calls with equal arguments write
// equal bytes.
darr_c2DArray Image(int nx, int ny, short value) {
    return darr_c2DArray(nx, ny, pnum_cNumber(value), cal_c2DArrayCal(1.0, 2.0, 0.5, 0.25, 0, 0));
}

// The dimension's size is the series capacity: Axis(4) holds four elements and Axis(2) two.
dtsr_cDimensionArray Axis(int size) {
    dtsr_cDimensionArray dims(1);
    dims.Dimension(0) = dtsr_cDimension(size, cal_c1DArrayCal(0.0, 1.0, 0), "frame", "");
    return dims;
}

class ArraySeries : public ::testing::Test {
protected:
    // The folder name carries the process id and the test name so that parallel runs never share a
    // folder. Anything left by an earlier run is removed before the folder is made again.
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("ds_array_series_" + std::to_string(testplat::ProcessId()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    str_cString Path(char const* name) const { return str_cString((m_dir / name).string()); }

    fs::path m_dir;
};

}  // namespace

TEST_F(ArraySeries, SpectraInAFileSeries) {
    std::vector<darr_c1DArray> const spectra = {
        Spectrum(5, 1.0, cal_c1DArrayCal(400.0, 0.5, 0)),
        Spectrum(0, 0.0, cal_c1DArrayCal()),
        Spectrum(1000, -3.0, cal_c1DArrayCal(-1.0, 2.0, 7)),
    };
    {
        dtsr_c1DArrayFileSeries series(Path("spectra.dat"), Axis(4));
        // Element i gets tag 10 + i, so tag 12 marks the third spectrum.
        for (std::size_t i = 0; i < spectra.size(); ++i) series.Append(spectra[i], dtsr_cDataTag(static_cast<long>(10 + i)));
    }
    // The writing series went out of scope above, so these are the bytes it left in the file.
    std::ifstream in((m_dir / "spectra.dat").string(), std::ios::binary);
    Bytes const file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(file.size(), 10u);
    // Bytes 6 to 9, read little-endian, hold the element data type.
    unsigned int const dataType = file[6] | file[7] << 8 | file[8] << 16 | static_cast<unsigned int>(file[9]) << 24;
    EXPECT_EQ(dataType, darr_c1DArray::DataTypeID());  // the data type number
    EXPECT_EQ(dataType, obty_1DDataArrayType);

    // Opening without dimensions reads the capacity and count from the file.
    dtsr_c1DArrayFileSeries series(Path("spectra.dat"));
    ASSERT_EQ(series.NextWriteIndex(), 3);
    for (int i = 0; i < 3; ++i) {
        darr_c1DArray read;
        series.GetData(i, read);
        EXPECT_EQ(ByteForm(read), ByteForm(spectra[static_cast<std::size_t>(i)])) << i;
    }
    darr_c1DArray found;
    EXPECT_TRUE(series.GetData(dtsr_cDataTag(12), found));
    EXPECT_EQ(ByteForm(found), ByteForm(spectra[2]));
    // Axis(4) gives room for four elements: this append fills the last slot and the next one is
    // refused with an index error.
    series.Append(spectra[0], dtsr_cDataTag(13));
    EXPECT_THROW(series.Append(spectra[0], dtsr_cDataTag(14)), arr_cIndexError);

    {
        try {
            dtsr_c2DArrayFileSeries images(Path("spectra.dat"));
            ADD_FAILURE() << "opened a spectrum series as an image series";
        } catch (expt_cUserException const& e) {
            EXPECT_EQ(e.Message(), "Invalid data type for " + Path("spectra.dat").StdString() + ".");
            EXPECT_EQ(e.Line(), 631);
        }
    }
}

TEST_F(ArraySeries, ImagesWithPositionTags) {
    // A 2 by 2 grid gives the series a capacity of 4.
    dtsr_cDimensionArray dims(2);
    dims.Dimension(0) = dtsr_cDimension(2);
    dims.Dimension(1) = dtsr_cDimension(2);
    {
        dtsr_c2DArrayFileSeries series(Path("images.dat"), dims);
        // Element i is 3 + i wide, filled with i, and tagged with the position (i, 2i) and time
        // 100.
        for (int i = 0; i < 4; ++i) series.Append(Image(3 + i, 2, static_cast<short>(i)), dtsr_c2DPosition(i, 2.0 * i, 100));
    }
    dtsr_c2DArrayFileSeries series(Path("images.dat"));
    EXPECT_EQ(series.TagTypeID(), obty_2DPositionType);
    darr_c2DArray image;
    // With false as the last argument the position alone decides. Element 2 matches although its
    // time is 100 and the probe's is 0.
    EXPECT_TRUE(series.GetData(dtsr_c2DPosition(2, 4.0, 0), image, false));
    EXPECT_EQ(ByteForm(image), ByteForm(Image(5, 2, 2)));
    // No element has y 4.5, so nothing is found.
    EXPECT_FALSE(series.GetData(dtsr_c2DPosition(2, 4.5, 0), image, false));
}

TEST(ArrayMemorySeries, KeepsTheNewestArrays) {
    // Capacity 2 with three appends: the oldest spectrum is dropped, the others move down one
    // slot, and the write index stays at 2.
    dtsr_c1DArrayMemorySeries spectra(Axis(2));
    for (int i = 0; i < 3; ++i) spectra.Append(Spectrum(4, i, cal_c1DArrayCal()), dtsr_cDataTag(i));
    EXPECT_EQ(spectra.NextWriteIndex(), 2);
    EXPECT_EQ(ByteForm(spectra.Data(0)), ByteForm(Spectrum(4, 1, cal_c1DArrayCal())));
    EXPECT_EQ(ByteForm(spectra.Data(1)), ByteForm(Spectrum(4, 2, cal_c1DArrayCal())));

    // An image memory series is looked up by position just as an image file series is.
    dtsr_c2DArrayMemorySeries images(Axis(3));
    images.Append(Image(2, 2, 7), dtsr_c2DPosition(1, 1, 1));
    darr_c2DArray image;
    EXPECT_TRUE(images.GetData(dtsr_c2DPosition(1, 1, 1), image));
    EXPECT_EQ(ByteForm(image), ByteForm(Image(2, 2, 7)));
}
