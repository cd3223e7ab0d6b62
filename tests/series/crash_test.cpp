// A series file is complete after every append: a writer killed at any point
// leaves a file that opens, holds every element below its write index with
// tag and data, and takes further appends.
#include "DataStorage/DataStorage.h"
#include "support/blockelement.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
// The writers are forked and killed with SIGKILL, which the Windows build
// does not have: this test runs on POSIX only.
TEST(SeriesCrash, KilledWritersLeaveCompleteFiles) { GTEST_SKIP() << "needs fork() and SIGKILL"; }
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

using cBlock = testkit::BlockElement<0x7002>;
using cSeries = dtsr_cArrayFileSeries<cBlock>;

constexpr int kCapacity = 40;

// Element `index` made from `seed`: its index, the seed (which is also the
// tag's time) and a pattern, 8 to 519 bytes in all.
cBlock Element(int index, std::uint32_t seed) {
    Bytes b(8 + seed % 512);
    std::memcpy(b.data(), &index, 4);
    std::memcpy(b.data() + 4, &seed, 4);
    for (std::size_t j = 8; j < b.size(); ++j) b[j] = static_cast<unsigned char>(seed + j);
    return cBlock{std::move(b)};
}

dtsr_cDataTag TagOf(std::uint32_t seed) { return dtsr_cDataTag(static_cast<long>(seed & 0x7FFFFFFF)); }

// Appends one element, emptying a full series first.
void AppendNext(cSeries& series, std::uint32_t seed) {
    if (series.NextWriteIndex() == series.Size()) series.ResetWriteIndex();
    seed &= 0x7FFFFFFF;
    series.Append(Element(series.NextWriteIndex(), seed), TagOf(seed));
}

// Runs in the child until it is killed: opens the file, says so through
// `ready`, and appends for ever.
[[noreturn]] void Writer(std::string const& path, int ready, std::uint32_t seed) {
    try {
        cSeries series{str_cString(path)};
        char const c = 'r';
        if (::write(ready, &c, 1) != 1) ::_exit(3);
        std::minstd_rand rng(seed);
        for (;;) AppendNext(series, static_cast<std::uint32_t>(rng()));
    } catch (...) {
        ::_exit(2);
    }
}

// Every element below W reads back consistently; returns W.
int Verify(cSeries const& series) {
    int const count = series.NextWriteIndex();
    EXPECT_LE(count, series.Size());
    for (int i = 0; i < count; ++i) {
        dtsr_cDataTag tag(0);
        series.GetTag(i, tag);
        cBlock block;
        series.GetData(i, block);
        auto const seed = static_cast<std::uint32_t>(tag.Time());
        EXPECT_EQ(block.bytes, Element(i, seed).bytes) << "element " << i;
        if (::testing::Test::HasFailure()) break;
    }
    return count;
}

}  // namespace

class SeriesCrash : public ::testing::TestWithParam<dtsr_eFileLayout> {};

std::string LayoutName(::testing::TestParamInfo<dtsr_eFileLayout> const& param) {
    return param.param == dtsr_eFileLayout::Large ? "Large" : "Classic";
}

INSTANTIATE_TEST_SUITE_P(Layouts, SeriesCrash, ::testing::Values(dtsr_eFileLayout::Classic, dtsr_eFileLayout::Large),
                         LayoutName);

TEST_P(SeriesCrash, KilledWritersLeaveCompleteFiles) {
    fs::path const dir = fs::temp_directory_path() / ("ds_series_crash_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct cCleanup {
        fs::path dir;
        ~cCleanup() { fs::remove_all(dir); }
    } const cleanup{dir};
    std::string const path = (dir / "series.dat").string();
    {
        dtsr_cDimensionArray dims(1);
        dims.Dimension(0) = dtsr_cDimension(kCapacity);
        cSeries series(str_cString(path), dims, GetParam());
    }

    std::random_device device;
    std::uint32_t const seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    int kills = 0;
    int resets = 0;
    int previous = 0;
    for (int round = 0; round < 220 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        std::uint32_t const writerSeed = static_cast<std::uint32_t>(rng());
        pid_t const pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(ready[0]);
            Writer(path, ready[1], writerSeed);
        }
        ::close(ready[1]);
        char c = 0;
        bool const started = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        if (started) std::this_thread::sleep_for(std::chrono::microseconds(rng() % 1500));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(started) << "the writer could not open the file (exit " << WEXITSTATUS(status) << ")";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself (exit " << WEXITSTATUS(status) << ")";
        ++kills;

        int count = 0;
        {
            cSeries series{str_cString(path)};
            count = Verify(series);
            if (count < previous) ++resets;
            previous = count;
            // Appending goes on where the writer was cut off.
            AppendNext(series, static_cast<std::uint32_t>(rng()));
        }
        cSeries again{str_cString(path)};
        EXPECT_EQ(again.Layout(), GetParam());
        int const after = again.NextWriteIndex();
        EXPECT_EQ(after, count == kCapacity ? 1 : count + 1);
        Verify(again);
    }
    EXPECT_GE(kills, 200);
    EXPECT_GT(resets, 0);  // the runs also cut through resets
}
#endif  // !_WIN32
