// Typed arrays with shared, copy-on-write storage.
//
// Three layers:
//  - storage blocks own an element buffer: arr_cArray<T> moves elements one by
//    one with T's assignment (class-type elements), arr_cC_Array<T> moves them
//    as raw bytes in bulk (numbers, booleans, pointers);
//  - a reference-counted shared block lets several handles use one storage
//    block;
//  - handles (arr_c1DArray<T>, arr_c2DArray<T> and their derivatives) are what
//    users hold. Copying a handle shares the storage in constant time; the
//    first write through a handle whose storage is shared gives that handle a
//    private copy.
//
// The number-array leaves arr_c1DNumberArray<T> and arr_c2DNumberArray<T> add
// the stream forms, so that a whole array travels as one tagged atom.
//
// Index and size errors go to arr_IndexError() and arr_SizeError(), which
// throw; every check is made before anything is written. Elements that no
// source or fill value defines are zero (value-initialised).
//
// Not thread-safe: handles sharing storage must not be used from two threads
// at once.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <new>
#include <ostream>
#include <type_traits>
#include <vector>

#include "DataStorage/arrays/arrayelement.h"
#include "suite/binstream.h"
#include "suite/exceptions.h"
#include "suite/memory.h"
#include "suite/tagged.h"
#include "suite/types.h"

// How a storage block made for a handle starts out: zero-filled, or left for
// the caller to overwrite completely before anyone reads it.
enum arr_eInit { arr_ZeroFill = 0, arr_NoInit = 1 };

namespace arr_detail {

// a + b and a * b of ints as 64-bit values, so that range checks never
// overflow.
constexpr std::int64_t Wide(int v) noexcept { return v; }

// The part of [lo, hi) that lies inside [0, n).
struct sSpan {
    std::int64_t begin;
    std::int64_t end;
};
constexpr sSpan Clip(std::int64_t lo, std::int64_t hi, std::int64_t n) noexcept {
    std::int64_t const b = std::clamp<std::int64_t>(lo, 0, n);
    std::int64_t const e = std::clamp<std::int64_t>(hi, b, n);
    return {b, e};
}

// A window of n elements starting at source position shift, over a source
// of old elements: [dstBegin, dstEnd) of the window holds source elements
// from dstBegin + shift on, everything else is fill.
constexpr sSpan WindowOverlap(int n, std::int64_t shift, int old) noexcept {
    return Clip(-shift, Wide(old) - shift, n);
}

// end - start of a range as an int; a difference beyond int is an index
// error.
inline int Span(int start, int end) {
    std::int64_t const n = Wide(end) - start;
    if (n < INT_MIN || n > INT_MAX) arr_IndexError();
    return static_cast<int>(n);
}

// n as an element count: negative or beyond int is a size error.
inline int CheckedSize(std::int64_t n) {
    if (n < 0 || n > INT_MAX) arr_SizeError();
    return static_cast<int>(n);
}

}  // namespace arr_detail

// ---- storage blocks ----------------------------------------------------------

// Owns a buffer of Size() elements (null when empty), moved element by
// element with T's assignment.
template <class T>
class arr_cArray {
public:
    // n zero (value-initialised) elements; n < 0 is an index error.
    explicit arr_cArray(int n = 0) {
        if (n < 0) arr_IndexError();
        if (n > 0) m_data = new T[static_cast<std::size_t>(n)]();
        m_size = n;
    }
    virtual ~arr_cArray() { delete[] m_data; }
    arr_cArray(arr_cArray const&) = delete;
    arr_cArray& operator=(arr_cArray const&) = delete;

    // New size n: the first min(old, n) elements are kept, new ones are zero.
    virtual void Resize(int n) {
        if (n < 0) arr_SizeError();
        T* fresh = n > 0 ? new T[static_cast<std::size_t>(n)]() : nullptr;
        std::copy(m_data, m_data + std::min(n, m_size), fresh);
        delete[] m_data;
        m_data = fresh;
        m_size = n;
    }
    // Copies src[srcOffset, srcOffset + count) to positions dstOffset on.
    virtual void CopyIn(T const* src, int count, int srcOffset, int dstOffset) {
        if (dstOffset < 0 || srcOffset < 0 || arr_detail::Wide(dstOffset) + count > m_size) arr_IndexError();
        if (count > 0) std::copy(src + srcOffset, src + srcOffset + count, m_data + dstOffset);
    }
    // Copies elements [srcOffset, srcOffset + count) to dst[dstOffset ..).
    virtual void CopyOut(T* dst, int count, int srcOffset, int dstOffset) const {
        if (dstOffset < 0 || srcOffset < 0 || arr_detail::Wide(srcOffset) + count > m_size) arr_IndexError();
        if (count > 0) std::copy(m_data + srcOffset, m_data + srcOffset + count, dst + dstOffset);
    }
    // Sets elements [offset, offset + count) to value.
    virtual void Fill(T const& value, int count, int offset) {
        if (offset < 0 || arr_detail::Wide(offset) + count > m_size) arr_IndexError();
        if (count > 0) std::fill(m_data + offset, m_data + offset + count, value);
    }
    // A new block of the same kind holding a copy of the elements.
    virtual arr_cArray* Clone() const {
        auto* copy = new arr_cArray(m_size);
        std::copy(m_data, m_data + m_size, copy->m_data);
        return copy;
    }

