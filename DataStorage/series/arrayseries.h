// Ready data series whose elements are arrays: in memory, or in a series
// file where each element is stored in the array's plain binary byte form.
//
// dtsr_cArrayMemorySeries<A> and dtsr_cArrayFileSeries<A> take any element
// class A that is default-constructible and copyable and has
//   type_cBoolean Read(bstr_cBinary_istream&);
//   type_cBoolean Write(bstr_cBinary_ostream&) const;
//   static unsigned int DataTypeID();   // the data type number of the file
// The calibrated data arrays are such classes; the aliases at the end name
// the four series of calibrated 1D and 2D arrays.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "DataStorage/calibrated/darray1d.h"
#include "DataStorage/calibrated/darray2d.h"
#include "DataStorage/series/fileseries.h"
#include "DataStorage/series/seriesbase.h"
#include "suite/binstream.h"
#include "suite/exceptions.h"

class darr_c1DArray;
class darr_c2DArray;

namespace dtsr_detail {

inline constexpr char const* kArraySeriesSource = "DataStorage/ArraySeries";

[[noreturn]] inline void ThrowForPath(int line, char const* message, str_cString const& path) {
    throw expt_cUserException(kArraySeriesSource, line, str_cString(message) + path + ".");
}

}  // namespace dtsr_detail

// Reads one element of a series of arrays from `extent`, a stream over
// exactly the bytes from the element's data offset to its tag offset. The
// element's own record (its header, then count x element size bytes) must
// fill that extent exactly: a record whose type code or count was changed
// would otherwise read other bytes as data, or drop values silently. False
// for such a record, as for one that does not read back whole.
template <class A>
bool dtsr_ReadElementRecord(bstr_cBinary_istream& extent, A& data) {
    return data.Read(extent) && extent.Good() && extent.Remaining() == 0;
}

// What a stacked read (dtsr_cArrayFileSeries::ReadStacked) gives of each
// element besides its values: its calibration (x, then y for images) and
// its tag's time.
struct dtsr_sStackedElement {
    double offset[2] = {0.0, 0.0};
    double delta[2] = {1.0, 1.0};
    std::int32_t calIndex[2] = {0, 0};
    std::int64_t time = 0;
};

namespace dtsr_detail {

// The head of an element's record, before its values: the calibration, the
// element type code and the extent. Matches() tells whether the head at
// `head` is that of an element of `like`'s type and shape, and if so puts
// its calibration into `element`.
template <class A>
struct sElementHead;

template <>
struct sElementHead<darr_c1DArray> {
    static constexpr std::size_t kBytes = 26;  // offset, delta, index, type code, count
    static bool Matches(unsigned char const* head, darr_c1DArray const& like, dtsr_sStackedElement& element) {
        if (LittleEndian<std::uint16_t>(head + 20) != static_cast<std::uint16_t>(like.DataType().Type()) ||
            LittleEndian<std::int32_t>(head + 22) != like.NumIndices()) {
            return false;
        }
        element.offset[0] = LittleEndian<double>(head);
        element.delta[0] = LittleEndian<double>(head + 8);
        element.calIndex[0] = LittleEndian<std::int32_t>(head + 16);
        return true;
    }
};

template <>
struct sElementHead<darr_c2DArray> {
    // The x axis and the y axis (offset, delta, index), the type code, the
    // row length and the number of rows. (The prefix an image record may
    // carry before its type code makes another length: such an element is
    // left to the element read.)
    static constexpr std::size_t kBytes = 50;
    static bool Matches(unsigned char const* head, darr_c2DArray const& like, dtsr_sStackedElement& element) {
        if (LittleEndian<std::uint16_t>(head + 40) != static_cast<std::uint16_t>(like.DataType().Type()) ||
            LittleEndian<std::int32_t>(head + 42) != like.NumIndicesX() ||
            LittleEndian<std::int32_t>(head + 46) != like.NumIndicesY()) {
            return false;
        }
        for (int axis = 0; axis < 2; ++axis) {
            unsigned char const* at = head + 20 * axis;
            element.offset[axis] = LittleEndian<double>(at);
            element.delta[axis] = LittleEndian<double>(at + 8);
            element.calIndex[axis] = LittleEndian<std::int32_t>(at + 16);
        }
        return true;
    }
};

}  // namespace dtsr_detail

