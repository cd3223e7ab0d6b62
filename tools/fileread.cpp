/*
 * Opens input files for the tool: each path is checked as an existing regular file, then read
 * through FileInput, which keeps its own position over an OsFile and uses positioned reads.
 * Standard input, named "-", is copied once into a temporary file so later code can treat it as a
 * path and seek in it. The copy is removed at exit by a global holder, and ShownName and
 * ShownNames put "standard input" back in place of that path in messages.
 */
#include "fileread.h"

#include <filesystem>
#include <random>
#include <system_error>
#include <utility>

#include "osfile.h"
#include "toolerror.h"

namespace dstool {

void RequireFile(std::string const& path) {
    std::error_code ec;
    // Errors land in ec and leave a status that does not exist, so they are reported as "no such
    // file".
    auto const status = std::filesystem::status(path_FromUtf8(path), ec);
    if (!std::filesystem::exists(status)) Fail(path, "no such file");
    if (std::filesystem::is_directory(status)) Fail(path, "is a directory, not a file");
    if (!std::filesystem::is_regular_file(status)) Fail(path, "not a regular file");
}

FileInput::FileInput(std::string const& path) {
    RequireFile(path);
    OsFile file = OsFile::OpenForReading(path);
    if (!file.IsOpen()) dstool::Fail(path, "cannot be opened for reading: " + SystemError());
    m_file = std::make_unique<OsFile>(std::move(file));
    // The size is taken once at opening, and every bounds check below uses it.
    m_size = m_file->Size();
    if (m_size < 0) dstool::Fail(path, "cannot be read: " + SystemError());
}

FileInput::~FileInput() = default;

std::size_t FileInput::InRead(void* dst, std::size_t n) {
    std::size_t done = 0;
    auto* out = static_cast<unsigned char*>(dst);
    // The loop retries because a positioned read may return fewer bytes than asked. It stops at 0
    // (end of file) or at a negative result (error) and returns the short count.
    while (done < n) {
        std::int64_t const got = m_file->ReadAt(out + done, n - done, m_pos);
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
        m_pos += static_cast<std::uint64_t>(got);
    }
    return done;
}

bool FileInput::InSeek(std::uint64_t offset) {
    // An offset equal to the size is allowed and places the position at the end.
    if (offset > static_cast<std::uint64_t>(m_size)) return false;
    m_pos = offset;
    return true;
}

bool FileInput::InSkip(std::uint64_t n) {
    // Written as a subtraction so that m_pos + n cannot overflow.
    if (n > static_cast<std::uint64_t>(m_size) - m_pos) return false;
    m_pos += n;
    return true;
}

std::vector<unsigned char> ReadHead(std::string const& path, std::size_t limit) {
    FileInput in(path);
    // At most `limit` bytes are read; a shorter file is returned whole.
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
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove(path_FromUtf8(path), ignored);
    }
};
// Its destructor runs at normal exit and removes the copy; an empty path means no copy was made.
StdinCopy g_stdin;

// A new file of a name of its own in the temporary folder.
OsFile CreateTemporary(std::string& path) {
    std::filesystem::path folder;
    try {
        folder = std::filesystem::temp_directory_path();
    } catch (std::filesystem::filesystem_error const&) {
        Fail("standard input", "cannot make a temporary copy: no temporary folder");
    }
    std::random_device entropy;
    // Up to 100 random names are tried. Only a clash with an existing name retries; any other
    // error stops the loop and fails.
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = path_ToUtf8(folder / path_FromUtf8("dstool-stdin-" + std::to_string(entropy())));
        bool exists = false;
        OsFile file = OsFile::CreateNew(path, exists);
        if (file.IsOpen()) return file;
        if (!exists) break;
    }
    Fail("standard input", "cannot make a temporary copy: " + SystemError());
}

}  // namespace

std::string ResolveInput(std::string const& argument) {
    if (argument != "-") return argument;
    // A second "-" reuses the first copy, since standard input can be read only once.
    if (!g_stdin.path.empty()) return g_stdin.path;
    std::string path;
    OsFile copy = CreateTemporary(path);
    // The path is recorded before copying starts, so the file is removed at exit even when the
    // copy fails partway.
    g_stdin.path = path;
    std::vector<unsigned char> buffer(1 << 16);
    for (;;) {
        std::int64_t const got = ReadStandardInput(buffer.data(), buffer.size());
        if (got < 0) Fail("standard input", "read error: " + SystemError());
        if (got == 0) break;
        if (!copy.Write(buffer.data(), static_cast<std::size_t>(got))) {
            Fail("standard input", "cannot keep a temporary copy: " + SystemError());
        }
    }
    if (!copy.Close()) Fail("standard input", "cannot keep a temporary copy: " + SystemError());
    return g_stdin.path;
}

std::string ShownName(std::string const& path) {
    if (!g_stdin.path.empty() && path == g_stdin.path) return "standard input";
    return path;
}

std::string ShownNames(std::string message) {
    if (g_stdin.path.empty()) return message;
    // Every occurrence of the temporary path in the message is replaced.
    for (std::size_t at = message.find(g_stdin.path); at != std::string::npos; at = message.find(g_stdin.path, at)) {
        message.replace(at, g_stdin.path.size(), "standard input");
    }
    return message;
}

}  // namespace dstool