    int Size() const noexcept { return m_size; }
    T* Data() noexcept { return m_data; }
    T const* Data() const noexcept { return m_data; }

protected:
    struct sAdopt {};
    // Takes a buffer allocated by a derived block, which also releases it.
    arr_cArray(sAdopt, T* data, int size) noexcept : m_data(data), m_size(size) {}

    T* m_data = nullptr;
    int m_size = 0;
};

// A storage block for elements that may be moved as raw bytes: the same
// operations, with bulk memory copies and fills.
template <class T>
class arr_cC_Array : public arr_cArray<T> {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                  "arr_cC_Array moves its elements as raw bytes");
    using Base = arr_cArray<T>;

public:
    // n elements (n < 0 is a size error), copied from src when it is given,
    // zero otherwise.
    explicit arr_cC_Array(int n = 0, T const* src = nullptr) : arr_cC_Array(n, src ? arr_NoInit : arr_ZeroFill) {
        if (src && n > 0) lgar_memcpy(this->m_data, src, n, sizeof(T));
    }
    // n elements, zero or (arr_NoInit) left for the caller to overwrite.
    arr_cC_Array(int n, arr_eInit init) : Base(typename Base::sAdopt{}, Allocate(n), n) {
        if (init == arr_ZeroFill && n > 0) std::memset(static_cast<void*>(this->m_data), 0, Bytes(n));
    }
    ~arr_cC_Array() override {
        Release(this->m_data);
        this->m_data = nullptr;
    }

    void Resize(int n) override {
        if (n < 0) arr_SizeError();
        T* fresh = Allocate(n);
        int const kept = std::min(n, this->m_size);
        if (kept > 0) lgar_memcpy(fresh, this->m_data, kept, sizeof(T));
        if (n > kept) std::memset(static_cast<void*>(fresh + kept), 0, Bytes(n - kept));
        Release(this->m_data);
        this->m_data = fresh;
        this->m_size = n;
    }
    void CopyIn(T const* src, int count, int srcOffset, int dstOffset) override {
        if (dstOffset < 0 || srcOffset < 0 || arr_detail::Wide(dstOffset) + count > this->m_size) arr_IndexError();
        if (count > 0) lgar_memcpy(this->m_data + dstOffset, src + srcOffset, count, sizeof(T));
    }
    void CopyOut(T* dst, int count, int srcOffset, int dstOffset) const override {
        if (dstOffset < 0 || srcOffset < 0 || arr_detail::Wide(srcOffset) + count > this->m_size) arr_IndexError();
        if (count > 0) lgar_memcpy(dst + dstOffset, this->m_data + srcOffset, count, sizeof(T));
    }
    void Fill(T const& value, int count, int offset) override {
        if (offset < 0 || arr_detail::Wide(offset) + count > this->m_size) arr_IndexError();
        if (count > 0) lgar_memset(this->m_data + offset, &value, count, sizeof(T));
    }
    arr_cArray<T>* Clone() const override { return new arr_cC_Array(this->m_size, this->m_data); }

private:
    static std::size_t Bytes(int n) noexcept { return static_cast<std::size_t>(n) * sizeof(T); }
    static T* Allocate(int n) {
        if (n < 0) arr_SizeError();
        if (n == 0) return nullptr;
        // Allocation creates the (implicit-lifetime) elements.
        void* p = ::operator new(Bytes(n), std::align_val_t(alignof(T)));
        lgar_AdviseHugePages(p, Bytes(n));
        return static_cast<T*>(p);
    }
    static void Release(T* p) noexcept {
        if (p) ::operator delete(static_cast<void*>(p), std::align_val_t(alignof(T)));
    }
};

// One storage block and the number of handles using it.
template <class T>
struct arr_sSharedBlock {
    arr_cArray<T>* storage;
    int refCount;
};

// ---- one-dimensional handles ---------------------------------------------------

template <class T>
class arr_c1DArray {
public:
    using value_type = T;

