// Data series: element tags, the dimension grid of a series, and the
// bookkeeping of series held in memory or in a series file.
//
// A concrete series derives from dtsr_cDataSeriesBase and from one of the two
// bookkeeping classes (dtsr_cMemorySeriesBase, dtsr_cFileSeriesBase), stores
// the data elements itself and forwards the pure virtual operations of
// dtsr_cDataSeriesBase to the bookkeeping class. Ready concrete series whose
// elements are calibrated data arrays are in DataStorage/series/ArraySeries.h.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "DataStorage/arrays/array.h"
#include "DataStorage/calibrated/arraycal.h"
#include "DataStorage/geometry/position.h"
#include "suite/binstream.h"
#include "suite/export.h"
#include "suite/strings.h"
#include "suite/types.h"

// ---- tags ------------------------------------------------------------------

// The time tag of a series element: calendar seconds since 1970-01-01 UTC.
// Its binary record is the tag type number (4 bytes) and the time (4 bytes,
// signed); a time outside the 32-bit range is refused when written.
class DS_API dtsr_cDataTag {
public:
    dtsr_cDataTag(long time = static_cast<long>(std::time(nullptr)));
    dtsr_cDataTag(dtsr_cDataTag const& other) = default;
    dtsr_cDataTag& operator=(dtsr_cDataTag const& other) = default;
    void operator=(long time) { m_time = time; }

    virtual ~dtsr_cDataTag();
    // Copies the tag's value (the time here; derived tags copy more).
    virtual void SetEqual(dtsr_cDataTag const& tag);
    // False for tags of another class; otherwise compares the times when
    // asked to, and the further fields of derived tags always.
    virtual type_cBoolean IsEqual(dtsr_cDataTag const& tag, type_cBoolean bCompareTime) const;
    // The binary record (see above). Both throw expt_cUserException.
    virtual void Read(bstr_cBinary_istream& stream);
    virtual void Write(bstr_cBinary_ostream& stream) const;
    virtual unsigned int TagTypeID() const;
    // A new heap copy of the same class, owned by the caller.
    virtual dtsr_cDataTag* pCopy() const;

    long Time() const noexcept { return m_time; }

private:
    long m_time;
};

// A time tag that also carries a 2D position. Its record adds x and y as
// 8-byte doubles (24 bytes in all). Through its position base it streams and
// announces changes as a plain position.
class DS_API dtsr_c2DPosition : public dtsr_cDataTag, public pos_c2DPosition {
public:
    dtsr_c2DPosition(double x = 0, double y = 0, long time = static_cast<long>(std::time(nullptr)));
    dtsr_c2DPosition(pos_c2DPosition const& position, long time);
    dtsr_c2DPosition(dtsr_c2DPosition const& other);
    dtsr_c2DPosition& operator=(dtsr_c2DPosition const& other);
    // Takes the position and stamps the tag with the current time.
    void operator=(pos_c2DPosition const& position);

    ~dtsr_c2DPosition() override;
    // Requires a dtsr_c2DPosition; any other tag class throws.
    void SetEqual(dtsr_cDataTag const& tag) override;
    type_cBoolean IsEqual(dtsr_cDataTag const& tag, type_cBoolean bCompareTime) const override;
    void Read(bstr_cBinary_istream& stream) override;
    void Write(bstr_cBinary_ostream& stream) const override;
    unsigned int TagTypeID() const override;
    dtsr_cDataTag* pCopy() const override;

protected:
    using pos_c2DPosition::Read;
    using pos_c2DPosition::Write;
};

// ---- dimensions ------------------------------------------------------------

// One axis of a series grid: its size, the calibration of its indices (in
// ascending index order), a description, units, and whether the series
// stores the axis in descending index order.
class DS_API dtsr_cDimension {
public:
    dtsr_cDimension(int size = 0, cal_c1DArrayCal const& cal = cal_c1DArrayCal::Default,
                    str_cString const& description = str_cString::Null,
                    str_cString const& units = str_cString::Null, type_cBoolean bReverseOrder = false);
    dtsr_cDimension(dtsr_cDimension const& other) = default;
    dtsr_cDimension& operator=(dtsr_cDimension const& other) = default;
    virtual ~dtsr_cDimension();

