// Series to HDF5/NeXus and back: the layout read with the HDF5 library
// itself against the values put in, the round trip to the same series file
// bytes, the refusals, and damaged and hostile files (made here with HDF5).
#include <gtest/gtest.h>
#include <hdf5.h>

#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace fs = std::filesystem;

namespace {

// Fixture that gives each test its own empty directory under the system temp directory and removes
// it afterwards; `Path` names a file inside it.
class Hdf5 : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory is named after the running test, so no two tests share files, and any
        // leftover from an earlier kept run is removed before it is recreated.
        m_dir = fs::temp_directory_path() /
                ("ds_hdf5_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);  // the tests make failing files on purpose
    }
    // Setting the KEEP environment variable leaves the test's files on disk for inspection.
    void TearDown() override { if (!getenv("KEEP")) fs::remove_all(m_dir); }
    std::string Path(std::string const& name) const { return (m_dir / name).string(); }

    fs::path m_dir;
};

// Whole file contents, used to compare files byte for byte.
std::vector<unsigned char> Bytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Element k's values: distinct in every element and place, exact in every type.
template <class A>
A Element(dtyp_cDataType type, int nx, int ny, int k, double offset);

template <>
darr_c1DArray Element<darr_c1DArray>(dtyp_cDataType type, int nx, int, int k, double offset) {
    // nx interleaved (real, imaginary) pairs, e.g. k = 1, i = 2 gives (7 + 2) % 100 - 20 = -11 and
    // -(3) % 9 = -3; the pattern repeats only after many steps, so values differ between elements
    // and positions.
    std::vector<double> v(static_cast<std::size_t>(nx) * 2);
    for (int i = 0; i < nx; ++i) {
        v[2 * i] = (k * 7 + i) % 100 - 20;
        v[2 * i + 1] = -(k + i) % 9;
    }
    // Raw storage for nx values of the target type, filled by one conversion run below.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(type.SizeOf()) * nx);
    if (type.IsComplex()) {
        // Complex targets take the pairs as complex128 and convert them as a whole.
        conv_ConvertRun(v.data(), bytes.data(), nx, dtyp_complex128, type.Type(), conv_Real);
    } else {
        std::vector<double> re(static_cast<std::size_t>(nx));
        // Real targets take only the real parts; types ordered at or below dtyp_ubin32 get the
        // absolute value, so no negative number reaches them.
        for (int i = 0; i < nx; ++i) re[i] = type.Type() <= dtyp_ubin32 ? std::abs(v[2 * i]) : v[2 * i];
        conv_ConvertRun(re.data(), bytes.data(), nx, dtyp_float64, type.Type(), conv_Real);
    }
    // Offset as given, delta 0.25 and index 3, the calibration PositionsAndCalibrationsAsWritten
    // reads back.
    return darr_c1DArray(parr_c1DNumberArray(nx, type, bytes.data()), cal_c1DArrayCal(offset, 0.25, 3));
}

template <>
darr_c2DArray Element<darr_c2DArray>(dtyp_cDataType type, int nx, int ny, int k, double offset) {
    // An image reuses the flat 1D pattern of nx * ny values, so its data is exactly that run; the
    // 1D calibration is dropped and a fixed 2D one is used instead.
    darr_c1DArray const row = Element<darr_c1DArray>(type, nx * ny, 0, k, 0);
    return darr_c2DArray(parr_c2DNumberArray(nx, ny, type, row.Data()),
                         cal_c2DArrayCal(offset, -5.5, 0.125, 2.0, 1, -4));
}

// One round-trip configuration: element type, spectra or images, tag kind, grid shape and whether
// calibrations vary between elements.
struct Case {
    char const* name;
    dtyp_eDataType type;
    bool images;
    bool positions;       // 2D position tags, else time tags
    bool twoDimensions;   // a 2 x 3 grid with a reversed axis, else one axis
    bool ownCalibration;  // each element its own offset
};

