#include "suite/binstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace bstr_detail {

void SwapElements(void* data, std::size_t count, std::size_t size) noexcept {
    auto* p = static_cast<unsigned char*>(data);
    for (std::size_t i = 0; i < count; ++i, p += size) std::reverse(p, p + size);
}

}  // namespace bstr_detail

// ---- input ---------------------------------------------------------------

bstr_cBinary_istream::~bstr_cBinary_istream() = default;

bstr_cBinary_istream& bstr_cBinary_istream::Read(void* dst, std::size_t n) {
    if (!m_good) return *this;
    if (n == 0) return *this;
    if (InRead(dst, n) != n) m_good = false;
    return *this;
}

bstr_cBinary_istream& bstr_cBinary_istream::Seek(std::uint64_t offset) {
    if (m_good && !InSeek(offset)) m_good = false;
    return *this;
}

bstr_cBinary_istream& bstr_cBinary_istream::Skip(std::uint64_t n) {
    if (m_good && n != 0 && !InSkip(n)) m_good = false;
    return *this;
}

bstr_cBinary_istream& bstr_cBinary_istream::ReadElements(void* dst, std::size_t count, std::size_t elementSize) {
    if (elementSize != 0 && count > std::numeric_limits<std::size_t>::max() / elementSize) {
        m_good = false;
        return *this;
    }
    Read(dst, count * elementSize);
    if constexpr (std::endian::native == std::endian::big) {
        if (m_good && elementSize > 1) bstr_detail::SwapElements(dst, count, elementSize);
    }
    return *this;
}

std::int64_t bstr_cBinary_istream::Remaining() const {
    std::int64_t const size = InSize();
    std::int64_t const pos = InTell();
    if (size < 0 || pos < 0) return -1;
    return size > pos ? size - pos : 0;
}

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
    if (elementSize != 0 && count > std::numeric_limits<std::size_t>::max() / elementSize) {
        m_good = false;
        return *this;
    }
    if constexpr (std::endian::native == std::endian::big) {
        if (elementSize > 1) {
            // Swap through a bounded scratch buffer.
            auto const* p = static_cast<unsigned char const*>(src);
            unsigned char buf[4096];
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
    return Write(src, count * elementSize);
}

// ---- memory streams ------------------------------------------------------

bool bstr_cMemory_ostream::OutWrite(void const* src, std::size_t n) {
    if (m_pos + n > m_bytes.size()) m_bytes.resize(m_pos + n);
    std::memcpy(m_bytes.data() + m_pos, src, n);
    m_pos += n;
    return true;
}

bool bstr_cMemory_ostream::OutSeek(std::uint64_t offset) {
    if (offset > std::numeric_limits<std::size_t>::max() / 2) return false;
    m_pos = static_cast<std::size_t>(offset);
    if (m_pos > m_bytes.size()) m_bytes.resize(m_pos);
    return true;
}

bool bstr_cMemory_ostream::OutSetLength(std::uint64_t length) {
    if (length > std::numeric_limits<std::size_t>::max() / 2) return false;
    m_bytes.resize(static_cast<std::size_t>(length));
    return true;
}

std::size_t bstr_cMemory_istream::InRead(void* dst, std::size_t n) {
    std::size_t const avail = m_pos < m_bytes.size() ? m_bytes.size() - m_pos : 0;
    std::size_t const got = std::min(n, avail);
    if (got) std::memcpy(dst, m_bytes.data() + m_pos, got);
    m_pos += got;
    return got;
}

bool bstr_cMemory_istream::InSeek(std::uint64_t offset) {
    if (offset > m_bytes.size()) return false;
    m_pos = static_cast<std::size_t>(offset);
    return true;
}

bool bstr_cMemory_istream::InSkip(std::uint64_t n) {
    if (n > m_bytes.size() - m_pos) {
        m_pos = m_bytes.size();
        return false;
    }
    m_pos += static_cast<std::size_t>(n);
    return true;
}

// ---- limited view --------------------------------------------------------

std::size_t bstr_cLimited_istream::InRead(void* dst, std::size_t n) {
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
    if (offset < m_used) return false;  // a view only moves forward
    return InSkip(offset - m_used);
}

bool bstr_cLimited_istream::InSkip(std::uint64_t n) {
    if (n > m_left) return false;
    if (!m_inner.Skip(n).Good()) {
        m_left = 0;
        return false;
    }
    m_left -= n;
    m_used += n;
    return true;
}

std::int64_t bstr_cLimited_istream::InTell() const { return static_cast<std::int64_t>(m_used); }

std::int64_t bstr_cLimited_istream::InSize() const {
    std::int64_t const inner = m_inner.Remaining();
    std::uint64_t size = m_used + m_left;
    if (inner >= 0 && static_cast<std::uint64_t>(inner) < m_left) size = m_used + static_cast<std::uint64_t>(inner);
    return static_cast<std::int64_t>(size);
}

// ---- files ---------------------------------------------------------------

bstr_cBinary_fstream::bstr_cBinary_fstream(str_cString const& path)
    : bstr_cBinary_fstream(path, bstr_eFileMode::ReadWrite) {}

bstr_cBinary_fstream::bstr_cBinary_fstream(str_cString const& path, bstr_eFileMode mode) : m_path(path) {
    if (mode == bstr_eFileMode::ReadOnly) {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        m_readOnly = true;
        bstr_cBinary_ostream::SetBad();
    } else if (mode == bstr_eFileMode::CreateNew) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } else {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    }
    if (m_fd < 0) m_openError = errno;
    if (m_fd < 0 && mode == bstr_eFileMode::ReadWrite && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd >= 0) {
            m_readOnly = true;
            bstr_cBinary_ostream::SetBad();
        }
    }
    if (m_fd < 0) {
        bstr_cBinary_istream::SetBad();
        bstr_cBinary_ostream::SetBad();
    }
}