    // An empty array.
    arr_c1DArray() : arr_c1DArray(Adopt(new arr_cArray<T>(0)), T()) {}
    // n elements copied from src when it is given, else all equal to fill
    // when doFill is true, else zero. fill is kept for the positions that a
    // resize or window creates outside the old elements.
    explicit arr_c1DArray(int n, T const* src = nullptr, T const& fill = T(), bool doFill = false)
        : arr_c1DArray(Adopt(new arr_cArray<T>(n)), fill) {
        Initialise(src, doFill);
    }
    arr_c1DArray(arr_c1DArray const& other) noexcept : m_shared(other.m_shared), m_fill(other.m_fill) {
        ++m_shared->refCount;
    }
    arr_c1DArray& operator=(arr_c1DArray const& other) {
        if (m_shared != other.m_shared) {
            ++other.m_shared->refCount;
            ReleaseShare();
            m_shared = other.m_shared;
        }
        m_fill = other.m_fill;
        return *this;
    }
    virtual ~arr_c1DArray() { ReleaseShare(); }

    // ---- size and reading
    int Size() const noexcept { return m_shared->storage->Size(); }
    int NumIndices() const noexcept { return Size(); }
    // The elements, null when empty; valid until the next write or resize.
    T const* Data() const noexcept { return m_shared->storage->Data(); }
    T const& operator[](int i) const { return Data()[CheckIndex(i)]; }
    T const& Value(int i) const { return (*this)[i]; }
    // The value for positions outside the old elements.
    T const& FillValue() const noexcept { return m_fill; }
    void SetFillValue(T const& fill) { m_fill = fill; }
    // Copies elements [srcOffset, srcOffset + count) to dst[dstOffset ..).
    void CopyOut(T* dst, int count, int srcOffset, int dstOffset = 0) const {
        m_shared->storage->CopyOut(dst, count, srcOffset, dstOffset);
    }
    arr_cArray<T> const& Storage() const noexcept { return *m_shared->storage; }

    // ---- sharing
    bool IsShared() const noexcept { return m_shared->refCount > 1; }
    bool SharesStorageWith(arr_c1DArray const& other) const noexcept { return m_shared == other.m_shared; }
    // Gives this handle a private copy of shared storage.
    void Unshare() {
        if (m_shared->refCount <= 1) return;
        Replace(m_shared->storage->Clone());
    }

    // ---- writing
    void SetValue(int i, T const& value) {
        int const k = CheckIndex(i);
        Unshare();
        m_shared->storage->Data()[k] = value;
        Changed(k, k);
    }
    // The elements for writing (null when empty): unshares first. A caller
    // that writes through it calls Changed itself.
    T* MutableData() {
        Unshare();
        return m_shared->storage->Data();
    }
    // Stores value as the fill value and in every element.
    void SetAll(T const& value) {
        m_fill = value;
        if (IsShared()) Replace(NewStorage(Size(), arr_NoInit));  // filled whole below: nothing to copy
        m_shared->storage->Fill(m_fill, Size(), 0);
        if (Size() > 0) Changed(0, Size() - 1);
    }
    // Copies src[srcOffset, srcOffset + count) to positions dstOffset on.
    void CopyIn(T const* src, int count, int srcOffset, int dstOffset) {
        CheckCopyIn(count, srcOffset, dstOffset);
        Unshare();
        m_shared->storage->CopyIn(src, count, srcOffset, dstOffset);
        if (count > 0) Changed(dstOffset, dstOffset + count - 1);
    }
    // The same from another array (which may be this one); the source range
    // is checked as well.
    void CopyIn(arr_c1DArray const& src, int count, int srcOffset, int dstOffset) {
        if (srcOffset < 0 || arr_detail::Wide(srcOffset) + count > src.Size()) arr_IndexError();
        CheckCopyIn(count, srcOffset, dstOffset);
        arr_c1DArray const keep(src);  // the source stays intact while this one unshares
        CopyIn(keep.Data(), count, srcOffset, dstOffset);
    }

    // The window of n elements that starts at old position shift (a plain
    // resize passes shift 0): positions outside the old elements take the
    // fill value. An unchanged size at shift 0 changes nothing.
    void Resize(int n, int shift = 0) {
        if (n < 0) arr_SizeError();
        int const old = Size();
        if (n == old && shift == 0) return;
        Replace(MakeWindow(n, shift));
        Resized(old);
    }
    // Elements first..last (inclusive) as a new array with the same fill
    // value; last < first is an index error. The whole array shares storage.
    arr_c1DArray SubArray(int first, int last) const { return Window(*this, first, last); }

