// Reading series elements from an HDF5 dataset (see hdf5series.h). The file
// is untrusted: every size is checked before it sizes an allocation, and
// nothing is followed out of the file (external links, external raw data,
// virtual datasets and filters HDF5 would load from plug-ins are refused).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "DataStorage/hdf5/hdf5file.h"
#include "DataStorage/hdf5/hdf5series.h"

using namespace hdf5_detail;

namespace {

constexpr char const* kReadVerb = "Can't read HDF5 file";
// A series file is at most 2 GiB, so no more element data is ever read.
constexpr std::uint64_t kMaxDataBytes = std::uint64_t{1} << 31;
// Reads are batched to about 4 MiB of element data, so the buffer stays near that size whatever
// the dataset holds.
constexpr std::size_t kBatchBytes = std::size_t{4} << 20;
// Text attributes longer than 65536 bytes are ignored rather than read.
constexpr hsize_t kMaxTextAttribute = 1 << 16;

// External links lead to other files: never followed.
herr_t RefuseExternalLink(char const*, char const*, char const*, char const*, unsigned int*, hid_t, void*) {
    // A negative return makes HDF5 fail the traversal, so a path through an external link ends in
    // an HDF5 error.
    return -1;
}

// Holds one file opened read-only and the link-access list that refuses external links; Open must
// run before any other member, since the others use File() or m_links.
class Reader {
public:
    Reader(std::string path) : m_errors(kReadVerb, std::move(path)) {}

    FileErrors const& Errors() const { return m_errors; }

    // Existence and the HDF5 signature are checked first, so a missing or foreign file gets a
    // plain reason instead of HDF5's. H5Fis_hdf5 gives 0 for "not HDF5" and a negative value for
    // an error.
    void Open() {
        std::error_code error;
        if (!std::filesystem::exists(m_errors.File(), error)) m_errors.Fail(__LINE__, "", "no such file");
        htri_t const isHdf5 = H5Fis_hdf5(m_errors.File().c_str());
        if (isHdf5 == 0) m_errors.Fail(__LINE__, "", "not an HDF5 file");
        if (isHdf5 < 0) m_errors.FailHdf5(__LINE__, "");
        Handle access = m_errors.Own(H5Pcreate(H5P_FILE_ACCESS), H5Pclose, __LINE__, "");
        // Closing the file closes every object still open in it.
        m_errors.Check(H5Pset_fclose_degree(access.Id(), H5F_CLOSE_STRONG), __LINE__, "");
        m_file = m_errors.Own(H5Fopen(m_errors.File().c_str(), H5F_ACC_RDONLY, access.Id()), H5Fclose, __LINE__, "");
        m_links = m_errors.Own(H5Pcreate(H5P_LINK_ACCESS), H5Pclose, __LINE__, "");
        // Every lookup that passes m_links refuses external links through this callback.
        m_errors.Check(H5Pset_elink_cb(m_links.Id(), RefuseExternalLink, nullptr), __LINE__, "");
    }

    hid_t File() const { return m_file.Id(); }

    bool Exists(hid_t where, std::string const& name) const {
        // Each step of a path must exist for the next to be asked about.
        std::string prefix;
        // For "/entry/data" the loop asks about "/entry" and then "/entry/data". A relative name
        // is built without the leading slash. The bare "/" is never asked about.
        std::size_t start = name.front() == '/' ? 1 : 0;
        if (start == 1) prefix = "/";
        while (start <= name.size()) {
            std::size_t const slash = std::min(name.find('/', start), name.size());
            prefix += name.substr(start, slash - start);
            if (!prefix.empty() && prefix != "/") {
                // A negative result, an HDF5 error, counts as absent, like zero.
                htri_t const there = H5Lexists(where, prefix.c_str(), m_links.Id());
                if (there <= 0) return false;
            }
            prefix += "/";
            start = slash + 1;
        }
        return true;
    }

    // The object `name` (relative to `where`), which must be a dataset.
    Handle Dataset(hid_t where, std::string const& name, std::string const& object) const {
        // Exists runs first, so a missing path fails with "no such object" rather than with an
        // HDF5 error from H5Oopen.
        if (name.empty() || !Exists(where, name)) m_errors.Fail(__LINE__, object, "no such object");
        Handle item = m_errors.Own(H5Oopen(where, name.c_str(), m_links.Id()), H5Oclose, __LINE__, object);
        H5I_type_t const kind = H5Iget_type(item.Id());
        if (kind == H5I_GROUP) m_errors.Fail(__LINE__, object, "is a group, not a dataset");
        if (kind != H5I_DATASET) m_errors.Fail(__LINE__, object, "is not a dataset");
        return item;  // H5Oclose closes datasets too
    }