bstr_cBinary_fstream::~bstr_cBinary_fstream() {
    if (m_fd >= 0) ::close(m_fd);
}

bool bstr_cBinary_fstream::Sync() { return m_fd >= 0 && ::fsync(m_fd) == 0; }

std::size_t bstr_cBinary_fstream::InRead(void* dst, std::size_t n) {
    if (m_fd < 0) return 0;
    auto* p = static_cast<unsigned char*>(dst);
    std::size_t done = 0;
    while (done < n) {
        ssize_t const got = ::pread(m_fd, p + done, n - done, static_cast<off_t>(m_readPos + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    m_readPos += done;
    return done;
}

bool bstr_cBinary_fstream::InSeek(std::uint64_t offset) {
    if (m_fd < 0 || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    m_readPos = offset;
    return true;
}

bool bstr_cBinary_fstream::InSkip(std::uint64_t n) {
    std::int64_t const size = InSize();
    if (size < 0 || n > static_cast<std::uint64_t>(size) || m_readPos > static_cast<std::uint64_t>(size) - n) {
        return false;
    }
    m_readPos += n;
    return true;
}

std::int64_t bstr_cBinary_fstream::InSize() const {
    if (m_fd < 0) return -1;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool bstr_cBinary_fstream::OutWrite(void const* src, std::size_t n) {
    if (m_fd < 0 || m_readOnly) return false;
    auto const* p = static_cast<unsigned char const*>(src);
    std::size_t done = 0;
    while (done < n) {
        ssize_t const put = ::pwrite(m_fd, p + done, n - done, static_cast<off_t>(m_writePos + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    m_writePos += done;
    return true;
}

bool bstr_cBinary_fstream::OutSeek(std::uint64_t offset) {
    if (m_fd < 0 || offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
    m_writePos = offset;
    return true;
}

bool bstr_cBinary_fstream::OutSetLength(std::uint64_t length) {
    if (m_fd < 0 || m_readOnly || length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
        return false;
    }
    return ::ftruncate(m_fd, static_cast<off_t>(length)) == 0;
}