    int Size() const noexcept { return m_size; }
    cal_c1DArrayCal const& Calibration() const noexcept { return m_cal; }
    str_cString const& Description() const noexcept { return m_description; }
    str_cString const& Units() const noexcept { return m_units; }
    type_cBoolean bReverseOrder() const noexcept { return m_reverse; }

    // The binary record: size, offset, delta (negated for a reversed axis),
    // calibration index (mirrored for a reversed axis), then the description
    // and the units as a 4-byte length and the characters. Both throw
    // expt_cUserException ("Can't read dimension.", "Can't write dimension.").
    void Read(bstr_cBinary_istream& stream);
    void Write(bstr_cBinary_ostream& stream) const;

    // The longest description or units text Read accepts.
    static constexpr std::int32_t MaxTextLength = 1 << 20;

private:
    std::int32_t m_size;
    cal_c1DArrayCal m_cal;
    str_cString m_description;
    str_cString m_units;
    type_cBoolean m_reverse;
};

// The ordered axes of a series grid. Dimension 0 varies fastest in the linear
// element index; a reversed axis counts down in it.
class DS_API dtsr_cDimensionArray {
public:
    // A negative number raises arr_IndexError.
    explicit dtsr_cDimensionArray(int number = 1);
    dtsr_cDimensionArray(dtsr_cDimensionArray const& other) = default;
    dtsr_cDimensionArray& operator=(dtsr_cDimensionArray const& other) = default;
    virtual ~dtsr_cDimensionArray();

    int NumberDimensions() const noexcept { return static_cast<int>(m_dims.size()); }
    // Bounds-checked (arr_IndexError).
    dtsr_cDimension& Dimension(int i);
    dtsr_cDimension const& Dimension(int i) const;

    // The product of the sizes (1 without dimensions). A product beyond the
    // 32-bit range raises arr_SizeError.
    int TotalNumberIndices() const;

    // Linear index from per-axis indices or physical positions. An argument
    // with fewer entries than dimensions raises arr_IndexError.
    int Index(arr_cC_Array<int> const& indexPosition) const;
    int Index(arr_cC_Array<double> const& position) const;
    // Per-axis indices of a linear index (a dimension of size 0 raises
    // arr_SizeError) or of physical positions.
    arr_cC_Array<int> IndexPosition(int index) const;
    arr_cC_Array<int> IndexPosition(arr_cC_Array<double> const& position) const;
    // Physical positions of a linear index or of per-axis indices.
    arr_cC_Array<double> Position(int index) const;
    arr_cC_Array<double> Position(arr_cC_Array<int> const& indexPosition) const;

    // The count (4 bytes), then each dimension's record. Read replaces the
    // dimensions only when the whole array was read; a failed count read
    // raises nothing (the caller checks the stream), a bad count or a bad
    // record throws "Can't read dimension.".
    void Read(bstr_cBinary_istream& stream);
    void Write(bstr_cBinary_ostream& stream) const;

private:
    std::vector<dtsr_cDimension> m_dims;
};

// ---- series ----------------------------------------------------------------

