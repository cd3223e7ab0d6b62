// Series files that lie: element records that do not fill their extent,
// headers whose capacity sizes memory, texts no reader would read back, and
// a writer whose process forks.
#include "DataStorage/DataStorage.h"
#include "testplatform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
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
void Put(Bytes& b, std::size_t at, std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t Get(Bytes const& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return v;
}

dtsr_cDimensionArray Axis(int size, std::string const& name = "frame") {
    dtsr_cDimensionArray dims(1);
    dims.Dimension(0) = dtsr_cDimension(size, cal_c1DArrayCal(0.0, 1.0, 0), str_cString(name), str_cString("s"));
    return dims;
}

// Spectrum k: 16 float32 values k * 100 + i.
darr_c1DArray Spectrum(int k) {
    darr_c1DArray spectrum(16, pnum_cNumber(0.0f), cal_c1DArrayCal(400.0, 0.5, 0));
    for (int i = 0; i < 16; ++i) spectrum.SetValue(pnum_cNumber(static_cast<float>(k * 100 + i)), i);
    return spectrum;
}

class UntrustedFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("ds_untrusted_" + std::to_string(testplat::ProcessId()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = m_dir / "series.dss";
    }
    void TearDown() override { fs::remove_all(m_dir); }
    str_cString Path() const { return str_cString(m_path.string()); }

    fs::path m_dir;
    fs::path m_path;
};

}  // namespace

// Each lie is planted in element 3 of 20 (or, for the tag offset, element 0):
// a normal reader refuses the element, salvage keeps only what comes before.
TEST_F(UntrustedFile, ElementRecordsThatLieAreRefusedAndEndSalvage) {
    constexpr int kCount = 20;
    {
        dtsr_c1DArrayFileSeries series(Path(), Axis(kCount));
        for (int k = 0; k < kCount; ++k) series.Append(Spectrum(k), dtsr_cDataTag(1000L + k));
    }
    Bytes const good = ReadFile(m_path);
    std::size_t const table = Get(good, 22);
    auto const dataAt = [&](int k) { return static_cast<std::size_t>(Get(good, table + 4u * k)); };
    auto const tagEntry = [&](int k) { return table + 4u * (kCount + k); };
    // In a spectrum's record: the type code at 20, the count at 22.
    struct sLie {
        char const* what;
        int element;
        std::size_t at;
        std::uint32_t value;
        int size;
        bool opens;  // the bookkeeping alone still looks sound
    };
    sLie const lies[] = {
        {"type code float32 -> uint8", 3, dataAt(3) + 20, 1, 2, true},
        {"type code float32 -> float64", 3, dataAt(3) + 20, 8, 2, true},
        {"type code float32 -> none", 3, dataAt(3) + 20, 0, 2, true},
        {"count 16 -> 15", 3, dataAt(3) + 22, 15, 4, true},
        {"count 16 -> 0", 3, dataAt(3) + 22, 0, 4, true},
        {"count 16 -> -1", 3, dataAt(3) + 22, 0xFFFFFFFFu, 4, true},
        {"data offset 4 bytes late", 3, table + 4u * 3, static_cast<std::uint32_t>(dataAt(3) + 4), 4, true},
        {"tag offset 0 at element 19's tag", 0, tagEntry(0), Get(good, tagEntry(19)), 4, false},
    };
    for (sLie const& lie : lies) {
        SCOPED_TRACE(lie.what);
        Bytes bad = good;
        Put(bad, lie.at, lie.value, lie.size);
        WriteFile(m_path, bad);
        if (lie.opens) {
            dtsr_c1DArrayFileSeries series(Path(), dtsr_eOpenMode::ReadOnly);
            darr_c1DArray element;
            for (int k = 0; k < lie.element; ++k) EXPECT_NO_THROW(series.GetData(k, element));
            EXPECT_THROW(series.GetData(lie.element, element), expt_cUserException);
            EXPECT_NO_THROW(series.GetData(lie.element + 1, element));
        } else {
            EXPECT_THROW(dtsr_c1DArrayFileSeries(Path(), dtsr_eOpenMode::ReadOnly), expt_cUserException);
        }
        dtsr_c1DArrayFileSeries salvaged(Path(), dtsr_eOpenMode::Salvage);
        EXPECT_EQ(salvaged.NextWriteIndex(), lie.element);
        EXPECT_EQ(salvaged.LostElements(), kCount - lie.element);
        for (int k = 0; k < salvaged.NextWriteIndex(); ++k) {
            dtsr_cDataTag tag(0);
            salvaged.GetTag(k, tag);
            EXPECT_EQ(tag.Time(), 1000 + k);
            EXPECT_EQ(salvaged.Data(k).Value(15).Value(), k * 100 + 15);
        }
    }
}

// A text longer than any reader reads back is refused before anything is
// written; one at the limit is stored and read back.
TEST_F(UntrustedFile, DimensionTextsBeyondTheReadersLimitAreRefusedAtCreation) {
    std::string const longest(static_cast<std::size_t>(dtsr_cDimension::MaxTextLength), 'a');
    try {
        dtsr_c1DArrayFileSeries series(Path(), Axis(2, longest + "a"));
        ADD_FAILURE() << "a description of 1 MiB + 1 byte was accepted";
    } catch (expt_cUserException const& e) {
        std::string const message = e.Message().StdString();
        EXPECT_NE(message.find("1048576 bytes"), std::string::npos) << message;
        EXPECT_NE(message.find(m_path.string()), std::string::npos) << message;
    }
    EXPECT_FALSE(fs::exists(m_path));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 0);
    {
        dtsr_c1DArrayFileSeries series(Path(), Axis(2, longest));
        series.Append(Spectrum(1), dtsr_cDataTag(5L));
    }
    dtsr_c1DArrayFileSeries reopened(Path(), dtsr_eOpenMode::ReadOnly);
    EXPECT_EQ(reopened.DimensionArray().Dimension(0).Description().StdString().size(), longest.size());
}

