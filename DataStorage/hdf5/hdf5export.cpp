// Writing a series as one NeXus entry (see hdf5series.h and docs/hdf5.md).
#include <hdf5_hl.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "DataStorage/hdf5/hdf5file.h"
#include "DataStorage/hdf5/hdf5series.h"
#include "DataStorage/series/tags.h"
#include "suite/constants.h"

using namespace hdf5_detail;

namespace {

// Starts every failure message of an export, followed by the target path, the object and the
// reason.
constexpr char const* kWriteVerb = "Can't write HDF5 file";
// Elements are gathered into writes of about this many bytes.
constexpr std::size_t kBatchBytes = std::size_t{4} << 20;

// The shape and type every element must share.
struct Form {
    // Compared with every later element; any difference stops the export with both forms in the
    // message.
    dtyp_cDataType type;
    int nx = 0;
    int ny = 0;  // 0 for spectra
    // Used by the element reader in Export: a mismatch in type, nx or ny fails the export.
    bool operator==(Form const& o) const { return type == o.type && nx == o.nx && ny == o.ny; }
};

// A spectrum has ny 0, which is how the rest of the export tells spectra from images.
Form FormOf(darr_c1DArray const& a) { return {a.DataType(), a.NumIndices(), 0}; }
// An image whose NumIndicesY is 0 would look like a spectrum here, which is why Export rejects an
// empty element 0.
Form FormOf(darr_c2DArray const& a) { return {a.DataType(), a.NumIndicesX(), a.NumIndicesY()}; }

// Describes a form for the mismatch message, e.g. "float32, 512 x 256 pixels" for code 7, nx 512
// and ny 256; width comes before height.
std::string FormText(Form const& f) {
    static constexpr char const* kNames[] = {"no type", "uint8",   "uint16",  "uint32",    "int8",      "int16",
                                             "int32",   "float32", "float64", "complex64", "complex128"};
    // Codes outside 0 to 10 fall back to "no type" rather than indexing past the table.
    int const code = f.type.Type();
    std::string const type = code >= 0 && code <= 10 ? kNames[code] : "no type";
    if (f.ny == 0) return type + ", " + std::to_string(f.nx) + " points";
    return type + ", " + std::to_string(f.nx) + " x " + std::to_string(f.ny) + " pixels";
}

// One axis of the element calibrations, collected element by element.
struct AxisCalibrations {
    // One entry per element, in the order the element reader passes them, so entry i belongs to
    // element i.
    std::vector<double> offsets, deltas;
    std::vector<std::int32_t> indices;
    void Add(double offset, double delta, int index) {
        offsets.push_back(offset);
        deltas.push_back(delta);
        indices.push_back(index);
    }
    // Bit for bit the same in every element (NaN offsets never are).
    bool Shared() const {
        // Compares each element with element 0, so a series of one element is always shared.
        for (std::size_t i = 1; i < offsets.size(); ++i) {
            if (!(offsets[i] == offsets[0]) || !(deltas[i] == deltas[0]) || indices[i] != indices[0]) return false;
        }
        return true;
    }
};

// The spectrum overload ignores the y collection, so Export can make the same call for both array
// kinds.
void AddCalibrations(darr_c1DArray const& a, AxisCalibrations& x, AxisCalibrations&) {
    x.Add(a.OffsetX(), a.DeltaX(), a.CalIndexX());
}
void AddCalibrations(darr_c2DArray const& a, AxisCalibrations& x, AxisCalibrations& y) {
    x.Add(a.OffsetX(), a.DeltaX(), a.CalIndexX());
    y.Add(a.OffsetY(), a.DeltaY(), a.CalIndexY());
}

// Writes one HDF5 file: its datasets and attributes, every failure naming
// the file and the object.
class Writer {
public:
    // Holds a reference to the errors object, which must outlive the writer.
    Writer(FileErrors const& errors, hid_t file) : m_errors(errors), m_file(file) {}

