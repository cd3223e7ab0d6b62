// Private to the HDF5 sources: HDF5 identifiers that always close, HDF5's
// errors turned into the library's, the element types as HDF5 types, and
// the names of the export layout that writing and reading share.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <utility>

#include "DataStorage/numeric/datatype.h"

namespace hdf5_detail {

inline constexpr char const* kSource = "DataStorage/HDF5";

// The names of the layout (docs/hdf5.md).
inline constexpr char const* kEntry = "entry";
inline constexpr char const* kData = "data";
inline constexpr char const* kTime = "time";
inline constexpr char const* kKindAttribute = "series_kind";
inline constexpr char const* kDimensionAttribute = "series_dimension";
// netCDF-4's mark of a dimension that has no coordinate values; readers
// that follow it (h5netcdf, netCDF) then make no variable of it.
inline constexpr char const* kDimensionOnly = "This is a netCDF dimension but not a netCDF variable.";

// One HDF5 identifier, closed by its kind's close function when it goes.
class Handle {
public:
    using Close = herr_t (*)(hid_t);
    Handle() = default;
    Handle(hid_t id, Close close) : m_id(id), m_close(close) {}
    Handle(Handle&& other) noexcept : m_id(std::exchange(other.m_id, -1)), m_close(other.m_close) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            Reset();
            m_id = std::exchange(other.m_id, -1);
            m_close = other.m_close;
        }
        return *this;
    }
    Handle(Handle const&) = delete;
    Handle& operator=(Handle const&) = delete;
    ~Handle() { Reset(); }

    hid_t Id() const noexcept { return m_id; }
    // Closes now; false when HDF5 could not (a file whose last writes failed).
    bool Reset() noexcept {
        bool ok = true;
        if (m_id >= 0 && m_close != nullptr) ok = m_close(m_id) >= 0;
        m_id = -1;
        return ok;
    }

private:
    hid_t m_id = -1;
    Close m_close = nullptr;
};

// While alive, HDF5 prints no errors on this thread's default stack; the
// handler set before is restored afterwards (a host program may use HDF5
// itself).
class QuietErrors {
public:
    QuietErrors();
    ~QuietErrors();
    QuietErrors(QuietErrors const&) = delete;
    QuietErrors& operator=(QuietErrors const&) = delete;

private:
    H5E_auto2_t m_function = nullptr;
    void* m_data = nullptr;
};

// The failures of one file: "<verb> <file>: <object>: <reason>.", where the
// reason is the caller's or the innermost error HDF5 recorded.
class FileErrors {
public:
    FileErrors(char const* verb, std::string file) : m_verb(verb), m_file(std::move(file)) {}

    [[noreturn]] void Fail(int line, std::string const& object, std::string const& reason) const;
    // The reason HDF5 gives for its last failure.
    [[noreturn]] void FailHdf5(int line, std::string const& object) const;
    // An identifier HDF5 returned, owned; a failure (negative) throws.
    Handle Own(hid_t id, Handle::Close close, int line, std::string const& object) const {
        if (id < 0) FailHdf5(line, object);
        return Handle(id, close);
    }
    void Check(herr_t status, int line, std::string const& object) const {
        if (status < 0) FailHdf5(line, object);
    }
    std::string const& File() const noexcept { return m_file; }

private:
    char const* m_verb;
    std::string m_file;
};

// The HDF5 type of an element type: little-endian in the file, the host's
// in memory; complex as the compound {r, i} of two floats.
Handle ElementType(dtyp_cDataType type, bool inFile);

// "1970-01-01T00:00:00Z" for 0: ISO 8601 in UTC of seconds since 1970.
std::string IsoTime(std::int64_t seconds);

}  // namespace hdf5_detail
