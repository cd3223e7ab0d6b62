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
#include <unistd.h>
#endif

using namespace dtsr_detail::errors;

// ---- dtsr_cFileSeriesBase ----------------------------------------------------

namespace {

// Header fields of a series file: their offsets and the size of the fixed part.
constexpr std::uint64_t kTagTypeField = 10;
constexpr std::uint64_t kWriteIndexField = 18;
constexpr std::uint64_t kTableOffsetField = 22;
constexpr std::uint64_t kHeaderSize = 26;
// The shortest tag record (a time tag).
constexpr long kMinTagRecord = 8;

void WriteTable(bstr_cBinary_ostream& out, std::vector<std::int32_t> const& table) {
    out.WriteElements(table.data(), table.size(), sizeof(std::int32_t));
}

void ReadTable(bstr_cBinary_istream& in, std::vector<std::int32_t>& table) {
    // In pieces, although the caller has checked that the file holds the
    // whole table.
    constexpr std::size_t kPiece = 1 << 14;
    for (std::size_t done = 0; done < table.size() && in.Good(); done += kPiece) {
        std::size_t const count = std::min(kPiece, table.size() - done);
        in.ReadElements(table.data() + done, count, sizeof(std::int32_t));
    }
}

// The path of an existing file; opening a missing one would create it.
str_cString const& ExistingFile(str_cString const& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path_FromUtf8(path.StdString()), error)) {
        ThrowForPath(lnOpenOpen, "Can't open series file ", path);
    }
    return path;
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

// The header of a series file as read in one piece.
struct sHeader {
    std::uint16_t marker = 0;
    std::uint16_t identifier = 0;
    std::uint16_t version = 0;
    std::uint32_t dataType = 0;
    std::uint32_t tagType = 0;
    std::int32_t count = 0;
    std::int32_t writeIndex = 0;
    std::int32_t tableOffset = 0;
    bool operator==(sHeader const&) const = default;
};

bool ReadHeader(bstr_cBinary_istream& in, sHeader& header) {
    unsigned char raw[kHeaderSize];
    in.Clear();
    if (!in.Seek(0).Read(raw, sizeof raw).Good()) return false;
    bstr_cMemory_istream s(raw, sizeof raw);
    s.ReadValue(header.marker).ReadValue(header.identifier).ReadValue(header.version);
    s.ReadValue(header.dataType).ReadValue(header.tagType);
    s.ReadValue(header.count).ReadValue(header.writeIndex).ReadValue(header.tableOffset);
    return s.Good();
}

// A file of another kind, version or data type is refused as such.
void CheckIdentity(sHeader const& header, unsigned int dataType, str_cString const& path) {
    if (header.marker != flfm_LittleEndian || header.identifier != flfm_DataSeriesID ||
        header.version != dtsr_cFileSeriesBase::FormatVersion) {
        ThrowForPath(lnOpenFormat, "Invalid format for ", path);
    }
    if (header.dataType != dataType) ThrowForPath(lnOpenDataType, "Invalid data type for ", path);
}

// The length of a tag record of the given tag type, or 0 for an unknown one.
long TagRecordLength(std::uint32_t tagType) {
    if (tagType == obty_DataTagType) return 8;
    if (tagType == obty_2DPositionType) return 24;
    return 0;
}

}  // namespace

dtsr_cSeriesFileLocked::~dtsr_cSeriesFileLocked() = default;

namespace {
constinit std::atomic<dtsr_tReadRetryHook> readRetryHook{nullptr};
}  // namespace

void dtsr_SetReadRetryHook(dtsr_tReadRetryHook hook) noexcept { readRetryHook.store(hook); }

