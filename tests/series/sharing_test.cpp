// Series files where processes meet them: one writer at a time, readers
// beside a writer, read-only files, cut and damaged copies, creations that
// are killed or refused, and writes that fail for want of room.
#include "DataStorage/DataStorage.h"
#include "support/blockelement.h"

#include <gtest/gtest.h>

// These tests start, kill and limit real processes (fork, signals, resource
// limits, shared memory): POSIX only. The Windows lock is covered by the
// platform tests' single-process checks.
#if defined(_WIN32)
TEST(SeriesSharing, NeedsPosixProcesses) { GTEST_SKIP() << "fork, kill and setrlimit are POSIX only"; }
#else
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

using cBlock = testkit::BlockElement<0x7003>;
using cSeries = dtsr_cArrayFileSeries<cBlock>;

// The element whose tag time is `seed`: its length and pattern follow from
// the seed alone, so a reader checks an element against its own tag.
cBlock Element(std::uint32_t seed, std::size_t spread = 64) {
    Bytes b(4 + seed % spread);
    std::memcpy(b.data(), &seed, 4);
    for (std::size_t j = 4; j < b.size(); ++j) b[j] = static_cast<unsigned char>(seed * 7 + j);
    return cBlock{std::move(b)};
}

dtsr_cDimensionArray OneAxis(int n) {
    dtsr_cDimensionArray dims(1);
    dims.Dimension(0) = dtsr_cDimension(n);
    return dims;
}

void Append(cSeries& series, std::uint32_t seed, std::size_t spread = 64) {
    series.Append(Element(seed, spread), dtsr_cDataTag(static_cast<long>(seed)));
}

// Element i's data matches its tag; returns its tag time.
std::uint32_t CheckElement(cSeries const& series, int i, std::size_t spread = 64) {
    dtsr_cDataTag tag(0);
    series.GetTag(i, tag);
    auto const seed = static_cast<std::uint32_t>(tag.Time());
    EXPECT_EQ(series.Data(i).bytes, Element(seed, spread).bytes) << "element " << i;
    return seed;
}

Bytes ReadFile(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
void WriteFile(fs::path const& path, Bytes const& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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

template <class F>
std::string ErrorOf(F&& f) {
    try {
        f();
    } catch (expt_cUserException const& e) {
        return e.Message().StdString();
    }
    return "(no error)";
}

class SeriesSharing : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("ds_sharing_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        m_path = m_dir / "series.dat";
    }
    void TearDown() override { fs::remove_all(m_dir); }
    str_cString Path() const { return str_cString(m_path.string()); }
    std::string Locked() const { return "Series file " + m_path.string() + " is being written by another process."; }

    fs::path m_dir;
    fs::path m_path;
};

// The tests where the layout matters run over both layouts.
class SeriesSharingInLayout : public SeriesSharing, public ::testing::WithParamInterface<dtsr_eFileLayout> {
protected:
    bool Large() const { return GetParam() == dtsr_eFileLayout::Large; }
    // The width of N, W, T and of a table entry, and of a time tag record.
    std::size_t Field() const { return Large() ? 8 : 4; }
    std::size_t TagRecord() const { return Large() ? 12 : 8; }
    std::size_t WriteIndexField() const { return Large() ? 22 : 18; }
    // T, read from the header's bytes as the layout places it.
    std::size_t TableOffset(Bytes const& file) const {
        std::uint64_t t = 0;
        std::size_t const at = Large() ? 30 : 22;
        for (std::size_t i = Field(); i-- > 0;) t = (t << 8) | file[at + i];
        return static_cast<std::size_t>(t);
    }
};

std::string LayoutName(::testing::TestParamInfo<dtsr_eFileLayout> const& info) {
    return info.param == dtsr_eFileLayout::Large ? "Large" : "Classic";
}

INSTANTIATE_TEST_SUITE_P(Layouts, SeriesSharingInLayout,
                         ::testing::Values(dtsr_eFileLayout::Classic, dtsr_eFileLayout::Large), LayoutName);

}  // namespace