// One axis of 5 positions from 10 in steps of 2.5, or a 2 x 3 grid whose second axis carries the
// extra `true` flag.
dtsr_cDimensionArray Grid(Case const& c) {
    if (!c.twoDimensions) {
        dtsr_cDimensionArray dims(1);
        dims.Dimension(0) = dtsr_cDimension(5, cal_c1DArrayCal(10.0, 2.5, 0), str_cString("scan"), str_cString("mm"));
        return dims;
    }
    dtsr_cDimensionArray dims(2);
    dims.Dimension(0) = dtsr_cDimension(2, cal_c1DArrayCal(0.0, 1.0, 0), str_cString("row"), str_cString("um"));
    dims.Dimension(1) = dtsr_cDimension(3, cal_c1DArrayCal(-1.0, 0.5, 1), str_cString("column"), str_cString("um"), true);
    return dims;
}

// Appends n elements of 6 points (spectra) or 6 x 4 (images); times start at 1700000000 and rise
// by 60 per element.
template <class A>
void Fill(dtsr_cArrayFileSeries<A>& series, Case const& c, int n) {
    for (int k = 0; k < n; ++k) {
        // Own calibrations give element k the offset 100 + k; otherwise every element has offset
        // 100.
        A const a = Element<A>(dtyp_cDataType(c.type), 6, 4, k, c.ownCalibration ? 100.0 + k : 100.0);
        long const time = 1700000000L + 60L * k;
        // Position tags put element k at (0.5 k, -1.25 k) with the same time a time tag would
        // carry.
        if (c.positions) series.Append(a, dtsr_c2DPosition(0.5 * k, -1.25 * k, time));
        else series.Append(a, dtsr_cDataTag(time));
    }
}

