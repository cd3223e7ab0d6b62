/*
 * Implements the byte streams declared in the header. Each public Read, Seek, Skip, Write and
 * SetLength call checks a sticky good flag and passes the work to a protected In* or Out* hook
 * that a subclass overrides. A hook that returns false or a short count fails the stream until
 * Clear(). The element helpers store data little-endian by reversing each element's bytes on
 * big-endian hosts. Memory streams work on a byte vector, the limited view counts bytes used and
 * left over another input stream, and the file stream does positional I/O at separate read and
 * write offsets, with an optional process-wide hook consulted before each flush.
 */
#include "suite/binstream.h"

#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#  include <io.h>
#  include <windows.h>
#else
#  include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

#include "suite/paths.h"

namespace bstr_detail {

// Reverses each element in place, stepping size bytes at a time: with size 4, the bytes 01 02 03
// 04 become 04 03 02 01. A size of 0 or 1 changes nothing.
void SwapElements(void* data, std::size_t count, std::size_t size) noexcept {
    auto* p = static_cast<unsigned char*>(data);
    for (std::size_t i = 0; i < count; ++i, p += size) std::reverse(p, p + size);
}

}  // namespace bstr_detail

// ---- input ---------------------------------------------------------------

bstr_cBinary_istream::~bstr_cBinary_istream() = default;

bstr_cBinary_istream& bstr_cBinary_istream::Read(void* dst, std::size_t n) {
    // A failed stream leaves dst untouched, and a zero-length read never reaches InRead.
    if (!m_good) return *this;
    if (n == 0) return *this;
    // Any short count fails the stream, and whatever InRead already copied stays in dst.
    if (InRead(dst, n) != n) m_good = false;
    return *this;
}

bstr_cBinary_istream& bstr_cBinary_istream::Seek(std::uint64_t offset) {
    // Once the stream has failed, the seek is ignored until Clear().
    if (m_good && !InSeek(offset)) m_good = false;
    return *this;
}

bstr_cBinary_istream& bstr_cBinary_istream::Skip(std::uint64_t n) {
    // Skipping zero bytes never calls InSkip, so it cannot fail.
    if (m_good && n != 0 && !InSkip(n)) m_good = false;
    return *this;
}

bstr_cBinary_istream& bstr_cBinary_istream::ReadElements(void* dst, std::size_t count, std::size_t elementSize) {
    // Refuses a byte total that would wrap: with elementSize 8, any count above max/8 fails before
    // reading. An elementSize of 0 passes and reads nothing.
    if (elementSize != 0 && count > std::numeric_limits<std::size_t>::max() / elementSize) {
        m_good = false;
        return *this;
    }
    Read(dst, count * elementSize);
    // Only a successful read is swapped, so a failed read never reorders partial data.
    // Little-endian hosts keep the bytes as stored.
    if constexpr (std::endian::native == std::endian::big) {
        if (m_good && elementSize > 1) bstr_detail::SwapElements(dst, count, elementSize);
    }
    return *this;
}

// Gives -1 when either value is unknown, and clamps to 0 when the position is past the end (size
// 100, position 150 gives 0).
std::int64_t bstr_cBinary_istream::Remaining() const {
    std::int64_t const size = InSize();
    std::int64_t const pos = InTell();
    if (size < 0 || pos < 0) return -1;
    return size > pos ? size - pos : 0;
}

// Reads and discards in chunks of 4096: n = 10000 reads 4096, 4096 and then 1808. The first short
// chunk fails, and bytes already read stay consumed.
bool bstr_cBinary_istream::InSkip(std::uint64_t n) {
    unsigned char buf[4096];
    while (n > 0) {
        std::size_t const chunk = n < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf;
        if (InRead(buf, chunk) != chunk) return false;
        n -= chunk;
    }
    return true;
}

// ---- output --------------------------------------------------------------

bstr_cBinary_ostream::~bstr_cBinary_ostream() = default;

