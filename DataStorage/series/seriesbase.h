// Data series: the interface every series offers, and the bookkeeping of a
// series held in memory.
//
// A concrete series derives from dtsr_cDataSeriesBase and from one of the two
// bookkeeping classes (dtsr_cMemorySeriesBase here, dtsr_cFileSeriesBase in
// DataStorage/series/fileseries.h), stores the data elements itself and
// forwards the pure virtual operations of dtsr_cDataSeriesBase to the
// bookkeeping class. Ready concrete series whose elements are calibrated data
// arrays are in DataStorage/series/arrayseries.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "DataStorage/arrays/array.h"
#include "DataStorage/series/dimensions.h"
#include "DataStorage/series/tags.h"
#include "suite/export.h"
#include "suite/types.h"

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
