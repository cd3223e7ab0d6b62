/*
 * Turns HDF5 failures into user exceptions and builds the HDF5 types and texts that the series
 * exporter writes. QuietErrors switches off HDF5's own error printing for its lifetime and then
 * restores the handler it found. FileErrors builds one message from the verb, the file, the object
 * and a reason; FailHdf5 takes that reason from the innermost record of HDF5's error stack.
 * ElementType maps an element data type to a little-endian file type or a native memory type, with
 * complex values as a compound of "r" and "i" parts.
 */
#include "DataStorage/hdf5/hdf5file.h"

#include <cstdio>

#include "suite/civiltime.h"
#include "suite/exceptions.h"
#include "suite/types.h"

namespace hdf5_detail {

QuietErrors::QuietErrors() {
    // Saves the current handler so the destructor restores exactly what it found.
    H5Eget_auto2(H5E_DEFAULT, &m_function, &m_data);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

QuietErrors::~QuietErrors() {
    // Cleared before restoring, so records from quieted calls are not reported by later HDF5
    // calls.
    H5Eclear2(H5E_DEFAULT);
    H5Eset_auto2(H5E_DEFAULT, m_function, m_data);
}

namespace {

// The innermost record of HDF5's error stack says what went wrong; the
// outer ones only which calls passed it on.
herr_t KeepInnermost(unsigned int n, H5E_error2_t const* error, void* data) {
    auto* reason = static_cast<std::string*>(data);
    if (n == 0 && error != nullptr && error->desc != nullptr) *reason = error->desc;
    return 0;
}

}  // namespace

void FileErrors::Fail(int line, std::string const& object, std::string const& reason) const {
    // Cleared before the throw, so the stack does not carry over into later HDF5 calls.
    H5Eclear2(H5E_DEFAULT);
    std::string message = std::string(m_verb) + " " + m_file;
    if (!object.empty()) message += ": " + object;
    message += ": " + reason + ".";
    throw expt_cUserException(kSource, line, str_cString(message));
}

void FileErrors::FailHdf5(int line, std::string const& object) const {
    std::string reason;
    // An upward walk numbers the innermost record 0.
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_UPWARD, KeepInnermost, &reason);
    if (reason.empty()) reason = "HDF5 failed";
    Fail(line, object, reason);
}

namespace {

template <class T>
struct Hdf5Types;
// Little-endian file types keep the files the same on every host.
template <> struct Hdf5Types<unsigned char> { static hid_t File() { return H5T_STD_U8LE; } static hid_t Memory() { return H5T_NATIVE_UINT8; } };
template <> struct Hdf5Types<unsigned short> { static hid_t File() { return H5T_STD_U16LE; } static hid_t Memory() { return H5T_NATIVE_UINT16; } };
template <> struct Hdf5Types<unsigned int> { static hid_t File() { return H5T_STD_U32LE; } static hid_t Memory() { return H5T_NATIVE_UINT32; } };
template <> struct Hdf5Types<signed char> { static hid_t File() { return H5T_STD_I8LE; } static hid_t Memory() { return H5T_NATIVE_INT8; } };
template <> struct Hdf5Types<short> { static hid_t File() { return H5T_STD_I16LE; } static hid_t Memory() { return H5T_NATIVE_INT16; } };
template <> struct Hdf5Types<int> { static hid_t File() { return H5T_STD_I32LE; } static hid_t Memory() { return H5T_NATIVE_INT32; } };
template <> struct Hdf5Types<float> { static hid_t File() { return H5T_IEEE_F32LE; } static hid_t Memory() { return H5T_NATIVE_FLOAT; } };
template <> struct Hdf5Types<double> { static hid_t File() { return H5T_IEEE_F64LE; } static hid_t Memory() { return H5T_NATIVE_DOUBLE; } };

template <class T>
struct IsComplex : std::false_type {};
template <class T>
struct IsComplex<comp_cComplex<T>> : std::true_type {};

}  // namespace

Handle ElementType(dtyp_cDataType type, bool inFile) {
    // Types that dtyp_Dispatch cannot map give an empty Handle, which callers detect by a negative
    // id.
    return dtyp_Dispatch(type, [inFile](auto tag) {
        using T = typename decltype(tag)::type;
        if constexpr (IsComplex<T>::value) {
            using F = typename T::value_type;
            // Guarantees the parts lie at offsets 0 and sizeof(F) without padding.
            static_assert(sizeof(T) == 2 * sizeof(F));
            hid_t const part = inFile ? Hdf5Types<F>::File() : Hdf5Types<F>::Memory();
            Handle compound(H5Tcreate(H5T_COMPOUND, sizeof(T)), H5Tclose);
            if (compound.Id() < 0 || H5Tinsert(compound.Id(), "r", 0, part) < 0 ||
                H5Tinsert(compound.Id(), "i", sizeof(F), part) < 0) {
                // On failure the compound is closed by its Handle, and an empty one is returned.
                return Handle();
            }
            return compound;
        } else {
            return Handle(H5Tcopy(inFile ? Hdf5Types<T>::File() : Hdf5Types<T>::Memory()), H5Tclose);
        }
    }, [] { return Handle(); });
}

std::string IsoTime(std::int64_t seconds) {
    civ_sDateTime const t = civ_FromUnixSeconds(seconds);
    // Large enough for any 64-bit field values the format could print.
    char text[160];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(t.Year),
                  static_cast<long long>(t.Month), static_cast<long long>(t.Day), static_cast<long long>(t.Hour),
                  static_cast<long long>(t.Minute), static_cast<long long>(t.Second));
    return text;
}

}  // namespace hdf5_detail