// Reads a whole dataset of the file with HDF5 in the given memory type.
template <class T>
std::vector<T> ReadAll(std::string const& file, char const* name, hid_t memType, std::size_t count) {
    // `count` must be the dataset's element count, or H5Dread would write past the buffer; open
    // failures show up only as a failed read.
    std::vector<T> out(count);
    hid_t const f = H5Fopen(file.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
    hid_t const d = H5Dopen2(f, name, H5P_DEFAULT);
    EXPECT_GE(H5Dread(d, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data()), 0) << name;
    H5Dclose(d);
    H5Fclose(f);
    return out;
}

// Overloads picked by the null pointer type, so `RoundTrip<A>` gets spectra for 1D arrays and
// imagesData for 2D ones.
std::vector<darr_c1DArray> const& ElementsOf(hdf5_cSeriesData const& r, darr_c1DArray const*) { return r.spectra; }
std::vector<darr_c2DArray> const& ElementsOf(hdf5_cSeriesData const& r, darr_c2DArray const*) { return r.imagesData; }

template <class A>
void RoundTrip(Case const& c, std::string const& dir) {
    SCOPED_TRACE(c.name);
    // Six elements for the 2 x 3 grid, four for the one-axis grid.
    int const n = c.twoDimensions ? 6 : 4;
    std::string const original = dir + "/" + c.name + ".dss";
    std::string const h5 = dir + "/" + c.name + ".h5";
    {
        // The braces end the series object before its file is read back and compared at the end.
        dtsr_cArrayFileSeries<A> series(str_cString(original), Grid(c));
        Fill(series, c, n);
        hdf5_ExportSeries(series, str_cString(h5));
    }

    // The file as HDF5 sees it: the element values bit for bit, the times.
    std::size_t const points = c.images ? 24 : 6;
    // Bytes of one element; element k starts at bytes * k in `raw`.
    std::size_t const bytes = static_cast<std::size_t>(dtyp_cDataType(c.type).SizeOf()) * points;
    std::vector<unsigned char> raw(bytes * n);
    {
        hid_t const f = H5Fopen(h5.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
        ASSERT_GE(f, 0);
        hid_t const d = H5Dopen2(f, "/entry/data/data", H5P_DEFAULT);
        hid_t const type = H5Dget_type(d);
        // The native form of the stored type must have the same size per point as the series type,
        // so the raw bytes can be compared directly.
        hid_t const native = H5Tget_native_type(type, H5T_DIR_ASCEND);
        ASSERT_EQ(H5Tget_size(native) * points, bytes);
        if (dtyp_cDataType(c.type).IsComplex()) {
            // Complex values are stored as a compound whose members are named "r" and "i".
            ASSERT_EQ(H5Tget_class(type), H5T_COMPOUND);
            char* r = H5Tget_member_name(type, 0);
            char* i = H5Tget_member_name(type, 1);
            EXPECT_STREQ(r, "r");
            EXPECT_STREQ(i, "i");
            H5free_memory(r);
            H5free_memory(i);
        }
        EXPECT_GE(H5Dread(d, native, H5S_ALL, H5S_ALL, H5P_DEFAULT, raw.data()), 0);
        H5Tclose(native);
        H5Tclose(type);
        H5Dclose(d);
        H5Fclose(f);
    }
    for (int k = 0; k < n; ++k) {
        // Rebuilt with offset 0: only the data is compared here, so the calibration does not
        // matter.
        A const expected = Element<A>(dtyp_cDataType(c.type), 6, 4, k, 0);
        EXPECT_EQ(std::memcmp(raw.data() + bytes * k, expected.Data(), bytes), 0) << "element " << k;
    }
    // Times are stored as 64-bit integers, one per element.
    std::vector<std::int64_t> const times = ReadAll<std::int64_t>(h5, "/entry/data/time", H5T_NATIVE_INT64, n);
    for (int k = 0; k < n; ++k) EXPECT_EQ(times[k], 1700000000 + 60 * k);

    // Read back and appended over the exported grid: the same series file.
    hdf5_cSeriesData const read = hdf5_ReadSeries(str_cString(h5));
    ASSERT_EQ(read.images, c.images);
    ASSERT_EQ(read.Count(), n);
    ASSERT_TRUE(read.dimensions.has_value());
    // positionX is filled only for position tags and stays empty for time tags.
    EXPECT_EQ(read.positionX.size(), c.positions ? static_cast<std::size_t>(n) : 0u);
    std::string const copy = dir + "/" + c.name + "_back.dss";
    {
        // A new series on the read grid gets the read elements and tags in the same order; the
        // braces close it before the byte comparison.
        dtsr_cArrayFileSeries<A> back(str_cString(copy), *read.dimensions);
        for (int k = 0; k < n; ++k) {
            A const& a = ElementsOf(read, static_cast<A const*>(nullptr))[static_cast<std::size_t>(k)];
            long const time = static_cast<long>(read.times[k]);
            if (c.positions) back.Append(a, dtsr_c2DPosition(read.positionX[k], read.positionY[k], time));
            else back.Append(a, dtsr_cDataTag(time));
        }
    }
    // Equal bytes show that data, calibrations, grid and tags all came back exactly.
    EXPECT_EQ(Bytes(copy), Bytes(original));
}

TEST_F(Hdf5, RoundTripGivesTheSameSeriesFile) {
    // Ten cases, one per element type, mixing spectra and images, position and time tags, the two
    // grids and own or shared calibrations.
    Case const cases[] = {
        {"float32_spectra", dtyp_float32, false, false, false, false},
        {"uint16_images", dtyp_ubin16, true, false, false, false},
        {"complex128_spectra_own_calibrations", dtyp_complex128, false, false, false, true},
        {"int8_spectra_positions_grid", dtyp_sbin8, false, true, true, false},
        {"complex64_images_positions", dtyp_complex64, true, true, false, true},
        {"uint32_spectra_grid", dtyp_ubin32, false, false, true, true},
        {"int32_images_grid", dtyp_sbin32, true, false, true, false},
        {"float64_spectra", dtyp_float64, false, false, false, false},
        {"uint8_spectra", dtyp_ubin8, false, false, false, false},
        {"int16_images", dtyp_sbin16, true, false, false, false},
    };
    for (Case const& c : cases) {
        // The element kind decides the array type the whole round trip uses.
        if (c.images) RoundTrip<darr_c2DArray>(c, m_dir.string());
        else RoundTrip<darr_c1DArray>(c, m_dir.string());
    }
}

TEST_F(Hdf5, PositionsAndCalibrationsAsWritten) {
    // Three 6-point float32 elements on the one-axis grid, all tagged with time 5.
    dtsr_c1DArrayMemorySeries series(Grid(Case{"", dtyp_float32, false, false, false, false}));
    for (int k = 0; k < 3; ++k) series.Append(Element<darr_c1DArray>(dtyp_cDataType(dtyp_float32), 6, 0, k, 100.0), dtsr_cDataTag(5L));
    std::string const h5 = Path("memory.h5");
    hdf5_ExportSeries(series, str_cString(h5), hdf5_cExportOptions{true});
    // offset 100, delta 0.25, index 3: position i = 100 + (i - 3) * 0.25.
    std::vector<double> const x = ReadAll<double>(h5, "/entry/data/x", H5T_NATIVE_DOUBLE, 6);
    EXPECT_EQ(x, (std::vector<double>{99.25, 99.5, 99.75, 100.0, 100.25, 100.5}));
    // The first three grid positions: 10, 10 + 2.5, 10 + 2 * 2.5.
    std::vector<double> const scan = ReadAll<double>(h5, "/entry/data/scan", H5T_NATIVE_DOUBLE, 3);
    EXPECT_EQ(scan, (std::vector<double>{10.0, 12.5, 15.0}));
    // The calibration of an element is read back as written: offset, delta and index.
    hdf5_cSeriesData const read = hdf5_ReadSeries(str_cString(h5));
    ASSERT_EQ(read.Count(), 3);
    EXPECT_EQ(read.spectra[1].OffsetX(), 100.0);
    EXPECT_EQ(read.spectra[1].DeltaX(), 0.25);
    EXPECT_EQ(read.spectra[1].CalIndexX(), 3);
}

// The message of the expt_cUserException `f` throws.
std::string Refusal(std::function<void()> const& f) {
    try {
        f();
    } catch (expt_cUserException const& e) {
        return e.Message().StdString();
    }
    return "(nothing thrown)";
}

TEST_F(Hdf5, ExportRefusesUnlikeElementsAndLeavesTheTarget) {
    std::string const h5 = Path("out.h5");
    { std::ofstream(h5) << "old"; }
    dtsr_c1DArrayMemorySeries series(Grid(Case{"", dtyp_float32, false, false, false, false}));
    series.Append(Element<darr_c1DArray>(dtyp_cDataType(dtyp_float32), 6, 0, 0, 0), dtsr_cDataTag(1L));
    series.Append(Element<darr_c1DArray>(dtyp_cDataType(dtyp_float32), 6, 0, 1, 0), dtsr_cDataTag(1L));
    // The third element has 7 points against 6 in the others.
    series.Append(Element<darr_c1DArray>(dtyp_cDataType(dtyp_float32), 7, 0, 2, 0), dtsr_cDataTag(1L));
    std::string const message = Refusal([&] { hdf5_ExportSeries(series, str_cString(h5)); });
    // The message names the target file and both the first differing element and element 0.
    EXPECT_NE(message.find(h5), std::string::npos) << message;
    EXPECT_NE(message.find("element 2 (float32, 7 points) differs from element 0 (float32, 6 points)"), std::string::npos)
        << message;
    // The old target is left exactly as it was.
    EXPECT_EQ(Bytes(h5), (std::vector<unsigned char>{'o', 'l', 'd'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);  // no temporary left

    dtsr_c1DArrayMemorySeries empty(Grid(Case{"", dtyp_float32, false, false, false, false}));
    // A series without elements is refused too.
    EXPECT_NE(Refusal([&] { hdf5_ExportSeries(empty, str_cString(h5)); }).find("holds no elements"), std::string::npos);
}

// ---- damaged and hostile files --------------------------------------------

// An HDF5 file made by `make` (given the file id).
void MakeFile(std::string const& path, std::function<void(hid_t)> const& make) {
    // H5F_ACC_TRUNC replaces any file of that name; `make` fills it before it is closed.
    hid_t const f = H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    ASSERT_GE(f, 0);
    make(f);
    H5Fclose(f);
}

// A dataset of `dims` and `type`, chunked when asked; written with zeros
// when `write` (an unwritten one holds only fill values).
void Dataset(hid_t where, char const* name, std::vector<hsize_t> const& dims, hid_t type, bool write = true,
             bool chunked = false) {
    hid_t const space = H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr);
    hid_t const create = H5Pcreate(H5P_DATASET_CREATE);
    if (chunked) {
        // Chunks of one value in every dimension; used together with `write` false for the huge
        // cases, which are never written.
        std::vector<hsize_t> chunk(dims.size(), 1);
        H5Pset_chunk(create, static_cast<int>(chunk.size()), chunk.data());
    }
    hid_t const d = H5Dcreate2(where, name, type, space, H5P_DEFAULT, create, H5P_DEFAULT);
    EXPECT_GE(d, 0) << name;
    if (write) {
        hsize_t count = 1;
        for (hsize_t n : dims) count *= n;
        // One byte more than the data, so a dataset with a zero dimension still gets a non-empty
        // buffer.
        std::vector<unsigned char> zeros(count * H5Tget_size(type) + 1, 0);
        EXPECT_GE(H5Dwrite(d, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, zeros.data()), 0) << name;
    }
    H5Dclose(d);
    H5Pclose(create);
    H5Sclose(space);
}

TEST_F(Hdf5, HostileFilesAreRefusedNamingFileAndObject) {
    // A hostile file: the dataset and axis paths given to hdf5_ReadSeries and a fragment the
    // refusal must contain; an empty fragment accepts any message.
    struct Hostile {
        char const* name;
        char const* dataset;  // what is asked for
        char const* axis;
        std::function<void(hid_t)> make;
        char const* says;
    };
    // Fixed-length 8-byte strings.
    hid_t const text = H5Tcopy(H5T_C_S1);
    H5Tset_size(text, 8);
    // A compound of two floats named "a" and "b", which the reader must not take for complex
    // numbers.
    hid_t const pair = H5Tcreate(H5T_COMPOUND, 8);
    H5Tinsert(pair, "a", 0, H5T_NATIVE_FLOAT);
    H5Tinsert(pair, "b", 4, H5T_NATIVE_FLOAT);
    Hostile const cases[] = {
        {"rank1", "/d", "", [](hid_t f) { Dataset(f, "d", {10}, H5T_NATIVE_FLOAT); }, "has rank 1"},
        {"rank4", "/d", "", [](hid_t f) { Dataset(f, "d", {2, 2, 2, 2}, H5T_NATIVE_FLOAT); }, "has rank 4"},
        {"huge_dimension", "/d", "",
         [](hid_t f) { Dataset(f, "d", {3000000000ull, 4}, H5T_NATIVE_FLOAT, false, true); },
         "has a dimension of 3000000000"},
        {"huge_total", "/d", "", [](hid_t f) { Dataset(f, "d", {100000, 100000}, H5T_NATIVE_DOUBLE, false, true); },
         "more than a series file holds"},
        {"never_written", "/d", "", [](hid_t f) { Dataset(f, "d", {10, 10}, H5T_NATIVE_FLOAT, false); },
         "holds no written data"},
        {"no_elements", "/d", "", [](hid_t f) { Dataset(f, "d", {0, 10}, H5T_NATIVE_FLOAT, false); },
         "holds no elements"},
        {"strings", "/d", "", [text](hid_t f) { Dataset(f, "d", {3, 2}, text); }, "holds text, not numbers"},
        {"int64", "/d", "", [](hid_t f) { Dataset(f, "d", {3, 2}, H5T_STD_I64LE); }, "64-bit integers"},
        {"compound", "/d", "", [pair](hid_t f) { Dataset(f, "d", {3, 2}, pair); }, "not complex numbers"},
        {"group", "/g", "", [](hid_t f) { H5Gclose(H5Gcreate2(f, "g", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT)); },
         "is a group, not a dataset"},
        {"missing", "/nothing/here", "", [](hid_t f) { Dataset(f, "d", {3, 2}, H5T_NATIVE_FLOAT); }, "no such object"},
        {"link_cycle", "/a", "",
         [](hid_t f) {
             // Two soft links naming each other, so resolving either never reaches an object.
             H5Lcreate_soft("/b", f, "a", H5P_DEFAULT, H5P_DEFAULT);
             H5Lcreate_soft("/a", f, "b", H5P_DEFAULT, H5P_DEFAULT);
         },
         ""},
        {"dangling_link", "/a", "", [](hid_t f) { H5Lcreate_soft("/gone", f, "a", H5P_DEFAULT, H5P_DEFAULT); }, ""},
        {"external_link", "/a", "",
         [](hid_t f) {
             // A good dataset in another file: never read through the link.
             char name[4096];
             // The name of the file being made, so other.h5 lands in the same test directory.
             H5Fget_name(f, name, sizeof name);
             std::string const other = (fs::path(name).parent_path() / "other.h5").string();
             MakeFile(other, [](hid_t o) { Dataset(o, "d", {3, 2}, H5T_NATIVE_FLOAT); });
             // An external link from "a" to the dataset in the other file.
             H5Lcreate_external(other.c_str(), "/d", f, "a", H5P_DEFAULT, H5P_DEFAULT);
         },
         ""},
        {"uneven_axis", "/d", "/x",
         [](hid_t f) {
             // A 2 x 4 dataset with a 4-value axis whose steps are 1, 1.5, 0.5: position 2 breaks
             // the even spacing.
             Dataset(f, "d", {2, 4}, H5T_NATIVE_FLOAT);
             hsize_t four = 4;
             hid_t const s = H5Screate_simple(1, &four, nullptr);
             hid_t const x = H5Dcreate2(f, "x", H5T_NATIVE_DOUBLE, s, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
             double const v[4] = {0, 1, 2.5, 3};
             H5Dwrite(x, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, v);
             H5Dclose(x);
             H5Sclose(s);
         },
         "not evenly spaced: position 2 is 2.5"},
    };
    for (Hostile const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const path = Path(std::string(c.name) + ".h5");
        MakeFile(path, c.make);
        // Each case asks for its dataset and, for uneven_axis, an axis dataset as well.
        std::string const message = Refusal([&] { hdf5_ReadSeries(str_cString(path), str_cString(c.dataset), str_cString(c.axis)); });
        // The refusal names the axis when one is given, else the dataset.
        std::string const object = *c.axis ? c.axis : c.dataset;
        // rfind at position 0 checks that the message starts with the file and object.
        EXPECT_EQ(message.rfind("Can't read HDF5 file " + path + ": " + object + ": ", 0), 0u) << message;
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
    // The type ids are closed only after the loop, because the lambdas captured them by value.
    H5Tclose(pair);
    H5Tclose(text);
}

TEST_F(Hdf5, DamagedExportsAreRefused) {
    // Five float32 elements of 600 points each, enough for the size check below.
    std::string const h5 = Path("good.h5");
    {
        dtsr_c1DArrayMemorySeries series(Grid(Case{"", dtyp_float32, false, false, false, false}));
        for (int k = 0; k < 5; ++k) {
            series.Append(Element<darr_c1DArray>(dtyp_cDataType(dtyp_float32), 600, 0, k, 0), dtsr_cDataTag(7L));
        }
        hdf5_ExportSeries(series, str_cString(h5));
    }
    std::vector<unsigned char> const good = Bytes(h5);
    ASSERT_GT(good.size(), 4000u);
    // Cut at several places: a clear refusal naming the file, never a crash.
    for (std::size_t cut : {std::size_t{0}, std::size_t{7}, std::size_t{600}, good.size() / 2, good.size() - 1}) {
        std::string const path = Path("cut" + std::to_string(cut) + ".h5");
        // Writes only the first `cut` bytes of the good export.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<char const*>(good.data()), static_cast<std::streamsize>(cut));
        std::string const message = Refusal([&] { hdf5_ReadSeries(str_cString(path)); });
        EXPECT_EQ(message.rfind("Can't read HDF5 file " + path + ": ", 0), 0u) << cut << ": " << message;
    }
    // A path that does not exist is refused with its own message.
    EXPECT_NE(Refusal([&] { hdf5_ReadSeries(str_cString(Path("none.h5"))); }).find("no such file"), std::string::npos);
}

}  // namespace