    // ---- raw element block (little-endian, see arrayelement.h)
    // Reads Size() elements into a private block; on failure the array is
    // unchanged.
    bool ReadRaw(bstr_cBinary_istream& is) {
        std::unique_ptr<arr_cArray<T>> fresh(NewStorage(Size(), arr_NoInit));
        if (!arr_detail::ReadElements(is, fresh->Data(), static_cast<std::size_t>(Size()))) return false;
        Replace(fresh.release());
        if (Size() > 0) Changed(0, Size() - 1);
        return true;
    }
    bool WriteRaw(bstr_cBinary_ostream& os) const {
        return arr_detail::WriteElements(os, Data(), static_cast<std::size_t>(Size()));
    }

protected:
    // Hooks, called after elements first..last were written and after the
    // storage was replaced by a resize. They do nothing here.
    virtual void Changed(int /*first*/, int /*last*/) {}
    virtual void Resized(int /*oldSize*/) {}
    // A new storage block of the kind this handle uses.
    virtual arr_cArray<T>* NewStorage(int n, arr_eInit /*init*/) const { return new arr_cArray<T>(n); }

    // Adopts a storage block (deleting it if the shared block cannot be made).
    static arr_sSharedBlock<T>* Adopt(arr_cArray<T>* storage) {
        std::unique_ptr<arr_cArray<T>> guard(storage);
        auto* block = new arr_sSharedBlock<T>{storage, 1};
        guard.release();
        return block;
    }
    arr_c1DArray(arr_sSharedBlock<T>* block, T const& fill) noexcept : m_shared(block), m_fill(fill) {}

    void Initialise(T const* src, bool doFill) {
        if (src) {
            m_shared->storage->CopyIn(src, Size(), 0, 0);
        } else if (doFill) {
            m_shared->storage->Fill(m_fill, Size(), 0);
        }
    }

    // Replaces this handle's share by a new block on storage.
    void Replace(arr_cArray<T>* storage) {
        arr_sSharedBlock<T>* block = Adopt(storage);
        ReleaseShare();
        m_shared = block;
    }

    // first..last of src as a new handle of src's kind.
    template <class A>
    static A Window(A const& src, int first, int last) {
        if (last < first) arr_IndexError();
        A result(src);
        result.Resize(arr_detail::CheckedSize(arr_detail::Wide(last) - first + 1), first);
        return result;
    }

private:
    int CheckIndex(int i) const {
        if (static_cast<unsigned>(i) >= static_cast<unsigned>(Size())) arr_IndexError();
        return i;
    }
    void CheckCopyIn(int count, int srcOffset, int dstOffset) const {
        if (dstOffset < 0 || srcOffset < 0 || arr_detail::Wide(dstOffset) + count > Size()) arr_IndexError();
    }

    arr_cArray<T>* MakeWindow(int n, std::int64_t shift) const {
        std::unique_ptr<arr_cArray<T>> fresh(NewStorage(n, arr_NoInit));
        arr_detail::sSpan const in = arr_detail::WindowOverlap(n, shift, Size());
        auto const begin = static_cast<int>(in.begin);
        auto const end = static_cast<int>(in.end);
        fresh->Fill(m_fill, begin, 0);
        if (end > begin) fresh->CopyIn(Data(), end - begin, static_cast<int>(begin + shift), begin);
        fresh->Fill(m_fill, n - end, end);
        return fresh.release();
    }

    void ReleaseShare() noexcept {
        if (--m_shared->refCount == 0) {
            delete m_shared->storage;
            delete m_shared;
        }
    }

    arr_sSharedBlock<T>* m_shared;
    T m_fill;
};

// A one-dimensional array of elements moved as raw bytes.
template <class T>
class arr_c1D_C_Array : public arr_c1DArray<T> {
    using Base = arr_c1DArray<T>;

public:
    arr_c1D_C_Array() : Base(Base::Adopt(new arr_cC_Array<T>(0)), T()) {}
    explicit arr_c1D_C_Array(int n, T const* src = nullptr, T const& fill = T(), bool doFill = false)
        : Base(Base::Adopt(new arr_cC_Array<T>(n, src || doFill ? arr_NoInit : arr_ZeroFill)), fill) {
        this->Initialise(src, doFill);
    }

    // n elements that the caller overwrites completely before anyone reads
    // them (arr_NoInit), or zero (arr_ZeroFill).
    arr_c1D_C_Array(int n, arr_eInit init, T const& fill = T())
        : Base(Base::Adopt(new arr_cC_Array<T>(n, init)), fill) {}

    arr_c1D_C_Array SubArray(int first, int last) const { return Base::Window(*this, first, last); }

protected:
    arr_cArray<T>* NewStorage(int n, arr_eInit init) const override { return new arr_cC_Array<T>(n, init); }
};

// ---- two-dimensional handles ---------------------------------------------------

// Elements stored row by row: element (x, y) is element y * NumX() + x.
// Single-element access checks only that flat index, so an x at or beyond
// NumX() with a smaller y addresses an element of a later row.
template <class T>
class arr_c2DArray {
public:
    using value_type = T;
    using Row1D = arr_c1DArray<T>;

