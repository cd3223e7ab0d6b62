// Bulk memory helpers and the non-owning pointer handle.
#pragma once

#include <cstddef>

#include "suite/export.h"

// Copies count elements of elementSize bytes from src to dst (the runs may
// overlap).
DS_API void lgar_memcpy(void* dst, void const* src, std::ptrdiff_t count, std::ptrdiff_t elementSize);

// Sets count elements of elementSize bytes at dst to the element at value.
DS_API void lgar_memset(void* dst, void const* value, std::ptrdiff_t count, std::ptrdiff_t elementSize);

// A pointer that does not own what it points to; null by default.
template <class T>
class hndl_cHandle {
public:
    constexpr hndl_cHandle() noexcept = default;
    constexpr explicit hndl_cHandle(T* p) noexcept : m_p(p) {}

    constexpr hndl_cHandle& operator=(T* p) noexcept {
        m_p = p;
        return *this;
    }

    constexpr T* Get() const noexcept { return m_p; }
    constexpr bool IsNull() const noexcept { return m_p == nullptr; }
    constexpr T& operator*() const noexcept { return *m_p; }
    constexpr T* operator->() const noexcept { return m_p; }
    constexpr explicit operator bool() const noexcept { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};