// A series of arrays held in memory: a ring of the grid's capacity in which,
// once it is full, the newest element replaces the oldest. Copies share the
// arrays' storage until written and duplicate every tag.
template <class A>
class dtsr_cArrayMemorySeries : public dtsr_cDataSeriesBase, public dtsr_cMemorySeriesBase {
public:
    explicit dtsr_cArrayMemorySeries(dtsr_cDimensionArray const& dims)
        : dtsr_cDataSeriesBase(dims),
          dtsr_cMemorySeriesBase(dims.TotalNumberIndices()),
          m_data(static_cast<std::size_t>(dims.TotalNumberIndices())) {}

    int Size() const override { return dtsr_cMemorySeriesBase::Size(); }
    int NextWriteIndex() const override { return dtsr_cMemorySeriesBase::NextWriteIndex(); }
    void ResetWriteIndex() override { dtsr_cMemorySeriesBase::ResetWriteIndex(); }
    using dtsr_cDataSeriesBase::GetTag;
    void GetTag(int index, dtsr_cDataTag& tag) const override { dtsr_cMemorySeriesBase::GetTag(index, tag); }
    unsigned int TagTypeID() const override { return dtsr_cMemorySeriesBase::TagTypeID(); }
    dtsr_cDataTag* pSampleTag() const override { return dtsr_cMemorySeriesBase::pSampleTag(); }

    // Appends a copy of `data` with a copy of `tag` (see SetNewestTag for
    // what is refused; a refused append changes nothing).
    void Append(A const& data, dtsr_cDataTag const& tag) {
        A copy(data);
        SetNewestTag(tag);
        m_data[static_cast<std::size_t>(AbsIndex(NextWriteIndex() - 1))] = std::move(copy);
    }

    // Element `index` (0 = oldest held); arr_IndexError unless bHasData(index).
    A const& Data(int index) const {
        if (!bHasData(index)) arr_IndexError();
        return m_data[static_cast<std::size_t>(AbsIndex(index))];
    }
    void GetData(int index, A& data) const { data = Data(index); }
    // The oldest element whose tag equals `tag`; false when there is none.
    type_cBoolean GetData(dtsr_cDataTag const& tag, A& data, type_cBoolean bCompareTime = true) const {
        int const index = DataIndex(tag, bCompareTime);
        if (index < 0) return false;
        data = Data(index);
        return true;
    }

    // Changes the capacity, keeping the newest elements in order.
    void SetSize(int size) override {
        if (size < 0) arr_IndexError();
        if (size == Size()) return;
        int const valid = NextWriteIndex();
        int const keep = std::min(valid, size);
        std::vector<A> data(static_cast<std::size_t>(size));
        for (int i = 0; i < keep; ++i) {
            data[static_cast<std::size_t>(i)] = m_data[static_cast<std::size_t>(AbsIndex(valid - keep + i))];
        }
        dtsr_cMemorySeriesBase::SetSize(size);
        m_data.swap(data);
    }

private:
    std::vector<A> m_data;
};

// A series of arrays in a series file. Element data are the arrays' plain
// byte forms; the data type number in the header is A::DataTypeID(). The
// file is complete after every append and can be reopened by path.
template <class A>
class dtsr_cArrayFileSeries : public dtsr_cFileSeriesBase, public dtsr_cDataSeriesBase {
public:
    // Creates (or overwrites) the series file at `path` over the grid `dims`.
    dtsr_cArrayFileSeries(str_cString const& path, dtsr_cDimensionArray const& dims)
        : dtsr_cFileSeriesBase(path, dims, A::DataTypeID()), dtsr_cDataSeriesBase(dims) {}
    // The same in the given layout (dtsr_eFileLayout::Large for files past
    // 2 GiB or tag times past 2038); with dtsr_eCreation::NewOnly an
    // existing file is never replaced (dtsr_cSeriesFileExists).
    dtsr_cArrayFileSeries(str_cString const& path, dtsr_cDimensionArray const& dims, dtsr_eFileLayout layout,
                          dtsr_eCreation creation = dtsr_eCreation::Replace)
        : dtsr_cFileSeriesBase(path, dims, A::DataTypeID(), layout, creation), dtsr_cDataSeriesBase(dims) {}

