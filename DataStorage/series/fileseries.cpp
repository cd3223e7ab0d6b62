#include "DataStorage/series/fileseries.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "DataStorage/series/errors.h"
#include "suite/constants.h"
#include "suite/exceptions.h"
#include "suite/paths.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#endif

using namespace dtsr_detail::errors;

// ---- dtsr_cFileSeriesBase ----------------------------------------------------

namespace {

// The header fields both layouts keep at the same place.
constexpr std::uint64_t kVersionField = 4;
constexpr std::uint64_t kTagTypeField = 10;
constexpr std::uint64_t kCountField = 14;

// What differs between the two layouts: the version, where W and T lie, the
// length of the fixed header, the width of N, W, T and of every table entry,
// and the largest offset such a field holds.
struct sLayoutFields {
    std::uint16_t version;
    std::uint64_t writeIndexField;
    std::uint64_t tableOffsetField;
    std::uint64_t headerSize;
    std::uint64_t fieldBytes;
    std::int64_t maxOffset;
};
constexpr sLayoutFields kClassicFields{dtsr_cFileSeriesBase::FormatVersion, 18, 22, 26, 4, kMaxField};
constexpr sLayoutFields kLargeFields{dtsr_cFileSeriesBase::LargeFormatVersion, 22, 30, 38, 8,
                                     std::numeric_limits<std::int64_t>::max()};
constexpr std::uint64_t kLongestHeader = 38;

constexpr sLayoutFields const& Fields(dtsr_eFileLayout layout) noexcept {
    return layout == dtsr_eFileLayout::Classic ? kClassicFields : kLargeFields;
}

// Writes a field of the layout's width (N, W, T or a table entry).
bstr_cBinary_ostream& WriteField(bstr_cBinary_ostream& out, std::int64_t value, dtsr_eFileLayout layout) {
    if (layout == dtsr_eFileLayout::Classic) return out.WriteValue(static_cast<std::int32_t>(value));
    return out.WriteValue(value);
}

bstr_cBinary_istream& ReadField(bstr_cBinary_istream& in, std::int64_t& value, dtsr_eFileLayout layout) {
    if (layout == dtsr_eFileLayout::Classic) {
        std::int32_t field = 0;
        in.ReadValue(field);
        value = field;
        return in;
    }
    return in.ReadValue(value);
}

// Tables go through a buffer of this many entries in the file's width.
constexpr std::size_t kTablePiece = 1 << 14;

void WriteTable(bstr_cBinary_ostream& out, std::vector<std::int64_t> const& table, dtsr_eFileLayout layout) {
    if (layout == dtsr_eFileLayout::Large) {
        out.WriteElements(table.data(), table.size(), sizeof(std::int64_t));
        return;
    }
    std::vector<std::int32_t> piece;
    for (std::size_t done = 0; done < table.size() && out.Good(); done += kTablePiece) {
        std::size_t const count = std::min(kTablePiece, table.size() - done);
        piece.assign(table.begin() + static_cast<std::ptrdiff_t>(done),
                     table.begin() + static_cast<std::ptrdiff_t>(done + count));
        out.WriteElements(piece.data(), count, sizeof(std::int32_t));
    }
}

// Writes `count` zero table entries of the layout's width at the output
// position, in pieces.
void WriteZeroEntries(bstr_cBinary_ostream& out, std::size_t count, dtsr_eFileLayout layout) {
    std::size_t const width = Fields(layout).fieldBytes;
    std::vector<unsigned char> const zeros(std::min<std::size_t>(count, kTablePiece) * width, 0);
    for (std::size_t done = 0; done < count && out.Good(); done += kTablePiece) {
        out.Write(zeros.data(), std::min(kTablePiece, count - done) * width);
    }
}

// What a file of `fileLength` bytes can back of the tables a header claims:
// both tables (an entry of each per element of the capacity) must lie
// within the file, and each written element takes at least a tag record
// after them. A header claiming more is damaged: nothing is sized from it.
struct sTableBounds {
    bool fit = false;               // the tables lie within the file
    std::int64_t dataStart = 0;     // where the tables end and the data begins
    std::int64_t maxWritten = 0;    // the most written elements the file can hold
};

sTableBounds BoundTables(std::int64_t tableOffset, std::int64_t capacity, dtsr_eFileLayout layout,
                         std::int64_t fileLength) {
    sTableBounds bounds;
    // (A capacity beyond an int, or tables starting past the end, never fit;
    // checked first, so that nothing below overflows.)
    if (capacity < 0 || capacity > std::numeric_limits<int>::max() || tableOffset < 0 || fileLength < 0 ||
        tableOffset > fileLength) {
        return bounds;
    }
    bounds.dataStart = tableOffset + 2 * static_cast<std::int64_t>(Fields(layout).fieldBytes) * capacity;
    bounds.fit = bounds.dataStart <= fileLength;
    std::int64_t const shortestTag = dtsr_cDataTag::RecordLength(obty_DataTagType, layout);
    if (bounds.fit) bounds.maxWritten = std::min(capacity, (fileLength - bounds.dataStart) / shortestTag);
    return bounds;
}

void ReadTable(bstr_cBinary_istream& in, std::vector<std::int64_t>& table, dtsr_eFileLayout layout) {
    // In pieces, although the caller has checked that the file holds the
    // whole table.
    std::vector<std::int32_t> piece;
    for (std::size_t done = 0; done < table.size() && in.Good(); done += kTablePiece) {
        std::size_t const count = std::min(kTablePiece, table.size() - done);
        if (layout == dtsr_eFileLayout::Large) {
            in.ReadElements(table.data() + done, count, sizeof(std::int64_t));
        } else {
            piece.resize(count);
            in.ReadElements(piece.data(), count, sizeof(std::int32_t));
            std::copy(piece.begin(), piece.end(), table.begin() + static_cast<std::ptrdiff_t>(done));
        }
    }
}

// The refusal of an offset past the classic layout's 2 GiB, with the way out.
[[noreturn]] void ThrowBeyond2GiB(int line, str_cString const& path, bool creating) {
    str_cString message = str_cString("Offset beyond 2 GiB in series file ") + path + ".";
    if (creating) {
        message += " A series in the large layout has no such limit (dstool import --large).";
    } else {
        message += str_cString(" The large layout has no such limit: dstool convert ") + path +
                   " NEW --large copies the series into it.";
    }
    Throw(line, message);
}

// The path of an existing file; opening a missing one would create it.
str_cString const& ExistingFile(str_cString const& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path_FromUtf8(path.StdString()), error)) {
        ThrowForPath(lnOpenOpen, "Can't open series file ", path);
    }
    return path;
}