TEST_F(SeriesSharing, ASecondWriterIsRefusedReadersAreNot) {
    std::optional<cSeries> writer;
    writer.emplace(Path(), OneAxis(10));
    Append(*writer, 1);
    // Another process: neither opening nor creating over it may write.
    int const child = InChild([&] {
        if (ErrorOf([&] { cSeries s(Path()); }) != Locked()) return 1;
        if (ErrorOf([&] { cSeries s(Path(), OneAxis(3)); }) != Locked()) return 2;
        cSeries reader(Path(), dtsr_eOpenMode::ReadOnly);
        return reader.NextWriteIndex() == 1 ? 0 : 3;
    });
    EXPECT_EQ(child, 0);
    // Another object of the same process is refused as well, and the
    // refusal is an exception of its own (a tool may wait and retry).
    EXPECT_THROW(cSeries second(Path()), dtsr_cSeriesFileLocked);
    // A file of another kind still says so first.
    EXPECT_EQ(ErrorOf([&] { dtsr_cArrayFileSeries<darr_c1DArray> s(Path()); }),
              "Invalid data type for " + m_path.string() + ".");
    Append(*writer, 2);
    {
        cSeries reader(Path(), dtsr_eOpenMode::ReadOnly);
        EXPECT_EQ(reader.NextWriteIndex(), 2);
        EXPECT_EQ(CheckElement(reader, 1), 2u);
    }
    // Once the writer is gone the next one gets the file.
    writer.reset();
    writer.emplace(Path());
    Append(*writer, 3);
    EXPECT_EQ(writer->NextWriteIndex(), 3);
}