    arr_c2DArray() : arr_c2DArray(Adopt(new arr_cArray<T>(0)), 0, 0, T()) {}
    // numX × numY elements copied row by row from src when it is given, else
    // all equal to fill when doFill is true, else zero. A negative size, or
    // more elements than an int counts, is a size error.
    arr_c2DArray(int numX, int numY, T const* src = nullptr, T const& fill = T(), bool doFill = false)
        : arr_c2DArray(Adopt(new arr_cArray<T>(Area(numX, numY))), numX, numY, fill) {
        Initialise(src, doFill);
    }
    arr_c2DArray(arr_c2DArray const& other) noexcept
        : m_shared(other.m_shared), m_numX(other.m_numX), m_numY(other.m_numY), m_fill(other.m_fill) {
        ++m_shared->refCount;
    }
    arr_c2DArray& operator=(arr_c2DArray const& other) {
        if (m_shared != other.m_shared) {
            ++other.m_shared->refCount;
            ReleaseShare();
            m_shared = other.m_shared;
        }
        m_numX = other.m_numX;
        m_numY = other.m_numY;
        m_fill = other.m_fill;
        return *this;
    }
    virtual ~arr_c2DArray() { ReleaseShare(); }

    // ---- size and reading
    int NumX() const noexcept { return m_numX; }
    int NumY() const noexcept { return m_numY; }
    int Size() const noexcept { return m_shared->storage->Size(); }
    T const* Data() const noexcept { return m_shared->storage->Data(); }
    T const& operator()(int x, int y) const { return Data()[FlatIndex(x, y)]; }
    T const& Value(int x, int y) const { return (*this)(x, y); }
    T const& FillValue() const noexcept { return m_fill; }
    void SetFillValue(T const& fill) { m_fill = fill; }
    void CopyOut(T* dst, int count, int srcOffset, int dstOffset = 0) const {
        m_shared->storage->CopyOut(dst, count, srcOffset, dstOffset);
    }
    arr_cArray<T> const& Storage() const noexcept { return *m_shared->storage; }

    // ---- sharing
    bool IsShared() const noexcept { return m_shared->refCount > 1; }
    bool SharesStorageWith(arr_c2DArray const& other) const noexcept { return m_shared == other.m_shared; }
    void Unshare() {
        if (m_shared->refCount <= 1) return;
        Replace(m_shared->storage->Clone(), m_numX, m_numY);
    }

    // ---- writing
    void SetValue(int x, int y, T const& value) {
        int const k = FlatIndex(x, y);
        Unshare();
        m_shared->storage->Data()[k] = value;
        Changed(x, y, x, y);
    }
    T* MutableData() {
        Unshare();
        return m_shared->storage->Data();
    }
    void SetAll(T const& value) {
        m_fill = value;
        if (IsShared()) Replace(NewStorage(Size(), arr_NoInit), m_numX, m_numY);  // filled whole below
        m_shared->storage->Fill(m_fill, Size(), 0);
        if (Size() > 0) Changed(0, 0, m_numX - 1, m_numY - 1);
    }
    // Copies the countX × countY rectangle at (fromX, fromY) of src (which
    // may be this array) to (toX, toY). Both rectangles are checked whole
    // before anything is written: nothing wraps into another row.
    void CopyRect(arr_c2DArray const& src, int fromX, int fromY, int countX, int countY, int toX, int toY) {
        using arr_detail::Wide;
        if (countX < 0 || countY < 0 || fromX < 0 || fromY < 0 || toX < 0 || toY < 0 ||
            Wide(fromX) + countX > src.m_numX || Wide(fromY) + countY > src.m_numY || Wide(toX) + countX > m_numX ||
            Wide(toY) + countY > m_numY) {
            arr_IndexError();
        }
        if (countX == 0 || countY == 0) return;
        arr_c2DArray const keep(src);  // the source stays intact while this one unshares
        Unshare();
        arr_cArray<T>& dst = *m_shared->storage;
        if (countX == m_numX && countX == keep.m_numX) {
            dst.CopyIn(keep.Data(), countX * countY, fromY * countX, toY * countX);
        } else {
            for (int k = 0; k < countY; ++k) {
                dst.CopyIn(keep.Data(), countX, (fromY + k) * keep.m_numX + fromX, (toY + k) * m_numX + toX);
            }
        }
        Changed(toX, toY, toX + countX - 1, toY + countY - 1);
    }

