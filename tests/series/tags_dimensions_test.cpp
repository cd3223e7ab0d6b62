// Element tags and the dimension grid of a series: records byte by byte,
// read errors, comparisons and the index arithmetic.
#include "DataStorage/DataStorage.h"
#include "support/streams.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Forwards the closure, the expected message and the number to the shared testkit helper, always
// with the source name DataStorage/DataSeries, so each call below names only the message and
// number.
template <class F>
void ExpectUserError(F&& f, std::string const& message, int line) {
    testkit::ExpectUserError(f, message, line, "DataStorage/DataSeries");
}

// Appends v as four little-endian bytes, the byte order the tag and dimension records use; 7
// becomes 07 00 00 00.
void PutU32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Appends the raw IEEE bits of d, little-endian, so expected records can be built without the
// library's writers.
void PutF64(Bytes& b, double d) {
    std::uint64_t v;
    std::memcpy(&v, &d, 8);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
// Rebuilds a double from eight little-endian bytes at `at`, folding from the highest byte down so
// byte at+7 ends in the top bits; at+8 must stay within b.
double GetF64(Bytes const& b, std::size_t at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}
// The same fold over four bytes, taken as signed, so a stored 0xFFFFFFFF reads back as -1.
std::int32_t GetI32(Bytes const& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
    return static_cast<std::int32_t>(v);
}

// Serialises a tag through its own Write into memory, giving the reference records that the read
// tests feed back in.
Bytes Record(dtsr_cDataTag const& tag) {
    bstr_cMemory_ostream out;
    tag.Write(out);
    return out.Bytes();
}

// An output stream that accepts only its first `room` bytes.
class cShortStream : public bstr_cBinary_ostream {
public:
    // m_room counts the bytes still accepted and m_pos those already taken, which serves as both
    // tell and size.
    explicit cShortStream(std::size_t room) : m_room(room) {}

protected:
    // A write larger than the room left is refused whole, not cut, so the writer fails at the
    // first field that does not fit; with room 8 a 2D tag's type and time go through and its x is
    // refused.
    bool OutWrite(void const*, std::size_t n) override {
        if (n > m_room) return false;
        m_room -= n;
        m_pos += n;
        return true;
    }
    // Seek and set-length always report success, so only writes can fail.
    bool OutSeek(std::uint64_t) override { return true; }
    bool OutSetLength(std::uint64_t) override { return true; }
    std::int64_t OutTell() const override { return static_cast<std::int64_t>(m_pos); }
    std::int64_t OutSize() const override { return static_cast<std::int64_t>(m_pos); }

private:
    std::size_t m_room;
    std::size_t m_pos = 0;
};

// An input stream of endless zero bytes that does not know its length.
class cEndlessStream : public bstr_cBinary_istream {
public:
    explicit cEndlessStream(Bytes head) : m_head(std::move(head)) {}

protected:
    // Every read is filled in full, from m_head first and then with zeros for ever, so no check
    // can rely on reaching the end of this stream.
    std::size_t InRead(void* dst, std::size_t n) override {
        auto* p = static_cast<unsigned char*>(dst);
        for (std::size_t i = 0; i < n; ++i, ++m_pos) p[i] = m_pos < m_head.size() ? m_head[m_pos] : 0;
        return n;
    }
    // Any offset is accepted, even past m_head; reads from there yield zeros.
    bool InSeek(std::uint64_t offset) override {
        m_pos = static_cast<std::size_t>(offset);
        return true;
    }
    std::int64_t InTell() const override { return static_cast<std::int64_t>(m_pos); }
    // -1 reports an unknown size, so a reader cannot weigh a stored length against the bytes left
    // and must refuse huge lengths on their own.
    std::int64_t InSize() const override { return -1; }

private:
    Bytes m_head;
    std::size_t m_pos = 0;
};

// Converters between vectors and the library's arrays, so positions and results can be written as
// brace lists.
arr_cC_Array<int> Ints(std::vector<int> const& v) { return arr_cC_Array<int>(static_cast<int>(v.size()), v.data()); }
arr_cC_Array<double> Doubles(std::vector<double> const& v) {
    return arr_cC_Array<double>(static_cast<int>(v.size()), v.data());
}
std::vector<int> ToVector(arr_cC_Array<int> const& a) {
    std::vector<int> v;
    for (int i = 0; i < a.Size(); ++i) v.push_back(a.Data()[i]);
    return v;
}

}  // namespace

