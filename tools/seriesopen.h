// Opening series files: their header fields, their bookkeeping, and the
// ready series of spectra and images.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "DataStorage/DataStorage.h"

namespace dstool {

// The fixed fields at the start of a series file, read as they stand (64-bit
// in the large layout).
struct SeriesHeader {
    std::uint16_t version = 0;
    std::uint32_t dataType = 0;
    std::uint32_t tagType = 0;
    std::int64_t capacity = 0;
    std::int64_t written = 0;
    std::int64_t tableOffset = 0;
    bool Large() const noexcept { return version == dtsr_cFileSeriesBase::LargeFormatVersion; }
};
// False when the file is shorter than the header or has no series marker.
bool ReadSeriesHeader(std::string const& path, SeriesHeader& header);

// A library message about a series file as the user sees it: a cut or
// damaged file's says how to save what is intact.
std::string SeriesMessage(std::string const& message);
// Fails with the library's refusal `e` about the series file at `path`,
// naming the file (and the element, when one is given) if it does not.
[[noreturn]] void FailSeries(std::string const& path, expt_cUserException const& e, int element = -1);

// Refuses, before anything is created, a new series over `dims` whose
// offset tables and `elementBytes` bytes of elements to come (each with its
// tag record) would pass the series file's 2 GiB limit.
void RequireRoomInNewSeries(std::string const& path, dtsr_cDimensionArray const& dims, std::int64_t elementBytes);

// A series file of any data type, opened for its bookkeeping only (the
// header, dimensions and tags; not the element data); for reading unless
// asked otherwise. Its refusals name the file.
class AnyFileSeries : public dtsr_cFileSeriesBase {
public:
    AnyFileSeries(std::string const& path, unsigned int dataType, dtsr_eOpenMode mode = dtsr_eOpenMode::ReadOnly) try
        : dtsr_cFileSeriesBase(str_cString(path), dataType, mode) {
    } catch (expt_cUserException const& e) {
        FailSeries(path, e);
    }
    dtsr_cDimensionArray Dimensions() {
        dtsr_cDimensionArray dims(0);
        try {
            ReadDimensionArray(dims);
        } catch (expt_cUserException const& e) {
            FailSeries(FilePath().StdString(), e);
        }
        return dims;
    }
    void GetTag(int index, dtsr_cDataTag& tag) const {
        try {
            dtsr_cFileSeriesBase::GetTag(index, tag);
        } catch (expt_cUserException const& e) {
            FailSeries(FilePath().StdString(), e, index);
        }
    }
    // The number of bytes element `index` takes in the file.
    std::int64_t DataBytes(int index) const { return TagOffset(index) - DataOffset(index); }
    std::int64_t DataOffset(int index) const { return dtsr_cFileSeriesBase::DataOffset(index); }
    std::int64_t TableOffset() const { return dtsr_cFileSeriesBase::TableOffset(); }
    // The file, for reading an element's leading fields in place.
    bstr_cBinary_istream& Input() { return SeriesFile().In(); }
};

// Opens an existing series of spectra (or of images), for reading unless
// asked otherwise; fails with the library's message when the file is damaged
// or of another kind. A series another process is writing throws the
// library's dtsr_cSeriesFileLocked (a writer may wait and retry).
std::unique_ptr<dtsr_c1DArrayFileSeries> OpenSpectrumSeries(std::string const& path,
                                                            dtsr_eOpenMode mode = dtsr_eOpenMode::ReadOnly);
std::unique_ptr<dtsr_c2DArrayFileSeries> OpenImageSeries(std::string const& path,
                                                         dtsr_eOpenMode mode = dtsr_eOpenMode::ReadOnly);

}  // namespace dstool
