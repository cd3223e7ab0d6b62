// The storage allocator and the promise that goes with skipping the zero
// fill: an element that nothing writes still reads as zero.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <numeric>
#include <thread>
#include <vector>

#include "DataStorage/DataStorage.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

constexpr unsigned char kDirt = 0xA5;

// Allocates, soils and frees a block of `bytes`, so that the next block of
// that size is likely to reuse dirty memory.
void SoilHeap(std::size_t bytes) {
    void* p = arr_AllocateStorage(bytes, bytes);
    std::memset(p, kDirt, bytes);
    arr_ReleaseStorage(p, bytes);
}

bool AllZero(void const* p, std::size_t bytes) {
    auto const* b = static_cast<unsigned char const*>(p);
    for (std::size_t i = 0; i < bytes; ++i)
        if (b[i] != 0) return false;
    return true;
}

// A small block and one past the huge-page threshold.
std::vector<int> const kCounts = {1000, static_cast<int>(arr_kLargeBlockBytes / sizeof(int)) + 1000};

}  // namespace

TEST(StorageAllocator, AlignmentAndZeroFromTheNamedByte) {
    EXPECT_EQ(arr_AllocateStorage(0, 0), nullptr);
    arr_ReleaseStorage(nullptr, 0);  // does nothing

    for (std::size_t bytes : {std::size_t{1}, std::size_t{100}, std::size_t{4099}, arr_kLargeBlockBytes - 1,
                              arr_kLargeBlockBytes, arr_kLargeBlockBytes + 12345}) {
        SCOPED_TRACE(bytes);
        for (std::size_t zeroFrom : {std::size_t{0}, bytes / 3, bytes}) {
            SoilHeap(bytes);
            void* p = arr_AllocateStorage(bytes, zeroFrom);
            ASSERT_NE(p, nullptr);
            auto const address = reinterpret_cast<std::uintptr_t>(p);
            EXPECT_EQ(address % 64, 0u);
            if (arr_StorageStartsUntouched(bytes)) {  // a huge-page block of its own
                EXPECT_EQ(address % (std::uintptr_t{2} << 20), 0u);
            }
            EXPECT_TRUE(AllZero(static_cast<unsigned char*>(p) + zeroFrom, bytes - zeroFrom));
            std::memset(p, 1, bytes);  // the whole block is ours to write
            arr_ReleaseStorage(p, bytes);
        }
    }
}

// Results that are written only in part: the rest reads as zero however dirty
// the memory they came from was.
TEST(StorageAllocator, PartlyWrittenResultsAreZeroWhereNothingWrote) {
    for (int n : kCounts) {
        SCOPED_TRACE(n);
        std::vector<int> values(static_cast<std::size_t>(n) / 2);
        std::iota(values.begin(), values.end(), 1);
        int const half = static_cast<int>(values.size());
        std::size_t const bytes = static_cast<std::size_t>(n) * sizeof(int);

        // A storage block grown: the kept elements, then zeros.
        SoilHeap(bytes);
        arr_cC_Array<int> block(half, values.data());
        block.Resize(n);
        EXPECT_EQ(std::memcmp(block.Data(), values.data(), values.size() * sizeof(int)), 0);
        EXPECT_TRUE(AllZero(block.Data() + half, static_cast<std::size_t>(n - half) * sizeof(int)));

        // A zero-filled array, and a handle grown with the default fill.
        SoilHeap(bytes);
        arr_c1DNumberArray<int> const zeros(n, arr_ZeroFill);
        EXPECT_TRUE(AllZero(zeros.Data(), bytes));
        SoilHeap(bytes);
        arr_c1DNumberArray<int> grown(half, values.data());
        grown.Resize(n);
        EXPECT_EQ(grown[half - 1], half);
        EXPECT_TRUE(AllZero(grown.Data() + half, static_cast<std::size_t>(n - half) * sizeof(int)));

        // A selection reaching beyond the end, and a 2D window beyond the corner.
        parr_c1DNumberArray const source(half, dtyp_cDataType(dtyp_sbin32), values.data());
        SoilHeap(bytes);
        parr_c1DNumberArray const window = source.Selection(0, n);
        ASSERT_EQ(window.NumIndices(), n);
        auto const* w = static_cast<int const*>(window.Data());
        EXPECT_EQ(w[half - 1], half);
        EXPECT_TRUE(AllZero(w + half, static_cast<std::size_t>(n - half) * sizeof(int)));

        arr_c2DNumberArray<int> image(half, 1, values.data());
        SoilHeap(bytes);
        image.Resize(half, 2);
        EXPECT_EQ(image(half - 1, 0), half);
        EXPECT_TRUE(AllZero(image.Data() + half, static_cast<std::size_t>(half) * sizeof(int)));
    }
}