// ---- tags ------------------------------------------------------------------

TEST(DataTag, RecordsAreTypeThenTimeThenPosition) {
    // Time record: a four-byte type code, then the time in four bytes; -5 goes in as its 32-bit
    // two's complement.
    Bytes expected;
    PutU32(expected, obty_DataTagType);
    PutU32(expected, static_cast<std::uint32_t>(-5));
    EXPECT_EQ(Record(dtsr_cDataTag(-5)), expected);

    // The 2D record adds x and y as doubles after the time, 24 bytes in all.
    Bytes expected2D;
    PutU32(expected2D, obty_2DPositionType);
    PutU32(expected2D, 1234567);
    PutF64(expected2D, 1.5);
    PutF64(expected2D, -2.25);
    EXPECT_EQ(Record(dtsr_c2DPosition(1.5, -2.25, 1234567)), expected2D);

    // Reading the same bytes back restores time and position exactly.
    dtsr_cDataTag time(0);
    bstr_cMemory_istream in(expected);
    time.Read(in);
    EXPECT_EQ(time.Time(), -5);
    dtsr_c2DPosition place;
    bstr_cMemory_istream in2D(expected2D);
    place.Read(in2D);
    EXPECT_EQ(place.Time(), 1234567);
    EXPECT_EQ(place.X(), 1.5);
    EXPECT_EQ(place.Y(), -2.25);
}

TEST(DataTag, ReadErrors) {
    Bytes const timeRecord = Record(dtsr_cDataTag(7));
    Bytes const placeRecord = Record(dtsr_c2DPosition(1, 2, 7));
    struct Case {
        char const* name;
        Bytes bytes;
        bool read2D;
        char const* message;
        int line;
    };
    // Each case gives the bytes, which class reads them, and the expected message and number. A
    // record of the other class fails on its type code; any cut up to the end of the time, even
    // one after a whole type code, gives the type-code message; cuts inside x or y give the 2D
    // message, and 12 bytes is type, time and half of x.
    std::vector<Case> const cases = {
        {"2D record read as time tag", placeRecord, false, "Invalid TagTypeID.", 57},
        {"time record read as 2D tag", timeRecord, true, "Invalid TagTypeID.", 57},
        {"empty", {}, false, "Can't read TagTypeID.", 60},
        {"cut after type", Bytes(timeRecord.begin(), timeRecord.begin() + 4), false, "Can't read TagTypeID.", 60},
        {"cut inside time", Bytes(placeRecord.begin(), placeRecord.begin() + 6), true, "Can't read TagTypeID.", 60},
        {"cut inside x", Bytes(placeRecord.begin(), placeRecord.begin() + 12), true, "Error reading 2D tag.", 137},
        {"cut inside y", Bytes(placeRecord.begin(), placeRecord.end() - 1), true, "Error reading 2D tag.", 137},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        bstr_cMemory_istream in(c.bytes);
        // Starting values that differ from every record let the check below see whether a failed
        // read touched the position.
        dtsr_c2DPosition place(3, 4, 1);
        dtsr_cDataTag time(1);
        if (c.read2D) {
            ExpectUserError([&] { place.Read(in); }, c.message, c.line);
            EXPECT_EQ(place.X(), 3.0);  // the position is never half read
            EXPECT_EQ(place.Y(), 4.0);
        } else {
            ExpectUserError([&] { time.Read(in); }, c.message, c.line);
        }
    }
}

TEST(DataTag, WriteErrors) {
    // Room 0 refuses the very first write, the type code.
    cShortStream none(0);
    ExpectUserError([&] { dtsr_cDataTag(1).Write(none); }, "Can't write TagTypeID.", 75);
    // Eight bytes of room take the type and time but not the position.
    cShortStream timeOnly(8);
    ExpectUserError([&] { dtsr_c2DPosition(1, 2, 3).Write(timeOnly); }, "Error writing 2D tag.", 155);
}

// The classic refusal also points to the large layout; each layout has its own message and number.
constexpr char const* kClassicTimeRefused =
    "Tag time out of range. The classic layout of a series file holds 1901-12-13 20:45:52 to 2038-01-19 03:14:07 "
    "UTC; the large layout holds the years 1 to 9999 (dstool convert IN OUT --large).";