bstr_cBinary_ostream& bstr_cBinary_ostream::Write(void const* src, std::size_t n) {
    if (m_good && n != 0 && !OutWrite(src, n)) m_good = false;
    return *this;
}

bstr_cBinary_ostream& bstr_cBinary_ostream::Seek(std::uint64_t offset) {
    if (m_good && !OutSeek(offset)) m_good = false;
    return *this;
}

bstr_cBinary_ostream& bstr_cBinary_ostream::SetLength(std::uint64_t length) {
    if (m_good && !OutSetLength(length)) m_good = false;
    return *this;
}

bstr_cBinary_ostream& bstr_cBinary_ostream::WriteElements(void const* src, std::size_t count, std::size_t elementSize) {
    // Same wrap guard as ReadElements, checked before anything is written.
    if (elementSize != 0 && count > std::numeric_limits<std::size_t>::max() / elementSize) {
        m_good = false;
        return *this;
    }
    if constexpr (std::endian::native == std::endian::big) {
        // The source is const, so on big-endian hosts each chunk is copied into a scratch buffer,
        // swapped there and written. The loop ends early once a write fails.
        if (elementSize > 1) {
            // Swap through a bounded scratch buffer.
            auto const* p = static_cast<unsigned char const*>(src);
            unsigned char buf[4096];
            // The number of whole elements that fit in the buffer: elementSize 8 gives 512 per
            // chunk.
            std::size_t const perChunk = elementSize <= sizeof buf ? sizeof buf / elementSize : 1;
            while (count > 0 && m_good) {
                std::size_t const n = std::min(count, perChunk);
                std::memcpy(buf, p, n * elementSize);
                bstr_detail::SwapElements(buf, n, elementSize);
                Write(buf, n * elementSize);
                p += n * elementSize;
                count -= n;
            }
            return *this;
        }
    }
    // Little-endian hosts, and elements of one byte, are written straight from src.
    return Write(src, count * elementSize);
}

// ---- memory streams ------------------------------------------------------

bool bstr_cMemory_ostream::OutWrite(void const* src, std::size_t n) {
    // Overwrites in place inside the vector and grows it when the write runs past the end. A
    // memory write never fails.
    if (m_pos + n > m_bytes.size()) m_bytes.resize(m_pos + n);
    std::memcpy(m_bytes.data() + m_pos, src, n);
    m_pos += n;
    return true;
}

bool bstr_cMemory_ostream::OutSeek(std::uint64_t offset) {
    // Offsets above half the size_t range are refused. Seeking past the end zero-fills the vector
    // up to the offset, so Length() grows at once.
    if (offset > std::numeric_limits<std::size_t>::max() / 2) return false;
    m_pos = static_cast<std::size_t>(offset);
    if (m_pos > m_bytes.size()) m_bytes.resize(m_pos);
    return true;
}

bool bstr_cMemory_ostream::OutSetLength(std::uint64_t length) {
    // Truncates or zero-extends the vector without moving m_pos. A later write past the end grows
    // the vector again.
    if (length > std::numeric_limits<std::size_t>::max() / 2) return false;
    m_bytes.resize(static_cast<std::size_t>(length));
    return true;
}

std::size_t bstr_cMemory_istream::InRead(void* dst, std::size_t n) {
    // Near the end this returns fewer bytes than asked: with 10 bytes, m_pos 8 and n 4, it copies
    // 2 and returns 2, so Read fails the stream.
    std::size_t const avail = m_pos < m_bytes.size() ? m_bytes.size() - m_pos : 0;
    std::size_t const got = std::min(n, avail);
    if (got) std::memcpy(dst, m_bytes.data() + m_pos, got);
    m_pos += got;
    return got;
}

bool bstr_cMemory_istream::InSeek(std::uint64_t offset) {
    // Seeking to exactly the size (the end) is allowed. A larger offset is refused and m_pos is
    // kept.
    if (offset > m_bytes.size()) return false;
    m_pos = static_cast<std::size_t>(offset);
    return true;
}

