// The bookkeeping of a series kept in a series file.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "DataStorage/series/dimensions.h"
#include "DataStorage/series/tags.h"
#include "suite/binstream.h"
#include "suite/export.h"
#include "suite/strings.h"
#include "suite/types.h"

// Bookkeeping of a series in a series file (layout in docs/series-file.md):
// a header, the dimension array, a table of data offsets and a table of tag
// offsets, then each element's data followed by its tag record. The file is
// complete after every append. Offsets are 32-bit on disk, so a series file
// is limited to 2 GiB; an append that would pass that is refused.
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

    int Size() const noexcept { return static_cast<int>(m_dataOffsets.size()); }
    int NextWriteIndex() const noexcept { return m_writeIndex; }
    unsigned int TagTypeID() const noexcept { return m_tagType; }
    dtsr_cDataTag* pSampleTag() const;
    str_cString const& FilePath() const noexcept { return m_file.Path(); }
    type_cBoolean bCreated() const noexcept { return m_created; }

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

    // The version the header carries.
    static constexpr std::uint16_t FormatVersion = 0x0210;

protected:
    // Creates (or overwrites) the series file at `path`.
    dtsr_cFileSeriesBase(str_cString const& path, dtsr_cDimensionArray const& dims, unsigned int dataType);
    // Opens an existing series file holding data of type `dataType`.
    dtsr_cFileSeriesBase(str_cString const& path, unsigned int dataType);

    // Writes W and both offset tables.
    void UpdatePointers();

    bstr_cBinary_fstream& SeriesFile() noexcept { return m_file; }
    bstr_cBinary_fstream& SeriesFile() const noexcept { return m_file; }
    // Bounds-checked (arr_IndexError). DataOffset(NextWriteIndex()) is where
    // the next element's data goes.
    long DataOffset(int index) const;
    long TagOffset(int index) const;
    // The file offset of the data offset table.
    long TableOffset() const noexcept { return m_tableOffset; }

private:
    [[noreturn]] void Fail(char const* message, int line) const;

    mutable bstr_cBinary_fstream m_file;
    long m_tableOffset = 0;
    std::vector<long> m_dataOffsets;
    std::vector<long> m_tagOffsets;
    int m_writeIndex = 0;
    bool m_created;
    mutable std::unique_ptr<dtsr_cDataTag> m_sample;
    unsigned int m_tagType = 0;
};