    // Opens the existing series file at `path` for writing; appends continue
    // after its last element.
    explicit dtsr_cArrayFileSeries(str_cString const& path) : dtsr_cArrayFileSeries(path, dtsr_eOpenMode::ReadWrite) {}

    // Opens the existing series file at `path` in the given mode. Salvage
    // also reads every element and keeps those before the first that does
    // not read back whole.
    dtsr_cArrayFileSeries(str_cString const& path, dtsr_eOpenMode mode)
        : dtsr_cFileSeriesBase(path, A::DataTypeID(), mode),
          dtsr_cDataSeriesBase(StoredDimensions(static_cast<dtsr_cFileSeriesBase&>(*this))) {
        if (DimensionArray().TotalNumberIndices() != dtsr_cFileSeriesBase::Size()) {
            dtsr_detail::ThrowForPath(95, "Can't read series file ", path);
        }
        if (mode == dtsr_eOpenMode::Salvage) {
            for (int i = 0; i < NextWriteIndex(); ++i) {
                A data;
                if (!ReadElement(i, data)) {
                    DropElementsFrom(i);
                    break;
                }
            }
        }
    }

    int Size() const override { return dtsr_cFileSeriesBase::Size(); }
    int NextWriteIndex() const override { return dtsr_cFileSeriesBase::NextWriteIndex(); }
    void ResetWriteIndex() override { dtsr_cFileSeriesBase::ResetWriteIndex(); }
    using dtsr_cDataSeriesBase::GetTag;
    void GetTag(int index, dtsr_cDataTag& tag) const override { dtsr_cFileSeriesBase::GetTag(index, tag); }
    unsigned int TagTypeID() const override { return dtsr_cFileSeriesBase::TagTypeID(); }
    dtsr_cDataTag* pSampleTag() const override { return dtsr_cFileSeriesBase::pSampleTag(); }

    // Writes `data` as the next element with its tag. A full series raises
    // arr_IndexError; a failed write, a tag of another class than the
    // series', a tag time the layout does not hold or a classic file growing
    // past 2 GiB throws expt_cUserException. A refused append leaves the
    // file as it was.
    void Append(A const& data, dtsr_cDataTag const& tag) {
        RequireWritable();
        int const k = NextWriteIndex();
        if (k >= Size()) arr_IndexError();
        bstr_cBinary_ostream& out = SeriesFile().Out();
        out.Clear();
        try {
            out.Seek(static_cast<std::uint64_t>(DataOffset(k)));
            if (!data.Write(out)) dtsr_detail::ThrowForPath(125, "Can't write to series file ", FilePath());
            SetNewestTag(tag);
        } catch (...) {
            // Nothing past the last complete element belongs to the series.
            out.Clear();
            out.SetLength(static_cast<std::uint64_t>(DataOffset(k)));
            out.Clear();
            throw;
        }
    }

    // Reads element `index` (arr_IndexError unless bHasData(index)). A
    // damaged element throws expt_cUserException; reading never passes the
    // element's end.
    void GetData(int index, A& data) const {
        if (!bHasData(index)) arr_IndexError();
        if (!ReadElement(index, data)) {
            throw expt_cUserException(dtsr_detail::kArraySeriesSource, 145,
                                      str_cString("Can't read element ") + std::to_string(index).c_str() +
                                          " of series file " + FilePath() + ".");
        }
    }
    A Data(int index) const {
        A data;
        GetData(index, data);
        return data;
    }
    // The oldest element whose tag equals `tag`; false when there is none.
    type_cBoolean GetData(dtsr_cDataTag const& tag, A& data, type_cBoolean bCompareTime = true) const {
        int const index = DataIndex(tag, bCompareTime);
        if (index < 0) return false;
        GetData(index, data);
        return true;
    }