    // Unlike Dataset, there is no Exists check here: a missing group fails with HDF5's own reason.
    Handle Group(hid_t where, std::string const& name, std::string const& object) const {
        Handle item = m_errors.Own(H5Oopen(where, name.c_str(), m_links.Id()), H5Oclose, __LINE__, object);
        if (H5Iget_type(item.Id()) != H5I_GROUP) m_errors.Fail(__LINE__, object, "is not a group");
        return item;
    }

    // The extent of a dataset: its rank and sizes.
    std::vector<hsize_t> Extent(hid_t set, std::string const& object) const {
        Handle space = m_errors.Own(H5Dget_space(set), H5Sclose, __LINE__, object);
        // A scalar dataset has rank 0 and yields an empty vector, which callers then refuse by
        // size.
        int const rank = H5Sget_simple_extent_ndims(space.Id());
        if (rank < 0) m_errors.FailHdf5(__LINE__, object);
        std::vector<hsize_t> dims(static_cast<std::size_t>(rank));
        if (rank > 0 && H5Sget_simple_extent_dims(space.Id(), dims.data(), nullptr) < 0) {
            m_errors.FailHdf5(__LINE__, object);
        }
        return dims;
    }

    // Refuses raw data outside the file and filters HDF5 does not hold itself.
    void RequireSelfContained(hid_t set, std::string const& object) const {
        Handle create = m_errors.Own(H5Dget_create_plist(set), H5Pclose, __LINE__, object);
        // Virtual layout, external raw-data files and any filter outside the five built-in ones
        // each fail; compact data lives in the object header and skips the storage-size test.
        H5D_layout_t const layout = H5Pget_layout(create.Id());
        if (layout == H5D_VIRTUAL) m_errors.Fail(__LINE__, object, "is a virtual dataset (its data lie in other files)");
        int const external = H5Pget_external_count(create.Id());
        if (external != 0) m_errors.Fail(__LINE__, object, "keeps its data in external files");
        int const filters = H5Pget_nfilters(create.Id());
        if (filters < 0) m_errors.FailHdf5(__LINE__, object);
        for (int k = 0; k < filters; ++k) {
            unsigned int flags = 0, config = 0;
            std::size_t count = 0;
            // Only the filter id is used; flags, count and config are filled but not read.
            H5Z_filter_t const id = H5Pget_filter2(create.Id(), static_cast<unsigned int>(k), &flags, &count, nullptr,
                                                   0, nullptr, &config);
            // Any other id, such as szip or a plug-in filter, is refused even if HDF5 could load
            // it.
            bool const builtIn = id == H5Z_FILTER_DEFLATE || id == H5Z_FILTER_SHUFFLE || id == H5Z_FILTER_FLETCHER32 ||
                                 id == H5Z_FILTER_NBIT || id == H5Z_FILTER_SCALEOFFSET;
            if (!builtIn) {
                m_errors.Fail(__LINE__, object, "is compressed with filter " + std::to_string(id) +
                                                    ", which this build of HDF5 does not hold");
            }
        }
        if (layout == H5D_CONTIGUOUS || layout == H5D_CHUNKED) {
            // A dataset that was never written holds only fill values.
            if (H5Dget_storage_size(set) == 0) m_errors.Fail(__LINE__, object, "holds no written data");
        }
    }

