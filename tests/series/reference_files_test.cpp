// Series files written by earlier revisions: the files in reference/ were
// written by the library before the large layout existed. A series created
// today in the classic layout must be byte for byte the same file, and the
// stored files must read back into the objects they were written from.
//
// DS_REFERENCE_OUT=DIR writes today's files into DIR (to renew the
// references deliberately, never as a matter of course).
#include "DataStorage/DataStorage.h"
#include "testplatform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// Reads the whole file as raw bytes. A file that cannot be opened reads as an empty vector, so the
// first test checks that the stored reference is not empty before comparing against it.
Bytes FileBytes(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The array's byte form, to compare arrays read back with the originals.
template <class A>
Bytes FormOf(A const& array) {
    // Writes the array into a memory stream and returns those bytes. If Write fails, the failure
    // is recorded but the partial bytes are still returned and compared.
    bstr_cMemory_ostream out;
    EXPECT_TRUE(array.Write(out));
    return out.Bytes();
}

// Two axes of 3 and 2 points, so a series built on this grid has room for 6 elements. The test
// reading the stored files checks exactly that size, along with the second axis's description and
// its reverse-order flag.
dtsr_cDimensionArray Grid() {
    dtsr_cDimensionArray dims(2);
    dims.Dimension(0) = dtsr_cDimension(3, cal_c1DArrayCal(-1.5, 0.25, 1), "x", "mm");
    dims.Dimension(1) = dtsr_cDimension(2, cal_c1DArrayCal(10.0, 2.0, 0), "temperature", "K", true);
    return dims;
}

// Three spectra of three element types, with time tags at the ends of the
// classic layout's range and before 1970.
std::vector<darr_c1DArray> Spectra() {
    double const d[] = {1.0, -2.5, 0.1};
    // The extremes of a 16-bit short, so both ends of the range must survive the write and the
    // read.
    short const s[] = {-32768, 0, 7, 32767};
    comp_cComplex<float> const c[] = {comp_cComplex<float>(1.5f, -0.5f), comp_cComplex<float>(0.0f, 3.0f)};
    return {darr_c1DArray(arr_c1DNumberArray<double>(3, d), cal_c1DArrayCal(400.0, 0.5, 0)),
            darr_c1DArray(parr_c1DNumberArray(arr_c1DNumberArray<short>(4, s)), cal_c1DArrayCal(1.0, -1.0, 2)),
            darr_c1DArray(parr_c1DNumberArray(arr_c1DNumberArray<comp_cComplex<float>>(2, c)),
                          cal_c1DArrayCal(0.0, 1e-3, 0))};
}
// Time tags for Spectra(), indexed in step with it, so both must keep the same length: the 32-bit
// maximum, the 32-bit minimum (a date before 1970), and one ordinary positive time.
std::vector<long> const kSpectrumTimes = {2147483647L, -2147483647L - 1, 1700000000L};

std::vector<darr_c2DArray> Images() {
    // Each value is x - 0.5*y, so for example (2, 1) holds 1.5 and (0, 1) holds -0.5.
    arr_c2DNumberArray<float> grid(3, 2, arr_ZeroFill);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) grid.SetValue(x, y, static_cast<float>(x) - 0.5f * static_cast<float>(y));
    }
    // Zero-filled, with only the corner (1, 1) set to 255.
    arr_c2DNumberArray<unsigned char> grey(2, 2, arr_ZeroFill);
    grey.SetValue(1, 1, 255);
    return {darr_c2DArray(parr_c2DNumberArray(grid), cal_c2DArrayCal(1, -2, 0.5, 0.25, 3, 4)),
            darr_c2DArray(parr_c2DNumberArray(grey), cal_c2DArrayCal(0, 0, 1, 1, 0, 0))};
}

void WriteSpectra(fs::path const& path) {
    dtsr_c1DArrayFileSeries series(str_cString(path_ToUtf8(path)), Grid());
    std::vector<darr_c1DArray> const spectra = Spectra();
    // Element i gets the time tag kSpectrumTimes[i], so the reading test can pair each spectrum
    // with its tag by index.
    for (std::size_t i = 0; i < spectra.size(); ++i) series.Append(spectra[i], dtsr_cDataTag(kSpectrumTimes[i]));
}