    // The fast road for many elements into one stack: reads elements
    // first..last-1 (< NextWriteIndex()) that are of the type and shape of
    // `like` straight from the file, the values of element first + k to
    // values + k * (like's bytes of values), in the host's byte order, its calibration
    // and tag time to elements[k]. Adjacent elements are read together,
    // their values straight into `values`. Each element passes the checks of
    // GetData and GetTag: its record fills its extent exactly, its tag
    // record is of the series' class with a time the layout holds. Returns
    // how many elements were read, from `first` on; the read stops before
    // the first element of another type or shape, one that fails a check or
    // one the file no longer holds whole, and leaves it to GetData and
    // GetTag, which say what is wrong with it (or read it, when only its
    // record's form differs).
    int ReadStacked(int first, int last, A const& like, void* values, dtsr_sStackedElement* elements) const {
        using Head = dtsr_detail::sElementHead<A>;
        if (first < 0 || last < first || last > NextWriteIndex()) arr_IndexError();
        auto const valueBytes =
            static_cast<std::size_t>(like.DataType().SizeOf()) * static_cast<std::size_t>(like.NumIndices());
        auto* const out = static_cast<unsigned char*>(values);
        // Heads and times go through buffers of a batch of elements.
        constexpr int kBatch = 1024;
        std::vector<unsigned char> heads(static_cast<std::size_t>(std::min(kBatch, last - first)) * Head::kBytes);
        std::vector<std::int64_t> times(static_cast<std::size_t>(std::min(kBatch, last - first)));
        int done = first;
        while (done < last) {
            int const want = std::min(kBatch, last - done);
            auto const at = static_cast<std::size_t>(done - first);
            int const got = ReadExtents(done, done + want, Head::kBytes, valueBytes, heads.data(),
                                        out + at * valueBytes, times.data());
            for (int k = 0; k < got; ++k) {
                dtsr_sStackedElement& element = elements[at + static_cast<std::size_t>(k)];
                if (!Head::Matches(heads.data() + static_cast<std::size_t>(k) * Head::kBytes, like, element)) {
                    return done + k - first;
                }
                element.time = times[static_cast<std::size_t>(k)];
                if constexpr (std::endian::native == std::endian::big) {
                    int const parts = like.DataType().IsComplex() ? 2 : 1;
                    bstr_detail::SwapElements(out + (at + static_cast<std::size_t>(k)) * valueBytes,
                                              static_cast<std::size_t>(like.NumIndices()) * parts,
                                              static_cast<std::size_t>(like.DataType().SizeOf() / parts));
                }
            }
            done += got;
            if (got < want) break;
        }
        return done - first;
    }

private:
    // Reads element `index`, never past its end; false when it is damaged or
    // its record does not fill its extent.
    bool ReadElement(int index, A& data) const {
        bstr_cBinary_istream& in = SeriesFile().In();
        in.Clear();
        in.Seek(static_cast<std::uint64_t>(DataOffset(index)));
        bstr_cLimited_istream view(in, static_cast<std::uint64_t>(TagOffset(index) - DataOffset(index)));
        return dtsr_ReadElementRecord(view, data) && in.Good();
    }

    static dtsr_cDimensionArray StoredDimensions(dtsr_cFileSeriesBase& file) {
        dtsr_cDimensionArray dims(0);
        file.ReadDimensionArray(dims);
        return dims;
    }
};

using dtsr_c1DArrayMemorySeries = dtsr_cArrayMemorySeries<darr_c1DArray>;
using dtsr_c2DArrayMemorySeries = dtsr_cArrayMemorySeries<darr_c2DArray>;
using dtsr_c1DArrayFileSeries = dtsr_cArrayFileSeries<darr_c1DArray>;
using dtsr_c2DArrayFileSeries = dtsr_cArrayFileSeries<darr_c2DArray>;