constexpr char const* kLargeTimeRefused =
    "Tag time out of range. A series file holds 0001-01-01 00:00:00 to 9999-12-31 23:59:59 UTC.";

TEST(DataTag, TimeOutsideTheLayoutIsRefusedBeforeWriting) {
    struct Case {
        std::int64_t time;
        dtsr_eFileLayout layout;
        bool fits;
    };
    // 0001-01-01 00:00:00 and 9999-12-31 23:59:59 UTC, worked out by hand:
    // 719162 days from 0001-01-01 to 1970-01-01 and 2932897 from there to
    // 10000-01-01 (9999 years of 365 days and 2424 leap days, 3652059 in all).
    std::int64_t const firstLarge = -719162LL * 86400;
    std::int64_t const lastLarge = 2932897LL * 86400 - 1;
    // Classic holds exactly the signed 32-bit range, so 2147483647 and -2147483648 fit and one
    // step beyond either is refused; large takes 2147483648 and stops at the two bounds worked out
    // above, and the int64 minimum is refused too.
    std::vector<Case> const cases = {
        {2147483647, dtsr_eFileLayout::Classic, true},   {-2147483648LL, dtsr_eFileLayout::Classic, true},
        {2147483648LL, dtsr_eFileLayout::Classic, false}, {-2147483649LL, dtsr_eFileLayout::Classic, false},
        {2147483648LL, dtsr_eFileLayout::Large, true},    {firstLarge, dtsr_eFileLayout::Large, true},
        {lastLarge, dtsr_eFileLayout::Large, true},       {firstLarge - 1, dtsr_eFileLayout::Large, false},
        {lastLarge + 1, dtsr_eFileLayout::Large, false},  {std::numeric_limits<std::int64_t>::min(), dtsr_eFileLayout::Large, false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.time) + (c.layout == dtsr_eFileLayout::Large ? " large" : " classic"));
        bool const classic = c.layout == dtsr_eFileLayout::Classic;
        bstr_cMemory_ostream out;
        if (c.fits) {
            dtsr_c2DPosition(0, 0, c.time).WriteRecord(out, c.layout);
            // A classic 2D record is 4 type + 4 time + 16 position = 24 bytes; large widens the
            // time to 8, giving 28.
            EXPECT_EQ(out.Bytes().size(), classic ? 24u : 28u);
            dtsr_c2DPosition back(1, 1, 0);
            bstr_cMemory_istream in(out.Bytes());
            back.ReadRecord(in, c.layout);
            EXPECT_EQ(back.Time(), c.time);
            continue;
        }
        char const* message = classic ? kClassicTimeRefused : kLargeTimeRefused;
        int const line = classic ? 70 : 71;
        ExpectUserError([&] { dtsr_cDataTag(c.time).WriteRecord(out, c.layout); }, message, line);
        ExpectUserError([&] { dtsr_c2DPosition(0, 0, c.time).WriteRecord(out, c.layout); }, message, line);
        // Plain Write is held to the classic range as well.
        if (classic) ExpectUserError([&] { dtsr_cDataTag(c.time).Write(out); }, message, line);
        // Each refusal comes before any byte reaches the stream.
        EXPECT_TRUE(out.Bytes().empty());
    }
}