[[noreturn]] void ThrowExists(str_cString const& path) {
    throw dtsr_cSeriesFileExists(kSource, lnCreateExists, str_cString("Series file ") + path + " exists.");
}

[[noreturn]] void ThrowLocked(int line, str_cString const& path) {
    throw dtsr_cSeriesFileLocked(kSource, line,
                                 str_cString("Series file ") + path + " is being written by another process.");
}

// ---- the operating system's side: writer locks, file identity, folders ----

// Takes the writer lock of an open file without waiting: false when another
// open file description holds it. The lock belongs to the open file and goes
// with it when the file is closed or renamed.
bool TryLockForWriting(int fd) {
#ifdef _WIN32
    // A lock far beyond any data: Windows locks are mandatory, and readers
    // must never be blocked by a writer.
    HANDLE const handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED where{};
    where.Offset = 0;
    where.OffsetHigh = 0x7FFFFFF0u;
    return ::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where) != 0;
#else
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EINTR) return false;
    }
#endif
}

// Gives the writer lock back. On POSIX systems the lock belongs to the open
// file description, which a forked child shares: it is given back
// explicitly, so that a child's copy of the descriptor never keeps it. (On
// Windows, where there is no fork, closing the handle gives it back.)
void UnlockForWriting(int fd) {
#ifdef _WIN32
    (void)fd;
#else
    while (::flock(fd, LOCK_UN) != 0 && errno == EINTR) {
    }
#endif
}

// True when the open file is still the one found at `path` (it may have been
// replaced by a new series between opening and locking).
bool StillAtPath(int fd, std::string const& path) {
#ifdef _WIN32
    // The volume and the file's number there, of the open file and of the
    // file the path names now.
    HANDLE const open = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    std::wstring const name = path_FromUtf8(path).wstring();
    if (open == INVALID_HANDLE_VALUE || name.empty()) return false;
    HANDLE const named = ::CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    bool const known = ::GetFileInformationByHandle(open, &a) && ::GetFileInformationByHandle(named, &b);
    ::CloseHandle(named);
    return known && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
#else
    struct stat open {};
    struct stat named {};
    if (::fstat(fd, &open) != 0 || ::stat(path.c_str(), &named) != 0) return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
#endif
}

// How a new file's name was taken.
enum class ePlacement { Placed, NameTaken, NoLink, Failed };

// Gives the finished new file at `temporary` the name `target` if that name
// is still free (another creation may have taken it meanwhile). NoLink: the
// file system cannot tell without a hard link, which it does not offer (the
// caller then renames, replacing).
ePlacement PlaceAsNew(std::filesystem::path const& temporary, std::filesystem::path const& target) {
#ifdef _WIN32
    // A rename that never replaces; the open file keeps its handle and lock.
    if (::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) return ePlacement::Placed;
    DWORD const code = ::GetLastError();
    return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? ePlacement::NameTaken : ePlacement::Failed;
#else
    // rename() always replaces: a second name is made (which fails when the
    // name is taken), then the temporary one removed.
    std::error_code error;
    std::filesystem::create_hard_link(temporary, target, error);
    if (error == std::errc::file_exists) return ePlacement::NameTaken;
    if (error) return ePlacement::NoLink;
    std::filesystem::remove(temporary, error);
    return ePlacement::Placed;
#endif
}

#ifdef _WIN32
// The rename record that carries flags, and its class, of Windows 10 (the
// compiler's headers offer them to no target version).
struct sRenameInfoEx {
    DWORD flags;
    HANDLE rootDirectory;
    DWORD fileNameLength;
    WCHAR fileName[1];
};
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
#endif

// Moves the new file at `temporary` over the file at `target` in one step.
// `previous`, the replaced file held open (and locked) meanwhile, may be
// closed first where the system cannot replace an open file.
void ReplaceWith(std::filesystem::path const& temporary, std::filesystem::path const& target,
                 std::unique_ptr<bstr_cBinary_fstream>& previous, std::error_code& error) {
    error.clear();
#ifdef _WIN32
    // A rename with POSIX semantics (Windows 10 and later) replaces a file
    // that is open, so the replaced file stays locked until the new one is in
    // place.
    std::wstring const name = target.filename().wstring();  // the same folder
    HANDLE const source = ::CreateFileW(temporary.c_str(), DELETE | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source != INVALID_HANDLE_VALUE) {
        std::vector<unsigned char> buffer(sizeof(sRenameInfoEx) + name.size() * sizeof(wchar_t));
        auto* info = reinterpret_cast<sRenameInfoEx*>(buffer.data());
        info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
        info->rootDirectory = nullptr;
        info->fileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
        std::memcpy(buffer.data() + offsetof(sRenameInfoEx, fileName), name.data(), name.size() * sizeof(wchar_t));
        bool const renamed = ::SetFileInformationByHandle(source, kFileRenameInfoEx, info,
                                                          static_cast<DWORD>(buffer.size())) != 0;
        ::CloseHandle(source);
        if (renamed) return;
    }
    // Elsewhere (older systems, Wine) an open file is never replaced: the
    // replaced file is closed first, and the rename fails (changing nothing)
    // if another process has opened it meanwhile.
    previous.reset();
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    }
#else
    (void)previous;
    std::filesystem::rename(temporary, target, error);