bool bstr_cMemory_istream::InSkip(std::uint64_t n) {
    // m_pos only ever stays within the vector here, so the subtraction cannot wrap. Skipping past
    // the end lands on the end and fails.
    if (n > m_bytes.size() - m_pos) {
        m_pos = m_bytes.size();
        return false;
    }
    m_pos += static_cast<std::size_t>(n);
    return true;
}

// ---- limited view --------------------------------------------------------

std::size_t bstr_cLimited_istream::InRead(void* dst, std::size_t n) {
    // All or nothing: a request larger than m_left returns 0 without touching the inner stream
    // (limit 6, read 8 gives 0 and m_left stays 6). An inner failure zeroes m_left, so every later
    // read fails too.
    if (n > m_left) return 0;
    if (!m_inner.Read(dst, n).Good()) {
        m_left = 0;
        return 0;
    }
    m_left -= n;
    m_used += n;
    return n;
}

bool bstr_cLimited_istream::InSeek(std::uint64_t offset) {
    // Offsets count from the start of the view, so a forward seek becomes a skip: with m_used 4,
    // seeking to 10 skips 6.
    if (offset < m_used) return false;  // a view only moves forward
    return InSkip(offset - m_used);
}

bool bstr_cLimited_istream::InSkip(std::uint64_t n) {
    if (n > m_left) return false;
    // On an inner failure m_left drops to 0, as in InRead.
    if (!m_inner.Skip(n).Good()) {
        m_left = 0;
        return false;
    }
    m_left -= n;
    m_used += n;
    return true;
}

std::int64_t bstr_cLimited_istream::InTell() const { return static_cast<std::int64_t>(m_used); }

// The nominal size is m_used + m_left, cut down when the inner stream knows it holds less: m_used
// 2, m_left 10 and inner remaining 5 give 7.
std::int64_t bstr_cLimited_istream::InSize() const {
    std::int64_t const inner = m_inner.Remaining();
    std::uint64_t size = m_used + m_left;
    if (inner >= 0 && static_cast<std::uint64_t>(inner) < m_left) size = m_used + static_cast<std::uint64_t>(inner);
    return static_cast<std::int64_t>(size);
}

// ---- files ---------------------------------------------------------------
//
// POSIX: pread/pwrite at our own offsets. Windows: the file is opened by its
// wide-character name (the UTF-8 path converted, never through the ANSI code
// page), always in binary mode, shared for reading, writing, renaming and
// removing with other processes as on POSIX, and not inherited by child
// processes; reads and writes give their offset in an OVERLAPPED record,
// which is the same positional I/O. Offsets are 64-bit on both.

namespace {

#if defined(_WIN32)
// The C library's error number for a failed CreateFileW.
int ErrorNumber(DWORD error) {
    // Codes not listed map to EIO.
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
    }
}

// The constructor reads errno after a failed open, so every failure path sets it. An empty wide
// name counts as ENOENT.
int OpenFile(str_cString const& path, bstr_eFileMode mode) {
    std::wstring const name = path_FromUtf8(path.StdString()).wstring();
    if (name.empty()) {
        errno = ENOENT;
        return -1;
    }
    // ReadWrite uses OPEN_ALWAYS, which creates a missing file and never truncates. CreateNew uses
    // CREATE_NEW, which fails when the file exists.
    DWORD const access = mode == bstr_eFileMode::ReadOnly ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    DWORD const disposition = mode == bstr_eFileMode::ReadOnly    ? OPEN_EXISTING
                              : mode == bstr_eFileMode::CreateNew ? CREATE_NEW
                                                                  : OPEN_ALWAYS;
    // Other processes may read, write, rename and remove the file while it
    // is open here, as on POSIX: a new series is renamed into place while
    // open, and a file being replaced may be open elsewhere.
    HANDLE const handle = ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrorNumber(::GetLastError());
        return -1;
    }
    // The C runtime's descriptor owns the handle from here (closed by _close).
    int const fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(handle),
                                     _O_BINARY | (mode == bstr_eFileMode::ReadOnly ? _O_RDONLY : 0));
    // No descriptor took the handle, so it is closed here and a negative descriptor is returned.
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

