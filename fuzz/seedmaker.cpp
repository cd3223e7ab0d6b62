// Writes the seed corpora of the fuzz targets with the library's own writers:
//   ds_fuzz_seeds <directory>
// makes <directory>/<target>/ for every target and fills it with valid inputs
// (a selector byte, see readers.h, followed by what a writer wrote).
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "readers.h"
#include "support/textcases.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Root directory taken from the command line. main sets it before any seeding function runs, and
// every seed and scratch path is built under it.
std::string g_root;
// One counter serves the whole run, not each target, so seed names never repeat across targets.
// main prints its final value as the total.
int g_count = 0;

// Writes one seed file: the selector byte, then the body unchanged, so an empty body gives a
// one-byte file. The target directory is made on every call and mkdir's result is ignored, so an
// existing directory is fine. A failed open or write sets the stream's state, which is checked
// once after both writes and ends the program with status 1.
void Seed(char const* target, unsigned char selector, Bytes const& body) {
    std::string const dir = g_root + "/" + target;
    ::mkdir(dir.c_str(), 0755);
    // The name takes the counter before it grows; for example, the third seed of the run is named
    // seed_2 in whatever target it belongs to.
    std::string const path = dir + "/seed_" + std::to_string(g_count++);
    std::ofstream out(path, std::ios::binary);
    out.put(static_cast<char>(selector));
    out.write(reinterpret_cast<char const*>(body.data()), static_cast<std::streamsize>(body.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}
// Copies the text's characters byte for byte and adds no terminator.
void Seed(char const* target, unsigned char selector, std::string const& text) {
    Seed(target, selector, Bytes(text.begin(), text.end()));
}
// Both stream kinds (sized, unsized) for a binary reader.
void SeedBoth(char const* target, unsigned char selector, Bytes const& body) {
    Seed(target, selector, body);
    // The same body again with bit 0x80 set in the selector: selector 3 gives 0x83, and 2 | 8 = 10
    // gives 0x8A.
    Seed(target, static_cast<unsigned char>(selector | 0x80), body);
}

// Runs a writer callback against a memory stream and returns everything it wrote. The callback
// receives the stream itself, so any write method that accepts that stream can be used.
template <class W>
Bytes Written(W&& write) {
    bstr_cMemory_ostream out;
    write(out);
    return out.Bytes();
}

// Number arrays of several types and shapes.
std::vector<parr_c1DNumberArray> Arrays1D() {
    // Keep the order of these five arrays, because other seeders pick them by index: [0] is the
    // default-constructed empty array, [1] the five doubles and [2] the four 16-bit integers.
    double const d[] = {0.5, -1.25, 3e10, 0, 7};
    std::int16_t const s[] = {1, -2, 300, -32768};
    comp_cComplex<float> const c[] = {{1, 2}, {-3, 0.5f}};
    unsigned char const b[] = {0, 1, 255};
    return {parr_c1DNumberArray(), parr_c1DNumberArray(5, dtyp_cDataType(dtyp_float64), d),
            parr_c1DNumberArray(4, dtyp_cDataType(dtyp_sbin16), s),
            parr_c1DNumberArray(2, dtyp_cDataType(dtyp_complex64), c),
            parr_c1DNumberArray(3, dtyp_cDataType(dtyp_ubin8), b)};
}
// Three 2-D arrays: [0] is empty, [1] holds 3 by 2 floats and [2] holds 2 by 2 32-bit integers.
// Callers index them, so keep the order.
std::vector<parr_c2DNumberArray> Arrays2D() {
    float const f[] = {1, 2, 3, 4, 5, 6};
    std::int32_t const i[] = {-1, 0, 1, 2};
    return {parr_c2DNumberArray(), parr_c2DNumberArray(3, 2, dtyp_cDataType(dtyp_float32), f),
            parr_c2DNumberArray(2, 2, dtyp_cDataType(dtyp_sbin32), i)};
}

// Seeds the array_bytes target. Untyped arrays go under 0 and 1, and typed binary writes under 2
// to 7, with 8 added for the 2-D form. Calibrated arrays go under 8 and 9, and boolean arrays
// under 10 and 10 | 8. Every call goes through SeedBoth, so each body appears twice.
void ArraySeeds() {
    for (auto const& a : Arrays1D()) SeedBoth("array_bytes", 0, Written([&](auto& o) { a.Write(o); }));
    for (auto const& a : Arrays2D()) SeedBoth("array_bytes", 1, Written([&](auto& o) { a.Write(o); }));
    unsigned char const bytes[] = {9, 8, 7, 6, 5, 4};
    // The 1-D array of 6 and the 3 by 2 array read the same six bytes.
    SeedBoth("array_bytes", 2, Written([&](auto& o) { arr_c1DNumberArray<unsigned char>(6, bytes).WriteBinary(o); }));
    SeedBoth("array_bytes", 2 | 8,
             Written([&](auto& o) { arr_c2DNumberArray<unsigned char>(3, 2, bytes).WriteBinary(o); }));
    std::int16_t const shorts[] = {-5, 6, 7, 8};
    // The four shorts fill both the 1-D array of 4 and the 2 by 2 array, and -5 supplies a
    // negative value.
    SeedBoth("array_bytes", 3, Written([&](auto& o) { arr_c1DNumberArray<std::int16_t>(4, shorts).WriteBinary(o); }));
    SeedBoth("array_bytes", 3 | 8,
             Written([&](auto& o) { arr_c2DNumberArray<std::int16_t>(2, 2, shorts).WriteBinary(o); }));
    double const doubles[] = {1.5, -2.5, 1e300};
    // 1e300 lies near the top of the double range, and the 1 by 3 array reads the same three
    // values.
    SeedBoth("array_bytes", 4, Written([&](auto& o) { arr_c1DNumberArray<double>(3, doubles).WriteBinary(o); }));
    SeedBoth("array_bytes", 4 | 8,
             Written([&](auto& o) { arr_c2DNumberArray<double>(1, 3, doubles).WriteBinary(o); }));
    comp_cComplex<float> const cf[] = {{1, -1}, {2, 0}};
    // Complex floats are seeded only in 1-D form, and 32-bit unsigned words only in 2-D form
    // below.
    SeedBoth("array_bytes", 5,
             Written([&](auto& o) { arr_c1DNumberArray<comp_cComplex<float>>(2, cf).WriteBinary(o); }));
    // 0xFFFFFFFF is the largest 32-bit unsigned value.
    std::uint32_t const words[] = {1, 0xFFFFFFFF};
    SeedBoth("array_bytes", 6 | 8,
             Written([&](auto& o) { arr_c2DNumberArray<std::uint32_t>(2, 1, words).WriteBinary(o); }));
    comp_cComplex<double> const cd[] = {{0.25, 4}};
    // Every 1-D array, the empty one included, gets the same calibration; the 2-D arrays below are
    // handled the same way.
    for (auto const& d : Arrays1D())
        SeedBoth("array_bytes", 8, Written([&](auto& o) { darr_c1DArray(d, cal_c1DArrayCal(3, 0.5, 2)).Write(o); }));
    for (auto const& d : Arrays2D())
        SeedBoth("array_bytes", 9, Written([&](auto& o) { darr_c2DArray(d, cal_c2DArrayCal(0, 1, 2, 3)).Write(o); }));
    // The four flags fill both the 1-D array of 4 and the 2 by 2 array, each with a default
    // calibration.
    type_cBoolean const flags[] = {true, false, true, true};
    SeedBoth("array_bytes", 10, Written([&](auto& o) { barr_c1DBoolArray(arr_c1DNumberArray<type_cBoolean>(4, flags), cal_c1DArrayCal()).WriteBinary(o); }));
    SeedBoth("array_bytes", 10 | 8, Written([&](auto& o) { barr_c2DBoolArray(arr_c2DNumberArray<type_cBoolean>(2, 2, flags), cal_c2DArrayCal()).WriteBinary(o); }));
    // Complex doubles are also seeded only in 1-D form, one element long.
    SeedBoth("array_bytes", 7,
             Written([&](auto& o) { arr_c1DNumberArray<comp_cComplex<double>>(1, cd).WriteBinary(o); }));
}

// One object of each streamable class, in the order of WithTaggedObject.
template <class F>
void ForEachTagged(F&& f) {
    // Each call passes a tag k and one object. Several objects share a tag (2, 3, 6, 8, 9 and 10),
    // so those tags each get several seeds.
    f(0u, cal_c1DArrayCal(2.5, -0.125, 3));
    f(1u, cal_c2DArrayCal(1, 2, 0.5, 0.25));
    for (auto const& a : Arrays1D()) f(2u, a);
    for (auto const& a : Arrays2D()) f(3u, a);
    f(4u, pos_c1DPosition(-3.75));
    f(5u, pos_c2DPosition(1.5, 1e-300));
    // The same list is passed twice, first empty and then after two positions are appended, so tag
    // 6 gets both an empty and a two-element list.
    pos_c2DPositionList list;
    f(6u, list);
    list.AddAtTail(new pos_c2DPosition(1, 2));
    list.AddAtTail(new pos_c2DPosition(-3, 4.5));
    f(6u, list);
    f(7u, rnge_c1DRange(-1, 10));
    f(8u, rnge_c2DRange(0, 1, 5, 7));
    // The second range uses the five-argument constructor, so tag 8 covers both constructor forms.
    f(8u, rnge_c2DRange(2, 3, 4, 1, 0.5));
    // Every 1-D and 2-D array, empty ones included, is wrapped with a calibration and seeded under
    // tags 9 and 10.
    for (auto const& d : Arrays1D()) f(9u, darr_c1DArray(d, cal_c1DArrayCal(-2, 0.5, 1)));
    for (auto const& d : Arrays2D()) f(10u, darr_c2DArray(d, cal_c2DArrayCal(1, -1, 0.25, 4)));
}

// Each object from ForEachTagged is written twice, with its tag as the selector. The tagged binary
// writer's output goes to tagged_binary under both stream kinds, and the tagged ASCII writer's
// output goes to tagged_ascii once.
void TaggedSeeds() {
    ForEachTagged([](unsigned k, auto const& object) {
        // The callback is typed for the binary stream, so Written's memory stream is handed to the
        // tagged writer as that type.
        SeedBoth("tagged_binary", static_cast<unsigned char>(k), Written([&](bstr_cBinary_ostream& o) {
                     tgio_cBinary_ostream t(o);
                     t.Write(object);
                 }));
        // A fresh text stream is made for each object, so each ASCII seed holds exactly one
        // object.
        std::ostringstream text;
        tgio_cASCII_ostream t(text);
        t.Write(object);
        Seed("tagged_ascii", static_cast<unsigned char>(k), text.str());
    });
}

void BitmapSeeds() {
    // Fifteen bytes, enough for the largest image of 5 by 3.
    unsigned char pixels[5 * 3];
    // Values step by 17, from 0 up to 14 * 17 = 238, so each one fits in a byte.
    for (int i = 0; i < 15; ++i) pixels[i] = static_cast<unsigned char>(i * 17);
    // Three shapes are built over the same buffer, each reading from its start: 5 by 3, a single
    // row of 4 by 1, and a single column of 1 by 2.
    for (auto const& image : {arr_c2DNumberArray<unsigned char>(5, 3, pixels), arr_c2DNumberArray<unsigned char>(4, 1, pixels),
                              arr_c2DNumberArray<unsigned char>(1, 2, pixels)}) {
        // Selector 0 carries dbrw_Write's output and selector 1 dbrw_WriteFile's, each under both
        // stream kinds.
        SeedBoth("bitmap", 0, Written([&](auto& o) { dbrw_Write(o, image); }));
        SeedBoth("bitmap", 1, Written([&](auto& o) { dbrw_WriteFile(o, image); }));
    }
}

void ColumnSeeds() {
    // Entry [1] is the five doubles and [2] the four 16-bit integers. Each call to Arrays1D builds
    // all five arrays anew.
    for (auto const& a : {Arrays1D()[1], Arrays1D()[2]}) {
        std::ostringstream text;
        asrw_WriteOneColumn(text, a, 17, 0);
        // The same text is seeded under each selector from 0 to 3.
        for (unsigned char s = 0; s < 4; ++s) Seed("ascii_columns", s, text.str());
    }
    // Two tab-separated columns over three lines, each line ending in a newline.
    std::string const two = "0.5\t1\n1\t2.5\n1.5\t-3\n";
    for (unsigned char s = 0; s < 4; ++s) Seed("ascii_columns", s, two);
    // Only selector 3 gets this line of infinities, NaN and a hexadecimal float.
    Seed("ascii_columns", 3, std::string("1 2 3e5 -inf nan 0x1p3\n"));
}

// The table of users' text files the tests share (tests/support/
// textcases.txt), hostile ones included, under a few of the reader's options.
void TextSeeds() {
    // DS_TEXTCASES is a macro naming the table's path. Each case's text is seeded under four
    // selectors: 0, 10, 15 and 45.
    for (textcases::Case const& c : textcases::Load(DS_TEXTCASES)) {
        for (unsigned char selector : {0, 10, 15, 45}) Seed("text_columns", selector, c.text);
    }
}

// Reads the whole file as bytes. If the file cannot be opened, the stream yields nothing and the
// result is empty.
Bytes FileBytes(std::string const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Seeds the series target. A tag, a position, one dimension and a dimension array go under 0 to 3.
// Whole series files go under 4 to 6, each written in both layouts.
void SeriesSeeds() {
    SeedBoth("series", 0, Written([](auto& o) { dtsr_cDataTag(1700000000).Write(o); }));
    SeedBoth("series", 1, Written([](auto& o) { dtsr_c2DPosition(1.5, -2, 1700000000).Write(o); }));
    // Two dimensions of length 2. The second is given an extra true argument, so both constructor
    // forms are written.
    dtsr_cDimensionArray dims(2);
    dims.Dimension(0) = dtsr_cDimension(2, cal_c1DArrayCal(1, 0.5, 0), str_cString("x"), str_cString("mm"));
    dims.Dimension(1) = dtsr_cDimension(2, cal_c1DArrayCal(-1, 2, 1), str_cString("energy"), str_cString("eV"), true);
    // Dimension(1) alone, the one built with the extra argument.
    SeedBoth("series", 2, Written([&](auto& o) { dims.Dimension(1).Write(o); }));
    SeedBoth("series", 3, Written([&](auto& o) { dims.Write(o); }));

    // Series files: empty, part-filled and full, with both tag classes, in
    // both layouts (the large one with times past 2038).
    std::string const path = g_root + "/series.tmp";
    for (dtsr_eFileLayout layout : {dtsr_eFileLayout::Classic, dtsr_eFileLayout::Large}) {
        // 4102444800 is above 2147483647, so the large layout's times do not fit a signed 32-bit
        // value, while the classic layout's times do.
        std::int64_t const firstTime = layout == dtsr_eFileLayout::Large ? 4102444800 : 1700000000;
        // Three fill counts, two tag classes and two layouts give twelve seeds under selector 4.
        for (int filled : {0, 1, 4}) {
            for (bool positions : {false, true}) {
                // Removes any file the previous round left at the path, so each series is opened
                // without one.
                std::remove(path.c_str());
                {
                    // The series lives in this inner block, so its destructor runs before
                    // FileBytes reads the file back.
                    dtsr_cArrayFileSeries<fuzz::sSeriesElement> series(str_cString(path.c_str()), dims, layout);
                    for (int k = 0; k < filled; ++k) {
                        fuzz::sSeriesElement element;
                        // k % 5 walks the five arrays. With at most four elements, k = 0 stores
                        // the empty array and k = 1 to 3 store the others.
                        element.array = Arrays1D()[static_cast<std::size_t>(k % 5)];
                        if (positions)
                            series.Append(element, dtsr_c2DPosition(k, -k, firstTime + k));
                        else
                            series.Append(element, dtsr_cDataTag(firstTime + k));
                    }
                }
                // Whatever FileBytes returns becomes one seed; an unreadable path gives a one-byte
                // seed.
                Seed("series", 4, FileBytes(path));
            }
        }
        // Series of calibrated arrays, as the ready series write them.
        std::remove(path.c_str());
        {
            dtsr_c1DArrayFileSeries series(str_cString(path.c_str()), dims, layout);
            // k + 1 picks arrays 1 to 3, leaving out the empty one, and the calibration offset k
            // differs for each element.
            for (int k = 0; k < 3; ++k)
                series.Append(darr_c1DArray(Arrays1D()[static_cast<std::size_t>(k + 1)], cal_c1DArrayCal(k, 1, 0)),
                              dtsr_c2DPosition(k, k, firstTime + k));
        }
        Seed("series", 5, FileBytes(path));
        std::remove(path.c_str());
        {
            dtsr_c2DArrayFileSeries series(str_cString(path.c_str()), dims, layout);
            // k + 1 picks the 3 by 2 floats and the 2 by 2 integers, both with the default
            // calibration and plain data tags.
            for (int k = 0; k < 2; ++k)
                series.Append(darr_c2DArray(Arrays2D()[static_cast<std::size_t>(k + 1)], cal_c2DArrayCal()),
                              dtsr_cDataTag(firstTime + k));
        }
        Seed("series", 6, FileBytes(path));
        // Removes the scratch file, so none is left in the root once both layouts are done.
        std::remove(path.c_str());
    }
}

// dstool's target takes whole files: every other target's inputs (without
// their selector byte), each under one of the tool's commands in turn.
void ToolSeeds() {
    // Collects the seeds already written for five targets, so this must run after their seeders.
    // The tagged targets and hdf5 are not among them.
    std::vector<std::string> paths;
    for (char const* target : {"array_bytes", "bitmap", "ascii_columns", "series", "text_columns"}) {
        DIR* dir = ::opendir((g_root + "/" + target).c_str());
        // A target without a directory is skipped.
        if (!dir) continue;
        while (dirent const* e = ::readdir(dir)) {
            // Names starting with a dot are left out, which drops . and .. as well as hidden
            // files.
            if (e->d_name[0] != '.') paths.push_back(g_root + "/" + target + "/" + e->d_name);
        }
        ::closedir(dir);
    }
    // readdir gives no fixed order, so sorting makes each file's command repeatable. The sort
    // compares strings, so seed_10 comes before seed_2.
    std::sort(paths.begin(), paths.end());
    unsigned char command = 0;
    for (std::string const& path : paths) {
        Bytes const bytes = FileBytes(path);
        // A file of under two bytes has no body after its selector. It is skipped without using up
        // a command.
        if (bytes.size() < 2) continue;
        // The stored seed's first byte is dropped and replaced by command, which counts up over
        // the kept files and wraps at 6, as Tool's data[0] % 6 does. The seventh kept file gets
        // command 0 again.
        Seed("tool", static_cast<unsigned char>(command++ % 6), Bytes(bytes.begin() + 1, bytes.end()));
    }
}

}  // namespace

#if defined(DATASTORAGE_HDF5)
// Exports of small series: spectra with time tags, complex images with 2D
// position tags on a grid with a reversed axis, spectra of their own
// calibrations (per-element calibration datasets).
void Hdf5Seeds() {
    // One scratch file in the root, overwritten and removed for each series.
    std::string const scratch = g_root + "/hdf5_scratch.h5";
    // Exports the series, reads the file back and seeds it under selectors 0 and 1. It then
    // removes the file, so the next export starts with no file at the path.
    auto const seed = [&](auto const& series) {
        hdf5_ExportSeries(series, str_cString(scratch), hdf5_cExportOptions{});
        std::ifstream in(scratch, std::ios::binary);
        Bytes const bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        Seed("hdf5", 0, bytes);
        Seed("hdf5", 1, bytes);
        std::remove(scratch.c_str());
    };
    // One dimension of length 4 serves the spectra, and the grid's two dimensions of length 2
    // serve the images.
    dtsr_cDimensionArray one(1);
    one.Dimension(0) = dtsr_cDimension(4, cal_c1DArrayCal(0, 1, 0), str_cString("scan"), str_cString("s"));
    dtsr_cDimensionArray grid(2);
    grid.Dimension(0) = dtsr_cDimension(2, cal_c1DArrayCal(0, 1, 0), str_cString("row"));
    grid.Dimension(1) = dtsr_cDimension(2, cal_c1DArrayCal(1, -0.5, 0), str_cString("column"), str_cString("mm"), true);
    // Two series over the same single dimension, each given three elements below.
    dtsr_c1DArrayMemorySeries spectra(one), own(one);
    for (int k = 0; k < 3; ++k) {
        // spectra gets the same calibrated array three times, with tags 1000, 1001 and 1002. own
        // gets a calibration whose offset follows k, with every tag set to 7.
        darr_c1DArray const a(Arrays1D()[1], cal_c1DArrayCal(400, 0.5, 1));
        spectra.Append(a, dtsr_cDataTag(1000L + k));
        own.Append(darr_c1DArray(Arrays1D()[2], cal_c1DArrayCal(k, 2, 0)), dtsr_cDataTag(7L));
    }
    dtsr_c2DArrayMemorySeries images(grid);
    // Six values, one for each cell of the 3 by 2 images.
    comp_cComplex<float> const c[] = {{1, 2}, {-3, 0.5f}, {0, 0}, {4, -4}, {5, 6}, {7, 8}};
    for (int k = 0; k < 4; ++k) {
        // Four equal images at positions (0, 0), (0.5, -1), (1, -2) and (1.5, -3), all with tag
        // time 99.
        images.Append(darr_c2DArray(parr_c2DNumberArray(3, 2, dtyp_cDataType(dtyp_complex64), c), cal_c2DArrayCal(0, 1, 2, 3)),
                      dtsr_c2DPosition(0.5 * k, -1.0 * k, 99L));
    }
    // The three exports give six seeds.
    seed(spectra);
    seed(own);
    seed(images);
}
#endif

// Takes exactly one argument, the output directory. Anything else prints the usage line and
// returns 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    ::mkdir(g_root.c_str(), 0755);
    ArraySeeds();
    TaggedSeeds();
    BitmapSeeds();
    ColumnSeeds();
    TextSeeds();
    SeriesSeeds();
    // ToolSeeds reads what the seeders above wrote, so it stays after them.
    ToolSeeds();
#if defined(DATASTORAGE_HDF5)
    // The hdf5 seeds are written after ToolSeeds and are not among its inputs.
    Hdf5Seeds();
#endif
    // g_count covers every target, hdf5 included when it is built.
    std::printf("%d seeds in %s\n", g_count, g_root.c_str());
    return 0;
}