#endif
}

// Flushes a folder's entries (a renamed file's new name) to the device.
bool SyncFolder(std::filesystem::path const& file) {
#ifdef _WIN32
    (void)file;
    return true;
#else
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    int const fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool const done = ::fsync(fd) == 0;
    ::close(fd);
    return done;
#endif
}

int ProcessId() {
#ifdef _WIN32
    return ::_getpid();
#else
    return static_cast<int>(::getpid());
#endif
}

// A name beside `target`, in the same folder, that no other creation uses.
std::filesystem::path TemporaryBeside(std::filesystem::path const& target) {
    static std::atomic<unsigned int> counter{0};
    auto const ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string name = "." + path_ToUtf8(target.filename()) + ".part-" + std::to_string(ProcessId()) + "-" +
                       std::to_string(counter.fetch_add(1)) + "-" + std::to_string(ticks & 0xFFFFFF);
    return target.parent_path() / path_FromUtf8(name);
}

// The path a new series is written to: a symbolic link is followed, so
// that the file it names is replaced rather than the link.
std::filesystem::path CreationTarget(str_cString const& path) {
    std::filesystem::path target = path_FromUtf8(path.StdString());
    std::error_code error;
    if (std::filesystem::is_symlink(target, error)) {
        std::filesystem::path resolved = std::filesystem::weakly_canonical(target, error);
        if (!error) target = resolved;
    }
    return target;
}

// The header of a series file as read in one piece, its fields widened to
// 64 bits in the classic layout.
struct sHeader {
    std::uint16_t marker = 0;
    std::uint16_t identifier = 0;
    std::uint16_t version = 0;
    std::uint32_t dataType = 0;
    std::uint32_t tagType = 0;
    std::int64_t count = 0;
    std::int64_t writeIndex = 0;
    std::int64_t tableOffset = 0;
    bool operator==(sHeader const&) const = default;

    bool bKnownVersion() const noexcept {
        return version == dtsr_cFileSeriesBase::FormatVersion || version == dtsr_cFileSeriesBase::LargeFormatVersion;
    }
    dtsr_eFileLayout Layout() const noexcept {
        return version == dtsr_cFileSeriesBase::LargeFormatVersion ? dtsr_eFileLayout::Large
                                                                   : dtsr_eFileLayout::Classic;
    }
};

// False when the file is shorter than its layout's header (an unknown
// version counts as the classic layout's length, and is refused by
// CheckIdentity).
bool ReadHeader(bstr_cBinary_istream& in, sHeader& header) {
    unsigned char raw[kLongestHeader] = {};
    in.Clear();
    std::int64_t const available = in.Seek(0).Remaining();
    std::size_t const length =
        std::min(sizeof raw, static_cast<std::size_t>(std::clamp<std::int64_t>(available, 0, sizeof raw)));
    if (length < kClassicFields.headerSize || !in.Read(raw, length).Good()) return false;
    bstr_cMemory_istream s(raw, sizeof raw);
    s.ReadValue(header.marker).ReadValue(header.identifier).ReadValue(header.version);
    dtsr_eFileLayout const layout = header.Layout();
    s.ReadValue(header.dataType).ReadValue(header.tagType);
    ReadField(s, header.count, layout);
    ReadField(s, header.writeIndex, layout);
    ReadField(s, header.tableOffset, layout);
    return s.Good() && length >= Fields(layout).headerSize;
}

// A file of another kind, version or data type is refused as such.
void CheckIdentity(sHeader const& header, unsigned int dataType, str_cString const& path) {
    if (header.marker != flfm_LittleEndian || header.identifier != flfm_DataSeriesID || !header.bKnownVersion()) {
        ThrowForPath(lnOpenFormat, "Invalid format for ", path);
    }
    if (header.dataType != dataType) ThrowForPath(lnOpenDataType, "Invalid data type for ", path);
}

}  // namespace

dtsr_cSeriesFileLocked::~dtsr_cSeriesFileLocked() = default;
dtsr_cSeriesFileExists::~dtsr_cSeriesFileExists() = default;

namespace {
constinit std::atomic<dtsr_tReadRetryHook> readRetryHook{nullptr};
}  // namespace

void dtsr_SetReadRetryHook(dtsr_tReadRetryHook hook) noexcept { readRetryHook.store(hook); }

dtsr_cFileSeriesBase::dtsr_cFileSeriesBase(str_cString const& path, dtsr_cDimensionArray const& dims,
                                           unsigned int dataType)
    : dtsr_cFileSeriesBase(path, dims, dataType, dtsr_eFileLayout::Classic) {}