TEST(DataTag, LargeRecordsCarryEightByteTimes) {
    // 2100-01-01 00:00:00 UTC: 47482 days after 1970-01-01.
    std::int64_t const year2100 = 47482LL * 86400;
    Bytes expected;
    PutU32(expected, obty_2DPositionType);
    PutU32(expected, static_cast<std::uint32_t>(year2100));
    // In the large layout the time takes eight bytes, low four first.
    PutU32(expected, static_cast<std::uint32_t>(year2100 >> 32));
    PutF64(expected, 1.5);
    PutF64(expected, -2.25);
    bstr_cMemory_ostream out;
    dtsr_c2DPosition(1.5, -2.25, year2100).WriteRecord(out, dtsr_eFileLayout::Large);
    EXPECT_EQ(out.Bytes(), expected);
    // RecordLength from type code and layout: 28 for a large 2D tag, 12 for a large time tag (4 +
    // 8), 8 for a classic one, and 0 for a type code it does not know.
    EXPECT_EQ(dtsr_cDataTag::RecordLength(obty_2DPositionType, dtsr_eFileLayout::Large), 28);
    EXPECT_EQ(dtsr_cDataTag::RecordLength(obty_DataTagType, dtsr_eFileLayout::Large), 12);
    EXPECT_EQ(dtsr_cDataTag::RecordLength(obty_DataTagType, dtsr_eFileLayout::Classic), 8);
    EXPECT_EQ(dtsr_cDataTag::RecordLength(0x1234, dtsr_eFileLayout::Large), 0);

    // A stored time past year 9999 is damage, refused before the tag changes.
    Bytes damaged(expected);
    // Bytes 4 to 11 hold the eight-byte time; 0x7F in its top byte puts it far past the large
    // range.
    damaged[11] = 0x7F;
    dtsr_c2DPosition back(0, 0, 5);
    bstr_cMemory_istream in(damaged);
    ExpectUserError([&] { back.ReadRecord(in, dtsr_eFileLayout::Large); }, kLargeTimeRefused, 71);
    EXPECT_EQ(back.Time(), 5);
    // A record cut inside its time.
    bstr_cMemory_istream cut(Bytes(expected.begin(), expected.begin() + 10));
    ExpectUserError([&] { back.ReadRecord(cut, dtsr_eFileLayout::Large); }, "Can't read TagTypeID.", 60);
}

TEST(DataTag, Comparisons) {
    dtsr_cDataTag const t1(1), t2(2);
    dtsr_c2DPosition const p1(1.0, 2.0, 1), p2(1.0, 2.0, 2);
    // y is one step above 2.0, so p1 and q1 differ by the smallest possible amount and position
    // equality must be exact.
    dtsr_c2DPosition const q1(1.0, std::nextafter(2.0, 3.0), 1);
    struct Case {
        dtsr_cDataTag const& a;
        dtsr_cDataTag const& b;
        bool compareTime;
        bool equal;
    };
    // Without compareTime, tags of one class are equal when their positions match; with it the
    // times must match too; a time tag and a 2D tag are unequal in either order and either mode.
    Case const cases[] = {
        {t1, t2, false, true},  {t1, t2, true, false}, {t1, t1, true, true},
        {t1, p1, false, false}, {p1, t1, false, false}, {p1, t1, true, false},
        {p1, p2, false, true},  {p1, p2, true, false}, {p1, q1, false, false},
        {p1, q1, true, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<bool>(cases[i].a.IsEqual(cases[i].b, cases[i].compareTime)), cases[i].equal);
    }
}

TEST(DataTag, TimesAndCopies) {
    // Tag clocks must fall between two readings taken around them, which allows for a second
    // boundary passing in between.
    long const before = static_cast<long>(std::time(nullptr));
    dtsr_cDataTag now;
    dtsr_c2DPosition place(1, 2, 5);
    place = pos_c2DPosition(7, 8);
    long const after = static_cast<long>(std::time(nullptr));
    EXPECT_GE(now.Time(), before);
    EXPECT_LE(now.Time(), after);
    EXPECT_GE(place.Time(), before);  // assigning a position stamps the tag
    EXPECT_LE(place.Time(), after);
    EXPECT_EQ(place.X(), 7.0);

    dtsr_cDataTag const& asTag = place;
    // pCopy through a base reference still yields a 2D tag, owned here by unique_ptr.
    std::unique_ptr<dtsr_cDataTag> copy(asTag.pCopy());
    EXPECT_EQ(copy->TagTypeID(), obty_2DPositionType);
    EXPECT_TRUE(copy->IsEqual(place, true));

    dtsr_c2DPosition other(0, 0, 1);
    other.SetEqual(place);
    EXPECT_TRUE(other.IsEqual(place, true));
    // A 2D tag cannot take the value of a plain time tag: nothing changes.
    ExpectUserError([&] { other.SetEqual(dtsr_cDataTag(99)); }, "Invalid TagTypeID.", 112);
    EXPECT_TRUE(other.IsEqual(place, true));

    dtsr_cDataTag time(3);
    time = 9;
    EXPECT_EQ(time.Time(), 9);
    time.SetEqual(place);  // a time tag takes the time of any tag
    EXPECT_EQ(time.Time(), place.Time());
}

