#include "fileread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "textimport.h"
#include "toolerror.h"

namespace dstool {

void RequireFile(std::string const& path) {
    std::error_code ec;
    auto const status = std::filesystem::status(path_FromUtf8(path), ec);
    if (!std::filesystem::exists(status)) Fail(path, "no such file");
    if (std::filesystem::is_directory(status)) Fail(path, "is a directory, not a file");
    if (!std::filesystem::is_regular_file(status)) Fail(path, "not a regular file");
}

FileInput::FileInput(std::string const& path) {
    RequireFile(path);
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) dstool::Fail(path, std::string("cannot be opened for reading: ") + std::strerror(errno));
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        ::close(m_fd);
        dstool::Fail(path, "cannot be read");
    }
    m_size = static_cast<std::int64_t>(st.st_size);
}

FileInput::~FileInput() {
    if (m_fd >= 0) ::close(m_fd);
}

std::size_t FileInput::InRead(void* dst, std::size_t n) {
    std::size_t done = 0;
    auto* out = static_cast<unsigned char*>(dst);
    while (done < n) {
        ssize_t const got = ::pread(m_fd, out + done, n - done, static_cast<off_t>(m_pos));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
        m_pos += static_cast<std::uint64_t>(got);
    }
    return done;
}

bool FileInput::InSeek(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(m_size)) return false;
    m_pos = offset;
    return true;
}

bool FileInput::InSkip(std::uint64_t n) {
    if (n > static_cast<std::uint64_t>(m_size) - m_pos) return false;
    m_pos += n;
    return true;
}

std::vector<unsigned char> ReadHead(std::string const& path, std::size_t limit) {
    FileInput in(path);
    std::size_t const n = static_cast<std::size_t>(std::min<std::int64_t>(in.Size(), static_cast<std::int64_t>(limit)));
    std::vector<unsigned char> bytes(n);
    if (n > 0 && !in.Read(bytes.data(), n).Good()) Fail(path, "read error");
    return bytes;
}

namespace {

// The copy of standard input, removed at exit.
struct StdinCopy {
    std::string path;
    ~StdinCopy() {
        if (!path.empty()) ::unlink(path.c_str());
    }
};
StdinCopy g_stdin;

}  // namespace

std::string ResolveInput(std::string const& argument) {
    if (argument != "-") return argument;
    if (!g_stdin.path.empty()) return g_stdin.path;
    std::string pattern = (std::filesystem::temp_directory_path() / "dstool-stdin-XXXXXX").string();
    int const fd = ::mkstemp(pattern.data());
    if (fd < 0) Fail("standard input", "cannot make a temporary copy");
    g_stdin.path = pattern;
    char buffer[1 << 16];
    for (;;) {
        ssize_t const got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            Fail("standard input", std::string("read error: ") + std::strerror(errno));
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            ssize_t const put = ::write(fd, buffer + done, static_cast<std::size_t>(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                ::close(fd);
                Fail("standard input", "cannot keep a temporary copy: " + std::string(std::strerror(errno)));
            }
            done += put;
        }
    }
    if (::close(fd) != 0) Fail("standard input", "cannot keep a temporary copy");
    return g_stdin.path;
}

std::string ShownName(std::string const& path) {
    if (!g_stdin.path.empty() && path == g_stdin.path) return "standard input";
    return path;
}

std::string ShownNames(std::string message) {
    if (g_stdin.path.empty()) return message;
    for (std::size_t at = message.find(g_stdin.path); at != std::string::npos; at = message.find(g_stdin.path, at)) {
        message.replace(at, g_stdin.path.size(), "standard input");
    }
    return message;
}

darr_c1DArray ReadSpectrumText(std::string const& path) { return ReadTextSpectrum(path, {}).spectrum; }

}  // namespace dstool
