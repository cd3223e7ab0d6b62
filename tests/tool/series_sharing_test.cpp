// dstool beside other writers and on damaged series: import waits for or is
// refused by another writer, the reading commands are not, and recover
// copies the intact elements of a cut file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

namespace fs = std::filesystem;

struct sRun {
    int code = -1;
    std::string out;
    std::string err;
};

std::string Slurp(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class DstoolSharing : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef DSTOOL_PATH
        GTEST_SKIP() << "dstool is not built (DS_BUILD_TOOLS=OFF)";
#else
        m_tool = DSTOOL_PATH;
#endif
        std::string pattern = (fs::temp_directory_path() / "dstool-sharing-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        std::ofstream text(m_dir / "s.txt");
        for (int k = 0; k < 50; ++k) text << k * 0.5 << " " << (k * 7) % 13 << "\n";
    }
    void TearDown() override {
        if (!m_dir.empty()) fs::remove_all(m_dir);
    }

    // Arguments are file names of this test's folder and plain words.
    sRun Tool(std::string const& args) const {
        std::string const cmd = "cd '" + m_dir.string() + "' && '" + m_tool + "' " + args + " >out.txt 2>err.txt";
        int const status = std::system(cmd.c_str());
        sRun run;
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.out = Slurp(m_dir / "out.txt");
        run.err = Slurp(m_dir / "err.txt");
        return run;
    }
    str_cString Path(char const* name) const { return str_cString((m_dir / name).string()); }

    std::string m_tool;
    fs::path m_dir;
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
        dtsr_c1DArrayFileSeries writer(Path("a.dss"), dims);
        writer.Append(Spectrum(1), dtsr_cDataTag(100));

        sRun const refused = Tool("import s.txt --into a.dss --wait 0.2");
        EXPECT_EQ(refused.code, 1);
        EXPECT_NE(refused.err.find("a.dss is being written by another process."), std::string::npos) << refused.err;
        // Reading commands open beside the writer.
        sRun const info = Tool("info a.dss");
        EXPECT_EQ(info.code, 0) << info.err;
        EXPECT_NE(info.out.find("written:      1"), std::string::npos) << info.out;
        EXPECT_EQ(Tool("dump a.dss -e 0").code, 0);
        EXPECT_EQ(writer.NextWriteIndex(), 1);
    }
    // Once the writer is gone, a durable import goes through.
    sRun const sync = Tool("import s.txt s.txt --into a.dss --sync --force --time 5");
    EXPECT_EQ(sync.code, 0) << sync.err;
    dtsr_c1DArrayFileSeries series(Path("a.dss"), dtsr_eOpenMode::ReadOnly);
    EXPECT_EQ(series.NextWriteIndex(), 3);
}

TEST_F(DstoolSharing, RecoverCopiesTheIntactElementsOfACutFile) {
    {
        dtsr_cDimensionArray dims(1);
        dims.Dimension(0) = dtsr_cDimension(5);
        dtsr_c1DArrayFileSeries series(Path("a.dss"), dims);
        for (int k = 1; k <= 3; ++k) series.Append(Spectrum(k), dtsr_cDataTag(1000 + k));
    }
    std::string const whole = Slurp(m_dir / "a.dss");
    {
        std::ofstream cut(m_dir / "cut.dss", std::ios::binary);
        cut.write(whole.data(), static_cast<std::streamsize>(whole.size() - 5));  // into the last tag
    }
    EXPECT_EQ(Tool("info cut.dss").code, 1);
    sRun const run = Tool("recover cut.dss rec.dss");
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "rec.dss: 2 of 3 elements recovered, 1 lost\n");
    dtsr_c1DArrayFileSeries rec(Path("rec.dss"), dtsr_eOpenMode::ReadOnly);
    ASSERT_EQ(rec.NextWriteIndex(), 2);
    EXPECT_EQ(rec.Size(), 5);
    for (int k = 1; k <= 2; ++k) {
        dtsr_cDataTag tag(0);
        rec.GetTag(k - 1, tag);
        EXPECT_EQ(tag.Time(), 1000 + k);
        darr_c1DArray const data = rec.Data(k - 1);
        ASSERT_EQ(data.NumIndices(), 20 + k);
        EXPECT_EQ(data.Value(19).Value(), 19.0 * k);
    }

    sRun const same = Tool("recover cut.dss ./cut.dss");
    EXPECT_EQ(same.code, 1);
    EXPECT_EQ(Slurp(m_dir / "cut.dss").size(), whole.size() - 5);
    EXPECT_EQ(Tool("recover s.txt out.dss").code, 1);
}
