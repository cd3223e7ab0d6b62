/*
 * Copies and fills runs of fixed-size elements. Both functions return at once when the count or
 * the element size is zero or negative.
 */
#include "suite/memory.h"

#include <cstddef>
#include <cstring>

void lgar_memcpy(void* dst, void const* src, std::ptrdiff_t count, std::ptrdiff_t elementSize) {
    if (count <= 0 || elementSize <= 0) return;
    // memmove is used because the runs may overlap. The byte count is count times elementSize.
    std::memmove(dst, src, static_cast<std::size_t>(count) * static_cast<std::size_t>(elementSize));
}

void lgar_memset(void* dst, void const* value, std::ptrdiff_t count, std::ptrdiff_t elementSize) {
    if (count <= 0 || elementSize <= 0) return;
    auto* out = static_cast<unsigned char*>(dst);
    auto const size = static_cast<std::size_t>(elementSize);
    auto const* v = static_cast<unsigned char const*>(value);
    bool allSame = true;
    // An element made of a single repeated byte, such as an all-zero one, is filled with one
    // memset.
    for (std::size_t i = 1; i < size && allSame; ++i) allSame = v[i] == v[0];
    auto const total = static_cast<std::size_t>(count) * size;
    if (allSame) {
        std::memset(out, v[0], total);
        return;
    }
    // Doubling copies: one element, then 2, 4, 8 ... until the run is full.
    std::memcpy(out, v, size);
    std::size_t done = size;
    while (done < total) {
        // Each copy takes at most what is already done, so its source and target never overlap.
        // Example: size 3 and count 5 give a total of 15, and the run grows 3, 6, 12, then 15 with
        // a last copy of 3.
        std::size_t const n = done < total - done ? done : total - done;
        std::memcpy(out + done, out, n);
        done += n;
    }
}