HANDLE Handle(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// One positional transfer of at most 1 GiB; the byte count, or -1.
std::int64_t Transfer(int fd, void* data, std::size_t n, std::uint64_t offset, bool write) {
    // The 64-bit offset is split into two 32-bit halves: 0x100000010 gives Offset 0x10 and
    // OffsetHigh 1. The count is capped to fit a DWORD, and callers loop over what is left. A read
    // at end of file reports ERROR_HANDLE_EOF, which becomes 0, as pread gives.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD const ask = static_cast<DWORD>(std::min<std::size_t>(n, std::size_t(1) << 30));
    DWORD done = 0;
    BOOL const ok = write ? ::WriteFile(Handle(fd), data, ask, &done, &at) : ::ReadFile(Handle(fd), data, ask, &done, &at);
    if (!ok) return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<std::int64_t>(done);
}
#else
// No mode truncates, and O_CLOEXEC keeps the descriptor from child processes. The 0666 permissions
// are reduced by the process umask.
int OpenFile(str_cString const& path, bstr_eFileMode mode) {
    if (mode == bstr_eFileMode::ReadOnly) return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (mode == bstr_eFileMode::CreateNew) return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
}

// Retries only when a signal interrupts the call. Partial counts and -1 (with errno set) go back
// to the caller's loop.
std::int64_t Transfer(int fd, void* data, std::size_t n, std::uint64_t offset, bool write) {
    for (;;) {
        ssize_t const r = write ? ::pwrite(fd, data, n, static_cast<off_t>(offset))
                                : ::pread(fd, data, n, static_cast<off_t>(offset));
        if (r < 0 && errno == EINTR) continue;
        return static_cast<std::int64_t>(r);
    }
}
#endif

// Offsets past this are refused before they reach the system.
#if defined(_WIN32)
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
#else
constexpr std::uint64_t kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
#endif

}  // namespace

bstr_cBinary_fstream::bstr_cBinary_fstream(str_cString const& path)
    : bstr_cBinary_fstream(path, bstr_eFileMode::ReadWrite) {}

// m_openError keeps the errno of the first attempt. ReadOnly fails the output side while leaving
// input good.
bstr_cBinary_fstream::bstr_cBinary_fstream(str_cString const& path, bstr_eFileMode mode) : m_path(path) {
    m_fd = OpenFile(path, mode);
    if (m_fd < 0) m_openError = errno;
    if (mode == bstr_eFileMode::ReadOnly) {
        m_readOnly = true;
        bstr_cBinary_ostream::SetBad();
    }
    // A ReadWrite open refused for permission reasons is retried read-only. CreateNew is never
    // retried.
    if (m_fd < 0 && mode == bstr_eFileMode::ReadWrite && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        m_fd = OpenFile(path, bstr_eFileMode::ReadOnly);
        if (m_fd >= 0) {
            m_readOnly = true;
            bstr_cBinary_ostream::SetBad();
        }
    }
    // Without a descriptor both sides start failed, and Clear() keeps them that way.
    if (m_fd < 0) {
        bstr_cBinary_istream::SetBad();
        bstr_cBinary_ostream::SetBad();
    }
}

// On Windows, _close also closes the handle the descriptor owns.
bstr_cBinary_fstream::~bstr_cBinary_fstream() {
#if defined(_WIN32)
    if (m_fd >= 0) ::_close(m_fd);
#else
    if (m_fd >= 0) ::close(m_fd);
#endif
}