// A 2D tag read from a record sets its position through SetPosition, so
// that a position's receivers hear of it.
TEST(DataTag, ReadGoesThroughSetPosition) {
    struct cCounting : dtsr_c2DPosition {
        int calls = 0;
        // Counts each call and forwards it, so the test sees whether Read goes through the virtual
        // setter.
        void SetPosition(double x, double y) override {
            ++calls;
            dtsr_c2DPosition::SetPosition(x, y);
        }
    } tag;
    bstr_cMemory_istream in(Record(dtsr_c2DPosition(4, 5, 6)));
    tag.Read(in);
    EXPECT_EQ(tag.calls, 1);
    EXPECT_EQ(tag.X(), 4.0);
}

// ---- dimensions ------------------------------------------------------------

namespace {

// Builds a grid of the given sizes with default calibration and no text; reversed must be as long
// as sizes.
dtsr_cDimensionArray Grid(std::vector<int> const& sizes, std::vector<bool> const& reversed) {
    dtsr_cDimensionArray dims(static_cast<int>(sizes.size()));
    for (std::size_t d = 0; d < sizes.size(); ++d) {
        dims.Dimension(static_cast<int>(d)) =
            dtsr_cDimension(sizes[d], cal_c1DArrayCal::Default, str_cString::Null, str_cString::Null, reversed[d]);
    }
    return dims;
}

}  // namespace

TEST(DimensionArray, IndexArithmetic) {
    struct Case {
        std::vector<int> sizes;
        std::vector<bool> reversed;
        std::vector<int> position;
        int index;
    };
    // The first axis runs fastest and a reversed axis counts from its far end: {3,4} at {2,1} is 2
    // + 3*1 = 5; reversing the first axis gives (3-1-2) + 3*1 = 3; reversing the second turns
    // {0,0} into 0 + 3*(4-1) = 9, and both reversed give 2 + 3*3 = 11; in {2,3,4} the reversed
    // middle axis maps 2 to 0, so the index is 19.
    std::vector<Case> const cases = {
        {{3, 4}, {false, false}, {2, 1}, 5},   {{3, 4}, {true, false}, {2, 1}, 3},
        {{3, 4}, {false, true}, {0, 0}, 9},    {{3, 4}, {false, false}, {2, 3}, 11},
        {{3, 4}, {true, true}, {0, 0}, 11},    {{5}, {false}, {4}, 4},
        {{2, 3, 4}, {false, true, false}, {1, 2, 3}, 1 + 2 * 0 + 6 * 3},
    };
    for (auto const& c : cases) {
        dtsr_cDimensionArray const dims = Grid(c.sizes, c.reversed);
        EXPECT_EQ(dims.Index(Ints(c.position)), c.index);
        // IndexPosition must invert Index in every case.
        EXPECT_EQ(ToVector(dims.IndexPosition(c.index)), c.position);
    }
    EXPECT_EQ(Grid({3, 4}, {false, false}).TotalNumberIndices(), 12);

    dtsr_cDimensionArray const none(0);
    // With no dimensions the grid holds one index, the empty product, at the empty position.
    EXPECT_EQ(none.TotalNumberIndices(), 1);
    EXPECT_EQ(none.Index(Ints({})), 0);
    EXPECT_EQ(none.IndexPosition(0).Size(), 0);
}

TEST(DimensionArray, PositionsIgnoreTheReverseFlag) {
    for (bool reversed : {false, true}) {
        dtsr_cDimensionArray dims(1);
        dims.Dimension(0) = dtsr_cDimension(10, cal_c1DArrayCal(10.0, 0.5, 4), "x", "mm", reversed);
        // Calibration (10, 0.5, 4) maps index 0 to 10 + 0.5*(0-4) = 8. Position from per-axis
        // indices and IndexPosition ignore reversal, while Index and Position from a flat index
        // mirror it, so 0 becomes 9 on a reversed axis of 10.
        EXPECT_EQ(dims.Position(Ints({0})).Data()[0], 8.0);
        EXPECT_EQ(dims.IndexPosition(Doubles({8.0})).Data()[0], 0);
        EXPECT_EQ(dims.Index(Doubles({8.0})), reversed ? 9 : 0);
        EXPECT_EQ(dims.Position(reversed ? 9 : 0).Data()[0], 8.0);
    }
}