TEST_F(SeriesSharing, TwoWriterProcessesLoseNothing) {
    constexpr int kEach = 200;
    { cSeries create(Path(), OneAxis(2 * kEach)); }
    // Each writer appends its elements a few at a time, opening the series
    // anew for each batch and retrying while the other holds it.
    auto writer = [&](std::uint32_t who) {
        return [&, who] {
            int done = 0;
            int refused = 0;
            while (done < kEach) {
                try {
                    cSeries series(Path());
                    for (int i = 0; i < 5 && done < kEach; ++i, ++done) {
                        Append(series, (who << 16) | static_cast<std::uint32_t>(done));
                        std::this_thread::sleep_for(std::chrono::microseconds(30));  // overlap the other
                    }
                } catch (dtsr_cSeriesFileLocked const&) {
                    ++refused;
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
            }
            return 0;
        };
    };
    // Both start at once.
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t pids[2];
    for (std::uint32_t who = 0; who < 2; ++who) {
        pids[who] = ::fork();
        if (pids[who] == 0) {
            ::close(start[1]);
            char go = 0;
            int code = ::read(start[0], &go, 1) == 1 ? 97 : 96;
            try {
                if (code == 97) code = writer(who + 1)();
            } catch (...) {
            }
            ::_exit(code);
        }
    }
    ::close(start[0]);
    EXPECT_EQ(::write(start[1], "gg", 2), 2);
    ::close(start[1]);
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    cSeries series(Path(), dtsr_eOpenMode::ReadOnly);
    ASSERT_EQ(series.NextWriteIndex(), 2 * kEach);
    std::uint32_t next[3] = {0, 0, 0};
    for (int i = 0; i < series.NextWriteIndex(); ++i) {
        std::uint32_t const seed = CheckElement(series, i);
        std::uint32_t const who = seed >> 16;
        ASSERT_TRUE(who == 1 || who == 2) << "element " << i;
        EXPECT_EQ(seed & 0xFFFF, next[who]++) << "element " << i;  // each writer's in order, none twice
    }
    EXPECT_EQ(next[1], static_cast<std::uint32_t>(kEach));
    EXPECT_EQ(next[2], static_cast<std::uint32_t>(kEach));
}

TEST_P(SeriesSharingInLayout, AReaderBesideAnAppendingWriterSeesCompleteElements) {
    constexpr int kCount = 3000;
    constexpr int kResets = 60;
    { cSeries create(Path(), OneAxis(kCount), GetParam()); }
    // The writer's phase, shared with the reader: 1 while it empties the
    // series again and again, 2 once it only appends.
    auto* phase = static_cast<std::atomic<int>*>(
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(phase, MAP_FAILED);
    new (phase) std::atomic<int>(0);
    pid_t const pid = ::fork();
    if (pid == 0) {
        try {
            cSeries series(Path());
            phase->store(1);
            // Short runs, each emptied again: a reader opening meanwhile
            // must never be refused (what it then reads may be overwritten).
            for (int run = 0; run < kResets; ++run) {
                for (int i = 0; i < 40; ++i) Append(series, static_cast<std::uint32_t>(run * 40 + i));
                series.ResetWriteIndex();
            }
            phase->store(2);
            for (int i = 0; i < kCount; ++i) Append(series, static_cast<std::uint32_t>(i) * 2654435761u % 100000);
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(0);
    }
    while (phase->load() == 0) std::this_thread::yield();

    std::mt19937 rng(7);
    int polls = 0;
    int whileResetting = 0;
    int whileAppending = 0;
    int previous = 0;
    bool writing = true;
    while (writing && !HasFailure()) {
        int status = 0;
        writing = ::waitpid(pid, &status, WNOHANG) == 0;
        if (!writing) {
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        bool const appendingOnly = phase->load() == 2;
        try {
            cSeries reader(Path(), dtsr_eOpenMode::ReadOnly);
            int const count = reader.NextWriteIndex();
            ++polls;
            if (!appendingOnly) {
                ++whileResetting;
                continue;
            }
            if (count < kCount) ++whileAppending;
            ASSERT_GE(count, previous);
            previous = count;
            // The newest elements, where a torn append would show, and one
            // anywhere.
            for (int i = std::max(0, count - 3); i < count; ++i) CheckElement(reader, i);
            if (count > 0) CheckElement(reader, static_cast<int>(rng() % static_cast<unsigned>(count)));
        } catch (expt_cUserException const& e) {
            FAIL() << "a reader was refused after " << polls << " polls: " << e.Message().StdString();
        }
    }
    ::munmap(phase, sizeof(std::atomic<int>));
    cSeries reader(Path(), dtsr_eOpenMode::ReadOnly);
    ASSERT_EQ(reader.NextWriteIndex(), kCount);
    for (int i = 0; i < kCount; ++i) CheckElement(reader, i);
    EXPECT_GT(polls, 1);
    RecordProperty("readsWhileResetting", whileResetting);
    RecordProperty("readsWhileAppending", whileAppending);
}

TEST_P(SeriesSharingInLayout, SalvageKeepsExactlyTheElementsInsideACutFile) {
    constexpr int kCount = 6;
    std::vector<std::uint32_t> const seeds = {5, 17, 3, 40, 9, 26};
    {
        cSeries series(Path(), OneAxis(8), GetParam());
        for (std::uint32_t seed : seeds) Append(series, seed);
    }
    Bytes const whole = ReadFile(m_path);
    // Where each element ends (data, then its tag record), from the sizes
    // written: the data area starts after both tables, at T + 2 * 8 entries.
    std::vector<std::size_t> ends;
    std::size_t end = TableOffset(whole) + 2 * 8 * Field();
    for (std::uint32_t seed : seeds) {
        end += 4 + Element(seed).bytes.size() + TagRecord();
        ends.push_back(end);
    }
    ASSERT_EQ(ends.back(), whole.size());

    fs::path const cut = m_dir / "cut.dat";
    str_cString const cutPath(cut.string());
    std::string const refused = "Can't read series file " + cut.string() + ".";
    for (std::size_t length = ends[1] - 2; length <= whole.size(); ++length) {
        SCOPED_TRACE("cut at " + std::to_string(length));
        WriteFile(cut, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        int complete = 0;
        while (complete < kCount && ends[static_cast<std::size_t>(complete)] <= length) ++complete;
        cSeries salvaged(cutPath, dtsr_eOpenMode::Salvage);
        ASSERT_EQ(salvaged.NextWriteIndex(), complete);
        EXPECT_EQ(salvaged.LostElements(), kCount - complete);
        for (int i = 0; i < complete; ++i) EXPECT_EQ(CheckElement(salvaged, i), seeds[static_cast<std::size_t>(i)]);
        EXPECT_THROW(salvaged.Append(Element(1), dtsr_cDataTag(1)), expt_cUserException);
        if (length < whole.size()) {
            // The normal opens still refuse a damaged file.
            EXPECT_EQ(ErrorOf([&] { cSeries s(cutPath, dtsr_eOpenMode::ReadOnly); }), refused);
            EXPECT_EQ(ErrorOf([&] { cSeries s(cutPath); }), refused);
        }
        if (HasFailure()) break;
    }

    // Damage inside the file: an element that does not read back, a tag
    // record of the wrong type, a table entry out of order. Salvage keeps
    // the elements before the first damaged one.
    struct sCase {
        char const* what;
        std::size_t at;
        std::uint32_t value;
        int kept;
    };
    std::size_t const table = TableOffset(whole);
    sCase const cases[] = {
        {"element 3's length", ends[2], 0x7FFFFFFF, 3},
        {"element 4's tag type", ends[4] - TagRecord(), 0x4242, 4},
        {"element 2's tag offset", table + Field() * 8 + Field() * 2, 3, 2},
        {"W beyond N", WriteIndexField(), 1000, 6},
    };
    for (sCase const& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes damaged = whole;
        for (int i = 0; i < 4; ++i) damaged[c.at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(c.value >> (8 * i));
        WriteFile(cut, damaged);
        cSeries salvaged(cutPath, dtsr_eOpenMode::Salvage);
        EXPECT_EQ(salvaged.NextWriteIndex(), c.kept);
        EXPECT_EQ(salvaged.LostElements(), (c.value == 1000 ? 8 : kCount) - c.kept);
        for (int i = 0; i < salvaged.NextWriteIndex(); ++i) CheckElement(salvaged, i);
    }

    // Cut inside the tables: no element can be found, and the file is
    // refused even for salvage.
    WriteFile(cut, Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(table + 20)));
    EXPECT_EQ(ErrorOf([&] { cSeries s(cutPath, dtsr_eOpenMode::Salvage); }), refused);
}

TEST_P(SeriesSharingInLayout, AKilledCreationLeavesNothingOrACompleteEmptySeries) {
    constexpr int kCapacity = 400000;  // 3.2 MB of tables
    std::random_device device;
    std::uint32_t const seed = device();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    int nothing = 0, created = 0, kept = 0;
    for (int round = 0; round < 40 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        bool const over = round % 2 == 1;  // over an existing series, or at a free path
        fs::remove(m_path);
        if (over) {
            cSeries old(Path(), OneAxis(3));
            Append(old, 11);
        }
        pid_t const pid = ::fork();
        if (pid == 0) {
            try {
                cSeries series(Path(), OneAxis(kCapacity), GetParam());
            } catch (...) {
            }
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
        ::kill(pid, SIGKILL);
        ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
        if (!fs::exists(m_path)) {
            ASSERT_FALSE(over);
            ++nothing;
            continue;
        }
        cSeries series(Path(), dtsr_eOpenMode::ReadOnly);
        if (series.Size() == kCapacity) {
            EXPECT_EQ(series.NextWriteIndex(), 0);
            Bytes head(38);
            std::ifstream(m_path, std::ios::binary).read(reinterpret_cast<char*>(head.data()), 38);
            EXPECT_EQ(fs::file_size(m_path), TableOffset(head) + 2 * Field() * kCapacity);
            ++created;
        } else {
            ASSERT_TRUE(over);
            EXPECT_EQ(series.Size(), 3);
            ASSERT_EQ(series.NextWriteIndex(), 1);
            EXPECT_EQ(CheckElement(series, 0), 11u);
            ++kept;
        }
    }
    RecordProperty("nothing", nothing);
    RecordProperty("created", created);
    RecordProperty("kept", kept);
    EXPECT_GT(created, 0);
    EXPECT_GT(nothing + kept, 0);
}

TEST_F(SeriesSharing, FullDevicesAndFileSizeCapsFailCleanly) {
    // A device is never replaced by a series, nor read as one.
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(ErrorOf([] { cSeries s(str_cString("/dev/full"), OneAxis(4)); }),
                  "Can't open series file /dev/full.");
        EXPECT_EQ(ErrorOf([] { cSeries s(str_cString("/dev/full"), dtsr_eOpenMode::ReadOnly); }),
                  "Can't open series file /dev/full.");
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
    { cSeries create(Path(), OneAxis(100)); }
    std::uintmax_t const start = fs::file_size(m_path);
    // A writer under a file-size cap appends until the cap refuses one; it
    // reports how many it stored through its exit code.
    int const stored = InChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit const cap{static_cast<rlim_t>(start + 3000), static_cast<rlim_t>(start + 3000)};
        if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) return 90;
        cSeries series(Path());
        int done = 0;
        try {
            for (; done < 100; ++done) Append(series, 1000 + static_cast<std::uint32_t>(done), 300);
        } catch (expt_cUserException const& e) {
            if (e.Message().StdString() != "Can't write to series file " + m_path.string() + ".") return 91;
        }
        if (series.NextWriteIndex() != done) return 92;
        // Creating a series past the cap fails and leaves nothing.
        fs::path const big = m_dir / "big.dat";
        std::string const error = ErrorOf([&] { cSeries s(str_cString(big.string()), OneAxis(1000)); });
        if (error != "Can't write to series file " + big.string() + "." || fs::exists(big)) return 93;
        return done;
    });
    ASSERT_GT(stored, 0);
    ASSERT_LT(stored, 100);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);  // no leftovers
    EXPECT_LE(fs::file_size(m_path), start + 3000);
    cSeries series(Path());
    ASSERT_EQ(series.NextWriteIndex(), stored);
    for (int i = 0; i < stored; ++i) EXPECT_EQ(CheckElement(series, i, 300), 1000u + static_cast<std::uint32_t>(i));
    Append(series, 7, 300);  // and it takes further appends
    EXPECT_EQ(series.NextWriteIndex(), stored + 1);
}

TEST_F(SeriesSharing, AReadOnlyFileOpensForReading) {
    {
        cSeries series(Path(), OneAxis(4));
        Append(series, 21);
        Append(series, 22);
        series.SetSync(true);  // durable appends from here on
        Append(series, 23);
    }
    ::chmod(m_path.c_str(), 0444);
    Bytes const before = ReadFile(m_path);
    std::string const readOnly = "Can't write to read-only series file " + m_path.string() + ".";
    {
        // A reading object never writes, whatever the file's permissions.
        cSeries reader(Path(), dtsr_eOpenMode::ReadOnly);
        EXPECT_EQ(reader.NextWriteIndex(), 3);
        EXPECT_EQ(CheckElement(reader, 2), 23u);
        EXPECT_EQ(ErrorOf([&] { Append(reader, 5); }), readOnly);
        EXPECT_EQ(ErrorOf([&] { reader.ResetWriteIndex(); }), readOnly);
        EXPECT_EQ(ErrorOf([&] { reader.SetSync(true); }), readOnly);
    }
    EXPECT_EQ(ReadFile(m_path), before);

    // A user who may only read the file (we may run as root, who may write
    // anything: the child drops to nobody).
    ::chmod(m_dir.c_str(), 0777);  // the folder is writable: only the file is protected
    int const child = InChild([&] {
        if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 80;
        if (::getuid() == 0) return 80;
        std::string const cannot = "Can't open series file " + m_path.string() + ".";
        if (ErrorOf([&] { cSeries s(Path()); }) != cannot) return 1;
        if (ErrorOf([&] { cSeries s(Path(), OneAxis(2)); }) != cannot) return 4;  // nor replaced
        cSeries reader(Path(), dtsr_eOpenMode::ReadOnly);
        if (reader.NextWriteIndex() != 3 || reader.Data(1).bytes != Element(22).bytes) return 2;
        cSeries salvaged(Path(), dtsr_eOpenMode::Salvage);
        return salvaged.NextWriteIndex() == 3 && salvaged.LostElements() == 0 ? 0 : 3;
    });
    if (child == 80) GTEST_SKIP() << "cannot run as another user here";
    EXPECT_EQ(child, 0);
    EXPECT_EQ(ReadFile(m_path), before);
}

#endif  // !_WIN32
