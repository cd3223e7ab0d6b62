// The bulk read of many elements into one stack (ReadStacked): the bits,
// calibrations and times of every element of every type, in both layouts
// and with both tag classes; and where a damaged element stops it, the
// element read refuses the same element.
#include "DataStorage/DataStorage.h"
#include "testplatform.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

void PutLE(Bytes& b, std::size_t at, std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}
template <class T>
void AppendLE(Bytes& b, T value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    b.resize(b.size() + sizeof(T));
    PutLE(b, b.size() - sizeof(T), bits, static_cast<int>(sizeof(T)));
}

// Byte j of the values of element k of a series of type code `type`: a
// pattern that differs between elements, positions and types (NaN bit
// patterns included: the read must move bits, not numbers).
unsigned char Pattern(int type, int k, std::size_t j) {
    return static_cast<unsigned char>(k * 7 + static_cast<int>(j) * 13 + type * 31);
}

// The element's calibration: axis a of element k.
double Offset(int k, int a) { return 400.0 + k + 0.25 * a; }
double Delta(int k, int a) { return 0.5 + 0.125 * k + a; }
std::int32_t CalIndex(int k, int a) { return k - 3 + 10 * a; }

// Element k of a series of spectra (ny == 0) or images of `type`, made from
// its stored form, written here byte by byte as the file holds it.
template <class A>
A Element(int type, int k, int nx, int ny) {
    Bytes record;
    for (int a = 0; a < (ny == 0 ? 1 : 2); ++a) {
        AppendLE(record, Offset(k, a));
        AppendLE(record, Delta(k, a));
        AppendLE(record, CalIndex(k, a));
    }
    AppendLE(record, static_cast<std::uint16_t>(type));
    AppendLE(record, static_cast<std::int32_t>(nx));
    if (ny != 0) AppendLE(record, static_cast<std::int32_t>(ny));
    std::size_t const values = static_cast<std::size_t>(nx) * static_cast<std::size_t>(ny == 0 ? 1 : ny) *
                               static_cast<std::size_t>(dtyp_cDataType(static_cast<dtyp_eDataType>(type)).SizeOf());
    for (std::size_t j = 0; j < values; ++j) record.push_back(Pattern(type, k, j));
    bstr_cMemory_istream in(record);
    A element;
    EXPECT_TRUE(element.Read(in));
    return element;
}

dtsr_cDimensionArray Axis(int size) {
    dtsr_cDimensionArray dims(1);
    dims.Dimension(0) = dtsr_cDimension(size, cal_c1DArrayCal(0.0, 1.0, 0), str_cString("frame"), str_cString("s"));
    return dims;
}

std::unique_ptr<dtsr_cDataTag> Tag(bool position, std::int64_t time) {
    if (position) return std::make_unique<dtsr_c2DPosition>(1.5, -2.5, time);
    return std::make_unique<dtsr_cDataTag>(time);
}