TEST(DimensionArray, Errors) {
    // Negative counts, axes out of range and positions whose length differs from the axis count
    // throw arr_cIndexError.
    EXPECT_THROW(dtsr_cDimensionArray(-1), arr_cIndexError);
    dtsr_cDimensionArray dims = Grid({3, 4}, {false, false});
    EXPECT_THROW(dims.Dimension(2), arr_cIndexError);
    EXPECT_THROW(dims.Dimension(-1), arr_cIndexError);
    EXPECT_THROW(dims.Index(Ints({1})), arr_cIndexError);
    EXPECT_THROW(dims.Index(Doubles({1.0})), arr_cIndexError);
    // An axis of size 0 gives 0 indices and no valid flat index; 65536 * 65536 is 2^32, past int,
    // and is refused as a size error, not wrapped.
    EXPECT_THROW(Grid({3, 0}, {false, false}).IndexPosition(0), arr_cSizeError);
    EXPECT_THROW(Grid({3, 0}, {false, false}).Position(0), arr_cSizeError);
    EXPECT_EQ(Grid({3, 0}, {false, false}).TotalNumberIndices(), 0);
    EXPECT_THROW(Grid({65536, 65536}, {false, false}).TotalNumberIndices(), arr_cSizeError);
}

TEST(Dimension, RecordLayout) {
    dtsr_cDimension const dim(10, cal_c1DArrayCal(1.25, 0.5, 3), "time", "s", true);
    bstr_cMemory_ostream out;
    dim.Write(out);
    Bytes const& b = out.Bytes();
    // Size 4, offset 8, delta 8, calibration index 4 and description length 4 make 28, then 4 text
    // bytes, the units length 4 and 1 text byte.
    ASSERT_EQ(b.size(), 32u + 4u + 1u);
    // The offset is stored as given; the mirrored calibration index checked below is 7 here, the
    // size 10 less the index 3.
    EXPECT_EQ(GetI32(b, 0), 10);
    EXPECT_EQ(GetF64(b, 4), 1.25);
    EXPECT_EQ(GetF64(b, 12), -0.5);  // a reversed axis stores a negative delta
    EXPECT_EQ(GetI32(b, 20), 7);     // and the mirrored calibration index
    EXPECT_EQ(GetI32(b, 24), 4);
    EXPECT_EQ(std::string(b.begin() + 28, b.begin() + 32), "time");
    EXPECT_EQ(GetI32(b, 32), 1);
    EXPECT_EQ(b[36], 's');

    // Reading undoes the mirroring: a positive delta, index 3 and the reverse flag set.
    dtsr_cDimension back;
    bstr_cMemory_istream in(b);
    back.Read(in);
    EXPECT_EQ(back.Size(), 10);
    EXPECT_TRUE(back.bReverseOrder());
    EXPECT_EQ(back.Calibration().OffsetX(), 1.25);
    EXPECT_EQ(back.Calibration().DeltaX(), 0.5);
    EXPECT_EQ(back.Calibration().CalIndexX(), 3);
    EXPECT_EQ(back.Description(), "time");
    EXPECT_EQ(back.Units(), "s");

    // A forward axis with a negative delta reads back as reversed.
    bstr_cMemory_ostream out2;
    dtsr_cDimension(10, cal_c1DArrayCal(0.0, -0.5, 3)).Write(out2);
    bstr_cMemory_istream in2(out2.Bytes());
    back.Read(in2);
    EXPECT_TRUE(back.bReverseOrder());
    EXPECT_EQ(back.Calibration().DeltaX(), 0.5);
    // Again 7, 10 less 3, mirrored back on read; with no text the record is 28 bytes plus an empty
    // units length, 32.
    EXPECT_EQ(back.Calibration().CalIndexX(), 7);
    EXPECT_EQ(back.Description(), "");
    EXPECT_EQ(out2.Bytes().size(), 32u);
}