namespace {
// Process-wide and null until bstr_SetSyncHook stores a function.
constinit std::atomic<bstr_tSyncHook> syncHook{nullptr};
}  // namespace

void bstr_SetSyncHook(bstr_tSyncHook hook) noexcept { syncHook.store(hook); }

bool bstr_cBinary_fstream::Sync() {
    // The hook runs before the flush, and only for an open file. When it returns false, Sync fails
    // and nothing is flushed.
    if (bstr_tSyncHook const hook = syncHook.load(); hook && m_fd >= 0 && !hook(m_fd)) return false;
#if defined(_WIN32)
    return m_fd >= 0 && ::FlushFileBuffers(Handle(m_fd)) != 0;
#else
    return m_fd >= 0 && ::fsync(m_fd) == 0;
#endif
}

// Loops because a transfer may move fewer bytes than asked, and stops at end of file (0) or an
// error (-1). Only the read position moves: file 100 bytes, m_readPos 96, n 8 gives 4.
std::size_t bstr_cBinary_fstream::InRead(void* dst, std::size_t n) {
    if (m_fd < 0) return 0;
    auto* p = static_cast<unsigned char*>(dst);
    std::size_t done = 0;
    while (done < n) {
        std::int64_t const got = Transfer(m_fd, p + done, n - done, m_readPos + done, false);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    m_readPos += done;
    return done;
}

bool bstr_cBinary_fstream::InSeek(std::uint64_t offset) {
    // Only the offset is stored. A position past the end is allowed, and a later read there
    // returns 0.
    if (m_fd < 0 || offset > kMaxOffset) return false;
    m_readPos = offset;
    return true;
}

// Checked against the current file size without overflow: size 100, m_readPos 90, n 20 fails and
// leaves the position unmoved.
bool bstr_cBinary_fstream::InSkip(std::uint64_t n) {
    std::int64_t const size = InSize();
    if (size < 0 || n > static_cast<std::uint64_t>(size) || m_readPos > static_cast<std::uint64_t>(size) - n) {
        return false;
    }
    m_readPos += n;
    return true;
}

// Asks the system each time, so writes through this stream and other handles are seen.
std::int64_t bstr_cBinary_fstream::InSize() const {
    if (m_fd < 0) return -1;
#if defined(_WIN32)
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(Handle(m_fd), &size)) return -1;
    return static_cast<std::int64_t>(size.QuadPart);
#else
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
#endif
}

bool bstr_cBinary_fstream::OutWrite(void const* src, std::size_t n) {
    if (m_fd < 0 || m_readOnly) return false;
    // Written as a subtraction so that m_writePos + n cannot wrap.
    if (m_writePos > kMaxOffset - n) return false;
    // Transfer takes a non-const pointer for both directions, and the write path only reads from
    // it.
    auto* p = const_cast<unsigned char*>(static_cast<unsigned char const*>(src));  // only written from
    std::size_t done = 0;
    while (done < n) {
        std::int64_t const put = Transfer(m_fd, p + done, n - done, m_writePos + done, true);
        // A failed or zero transfer fails the whole write, and m_writePos keeps its old value even
        // if some bytes were already written.
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    m_writePos += done;
    return true;
}

bool bstr_cBinary_fstream::OutSeek(std::uint64_t offset) {
    if (m_fd < 0 || offset > kMaxOffset) return false;
    m_writePos = offset;
    return true;
}

// Truncates or extends the file through the system. The read and write positions stay where they
// are.
bool bstr_cBinary_fstream::OutSetLength(std::uint64_t length) {
    if (m_fd < 0 || m_readOnly || length > kMaxOffset) return false;
#if defined(_WIN32)
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    return ::SetFileInformationByHandle(Handle(m_fd), FileEndOfFileInfo, &end, sizeof end) != 0;
#else
    return ::ftruncate(m_fd, static_cast<off_t>(length)) == 0;
#endif
}