    // Object is only the path named in a failure message.
    Handle Group(hid_t parent, char const* name, std::string const& object) const {
        return m_errors.Own(H5Gcreate2(parent, name, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose, __LINE__,
                            object);
    }

    // A new 1D dataset of `count` values of `memType` from `data`, stored as `fileType`.
    Handle Vector(hid_t group, std::string const& name, hid_t fileType, hid_t memType, hsize_t count,
                  void const* data) const {
        // Names the object as a child of /entry/data, so every dataset made here is expected to be
        // created in that group.
        std::string const object = Object(name);
        hsize_t dims[1] = {count};
        Handle space = m_errors.Own(H5Screate_simple(1, dims, nullptr), H5Sclose, __LINE__, object);
        Handle set = m_errors.Own(
            H5Dcreate2(group, name.c_str(), fileType, space.Id(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose,
            __LINE__, object);
        // A dataset with no values or no data pointer is created but never written; DimensionOnly
        // relies on this.
        if (count > 0 && data != nullptr) {
            m_errors.Check(H5Dwrite(set.Id(), memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, data), __LINE__, object);
        }
        return set;
    }
    Handle Doubles(hid_t group, std::string const& name, std::vector<double> const& v) const {
        // Stored as little-endian 64-bit floats whatever the host's byte order.
        return Vector(group, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, v.size(), v.data());
    }

    // A dimension that has no coordinate values: netCDF-4's marked scale.
    Handle DimensionOnly(hid_t group, std::string const& name, hsize_t count) const {
        // The values are never written; only the dataset's length carries the dimension.
        Handle set = Vector(group, name, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, count, nullptr);
        char mark[128];
        // The count is appended right-aligned in ten places, e.g. 42 gives kDimensionOnly followed
        // by eight blanks and "42".
        std::snprintf(mark, sizeof mark, "%s%10llu", kDimensionOnly, static_cast<unsigned long long>(count));
        m_errors.Check(H5DSset_scale(set.Id(), mark), __LINE__, Object(name));
        return set;
    }

    void Scale(hid_t set, std::string const& name) const {
        // Makes the dataset a dimension scale under its own name.
        m_errors.Check(H5DSset_scale(set, name.c_str()), __LINE__, Object(name));
    }
    void Attach(hid_t data, hid_t scale, unsigned int axis, std::string const& name) const {
        // Attaches the scale to the given axis of the data; name only labels a failure.
        m_errors.Check(H5DSattach_scale(data, scale, axis), __LINE__, Object(name));
    }

    void Text(hid_t object, char const* name, std::string const& value, std::string const& where) const {
        // A scalar attribute rather than a list of one.
        Texts(object, name, {value}, where, true);
    }
    void Texts(hid_t object, char const* name, std::vector<std::string> const& values, std::string const& where,
               bool scalar = false) const {
        // Width is the longest value plus its terminator, at least 1, so an empty value still gets
        // a valid string size; e.g. {"element", "x"} gives width 8 and "x" is padded with seven
        // nulls.
        std::size_t width = 1;
        for (std::string const& v : values) width = std::max(width, v.size() + 1);
        Handle type = StringType(width, where);
        hsize_t dims[1] = {values.size()};
        Handle space = m_errors.Own(scalar ? H5Screate(H5S_SCALAR) : H5Screate_simple(1, dims, nullptr), H5Sclose,
                                    __LINE__, where);
        Handle attribute = m_errors.Own(H5Acreate2(object, name, type.Id(), space.Id(), H5P_DEFAULT, H5P_DEFAULT),
                                        H5Aclose, __LINE__, where);
        // Zero-filled, so every value shorter than the width ends in nulls.
        std::vector<char> texts(width * values.size(), '\0');
        for (std::size_t k = 0; k < values.size(); ++k) {
            std::memcpy(texts.data() + width * k, values[k].data(), values[k].size());
        }
        m_errors.Check(H5Awrite(attribute.Id(), type.Id(), texts.data()), __LINE__, where);
    }
    template <class T>
    void Number(hid_t object, char const* name, hid_t fileType, hid_t memType, T value, std::string const& where) const {
        Handle space = m_errors.Own(H5Screate(H5S_SCALAR), H5Sclose, __LINE__, where);
        Handle attribute = m_errors.Own(H5Acreate2(object, name, fileType, space.Id(), H5P_DEFAULT, H5P_DEFAULT),
                                        H5Aclose, __LINE__, where);
        m_errors.Check(H5Awrite(attribute.Id(), memType, &value), __LINE__, where);
    }
    void Double(hid_t object, char const* name, double value, std::string const& where) const {
        Number(object, name, H5T_IEEE_F64LE, H5T_NATIVE_DOUBLE, value, where);
    }
    void Int(hid_t object, char const* name, std::int32_t value, std::string const& where) const {
        Number(object, name, H5T_STD_I32LE, H5T_NATIVE_INT32, value, where);
    }

    // Names built here never contain "/", since AxisNames replaces it in dimension names.
    static std::string Object(std::string const& name) { return "/entry/data/" + name; }

private:
    // Fixed-length, null-terminated UTF-8 text: the reader takes no other
    // (HDF5 1.10 reads variable-length text of a damaged file unsafely).
    Handle StringType(std::size_t width, std::string const& where) const {
        // Works on a copy, so setting its size leaves the predefined C string type unchanged.
        Handle type = m_errors.Own(H5Tcopy(H5T_C_S1), H5Tclose, __LINE__, where);
        m_errors.Check(H5Tset_size(type.Id(), width), __LINE__, where);
        m_errors.Check(H5Tset_strpad(type.Id(), H5T_STR_NULLTERM), __LINE__, where);
        m_errors.Check(H5Tset_cset(type.Id(), H5T_CSET_UTF8), __LINE__, where);
        return type;
    }

    FileErrors const& m_errors;
    hid_t m_file;
};

// The names of the series' dimensions as the Python package's to_xarray()
// gives them (clashing with nothing else), made safe as HDF5 names.
std::vector<std::string> AxisNames(dtsr_cDimensionArray const& dims) {
    // Seeded with every name that Export writes itself, so a dimension can never take one of them;
    // e.g. a dimension described "time" becomes "time_".
    std::set<std::string> taken = {"x", "y", "time", "data", "element", "position_x", "position_y",
                                   "x_offset", "x_delta", "x_index", "y_offset", "y_delta", "y_index"};
    std::vector<std::string> names;
    int const count = dims.NumberDimensions();
    for (int k = 0; k < count; ++k) {
        std::string name = dims.Dimension(k).Description().StdString();
        // An empty description becomes "index" for a single dimension, else "dim_<k>"; a clash
        // with a described name is settled by the loop below.
        if (name.empty()) name = count == 1 ? "index" : "dim_" + std::to_string(k);
        // A path separator would split the name in HDF5 paths; with several
        // dimensions each name also goes into the blank-separated
        // "coordinates" list.
        for (char& c : name) {
            bool const blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
            // Blanks are kept for a single dimension and replaced only when there are several.
            if (c == '/' || c == '\0' || (count > 1 && blank)) c = '_';
        }
        // A lone "." is what the "axes" list holds for an axis without a scale, and in HDF5 paths
        // it names the group itself.
        if (name == ".") name = "_";
        while (taken.count(name) != 0) name += "_";
        // Recorded as taken, so two dimensions with the same description get "a" and "a_".
        taken.insert(name);
        names.push_back(name);
    }
    return names;
}

// "<path>.<pid>-<k>.tmp" beside the target.
std::string TemporaryBeside(std::string const& path) {
    // The process id separates processes and the atomic counter separates exports within one
    // process, e.g. "run.h5.4711-0.tmp"; being beside the target keeps the final rename inside one
    // directory.
    static std::atomic<unsigned int> counter{0};
    return path + "." + std::to_string(static_cast<long long>(::getpid())) + "-" + std::to_string(counter++) + ".tmp";
}

// Removes the temporary unless the export got through.
struct TemporaryFile {
    std::string path;
    bool keep = false;
    ~TemporaryFile() {
        // Runs during unwinding when a failure throws, so a half-written temporary does not stay
        // behind; a failed remove is ignored.
        if (!keep) std::remove(path.c_str());
    }
};

// Forces the completed file to disk before it takes the target's name.
bool SyncFile(std::string const& path) {
    // Opens the finished file again by name, since HDF5 has closed its own descriptor by then.
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool const ok = ::fsync(fd) == 0;
    // A failed close also counts, as it can report a write error; the caller reads errno for the
    // message.
    return ::close(fd) == 0 && ok;
}

// Writes n elements into one dataset, shaped [n, nx] for spectra or [n, ny, nx] for images, one
// element per chunk. Both write paths call element once for each index, in increasing order, which
// the collecting of calibrations and tags in Export depends on.
template <class A>
void WriteElements(FileErrors const& errors, hid_t group, Form const& form,
                   hdf5_cExportOptions const& options, int n, auto const& element) {
    std::string const object = Writer::Object(kData);
    int const rank = form.ny == 0 ? 2 : 3;
    hsize_t dims[3] = {static_cast<hsize_t>(n), 0, 0};
    hsize_t chunk[3] = {1, 0, 0};
    if (rank == 2) {
        dims[1] = chunk[1] = static_cast<hsize_t>(form.nx);
    } else {
        dims[1] = chunk[1] = static_cast<hsize_t>(form.ny);
        dims[2] = chunk[2] = static_cast<hsize_t>(form.nx);
    }
    // E.g. a uint16 image of 512 by 256 pixels gives 2 * 512 * 256 = 262144 bytes.
    std::size_t const elementBytes =
        static_cast<std::size_t>(form.type.SizeOf()) * static_cast<std::size_t>(form.nx) *
        static_cast<std::size_t>(std::max(form.ny, 1));
    Handle fileType = ElementType(form.type, true);
    Handle memType = ElementType(form.type, false);
    // A negative id means ElementType could not build the type.
    if (fileType.Id() < 0 || memType.Id() < 0) errors.FailHdf5(__LINE__, object);
    Handle space = errors.Own(H5Screate_simple(rank, dims, nullptr), H5Sclose, __LINE__, object);
    Handle create = errors.Own(H5Pcreate(H5P_DATASET_CREATE), H5Pclose, __LINE__, object);
    // Elements without bytes leave the dataset unchunked, and the filters below need chunking.
    if (elementBytes > 0) {
        errors.Check(H5Pset_chunk(create.Id(), rank, chunk), __LINE__, object);
        if (options.compress) {
            // The shuffle filter groups bytes of equal significance before deflate at level 4,
            // which usually compresses numeric data better.
            errors.Check(H5Pset_shuffle(create.Id()), __LINE__, object);
            errors.Check(H5Pset_deflate(create.Id(), 4), __LINE__, object);
        }
    }
    // Chunks are written whole as they come: no fill value to write first.
    errors.Check(H5Pset_fill_time(create.Id(), H5D_FILL_TIME_NEVER), __LINE__, object);
    Handle set = errors.Own(
        H5Dcreate2(group, kData, fileType.Id(), space.Id(), H5P_DEFAULT, create.Id(), H5P_DEFAULT), H5Dclose,
        __LINE__, object);

    // Uncompressed, with the file's byte order in memory: each element is
    // one chunk and goes to the file as it is, without HDF5's conversion
    // and selection machinery.
    htri_t const sameType = H5Tequal(fileType.Id(), memType.Id());
    if (sameType < 0) errors.FailHdf5(__LINE__, object);
    if (!options.compress && sameType > 0 && elementBytes > 0) {
        for (int i = 0; i < n; ++i) {
            A const& a = element(i);
            hsize_t const offset[3] = {static_cast<hsize_t>(i), 0, 0};
            // Each element's bytes go in as the whole chunk at that element's index, with filter
            // mask 0 since nothing is compressed.
            errors.Check(H5Dwrite_chunk(set.Id(), H5P_DEFAULT, 0, offset, elementBytes, a.Data()), __LINE__, object);
        }
        return;
    }
    // Elements per write, at least one; e.g. 262144-byte elements give 4194304 / 262144 = 16 per
    // write, and an element above 4 MiB goes alone.
    std::size_t const batch = std::max<std::size_t>(1, elementBytes == 0 ? n : kBatchBytes / elementBytes);
    std::vector<unsigned char> buffer;
    for (int first = 0; first < n; first += static_cast<int>(batch)) {
        // The last batch takes what is left; e.g. n 40 in batches of 16 gives 16, 16 and 8.
        int const count = static_cast<int>(std::min<std::size_t>(batch, static_cast<std::size_t>(n - first)));
        buffer.resize(elementBytes * static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k) {
            A const& a = element(first + k);
            if (elementBytes > 0) std::memcpy(buffer.data() + elementBytes * static_cast<std::size_t>(k), a.Data(), elementBytes);
        }
        // Elements without bytes are still read, so their tags and calibrations are collected, but
        // nothing is written.
        if (elementBytes == 0) continue;
        hsize_t start[3] = {static_cast<hsize_t>(first), 0, 0};
        hsize_t counts[3] = {static_cast<hsize_t>(count), dims[1], dims[2]};
        Handle memSpace = errors.Own(H5Screate_simple(rank, counts, nullptr), H5Sclose, __LINE__, object);
        // The file space is fetched for each batch and its selection replaced by this batch's
        // rows.
        Handle fileSpace = errors.Own(H5Dget_space(set.Id()), H5Sclose, __LINE__, object);
        errors.Check(H5Sselect_hyperslab(fileSpace.Id(), H5S_SELECT_SET, start, nullptr, counts, nullptr), __LINE__,
                     object);
        errors.Check(H5Dwrite(set.Id(), memType.Id(), memSpace.Id(), fileSpace.Id(), H5P_DEFAULT, buffer.data()),
                     __LINE__, object);
    }
}

template <class S, class A>
void Export(S const& series, str_cString const& target, hdf5_cExportOptions const& options) {
    // Keeps HDF5 from printing its own error stack while the export runs; the failure messages
    // come from FileErrors.
    QuietErrors const quiet;
    std::string const path = target.StdString();
    FileErrors const errors(kWriteVerb, path);
    std::string const dataObject = Writer::Object(kData);
    // Taken as the number of elements; none is a failure, which also keeps the time vector
    // non-empty for its first and last attributes.
    int const n = series.NextWriteIndex();
    if (n <= 0) errors.Fail(__LINE__, "", "the series holds no elements");

    // The elements are read once, in order; each is checked against the
    // first and its calibrations and tag are kept.
    bool const position = series.TagTypeID() == obty_2DPositionType;
    // Reused for every element: the reader returns a reference to it, valid only until the next
    // read.
    A current;
    // Element 0 is read here to fix the form, and loaded starts at 0 so the reader does not read
    // it a second time.
    series.GetData(0, current);
    Form const form = FormOf(current);
    if (!form.type.HasDataType() || form.type.Type() > dtyp_complex128) {
        errors.Fail(__LINE__, dataObject, "element 0 has no element type");
    }
    if (form.nx == 0 || (std::is_same_v<A, darr_c2DArray> && form.ny == 0)) {
        errors.Fail(__LINE__, dataObject, "element 0 is empty");
    }
    AxisCalibrations calX, calY;
    std::vector<std::int64_t> times;
    std::vector<double> posX, posY;
    times.reserve(static_cast<std::size_t>(n));
    int loaded = 0;
    // Collects the calibrations and tag on each call, so each index must be asked for exactly
    // once, as WriteElements does.
    auto const element = [&](int i) -> A const& {
        if (i != loaded) {
            series.GetData(i, current);
            loaded = i;
            Form const f = FormOf(current);
            if (!(f == form)) {
                errors.Fail(__LINE__, dataObject,
                            "element " + std::to_string(i) + " (" + FormText(f) + ") differs from element 0 (" +
                                FormText(form) + "); one dataset holds elements of one shape and type");
            }
        }
        AddCalibrations(current, calX, calY);
        // Reading a position leaves one that compares equal as it was (0
        // for -0): the tag starts as NaN, which equals nothing.
        if (position) {
            double const nan = std::numeric_limits<double>::quiet_NaN();
            dtsr_c2DPosition tag(nan, nan, 0L);
            series.GetTag(i, tag);
            times.push_back(tag.Time());
            posX.push_back(tag.X());
            posY.push_back(tag.Y());
        } else {
            dtsr_cDataTag tag(0L);
            series.GetTag(i, tag);
            times.push_back(tag.Time());
        }
        return current;
    };

    // Beside the target, so that nothing is written under the target's own name until the file is
    // complete.
    TemporaryFile temporary{TemporaryBeside(path)};
    // Made here first, so that a folder that is missing or not writable is
    // said in the system's words.
    int const fd = ::open(temporary.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // With O_EXCL the open fails on an existing file, so an existing file is never overwritten.
    if (fd < 0) {
        temporary.keep = true;  // not ours to remove
        errors.Fail(__LINE__, "", std::strerror(errno));
    }
    ::close(fd);
    // Truncates and reuses the empty file just made.
    Handle file = errors.Own(H5Fcreate(temporary.path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose,
                             __LINE__, "");
    Writer const w(errors, file.Id());
    {
        // Every handle in this block closes at its end, before the file is closed below.
        Handle entry = w.Group(file.Id(), kEntry, "/entry");
        Handle group = w.Group(entry.Id(), kData, "/entry/data");
        WriteElements<A>(errors, group.Id(), form, options, n, element);
        // Opened again, since WriteElements closes its own handle on return.
        Handle data = errors.Own(H5Dopen2(group.Id(), kData, H5P_DEFAULT), H5Dclose, __LINE__, dataObject);
        bool const images = form.ny != 0;
        // The data's last axis is x: 1 for spectra, 2 for images.
        unsigned int const xAxis = images ? 2 : 1;

        // The first axis is "element", as in the series' xarray form; the
        // positions on each dimension lie beside it as coordinates (and, for
        // NeXus readers, the one dimension of a series is its axis).
        dtsr_cDimensionArray const& dims = series.DimensionArray();
        int const dimCount = dims.NumberDimensions();
        std::vector<std::string> const names = AxisNames(dims);
        std::string const first = "element";
        std::vector<std::vector<double>> dimPositions(static_cast<std::size_t>(dimCount));
        for (int i = 0; i < n; ++i) {
            // One position per dimension for element i, gathered into a column per dimension.
            arr_cC_Array<double> const p = dims.Position(i);
            for (int k = 0; k < dimCount; ++k) dimPositions[static_cast<std::size_t>(k)].push_back(p.Data()[k]);
        }
        std::vector<std::string> coordinates;  // auxiliary coordinates along the first axis
        // An axis stays "." unless a scale for it is written.
        std::vector<std::string> axes(images ? 3 : 2, ".");
        std::vector<std::pair<std::string, int>> indices;  // NeXus <name>_indices

        // The "element" axis has no values, only its length n, and is axis 0 of every per-element
        // dataset.
        Handle const firstScale = w.DimensionOnly(group.Id(), first, static_cast<hsize_t>(n));
        for (int k = 0; k < dimCount; ++k) {
            std::string const& name = names[static_cast<std::size_t>(k)];
            std::string const object = Writer::Object(name);
            dtsr_cDimension const& d = dims.Dimension(k);
            Handle set = w.Doubles(group.Id(), name, dimPositions[static_cast<std::size_t>(k)]);
            w.Text(set.Id(), "units", d.Units().StdString(), object);
            w.Text(set.Id(), "long_name", d.Description().StdString(), object);
            w.Int(set.Id(), "reversed", d.bReverseOrder() ? 1 : 0, object);
            w.Int(set.Id(), kDimensionAttribute, k, object);
            w.Int(set.Id(), "size", d.Size(), object);
            w.Double(set.Id(), "calibration_offset", d.Calibration().OffsetX(), object);
            w.Double(set.Id(), "calibration_delta", d.Calibration().DeltaX(), object);
            w.Int(set.Id(), "calibration_index", d.Calibration().CalIndexX(), object);
            // Sharing the element scale ties each coordinate to the data's first axis.
            w.Attach(set.Id(), firstScale.Id(), 0, name);
            coordinates.push_back(name);
            // Only a series of one dimension names the first axis in "axes".
            if (dimCount == 1) axes[0] = name;
            indices.emplace_back(name, 0);
        }
        w.Attach(data.Id(), firstScale.Id(), 0, first);

        {
            // Times are 64-bit signed seconds, one per element in element order.
            Handle set = w.Vector(group.Id(), kTime, H5T_STD_I64LE, H5T_NATIVE_INT64, times.size(), times.data());
            std::string const object = Writer::Object(kTime);
            w.Text(set.Id(), "units", "seconds since 1970-01-01 00:00:00", object);
            w.Text(set.Id(), "epoch", "1970-01-01T00:00:00Z", object);
            // Times has one entry per element, so with n at least 1 both ends exist.
            w.Text(set.Id(), "first", IsoTime(times.front()), object);
            w.Text(set.Id(), "last", IsoTime(times.back()), object);
            w.Attach(set.Id(), firstScale.Id(), 0, kTime);
            coordinates.push_back(kTime);
            indices.emplace_back(kTime, 0);
        }
        if (position) {
            for (auto const& [name, values] : {std::pair{"position_x", &posX}, std::pair{"position_y", &posY}}) {
                Handle set = w.Doubles(group.Id(), name, *values);
                w.Attach(set.Id(), firstScale.Id(), 0, name);
                coordinates.push_back(name);
                indices.emplace_back(name, 0);
            }
        }

        // The element axes: positions when every element shares one
        // calibration, else each element's calibration.
        auto const elementAxis = [&](char const* name, AxisCalibrations const& cal, int size, unsigned int axis) {
            std::string const object = Writer::Object(name);
            if (cal.Shared()) {
                std::vector<double> positions(static_cast<std::size_t>(size));
                for (int i = 0; i < size; ++i) {
                    // E.g. offset 100, delta 0.5 and index 2 give position 99 for i 0 and 99.5 for
                    // i 1.
                    positions[static_cast<std::size_t>(i)] =
                        cal.offsets[0] + (static_cast<double>(i) - cal.indices[0]) * cal.deltas[0];
                }
                Handle set = w.Doubles(group.Id(), name, positions);
                w.Double(set.Id(), "calibration_offset", cal.offsets[0], object);
                w.Double(set.Id(), "calibration_delta", cal.deltas[0], object);
                w.Int(set.Id(), "calibration_index", cal.indices[0], object);
                w.Scale(set.Id(), name);
                w.Attach(data.Id(), set.Id(), axis, name);
                axes[axis] = name;
                indices.emplace_back(name, static_cast<int>(axis));
                return;
            }
            Handle scale = w.DimensionOnly(group.Id(), name, static_cast<hsize_t>(size));
            w.Attach(data.Id(), scale.Id(), axis, name);
            std::string const base = name;
            Handle offsets = w.Doubles(group.Id(), base + "_offset", cal.offsets);
            Handle deltas = w.Doubles(group.Id(), base + "_delta", cal.deltas);
            Handle calIndices = w.Vector(group.Id(), base + "_index", H5T_STD_I32LE, H5T_NATIVE_INT32,
                                         cal.indices.size(), cal.indices.data());
            for (auto const& [suffix, set] : {std::pair{"_offset", offsets.Id()}, std::pair{"_delta", deltas.Id()},
                                              std::pair{"_index", calIndices.Id()}}) {
                w.Attach(set, firstScale.Id(), 0, base + suffix);
                coordinates.push_back(base + suffix);
                indices.emplace_back(base + suffix, 0);
            }
        };
        // Images get their y axis first, as axis 1, before x.
        if (images) elementAxis("y", calY, form.ny, 1);
        elementAxis("x", calX, form.nx, xAxis);

        std::string coordinateList;
        // Blank-separated, which is why AxisNames replaces blanks when there are several
        // dimensions.
        for (std::string const& c : coordinates) coordinateList += (coordinateList.empty() ? "" : " ") + c;
        w.Text(data.Id(), "coordinates", coordinateList, dataObject);
        w.Text(data.Id(), kKindAttribute, images ? "images" : "spectra", dataObject);
        w.Text(group.Id(), "NX_class", "NXdata", "/entry/data");
        w.Text(group.Id(), "signal", kData, "/entry/data");
        w.Texts(group.Id(), "axes", axes, "/entry/data");
        // One "<name>_indices" attribute per coordinate, giving the data axis it runs along.
        for (auto const& [name, axis] : indices) {
            w.Int(group.Id(), (name + "_indices").c_str(), axis, "/entry/data");
        }
        w.Text(entry.Id(), "NX_class", "NXentry", "/entry");
        w.Text(entry.Id(), "default", kData, "/entry");
        // The default chain goes from the root to the entry to its data group.
        w.Text(file.Id(), "default", kEntry, "/");
    }
    // Closing the file can still write, so a failure here fails the export.
    if (!file.Reset()) errors.FailHdf5(__LINE__, "");
    if (!SyncFile(temporary.path)) errors.Fail(__LINE__, "", std::strerror(errno));
    std::error_code error;
    // Replaces any file at the target in one step, so a reader sees either the old file or the
    // complete new one.
    std::filesystem::rename(temporary.path, path, error);
    if (error) errors.Fail(__LINE__, "", error.message());
    // Nothing is left under the temporary name to remove.
    temporary.keep = true;
}

}  // namespace

// Each overload pairs a series type with the array type of its elements.
void hdf5_ExportSeries(dtsr_c1DArrayFileSeries const& series, str_cString const& path,
                       hdf5_cExportOptions const& options) {
    Export<dtsr_c1DArrayFileSeries, darr_c1DArray>(series, path, options);
}
void hdf5_ExportSeries(dtsr_c2DArrayFileSeries const& series, str_cString const& path,
                       hdf5_cExportOptions const& options) {
    Export<dtsr_c2DArrayFileSeries, darr_c2DArray>(series, path, options);
}
void hdf5_ExportSeries(dtsr_c1DArrayMemorySeries const& series, str_cString const& path,
                       hdf5_cExportOptions const& options) {
    Export<dtsr_c1DArrayMemorySeries, darr_c1DArray>(series, path, options);
}
void hdf5_ExportSeries(dtsr_c2DArrayMemorySeries const& series, str_cString const& path,
                       hdf5_cExportOptions const& options) {
    Export<dtsr_c2DArrayMemorySeries, darr_c2DArray>(series, path, options);
}
