// Binary byte streams. Every multi-byte value goes through the little-endian
// helpers, so the bytes on disk are the same on every host.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "suite/export.h"
#include "suite/strings.h"

namespace bstr_detail {

template <class T>
constexpr bool IsCodable = std::is_arithmetic_v<T> && !std::is_same_v<T, bool>;

// Reverses the bytes of each of count elements of size bytes.
DS_API void SwapElements(void* data, std::size_t count, std::size_t size) noexcept;

}  // namespace bstr_detail

// Reading side. The state is good until a read or seek fails; after that
// every operation does nothing until Clear().
class DS_API bstr_cBinary_istream {
public:
    virtual ~bstr_cBinary_istream();

    // Reads exactly n bytes; a short read fails the stream.
    bstr_cBinary_istream& Read(void* dst, std::size_t n);
    // Moves to an absolute offset from the start.
    bstr_cBinary_istream& Seek(std::uint64_t offset);
    // Skips n bytes; skipping past the end fails the stream.
    bstr_cBinary_istream& Skip(std::uint64_t n);

    // One little-endian value of a fixed-width arithmetic type.
    template <class T>
    bstr_cBinary_istream& ReadValue(T& value) {
        static_assert(bstr_detail::IsCodable<T>);
        unsigned char buf[sizeof(T)];
        if (!Read(buf, sizeof(T)).Good()) return *this;
        if constexpr (std::endian::native == std::endian::big) bstr_detail::SwapElements(buf, 1, sizeof(T));
        std::memcpy(&value, buf, sizeof(T));
        return *this;
    }

    // count elements of elementSize bytes each, stored little-endian (a
    // complex element is read as two parts: pass the part size and twice the
    // count).
    bstr_cBinary_istream& ReadElements(void* dst, std::size_t count, std::size_t elementSize);

    // The state word: non-zero when good.
    int State() const noexcept { return m_good ? 1 : 0; }
    bool Good() const noexcept { return m_good; }
    explicit operator bool() const noexcept { return m_good; }
    void Clear() noexcept { m_good = true; }
    // Puts the stream into the failed state, as a short read would: a reader
    // that refuses a record claiming more bytes than the stream holds (or a
    // size that cannot be) fails the stream, so that nothing reads on from
    // the middle of that record.
    void Fail() noexcept { m_good = false; }

    // Bytes from the current position to the end, or -1 when the stream does
    // not know its length.
    std::int64_t Remaining() const;
    // Current offset from the start, or -1 when unknown.
    std::int64_t Position() const { return InTell(); }

protected:
    void SetBad() noexcept { m_good = false; }
    virtual std::size_t InRead(void* dst, std::size_t n) = 0;
    virtual bool InSeek(std::uint64_t offset) = 0;
    virtual std::int64_t InTell() const = 0;
    virtual std::int64_t InSize() const = 0;  // -1 when unknown
    // Default skip reads and discards; seekable streams seek.
    virtual bool InSkip(std::uint64_t n);

private:
    bool m_good = true;
};

// Writing side.
class DS_API bstr_cBinary_ostream {
public:
    virtual ~bstr_cBinary_ostream();

    bstr_cBinary_ostream& Write(void const* src, std::size_t n);
    bstr_cBinary_ostream& Seek(std::uint64_t offset);
    // Sets the length of what has been written (truncates or extends with
    // zero bytes).
    bstr_cBinary_ostream& SetLength(std::uint64_t length);

    template <class T>
    bstr_cBinary_ostream& WriteValue(T value) {
        static_assert(bstr_detail::IsCodable<T>);
        unsigned char buf[sizeof(T)];
        std::memcpy(buf, &value, sizeof(T));
        if constexpr (std::endian::native == std::endian::big) bstr_detail::SwapElements(buf, 1, sizeof(T));
        return Write(buf, sizeof(T));
    }

    bstr_cBinary_ostream& WriteElements(void const* src, std::size_t count, std::size_t elementSize);

    int State() const noexcept { return m_good ? 1 : 0; }
    bool Good() const noexcept { return m_good; }
    explicit operator bool() const noexcept { return m_good; }
    void Clear() noexcept { m_good = true; }

    std::int64_t Position() const { return OutTell(); }
    std::int64_t Length() const { return OutSize(); }

protected:
    void SetBad() noexcept { m_good = false; }
    virtual bool OutWrite(void const* src, std::size_t n) = 0;
    virtual bool OutSeek(std::uint64_t offset) = 0;
    virtual bool OutSetLength(std::uint64_t length) = 0;
    virtual std::int64_t OutTell() const = 0;
    virtual std::int64_t OutSize() const = 0;

private:
    bool m_good = true;
};

// Bytes written to memory.
class DS_API bstr_cMemory_ostream : public bstr_cBinary_ostream {
public:
    bstr_cMemory_ostream() = default;
    std::vector<unsigned char> const& Bytes() const noexcept { return m_bytes; }

protected:
    bool OutWrite(void const* src, std::size_t n) override;
    bool OutSeek(std::uint64_t offset) override;
    bool OutSetLength(std::uint64_t length) override;
    std::int64_t OutTell() const override { return static_cast<std::int64_t>(m_pos); }
    std::int64_t OutSize() const override { return static_cast<std::int64_t>(m_bytes.size()); }

private:
    std::vector<unsigned char> m_bytes;
    std::size_t m_pos = 0;
};