TEST(Dimension, ReadErrors) {
    bstr_cMemory_ostream out;
    dtsr_cDimension(4, cal_c1DArrayCal(), "desc", "units").Write(out);
    Bytes const good = out.Bytes();

    // Cut inside the units: the description has already been replaced.
    {
        // Old strings that differ from the written ones show which fields the failed read has
        // already replaced.
        dtsr_cDimension dim(1, cal_c1DArrayCal(), "old", "old");
        bstr_cMemory_istream in(Bytes(good.begin(), good.end() - 2));
        ExpectUserError([&] { dim.Read(in); }, "Can't read dimension.", 246);
        EXPECT_EQ(dim.Description(), "desc");
        EXPECT_EQ(dim.Units(), "old");
    }
    // Lengths that are negative, larger than the stream or above 1 MiB are
    // refused without allocating, and fail the stream as the short read of
    // the text would.
    for (std::uint32_t length : {0xFFFFFFFFu, 0x7FFFFFFFu, 5u, 0x100001u}) {
        SCOPED_TRACE(length);
        // Keeps size, offset, delta and calibration index (24 bytes), then plants a description
        // length and four text bytes: -1 as signed, a huge length, 5 (one more than the bytes
        // left) and one past 1 MiB.
        Bytes bad(good.begin(), good.begin() + 24);
        PutU32(bad, length);
        bad.insert(bad.end(), 4, 'a');
        dtsr_cDimension dim;
        bstr_cMemory_istream in(bad);
        ExpectUserError([&] { dim.Read(in); }, "Can't read dimension.", 246);
        // The stream itself is left failed, as after a short read.
        EXPECT_FALSE(in.Good());
        cEndlessStream endless(bad);
        // The endless stream has no size and never runs short, so a length of 5 would be filled
        // from its zeros; only lengths refused on their own, negative or above the cap, must fail
        // there.
        if (length > 5u) ExpectUserError([&] { dim.Read(endless); }, "Can't read dimension.", 246);
    }
    bstr_cMemory_istream empty(Bytes{});
    dtsr_cDimension dim(5);
    // A read that fails at its first field keeps the old size.
    ExpectUserError([&] { dim.Read(empty); }, "Can't read dimension.", 246);
    EXPECT_EQ(dim.Size(), 5);
}

TEST(DimensionArray, Records) {
    dtsr_cDimensionArray dims(2);
    dims.Dimension(0) = dtsr_cDimension(3, cal_c1DArrayCal(1, 2, 0), "a", "b");
    dims.Dimension(1) = dtsr_cDimension(4, cal_c1DArrayCal(), "", "", true);
    bstr_cMemory_ostream out;
    dims.Write(out);
    Bytes const& b = out.Bytes();
    // The count takes 4 bytes, dimension a 28 + 1 + 4 + 1 = 34, and the unnamed one 32.
    ASSERT_EQ(b.size(), 4u + 34u + 32u);
    EXPECT_EQ(GetI32(b, 0), 2);

    dtsr_cDimensionArray back(0);
    bstr_cMemory_istream in(b);
    back.Read(in);
    ASSERT_EQ(back.NumberDimensions(), 2);
    EXPECT_EQ(back.Dimension(0).Description(), "a");
    EXPECT_TRUE(back.Dimension(1).bReverseOrder());
    EXPECT_EQ(back.TotalNumberIndices(), 12);

    // A failed count read changes nothing and throws nothing; a lying count
    // or a bad record throws and leaves the array as it was.
    bstr_cMemory_istream empty(Bytes{});
    back.Read(empty);
    EXPECT_EQ(back.NumberDimensions(), 2);
    // Counts of -1, one more than the records held, and a million must each throw and leave both
    // dimensions as they were, so a partial read never shows.
    for (std::uint32_t count : {0xFFFFFFFFu, 3u, 1000000u}) {
        Bytes bad = b;
        bad[0] = static_cast<unsigned char>(count);
        bad[1] = static_cast<unsigned char>(count >> 8);
        bad[2] = static_cast<unsigned char>(count >> 16);
        bad[3] = static_cast<unsigned char>(count >> 24);
        bstr_cMemory_istream in2(bad);
        ExpectUserError([&] { back.Read(in2); }, "Can't read dimension.", 246);
        EXPECT_FALSE(in2.Good());
        EXPECT_EQ(back.NumberDimensions(), 2);
        EXPECT_EQ(back.Dimension(0).Description(), "a");
    }
}
