/*
 * Wraps the system's file calls behind one set of functions, with a Windows body and a POSIX body
 * chosen at compile time. OsFile owns a single descriptor or handle stored in an intptr_t, where
 * -1 means closed. Moves hand the handle over and leave the source at -1, and the destructor
 * closes whatever is left. Windows bodies turn UTF-8 paths into wide names and cap each call at
 * kChunk bytes, while POSIX bodies retry calls that a signal interrupts (EINTR). Failures leave
 * their cause in errno or the thread's last error, which SystemError() turns into text, so a
 * caller must ask before another system call overwrites it.
 */
#include "osfile.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "suite/paths.h"

#if defined(_WIN32)
#  ifndef NOMINMAX
#    define NOMINMAX
#  endif
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <fcntl.h>
#  include <io.h>

#  include <cstdlib>
#  include <windows.h>
#  include <shellapi.h>
#else
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <unistd.h>

#  include <cerrno>
#  include <csignal>
#  include <cstring>
#endif

namespace dstool {

// The moved-from object is left at -1, so its destructor closes nothing and the handle is closed
// exactly once.
OsFile::OsFile(OsFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

OsFile& OsFile::operator=(OsFile&& other) noexcept {
    // Without this check a self-move would close the handle and then take back -1, losing the
    // file.
    if (this != &other) {
        // A file this object already holds is closed before it takes the other's; a failure to
        // close it is not reported here.
        Close();
        m_handle = std::exchange(other.m_handle, -1);
    }
    return *this;
}

OsFile::~OsFile() { Close(); }

#if defined(_WIN32)

// ---- Windows: handles, wide-character names ----------------------------------

namespace {

// Callers treat an empty wide name as an invalid path and fail with ERROR_INVALID_NAME before any
// system call.
std::wstring Wide(std::string const& utf8) { return path_FromUtf8(utf8).wstring(); }

std::string Utf8(std::wstring_view wide) {
    if (wide.empty()) return {};
    int const size = static_cast<int>(wide.size());
    // The first call only measures: with no output buffer it returns the bytes needed, and the
    // second call fills a string of that size. A failed measure (0) gives an empty string.
    int const n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
    return out;
}

HANDLE AsHandle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Chunks a single call moves (the calls count in 32 bits).
constexpr std::size_t kChunk = std::size_t(1) << 30;

}  // namespace

OsFile OsFile::OpenForReading(std::string const& path) {
    OsFile file;
    std::wstring const name = Wide(path);
    if (name.empty()) {
        ::SetLastError(ERROR_INVALID_NAME);
        return file;
    }
    // Others may go on reading, writing, renaming or removing it meanwhile,
    // as on POSIX.
    HANDLE const h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // On failure the file stays at -1 and the thread's last error holds the cause for
    // SystemError().
    if (h != INVALID_HANDLE_VALUE) file.m_handle = reinterpret_cast<std::intptr_t>(h);
    return file;
}

OsFile OsFile::CreateNew(std::string const& path, bool& exists) {
    OsFile file;
    exists = false;
    std::wstring const name = Wide(path);
    if (name.empty()) {
        ::SetLastError(ERROR_INVALID_NAME);
        return file;
    }
    // CREATE_NEW fails when the name exists, which is how a taken temporary name is told apart
    // from other failures.
    HANDLE const h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD const error = ::GetLastError();
        // Both codes count as a taken name; any other failure leaves exists false, so the caller
        // stops trying new names.
        exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        return file;
    }
    file.m_handle = reinterpret_cast<std::intptr_t>(h);
    return file;
}

std::int64_t OsFile::Size() const {
    LARGE_INTEGER size{};
    // A closed file and a failed query both give -1.
    if (!IsOpen() || !::GetFileSizeEx(AsHandle(m_handle), &size)) return -1;
    return static_cast<std::int64_t>(size.QuadPart);
}

std::int64_t OsFile::ReadAt(void* dst, std::size_t n, std::uint64_t offset) const {
    if (!IsOpen()) return -1;
    OVERLAPPED at{};
    // The 64-bit offset is split into the two 32-bit halves that OVERLAPPED takes; e.g. offset
    // 0x100000010 gives Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD done = 0;
    // The count is a DWORD, so one call reads at most kChunk bytes (1 GiB); a caller wanting more
    // must call again with the offset moved on.
    if (!::ReadFile(AsHandle(m_handle), dst, static_cast<DWORD>(std::min(n, kChunk)), &done, &at)) {
        // Reading at or past the end is reported as 0 bytes, the same result pread gives at end of
        // file.
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return static_cast<std::int64_t>(done);
}

bool OsFile::Write(void const* src, std::size_t n) {
    auto const* bytes = static_cast<unsigned char const*>(src);
    // Loops until all n bytes are out, asking for at most kChunk each time; a partial write just
    // moves done on.
    for (std::size_t done = 0; done < n;) {
        DWORD const ask = static_cast<DWORD>(std::min(n - done, kChunk));
        DWORD put = 0;
        if (!IsOpen() || !::WriteFile(AsHandle(m_handle), bytes + done, ask, &put, nullptr)) return false;
        // A call that succeeds but writes nothing would loop forever, so it is turned into a
        // write-fault failure.
        if (put == 0) {
            ::SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += put;
    }
    return true;
}

// There are no permission bits to change here, so success only means the file is open.
bool OsFile::GiveUsualPermissions() { return IsOpen(); }

bool OsFile::Flush() { return IsOpen() && ::FlushFileBuffers(AsHandle(m_handle)) != 0; }

bool OsFile::Close() {
    // Closing a closed file succeeds, so the destructor can run Close after an explicit Close.
    if (!IsOpen()) return true;
    // The member goes to -1 before CloseHandle, so even a failed close leaves nothing for the
    // destructor to close again.
    HANDLE const h = AsHandle(std::exchange(m_handle, -1));
    return ::CloseHandle(h) != 0;
}

std::string SystemError() {
    // The code is read first, before any other call can replace it.
    DWORD const code = ::GetLastError();
    wchar_t* text = nullptr;
    DWORD const n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text, hence the
    // pointer-to-pointer cast and the LocalFree below.
    std::string message = n > 0 && text ? Utf8(std::wstring_view(text, n)) : std::string();
    if (text) ::LocalFree(text);
    // System messages end with a period and a line break; stripping them lets the text follow a
    // colon in the tool's own sentences.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' ||
                                message.back() == '.')) {
        message.pop_back();
    }
    // When the system has no text for the code, the number itself is shown, e.g. "system error
    // 1234".
    return message.empty() ? "system error " + std::to_string(code) : message;
}

bool MoveIntoPlace(std::string const& from, std::string const& to, ePlacement how) {
    std::wstring const source = Wide(from), target = Wide(to);
    if (source.empty() || target.empty()) {
        ::SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists, which gives
    // NewOnly. MOVEFILE_WRITE_THROUGH makes the call return only once the move has reached the
    // disk.
    DWORD const replace = how == ePlacement::Replace ? MOVEFILE_REPLACE_EXISTING : 0;
    return ::MoveFileExW(source.c_str(), target.c_str(), replace | MOVEFILE_WRITE_THROUGH) != 0;
}

std::optional<FileIdentity> IdentityOf(std::string const& path) {
    std::wstring const name = Wide(path);
    if (name.empty()) return std::nullopt;
    // No access to the contents is asked for: only the file's information.
    HANDLE const h = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // A missing or unopenable path has no identity, and nullopt never compares equal to a found
    // identity.
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    // The handle is closed before the result is checked, so no path leaves it open.
    bool const known = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    if (!known) return std::nullopt;
    // The volume serial number serves as the device; the two file-index halves form one 64-bit
    // number, with the high part shifted up 32 bits.
    return FileIdentity{info.dwVolumeSerialNumber,
                        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<std::int64_t> ModificationTime(std::string const& path) {
    std::wstring const name = Wide(path);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (name.empty() || !::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
    // 100-nanosecond ticks since 1601-01-01, which lies 11644473600 s before 1970.
    std::int64_t const ticks =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                  data.ftLastWriteTime.dwLowDateTime);
    std::int64_t const since1970 = ticks - 116444736000000000LL;
    // Division truncates toward zero, so times before 1970 need the correction below: ticks 5
    // short of the 1970 mark give since1970 = -5, quotient 0 and remainder -5, hence -1 second.
    std::int64_t seconds = since1970 / 10000000;
    if (since1970 % 10000000 < 0) --seconds;  // whole seconds down, before 1970 too
    return seconds;
}

std::int64_t ReadStandardInput(void* dst, std::size_t n) {
    // _read takes an unsigned count and returns an int, so the request is capped at kChunk and the
    // result always fits.
    int const got = ::_read(0, dst, static_cast<unsigned>(std::min<std::size_t>(n, kChunk)));
    return got < 0 ? -1 : got;
}

namespace {

// The console's output code page before the tool set UTF-8, restored at exit.
UINT g_consoleCodePage = 0;

// Does anything only when a code page was saved, that is, when UseBinaryStandardStreams changed
// it.
void RestoreConsoleCodePage() {
    if (g_consoleCodePage != 0) ::SetConsoleOutputCP(g_consoleCodePage);
}

}  // namespace

void UseBinaryStandardStreams() {
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
    // The bytes written are UTF-8: a console shows them as such while the
    // tool runs.
    UINT const codePage = ::GetConsoleOutputCP();
    // GetConsoleOutputCP gives 0 when it fails. The old page is saved, and restoring registered,
    // only when the switch to UTF-8 succeeds; a second call sees CP_UTF8 and registers nothing
    // more.
    if (codePage != 0 && codePage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        g_consoleCodePage = codePage;
        std::atexit(RestoreConsoleCodePage);
    }
}

void IgnoreFileSizeSignal() {}

bool StandardErrorIsTerminal() {
    HANDLE const h = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // GetConsoleMode fails on a pipe or a file, so a redirected stderr gets no progress line.
    if (h == INVALID_HANDLE_VALUE || h == nullptr || !::GetConsoleMode(h, &mode)) return false;
    // The line is rewritten with the terminal's control sequences, which a
    // console shows once asked to.
    return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
           ::SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    // The arguments come from the wide command line rather than argv, so characters outside the
    // ANSI code page survive; argv is used only when splitting fails.
    if (LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        std::vector<std::string> args;
        for (int i = 0; i < count; ++i) args.push_back(Utf8(wide[i]));
        ::LocalFree(wide);
        return args;
    }
    return std::vector<std::string>(argv, argv + argc);
}

#else

// ---- POSIX: descriptors ------------------------------------------------------

OsFile OsFile::OpenForReading(std::string const& path) {
    OsFile file;
    // O_CLOEXEC keeps the descriptor out of any program the tool starts.
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) file.m_handle = fd;
    return file;
}

OsFile OsFile::CreateNew(std::string const& path, bool& exists) {
    OsFile file;
    // O_EXCL with O_CREAT fails with EEXIST on a taken name, even one created meanwhile. Mode 0600
    // keeps the file to its owner until GiveUsualPermissions.
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // errno is consulted only when open failed, since after a success it may hold anything.
    exists = fd < 0 && errno == EEXIST;
    if (fd >= 0) file.m_handle = fd;
    return file;
}

std::int64_t OsFile::Size() const {
    struct stat st {};
    if (!IsOpen() || ::fstat(static_cast<int>(m_handle), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

std::int64_t OsFile::ReadAt(void* dst, std::size_t n, std::uint64_t offset) const {
    if (!IsOpen()) return -1;
    for (;;) {
        // pread reads at the offset without moving the descriptor's position. An interrupted call
        // is retried; any other failure returns -1 with errno set.
        ssize_t const got = ::pread(static_cast<int>(m_handle), dst, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return static_cast<std::int64_t>(got);
    }
}

bool OsFile::Write(void const* src, std::size_t n) {
    auto const* bytes = static_cast<unsigned char const*>(src);
    for (std::size_t done = 0; done < n;) {
        ssize_t const put = IsOpen() ? ::write(static_cast<int>(m_handle), bytes + done, n - done) : -1;
        // An interrupted write retries with the same remaining bytes; write may also take fewer
        // bytes than asked, and the loop carries on from there.
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return false;
        // A zero-byte write would loop forever, so it is reported as EIO.
        if (put == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool OsFile::GiveUsualPermissions() {
    // umask can only be read by setting it, so it is set to 0 and put straight back; with umask
    // 022 the file gets 0666 & ~022 = 0644.
    mode_t const mask = ::umask(0);
    ::umask(mask);
    return IsOpen() && ::fchmod(static_cast<int>(m_handle), 0666 & ~mask) == 0;
}

bool OsFile::Flush() { return IsOpen() && ::fsync(static_cast<int>(m_handle)) == 0; }

bool OsFile::Close() {
    if (!IsOpen()) return true;
    int const fd = static_cast<int>(std::exchange(m_handle, -1));
    return ::close(fd) == 0;
}

// strerror reads errno, so this must run before any other call that sets it.
std::string SystemError() { return std::strerror(errno); }

bool MoveIntoPlace(std::string const& from, std::string const& to, ePlacement how) {
    if (how == ePlacement::NewOnly) {
        // rename() always replaces: a second name is made, which fails while
        // the name is taken, then the first removed.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
        } else if (errno == EEXIST) {
            // The target existed: errno is EEXIST from link, and the source stays where it was.
            return false;
        } else {
            // A file system without hard links: the check and the rename
            // are two steps there.
            struct stat st {};
            // lstat also counts a dangling symbolic link as a taken name, so such a link is not
            // replaced.
            if (::lstat(to.c_str(), &st) == 0) {
                errno = EEXIST;
                return false;
            }
            if (::rename(from.c_str(), to.c_str()) != 0) return false;
        }
    } else if (::rename(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    // The folder's new entry reaches the device too.
    std::filesystem::path folder = std::filesystem::path(to).parent_path();
    // A bare file name has no parent path, so its folder is the current one.
    if (folder.empty()) folder = ".";
    int const fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return true;  // the move is done; a folder that cannot be opened is not synced
    bool const synced = ::fsync(fd) == 0 || errno == EINVAL;  // some file systems sync no folders
    // The errno from fsync is kept across close, so SystemError() reports the sync failure rather
    // than close's.
    int const saved = errno;
    ::close(fd);
    errno = saved;
    return synced;
}

std::optional<FileIdentity> IdentityOf(std::string const& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Device and inode number together name one file, so two hard links to the same file give
    // equal identities.
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<std::int64_t> ModificationTime(std::string const& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // st_mtime is already whole seconds since 1970, so no conversion is needed.
    return static_cast<std::int64_t>(st.st_mtime);
}

std::int64_t ReadStandardInput(void* dst, std::size_t n) {
    for (;;) {
        ssize_t const got = ::read(STDIN_FILENO, dst, n);
        if (got < 0 && errno == EINTR) continue;
        return static_cast<std::int64_t>(got);
    }
}

void UseBinaryStandardStreams() {}

// With SIGXFSZ ignored, a write past the limit fails with EFBIG instead.
void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::vector<std::string> Utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

#endif

}  // namespace dstool