// Reads from its own copy of a byte vector.
class DS_API bstr_cMemory_istream : public bstr_cBinary_istream {
public:
    explicit bstr_cMemory_istream(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}
    bstr_cMemory_istream(void const* data, std::size_t n)
        : m_bytes(static_cast<unsigned char const*>(data), static_cast<unsigned char const*>(data) + n) {}

protected:
    std::size_t InRead(void* dst, std::size_t n) override;
    bool InSeek(std::uint64_t offset) override;
    bool InSkip(std::uint64_t n) override;
    std::int64_t InTell() const override { return static_cast<std::int64_t>(m_pos); }
    std::int64_t InSize() const override { return static_cast<std::int64_t>(m_bytes.size()); }

private:
    std::vector<unsigned char> m_bytes;
    std::size_t m_pos = 0;
};

// A view of at most `limit` bytes of another input stream, from its current
// position on: a reader given this view can never read past the limit.
class DS_API bstr_cLimited_istream : public bstr_cBinary_istream {
public:
    bstr_cLimited_istream(bstr_cBinary_istream& inner, std::uint64_t limit) : m_inner(inner), m_left(limit) {}
    std::uint64_t Left() const noexcept { return m_left; }

protected:
    std::size_t InRead(void* dst, std::size_t n) override;
    bool InSeek(std::uint64_t offset) override;
    bool InSkip(std::uint64_t n) override;
    std::int64_t InTell() const override;
    std::int64_t InSize() const override;

private:
    bstr_cBinary_istream& m_inner;
    std::uint64_t m_used = 0;
    std::uint64_t m_left;
};

// How a file stream opens its file: for reading and writing (a missing file
// is created), for reading only (nothing is ever written), or as a new file
// that must not exist yet (for reading and writing).
enum class bstr_eFileMode { ReadWrite, ReadOnly, CreateNew };

// A file open for reading and writing. Opening never truncates and creates a
// missing file. Reads and writes keep positions of their own and go straight
// to the operating system (no buffering of our own), so every completed
// write survives the process being killed. A file that may only be read is
// opened for reading: the input side is good, the output side (and so the
// stream as a whole) is not.
class DS_API bstr_cBinary_fstream : public bstr_cBinary_istream, public bstr_cBinary_ostream {
public:
    explicit bstr_cBinary_fstream(str_cString const& path);
    bstr_cBinary_fstream(str_cString const& path, bstr_eFileMode mode);
    ~bstr_cBinary_fstream() override;
    bstr_cBinary_fstream(bstr_cBinary_fstream const&) = delete;
    bstr_cBinary_fstream& operator=(bstr_cBinary_fstream const&) = delete;

    str_cString const& Path() const noexcept { return m_path; }
    bool Good() const noexcept { return bstr_cBinary_istream::Good() && bstr_cBinary_ostream::Good(); }
    int State() const noexcept { return Good() ? 1 : 0; }
    explicit operator bool() const noexcept { return Good(); }
    // Clears both sides' failure state (an unopened file stays unopened).
    void Clear() noexcept {
        bstr_cBinary_istream::Clear();
        bstr_cBinary_ostream::Clear();
        if (m_fd < 0) {
            bstr_cBinary_istream::SetBad();
            bstr_cBinary_ostream::SetBad();
        } else if (m_readOnly) {
            bstr_cBinary_ostream::SetBad();
        }
    }
    bool IsOpen() const noexcept { return m_fd >= 0; }
    bool IsReadOnly() const noexcept { return m_readOnly; }
    // The operating system's descriptor of the open file (-1 when not open),
    // and the error number of a failed open (0 after a successful one).
    int Descriptor() const noexcept { return m_fd; }
    int OpenError() const noexcept { return m_openError; }
    std::int64_t ReadPosition() const noexcept { return static_cast<std::int64_t>(m_readPos); }
    std::int64_t WritePosition() const noexcept { return static_cast<std::int64_t>(m_writePos); }
    // The file's length in bytes, or -1 when not open.
    std::int64_t Length() const { return InSize(); }

    bstr_cBinary_istream& In() noexcept { return *this; }
    bstr_cBinary_ostream& Out() noexcept { return *this; }

    // Flushes the file's data to the storage device.
    bool Sync();

protected:
    std::size_t InRead(void* dst, std::size_t n) override;
    bool InSeek(std::uint64_t offset) override;
    bool InSkip(std::uint64_t n) override;
    std::int64_t InTell() const override { return static_cast<std::int64_t>(m_readPos); }
    std::int64_t InSize() const override;
    bool OutWrite(void const* src, std::size_t n) override;
    bool OutSeek(std::uint64_t offset) override;
    bool OutSetLength(std::uint64_t length) override;
    std::int64_t OutTell() const override { return static_cast<std::int64_t>(m_writePos); }
    std::int64_t OutSize() const override { return InSize(); }

private:
    str_cString m_path;
    int m_fd = -1;
    bool m_readOnly = false;
    int m_openError = 0;
    std::uint64_t m_readPos = 0;
    std::uint64_t m_writePos = 0;
};

// A stand-in for a storage device that fails, for tests of what a failed
// flush leaves behind: while set, every Sync() first calls the hook with the
// file's descriptor and fails, without flushing, when it returns false.
// Null (the default) in normal use.
using bstr_tSyncHook = bool (*)(int descriptor);
DS_API void bstr_SetSyncHook(bstr_tSyncHook hook) noexcept;