dtsr_cFileSeriesBase::dtsr_cFileSeriesBase(str_cString const& path, dtsr_cDimensionArray const& dims,
                                           unsigned int dataType, dtsr_eFileLayout layout, dtsr_eCreation creation)
    : m_path(path), m_layout(layout), m_created(true) {
    if (layout != dtsr_eFileLayout::Classic && layout != dtsr_eFileLayout::Large) {
        Throw(lnCreateLayout, "Unknown series file layout.");
    }
    sLayoutFields const& fields = Fields(layout);
    int const count = dims.TotalNumberIndices();
    if (count < 0) arr_SizeError();

    // Header and dimensions, with the table offset filled in once known.
    bstr_cMemory_ostream head;
    head.WriteValue(flfm_LittleEndian).WriteValue(flfm_DataSeriesID).WriteValue(fields.version);
    head.WriteValue<std::uint32_t>(dataType).WriteValue<std::uint32_t>(0);
    WriteField(head, count, layout);
    WriteField(head, 0, layout);
    WriteField(head, 0, layout);
    try {
        dims.Write(head);  // refuses, before anything is written, what no reader would read back
    } catch (expt_cUserException const& e) {
        Throw(lnWriteDimension, path + ": " + e.Message());
    }
    std::int64_t const tableOffset = head.Position();
    std::int64_t const dataStart =
        tableOffset + 2 * static_cast<std::int64_t>(fields.fieldBytes) * static_cast<std::int64_t>(count);
    if (dataStart > fields.maxOffset) ThrowBeyond2GiB(lnCreateTooLarge, path, true);
    head.Seek(fields.tableOffsetField);
    WriteField(head, tableOffset, layout);

    // Only a regular file (or nothing) is replaced by a series.
    namespace fs = std::filesystem;
    fs::path const target = CreationTarget(path);
    std::error_code error;
    fs::file_status const status = fs::status(target, error);
    bool const exists = fs::exists(status);
    bool const newOnly = creation == dtsr_eCreation::NewOnly;
    if (exists && newOnly) ThrowExists(path);
    if (exists && !fs::is_regular_file(status)) ThrowForPath(lnCreateOpen, "Can't open series file ", path);

    // A file that may not be written, or that is being written, is left
    // alone; the writer lock of the file replaced is held from here until
    // the new file has taken its place.
    std::unique_ptr<bstr_cBinary_fstream> previous;
    if (exists) {
        previous = std::make_unique<bstr_cBinary_fstream>(str_cString(path_ToUtf8(target)));
        if (!previous->Good()) ThrowForPath(lnCreateOpen, "Can't open series file ", path);
        if (!TryLockForWriting(previous->Descriptor())) ThrowLocked(lnCreateLocked, path);
    }

    // The new file under a name of its own, locked before anything is in it.
    fs::path temporary;
    for (int attempt = 0; attempt < 100 && !m_file; ++attempt) {
        temporary = TemporaryBeside(target);
        auto file = std::make_unique<bstr_cBinary_fstream>(str_cString(path_ToUtf8(temporary)), bstr_eFileMode::CreateNew);
        if (file->IsOpen()) {
            m_file = std::move(file);
        } else if (file->OpenError() != EEXIST) {
            break;
        }
    }
    if (!m_file) ThrowForPath(lnCreateOpen, "Can't open series file ", path);
    struct cRemoveUnlessPlaced {
        fs::path path;
        bool placed = false;
        ~cRemoveUnlessPlaced() {
            std::error_code ignored;
            if (!placed) fs::remove(path, ignored);
        }
    } temporaryFile{temporary};
    if (!TryLockForWriting(m_file->Descriptor())) ThrowForPath(lnCreateOpen, "Can't open series file ", path);

    m_owner = ProcessId();
    m_tableOffset = tableOffset;
    m_capacity = count;
    if (count > 0) m_dataOffsets.assign(1, dataStart);

    // Header and dimensions, then zeroed tables up to the start of the data,
    // then the first data offset.
    bstr_cBinary_ostream& out = m_file->Out();
    out.Seek(0).Write(head.Bytes().data(), head.Bytes().size());
    out.SetLength(static_cast<std::uint64_t>(dataStart));
    if (count > 0) WriteField(out.Seek(static_cast<std::uint64_t>(tableOffset)), dataStart, layout);
    if (!m_file->Good() || m_file->Length() != dataStart) ThrowForPath(lnCreateWrite, "Can't write to series file ", path);

    // Into place: a new name is taken only if it is still free (another
    // creation may have got there first); an existing file is replaced.
    ePlacement placement = ePlacement::NoLink;
    if (!exists) {
        placement = PlaceAsNew(temporary, target);
        if (placement == ePlacement::NameTaken) {
            if (newOnly) ThrowExists(path);
            ThrowLocked(lnCreateLocked, path);
        }
        if (placement == ePlacement::Failed) ThrowForPath(lnCreatePlace, "Can't write to series file ", path);
    }
    // A file system without hard links cannot take a name only while it is
    // free: there the check and the rename are two steps.
    if (placement == ePlacement::NoLink && newOnly && fs::exists(fs::symlink_status(target, error))) ThrowExists(path);
    if (placement != ePlacement::Placed) {
        // The new file keeps the permissions of the one it replaces.
        fs::permissions(temporary, status.permissions(), error);
        ReplaceWith(temporary, target, previous, error);
        if (error) ThrowForPath(lnCreatePlace, "Can't write to series file ", path);
    }
    temporaryFile.placed = true;
}

dtsr_cFileSeriesBase::dtsr_cFileSeriesBase(str_cString const& path, unsigned int dataType)
    : dtsr_cFileSeriesBase(path, dataType, dtsr_eOpenMode::ReadWrite) {}

dtsr_cFileSeriesBase::dtsr_cFileSeriesBase(str_cString const& path, unsigned int dataType, dtsr_eOpenMode mode)
    : m_path(ExistingFile(path)), m_created(false), m_mode(mode) {
    if (mode == dtsr_eOpenMode::ReadWrite) {
        OpenForWriting(dataType);
    } else {
        m_file = std::make_unique<bstr_cBinary_fstream>(path, bstr_eFileMode::ReadOnly);
        if (!m_file->IsOpen()) ThrowForPath(lnOpenOpen, "Can't open series file ", path);
    }
    ReadBookkeeping(dataType);
}

