// The bookkeeping of a series kept in a series file.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "DataStorage/series/dimensions.h"
#include "DataStorage/series/tags.h"
#include "suite/binstream.h"
#include "suite/exceptions.h"
#include "suite/export.h"
#include "suite/strings.h"
#include "suite/types.h"

namespace dtsr_detail {

// The little-endian value of type T at `bytes`.
template <class T>
T LittleEndian(unsigned char const* bytes) noexcept {
    unsigned char buf[sizeof(T)];
    std::memcpy(buf, bytes, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) bstr_detail::SwapElements(buf, 1, sizeof(T));
    T value;
    std::memcpy(&value, buf, sizeof(T));
    return value;
}

}  // namespace dtsr_detail

// How an existing series file is opened.
//  ReadWrite  for appending: the object holds the file's writer lock for its
//             whole life, and a second writer is refused at open.
//  ReadOnly   for reading: needs only read permission, takes no lock, and
//             sees every element written before it opened, complete, even
//             while another process appends.
//  Salvage    for reading a cut or damaged file: offers the elements, from
//             the first on, that lie wholly inside the file and pass their
//             checks; LostElements() tells how many of the written ones were
//             given up.
// Appending through an object opened ReadOnly or Salvage is refused.
enum class dtsr_eOpenMode { ReadWrite, ReadOnly, Salvage };

// Thrown when a series file cannot be opened for writing because another
// process (or another object) is writing it.
class DS_API dtsr_cSeriesFileLocked : public expt_cUserException {
public:
    using expt_cUserException::expt_cUserException;
    ~dtsr_cSeriesFileLocked() override;
};

// What a creation does with a file already at its path:
//  Replace  replaces it (unless another process is writing it);
//  NewOnly  leaves it alone and throws dtsr_cSeriesFileExists, also when
//           the file appears while the new one is being built.
enum class dtsr_eCreation { Replace, NewOnly };

// Thrown when a creation with dtsr_eCreation::NewOnly finds a file at its
// path.
class DS_API dtsr_cSeriesFileExists : public expt_cUserException {
public:
    using expt_cUserException::expt_cUserException;
    ~dtsr_cSeriesFileExists() override;
};

// Bookkeeping of a series in a series file (layout in docs/series-file.md):
// a header, the dimension array, a table of data offsets and a table of tag
// offsets, then each element's data followed by its tag record. The file is
// complete after every append. It comes in two layouts (dtsr_eFileLayout):
// the classic one, whose 32-bit offsets and times limit a series file to
// 2 GiB and its tags to 1901..2038 (an append that would pass either is
// refused), and the large one, with 64-bit offsets and times. A series is
// created in the classic layout unless asked otherwise; opening reads
// either, and appends keep the file's layout.
//
// A concrete series appends element k = NextWriteIndex() by writing its data
// at DataOffset(k) through SeriesFile() and then calling SetNewestTag(tag);
// it reads element i < NextWriteIndex() from DataOffset(i) up to TagOffset(i).
class DS_API dtsr_cFileSeriesBase {
public:
    dtsr_cFileSeriesBase(dtsr_cFileSeriesBase const&) = delete;
    dtsr_cFileSeriesBase& operator=(dtsr_cFileSeriesBase const&) = delete;
    // Closes the file; writes nothing, the file is already complete.
    virtual ~dtsr_cFileSeriesBase();

    int Size() const noexcept { return m_capacity; }
    int NextWriteIndex() const noexcept { return m_writeIndex; }
    unsigned int TagTypeID() const noexcept { return m_tagType; }
    dtsr_cDataTag* pSampleTag() const;
    str_cString const& FilePath() const noexcept { return m_path; }
    type_cBoolean bCreated() const noexcept { return m_created; }
    dtsr_eOpenMode OpenMode() const noexcept { return m_mode; }
    type_cBoolean bReadOnly() const noexcept { return m_mode != dtsr_eOpenMode::ReadWrite; }
    dtsr_eFileLayout Layout() const noexcept { return m_layout; }
    // Salvage: how many of the elements the file's header counts were given
    // up because they were cut off or failed their checks; 0 otherwise.
    int LostElements() const noexcept { return m_lost; }

    // Durable appends: with sync on, each append flushes the element's data,
    // tag and table entries to the storage device before it writes the
    // header's count, and then the header, so that an append that returned
    // survives a power loss. Turning it on also flushes the file as it stands
    // (and, for a new file, its folder entry). Off by default: appends then
    // survive the process being killed, not the machine losing power.
    void SetSync(bool sync);
    bool bSync() const noexcept { return m_sync; }

    // Reads the dimension array stored in the header into `dims`.
    void ReadDimensionArray(dtsr_cDimensionArray& dims);
    // Empties the series: the file is cut back to the end of its tables.
    void ResetWriteIndex();
    // Reads the tag of element `index` (< NextWriteIndex(), else
    // arr_IndexError) into `tag`, which must be of the series' tag class.
    void GetTag(int index, dtsr_cDataTag& tag) const;
    // Records the element whose data was just written, ending at the current
    // output position, with its tag. A full series raises arr_IndexError, a
    // tag of another class than the series' throws expt_cUserException;
    // neither changes anything.
    void SetNewestTag(dtsr_cDataTag const& tag);