// A header whose written count exceeds what the file's length can hold is
// damage; salvage keeps what the file holds.
TEST_F(UntrustedFile, AWrittenCountBeyondWhatTheFileHoldsIsDamage) {
    {
        dtsr_c1DArrayFileSeries series(Path(), Axis(1000));
        series.Append(Spectrum(0), dtsr_cDataTag(7L));
    }
    Bytes bad = ReadFile(m_path);
    Put(bad, 18, 1000, 4);  // W = N, over tables that count one element
    WriteFile(m_path, bad);
    EXPECT_THROW(dtsr_c1DArrayFileSeries(Path(), dtsr_eOpenMode::ReadOnly), expt_cUserException);
    dtsr_c1DArrayFileSeries salvaged(Path(), dtsr_eOpenMode::Salvage);
    EXPECT_EQ(salvaged.NextWriteIndex(), 1);
    EXPECT_EQ(salvaged.LostElements(), 999);
}

#ifndef _WIN32
namespace {

// Runs `body` in a child process; true when it returned true.
template <class F>
bool InChild(F&& body) {
    pid_t const pid = ::fork();
    if (pid == 0) {
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// A series of almost 2 GiB of (sparse) tables costs memory by the elements
// written, not by its capacity: creating, appending, reopening in every
// mode and reading run in a process limited to 512 MiB of address space.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(UntrustedFile, AHugeSparseCapacityCostsNoMemory) {
    constexpr int kCapacity = 268435000;  // tables of 2,147,480,000 bytes
    bool const ran = InChild([&] {
        struct rlimit limit{std::uint64_t{512} << 20, std::uint64_t{512} << 20};
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
        {
            dtsr_c1DArrayFileSeries series(Path(), Axis(kCapacity));
            for (int k = 0; k < 3; ++k) series.Append(Spectrum(k), dtsr_cDataTag(10L + k));
        }
        for (auto mode : {dtsr_eOpenMode::ReadOnly, dtsr_eOpenMode::Salvage, dtsr_eOpenMode::ReadWrite}) {
            dtsr_c1DArrayFileSeries series(Path(), mode);
            if (series.Size() != kCapacity || series.NextWriteIndex() != 3) return false;
            if (series.Data(2).Value(15).Value() != 215) return false;
        }
        dtsr_c1DArrayFileSeries series(Path());
        series.ResetWriteIndex();
        series.Append(Spectrum(5), dtsr_cDataTag(1L));
        return dtsr_c1DArrayFileSeries(Path(), dtsr_eOpenMode::ReadOnly).NextWriteIndex() == 1;
    });
    EXPECT_TRUE(ran);
}
#endif

// A writer's process forks: the children share its open file and lock, but
// may not append, a child that closes its copy leaves the parent's lock
// alone, and an idle child does not keep the lock once the parent closes.
TEST_F(UntrustedFile, AForkedWriterNeitherAppendsNorKeepsTheLock) {
    auto writer = std::make_unique<dtsr_c1DArrayFileSeries>(Path(), Axis(10));
    writer->Append(Spectrum(0), dtsr_cDataTag(1L));
    int toIdle[2];
    int fromIdle[2];
    ASSERT_EQ(::pipe(toIdle), 0);
    ASSERT_EQ(::pipe(fromIdle), 0);
    pid_t const idle = ::fork();
    ASSERT_GE(idle, 0);
    if (idle == 0) {
        // Refused, then kept open and idle until the parent says so.
        bool refused = false;
        try {
            writer->Append(Spectrum(1), dtsr_cDataTag(2L));
        } catch (expt_cUserException const& e) {
            refused = e.Message().StdString().find("forked") != std::string::npos;
        }
        char c = refused ? 'y' : 'n';
        if (::write(fromIdle[1], &c, 1) != 1 || ::read(toIdle[0], &c, 1) != 1) ::_exit(2);
        ::_exit(0);
    }
    char answer = 0;
    ASSERT_EQ(::read(fromIdle[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y') << "a forked child appended";

    // A child that destroys its copy leaves the parent's lock in place.
    EXPECT_TRUE(InChild([&] {
        writer.reset();
        return true;
    }));
    EXPECT_THROW(dtsr_c1DArrayFileSeries{Path()}, dtsr_cSeriesFileLocked);
    writer->Append(Spectrum(2), dtsr_cDataTag(3L));
    writer.reset();

    // The idle child still holds its copy: the next writer is not blocked.
    EXPECT_NO_THROW({
        dtsr_c1DArrayFileSeries next{Path()};
        EXPECT_EQ(next.NextWriteIndex(), 2);
        EXPECT_EQ(next.Data(1).Value(0).Value(), 200);
    });
    char const go = 'g';
    EXPECT_EQ(::write(toIdle[1], &go, 1), 1);
    int status = 0;
    EXPECT_EQ(::waitpid(idle, &status, 0), idle);
    for (int fd : {toIdle[0], toIdle[1], fromIdle[0], fromIdle[1]}) ::close(fd);
}
#endif  // !_WIN32
