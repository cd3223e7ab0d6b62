// The memory of array storage blocks: one allocator for every element buffer
// of the library, so that big arrays get memory the way a numerical program
// wants it.
//
// - On Linux, blocks of arr_kLargeBlockBytes or more are mapped from the
//   system on their own, start on a 2 MiB boundary and are advised for
//   transparent huge pages before anything touches them: a big new array
//   then costs one page fault per 2 MiB instead of one per 4 KiB. Their pages
//   arrive zero from the system, so a zero-filled block costs no writes.
//   Released blocks of up to 32 MiB (64 MiB in all) are kept and handed out
//   again, as the C library's allocator does with freed memory of that size;
//   bigger ones go back to the system at once. Where the advice is not taken
//   (a kernel without transparent huge pages) the block keeps small pages;
//   nothing fails because of it.
// - Other blocks, and every block on other systems or under
//   AddressSanitizer (which watches only the ordinary allocator), come from
//   the ordinary allocator, 64-byte aligned.
// - Nothing is written that the caller does not ask for: a block for a
//   result that will be overwritten completely is handed out as it comes, so
//   that each byte of a new array is written once; the caller names the
//   first byte from which the block must read as zero.
//
// Thread-safe, as the system allocator is.
#pragma once

#include <cstddef>

#include "suite/export.h"

// Blocks of at least this many bytes are huge-page blocks. Below a few MiB
// the saving in page faults is small and the 2 MiB alignment would waste
// address space.
inline constexpr std::size_t arr_kLargeBlockBytes = std::size_t{4} << 20;

// A block of `bytes` bytes (null for 0) whose bytes [zeroFrom, bytes) are
// zero; the bytes before zeroFrom are left as they come. Throws
// std::bad_alloc when there is no memory.
DS_API void* arr_AllocateStorage(std::size_t bytes, std::size_t zeroFrom);

// True when a block of `bytes` comes as pages nothing has touched yet or as a
// block released a moment ago, which its first writer fills faster through
// the cache than around it.
DS_API bool arr_StorageStartsUntouched(std::size_t bytes) noexcept;

// Returns a block of arr_AllocateStorage; `bytes` is the size it was
// allocated with. Null does nothing.
DS_API void arr_ReleaseStorage(void* block, std::size_t bytes) noexcept;