// Threads making and releasing large blocks of mixed sizes at once: no block
// is handed to two of them (each writes its own mark over the whole block
// and finds it intact), and each block reads as zero from the named byte.
TEST(StorageAllocator, ThreadsNeverShareABlock) {
    std::size_t const sizes[] = {arr_kLargeBlockBytes, arr_kLargeBlockBytes + 4096 * 3 + 17, std::size_t{9} << 20,
                                 std::size_t{33} << 20};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto const mark = static_cast<unsigned char>(0x11 * (t + 1));
            for (int round = 0; round < 12; ++round) {
                std::size_t const bytes = sizes[(t + round) % 4];
                std::size_t const zeroFrom = bytes / 2;
                auto* p = static_cast<unsigned char*>(arr_AllocateStorage(bytes, zeroFrom));
                if (!AllZero(p + zeroFrom, bytes - zeroFrom)) ++failures;
                std::memset(p, mark, bytes);
                std::this_thread::yield();
                for (std::size_t i = 0; i < bytes; i += 4096)
                    if (p[i] != mark || p[bytes - 1] != mark) {
                        ++failures;
                        break;
                    }
                arr_ReleaseStorage(p, bytes);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

#if !defined(_WIN32)
// A process forked while another thread makes and releases large blocks can
// make its own: the child never starts with the allocator's lock taken.
TEST(StorageAllocator, AForkedChildCanAllocateWhileAThreadIsBusy) {
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop.load())
            arr_ReleaseStorage(arr_AllocateStorage(arr_kLargeBlockBytes, arr_kLargeBlockBytes), arr_kLargeBlockBytes);
    });
    int failures = 0;
    for (int i = 0; i < 20; ++i) {
        pid_t const child = fork();
        if (child == 0) {
            alarm(10);  // a child stuck on the lock dies instead of hanging the test
            void* const block = arr_AllocateStorage(arr_kLargeBlockBytes, 0);
            arr_ReleaseStorage(block, arr_kLargeBlockBytes);
            _exit(block ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failures;
    }
    stop = true;
    busy.join();
    EXPECT_EQ(failures, 0);
}
#endif

// Released large blocks are kept for reuse: the smallest kept block that
// fits is taken, so a small request does not use up a big block that a
// later big request could have had.
TEST(StorageAllocator, TheSmallestKeptBlockThatFitsIsTaken) {
    std::size_t const big = std::size_t{32} << 20, small = std::size_t{5} << 20;
    if (!arr_StorageStartsUntouched(small)) GTEST_SKIP() << "no kept blocks here (not Linux, or under AddressSanitizer)";
    void* const bigBlock = arr_AllocateStorage(big, big);
    void* const smallBlock = arr_AllocateStorage(small, small);
    arr_ReleaseStorage(bigBlock, big);
    arr_ReleaseStorage(smallBlock, small);
    void* const again = arr_AllocateStorage(small, small);
    EXPECT_EQ(again, smallBlock);
    void* const bigAgain = arr_AllocateStorage(big, big);
    EXPECT_EQ(bigAgain, bigBlock);
    arr_ReleaseStorage(again, small);
    arr_ReleaseStorage(bigAgain, big);
}

#if defined(__linux__)
namespace {
// The process's mapped address space in bytes (the first field of
// /proc/self/statm, in pages).
std::size_t MappedBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}
}  // namespace

// Kept blocks hold at most 64 MiB in all: releasing eight blocks of 24 MiB
// leaves the process at most that much bigger than before it made them.
TEST(StorageAllocator, KeptBlocksHoldAtMost64MiB) {
    std::size_t const bytes = std::size_t{24} << 20;
    if (!arr_StorageStartsUntouched(bytes)) GTEST_SKIP() << "no kept blocks under AddressSanitizer";
    std::size_t const before = MappedBytes();
    std::vector<void*> blocks;
    for (int i = 0; i < 8; ++i) blocks.push_back(arr_AllocateStorage(bytes, bytes));
    EXPECT_GE(MappedBytes(), before + 4 * bytes);  // the measure sees the blocks
    for (void* block : blocks) arr_ReleaseStorage(block, bytes);
    std::size_t const after = MappedBytes();
    EXPECT_LE(after, before + (std::size_t{64} << 20) + (std::size_t{1} << 20)) << "grew by " << ((after - before) >> 20) << " MiB";
}
#endif
