/*
 * Tests for the arrays library: raw storage blocks, copy-on-write 1D and 2D handles, their
 * windows, rows and columns, rectangle copies, and the binary and text stream forms of the number
 * arrays. Helper subclasses override the Changed and Resized hooks and record each call, so tests
 * can check which ranges a write reports. UnsizedStream reports no position or length and refuses
 * seeks, so readers are also tested on pipe-like input. Stream tests write an array, read it into
 * a fresh one and compare raw bytes, so NaN payloads and signed zeros must survive.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

// Copies Size() elements starting at Data() so whole contents compare with EXPECT_EQ. With Size()
// zero the range is empty, so an array whose Data() is null gives an empty vector.
template <class A>
std::vector<typename A::value_type> Elements(A const& a) {
    return std::vector<typename A::value_type>(a.Data(), a.Data() + a.Size());
}

using V = std::vector<int>;

// Counts the hook calls of a 1D array.
class Watched1D : public arr_c1D_C_Array<int> {
public:
    using arr_c1D_C_Array<int>::arr_c1D_C_Array;
    // One (first, last) pair per Changed call, in call order. Both ends are inclusive: a
    // two-element write at index 2 of a four-element array records {2, 3}.
    std::vector<std::pair<int, int>> changed;
    // The old size passed to each Resized call.
    std::vector<int> resized;

protected:
    void Changed(int first, int last) override { changed.emplace_back(first, last); }
    void Resized(int old) override { resized.push_back(old); }
};

// One rectangle passed to Changed, with both corners inclusive. The defaulted == lets vectors of
// them be compared.
struct Rect {
    int x0, y0, x1, y1;
    bool operator==(Rect const&) const = default;
};

class Watched2D : public arr_c2D_C_Array<int> {
public:
    using arr_c2D_C_Array<int>::arr_c2D_C_Array;
    // A single SetValue at (5, 0) records {5, 0, 5, 0}, as given, not as the (1, 1) it lands on in
    // a 4-wide array.
    std::vector<Rect> changed;

protected:
    void Changed(int x0, int y0, int x1, int y1) override { changed.push_back({x0, y0, x1, y1}); }
};

// A stream that does not know its length (like a pipe).
class UnsizedStream : public bstr_cBinary_istream {
public:
    explicit UnsizedStream(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}

protected:
    // Copies at most n of the remaining bytes and returns how many were copied, so a short count
    // marks the end of the data. m_pos never passes m_bytes.size(). For example, with 8 bytes,
    // m_pos 6 and n 4, k is 2.
    std::size_t InRead(void* dst, std::size_t n) override {
        std::size_t const k = std::min(n, m_bytes.size() - m_pos);
        std::memcpy(dst, m_bytes.data() + m_pos, k);
        m_pos += k;
        return k;
    }
    // Seeking always fails, and position and length report -1, so a reader cannot learn the size
    // in advance.
    bool InSeek(std::uint64_t) override { return false; }
    std::int64_t InTell() const override { return -1; }
    std::int64_t InSize() const override { return -1; }

private:
    std::vector<unsigned char> m_bytes;
    std::size_t m_pos = 0;
};

}  // namespace

// ---- storage blocks ---------------------------------------------------------

TEST(ArrayStorage, ChecksComeBeforeAnyCopy) {
    // A new block is zero-filled. CopyIn takes (source, count, source offset, destination offset).
    arr_cC_Array<int> block(3);
    EXPECT_EQ(V(block.Data(), block.Data() + 3), (V{0, 0, 0}));  // zero-filled
    int const src[] = {1, 2, 3, 4};
    // Reads src[1] and src[2] into block[1] and block[2].
    block.CopyIn(src, 2, 1, 1);  // dstOffset + count == size
    EXPECT_EQ(V(block.Data(), block.Data() + 3), (V{0, 2, 3}));
    // Destination offset 1 plus count 3 ends at 4, past the size of 3. The negative source offset
    // on the next line is refused as well, and the contents checked after both are unchanged.
    EXPECT_THROW(block.CopyIn(src, 3, 0, 1), arr_cIndexError);
    EXPECT_THROW(block.CopyIn(src, 1, -1, 0), arr_cIndexError);
    EXPECT_EQ(V(block.Data(), block.Data() + 3), (V{0, 2, 3}));
    int out[3] = {9, 9, 9};
    // Block offset 2 plus count 2 passes the end of 3. The out buffer's size is never checked
    // here.
    EXPECT_THROW(block.CopyOut(out, 2, 2, 0), arr_cIndexError);
    block.CopyOut(out, 2, 1, 1);
    EXPECT_EQ(V(out, out + 3), (V{9, 2, 3}));
    // Fill takes (value, count, offset). Offset 2 plus count 2 passes the end, and a negative
    // offset is refused.
    EXPECT_THROW(block.Fill(7, 2, 2), arr_cIndexError);
    EXPECT_THROW(block.Fill(7, 1, -1), arr_cIndexError);
    // Resize keeps the existing elements and zero-fills the new ones. A negative size throws
    // arr_cSizeError, but a negative arr_cArray constructor size throws arr_cIndexError.
    block.Resize(5);
    EXPECT_EQ(V(block.Data(), block.Data() + 5), (V{0, 2, 3, 0, 0}));
    EXPECT_THROW(block.Resize(-1), arr_cSizeError);

    // A zero-size block has a null Data() and accepts a zero-count copy from null.
    arr_cC_Array<double> empty(0);
    EXPECT_EQ(empty.Data(), nullptr);
    empty.CopyIn(nullptr, 0, 0, 0);
    EXPECT_THROW(arr_cC_Array<int>(-1), arr_cSizeError);
    EXPECT_THROW(arr_cArray<int>(-1), arr_cIndexError);
}

// arr_cArray copies element by element, so it can hold std::string. Growing it default-constructs
// the new element as "".
TEST(ArrayStorage, ElementwiseBlockHoldsClassTypes) {
    arr_cArray<std::string> block(2);
    block.Fill("x", 2, 0);
    std::string const src[] = {"a", "b"};
    block.CopyIn(src, 1, 1, 0);
    block.Resize(3);
    EXPECT_EQ(block.Data()[0], "b");
    EXPECT_EQ(block.Data()[1], "x");
    EXPECT_EQ(block.Data()[2], "");

    arr_c1DArray<std::string> names(2, src);
    arr_c1DArray<std::string> copy = names;
    copy.SetValue(0, "c");
    EXPECT_EQ(names[0], "a");
    // After a resize, new element i takes old element i + shift. With shift -1, index 1 gets old
    // index 0 ("c"), and cells with no old element get "".
    copy.Resize(4, -1);
    EXPECT_EQ(copy[1], "c");
    EXPECT_EQ(copy[3], "");
}

// ---- 1D handles --------------------------------------------------------------

TEST(Array1D, CopyOnWriteIsolatesBothWays) {
    int const src[] = {1, 2, 3};
    arr_c1DNumberArray<int> a(3, src);
    arr_c1DNumberArray<int> b = a;
    // A copy shares storage until either side writes. The write detaches only the writer, and the
    // other side keeps the old values.
    EXPECT_TRUE(a.SharesStorageWith(b));
    EXPECT_EQ(a.Data(), b.Data());

    b.SetValue(0, 10);  // write through the copy
    EXPECT_FALSE(a.SharesStorageWith(b));
    EXPECT_EQ(Elements(a), (V{1, 2, 3}));
    EXPECT_EQ(Elements(b), (V{10, 2, 3}));

    arr_c1DNumberArray<int> c = a;
    a.SetValue(2, 30);  // write through the original
    EXPECT_EQ(Elements(c), (V{1, 2, 3}));
    EXPECT_EQ(Elements(a), (V{1, 2, 30}));

    int const* before = a.Data();  // unshared: no copy
    a.SetValue(1, 20);
    EXPECT_EQ(a.Data(), before);

    arr_c1DNumberArray<int> d;
    d = c;
    // SetAll also makes 5 the fill value, as the next checks show.
    d.SetAll(5);
    EXPECT_EQ(Elements(c), (V{1, 2, 3}));
    EXPECT_EQ(Elements(d), (V{5, 5, 5}));
    EXPECT_EQ(d.FillValue(), 5);
    d = d;  // self-assignment keeps the share
    EXPECT_EQ(Elements(d), (V{5, 5, 5}));
}

TEST(Array1D, ConstructionAndElementAccess) {
    arr_c1DNumberArray<int> zeros(4);
    EXPECT_EQ(Elements(zeros), (V{0, 0, 0, 0}));
    // The arguments are (size, source, fill, apply fill). With no source and the flag true, every
    // element takes the fill. With the flag false, the elements stay zero but the fill value is
    // still recorded.
    arr_c1DNumberArray<int> filled(3, nullptr, 7, true);
    EXPECT_EQ(Elements(filled), (V{7, 7, 7}));
    arr_c1DNumberArray<int> kept(3, nullptr, 7, false);
    EXPECT_EQ(Elements(kept), (V{0, 0, 0}));
    EXPECT_EQ(kept.FillValue(), 7);
    EXPECT_THROW(arr_c1DNumberArray<int>(-1), arr_cSizeError);

    // operator[] is bounds-checked and throws arr_cIndexError rather than reading past the end.
    EXPECT_EQ(filled[2], 7);
    EXPECT_THROW(filled[3], arr_cIndexError);
    EXPECT_THROW(filled.Value(-1), arr_cIndexError);
    EXPECT_THROW(filled.SetValue(3, 1), arr_cIndexError);
    arr_c1DNumberArray<int> empty;
    EXPECT_EQ(empty.Size(), 0);
    EXPECT_EQ(empty.Data(), nullptr);
}

TEST(Array1D, WindowsReachBeyondEitherEnd) {
    struct Case {
        int n, shift;
        V expected;
    };
    int const f = -1;
    // Each case resizes {1, 2, 3} to n with new element i taken from old element i + shift, and
    // the fill -1 where that index is outside. For {7, -2}, new elements 2 to 4 are old 0 to 2.
    // For {1, 2}, new element 0 is old element 2, which is 3. The extreme int shifts yield only
    // fill values.
    Case const cases[] = {
        {5, -2, {f, f, 1, 2, 3}}, {2, 1, {2, 3}},          {5, 0, {1, 2, 3, f, f}},
        {7, -2, {f, f, 1, 2, 3, f, f}}, {2, -4, {f, f}},   {3, 5, {f, f, f}},
        {2, std::numeric_limits<int>::min(), {f, f}},      {2, std::numeric_limits<int>::max(), {f, f}},
        {0, 1, {}},                                         {1, 2, {3}},
    };
    int const src[] = {1, 2, 3};
    for (Case const& c : cases) {
        Watched1D a(3, src, f);
        a.Resize(c.n, c.shift);
        EXPECT_EQ(Elements(a), c.expected) << c.n << " " << c.shift;
        // Resized fires once with the old size 3 even for {3, 5}, where the size stays 3 but the
        // shift moves the data. Only Resize(3, 0) below leaves the hook uncalled.
        EXPECT_EQ(a.resized, (V{3}));
    }
    Watched1D same(3, src, f);
    same.Resize(3, 0);
    EXPECT_TRUE(same.resized.empty());
    EXPECT_THROW(same.Resize(-1), arr_cSizeError);
}

// SubArray(first, last) is inclusive. The exact whole range shares storage, while a range reaching
// index -1 is a new array with the fill value 0 there.
TEST(Array1D, SubArraySharesOnlyTheWholeArray) {
    int const src[] = {1, 2, 3};
    arr_c1DNumberArray<int> a(3, src, 0);
    arr_c1DNumberArray<int> const whole = a.SubArray(0, 2);
    EXPECT_TRUE(whole.SharesStorageWith(a));
    arr_c1DNumberArray<int> const part = a.SubArray(-1, 1);
    EXPECT_EQ(Elements(part), (V{0, 1, 2}));
    EXPECT_EQ(Elements(a), (V{1, 2, 3}));
    // first after last is an index error.
    EXPECT_THROW(a.SubArray(2, 1), arr_cIndexError);
    // A length of max - min + 1 does not fit in int, so it is reported as a size error.
    EXPECT_THROW(a.SubArray(std::numeric_limits<int>::min(), std::numeric_limits<int>::max()), arr_cSizeError);
}

TEST(Array1D, CopyInChecksThenWritesAndNotifies) {
    Watched1D a(4);
    int const src[] = {5, 6, 7};
    // src[1] and src[2] go to a[2] and a[3], and Changed reports {2, 3}.
    a.CopyIn(src, 2, 1, 2);  // ends exactly at the end
    EXPECT_EQ(Elements(a), (V{0, 0, 6, 7}));
    EXPECT_EQ(a.changed, (std::vector<std::pair<int, int>>{{2, 3}}));
    Watched1D b = a;
    // 0 + 3 elements from a 4-element destination offset 2 ends at 5. The check comes before any
    // detach, so b still shares a's storage.
    EXPECT_THROW(b.CopyIn(src, 3, 0, 2), arr_cIndexError);
    EXPECT_TRUE(b.SharesStorageWith(a));  // nothing happened

    // From itself, overlapping.
    a.CopyIn(a, 3, 1, 0);
    // a was {0, 0, 6, 7}. a[1..3] = {0, 6, 7} moves to a[0..2] as if read before writing, giving
    // {0, 6, 7, 7}.
    EXPECT_EQ(Elements(a), (V{0, 6, 7, 7}));
    EXPECT_THROW(a.CopyIn(a, 2, 3, 0), arr_cIndexError);
}

// ---- 2D handles --------------------------------------------------------------

TEST(Array2D, FlatIndexRules) {
    // Element access checks only the flat index x + y·NumX against the total, so x may run past a
    // row.
    V data(12);
    for (int i = 0; i < 12; ++i) data[i] = i;
    arr_c2DNumberArray<int> a(4, 3, data.data());
    // With NumX 4, (5, 0) and (1, 1) are both flat index 5, and (-1, 1) is 3.
    EXPECT_EQ(a(5, 0), a(1, 1));  // x beyond the row reaches the next row
    EXPECT_EQ(a.Value(5, 0), 5);
    EXPECT_EQ(a(-1, 1), 3);  // still inside by the flat index
    // (0, 3) is flat 12, equal to the total of 12, and (-1, 0) is -1.
    EXPECT_THROW(a(0, 3), arr_cIndexError);
    EXPECT_THROW(a(12, 0), arr_cIndexError);
    EXPECT_THROW(a(-1, 0), arr_cIndexError);
    // SetValue takes (x, y, value). (4, 2) is flat 12, so it is refused.
    EXPECT_THROW(a.SetValue(4, 2, 1), arr_cIndexError);

    Watched2D w(4, 3);
    w.SetValue(5, 0, 9);
    EXPECT_EQ(w(1, 1), 9);
    EXPECT_EQ(w.changed, (std::vector<Rect>{{5, 0, 5, 0}}));

    EXPECT_THROW(arr_c2DNumberArray<int>(-1, 2), arr_cSizeError);
    // 70000 × 70000 exceeds int, so it is a size error.
    EXPECT_THROW(arr_c2DNumberArray<int>(70000, 70000), arr_cSizeError);
    // A zero width with a nonzero height collapses to 0 × 0.
    arr_c2DNumberArray<int> const flat(0, 5);
    EXPECT_EQ(flat.NumX(), 0);
    EXPECT_EQ(flat.NumY(), 0);
}

TEST(Array2D, CopyOnWriteAndWindows) {
    // 3 × 2: rows {1, 2, 3} and {4, 5, 6}.
    int const src[] = {1, 2, 3, 4, 5, 6};
    arr_c2DNumberArray<int> a(3, 2, src, 0);
    arr_c2DNumberArray<int> b = a;
    b.SetValue(0, 0, 10);
    EXPECT_EQ(a(0, 0), 1);
    EXPECT_FALSE(a.SharesStorageWith(b));

    // SubArray(x0, y0, x1, y1) takes inclusive corners. The exact whole array shares storage.
    EXPECT_TRUE(a.SubArray(0, 0, 2, 1).SharesStorageWith(a));
    EXPECT_EQ(Elements(a.SubArray(1, 0, 2, 1)), (V{2, 3, 5, 6}));
    // Beyond the top-left and the bottom-right corners.
    EXPECT_EQ(Elements(a.SubArray(-1, -1, 1, 0)), (V{0, 0, 0, 0, 1, 2}));
    // From (2, 1) to (3, 2), only (2, 1), holding 6, lies inside.
    EXPECT_EQ(Elements(a.SubArray(2, 1, 3, 2)), (V{6, 0, 0, 0}));
    // Entirely outside, and further left than the window is wide.
    EXPECT_EQ(Elements(a.SubArray(-9, 0, -8, 1)), (V{0, 0, 0, 0}));
    EXPECT_THROW(a.SubArray(1, 0, 0, 1), arr_cIndexError);
    EXPECT_THROW(a.SubArray(0, 1, 1, 0), arr_cIndexError);

    arr_c2DNumberArray<int> c = a;
    c.SetFillValue(-1);
    // New (x, y) takes old (x - 1, y), so column 0 and the new row 2 get the fill -1. Resizing the
    // copy detaches it, and a keeps its six values.
    c.Resize(4, 3, -1, 0);
    EXPECT_EQ(c.NumX(), 4);
    EXPECT_EQ(c.NumY(), 3);
    EXPECT_EQ(Elements(c), (V{-1, 1, 2, 3, -1, 4, 5, 6, -1, -1, -1, -1}));
    EXPECT_EQ(Elements(a), (V{1, 2, 3, 4, 5, 6}));
}

TEST(Array2D, RowsAndColumns) {
    int const src[] = {1, 2, 3, 4, 5, 6};
    arr_c2DNumberArray<int> a(3, 2, src, 9);
    arr_c1DNumberArray<int> const row = a.Row(1);
    EXPECT_EQ(Elements(row), (V{4, 5, 6}));
    // Rows and columns come out with fill value 0, not the source's 9.
    EXPECT_EQ(row.FillValue(), 0);
    EXPECT_EQ(Elements(a.Column(2)), (V{3, 6}));
    EXPECT_EQ(a.Column(0).FillValue(), 0);
    EXPECT_THROW(a.Row(2), arr_cIndexError);
    EXPECT_THROW(a.Row(-1), arr_cIndexError);
    EXPECT_THROW(a.Column(3), arr_cIndexError);
    arr_c2DNumberArray<int> narrow(1, 3, src);
    EXPECT_EQ(Elements(narrow.Column(0)), (V{1, 2, 3}));
}

TEST(Array2D, CopyRectChecksBothRectanglesFirst) {
    // The 2 × 2 source at (1, 1) into 4 × 3: row by row.
    int const two[] = {1, 2, 3, 4};
    arr_c2DNumberArray<int> const src(2, 2, two);
    Watched2D a(4, 3);
    // The arguments are (source, source x, source y, width, height, destination x, destination y).
    a.CopyRect(src, 0, 0, 2, 2, 1, 1);
    EXPECT_EQ(Elements(a), (V{0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0}));
    // The reported rectangle is the destination area, with inclusive corners.
    EXPECT_EQ(a.changed, (std::vector<Rect>{{1, 1, 2, 2}}));

    // Hanging over the right edge: refused, nothing written, nothing wrapped.
    Watched2D b(4, 3);
    // Destination x 3 plus width 2 passes the 4-wide row. Unlike element access, it is refused
    // rather than wrapped into the next row. The next two calls pass the bottom edge and the
    // source's right edge.
    EXPECT_THROW(b.CopyRect(src, 0, 0, 2, 2, 3, 0), arr_cIndexError);
    EXPECT_THROW(b.CopyRect(src, 0, 0, 2, 2, 0, 2), arr_cIndexError);
    EXPECT_THROW(b.CopyRect(src, 1, 0, 2, 2, 0, 0), arr_cIndexError);
    // A refused copy writes nothing and calls no hook.
    EXPECT_EQ(Elements(b), V(12, 0));
    EXPECT_TRUE(b.changed.empty());

    // Whole rows of equal length: one block.
    int const eight[] = {1, 2, 3, 4, 5, 6, 7, 8};
    arr_c2DNumberArray<int> const wide(4, 2, eight);
    b.CopyRect(wide, 0, 0, 4, 2, 0, 1);
    EXPECT_EQ(Elements(b), (V{0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));

    // Within itself, overlapping: the source is read as it was.
    b.CopyRect(b, 0, 1, 4, 2, 0, 0);
    EXPECT_EQ(Elements(b), (V{1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8}));
}

// ---- stream forms of the number arrays ------------------------------------------

template <class T>
class NumberArrayStreams : public ::testing::Test {};

using ElementTypes = ::testing::Types<unsigned char, unsigned short, unsigned int, signed char, char, short, int, float, double,
                                      comp_cComplex<float>, comp_cComplex<double>, type_cBoolean>;
// The stream tests run once per element type, including plain char, complex and type_cBoolean.
TYPED_TEST_SUITE(NumberArrayStreams, ElementTypes);

namespace {

// Awkward values of each type: extremes, signed zeros, subnormals, NaNs with
// payloads.
template <class T>
std::vector<T> Samples() {
    if constexpr (std::is_same_v<T, type_cBoolean>) {
        return {true, false, true};
    } else if constexpr (std::is_floating_point_v<T>) {
        using L = std::numeric_limits<T>;
        T nan = L::quiet_NaN();
        using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
        // ORs 5 into the low bits of the quiet NaN's pattern, giving a NaN with a different
        // payload. The byte comparison then fails if a reader canonicalises NaNs.
        T payload = std::bit_cast<T>(std::bit_cast<Bits>(nan) | 5);
        return {T(0.1), T(-0.0), L::denorm_min(), L::max(), L::lowest(), L::infinity(), -L::infinity(),
                nan, payload, T(1) / T(3)};
    } else if constexpr (std::is_integral_v<T>) {
        using L = std::numeric_limits<T>;
        return {L::min(), L::max(), T(0), T(1)};
    } else {
        using P = typename T::value_type;
        auto const parts = Samples<P>();
        std::vector<T> out;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) out.emplace_back(parts[i], parts[i + 1]);
        return out;
    }
}

template <class T>
bool SameBits(std::vector<T> const& a, T const* b) {
    // Byte comparison is used because == is false for NaN and cannot tell -0.0 from 0.0.
    return std::memcmp(a.data(), b, a.size() * sizeof(T)) == 0;
}

}  // namespace

TYPED_TEST(NumberArrayStreams, RoundTripsBitExactly) {
    using T = TypeParam;
    std::vector<T> const values = Samples<T>();
    int const n = static_cast<int>(values.size());
    arr_c1DNumberArray<T> const a(n, values.data());

    bstr_cMemory_ostream bytes;
    ASSERT_TRUE(a.WriteBinary(bytes));
    // BinaryBytes must predict exactly what WriteBinary emits.
    EXPECT_EQ(bytes.Bytes().size(), a.BinaryBytes());
    arr_c1DNumberArray<T> b;
    bstr_cMemory_istream in(bytes.Bytes());
    ASSERT_TRUE(b.ReadBinary(in));
    ASSERT_EQ(b.Size(), n);
    EXPECT_TRUE(SameBits(values, b.Data()));

    // The same bytes are read again through a stream with no known size.
    UnsizedStream pipe(bytes.Bytes());
    arr_c1DNumberArray<T> p;
    ASSERT_TRUE(p.ReadBinary(pipe));
    EXPECT_TRUE(SameBits(values, p.Data()));

    std::ostringstream text;
    ASSERT_TRUE(a.WriteASCII(text));
    EXPECT_EQ(text.str().find_first_of("[]"), std::string::npos);
    arr_c1DNumberArray<T> c;
    std::istringstream tin(text.str());
    ASSERT_TRUE(c.ReadASCII(tin));
    ASSERT_EQ(c.Size(), n);
    EXPECT_TRUE(SameBits(values, c.Data()));

    // 2D: two rows.
    std::vector<T> twice = values;
    twice.insert(twice.end(), values.begin(), values.end());
    // n × 2, with values repeated in both rows.
    arr_c2DNumberArray<T> const m(n, 2, twice.data());
    bstr_cMemory_ostream mbytes;
    ASSERT_TRUE(m.WriteBinary(mbytes));
    EXPECT_EQ(mbytes.Bytes().size(), m.BinaryBytes());
    arr_c2DNumberArray<T> m2;
    bstr_cMemory_istream min(mbytes.Bytes());
    ASSERT_TRUE(m2.ReadBinary(min));
    EXPECT_EQ(m2.NumX(), n);
    EXPECT_EQ(m2.NumY(), 2);
    EXPECT_TRUE(SameBits(twice, m2.Data()));
    std::ostringstream mtext;
    ASSERT_TRUE(m.WriteASCII(mtext));
    arr_c2DNumberArray<T> m3;
    std::istringstream mtin(mtext.str());
    ASSERT_TRUE(m3.ReadASCII(mtin));
    EXPECT_EQ(m3.NumX(), n);
    EXPECT_TRUE(SameBits(twice, m3.Data()));
}

TYPED_TEST(NumberArrayStreams, TruncatedInputLeavesTheArrayUnchanged) {
    using T = TypeParam;
    std::vector<T> const values = Samples<T>();
    arr_c1DNumberArray<T> const a(static_cast<int>(values.size()), values.data());
    bstr_cMemory_ostream bytes;
    a.WriteBinary(bytes);
    std::vector<unsigned char> cut = bytes.Bytes();
    // Dropping the last byte leaves the final element incomplete. Each failed read must leave b at
    // size 1.
    cut.pop_back();

    arr_c1DNumberArray<T> b(1);
    bstr_cMemory_istream in(cut);
    EXPECT_FALSE(b.ReadBinary(in));
    EXPECT_EQ(b.Size(), 1);
    UnsizedStream pipe(cut);
    EXPECT_FALSE(b.ReadBinary(pipe));
    EXPECT_EQ(b.Size(), 1);

    std::ostringstream text;
    a.WriteASCII(text);
    std::string const t = text.str();
    // Cutting at the last space drops the final value.
    std::istringstream tin(t.substr(0, t.rfind(' ')));
    EXPECT_FALSE(b.ReadASCII(tin));
    EXPECT_EQ(b.Size(), 1);
}

TEST(NumberArrayStreams, ByteLayout) {
    short const v[] = {1, -2};
    arr_c1DNumberArray<short> const a(2, v);
    bstr_cMemory_ostream bytes;
    a.WriteBinary(bytes);
    // A 4-byte little-endian count, then each short little-endian: -2 is FE FF.
    EXPECT_EQ(bytes.Bytes(), (std::vector<unsigned char>{2, 0, 0, 0, 1, 0, 0xFE, 0xFF}));

    comp_cComplex<float> const z[] = {{1.0f, -2.0f}};
    arr_c2DNumberArray<comp_cComplex<float>> const m(1, 1, z);
    bstr_cMemory_ostream mbytes;
    m.WriteBinary(mbytes);
    // NumX then NumY as 4-byte counts, then the real part's four bytes before the imaginary
    // part's.
    EXPECT_EQ(mbytes.Bytes(),
              (std::vector<unsigned char>{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0xC0}));

    std::ostringstream text;
    a.WriteASCII(text);
    // The count, a newline, then space-separated values with no trailing separator.
    EXPECT_EQ(text.str(), "2\n1 -2");
}

TEST(NumberArrayStreams, HostileCountsAreRefusedWithoutAllocating) {
    // A count of 2^31 - 1 floats with four bytes behind it.
    std::vector<unsigned char> const huge = {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0};
    std::vector<unsigned char> const negative = {0xFF, 0xFF, 0xFF, 0xFF};
    arr_c1DNumberArray<float> a(2);
    for (auto const& bytes : {huge, negative}) {
        bstr_cMemory_istream in(bytes);
        EXPECT_FALSE(a.ReadBinary(in));
        UnsizedStream pipe(bytes);
        EXPECT_FALSE(a.ReadBinary(pipe));
        EXPECT_EQ(a.Size(), 2);
    }
    // 2D: negative sizes, and a product beyond int.
    arr_c2DNumberArray<float> m(1, 1);
    // The first input gives both sizes as -1. In the second, each size is 65536, so the product
    // 2^32 does not fit in int.
    for (auto const& bytes : {std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                              std::vector<unsigned char>{0, 0, 1, 0, 0, 0, 1, 0}}) {
        bstr_cMemory_istream in(bytes);
        EXPECT_FALSE(m.ReadBinary(in));
        EXPECT_EQ(m.NumX(), 1);
    }
    // Refused in turn: a huge count, a negative count, a non-number, and 300 for an unsigned char.
    // a keeps its size 2 through all of them.
    std::istringstream text("2147483647 1 2");
    EXPECT_FALSE(a.ReadASCII(text));
    std::istringstream minus("-1");
    EXPECT_FALSE(a.ReadASCII(minus));
    std::istringstream junk("2 1 x");
    EXPECT_FALSE(a.ReadASCII(junk));
    std::istringstream range("1 300");
    arr_c1DNumberArray<unsigned char> bytesArray;
    EXPECT_FALSE(bytesArray.ReadASCII(range));
    EXPECT_EQ(a.Size(), 2);
}

namespace {

// A tagged object that carries one typed array as an atom.
class Holder : public tgio_cTaggedStreamObject {
public:
    arr_c1DNumberArray<double> values;
    // Binary atoms carry tag 1 and text atoms the name "Values". ReadAtom accepts only the
    // matching tag or name.
    tgio_cObjectType const& ObjectType() const override {
        // Static, so every call returns the same object.
        static constexpr tgio_cObjectType type("Holder", 0x7002);
        return type;
    }
    type_cBoolean Write(tgio_cBinary_ostream& os) const override { return os.Write(values, 1); }
    type_cBoolean Write(tgio_cASCII_ostream& os) const override { return os.Write(values, "Values"); }
    type_cBoolean ReadAtom(tgio_cBinary_istream& is) override { return is.Tag() == 1 && is.Read(values); }
    type_cBoolean ReadAtom(tgio_cASCII_istream& is) override { return is.Name() == "Values" && is.Read(values); }
};

}  // namespace

TEST(NumberArrayStreams, TravelAsOneTaggedAtom) {
    double const v[] = {0.1, -2.5, 1e300};
    Holder out;
    out.values = arr_c1DNumberArray<double>(3, v);

    bstr_cMemory_ostream bytes;
    tgio_cBinary_ostream bos(bytes);
    ASSERT_TRUE(bos.Write(out));
    Holder back;
    bstr_cMemory_istream in(bytes.Bytes());
    tgio_cBinary_istream bis(in);
    ASSERT_TRUE(bis.Read(back));
    EXPECT_EQ(std::vector<double>(back.values.Data(), back.values.Data() + 3), std::vector<double>(v, v + 3));

    std::ostringstream text;
    tgio_cASCII_ostream aos(text);
    ASSERT_TRUE(aos.Write(out));
    Holder back2;
    std::istringstream tin(text.str());
    tgio_cASCII_istream ais(tin);
    ASSERT_TRUE(ais.Read(back2));
    EXPECT_EQ(std::vector<double>(back2.values.Data(), back2.values.Data() + 3), std::vector<double>(v, v + 3));
}

TEST(ArrayHandles, OtherElementTypes) {
    // Storage and handles only: long, pointers, class types.
    long const values[] = {std::numeric_limits<long>::max(), -3};  // 32 bits on Windows
    arr_c1D_C_Array<long> longs(2, values);
    arr_c1D_C_Array<long> copy = longs;
    // Shift -1 puts old element 0 at index 1 and the zero fill at index 0. The original keeps its
    // size 2.
    copy.Resize(3, -1);
    EXPECT_EQ(copy[1], std::numeric_limits<long>::max());
    EXPECT_EQ(copy[0], 0);
    EXPECT_EQ(longs.Size(), 2);

    int x = 0;
    arr_c1DArray<int*> pointers(2, nullptr, &x, true);
    EXPECT_EQ(pointers[1], &x);
    std::string const words[] = {"a", "b", "c", "d"};
    // Row-major 2 × 2: row 0 is a, b and row 1 is c, d.
    arr_c2DArray<std::string> grid(2, 2, words);
    EXPECT_EQ(grid.Column(1)[1], "d");
    EXPECT_EQ(grid.Row(1)[0], "c");
    // Corners (1, 1) to (2, 2): only (1, 1), "d", lies inside, and the rest are "".
    arr_c2DArray<std::string> corner = grid.SubArray(1, 1, 2, 2);
    EXPECT_EQ(corner(0, 0), "d");
    EXPECT_EQ(corner(1, 1), "");
}

namespace {

class WatchedNumbers : public arr_c1DNumberArray<int> {
public:
    using arr_c1DNumberArray<int>::arr_c1DNumberArray;
    std::vector<int> resized;
    std::vector<std::pair<int, int>> changed;

protected:
    void Changed(int first, int last) override { changed.emplace_back(first, last); }
    void Resized(int old) override { resized.push_back(old); }
};

}  // namespace

TEST(NumberArrayStreams, ReadingCallsTheHooks) {
    int const v[] = {1, 2, 3};
    bstr_cMemory_ostream bytes;
    arr_c1DNumberArray<int>(3, v).WriteBinary(bytes);
    WatchedNumbers a(1);
    bstr_cMemory_istream in(bytes.Bytes());
    ASSERT_TRUE(a.ReadBinary(in));
    // Reading into a 1-element array calls Resized with the old size 1, then Changed once for all
    // three elements, {0, 2}.
    EXPECT_EQ(a.resized, (V{1}));
    EXPECT_EQ(a.changed, (std::vector<std::pair<int, int>>{{0, 2}}));
}