// The interface of every data series: its grid, the questions whether an
// element is present, and the search by tag. Elements are numbered from 0
// (the oldest held) to NextWriteIndex() - 1.
class DS_API dtsr_cDataSeriesBase {
public:
    virtual ~dtsr_cDataSeriesBase();
    // The capacity.
    virtual int Size() const = 0;
    // The number of valid elements, which is also the number of the next
    // element to be written.
    virtual int NextWriteIndex() const = 0;
    // Empties the series.
    virtual void ResetWriteIndex() = 0;
    // The number of the oldest element whose tag equals `tag` (see
    // dtsr_cDataTag::IsEqual), or -1. A tag of another class than the
    // series' matches nothing.
    virtual int DataIndex(dtsr_cDataTag const& tag, type_cBoolean bCompareTime) const;
    // True exactly when 0 <= index < NextWriteIndex().
    virtual type_cBoolean bHasData(int index) const;
    // Copies the tag of element `index` into `tag`.
    virtual void GetTag(int index, dtsr_cDataTag& tag) const = 0;
    // The series' tag type number; 0 until a tag is known.
    virtual unsigned int TagTypeID() const = 0;
    // A new tag of the series' tag class owned by the caller, or null.
    virtual dtsr_cDataTag* pSampleTag() const = 0;

    dtsr_cDataSeriesBase(dtsr_cDataSeriesBase const& other) = default;
    dtsr_cDataSeriesBase& operator=(dtsr_cDataSeriesBase const& other) = default;

    dtsr_cDimensionArray const& DimensionArray() const noexcept { return m_dims; }
    int NumberValidData() const { return NextWriteIndex(); }
    // Grid coordinates and physical position of the next element.
    arr_cC_Array<int> NextWriteIndexPosition() const;
    arr_cC_Array<double> NextWritePosition() const;

    type_cBoolean bHasData(arr_cC_Array<int> const& indexPosition) const;
    type_cBoolean bHasData(arr_cC_Array<double> const& position) const;
    void GetTag(arr_cC_Array<int> const& indexPosition, dtsr_cDataTag& tag) const;
    void GetTag(arr_cC_Array<double> const& position, dtsr_cDataTag& tag) const;

protected:
    explicit dtsr_cDataSeriesBase(dtsr_cDimensionArray const& dims);

private:
    dtsr_cDimensionArray m_dims;
};

// Bookkeeping of a series in memory: a ring of tag copies of fixed capacity
// in which, once it is full, the newest element replaces the oldest.
//
// A concrete series keeping its data in a ring of the same capacity stores
// the data of a new element in slot AbsIndex(NextWriteIndex() - 1) after
// SetNewestTag, and finds element i in slot AbsIndex(i).
class DS_API dtsr_cMemorySeriesBase {
public:
    // A negative size raises arr_IndexError.
    explicit dtsr_cMemorySeriesBase(int size);
    // Copies duplicate every owned tag.
    dtsr_cMemorySeriesBase(dtsr_cMemorySeriesBase const& other);
    dtsr_cMemorySeriesBase& operator=(dtsr_cMemorySeriesBase const& other);
    virtual ~dtsr_cMemorySeriesBase();

    int Size() const noexcept { return static_cast<int>(m_ring.size()); }
    int NextWriteIndex() const noexcept;
    // Empties the series; the tag class stays fixed.
    void ResetWriteIndex() noexcept { m_writeCount = 0; }
    unsigned int TagTypeID() const noexcept { return m_tagType; }
    dtsr_cDataTag* pSampleTag() const;
    // Requires 0 <= index < NextWriteIndex() (arr_IndexError) and a tag of
    // the series' class (expt_cUserException).
    void GetTag(int index, dtsr_cDataTag& tag) const;
    // Stores a copy of `tag` as the newest element. The first tag fixes the
    // series' tag class; a tag of another class afterwards throws
    // expt_cUserException. Capacity 0 raises arr_SizeError.
    void SetNewestTag(dtsr_cDataTag const& tag);
    // Changes the capacity, keeping the newest elements in order (element i
    // then sits in slot i). A negative size raises arr_IndexError.
    virtual void SetSize(int size);

protected:
    // The ring slot of element `index`.
    int AbsIndex(int index) const;

private:
    std::vector<std::unique_ptr<dtsr_cDataTag>> m_ring;
    std::int64_t m_writeCount = 0;  // tags stored since creation or reset
    std::unique_ptr<dtsr_cDataTag> m_sample;
    unsigned int m_tagType = 0;
};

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