void WriteImages(fs::path const& path) {
    dtsr_c2DArrayFileSeries series(str_cString(path_ToUtf8(path)), Grid());
    std::vector<darr_c2DArray> const images = Images();
    // Signed zero, a very large Y and times one day either side of zero exercise the position
    // tag's extremes. The reading test checks the second image's Y and time.
    series.Append(images[0], dtsr_c2DPosition(1.25, -3.5, 86400L));
    series.Append(images[1], dtsr_c2DPosition(-0.0, 1e300, -86400L));
}

struct Reference {
    char const* name;
    std::function<void(fs::path const&)> write;
};

std::vector<Reference> const& References() {
    // Each name is both the stored file under ReferenceDir() and the file written today, so the
    // two are compared byte for byte under the same name.
    static std::vector<Reference> const references = {{"classic_spectra.dss", WriteSpectra},
                                                      {"classic_images.dss", WriteImages}};
    return references;
}

fs::path ReferenceDir() { return fs::path(DS_TEST_SOURCE_DIR) / "series" / "reference"; }

class ReferenceFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Adding the process id keeps concurrent runs apart. Removing the directory first clears
        // anything a crashed earlier run left behind.
        m_dir = fs::temp_directory_path() / ("ds_reference_" + std::to_string(testplat::ProcessId()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

}  // namespace

TEST_F(ReferenceFiles, TodaysClassicFilesAreTheStoredOnes) {
    char const* renew = std::getenv("DS_REFERENCE_OUT");
    for (Reference const& r : References()) {
        SCOPED_TRACE(r.name);
        // With DS_REFERENCE_OUT set, today's file goes into that directory instead of the
        // temporary one, and it is still compared with the stored file.
        fs::path const today = (renew ? fs::path(renew) : m_dir) / r.name;
        r.write(today);
        Bytes const stored = FileBytes(ReferenceDir() / r.name);
        EXPECT_FALSE(stored.empty());
        EXPECT_EQ(FileBytes(today), stored);
    }
}

TEST_F(ReferenceFiles, StoredFilesReadBackInEveryMode) {
    // Intact files must read the same way whether opened read-only or for salvage, with no
    // elements lost.
    for (dtsr_eOpenMode mode : {dtsr_eOpenMode::ReadOnly, dtsr_eOpenMode::Salvage}) {
        dtsr_c1DArrayFileSeries spectra(str_cString(path_ToUtf8(ReferenceDir() / "classic_spectra.dss")), mode);
        // ASSERT, not EXPECT, because the loop below reads elements 0 to 2. Three elements were
        // written out of a capacity of 6.
        ASSERT_EQ(spectra.NextWriteIndex(), 3);
        EXPECT_EQ(spectra.Size(), 6);
        EXPECT_EQ(spectra.LostElements(), 0);
        EXPECT_EQ(spectra.DimensionArray().Dimension(1).Description(), "temperature");
        EXPECT_TRUE(spectra.DimensionArray().Dimension(1).bReverseOrder());
        std::vector<darr_c1DArray> const expected = Spectra();
        for (int i = 0; i < 3; ++i) {
            darr_c1DArray back;
            spectra.GetData(i, back);
            EXPECT_EQ(FormOf(back), FormOf(expected[static_cast<std::size_t>(i)])) << "spectrum " << i;
            // The tag's initial time of 0 is replaced by GetTag.
            dtsr_cDataTag tag(0);
            spectra.GetTag(i, tag);
            EXPECT_EQ(tag.Time(), kSpectrumTimes[static_cast<std::size_t>(i)]);
        }

        dtsr_c2DArrayFileSeries images(str_cString(path_ToUtf8(ReferenceDir() / "classic_images.dss")), mode);
        ASSERT_EQ(images.NextWriteIndex(), 2);
        std::vector<darr_c2DArray> const pictures = Images();
        darr_c2DArray back;
        // Only the second image is compared, since it carries the extreme position values.
        images.GetData(1, back);
        EXPECT_EQ(FormOf(back), FormOf(pictures[1]));
        dtsr_c2DPosition place(0, 0, 0);
        images.GetTag(1, place);
        EXPECT_EQ(place.Time(), -86400L);
        EXPECT_EQ(place.Y(), 1e300);
    }
}