void dtsr_cFileSeriesBase::OpenForWriting(unsigned int dataType) {
    // The file found at the path may be replaced by a new series between
    // opening and locking; then the new one is opened.
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_file = std::make_unique<bstr_cBinary_fstream>(m_path);
        if (!m_file->Good()) ThrowForPath(lnOpenOpen, "Can't open series file ", m_path);
        if (!TryLockForWriting(m_file->Descriptor())) {
            sHeader header;
            if (ReadHeader(m_file->In(), header)) CheckIdentity(header, dataType, m_path);
            ThrowLocked(lnOpenLocked, m_path);
        }
        m_owner = ProcessId();
        if (StillAtPath(m_file->Descriptor(), m_path.StdString())) return;
        UnlockForWriting(m_file->Descriptor());
        ExistingFile(m_path);
    }
    ThrowForPath(lnOpenOpen, "Can't open series file ", m_path);
}

// Reads header and tables and checks them against the file. A writer may be
// appending meanwhile (in the read-only modes): it writes each element, its
// tag and its table entries before it raises the header's count, so every
// element below the count read first is complete. A check that fails is
// repeated while the header changes under the reader (an append or a reset
// in progress); a file that fails with a steady header is damaged.
void dtsr_cFileSeriesBase::ReadBookkeeping(unsigned int dataType) {
    bool const salvage = m_mode == dtsr_eOpenMode::Salvage;
    bstr_cBinary_istream& in = m_file->In();
    sHeader header;
    int steadyFailures = 0;
    for (int attempt = 0;; ++attempt) {
        bool const headerRead = ReadHeader(in, header);
        if (headerRead) {
            CheckIdentity(header, dataType, m_path);
        }
        dtsr_eFileLayout const layout = header.Layout();
        sLayoutFields const& fields = Fields(layout);
        // Nothing is sized from the header before it is checked against the
        // file: only the entries of the written elements are read, and only
        // as many as the file's length can back. (N is an int in memory
        // whatever its width on disk.)
        std::int64_t const count = header.count;
        sTableBounds const bounds = BoundTables(header.tableOffset, count, layout, m_file->Length());
        std::int64_t const dataStart = bounds.dataStart;
        bool valid =
            headerRead && header.tableOffset >= static_cast<std::int64_t>(fields.headerSize) + 4 && bounds.fit;
        // Salvage looks at no more elements than the file can hold, and
        // counts the rest the header claims as lost.
        std::int64_t const claimed =
            salvage ? std::clamp<std::int64_t>(header.writeIndex, 0, std::max<std::int64_t>(count, 0))
                    : header.writeIndex;
        std::int64_t writeIndex = claimed;
        if (salvage) {
            writeIndex = std::min<std::int64_t>(claimed, bounds.maxWritten);
        } else if (writeIndex < 0 || writeIndex > bounds.maxWritten) {
            valid = false;
        }
        if (valid) {
            m_dataOffsets.assign(static_cast<std::size_t>(std::min<std::int64_t>(writeIndex + 1, count)), 0);
            m_tagOffsets.assign(static_cast<std::size_t>(writeIndex), 0);
            in.Clear();
            in.Seek(static_cast<std::uint64_t>(header.tableOffset));
            ReadTable(in, m_dataOffsets, layout);
            in.Seek(static_cast<std::uint64_t>(header.tableOffset + static_cast<std::int64_t>(fields.fieldBytes) * count));
            ReadTable(in, m_tagOffsets, layout);
            valid = in.Good();
        }
        // The length is taken after the tables: every element they count
        // lies within it. (In 64 bits: the file may be longer than a 32-bit
        // long can say.)
        std::int64_t const fileEnd = m_file->Length();
        std::int64_t kept = 0;
        std::int64_t previousEnd = dataStart;
        unsigned int tagType = header.tagType;
        if (valid) {
            // Every written element must lie in the data area, in order, each
            // with room for its tag record.
            for (; kept < writeIndex; ++kept) {
                std::int64_t const data = m_dataOffsets[static_cast<std::size_t>(kept)];
                std::int64_t const tag = m_tagOffsets[static_cast<std::size_t>(kept)];
                std::int64_t length = dtsr_cDataTag::RecordLength(obty_DataTagType, layout);
                if (salvage && tag >= data && tag >= 0 && tag <= fileEnd - 4) {
                    // The record's own type number tells its length.
                    std::uint32_t stored = 0;
                    in.Clear();
                    in.Seek(static_cast<std::uint64_t>(tag)).ReadValue(stored);
                    if (tagType == 0) tagType = stored;
                    length = in.Good() && stored == tagType ? dtsr_cDataTag::RecordLength(stored, layout) : 0;
                    if (length == 0) break;
                }
                if (data < previousEnd || tag < data || tag > fileEnd - length) break;
                previousEnd = tag + length;
            }
            if (kept < writeIndex && !salvage) valid = false;
        }
        if (valid && kept < count) {
            std::int64_t const next = m_dataOffsets[static_cast<std::size_t>(kept)];
            if (salvage) {
                m_dataOffsets[static_cast<std::size_t>(kept)] = previousEnd;
            } else if (next < previousEnd || next > fileEnd) {
                valid = false;
            }
        }
        if (valid) {
            // Entries beyond the written elements may be left over from an
            // append that did not complete, or be in the making: they mean
            // nothing.
            m_dataOffsets.resize(static_cast<std::size_t>(std::min<std::int64_t>(kept + 1, count)));
            m_tagOffsets.resize(static_cast<std::size_t>(kept));
            m_capacity = static_cast<int>(count);
            m_layout = layout;
            m_tableOffset = header.tableOffset;
            m_writeIndex = static_cast<int>(kept);
            m_tagType = kept > 0 || header.tagType != 0 ? tagType : 0;
            m_lost = static_cast<int>(claimed - kept);
            return;
        }
        // Refused. If the header moved meanwhile, a writer is at work: read
        // again. A steady header may still hide a writer that emptied the
        // series and refilled it to the same count, so that too is read
        // again, a few times, before the file counts as damaged.
        if (dtsr_tReadRetryHook const hook = readRetryHook.load()) hook(m_path, attempt);
        sHeader again;
        bool const moved = ReadHeader(in, again) && (!headerRead || !(again == header));
        if (!moved) ++steadyFailures;
        if (m_mode == dtsr_eOpenMode::ReadWrite || steadyFailures > 3 || attempt >= 1000) {
            m_dataOffsets.clear();
            m_tagOffsets.clear();
            ThrowForPath(lnOpenRead, "Can't read series file ", m_path);
        }
        if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

dtsr_cFileSeriesBase::~dtsr_cFileSeriesBase() {
    // Only the writer's own process gives the lock back: in a forked child,
    // whose descriptor shares the parent's lock, closing leaves it alone.
    if (m_file && m_mode == dtsr_eOpenMode::ReadWrite && m_owner == ProcessId()) UnlockForWriting(m_file->Descriptor());
}

void dtsr_cFileSeriesBase::Fail(char const* message, int line) const { ThrowForPath(line, message, m_path); }

void dtsr_cFileSeriesBase::RequireWritable() const {
    if (bReadOnly()) Fail("Can't write to read-only series file ", lnReadOnly);
    if (m_owner != ProcessId()) {
        Throw(lnForkedWriter, str_cString("Series file ") + m_path + " was opened for writing by process " +
                                  std::to_string(m_owner).c_str() + "; a forked process can't write to it.");
    }
}

void dtsr_cFileSeriesBase::DropElementsFrom(int index) {
    if (index < 0 || index > m_writeIndex) arr_IndexError();
    if (index == m_writeIndex) return;
    m_dataOffsets.resize(static_cast<std::size_t>(index) + 1);
    m_tagOffsets.resize(static_cast<std::size_t>(index));
    m_lost += m_writeIndex - index;
    m_writeIndex = index;
}

void dtsr_cFileSeriesBase::SetSync(bool sync) {
    if (sync) {
        RequireWritable();
        if (!m_file->Sync() || (m_created && !SyncFolder(path_FromUtf8(m_path.StdString())))) {
            Fail("Can't write to series file ", lnAppendSync);
        }
    }
    m_sync = sync;
}

dtsr_cDataTag* dtsr_cFileSeriesBase::pSampleTag() const { return m_sample ? m_sample->pCopy() : nullptr; }

std::int64_t dtsr_cFileSeriesBase::DataOffset(int index) const {
    if (index < 0 || index >= Size()) arr_IndexError();
    auto const k = static_cast<std::size_t>(index);
    return k < m_dataOffsets.size() ? m_dataOffsets[k] : 0;
}

std::int64_t dtsr_cFileSeriesBase::TagOffset(int index) const {
    if (index < 0 || index >= Size()) arr_IndexError();
    auto const k = static_cast<std::size_t>(index);
    return k < m_tagOffsets.size() ? m_tagOffsets[k] : 0;
}

void dtsr_cFileSeriesBase::ReadDimensionArray(dtsr_cDimensionArray& dims) {
    bstr_cBinary_istream& in = m_file->In();
    in.Clear();
    std::uint64_t const headerSize = Fields(m_layout).headerSize;
    in.Seek(headerSize);
    // The dimensions end where the tables begin.
    bstr_cLimited_istream view(in, static_cast<std::uint64_t>(m_tableOffset) - headerSize);
    dtsr_cDimensionArray read(0);
    read.Read(view);
    if (!view.Good()) Fail("Can't read series file ", lnReadDimensions);
    dims = read;
}

void dtsr_cFileSeriesBase::UpdatePointers() {
    bstr_cBinary_ostream& out = m_file->Out();
    WriteField(out.Seek(Fields(m_layout).writeIndexField), m_writeIndex, m_layout);
    out.Seek(static_cast<std::uint64_t>(m_tableOffset));
    out.Seek(EntryAt(0, false));
    WriteTable(out, m_dataOffsets, m_layout);
    out.Seek(EntryAt(0, true));
    WriteTable(out, m_tagOffsets, m_layout);
}

std::uint64_t dtsr_cFileSeriesBase::EntryAt(int index, bool tagTable) const noexcept {
    std::uint64_t const entry = static_cast<std::uint64_t>(index) + (tagTable ? static_cast<std::uint64_t>(Size()) : 0);
    return static_cast<std::uint64_t>(m_tableOffset) + Fields(m_layout).fieldBytes * entry;
}

void dtsr_cFileSeriesBase::ResetWriteIndex() {
    RequireWritable();
    bstr_cBinary_ostream& out = m_file->Out();
    out.Clear();
    // W = 0 goes to disk first: the file is valid at every step after it.
    WriteField(out.Seek(Fields(m_layout).writeIndexField), 0, m_layout);
    std::int64_t const dataStart = static_cast<std::int64_t>(EntryAt(Size(), true));
    out.SetLength(static_cast<std::uint64_t>(dataStart));
    if (!out.Good()) {
        out.Clear();
        Fail("Can't write to series file ", lnResetWrite);
    }
    // The entries that were in use (with the one an append cut short may
    // have left after them) go back to 0, except data offset 0, which keeps
    // pointing at the start of the data; the rest already are 0.
    auto const used = [&](std::size_t held) { return std::min<std::size_t>(held + 1, static_cast<std::size_t>(Size())); };
    std::size_t const dataUsed = used(m_dataOffsets.size());
    std::size_t const tagsUsed = used(m_tagOffsets.size());
    m_writeIndex = 0;
    m_tagOffsets.clear();
    m_dataOffsets.clear();
    if (Size() > 0) m_dataOffsets.push_back(dataStart);
    out.Seek(EntryAt(0, false));
    WriteTable(out, m_dataOffsets, m_layout);
    WriteZeroEntries(out, dataUsed - m_dataOffsets.size(), m_layout);
    out.Seek(EntryAt(0, true));
    WriteZeroEntries(out, tagsUsed, m_layout);
    if (!out.Good() || (m_sync && !m_file->Sync())) {
        out.Clear();
        Fail("Can't write to series file ", lnResetWrite);
    }
}

void dtsr_cFileSeriesBase::GetTag(int index, dtsr_cDataTag& tag) const {
    if (index < 0 || index >= m_writeIndex) arr_IndexError();
    if (m_tagType != 0 && tag.TagTypeID() != m_tagType) Throw(lnInvalidTagType, "Invalid TagTypeID.");
    bstr_cBinary_istream& in = m_file->In();
    in.Clear();
    in.Seek(static_cast<std::uint64_t>(m_tagOffsets[static_cast<std::size_t>(index)]));
    // The classic record through the tag's own Read, as before the large
    // layout existed.
    if (m_layout == dtsr_eFileLayout::Classic) {
        tag.Read(in);
    } else {
        tag.ReadRecord(in, m_layout);
    }
    if (!in.Good()) Throw(lnReadTag, "Can't read tag.");
    if (!m_sample) m_sample.reset(tag.pCopy());
}

void dtsr_cFileSeriesBase::SetNewestTag(dtsr_cDataTag const& tag) {
    RequireWritable();
    bstr_cBinary_ostream& out = m_file->Out();
    if (!out.Good()) {
        // The element's data did not reach the file.
        out.Clear();
        Fail("Can't write to series file ", lnAppendWrite);
    }
    int const k = m_writeIndex;
    if (k >= Size()) arr_IndexError();
    if (m_tagType != 0 && tag.TagTypeID() != m_tagType) Throw(lnFileTagClass, "Invalid TagTypeID.");
    std::int64_t const position = out.Position();
    if (position < m_dataOffsets[static_cast<std::size_t>(k)]) arr_IndexError();

    // Everything that could be refused is settled before the file is touched.
    bstr_cMemory_ostream record;
    if (m_layout == dtsr_eFileLayout::Classic) {
        tag.Write(record);
    } else {
        tag.WriteRecord(record, m_layout);
    }
    std::int64_t const end = position + static_cast<std::int64_t>(record.Bytes().size());
    if (end > Fields(m_layout).maxOffset || end < position) ThrowBeyond2GiB(lnAppendTooLarge, m_path, false);
    std::unique_ptr<dtsr_cDataTag> sample(m_sample ? nullptr : tag.pCopy());
    unsigned int const tagType = tag.TagTypeID();
    m_tagOffsets.reserve(static_cast<std::size_t>(k) + 1);
    m_dataOffsets.reserve(static_cast<std::size_t>(k) + 2);

    // The tag record, the header's tag type (once), the two table entries,
    // and last W, which makes the element part of the series.
    out.Seek(static_cast<std::uint64_t>(position)).Write(record.Bytes().data(), record.Bytes().size());
    if (m_tagType == 0) out.Seek(kTagTypeField).WriteValue<std::uint32_t>(tagType);
    if (k + 1 < Size()) WriteField(out.Seek(EntryAt(k + 1, false)), end, m_layout);
    WriteField(out.Seek(EntryAt(k, true)), position, m_layout);
    if (!out.Good()) {
        out.Clear();
        Fail("Can't write to series file ", lnAppendWrite);
    }
    // Durable appends: the element is on the device before the count that
    // makes it part of the series, and the count before the append returns.
    if (m_sync && !m_file->Sync()) Fail("Can't write to series file ", lnAppendSync);
    std::uint64_t const writeIndexField = Fields(m_layout).writeIndexField;
    WriteField(out.Seek(writeIndexField), k + 1, m_layout);
    if (!out.Good() || (m_sync && !m_file->Sync())) {
        // The count goes back: the caller is told the element is not stored.
        out.Clear();
        WriteField(out.Seek(writeIndexField), k, m_layout);
        out.Clear();
        Fail("Can't write to series file ", lnAppendWrite);
    }

    m_tagOffsets.push_back(position);
    if (k + 1 < Size()) m_dataOffsets.push_back(end);
    m_writeIndex = k + 1;
    m_tagType = tagType;
    if (sample) m_sample = std::move(sample);
}

// ---- reading many elements at once ----------------------------------------------

namespace {

// A bulk read goes in runs of adjacent elements of about this many bytes
// (at least one element): large enough that the system's per-call costs
// vanish. The system's own read-ahead streams a cold file in as the runs
// follow one another (telling it beforehand that the whole range will be
// read, POSIX_FADV_WILLNEED, measured slower: that call itself waits while
// it queues every read).
constexpr std::int64_t kRunBytes = std::int64_t{4} << 20;

// Where one piece of a run goes.
struct sPiece {
    void* to;
    std::size_t bytes;
};

#if !defined(_WIN32)
// The most pieces one scattered read takes (the system's limit).
#ifdef IOV_MAX
constexpr std::size_t kMaxPieces = IOV_MAX;
#else
constexpr std::size_t kMaxPieces = 16;
#endif
#else
constexpr std::size_t kMaxPieces = 1024;
#endif

// Elements whose values are shorter than this go through one buffer per run
// (and then to their places), longer ones straight from the system into
// their places. Where the system has no scattered read, every run goes
// through the buffer.
constexpr std::size_t kScatterFrom = 1024;

// Reads the run of `total` bytes at `offset` into its pieces; the number of
// bytes read (short at the end of the file or on an error).
std::size_t ReadPieces(bstr_cBinary_fstream& file, std::int64_t offset, std::vector<sPiece> const& pieces,
                       std::size_t total, bool scatter) {
#if !defined(_WIN32)
    if (scatter) {
        std::vector<iovec> io(pieces.size());
        for (std::size_t k = 0; k < pieces.size(); ++k) io[k] = iovec{pieces[k].to, pieces[k].bytes};
        std::size_t done = 0;
        std::size_t next = 0;  // the first piece not read whole
        while (done < total) {
            ssize_t const got = ::preadv(file.Descriptor(), io.data() + next, static_cast<int>(io.size() - next),
                                         static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
            // Past the pieces read whole, and into the one read in part.
            for (std::size_t left = static_cast<std::size_t>(got); left > 0;) {
                std::size_t const take = std::min(left, io[next].iov_len);
                io[next].iov_base = static_cast<unsigned char*>(io[next].iov_base) + take;
                io[next].iov_len -= take;
                left -= take;
                if (io[next].iov_len == 0) ++next;
            }
        }
        return done;
    }
#else
    (void)scatter;
#endif
    // Through one buffer per thread, kept between calls (a run is at most
    // kRunBytes or one element).
    thread_local std::vector<unsigned char> buffer;
    buffer.resize(total);
    bstr_cBinary_istream& in = file.In();
    in.Clear();
    if (!in.Seek(static_cast<std::uint64_t>(offset)).Read(buffer.data(), total).Good()) {
        in.Clear();
        return 0;
    }
    unsigned char const* from = buffer.data();
    for (sPiece const& piece : pieces) {
        std::memcpy(piece.to, from, piece.bytes);
        from += piece.bytes;
    }
    if (buffer.capacity() > static_cast<std::size_t>(kRunBytes)) std::vector<unsigned char>().swap(buffer);
    return total;
}

}  // namespace

int dtsr_cFileSeriesBase::ReadExtents(int first, int last, std::size_t headBytes, std::size_t valueBytes,
                                      unsigned char* heads, unsigned char* values, std::int64_t* times) const {
    if (first < 0 || last < first || last > m_writeIndex) arr_IndexError();
    auto const tagBytes = static_cast<std::size_t>(dtsr_cDataTag::RecordLength(m_tagType, m_layout));
    std::int64_t const extent = static_cast<std::int64_t>(headBytes + valueBytes);
    if (tagBytes == 0 || extent < 0 || static_cast<std::size_t>(extent) < headBytes) return 0;
    // Nothing past the file's end is asked for: a file cut since it was
    // opened ends the read before the first element it no longer holds.
    std::int64_t const fileEnd = m_file->Length();
    bool const scatter = valueBytes >= kScatterFrom;
    // A run is read in pieces: the first element's head, then each
    // element's values and the bytes between them and the next element's
    // values (its tag record and the next head) into a joint, so that one
    // scattered read takes as many elements as it can.
    std::size_t const jointBytes = tagBytes + headBytes;
    std::vector<sPiece> pieces;
    std::vector<unsigned char> joints;
    int done = first;
    while (done < last) {
        // A run: adjacent elements of the given length, each with its tag
        // record right after it.
        std::int64_t const begin = m_dataOffsets[static_cast<std::size_t>(done)];
        std::int64_t at = begin;
        int end = done;
        while (end < last && (end == done || at - begin < kRunBytes) &&
               static_cast<std::size_t>(end - done + 1) * 2 + 1 <= kMaxPieces) {
            auto const k = static_cast<std::size_t>(end);
            if (m_dataOffsets[k] != at || m_tagOffsets[k] - at != extent) break;
            std::int64_t const next = m_tagOffsets[k] + static_cast<std::int64_t>(tagBytes);
            if (next > fileEnd) break;
            at = next;
            ++end;
        }
        if (end == done) break;
        auto const count = static_cast<std::size_t>(end - done);
        auto const base = static_cast<std::size_t>(done - first);
        joints.resize(count * jointBytes);
        pieces.clear();
        pieces.push_back({heads + base * headBytes, headBytes});
        for (std::size_t k = 0; k < count; ++k) {
            // (Pieces of no bytes, the values of an element without any,
            // are left out: they would only count against the limit.)
            if (valueBytes > 0) pieces.push_back({values + (base + k) * valueBytes, valueBytes});
            pieces.push_back({joints.data() + k * jointBytes, k + 1 < count ? jointBytes : tagBytes});
        }
        std::size_t const wholeElement = static_cast<std::size_t>(extent) + tagBytes;
        std::size_t const got = ReadPieces(*m_file, begin, pieces, count * wholeElement, scatter);
        std::size_t const whole = std::min(count, got / wholeElement);
        // Each tag record is of the series' class, with a time its layout
        // holds (as GetTag reads it).
        for (std::size_t k = 0; k < whole; ++k) {
            unsigned char const* record = joints.data() + k * jointBytes;
            if (k + 1 < whole) std::memcpy(heads + (base + k + 1) * headBytes, record + tagBytes, headBytes);
            auto const type = dtsr_detail::LittleEndian<std::uint32_t>(record);
            std::int64_t const time = m_layout == dtsr_eFileLayout::Classic
                                          ? dtsr_detail::LittleEndian<std::int32_t>(record + 4)
                                          : dtsr_detail::LittleEndian<std::int64_t>(record + 4);
            if (type != m_tagType || !dtsr_cDataTag::bFitsLayout(time, m_layout)) {
                return done + static_cast<int>(k) - first;
            }
            times[base + k] = time;
        }
        done += static_cast<int>(whole);
        if (whole < count) break;
    }
    return done - first;
}

// The class's constants, defined here as well: the DLL then exports them, as
// programs on Windows reach a static member of an exported class through
// the import table. (Elsewhere these definitions change nothing.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
constexpr std::uint16_t dtsr_cFileSeriesBase::FormatVersion;
constexpr std::uint16_t dtsr_cFileSeriesBase::LargeFormatVersion;
#pragma GCC diagnostic pop