    // The window of numX × numY elements whose corner lies at old position
    // (shiftX, shiftY): the overlap with the old array is copied row by row,
    // every other position takes the fill value. An unchanged size at (0, 0)
    // changes nothing.
    void Resize(int numX, int numY, int shiftX = 0, int shiftY = 0) {
        int const area = Area(numX, numY);
        int const oldX = m_numX;
        int const oldY = m_numY;
        if (numX == oldX && numY == oldY && shiftX == 0 && shiftY == 0) return;
        std::unique_ptr<arr_cArray<T>> fresh(NewStorage(area, arr_NoInit));
        arr_detail::sSpan const xs = arr_detail::WindowOverlap(numX, shiftX, oldX);
        arr_detail::sSpan const ys = arr_detail::WindowOverlap(numY, shiftY, oldY);
        auto const x0 = static_cast<int>(xs.begin);
        auto const x1 = static_cast<int>(xs.end);
        auto const y0 = static_cast<int>(ys.begin);
        auto const y1 = static_cast<int>(ys.end);
        if (x1 > x0 && y1 > y0) {
            fresh->Fill(m_fill, y0 * numX, 0);
            for (int y = y0; y < y1; ++y) {
                int const row = y * numX;
                fresh->Fill(m_fill, x0, row);
                fresh->CopyIn(Data(), x1 - x0, (y + shiftY) * oldX + (x0 + shiftX), row + x0);
                fresh->Fill(m_fill, numX - x1, row + x1);
            }
            fresh->Fill(m_fill, area - y1 * numX, y1 * numX);
        } else {
            fresh->Fill(m_fill, area, 0);
        }
        Replace(fresh.release(), numX, numY);
        Resized(oldX, oldY);
    }
    // The rectangle firstX..lastX × firstY..lastY (inclusive) as a new array
    // with the same fill value; last < first on either axis is an index
    // error.
    arr_c2DArray SubArray(int firstX, int firstY, int lastX, int lastY) const {
        return Window(*this, firstX, firstY, lastX, lastY);
    }
    // Row y and column x as new one-dimensional arrays (fill value zero).
    Row1D Row(int y) const { return RowAs<Row1D>(y); }
    Row1D Column(int x) const { return ColumnAs<Row1D>(x); }

    bool ReadRaw(bstr_cBinary_istream& is) {
        std::unique_ptr<arr_cArray<T>> fresh(NewStorage(Size(), arr_NoInit));
        if (!arr_detail::ReadElements(is, fresh->Data(), static_cast<std::size_t>(Size()))) return false;
        Replace(fresh.release(), m_numX, m_numY);
        if (Size() > 0) Changed(0, 0, m_numX - 1, m_numY - 1);
        return true;
    }
    bool WriteRaw(bstr_cBinary_ostream& os) const {
        return arr_detail::WriteElements(os, Data(), static_cast<std::size_t>(Size()));
    }

protected:
    virtual void Changed(int /*firstX*/, int /*firstY*/, int /*lastX*/, int /*lastY*/) {}
    virtual void Resized(int /*oldNumX*/, int /*oldNumY*/) {}
    virtual arr_cArray<T>* NewStorage(int n, arr_eInit /*init*/) const { return new arr_cArray<T>(n); }

    // numX × numY as an element count.
    static int Area(int numX, int numY) {
        if (numX < 0 || numY < 0) arr_SizeError();
        return arr_detail::CheckedSize(arr_detail::Wide(numX) * numY);
    }
    static arr_sSharedBlock<T>* Adopt(arr_cArray<T>* storage) {
        std::unique_ptr<arr_cArray<T>> guard(storage);
        auto* block = new arr_sSharedBlock<T>{storage, 1};
        guard.release();
        return block;
    }
    arr_c2DArray(arr_sSharedBlock<T>* block, int numX, int numY, T const& fill) noexcept
        : m_shared(block), m_numX(numX), m_numY(numX > 0 ? numY : 0), m_fill(fill) {}

    void Initialise(T const* src, bool doFill) {
        if (src) {
            m_shared->storage->CopyIn(src, Size(), 0, 0);
        } else if (doFill) {
            m_shared->storage->Fill(m_fill, Size(), 0);
        }
    }
    void Replace(arr_cArray<T>* storage, int numX, int numY) {
        arr_sSharedBlock<T>* block = Adopt(storage);
        ReleaseShare();
        m_shared = block;
        m_numX = numX;
        m_numY = numX > 0 ? numY : 0;
    }

    template <class A>
    static A Window(A const& src, int firstX, int firstY, int lastX, int lastY) {
        if (lastX < firstX || lastY < firstY) arr_IndexError();
        A result(src);
        result.Resize(arr_detail::CheckedSize(arr_detail::Wide(lastX) - firstX + 1),
                      arr_detail::CheckedSize(arr_detail::Wide(lastY) - firstY + 1), firstX, firstY);
        return result;
    }
    template <class R>
    R RowAs(int y) const {
        if (y < 0 || y >= m_numY) arr_IndexError();
        return R(m_numX, Data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_numX));
    }
    template <class R>
    R ColumnAs(int x) const {
        if (m_numY > 0 && (x < 0 || x >= m_numX)) arr_IndexError();
        R column(m_numY);
        if (m_numY == 0) return column;
        typename R::value_type* out = column.MutableData();
        T const* in = Data() + x;
        for (int y = 0; y < m_numY; ++y) out[y] = in[static_cast<std::size_t>(y) * static_cast<std::size_t>(m_numX)];
        return column;
    }