    // The version the header carries: the classic layout's, and the large
    // layout's.
    static constexpr std::uint16_t FormatVersion = 0x0210;
    static constexpr std::uint16_t LargeFormatVersion = 0x0300;

protected:
    // Creates (or replaces) the series file at `path`, opened for writing.
    // The file is built under a temporary name in the same folder and moved
    // to `path` only when header and tables are complete: a creation that
    // fails or is killed leaves whatever was at `path` before. A file at
    // `path` that another process is writing is not replaced.
    dtsr_cFileSeriesBase(str_cString const& path, dtsr_cDimensionArray const& dims, unsigned int dataType);
    // The same in the given layout; `creation` says whether a file at
    // `path` may be replaced.
    dtsr_cFileSeriesBase(str_cString const& path, dtsr_cDimensionArray const& dims, unsigned int dataType,
                         dtsr_eFileLayout layout, dtsr_eCreation creation = dtsr_eCreation::Replace);
    // Opens an existing series file holding data of type `dataType` for
    // writing.
    dtsr_cFileSeriesBase(str_cString const& path, unsigned int dataType);
    // Opens an existing series file in the given mode.
    dtsr_cFileSeriesBase(str_cString const& path, unsigned int dataType, dtsr_eOpenMode mode);

    // Writes W and both offset tables.
    void UpdatePointers();

    bstr_cBinary_fstream& SeriesFile() noexcept { return *m_file; }
    bstr_cBinary_fstream& SeriesFile() const noexcept { return *m_file; }
    // Bounds-checked (arr_IndexError). DataOffset(NextWriteIndex()) is where
    // the next element's data goes.
    std::int64_t DataOffset(int index) const;
    std::int64_t TagOffset(int index) const;
    // The file offset of the data offset table.
    std::int64_t TableOffset() const noexcept { return m_tableOffset; }
    // Throws unless the series was opened for writing, by this process (a
    // child forked from the writer shares its file but may not append).
    void RequireWritable() const;
    // Salvage: a concrete series whose element `index` (< NextWriteIndex())
    // fails its own checks gives it up with every later element.
    void DropElementsFrom(int index);

    // The bulk read of a concrete series, for many elements of one form at
    // once. Reads elements first..last-1 (< NextWriteIndex()) whose record is
    // `headBytes` of element head and then `valueBytes` of values (so that
    // tag offset - data offset is their sum), with their tag records, each
    // part straight where it goes: element first + k's head to
    // heads + k * headBytes, its values to values + k * valueBytes, its tag
    // time to times[k]. Adjacent elements are read together, with one
    // scattered read where the system has one. Returns how many elements
    // were read, from `first` on: the read stops before the first element
    // of another length, one the file does not hold whole, or one whose tag
    // record is not of the series' class or holds a time the layout does
    // not (the concrete series' element and tag reads say why).
    int ReadExtents(int first, int last, std::size_t headBytes, std::size_t valueBytes, unsigned char* heads,
                    unsigned char* values, std::int64_t* times) const;

private:
    [[noreturn]] void Fail(char const* message, int line) const;
    void OpenForWriting(unsigned int dataType);
    void ReadBookkeeping(unsigned int dataType);
    // The file offset of entry `index` of the data (or tag) offset table.
    std::uint64_t EntryAt(int index, bool tagTable) const noexcept;

    str_cString m_path;
    std::unique_ptr<bstr_cBinary_fstream> m_file;
    dtsr_eFileLayout m_layout = dtsr_eFileLayout::Classic;
    std::int64_t m_tableOffset = 0;
    int m_capacity = 0;
    // Only the meaningful table entries, 64-bit whatever their width in the
    // file: the data offsets of elements 0 .. W (of 0 .. W - 1 in a full
    // series) and the tag offsets of 0 .. W - 1. A large sparse series costs
    // no more memory than the elements it holds; the other entries read as 0.
    std::vector<std::int64_t> m_dataOffsets;
    std::vector<std::int64_t> m_tagOffsets;
    // The process that opened the file for writing and holds its lock.
    int m_owner = 0;
    int m_writeIndex = 0;
    bool m_created;
    mutable std::unique_ptr<dtsr_cDataTag> m_sample;
    unsigned int m_tagType = 0;
    dtsr_eOpenMode m_mode = dtsr_eOpenMode::ReadWrite;
    bool m_sync = false;
    int m_lost = 0;
};

// A stand-in for a writer at work beside a reader, for tests of the reader's
// retry: while set, a reader whose read of the header and tables was refused
// calls the hook (attempt 0 first) before it looks whether the header has
// moved. Null (the default) in normal use.
using dtsr_tReadRetryHook = void (*)(str_cString const& path, int attempt);
DS_API void dtsr_SetReadRetryHook(dtsr_tReadRetryHook hook) noexcept;
