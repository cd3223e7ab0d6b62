#include "DataStorage/arrays/storage.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#endif

// Under AddressSanitizer every block comes from the ordinary allocator, which
// the sanitizer watches (it does not watch memory mapped directly).
#if defined(__linux__) && defined(MADV_HUGEPAGE) && !defined(__SANITIZE_ADDRESS__)
#if defined(__has_feature)
#if !__has_feature(address_sanitizer)
#define DS_STORAGE_MAPS_LARGE_BLOCKS 1
#endif
#else
#define DS_STORAGE_MAPS_LARGE_BLOCKS 1
#endif
#endif

namespace {

constexpr std::size_t kAlignment = 64;  // a cache line: whole vector loads from the start

#if defined(DS_STORAGE_MAPS_LARGE_BLOCKS)
constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPage = 4096;

constexpr std::size_t Mapped(std::size_t bytes) noexcept { return (bytes + kPage - 1) / kPage * kPage; }

// A private anonymous mapping of at least `bytes`, starting on a huge-page
// boundary and advised for huge pages before anything touches it. Its pages
// read as zero until written.
void* MapLarge(std::size_t bytes) {
    std::size_t const length = Mapped(bytes);
    std::size_t const reserve = length + kHugePage - kPage;
    void* const p = mmap(nullptr, reserve, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    auto const start = reinterpret_cast<std::uintptr_t>(p);
    std::uintptr_t const aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    std::size_t const head = aligned - start;
    if (head > 0) munmap(p, head);
    if (reserve - head > length) munmap(reinterpret_cast<void*>(aligned + length), reserve - head - length);
    void* const block = reinterpret_cast<void*>(aligned);
    madvise(block, length, MADV_HUGEPAGE);  // a hint: when it fails the block keeps small pages
    return block;
}

// Released blocks of up to 32 MiB are kept, 64 MiB in all, and handed out
// again, as the C library's allocator keeps freed memory of that size: a
// program that makes arrays of the same size over and over then writes
// memory it has used before instead of new pages, which the system zeroes
// before the first write (about as long as writing them). Bigger blocks go
// back to the system at once. The smallest kept block that is large enough
// is taken (the newest of equals); what it has beyond the request is given
// back.
constexpr std::size_t kKeepLargest = std::size_t{32} << 20;
constexpr std::size_t kKeepTotal = std::size_t{64} << 20;
constexpr int kKeepSlots = 8;

struct KeptBlock {
    void* block;
    std::size_t length;  // mapped bytes
};

// The list is a constant-initialised object that is never destroyed: usable
// from static constructors and destructors, and with no initialisation
// that a fork() could interrupt. Its lock is a flag (the list is held for a
// few comparisons at a time) and is held across fork(), so that a child
// never starts with the list half changed by a thread it does not have.
class KeptBlocks {
public:
    constexpr KeptBlocks() noexcept = default;

    // A kept block of at least `length` mapped bytes, cut to that length, or
    // null.
    void* Take(std::size_t length) noexcept {
        KeptBlock found{nullptr, 0};
        Lock();
        int best = -1;
        for (int i = m_count - 1; i >= 0; --i)
            if (m_blocks[i].length >= length && (best < 0 || m_blocks[i].length < m_blocks[best].length)) best = i;
        if (best >= 0) found = Remove(best);
        Unlock();
        if (found.block && found.length > length)
            munmap(static_cast<unsigned char*>(found.block) + length, found.length - length);
        return found.block;
    }

    // Keeps a released block, giving back the oldest ones beyond the limits.
    void Keep(void* block, std::size_t length) noexcept {
        if (length > kKeepLargest) {
            munmap(block, length);
            return;
        }
        KeptBlock surplus[kKeepSlots];
        int surplusCount = 0;
        Lock();
        while (m_count > 0 && (m_count == kKeepSlots || m_bytes + length > kKeepTotal))
            surplus[surplusCount++] = Remove(0);
        m_blocks[m_count++] = KeptBlock{block, length};
        m_bytes += length;
        Unlock();
        for (int i = 0; i < surplusCount; ++i) munmap(surplus[i].block, surplus[i].length);
    }

    void Lock() noexcept {
        RegisterForkHandlers();
        while (m_busy.test_and_set(std::memory_order_acquire)) sched_yield();
    }
    void Unlock() noexcept { m_busy.clear(std::memory_order_release); }

private:
    static void RegisterForkHandlers() noexcept;

    // Takes entry i off the list (the lock held).
    KeptBlock Remove(int i) noexcept {
        KeptBlock const removed = m_blocks[i];
        for (int j = i; j + 1 < m_count; ++j) m_blocks[j] = m_blocks[j + 1];
        --m_count;
        m_bytes -= removed.length;
        return removed;
    }

    std::atomic_flag m_busy;  // clear
    KeptBlock m_blocks[kKeepSlots] = {};  // oldest first
    int m_count = 0;
    std::size_t m_bytes = 0;
};
static_assert(std::is_trivially_destructible_v<KeptBlocks>);

constinit KeptBlocks kept;
constinit std::atomic<bool> forkHandlersRegistered{false};

void KeptBlocks::RegisterForkHandlers() noexcept {
    if (forkHandlersRegistered.load(std::memory_order_acquire)) return;
    bool expected = false;
    if (forkHandlersRegistered.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        pthread_atfork([] { kept.Lock(); }, [] { kept.Unlock(); }, [] { kept.Unlock(); });
}

KeptBlocks& Kept() noexcept { return kept; }
#endif

}  // namespace

bool arr_StorageStartsUntouched([[maybe_unused]] std::size_t bytes) noexcept {
#if defined(DS_STORAGE_MAPS_LARGE_BLOCKS)
    return bytes >= arr_kLargeBlockBytes;
#else
    return false;
#endif
}

void* arr_AllocateStorage(std::size_t bytes, std::size_t zeroFrom) {
    if (bytes == 0) return nullptr;
#if defined(DS_STORAGE_MAPS_LARGE_BLOCKS)
    if (bytes >= arr_kLargeBlockBytes) {
        if (void* const block = Kept().Take(Mapped(bytes))) {
            if (zeroFrom < bytes) std::memset(static_cast<unsigned char*>(block) + zeroFrom, 0, bytes - zeroFrom);
            return block;
        }
        return MapLarge(bytes);  // new pages are zero already
    }
#endif
    void* const block = ::operator new(bytes, std::align_val_t(kAlignment));
    if (zeroFrom < bytes) std::memset(static_cast<unsigned char*>(block) + zeroFrom, 0, bytes - zeroFrom);
    return block;
}

void arr_ReleaseStorage(void* block, [[maybe_unused]] std::size_t bytes) noexcept {
    if (!block) return;
#if defined(DS_STORAGE_MAPS_LARGE_BLOCKS)
    if (bytes >= arr_kLargeBlockBytes) {
        Kept().Keep(block, Mapped(bytes));
        return;
    }
#endif
    ::operator delete(block, std::align_val_t(kAlignment));
}