private:
    int FlatIndex(int x, int y) const {
        std::int64_t const k = arr_detail::Wide(y) * m_numX + x;
        if (k < 0 || k >= Size()) arr_IndexError();
        return static_cast<int>(k);
    }
    void ReleaseShare() noexcept {
        if (--m_shared->refCount == 0) {
            delete m_shared->storage;
            delete m_shared;
        }
    }

    arr_sSharedBlock<T>* m_shared;
    int m_numX;
    int m_numY;
    T m_fill;
};

template <class T>
class arr_c2D_C_Array : public arr_c2DArray<T> {
    using Base = arr_c2DArray<T>;

public:
    using Row1D = arr_c1D_C_Array<T>;

    arr_c2D_C_Array() : Base(Base::Adopt(new arr_cC_Array<T>(0)), 0, 0, T()) {}
    arr_c2D_C_Array(int numX, int numY, T const* src = nullptr, T const& fill = T(), bool doFill = false)
        : Base(Base::Adopt(new arr_cC_Array<T>(Base::Area(numX, numY), src || doFill ? arr_NoInit : arr_ZeroFill)),
               numX, numY, fill) {
        this->Initialise(src, doFill);
    }

    arr_c2D_C_Array(int numX, int numY, arr_eInit init, T const& fill = T())
        : Base(Base::Adopt(new arr_cC_Array<T>(Base::Area(numX, numY), init)), numX, numY, fill) {}

    arr_c2D_C_Array SubArray(int firstX, int firstY, int lastX, int lastY) const {
        return Base::Window(*this, firstX, firstY, lastX, lastY);
    }
    Row1D Row(int y) const { return this->template RowAs<Row1D>(y); }
    Row1D Column(int x) const { return this->template ColumnAs<Row1D>(x); }

protected:
    arr_cArray<T>* NewStorage(int n, arr_eInit init) const override { return new arr_cC_Array<T>(n, init); }
};

// ---- number arrays: the typed arrays with their stream forms -------------------
//
// Binary form: the count (1D) or numX and numY (2D) as 32-bit signed
// little-endian integers, then the elements (arrayelement.h). ASCII form: the
// same numbers as text. Readers check every count against what the stream
// still holds (or read in bounded pieces when its length is unknown) and
// leave the array unchanged when they fail.

namespace arr_detail {

// Reads count elements into a new storage block. When the stream's length
// is known the count is checked against it first; otherwise the elements
// arrive in bounded pieces, so a false count cannot reserve more memory than
// the stream really holds.
template <StreamableElement T>
std::unique_ptr<arr_cC_Array<T>> ReadBlock(bstr_cBinary_istream& is, int count) {
    if (count < 0 || !is.Good()) return nullptr;
    std::int64_t const remaining = is.Remaining();
    auto const bytes = static_cast<std::uint64_t>(count) * kElementBytes<T>;
    if (remaining >= 0) {
        if (bytes > static_cast<std::uint64_t>(remaining)) return nullptr;
        auto block = std::make_unique<arr_cC_Array<T>>(count, arr_NoInit);
        if (!ReadElements(is, block->Data(), static_cast<std::size_t>(count))) return nullptr;
        return block;
    }
    constexpr std::size_t kPiece = (1u << 20) / sizeof(T);
    std::vector<T> elements;
    while (elements.size() < static_cast<std::size_t>(count)) {
        std::size_t const n = std::min(kPiece, static_cast<std::size_t>(count) - elements.size());
        std::size_t const old = elements.size();
        elements.resize(old + n);
        if (!ReadElements(is, elements.data() + old, n)) return nullptr;
    }
    return std::make_unique<arr_cC_Array<T>>(count, elements.data());
}

// Reads count elements of text; the elements are collected one by one, so
// a false count ends at the end of the text.
template <StreamableElement T>
std::unique_ptr<arr_cC_Array<T>> ReadBlockText(std::istream& is, int count) {
    std::vector<T> elements;
    T value{};
    for (int i = 0; i < count; ++i) {
        if (!ReadElementText(is, value)) return nullptr;
        elements.push_back(value);
    }
    return std::make_unique<arr_cC_Array<T>>(count, elements.data());
}

}  // namespace arr_detail

template <class T>
class arr_c1DNumberArray : public arr_c1D_C_Array<T>, public tgio_cStreamObject {
    using Base = arr_c1D_C_Array<T>;

public:
    using Base::Base;
    arr_c1DNumberArray() = default;
    arr_c1DNumberArray(arr_c1DNumberArray const&) = default;
    arr_c1DNumberArray& operator=(arr_c1DNumberArray const&) = default;
    ~arr_c1DNumberArray() override = default;