dtsr_cFileSeriesBase::dtsr_cFileSeriesBase(str_cString const& path, dtsr_cDimensionArray const& dims,
                                           unsigned int dataType)
    : m_path(path), m_created(true) {
    int const count = dims.TotalNumberIndices();
    if (count < 0) arr_SizeError();

    // Header and dimensions, with the table offset filled in once known.
    bstr_cMemory_ostream head;
    head.WriteValue(flfm_LittleEndian).WriteValue(flfm_DataSeriesID).WriteValue(FormatVersion);
    head.WriteValue<std::uint32_t>(dataType).WriteValue<std::uint32_t>(0);
    head.WriteValue<std::int32_t>(count).WriteValue<std::int32_t>(0).WriteValue<std::int32_t>(0);
    dims.Write(head);
    std::int64_t const tableOffset = head.Position();
    std::int64_t const dataStart = tableOffset + 8 * static_cast<std::int64_t>(count);
    if (dataStart > kMaxField) ThrowForPath(lnCreateTooLarge, "Offset beyond 2 GiB in series file ", path);
    head.Seek(kTableOffsetField).WriteValue(static_cast<std::int32_t>(tableOffset));

    // Only a regular file (or nothing) is replaced by a series.
    namespace fs = std::filesystem;
    fs::path const target = CreationTarget(path);
    std::error_code error;
    fs::file_status const status = fs::status(target, error);
    bool const exists = fs::exists(status);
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

    m_tableOffset = static_cast<long>(tableOffset);
    m_dataOffsets.assign(static_cast<std::size_t>(count), 0);
    m_tagOffsets.assign(static_cast<std::size_t>(count), 0);
    if (count > 0) m_dataOffsets[0] = static_cast<std::int32_t>(dataStart);

    // Header and dimensions, then zeroed tables up to the start of the data,
    // then the first data offset.
    bstr_cBinary_ostream& out = m_file->Out();
    out.Seek(0).Write(head.Bytes().data(), head.Bytes().size());
    out.SetLength(static_cast<std::uint64_t>(dataStart));
    if (count > 0) out.Seek(static_cast<std::uint64_t>(tableOffset)).WriteValue(static_cast<std::int32_t>(dataStart));
    if (!m_file->Good() || m_file->Length() != dataStart) ThrowForPath(lnCreateWrite, "Can't write to series file ", path);

    // Into place: a new name is taken only if it is still free (another
    // creation may have got there first); an existing file is replaced.
    ePlacement placement = ePlacement::NoLink;
    if (!exists) {
        placement = PlaceAsNew(temporary, target);
        if (placement == ePlacement::NameTaken) ThrowLocked(lnCreateLocked, path);
        if (placement == ePlacement::Failed) ThrowForPath(lnCreatePlace, "Can't write to series file ", path);
    }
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
        if (StillAtPath(m_file->Descriptor(), m_path.StdString())) return;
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
        // Nothing is sized from the header before it is checked against the
        // file.
        std::int64_t const count = header.count;
        std::int64_t const dataStart = static_cast<std::int64_t>(header.tableOffset) + 8 * count;
        bool valid = headerRead && count >= 0 && header.tableOffset >= static_cast<std::int32_t>(kHeaderSize) + 4 &&
                     dataStart <= m_file->Length();
        int writeIndex = header.writeIndex;
        if (salvage) {
            writeIndex = std::clamp(writeIndex, 0, std::max(header.count, 0));
        } else if (writeIndex < 0 || writeIndex > header.count) {
            valid = false;
        }
        if (valid) {
            m_dataOffsets.assign(static_cast<std::size_t>(count), 0);
            m_tagOffsets.assign(static_cast<std::size_t>(count), 0);
            in.Clear();
            in.Seek(static_cast<std::uint64_t>(header.tableOffset));
            ReadTable(in, m_dataOffsets);
            ReadTable(in, m_tagOffsets);
            valid = in.Good();
        }
        // The length is taken after the tables: every element they count
        // lies within it. (In 64 bits: the file may be longer than a 32-bit
        // long can say.)
        std::int64_t const fileEnd = m_file->Length();
        int kept = 0;
        std::int64_t previousEnd = dataStart;
        unsigned int tagType = header.tagType;
        if (valid) {
            // Every written element must lie in the data area, in order, each
            // with room for its tag record.
            for (; kept < writeIndex; ++kept) {
                std::int64_t const data = m_dataOffsets[static_cast<std::size_t>(kept)];
                std::int64_t const tag = m_tagOffsets[static_cast<std::size_t>(kept)];
                std::int64_t length = kMinTagRecord;
                if (salvage && tag >= data && tag >= 0 && tag <= fileEnd - 4) {
                    // The record's own type number tells its length.
                    std::uint32_t stored = 0;
                    in.Clear();
                    in.Seek(static_cast<std::uint64_t>(tag)).ReadValue(stored);
                    if (tagType == 0) tagType = stored;
                    length = in.Good() && stored == tagType ? TagRecordLength(stored) : 0;
                    if (length == 0) break;
                }
                if (data < previousEnd || tag < data || tag > fileEnd - length) break;
                previousEnd = tag + length;
            }
            if (kept < writeIndex && !salvage) valid = false;
        }
        if (valid && kept < header.count) {
            std::int64_t const next = m_dataOffsets[static_cast<std::size_t>(kept)];
            if (salvage) {
                m_dataOffsets[static_cast<std::size_t>(kept)] = static_cast<long>(previousEnd);
            } else if (next < previousEnd || next > fileEnd) {
                valid = false;
            }
        }
        if (valid) {
            // Entries beyond the written elements may be left over from an
            // append that did not complete, or be in the making: they mean
            // nothing.
            if (kept < header.count) {
                std::fill(m_dataOffsets.begin() + kept + 1, m_dataOffsets.end(), 0);
                std::fill(m_tagOffsets.begin() + kept, m_tagOffsets.end(), 0);
            }
            m_tableOffset = header.tableOffset;
            m_writeIndex = kept;
            m_tagType = kept > 0 || header.tagType != 0 ? tagType : 0;
            m_lost = writeIndex - kept;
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

dtsr_cFileSeriesBase::~dtsr_cFileSeriesBase() = default;

void dtsr_cFileSeriesBase::Fail(char const* message, int line) const { ThrowForPath(line, message, m_path); }

void dtsr_cFileSeriesBase::RequireWritable() const {
    if (bReadOnly()) Fail("Can't write to read-only series file ", lnReadOnly);
}

void dtsr_cFileSeriesBase::DropElementsFrom(int index) {
    if (index < 0 || index > m_writeIndex) arr_IndexError();
    if (index == m_writeIndex) return;
    long const end = m_dataOffsets[static_cast<std::size_t>(index)];
    std::fill(m_dataOffsets.begin() + index + 1, m_dataOffsets.end(), 0);
    std::fill(m_tagOffsets.begin() + index, m_tagOffsets.end(), 0);
    m_dataOffsets[static_cast<std::size_t>(index)] = end;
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

long dtsr_cFileSeriesBase::DataOffset(int index) const {
    if (index < 0 || index >= Size()) arr_IndexError();
    return m_dataOffsets[static_cast<std::size_t>(index)];
}

long dtsr_cFileSeriesBase::TagOffset(int index) const {
    if (index < 0 || index >= Size()) arr_IndexError();
    return m_tagOffsets[static_cast<std::size_t>(index)];
}

void dtsr_cFileSeriesBase::ReadDimensionArray(dtsr_cDimensionArray& dims) {
    bstr_cBinary_istream& in = m_file->In();
    in.Clear();
    in.Seek(kHeaderSize);
    // The dimensions end where the tables begin.
    bstr_cLimited_istream view(in, static_cast<std::uint64_t>(m_tableOffset) - kHeaderSize);
    dtsr_cDimensionArray read(0);
    read.Read(view);
    if (!view.Good()) Fail("Can't read series file ", lnReadDimensions);
    dims = read;
}

void dtsr_cFileSeriesBase::UpdatePointers() {
    bstr_cBinary_ostream& out = m_file->Out();
    out.Seek(kWriteIndexField).WriteValue(static_cast<std::int32_t>(m_writeIndex));
    out.Seek(static_cast<std::uint64_t>(m_tableOffset));
    WriteTable(out, m_dataOffsets);
    WriteTable(out, m_tagOffsets);
}

void dtsr_cFileSeriesBase::ResetWriteIndex() {
    RequireWritable();
    bstr_cBinary_ostream& out = m_file->Out();
    out.Clear();
    // W = 0 goes to disk first: the file is valid at every step after it.
    out.Seek(kWriteIndexField).WriteValue<std::int32_t>(0);
    long const dataStart = m_tableOffset + 8 * static_cast<long>(Size());
    out.SetLength(static_cast<std::uint64_t>(dataStart));
    if (!out.Good()) {
        out.Clear();
        Fail("Can't write to series file ", lnResetWrite);
    }
    m_writeIndex = 0;
    std::fill(m_dataOffsets.begin(), m_dataOffsets.end(), 0);
    std::fill(m_tagOffsets.begin(), m_tagOffsets.end(), 0);
    if (!m_dataOffsets.empty()) m_dataOffsets[0] = static_cast<std::int32_t>(out.Length());
    UpdatePointers();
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
    tag.Read(in);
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
    tag.Write(record);
    std::int64_t const end = position + static_cast<std::int64_t>(record.Bytes().size());
    if (end > kMaxField) Fail("Offset beyond 2 GiB in series file ", lnAppendTooLarge);
    std::unique_ptr<dtsr_cDataTag> sample(m_sample ? nullptr : tag.pCopy());
    unsigned int const tagType = tag.TagTypeID();

    // The tag record, the header's tag type (once), the two table entries,
    // and last W, which makes the element part of the series.
    out.Seek(static_cast<std::uint64_t>(position)).Write(record.Bytes().data(), record.Bytes().size());
    if (m_tagType == 0) out.Seek(kTagTypeField).WriteValue<std::uint32_t>(tagType);
    if (k + 1 < Size()) {
        out.Seek(static_cast<std::uint64_t>(m_tableOffset) + 4u * static_cast<std::uint64_t>(k + 1))
            .WriteValue(static_cast<std::int32_t>(end));
    }
    out.Seek(static_cast<std::uint64_t>(m_tableOffset) + 4u * (static_cast<std::uint64_t>(Size()) + static_cast<std::uint64_t>(k)))
        .WriteValue(static_cast<std::int32_t>(position));
    if (!out.Good()) {
        out.Clear();
        Fail("Can't write to series file ", lnAppendWrite);
    }
    // Durable appends: the element is on the device before the count that
    // makes it part of the series, and the count before the append returns.
    if (m_sync && !m_file->Sync()) Fail("Can't write to series file ", lnAppendSync);
    out.Seek(kWriteIndexField).WriteValue(static_cast<std::int32_t>(k + 1));
    if (!out.Good() || (m_sync && !m_file->Sync())) {
        // The count goes back: the caller is told the element is not stored.
        out.Clear();
        out.Seek(kWriteIndexField).WriteValue(static_cast<std::int32_t>(k));
        out.Clear();
        Fail("Can't write to series file ", lnAppendWrite);
    }

    m_tagOffsets[static_cast<std::size_t>(k)] = static_cast<std::int32_t>(position);
    if (k + 1 < Size()) m_dataOffsets[static_cast<std::size_t>(k + 1)] = static_cast<std::int32_t>(end);
    m_writeIndex = k + 1;
    m_tagType = tagType;
    if (sample) m_sample = std::move(sample);
}

// The class's constants, defined here as well: the DLL then exports them, as
// programs on Windows reach a static member of an exported class through
// the import table. (Elsewhere these definitions change nothing.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
constexpr std::uint16_t dtsr_cFileSeriesBase::FormatVersion;
#pragma GCC diagnostic pop
