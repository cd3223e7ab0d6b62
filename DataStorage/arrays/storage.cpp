#include "DataStorage/arrays/storage.h"

#include <cstdint>
#include <cstring>
#include <new>

#if defined(__linux__)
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
    if (bytes >= arr_kLargeBlockBytes) return MapLarge(bytes);  // new pages are zero already
#endif
    void* const block = ::operator new(bytes, std::align_val_t(kAlignment));
    if (zeroFrom < bytes) std::memset(static_cast<unsigned char*>(block) + zeroFrom, 0, bytes - zeroFrom);
    return block;
}

void arr_ReleaseStorage(void* block, [[maybe_unused]] std::size_t bytes) noexcept {
    if (!block) return;
#if defined(DS_STORAGE_MAPS_LARGE_BLOCKS)
    if (bytes >= arr_kLargeBlockBytes) {
        munmap(block, Mapped(bytes));
        return;
    }
#endif
    ::operator delete(block, std::align_val_t(kAlignment));
}