    arr_c1DNumberArray SubArray(int first, int last) const { return Base::Window(*this, first, last); }

    // ---- the stream object
    type_cBoolean ReadBinary(bstr_cBinary_istream& is) override {
        std::int32_t count = -1;
        if (!is.ReadValue(count).Good() || count < 0) return false;
        auto block = arr_detail::ReadBlock<T>(is, count);
        if (!block) return false;
        Install(block.release());
        return true;
    }
    type_cBoolean WriteBinary(bstr_cBinary_ostream& os) const override {
        os.template WriteValue<std::int32_t>(this->Size());
        return this->WriteRaw(os);
    }
    type_cBoolean ReadASCII(std::istream& is) override {
        int count = 0;
        if (!arr_detail::ReadCount(is, count)) return false;
        auto block = arr_detail::ReadBlockText<T>(is, count);
        if (!block) return false;
        Install(block.release());
        return true;
    }
    type_cBoolean WriteASCII(std::ostream& os) const override {
        os << this->Size();
        arr_detail::WriteElementsText(os, this->Data(), static_cast<std::size_t>(this->Size()));
        return !os.fail();
    }
    std::uint64_t BinaryBytes() const override {
        return 4 + static_cast<std::uint64_t>(this->Size()) * arr_detail::kElementBytes<T>;
    }
    tgio_cObjectType const& StreamObjectType() const override { return arr_detail::k1DStreamType<T>; }

private:
    // Replaces the storage by what a reader made, then calls the hooks.
    void Install(arr_cArray<T>* storage) {
        int const old = this->Size();
        this->Replace(storage);
        this->Resized(old);
        if (this->Size() > 0) this->Changed(0, this->Size() - 1);
    }
};

template <class T>
class arr_c2DNumberArray : public arr_c2D_C_Array<T>, public tgio_cStreamObject {
    using Base = arr_c2D_C_Array<T>;

public:
    using Row1D = arr_c1DNumberArray<T>;
    using Base::Base;
    arr_c2DNumberArray() = default;
    arr_c2DNumberArray(arr_c2DNumberArray const&) = default;
    arr_c2DNumberArray& operator=(arr_c2DNumberArray const&) = default;
    ~arr_c2DNumberArray() override = default;

    arr_c2DNumberArray SubArray(int firstX, int firstY, int lastX, int lastY) const {
        return Base::Window(*this, firstX, firstY, lastX, lastY);
    }
    Row1D Row(int y) const { return this->template RowAs<Row1D>(y); }
    Row1D Column(int x) const { return this->template ColumnAs<Row1D>(x); }

    type_cBoolean ReadBinary(bstr_cBinary_istream& is) override {
        std::int32_t numX = -1;
        std::int32_t numY = -1;
        if (!is.ReadValue(numX).ReadValue(numY).Good() || numX < 0 || numY < 0) return false;
        if (static_cast<std::int64_t>(numX) * numY > INT_MAX) return false;
        auto block = arr_detail::ReadBlock<T>(is, numX * numY);
        if (!block) return false;
        Install(block.release(), numX, numY);
        return true;
    }
    type_cBoolean WriteBinary(bstr_cBinary_ostream& os) const override {
        os.template WriteValue<std::int32_t>(this->NumX()).template WriteValue<std::int32_t>(this->NumY());
        return this->WriteRaw(os);
    }
    type_cBoolean ReadASCII(std::istream& is) override {
        int numX = 0;
        int numY = 0;
        if (!arr_detail::ReadCount(is, numX) || !arr_detail::ReadCount(is, numY)) return false;
        if (static_cast<std::int64_t>(numX) * numY > INT_MAX) return false;
        auto block = arr_detail::ReadBlockText<T>(is, numX * numY);
        if (!block) return false;
        Install(block.release(), numX, numY);
        return true;
    }
    type_cBoolean WriteASCII(std::ostream& os) const override {
        os << this->NumX() << ' ' << this->NumY();
        arr_detail::WriteElementsText(os, this->Data(), static_cast<std::size_t>(this->Size()));
        return !os.fail();
    }
    std::uint64_t BinaryBytes() const override {
        return 8 + static_cast<std::uint64_t>(this->Size()) * arr_detail::kElementBytes<T>;
    }
    tgio_cObjectType const& StreamObjectType() const override { return arr_detail::k2DStreamType<T>; }

private:
    void Install(arr_cArray<T>* storage, int numX, int numY) {
        int const oldX = this->NumX();
        int const oldY = this->NumY();
        this->Replace(storage, numX, numY);
        this->Resized(oldX, oldY);
        if (this->Size() > 0) this->Changed(0, 0, this->NumX() - 1, this->NumY() - 1);
    }
};