class StackedRead : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = testplat::MakeTempFolder("ds-stacked-");
        m_path = m_dir / "series.dss";
    }
    void TearDown() override { fs::remove_all(m_dir); }
    str_cString Path() const { return str_cString(path_ToUtf8(m_path)); }

    // Writes `count` elements of `type` and reads them back stacked from
    // element `first` on, checking every bit, calibration and time against
    // what was written.
    template <class A>
    void RoundTrip(int type, int count, int nx, int ny, dtsr_eFileLayout layout, bool positionTags, int first = 0) {
        SCOPED_TRACE("type " + std::to_string(type) + ", " + std::to_string(count) + " elements of " +
                     std::to_string(nx) + " x " + std::to_string(ny));
        {
            dtsr_cArrayFileSeries<A> series(Path(), Axis(count), layout);
            for (int k = 0; k < count; ++k) {
                series.Append(Element<A>(type, k, nx, ny), *Tag(positionTags, 1'000'000'000 + 3 * k));
            }
        }
        dtsr_cArrayFileSeries<A> series(Path(), dtsr_eOpenMode::ReadOnly);
        A const like = Element<A>(type, 0, nx, ny);
        auto const bytes = static_cast<std::size_t>(like.DataType().SizeOf()) * static_cast<std::size_t>(like.NumIndices());
        std::vector<unsigned char> values(bytes * static_cast<std::size_t>(count - first) + 1, 0xEE);
        std::vector<dtsr_sStackedElement> elements(static_cast<std::size_t>(count - first));
        ASSERT_EQ(series.ReadStacked(first, count, like, values.data(), elements.data()), count - first);
        for (int k = first; k < count; ++k) {
            auto const row = static_cast<std::size_t>(k - first);
            for (std::size_t j = 0; j < bytes; ++j) {
                ASSERT_EQ(values[row * bytes + j], Pattern(type, k, j)) << "element " << k << ", byte " << j;
            }
            dtsr_sStackedElement const& e = elements[row];
            EXPECT_EQ(e.time, 1'000'000'000 + 3 * k);
            for (int a = 0; a < (ny == 0 ? 1 : 2); ++a) {
                EXPECT_EQ(e.offset[a], Offset(k, a));
                EXPECT_EQ(e.delta[a], Delta(k, a));
                EXPECT_EQ(e.calIndex[a], CalIndex(k, a));
            }
        }
        EXPECT_EQ(values.back(), 0xEE);  // nothing past the stack
    }

    fs::path m_dir;
    fs::path m_path;
};

}  // namespace

// Every element type, as short elements (read through one buffer per run)
// and long ones (scattered straight into the stack), spectra and images,
// in both layouts, with time tags and with 2D position tags.
TEST_F(StackedRead, GivesTheBitsCalibrationAndTimeOfEveryElement) {
    for (int type = 1; type <= 10; ++type) {
        bool const large = type % 2 == 0;
        dtsr_eFileLayout const layout = large ? dtsr_eFileLayout::Large : dtsr_eFileLayout::Classic;
        RoundTrip<darr_c1DArray>(type, 6, 5, 0, layout, !large);
        RoundTrip<darr_c1DArray>(type, 6, 1100, 0, layout, large, 2);
        RoundTrip<darr_c2DArray>(type, 5, 3, 2, layout, large);
        RoundTrip<darr_c2DArray>(type, 5, 40, 30, layout, !large, 1);
    }
    // Empty elements, and more elements than one scattered read and one
    // batch of heads take.
    RoundTrip<darr_c1DArray>(dtyp_float32, 4, 0, 0, dtsr_eFileLayout::Classic, false);
    RoundTrip<darr_c1DArray>(dtyp_float32, 1300, 300, 0, dtsr_eFileLayout::Classic, false, 1);
}

// A lie planted in element 3 of 8 stops the stacked read before it; the
// element and tag reads refuse that element, and the read goes on after it.
TEST_F(StackedRead, StopsAtTheElementTheElementReadRefuses) {
    constexpr int kCount = 8;
    for (int points : {16, 512}) {  // through a buffer, and scattered
        {
            dtsr_c1DArrayFileSeries series(Path(), Axis(kCount), dtsr_eFileLayout::Large);
            for (int k = 0; k < kCount; ++k) {
                series.Append(Element<darr_c1DArray>(dtyp_float32, k, points, 0), dtsr_cDataTag(1000L + k));
            }
        }
        std::ifstream in(m_path, std::ios::binary);
        Bytes const good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        std::uint64_t table = 0;  // T of the large layout, at 30
        for (int i = 7; i >= 0; --i) table = (table << 8) | good[30 + static_cast<std::size_t>(i)];
        auto const entry = [&](std::size_t at) {
            std::uint64_t v = 0;
            for (int i = 7; i >= 0; --i) v = (v << 8) | good[at + static_cast<std::size_t>(i)];
            return static_cast<std::size_t>(v);
        };
        std::size_t const data3 = entry(table + 8 * 3);
        std::size_t const tag3 = entry(table + 8 * (kCount + 3));
        struct sLie {
            char const* what;
            std::size_t at;
            std::uint64_t value;
            int size;
        };
        sLie const lies[] = {
            {"type code float32 -> int32", data3 + 20, 6, 2},
            {"type code float32 -> complex64, count halved", data3 + 20, 9, 2},
            {"count one less", data3 + 22, static_cast<std::uint64_t>(points - 1), 4},
            {"tag record of another class", tag3, obty_2DPositionType, 4},
            {"tag time past the year 9999", tag3 + 4, std::uint64_t{1} << 40, 8},
        };
        for (sLie const& lie : lies) {
            SCOPED_TRACE(std::string(lie.what) + ", " + std::to_string(points) + " points");
            Bytes bad = good;
            PutLE(bad, lie.at, lie.value, lie.size);
            if (std::string(lie.what).find("halved") != std::string::npos) PutLE(bad, data3 + 22, points / 2, 4);
            std::ofstream(m_path, std::ios::binary | std::ios::trunc)
                .write(reinterpret_cast<char const*>(bad.data()), static_cast<std::streamsize>(bad.size()));
            dtsr_c1DArrayFileSeries series(Path(), dtsr_eOpenMode::ReadOnly);
            darr_c1DArray const like = Element<darr_c1DArray>(dtyp_float32, 0, points, 0);
            std::vector<float> values(static_cast<std::size_t>(kCount * points));
            std::vector<dtsr_sStackedElement> elements(kCount);
            EXPECT_EQ(series.ReadStacked(0, kCount, like, values.data(), elements.data()), 3);
            darr_c1DArray element;
            dtsr_cDataTag tag(0);
            EXPECT_ANY_THROW({
                series.GetData(3, element);
                series.GetTag(3, tag);
                // (A changed type with an unchanged length reads back whole:
                // the stack's caller refuses it as an element unlike the rest.)
                if (element.DataType() != like.DataType() || element.NumIndices() != points) throw 0;
            });
            EXPECT_EQ(series.ReadStacked(4, kCount, like, values.data(), elements.data()), kCount - 4);
            EXPECT_EQ(elements[0].time, 1004);
        }
        // A file cut short after it was opened, in the middle of element 5.
        std::ofstream(m_path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<char const*>(good.data()), static_cast<std::streamsize>(good.size()));
        dtsr_c1DArrayFileSeries series(Path(), dtsr_eOpenMode::ReadOnly);
        fs::resize_file(m_path, entry(table + 8 * 5) + 30);
        darr_c1DArray const like = Element<darr_c1DArray>(dtyp_float32, 0, points, 0);
        std::vector<float> values(static_cast<std::size_t>(kCount * points));
        std::vector<dtsr_sStackedElement> elements(kCount);
        EXPECT_EQ(series.ReadStacked(0, kCount, like, values.data(), elements.data()), 5);
        darr_c1DArray element;
        EXPECT_THROW(series.GetData(5, element), expt_cUserException);
        fs::remove(m_path);
    }
}
