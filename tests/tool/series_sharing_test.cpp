// dstool beside other writers and on damaged series: import waits for or is
// refused by another writer, the reading commands are not, and recover
// copies the intact elements of a cut file.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"
#include "toolrun.h"

namespace {

using namespace dstool_test;

class DstoolSharing : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::ofstream text(m_dir / "s.txt");
        for (int k = 0; k < 50; ++k) text << k * 0.5 << " " << (k * 7) % 13 << "\n";
    }

    // Arguments are file names of this test's folder and plain words, run
    // in that folder.
    Result Tool(std::string const& args) const {
        std::vector<std::string> words;
        std::istringstream split(args);
        for (std::string word; split >> word;) words.push_back(word);
        testplat::RunOptions options;
        options.folder = m_dir;
        return ToolTest::Tool(words, options);
    }
    str_cString SeriesPath(char const* name) const { return str_cString(path_ToUtf8(m_dir / name)); }
};

darr_c1DArray Spectrum(int k) {
    darr_c1DArray spectrum(20 + k, dtyp_float64, cal_c1DArrayCal(0.0, 1.0, 0));
    for (int i = 0; i < 20 + k; ++i) spectrum.SetValue(pnum_cNumber(static_cast<double>(i * k)), i);
    return spectrum;
}

}  // namespace

TEST_F(DstoolSharing, ImportIsRefusedOrWaitsWhileAnotherProcessWrites) {
    {
        dtsr_cDimensionArray dims(1);
        dims.Dimension(0) = dtsr_cDimension(8);
        // The writer stays open until the end of this block, so every tool run inside it meets a
        // series that another process still holds for writing; leaving the block closes it before
        // the durable import below.
        dtsr_c1DArrayFileSeries writer(SeriesPath("a.dss"), dims);
        writer.Append(Spectrum(1), dtsr_cDataTag(100));

        // With --wait 0.2 the import gives up after that wait instead of blocking, so the refusal
        // comes back as exit code 1.
        Result const refused = Tool("import s.txt --into a.dss --wait 0.2");
        EXPECT_EQ(refused.code, 1);
        EXPECT_NE(refused.err.find("a.dss is being written by another process."), std::string::npos) << refused.err;
        // Reading commands open beside the writer.
        Result const info = Tool("info a.dss");
        EXPECT_EQ(info.code, 0) << info.err;
        EXPECT_NE(info.out.find("written:      1"), std::string::npos) << info.out;
        EXPECT_EQ(Tool("dump a.dss -e 0").code, 0);
        // The reads left the writer's next index at 1, its one appended element.
        EXPECT_EQ(writer.NextWriteIndex(), 1);
    }
    // Once the writer is gone, a durable import goes through.
    Result const sync = Tool("import s.txt s.txt --into a.dss --sync --force --time 5");
    EXPECT_EQ(sync.code, 0) << sync.err;
    dtsr_c1DArrayFileSeries series(SeriesPath("a.dss"), dtsr_eOpenMode::ReadOnly);
    EXPECT_EQ(series.NextWriteIndex(), 3);
}

TEST_F(DstoolSharing, RecoverCopiesTheIntactElementsOfACutFile) {
    {
        dtsr_cDimensionArray dims(1);
        dims.Dimension(0) = dtsr_cDimension(5);
        // The dimension of 5 sets the capacity, which recover must carry over: rec.Size() below
        // expects 5.
        dtsr_c1DArrayFileSeries series(SeriesPath("a.dss"), dims);
        for (int k = 1; k <= 3; ++k) series.Append(Spectrum(k), dtsr_cDataTag(1000 + k));
    }
    std::string const whole = Slurp(m_dir / "a.dss");
    {
        std::ofstream cut(m_dir / "cut.dss", std::ios::binary);
        // Losing the last 5 bytes damages only element 3, so recover reports 2 of 3.
        cut.write(whole.data(), static_cast<std::streamsize>(whole.size() - 5));  // into the last tag
    }
    EXPECT_EQ(Tool("info cut.dss").code, 1);
    Result const run = Tool("recover cut.dss rec.dss");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "rec.dss: 2 of 3 elements recovered, 1 lost\n");
    dtsr_c1DArrayFileSeries rec(SeriesPath("rec.dss"), dtsr_eOpenMode::ReadOnly);
    ASSERT_EQ(rec.NextWriteIndex(), 2);
    EXPECT_EQ(rec.Size(), 5);
    for (int k = 1; k <= 2; ++k) {
        dtsr_cDataTag tag(0);
        rec.GetTag(k - 1, tag);
        EXPECT_EQ(tag.Time(), 1000 + k);
        darr_c1DArray const data = rec.Data(k - 1);
        ASSERT_EQ(data.NumIndices(), 20 + k);
        // Spectrum(k) stores i*k at point i, so point 19 of element k=2 must read 38.
        EXPECT_EQ(data.Value(19).Value(), 19.0 * k);
    }

    // "./cut.dss" names the input file by another spelling; recover refuses, and the input keeps
    // its cut length.
    Result const same = Tool("recover cut.dss ./cut.dss");
    EXPECT_EQ(same.code, 1);
    EXPECT_EQ(Slurp(m_dir / "cut.dss").size(), whole.size() - 5);
    // A text file is not a series, so recover fails with 1.
    EXPECT_EQ(Tool("recover s.txt out.dss").code, 1);
}
