// The operating system's side of the tool: files read in place and written
// through a temporary, file identity, standard streams as bytes, the
// command line as UTF-8. Each function has one POSIX and one Windows body;
// the commands above never see the difference. Paths are UTF-8 everywhere
// (on Windows they are opened by their wide-character names).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dstool {

// Windows separates the parts of a path with backslashes: shown as they
// are, not escaped, or no path there could be read (or copied) from a message.
#if defined(_WIN32)
inline constexpr bool kBackslashSeparatesPaths = true;
#else
inline constexpr bool kBackslashSeparatesPaths = false;
#endif

// An open file of the system (a descriptor on POSIX, a handle on Windows),
// closed with the object.
class OsFile {
public:
    OsFile() = default;
    ~OsFile();
    OsFile(OsFile&& other) noexcept;
    OsFile& operator=(OsFile&& other) noexcept;
    OsFile(OsFile const&) = delete;
    OsFile& operator=(OsFile const&) = delete;

    // An existing file, for reading only (not open on failure: SystemError()
    // says why).
    static OsFile OpenForReading(std::string const& path);
    // A new file for writing, only visible to its owner until
    // GiveUsualPermissions(); not open when the name is taken (`exists` is
    // then true) or on another failure.
    static OsFile CreateNew(std::string const& path, bool& exists);

    bool IsOpen() const { return m_handle != -1; }
    // The file's length in bytes, or -1.
    std::int64_t Size() const;
    // Reads at `offset` without moving anything: the bytes read (0 at the
    // end), or -1 on failure.
    std::int64_t ReadAt(void* dst, std::size_t n, std::uint64_t offset) const;
    // Writes all `n` bytes after those written so far.
    bool Write(void const* src, std::size_t n);
    // The permissions of a file made the usual way (POSIX: 0666 less the
    // umask; Windows keeps the folder's).
    bool GiveUsualPermissions();
    // Flushes the file's data to the storage device.
    bool Flush();
    // Closes the file; false when closing reports a failure (a write that
    // was lost on the way).
    bool Close();

private:
    std::intptr_t m_handle = -1;
};

// The system's text for its last failure.
std::string SystemError();

// What a move does with a file already at its target.
enum class ePlacement {
    Replace,  // replaced in the same step
    NewOnly,  // left alone: the move fails ("file exists"), also when the file appears meanwhile
};

// Moves the file at `from` to `to` in one step and makes the move durable;
// false on failure (SystemError()).
bool MoveIntoPlace(std::string const& from, std::string const& to, ePlacement how = ePlacement::Replace);

// The identity of an existing file (device or volume, and the file's number
// there): two paths with equal identities name one file.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(FileIdentity const&) const = default;
};
std::optional<FileIdentity> IdentityOf(std::string const& path);

// A file's modification time in seconds since 1970-01-01 UTC.
std::optional<std::int64_t> ModificationTime(std::string const& path);

// Reads standard input as bytes: the count (0 at its end), or -1.
std::int64_t ReadStandardInput(void* dst, std::size_t n);

// Standard input, output and error carry bytes unchanged (no "\r" added
// before "\n" on Windows, and a console shows them as UTF-8).
void UseBinaryStandardStreams();

// A write past a file-size limit (`ulimit -f`) fails like any other write
// instead of killing the tool with SIGXFSZ, so the tool reports it and
// removes its unfinished files. (Windows has no such signal.)
void IgnoreFileSizeSignal();

// True when standard error is a terminal that shows the progress line's
// control sequences.
bool StandardErrorIsTerminal();

// The program's arguments as UTF-8 (Windows hands main() the ANSI code
// page's form; the wide-character command line has every name whole).
std::vector<std::string> Utf8Arguments(int argc, char** argv);

}  // namespace dstool
