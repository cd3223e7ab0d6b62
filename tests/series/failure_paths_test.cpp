// Series files on the paths that are hard to reach by chance: a storage
// device whose flush fails, a reader whose read is refused while a writer
// moves the header, creations that cannot take their name or race for it,
// the permissions a replaced series keeps, salvage counting what it gives
// up, and a reading open that never opens for writing.
#include "DataStorage/DataStorage.h"
#include "support/blockelement.h"
#include "testplatform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#endif
#if defined(__linux__)
#include <poll.h>
#include <sys/inotify.h>
#endif

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using cBlock = testkit::BlockElement<0x7004>;
using cSeries = dtsr_cArrayFileSeries<cBlock>;

constexpr std::size_t kWriteIndexField = 18;
constexpr std::size_t kTableOffsetField = 22;

dtsr_cDimensionArray OneAxis(int n) {
    dtsr_cDimensionArray dims(1);
    dims.Dimension(0) = dtsr_cDimension(n);
    return dims;
}

cBlock Element(unsigned char value, std::size_t size = 10) { return cBlock{Bytes(size, value)}; }

Bytes ReadFile(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteFile(fs::path const& path, Bytes const& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
std::int32_t Get(Bytes const& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(v);
}
void Put(Bytes& b, std::size_t at, std::int32_t value) {
    auto const v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}

template <class F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (expt_cUserException const& e) {
        return e.Message().StdString();
    }
    return "(no error)";
}

// The names in a folder, sorted.
std::vector<std::string> Names(fs::path const& dir) {
    std::vector<std::string> names;
    for (auto const& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SeriesFailurePaths : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = testplat::MakeTempFolder("ds-series-failures-");
        m_path = m_dir / "series.dat";
    }
    void TearDown() override {
        bstr_SetSyncHook(nullptr);
        dtsr_SetReadRetryHook(nullptr);
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    str_cString Path() const { return str_cString(path_ToUtf8(m_path)); }
    std::string CannotWrite() const { return "Can't write to series file " + path_ToUtf8(m_path) + "."; }

    fs::path m_dir;
    fs::path m_path;
};

// ---- a storage device whose flush fails ------------------------------------

// What the hook saw: the header's count at each flush, and which flush fails.
struct sFlushes {
    fs::path file;
    std::vector<std::int32_t> counts;
    int failAt = -1;  // the index of the flush that fails (-1: none)
};
sFlushes flushes;

bool RecordFlush(int) {
    Bytes const bytes = ReadFile(flushes.file);
    flushes.counts.push_back(bytes.size() >= 22 ? Get(bytes, kWriteIndexField) : -1);
    return static_cast<int>(flushes.counts.size()) - 1 != flushes.failAt;
}

}  // namespace

// With sync on, an append flushes the element before the count that makes it
// part of the series, and the count before it returns; a flush that fails
// fails the append and leaves the series as it was.
TEST_F(SeriesFailurePaths, DurableAppendsFlushElementThenCountAndFailWithTheDevice) {
    cSeries series(Path(), OneAxis(6));
    series.Append(Element(1), dtsr_cDataTag(1));
    flushes = sFlushes{m_path, {}, 0};
    bstr_SetSyncHook(RecordFlush);

    // Turning sync on flushes the file as it stands: a device that fails
    // then leaves sync off.
    EXPECT_EQ(ErrorOf([&] { series.SetSync(true); }), CannotWrite());
    EXPECT_FALSE(series.bSync());
    flushes = sFlushes{m_path, {}, -1};
    series.SetSync(true);
    EXPECT_EQ(flushes.counts, (std::vector<std::int32_t>{1}));

    flushes.counts.clear();
    series.Append(Element(2), dtsr_cDataTag(2));
    EXPECT_EQ(flushes.counts, (std::vector<std::int32_t>{1, 2}));  // element flushed at count 1, then count 2

    // The first flush (the element's) or the second (the count's) fails.
    for (int failing : {0, 1}) {
        SCOPED_TRACE(failing);
        flushes = sFlushes{m_path, {}, failing};
        EXPECT_EQ(ErrorOf([&] { series.Append(Element(9), dtsr_cDataTag(9)); }), CannotWrite());
        EXPECT_EQ(series.NextWriteIndex(), 2);
        cSeries reader(Path(), dtsr_eOpenMode::ReadOnly);
        EXPECT_EQ(reader.NextWriteIndex(), 2);
    }
    bstr_SetSyncHook(nullptr);
    series.Append(Element(3), dtsr_cDataTag(3));  // the device is back
    cSeries reader(Path(), dtsr_eOpenMode::ReadOnly);
    ASSERT_EQ(reader.NextWriteIndex(), 3);
    for (unsigned char i = 0; i < 3; ++i) {
        cBlock element;
        reader.GetData(i, element);
        EXPECT_EQ(element.bytes, Element(static_cast<unsigned char>(i + 1)).bytes);
    }
}

// ---- a reader beside a writer ----------------------------------------------

namespace {

// A writer at work, played between the reader's reads. Torn(w): the file
// with count w in its header while element w - 1's tag is not yet in the
// table (an append, or a refill after a reset, in the middle). The reader
// finds Torn(counts[0]); at its refused read number a the writer leaves
// Torn(counts[a + 1]), and after the last the whole file.
struct sWriterAtWork {
    fs::path file;
    Bytes good;
    std::vector<std::int32_t> counts;
    int calls = 0;

    Bytes Torn(std::int32_t count) const {
        Bytes bytes = good;
        std::size_t const tagTable = static_cast<std::size_t>(Get(good, kTableOffsetField)) + 4 * 4;  // capacity 4
        Put(bytes, kWriteIndexField, count);
        Put(bytes, tagTable + 4 * static_cast<std::size_t>(count - 1), 0);
        return bytes;
    }
};
sWriterAtWork writer;

void WriterMoves(str_cString const&, int attempt) {
    ++writer.calls;
    auto const next = static_cast<std::size_t>(attempt) + 1;
    if (next < writer.counts.size()) {
        WriteFile(writer.file, writer.Torn(writer.counts[next]));
    } else if (next == writer.counts.size()) {
        WriteFile(writer.file, writer.good);
    }
}

}  // namespace

TEST_F(SeriesFailurePaths, AReaderRetriesWhileAWriterMovesAndGivesUpOnADamagedFile) {
    {
        cSeries series(Path(), OneAxis(4));
        series.Append(Element(1), dtsr_cDataTag(1));
        series.Append(Element(2), dtsr_cDataTag(2));
    }
    dtsr_SetReadRetryHook(WriterMoves);
    struct sCase {
        char const* what;
        std::vector<std::int32_t> counts;
    };
    sCase const cases[] = {
        {"an append completes", {3}},
        {"a refill to the same count completes: the header stands still", {2}},
        {"the header moves five times", {3, 4, 3, 4, 3, 4}},
    };
    for (sCase const& c : cases) {
        SCOPED_TRACE(c.what);
        writer = sWriterAtWork{m_path, ReadFile(m_path), c.counts, 0};
        WriteFile(m_path, writer.Torn(c.counts[0]));
        {
            cSeries reader(Path(), dtsr_eOpenMode::ReadOnly);
            EXPECT_EQ(reader.NextWriteIndex(), 2);
            cBlock element;
            reader.GetData(1, element);
            EXPECT_EQ(element.bytes, Element(2).bytes);
        }
        EXPECT_EQ(writer.calls, static_cast<int>(c.counts.size()));
        WriteFile(m_path, writer.good);
    }

    // A header that stands still over refused reads: a damaged file, given
    // up after a few reads. A writer does not wait for another writer.
    std::string const refused = "Can't read series file " + path_ToUtf8(m_path) + ".";
    Bytes const good = ReadFile(m_path);
    writer = sWriterAtWork{m_path, good, {}, 0};
    WriteFile(m_path, writer.Torn(3));
    EXPECT_EQ(ErrorOf([&] { cSeries reader(Path(), dtsr_eOpenMode::ReadOnly); }), refused);
    EXPECT_GE(writer.calls, 2);
    EXPECT_LE(writer.calls, 10);
    writer.calls = 0;
    EXPECT_EQ(ErrorOf([&] { cSeries reader(Path()); }), refused);
    EXPECT_EQ(writer.calls, 1);
}

// A creation that may only make a new file leaves one that is there alone,
// closed and unlocked as it is, in either layout.
TEST_F(SeriesFailurePaths, ANewOnlyCreationNeverReplacesAFile) {
    {
        cSeries series(Path(), OneAxis(4));
        series.Append(Element(7), dtsr_cDataTag(1));
    }
    Bytes const before = ReadFile(m_path);
    for (dtsr_eFileLayout layout : {dtsr_eFileLayout::Classic, dtsr_eFileLayout::Large}) {
        try {
            cSeries series(Path(), OneAxis(9), layout, dtsr_eCreation::NewOnly);
            ADD_FAILURE() << "created over an existing file";
        } catch (dtsr_cSeriesFileExists const& e) {
            EXPECT_EQ(e.Message().StdString(), "Series file " + path_ToUtf8(m_path) + " exists.");
        }
    }
    EXPECT_EQ(ReadFile(m_path), before);
    EXPECT_EQ(Names(m_dir), std::vector<std::string>{"series.dat"});
    fs::remove(m_path);
    cSeries created(Path(), OneAxis(9), dtsr_eFileLayout::Classic, dtsr_eCreation::NewOnly);
    EXPECT_EQ(created.Size(), 9);
}

#if !defined(_WIN32)

namespace {

// Runs `body` in a child process; returns its exit code (or 128 + signal).
int InChild(std::function<int()> const& body) {
    pid_t const pid = ::fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
            code = 98;
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Drops to the user nobody; false when that is not possible (not root).
bool BecomeNobody() { return ::getuid() == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0; }

}  // namespace

// A series that cannot take the place of the file it replaces (a sticky
// folder, a file of another user's that we may write but not remove) is not
// created: the error says so, the old file stays, no temporary is left.
TEST_F(SeriesFailurePaths, ACreationThatCannotTakeItsPlaceFails) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to make a file of another user's";
    fs::path const sticky = m_dir / "shared";
    fs::create_directory(sticky);
    ::chmod(m_dir.c_str(), 0755);
    ::chmod(sticky.c_str(), 01777);
    fs::path const path = sticky / "series.dat";
    { cSeries old(str_cString(path.string()), OneAxis(3)); }
    ::chmod(path.c_str(), 0666);  // root's, writable by all
    Bytes const before = ReadFile(path);
    int const child = InChild([&] {
        if (!BecomeNobody()) return 80;
        std::string const error = ErrorOf([&] { cSeries s(str_cString(path.string()), OneAxis(5)); });
        return error == "Can't write to series file " + path.string() + "." ? 0 : 1;
    });
    ASSERT_NE(child, 80) << "cannot become nobody";
    EXPECT_EQ(child, 0);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(Names(sticky), std::vector<std::string>{"series.dat"});
}

// Creators racing for one new name: one wins, the others are told another
// process is writing it (or, creating new files only, that it exists), and
// the file is the winner's.
TEST_F(SeriesFailurePaths, OfCreatorsRacingForANewNameExactlyOneWins) {
    constexpr int kCreators = 4;
    struct sShared {
        std::atomic<int> ready;
        std::atomic<int> done;
        std::atomic<int> round;
        int results[kCreators];  // 0 created, 1 refused as expected, else a fault
    };
    void* const memory = ::mmap(nullptr, sizeof(sShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    auto* shared = new (memory) sShared{};
    std::string const locked = "Series file " + m_path.string() + " is being written by another process.";
    std::string const exists = "Series file " + m_path.string() + " exists.";
    for (int round = 1; round <= 20 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        dtsr_eCreation const creation = round % 2 ? dtsr_eCreation::Replace : dtsr_eCreation::NewOnly;
        fs::remove(m_path);
        shared->ready = 0;
        shared->done = 0;
        std::vector<pid_t> children;
        for (int c = 0; c < kCreators; ++c) {
            pid_t const pid = ::fork();
            if (pid == 0) {
                ++shared->ready;
                while (shared->round.load() != round) ::sched_yield();
                int result = 2;
                try {
                    cSeries series(Path(), OneAxis(10 + c), dtsr_eFileLayout::Classic, creation);
                    result = 0;
                    shared->results[c] = result;
                    ++shared->done;
                    while (shared->done.load() < kCreators) ::sched_yield();  // held until all have tried
                    ::_exit(0);
                } catch (dtsr_cSeriesFileLocked const& e) {
                    result = creation == dtsr_eCreation::Replace && e.Message().StdString() == locked ? 1 : 3;
                } catch (dtsr_cSeriesFileExists const& e) {
                    result = creation == dtsr_eCreation::NewOnly && e.Message().StdString() == exists ? 1 : 5;
                } catch (...) {
                    result = 4;
                }
                shared->results[c] = result;
                ++shared->done;
                ::_exit(0);
            }
            children.push_back(pid);
        }
        while (shared->ready.load() < kCreators) ::sched_yield();
        shared->round = round;
        for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
        std::vector<int> results(shared->results, shared->results + kCreators);
        ASSERT_EQ(std::count(results.begin(), results.end(), 0), 1) << testing::PrintToString(results);
        ASSERT_EQ(std::count(results.begin(), results.end(), 1), kCreators - 1) << testing::PrintToString(results);
        int const winner = static_cast<int>(std::find(results.begin(), results.end(), 0) - results.begin());
        cSeries series(Path(), dtsr_eOpenMode::ReadOnly);
        EXPECT_EQ(series.Size(), 10 + winner);
        EXPECT_EQ(Names(m_dir), std::vector<std::string>{"series.dat"});
    }
    ::munmap(memory, sizeof(sShared));
}

// A series created over another keeps the permissions of the one it
// replaces, whatever the creator's umask would give a new file.
TEST_F(SeriesFailurePaths, AReplacedSeriesKeepsThePermissionsOfTheOld) {
    for (mode_t mode : {mode_t{0640}, mode_t{0600}, mode_t{0664}}) {
        SCOPED_TRACE(mode);
        { cSeries old(Path(), OneAxis(2)); }
        ::chmod(m_path.c_str(), mode);
        { cSeries replaced(Path(), OneAxis(3)); }
        struct stat st {};
        ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        fs::remove(m_path);
    }
}

// Salvage counts every element it gives up: those cut off the end and those
// from the first that does not read back on.
TEST_F(SeriesFailurePaths, SalvageCountsTheCutAndTheDamagedElementsTogether) {
    {
        cSeries series(Path(), OneAxis(8));
        for (unsigned char i = 0; i < 6; ++i) series.Append(Element(i, 20u + i), dtsr_cDataTag(i));
    }
    Bytes bytes = ReadFile(m_path);
    std::size_t const table = static_cast<std::size_t>(Get(bytes, kTableOffsetField));
    // Element 2's length field (the first bytes of its data) lies, and the
    // last element's tag record is cut off.
    Put(bytes, static_cast<std::size_t>(Get(bytes, table + 4 * 2)), 0x7FFFFFFF);
    bytes.resize(bytes.size() - 3);
    WriteFile(m_path, bytes);
    cSeries salvaged(Path(), dtsr_eOpenMode::Salvage);
    EXPECT_EQ(salvaged.NextWriteIndex(), 2);
    EXPECT_EQ(salvaged.LostElements(), 4);
}

#endif  // !_WIN32

#if defined(__linux__)
// Reading opens never open the file for writing: no close-after-write event
// wakes the tools that watch a folder for finished files (and no missing file
// could ever be created by a reader).
TEST_F(SeriesFailurePaths, ReadingOpensNeverOpenTheFileForWriting) {
    {
        cSeries series(Path(), OneAxis(3));
        series.Append(Element(1), dtsr_cDataTag(1));
    }
    int const watch = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, m_path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE), 0);
    for (dtsr_eOpenMode mode : {dtsr_eOpenMode::ReadOnly, dtsr_eOpenMode::Salvage}) {
        cSeries reader(Path(), mode);
        EXPECT_EQ(reader.NextWriteIndex(), 1);
    }
    std::uint32_t seen = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + got;) {
            auto const* event = reinterpret_cast<inotify_event const*>(p);
            seen |= event->mask;
            p += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_TRUE(seen & IN_CLOSE_NOWRITE);
    EXPECT_FALSE(seen & IN_CLOSE_WRITE);
}
#endif