    // A fixed-length text attribute, if present and sane.
    std::optional<std::string> Text(hid_t object, char const* name) const {
        // Every problem yields nullopt rather than a failure, so a damaged optional attribute is
        // treated as missing.
        if (H5Aexists(object, name) <= 0) return std::nullopt;
        // A negative id is kept as it is; Reset skips negative ids, so a failed open is never
        // closed.
        Handle attribute(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
        if (attribute.Id() < 0) return std::nullopt;
        Handle type(H5Aget_type(attribute.Id()), H5Tclose);
        Handle space(H5Aget_space(attribute.Id()), H5Sclose);
        if (type.Id() < 0 || space.Id() < 0 || H5Tget_class(type.Id()) != H5T_STRING ||
            H5Sget_simple_extent_npoints(space.Id()) != 1) {
            return std::nullopt;
        }
        // Variable-length text is never read: HDF5 1.10 follows its heap
        // references in a damaged file without checking them.
        if (H5Tis_variable_str(type.Id()) != 0) return std::nullopt;
        std::size_t const size = H5Tget_size(type.Id());
        if (size == 0 || size > kMaxTextAttribute) return std::nullopt;
        // The memory type is a C string of the file's size and character set, so HDF5 copies the
        // bytes without converting them.
        Handle memory(H5Tcopy(H5T_C_S1), H5Tclose);
        if (memory.Id() < 0 || H5Tset_size(memory.Id(), size) < 0 ||
            H5Tset_cset(memory.Id(), H5Tget_cset(type.Id())) < 0) {
            return std::nullopt;
        }
        std::string value(size, '\0');
        if (H5Aread(attribute.Id(), memory.Id(), value.data()) < 0) return std::nullopt;
        // Cuts at the first NUL, so null-padded and null-terminated strings both lose their
        // padding.
        value.resize(strnlen(value.data(), size));
        return value;
    }

    // A number attribute (one integer or float value), if present.
    std::optional<double> Number(hid_t object, char const* name) const {
        if (H5Aexists(object, name) <= 0) return std::nullopt;
        Handle attribute(H5Aopen(object, name, H5P_DEFAULT), H5Aclose);
        if (attribute.Id() < 0) return std::nullopt;
        Handle type(H5Aget_type(attribute.Id()), H5Tclose);
        Handle space(H5Aget_space(attribute.Id()), H5Sclose);
        // Exactly one point is required; a scalar dataspace counts as one.
        if (type.Id() < 0 || space.Id() < 0 || H5Sget_simple_extent_npoints(space.Id()) != 1) return std::nullopt;
        H5T_class_t const c = H5Tget_class(type.Id());
        if (c != H5T_INTEGER && c != H5T_FLOAT) return std::nullopt;
        double value = 0;
        // HDF5 converts the stored integer or float to double on read.
        if (H5Aread(attribute.Id(), H5T_NATIVE_DOUBLE, &value) < 0) return std::nullopt;
        return value;
    }

    // A whole number attribute within [lo, hi]; a missing or wrong one fails.
    std::int32_t Whole(hid_t object, char const* name, double lo, double hi, std::string const& where) const {
        std::optional<double> const v = Number(object, name);
        // The negated range test also rejects NaN; 2.5 passes the range but fails the floor test.
        if (!v || !(*v >= lo && *v <= hi) || *v != std::floor(*v)) {
            m_errors.Fail(__LINE__, where, std::string("attribute ") + name + " is missing or out of range");
        }
        return static_cast<std::int32_t>(*v);
    }
    // Any value that Number accepts is returned; only absence fails.
    double Real(hid_t object, char const* name, std::string const& where) const {
        std::optional<double> const v = Number(object, name);
        if (!v) m_errors.Fail(__LINE__, where, std::string("attribute ") + name + " is missing");
        return *v;
    }

    // A 1D dataset of `count` numbers, read as `memType` into `out`.
    template <class T>
    void Vector(hid_t group, std::string const& name, hid_t memType, hsize_t count, std::vector<T>& out,
                std::string const& object) const {
        // The extent must equal count, and the data must be numeric and self-contained, before out
        // is resized, so the allocation is never sized from the file alone. H5Dread converts the
        // stored numbers to memType.
        Handle set = Dataset(group, name, object);
        std::vector<hsize_t> const dims = Extent(set.Id(), object);
        if (dims.size() != 1 || dims[0] != count) {
            m_errors.Fail(__LINE__, object, "expected " + std::to_string(count) + " values in one dimension");
        }
        Handle type = m_errors.Own(H5Dget_type(set.Id()), H5Tclose, __LINE__, object);
        H5T_class_t const c = H5Tget_class(type.Id());
        if (c != H5T_INTEGER && c != H5T_FLOAT) m_errors.Fail(__LINE__, object, "does not hold numbers");
        RequireSelfContained(set.Id(), object);
        out.resize(static_cast<std::size_t>(count));
        m_errors.Check(H5Dread(set.Id(), memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()), __LINE__, object);
    }

private:
    // Every failure message carries the verb and file name held here.
    FileErrors m_errors;
    Handle m_file;
    // Link-access property list with the external-link refusal installed.
    Handle m_links;
};

// The element type of a dataset's values and the memory type to read them
// as; refuses what no element type holds.
struct ElementKind {
    // Set in every branch that does not fail.
    dtyp_cDataType type;
    // The type H5Dread converts into: the host form of type, or for complex numbers a compound
    // built from the file's member names.
    Handle memory;
};

// Integers of 1, 2 or 4 bytes, floats of 4 or 8 bytes, and two-float compounds are accepted; every
// other class or size fails.
ElementKind KindOf(Reader const& r, hid_t set, std::string const& object) {
    FileErrors const& errors = r.Errors();
    Handle type = errors.Own(H5Dget_type(set), H5Tclose, __LINE__, object);
    H5T_class_t const c = H5Tget_class(type.Id());
    std::size_t const size = H5Tget_size(type.Id());
    ElementKind kind;
    switch (c) {
    case H5T_INTEGER: {
        // H5T_SGN_2 marks two's-complement signed integers; anything else is read as unsigned.
        bool const isSigned = H5Tget_sign(type.Id()) == H5T_SGN_2;
        if (size == 1) kind.type = isSigned ? dtyp_sbin8 : dtyp_ubin8;
        else if (size == 2) kind.type = isSigned ? dtyp_sbin16 : dtyp_ubin16;
        else if (size == 4) kind.type = isSigned ? dtyp_sbin32 : dtyp_ubin32;
        else errors.Fail(__LINE__, object, "holds " + std::to_string(size * 8) + "-bit integers, which no element type holds "
                                           "(8, 16 and 32 bits are)");
        // Integer and float cases fall through to the shared memory-type lookup at the end.
        break;
    }
    case H5T_FLOAT:
        if (size == 4) kind.type = dtyp_float32;
        else if (size == 8) kind.type = dtyp_float64;
        else errors.Fail(__LINE__, object, "holds " + std::to_string(size * 8) + "-bit floats (float32 and float64 are read)");
        break;
    case H5T_COMPOUND: {
        // Complex numbers: {r, i} (h5py) or {real, imag}, two floats of one size.
        bool ok = H5Tget_nmembers(type.Id()) == 2;
        std::string names[2];
        std::size_t partSize = 0;
        // The loop stops at the first member that is not a float of 4 or 8 bytes, or whose size
        // differs from the first member's.
        for (unsigned int m = 0; ok && m < 2; ++m) {
            Handle part(H5Tget_member_type(type.Id(), m), H5Tclose);
            char* name = H5Tget_member_name(type.Id(), m);
            if (name != nullptr) {
                names[m] = std::string(name, strnlen(name, 64));
                H5free_memory(name);
            }
            // A member type that could not be obtained gets size 0, which fails the size test.
            std::size_t const s = part.Id() >= 0 ? H5Tget_size(part.Id()) : 0;
            ok = part.Id() >= 0 && H5Tget_class(part.Id()) == H5T_FLOAT && (s == 4 || s == 8) &&
                 (m == 0 || s == partSize);
            partSize = s;
        }
        ok = ok && ((names[0] == "r" && names[1] == "i") || (names[0] == "real" && names[1] == "imag"));
        if (!ok) errors.Fail(__LINE__, object, "holds compound values that are not complex numbers {r, i}");
        // Two float32 members give complex64 (8 bytes per value); two float64 members give
        // complex128.
        kind.type = partSize == 4 ? dtyp_complex64 : dtyp_complex128;
        // HDF5 matches compound members by name: the memory type uses the file's.
        hid_t const native = partSize == 4 ? H5T_NATIVE_FLOAT : H5T_NATIVE_DOUBLE;
        // Members are packed: the first at offset 0, the second at partSize, 2*partSize bytes in
        // all.
        kind.memory = errors.Own(H5Tcreate(H5T_COMPOUND, 2 * partSize), H5Tclose, __LINE__, object);
        errors.Check(H5Tinsert(kind.memory.Id(), names[0].c_str(), 0, native), __LINE__, object);
        errors.Check(H5Tinsert(kind.memory.Id(), names[1].c_str(), partSize, native), __LINE__, object);
        // Returns early because the memory type is already built; ElementType is not asked for
        // complex here.
        return kind;
    }
    case H5T_STRING: errors.Fail(__LINE__, object, "holds text, not numbers");
    // Covers classes such as enum, bitfield, array, opaque and variable-length.
    default: errors.Fail(__LINE__, object, "does not hold numbers");
    }
    // The host-order memory type of the chosen element type.
    kind.memory = ElementType(kind.type, false);
    if (kind.memory.Id() < 0) errors.FailHdf5(__LINE__, object);
    return kind;
}

// Positions along the elements' x axis: evenly spaced, or refused where
// they break.
cal_c1DArrayCal CalibrationOfAxis(Reader const& r, std::string const& axis, hsize_t count) {
    std::vector<double> positions;
    // Reads nx positions from a root-relative path; integer positions are converted to double.
    r.Vector(r.File(), axis, H5T_NATIVE_DOUBLE, count, positions, axis);
    FileErrors const& errors = r.Errors();
    for (std::size_t i = 0; i < positions.size(); ++i) {
        if (!std::isfinite(positions[i])) errors.Fail(__LINE__, axis, "position " + std::to_string(i) + " is not finite");
    }
    // A single position gives that offset with a step of 1.
    if (positions.size() == 1) return cal_c1DArrayCal(positions[0], 1.0, 0);
    double const first = positions.front();
    // For positions 0, 0.5, 1.0 the step is (1.0 - 0) / 2 = 0.5.
    double const delta = (positions.back() - first) / static_cast<double>(positions.size() - 1);
    if (!(delta != 0) || !std::isfinite(delta)) errors.Fail(__LINE__, axis, "the positions do not advance");
    // Positions stored as float32 carry its rounding; allow that and a
    // small fraction of a step.
    double largest = 0;
    for (double p : positions) largest = std::max(largest, std::abs(p));
    // For a step of 0.5 whose largest position is 10, the tolerance is 5e-5 + 10*4*1.19e-7, about
    // 5.5e-5.
    double const tolerance = std::abs(delta) * 1e-4 + largest * 4 * std::numeric_limits<float>::epsilon();
    for (std::size_t i = 1; i < positions.size(); ++i) {
        // Each position is compared with first + i*delta, so errors cannot build up along the
        // axis.
        double const expected = first + static_cast<double>(i) * delta;
        if (!(std::abs(positions[i] - expected) <= tolerance)) {
            errors.Fail(__LINE__, axis, "the positions are not evenly spaced: position " + std::to_string(i) + " is " +
                                            std::to_string(positions[i]) + ", expected " + std::to_string(expected));
        }
    }
    // Calibration index 0 goes with the first position.
    return cal_c1DArrayCal(first, delta, 0);
}

// The calibrations of one element axis of an export of this library: shared
// (attributes of the axis' positions) or per element.
struct AxisCalibrations {
    // Either one entry each, shared by every element, or one per element.
    std::vector<double> offsets, deltas;
    std::vector<std::int32_t> indices;
    cal_c1DArrayCal At(std::size_t k) const {
        // A single entry serves every k; otherwise k indexes the per-element vectors.
        if (offsets.size() == 1) return cal_c1DArrayCal(offsets[0], deltas[0], indices[0]);
        return cal_c1DArrayCal(offsets[k], deltas[k], indices[k]);
    }
};

// Three sources, in order: calibration attributes on the axis dataset; the per-element datasets
// <axis>_offset, _delta and _index with n values each; or offset 0, step 1, index 0.
AxisCalibrations ExportedCalibrations(Reader const& r, hid_t group, std::string const& groupPath, char const* axis,
                                      hsize_t n) {
    AxisCalibrations cal;
    std::string const name = axis;
    std::string const object = groupPath + "/" + name;
    if (r.Exists(group, name)) {
        Handle set = r.Dataset(group, name, object);
        // The presence of calibration_offset alone selects shared attributes; after that a missing
        // delta or index fails.
        if (std::optional<double> const offset = r.Number(set.Id(), "calibration_offset")) {
            cal.offsets = {*offset};
            cal.deltas = {r.Real(set.Id(), "calibration_delta", object)};
            cal.indices = {r.Whole(set.Id(), "calibration_index", -2147483648.0, 2147483647.0, object)};
            return cal;
        }
    }
    // When there are no shared attributes and no _offset dataset, the identity calibration is
    // used.
    if (!r.Exists(group, name + "_offset")) {
        cal.offsets = {0.0};
        cal.deltas = {1.0};
        cal.indices = {0};
        return cal;
    }
    // Once _offset exists, _delta and _index must exist too, each with n values.
    r.Vector(group, name + "_offset", H5T_NATIVE_DOUBLE, n, cal.offsets, object + "_offset");
    r.Vector(group, name + "_delta", H5T_NATIVE_DOUBLE, n, cal.deltas, object + "_delta");
    std::vector<double> indices;
    r.Vector(group, name + "_index", H5T_NATIVE_DOUBLE, n, indices, object + "_index");
    // Indices are stored as numbers of any type, so each is checked to be whole and within 32-bit
    // range before the cast; 3.0 passes, 3.5 fails.
    for (double v : indices) {
        if (!(v >= -2147483648.0 && v <= 2147483647.0) || v != std::floor(v)) {
            r.Errors().Fail(__LINE__, object + "_index", "holds a calibration index that is not a 32-bit whole number");
        }
        cal.indices.push_back(static_cast<std::int32_t>(v));
    }
    return cal;
}

// The series grid of an export: the datasets marked with their dimension number.
struct GridSearch {
    // Set before iteration; the callbacks read the file through it.
    Reader const* reader;
    std::string groupPath;
    // Dimension numbers with their dimensions, in link order rather than by number.
    std::vector<std::pair<int, dtsr_cDimension>> found;
    // Links visited so far, across all kinds.
    int count = 0;
    std::exception_ptr failure;  // no exception crosses HDF5's C frames
};

// Declared first so VisitLink can call it.
herr_t VisitDimension(hid_t group, char const* name, GridSearch* search);

herr_t VisitLink(hid_t group, char const* name, H5L_info_t const* info, void* data) {
    auto* search = static_cast<GridSearch*>(data);
    // A positive return stops H5Literate without an error, so the search keeps whatever it found
    // in the first 100000 links.
    if (++search->count > 100000) return 1;  // no series has that many axes
    // Soft and external links are skipped, so only objects inside this group are opened.
    if (info->type != H5L_TYPE_HARD) return 0;
    try {
        // An exception is stored and -1 returned, so H5Literate stops and ExportedGrid rethrows
        // it.
        return VisitDimension(group, name, search);
    } catch (...) {
        search->failure = std::current_exception();
        return -1;
    }
}

herr_t VisitDimension(hid_t group, char const* name, GridSearch* search) {
    Handle item(H5Oopen(group, name, H5P_DEFAULT), H5Oclose);
    // Objects that cannot be opened, and non-datasets, are skipped rather than failing.
    if (item.Id() < 0 || H5Iget_type(item.Id()) != H5I_DATASET) return 0;
    Reader const& r = *search->reader;
    // The attribute's presence marks a grid dataset; Whole then enforces 0..1000 on it.
    std::optional<double> const k = r.Number(item.Id(), kDimensionAttribute);
    if (!k) return 0;
    std::string const object = search->groupPath + "/" + name;
    int const index = r.Whole(item.Id(), kDimensionAttribute, 0, 1000, object);
    int const size = r.Whole(item.Id(), "size", 0, 2147483647.0, object);
    cal_c1DArrayCal const cal(r.Real(item.Id(), "calibration_offset", object),
                              r.Real(item.Id(), "calibration_delta", object),
                              r.Whole(item.Id(), "calibration_index", -2147483648.0, 2147483647.0, object));
    // reversed must be present and be 0 or 1.
    bool const reversed = r.Whole(item.Id(), "reversed", 0, 1, object) == 1;
    // long_name and units are optional and become empty strings when missing.
    search->found.emplace_back(
        index, dtsr_cDimension(size, cal, str_cString(r.Text(item.Id(), "long_name").value_or("")),
                               str_cString(r.Text(item.Id(), "units").value_or("")), reversed));
    return 0;
}

std::optional<dtsr_cDimensionArray> ExportedGrid(Reader const& r, hid_t group, std::string const& groupPath) {
    // Callback state with no dimensions found, no links counted and no failure.
    GridSearch search{&r, groupPath, {}, 0, nullptr};
    hsize_t at = 0;
    herr_t const status = H5Literate(group, H5_INDEX_NAME, H5_ITER_NATIVE, &at, VisitLink, &search);
    // The rethrow comes before the status test, since a callback failure also makes the status
    // negative.
    if (search.failure) std::rethrow_exception(search.failure);
    if (status < 0) r.Errors().FailHdf5(__LINE__, groupPath);
    // No marked datasets means no grid.
    if (search.found.empty()) return std::nullopt;
    int const count = static_cast<int>(search.found.size());
    dtsr_cDimensionArray dims(count);
    std::vector<bool> seen(static_cast<std::size_t>(count), false);
    std::int64_t total = 1;
    for (auto const& [k, d] : search.found) {
        // Numbers must be unique and below the count: three datasets numbered 0, 1, 2 fill every
        // slot, while two numbered 0 and 2 fail because 2 >= 2.
        if (k >= count || seen[static_cast<std::size_t>(k)]) {
            r.Errors().Fail(__LINE__, groupPath, "the series dimensions are numbered wrongly");
        }
        seen[static_cast<std::size_t>(k)] = true;
        dims.Dimension(k) = d;
        // The running product of sizes, such as 100 by 200 = 20000, is checked after each factor,
        // so it stays within int64 before the test.
        total *= d.Size();
        if (total > 2147483647) r.Errors().Fail(__LINE__, groupPath, "the series grid is larger than a series holds");
    }
    return dims;
}

// The NeXus signal of the default entry, or /entry/data/data.
std::string DefaultSignal(Reader const& r) {
    // The root's default attribute names the entry; leading slashes are stripped, so "/entry" and
    // "entry" give the same path.
    std::string entry = r.Text(r.File(), "default").value_or(kEntry);
    while (!entry.empty() && entry.front() == '/') entry.erase(0, 1);
    std::string group = entry + "/" + kData;
    if (r.Exists(r.File(), entry)) {
        Handle e(H5Oopen(r.File(), entry.c_str(), H5P_DEFAULT), H5Oclose);
        // Only a group entry can name its data group through its own default attribute.
        if (e.Id() >= 0 && H5Iget_type(e.Id()) == H5I_GROUP) group = entry + "/" + r.Text(e.Id(), "default").value_or(kData);
    }
    std::string signal = kData;
    if (r.Exists(r.File(), group)) {
        Handle g(H5Oopen(r.File(), group.c_str(), H5P_DEFAULT), H5Oclose);
        // With no attributes anywhere, the result is "/entry/data/data".
        if (g.Id() >= 0 && H5Iget_type(g.Id()) == H5I_GROUP) signal = r.Text(g.Id(), "signal").value_or(kData);
    }
    return "/" + group + "/" + signal;
}

}  // namespace

hdf5_cSeriesData hdf5_ReadSeries(str_cString const& path, str_cString const& datasetName, str_cString const& axis) {
    // Declared first, so it is destroyed last and HDF5 stays quiet while every handle closes, even
    // when a failure unwinds.
    QuietErrors const quiet;
    Reader r(path.StdString());
    FileErrors const& errors = r.Errors();
    // Must run before DefaultSignal or Dataset, since both use the open file.
    r.Open();
    // An empty dataset name selects the NeXus default signal.
    std::string const name = datasetName.StdString().empty() ? DefaultSignal(r) : datasetName.StdString();
    Handle set = r.Dataset(r.File(), name, name);

    // The shape: one element per row (rank 2) or per 2D slice (rank 3).
    std::vector<hsize_t> const dims = r.Extent(set.Id(), name);
    // Rank 2 is [n, nx] and rank 3 is [n, ny, nx]; any other rank fails.
    if (dims.size() != 2 && dims.size() != 3) {
        errors.Fail(__LINE__, name, "has rank " + std::to_string(dims.size()) +
                                        "; a series is read from rank 2 (one spectrum per row) or rank 3 (one image "
                                        "per 2D slice)");
    }
    // Each extent is bounded before the int casts below.
    for (hsize_t d : dims) {
        if (d > 2147483647u) errors.Fail(__LINE__, name, "has a dimension of " + std::to_string(d) + ", more than a series holds");
    }
    bool const images = dims.size() == 3;
    hsize_t const n = dims[0];
    int const ny = images ? static_cast<int>(dims[1]) : 0;
    // The last extent is the element's x size for both ranks.
    int const nx = static_cast<int>(dims.back());
    if (n == 0) errors.Fail(__LINE__, name, "holds no elements");
    // For rank 2, ny is 0 by design, so only nx is tested.
    if (nx == 0 || (images && ny == 0)) errors.Fail(__LINE__, name, "holds empty elements");
    ElementKind const kind = KindOf(r, set.Id(), name);
    // For 512 by 512 images there are 262144 points; as float32 that is 1 MiB per element.
    std::uint64_t const points = static_cast<std::uint64_t>(nx) * static_cast<std::uint64_t>(images ? ny : 1);
    if (points > 2147483647u) errors.Fail(__LINE__, name, "has elements of more than 2147483647 values");
    std::uint64_t const elementBytes = points * static_cast<std::uint64_t>(kind.type.SizeOf());
    // Dividing avoids overflow in n*elementBytes; at 1 MiB per element, at most 2048 elements fit.
    if (n > kMaxDataBytes / elementBytes) {
        errors.Fail(__LINE__, name, "holds " + std::to_string(n) + " elements of " + std::to_string(elementBytes) +
                                        " bytes, more than a series file holds (2 GiB)");
    }
    // Runs before any element data is read.
    r.RequireSelfContained(set.Id(), name);

    hdf5_cSeriesData out;
    out.images = images;

    // What an export of this library adds beside the elements.
    std::optional<std::string> const seriesKind = r.Text(set.Id(), kKindAttribute);
    // For "/entry/data/data" the group is "/entry/data"; for "/data" it is empty and the root "/"
    // is opened.
    std::string const groupPath = name.substr(0, name.find_last_of('/'));
    AxisCalibrations calX, calY;
    // Identity calibrations are used for files that are not exports of this library.
    calX = calY = AxisCalibrations{{0.0}, {1.0}, {0}};
    // Only the attribute's presence is used; its text is not checked.
    if (seriesKind) {
        Handle group = r.Group(r.File(), groupPath.empty() ? "/" : groupPath, groupPath);
        calX = ExportedCalibrations(r, group.Id(), groupPath, "x", n);
        if (images) calY = ExportedCalibrations(r, group.Id(), groupPath, "y", n);
        // Times are optional and read as int64, one per element.
        if (r.Exists(group.Id(), kTime)) {
            r.Vector(group.Id(), kTime, H5T_NATIVE_INT64, n, out.times, groupPath + "/" + kTime);
        }
        // position_x marks positions as present; position_y is then required.
        if (r.Exists(group.Id(), "position_x")) {
            r.Vector(group.Id(), "position_x", H5T_NATIVE_DOUBLE, n, out.positionX, groupPath + "/position_x");
            r.Vector(group.Id(), "position_y", H5T_NATIVE_DOUBLE, n, out.positionY, groupPath + "/position_y");
        }
        // Stays empty when the group has no marked dimension datasets.
        out.dimensions = ExportedGrid(r, group.Id(), groupPath);
    }
    if (!axis.StdString().empty()) {
        // An explicit axis dataset replaces any x calibration with one shared calibration fitted
        // from its nx positions.
        cal_c1DArrayCal const c = CalibrationOfAxis(r, axis.StdString(), static_cast<hsize_t>(nx));
        calX = AxisCalibrations{{c.OffsetX()}, {c.DeltaX()}, {c.CalIndexX()}};
    }

    // The elements, read a few megabytes at a time.
    std::size_t const perBatch = std::max<std::size_t>(1, kBatchBytes / elementBytes);
    std::vector<unsigned char> buffer;
    // One file dataspace serves every batch; H5S_SELECT_SET replaces the previous batch's
    // selection.
    Handle fileSpace = errors.Own(H5Dget_space(set.Id()), H5Sclose, __LINE__, name);
    if (images) out.imagesData.reserve(n);
    else out.spectra.reserve(n);
    for (hsize_t first = 0; first < n; first += perBatch) {
        // With n = 2500 and 1024 per batch, the batches are 1024, 1024 and 452.
        hsize_t const count = std::min<hsize_t>(perBatch, n - first);
        buffer.resize(static_cast<std::size_t>(elementBytes * count));
        hsize_t start[3] = {first, 0, 0};
        // For rank 2 this is {count, nx, 0}, and the third entry is never used because the rank
        // passed is 2.
        hsize_t counts[3] = {count, dims[1], images ? dims[2] : 0};
        Handle memSpace = errors.Own(H5Screate_simple(static_cast<int>(dims.size()), counts, nullptr), H5Sclose,
                                     __LINE__, name);
        errors.Check(H5Sselect_hyperslab(fileSpace.Id(), H5S_SELECT_SET, start, nullptr, counts, nullptr), __LINE__,
                     name);
        // HDF5 converts the file values to the memory type, such as little-endian on disk into
        // host order.
        errors.Check(H5Dread(set.Id(), kind.memory.Id(), memSpace.Id(), fileSpace.Id(), H5P_DEFAULT, buffer.data()),
                     __LINE__, name);
        for (hsize_t k = 0; k < count; ++k) {
            std::size_t const i = static_cast<std::size_t>(first + k);
            // Elements are packed in the buffer, each elementBytes long.
            void const* values = buffer.data() + elementBytes * k;
            if (images) {
                // For images, the x and y calibrations of element i are joined into one 2D
                // calibration.
                cal_c1DArrayCal const x = calX.At(i), y = calY.At(i);
                out.imagesData.emplace_back(
                    parr_c2DNumberArray(nx, ny, kind.type, values),
                    cal_c2DArrayCal(x.OffsetX(), y.OffsetX(), x.DeltaX(), y.DeltaX(), x.CalIndexX(), y.CalIndexX()));
            } else {
                out.spectra.emplace_back(parr_c1DNumberArray(nx, kind.type, values), calX.At(i));
            }
        }
    }
    // Every element is stored, in file order, in either spectra or imagesData.
    return out;
}
