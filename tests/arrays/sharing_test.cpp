// Copy-on-write across every writing path: two handles share one storage
// block, one of them is written, and the other must still hold its literal
// elements. Each case runs twice, writing through the copy and through the
// original, so that neither side of the share may leak into the other.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

// Describes one writing path: a name for the trace, the write itself, and the elements the writer
// must hold afterwards.
template <class A, class V>
struct sWrite {
    char const* name;
    // The write receives whichever handle of the shared pair the runner picks.
    std::function<void(A&)> write;
    V written;  // the writer's elements afterwards
};

// Runs every case on a fresh shared pair made by make(): the pair must share
// storage before the write; afterwards the writer holds c.written and the
// other handle still holds `original`.
template <class A, class V, class Values>
void ExpectCopyOnWrite(std::function<A()> const& make, V const& original, std::vector<sWrite<A, V>> const& cases,
                       Values values) {
    for (auto const& c : cases) {
        for (bool throughCopy : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (throughCopy ? ", written through the copy" : ", written through the original"));
            // Each direction starts from a fresh make(), so one direction's write cannot carry
            // over into the next.
            A a = make();
            A b(a);
            // Checking a before the write keeps a wrong make() from being blamed on the write.
            ASSERT_EQ(values(a), original);
            // Without shared storage the pair would pass trivially, so the share is proven first.
            ASSERT_EQ(a.Data(), b.Data()) << "the pair does not share storage to begin with";
            A& writer = throughCopy ? b : a;
            A const& other = throughCopy ? a : b;
            // The writer must detach from the shared block before it changes anything.
            c.write(writer);
            EXPECT_EQ(values(writer), c.written);
            // Comparing the other handle with original catches any write that reached the shared
            // block.
            EXPECT_EQ(values(other), original);
        }
    }
}

using Ints = std::vector<int>;
using Reals = std::vector<double>;
using Bools = std::vector<bool>;

template <class A>
Ints IntElements(A const& a) {
    // Typed arrays give element pointers of their own type, so Data() to Data() + Size() is the
    // element list.
    return Ints(a.Data(), a.Data() + a.Size());
}
template <class A>
Bools BoolElements(A const& a) {
    Bools out;
    // Elements are read through Storage().Data() and turned into bool, so the vector<bool>
    // expectations compare directly.
    for (int i = 0; i < a.Size(); ++i) out.push_back(static_cast<bool>(a.Storage().Data()[i]));
    return out;
}
Reals RealElements(parr_c1DNumberArray const& a) {
    Reals out;
    // Reading each element as a double through Value(i).Value() keeps one expectation valid even
    // when a write changes the element type.
    for (int i = 0; i < a.NumIndices(); ++i) out.push_back(a.Value(i).Value());
    return out;
}
Reals RealElements(parr_c2DNumberArray const& a) {
    Reals out;
    for (int y = 0; y < a.NumIndicesY(); ++y)
        for (int x = 0; x < a.NumIndicesX(); ++x) out.push_back(a.Value(x, y).Value());
    return out;
}

template <class A>
std::vector<unsigned char> BinaryOf(A const& a) {
    bstr_cMemory_ostream os;
    // WriteBinary output feeds the typed arrays' ReadBinary cases.
    EXPECT_TRUE(a.WriteBinary(os));
    return os.Bytes();
}
template <class A>
std::vector<unsigned char> FileFormOf(A const& a) {
    bstr_cMemory_ostream os;
    // Write gives the file form that Read consumes.
    EXPECT_TRUE(a.Write(os));
    return os.Bytes();
}
template <class A>
std::string AsciiOf(A const& a) {
    std::ostringstream os;
    EXPECT_TRUE(a.WriteASCII(os));
    return os.str();
}
std::vector<unsigned char> TaggedOf(tgio_cTaggedStreamObject const& o) {
    bstr_cMemory_ostream bytes;
    tgio_cBinary_ostream os(bytes);
    EXPECT_TRUE(os.Write(o));
    return bytes.Bytes();
}
void ReadTagged(std::vector<unsigned char> const& bytes, tgio_cTaggedStreamObject& o) {
    bstr_cMemory_istream in(bytes);
    tgio_cBinary_istream is(in);
    // The ASSERT in this void helper ends only the helper, but the failed read is still reported.
    ASSERT_TRUE(is.Read(o));
}

// ReadRaw keeps the array's size and reads that many ints. These 16 bytes fill the four-int array,
// and the 2D case appends two more ints' worth for its six elements.
std::vector<unsigned char> const kRawFiveSix = {5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0};

}  // namespace

// ---- typed handles ------------------------------------------------------------

TEST(CopyOnWrite, Typed1DHandles) {
    using A = arr_c1DNumberArray<int>;
    int const init[] = {1, 2, 3, 4};
    int const src[] = {7, 8, 9};
    // other holds 7, 8, 9, and the cases that read from it must leave it unchanged.
    A const other(3, src);
    // Resize(2, 1) keeps two elements from index 1. CopyIn(source, count, from, to) copies count
    // elements from 'from' to 'to', so src's 8, 9 land at 2 and 3. The self-copy moves 3, 4 to 0,
    // and ReadASCII reads a count of 2 and then two values.
    std::vector<sWrite<A, Ints>> const cases = {
        {"SetValue", [](A& a) { a.SetValue(1, 9); }, {1, 9, 3, 4}},
        {"SetAll", [](A& a) { a.SetAll(6); }, {6, 6, 6, 6}},
        {"Resize", [](A& a) { a.Resize(2, 1); }, {2, 3}},
        {"CopyIn from memory", [&](A& a) { a.CopyIn(src, 2, 1, 2); }, {1, 2, 8, 9}},
        {"CopyIn from another array", [&](A& a) { a.CopyIn(other, 2, 0, 1); }, {1, 7, 8, 4}},
        {"CopyIn from itself", [](A& a) { a.CopyIn(a, 2, 2, 0); }, {3, 4, 3, 4}},
        {"MutableData", [](A& a) { a.MutableData()[3] = -1; }, {1, 2, 3, -1}},
        {"ReadRaw", [](A& a) {
             bstr_cMemory_istream in(kRawFiveSix);
             ASSERT_TRUE(a.ReadRaw(in));
         }, {5, 6, 7, 8}},
        {"ReadBinary", [&](A& a) {
             bstr_cMemory_istream in(BinaryOf(other));
             ASSERT_TRUE(a.ReadBinary(in));
         }, {7, 8, 9}},
        {"ReadASCII", [](A& a) {
             std::istringstream in("2 -5 6");
             ASSERT_TRUE(a.ReadASCII(in));
         }, {-5, 6}},
    };
    ExpectCopyOnWrite<A, Ints>([&] { return A(4, init); }, {1, 2, 3, 4}, cases, IntElements<A>);
}

TEST(CopyOnWrite, Typed2DHandles) {
    using A = arr_c2DNumberArray<int>;
    int const init[] = {1, 2, 3, 4, 5, 6};  // 3 × 2
    int const src[] = {7, 8, 9, 10};        // 2 × 2
    A const other(2, 2, src);
    // Resize(2, 1, 1, 1) keeps the 2 × 1 block at (1, 1), that is 5 and 6. CopyRect(source, x, y,
    // width, height, toX, toY) puts other's 2 × 2 block at column 1. The self-copy moves column 0
    // (1, 4) to column 2, and the ASCII input gives the dimensions 1 and 2 before its values.
    std::vector<sWrite<A, Ints>> const cases = {
        {"SetValue", [](A& a) { a.SetValue(2, 1, 9); }, {1, 2, 3, 4, 5, 9}},
        {"SetAll", [](A& a) { a.SetAll(6); }, {6, 6, 6, 6, 6, 6}},
        {"Resize", [](A& a) { a.Resize(2, 1, 1, 1); }, {5, 6}},
        {"CopyRect from another array", [&](A& a) { a.CopyRect(other, 0, 0, 2, 2, 1, 0); }, {1, 7, 8, 4, 9, 10}},
        {"CopyRect full rows", [&](A& a) { a.CopyRect(A(3, 1, src), 0, 0, 3, 1, 0, 1); }, {1, 2, 3, 7, 8, 9}},
        {"CopyRect from itself", [](A& a) { a.CopyRect(a, 0, 0, 1, 2, 2, 0); }, {1, 2, 1, 4, 5, 4}},
        {"MutableData", [](A& a) { a.MutableData()[0] = -1; }, {-1, 2, 3, 4, 5, 6}},
        {"ReadRaw", [](A& a) {
             std::vector<unsigned char> raw = kRawFiveSix;
             raw.insert(raw.end(), {9, 0, 0, 0, 10, 0, 0, 0});
             bstr_cMemory_istream in(raw);
             ASSERT_TRUE(a.ReadRaw(in));
         }, {5, 6, 7, 8, 9, 10}},
        {"ReadBinary", [&](A& a) {
             bstr_cMemory_istream in(BinaryOf(other));
             ASSERT_TRUE(a.ReadBinary(in));
         }, {7, 8, 9, 10}},
        {"ReadASCII", [](A& a) {
             std::istringstream in("1 2 -5 6");
             ASSERT_TRUE(a.ReadASCII(in));
         }, {-5, 6}},
    };
    ExpectCopyOnWrite<A, Ints>([&] { return A(3, 2, init); }, {1, 2, 3, 4, 5, 6}, cases, IntElements<A>);
}

// ---- run-time typed arrays --------------------------------------------------------

TEST(CopyOnWrite, Parray1D) {
    using A = parr_c1DNumberArray;
    int const init[] = {1, 2, 3, 4};
    int const src[] = {7, 8, 9};
    // other is an sbin32 array of 7, 8, 9 that several writes draw from.
    A const other(3, dtyp_cDataType(dtyp_sbin32), src);
    // SetData takes other's 8 and 9 into places 0 and 1. SetSelection of itself pastes the window
    // 2..4, which holds 3 and 4, at 0.
    std::vector<sWrite<A, Reals>> const cases = {
        {"SetValue", [](A& a) { a.SetValue(pnum_cNumber(9), 1); }, {1, 9, 3, 4}},
        {"assigned a number", [](A& a) { a = pnum_cNumber(6); }, {6, 6, 6, 6}},
        {"SetData", [&](A& a) { a.SetData(other, rnge_c1DIndexRange(1, 3), rnge_c1DIndexRange(0, 2)); }, {8, 9, 3, 4}},
        {"SetSelection", [&](A& a) { a.SetSelection(A(1, dtyp_cDataType(dtyp_sbin32), src), 3); }, {1, 2, 3, 7}},
        {"SetSelection of itself", [](A& a) { a.SetSelection(a.Selection(2, 4), 0); }, {3, 4, 3, 4}},
        {"the letter's MutableData", [](A& a) {
             // A letter cloned from the array shares its storage too.
             std::unique_ptr<parr_c1DArray> letter(a.Letter().Clone());
             // MutableData returns untyped memory, and the cast matches the sbin32 elements; this
             // write must detach the cloned letter from the shared storage.
             static_cast<int*>(letter->MutableData())[0] = -1;
             // release() passes ownership of the letter to the new array, which is then assigned
             // to a.
             a = A(letter.release());
         }, {-1, 2, 3, 4}},
        {"Read", [&](A& a) {
             bstr_cMemory_istream in(FileFormOf(other));
             ASSERT_TRUE(a.Read(in));
         }, {7, 8, 9}},
        {"tagged Read", [&](A& a) { ReadTagged(TaggedOf(other), a); }, {7, 8, 9}},
    };
    // RealElements compares through doubles, so a write that changes the type still matches.
    ExpectCopyOnWrite<A, Reals>([&] { return A(4, dtyp_cDataType(dtyp_sbin32), init); }, {1, 2, 3, 4}, cases,
                                [](A const& a) { return RealElements(a); });
}

TEST(CopyOnWrite, Parray2D) {
    using A = parr_c2DNumberArray;
    int const init[] = {1, 2, 3, 4, 5, 6};  // 3 × 2
    int const src[] = {7, 8, 9, 10};        // 2 × 2
    A const other(2, 2, dtyp_cDataType(dtyp_sbin32), src);
    // SetData takes other's row 1 (9, 10) into row 0 at x 1..2. SetSelection puts the whole 2 × 2
    // block of other at (1, 0).
    std::vector<sWrite<A, Reals>> const cases = {
        {"SetValue", [](A& a) { a.SetValue(pnum_cNumber(9), 0, 1); }, {1, 2, 3, 9, 5, 6}},
        {"assigned a number", [](A& a) { a = pnum_cNumber(6); }, {6, 6, 6, 6, 6, 6}},
        {"SetData", [&](A& a) { a.SetData(other, rnge_c2DIndexRange(0, 1, 2, 2), rnge_c2DIndexRange(1, 0, 3, 1)); },
         {1, 9, 10, 4, 5, 6}},
        {"SetSelection", [&](A& a) { a.SetSelection(other, 1, 0); }, {1, 7, 8, 4, 9, 10}},
        {"the letter's MutableData", [](A& a) {
             std::unique_ptr<parr_c2DArray> letter(a.Letter().Clone());
             static_cast<int*>(letter->MutableData())[5] = -1;
             a = A(letter.release());
         }, {1, 2, 3, 4, 5, -1}},
        {"Read", [&](A& a) {
             bstr_cMemory_istream in(FileFormOf(other));
             ASSERT_TRUE(a.Read(in));
         }, {7, 8, 9, 10}},
        {"tagged Read", [&](A& a) { ReadTagged(TaggedOf(other), a); }, {7, 8, 9, 10}},
    };
    ExpectCopyOnWrite<A, Reals>([&] { return A(3, 2, dtyp_cDataType(dtyp_sbin32), init); }, {1, 2, 3, 4, 5, 6},
                                cases, [](A const& a) { return RealElements(a); });
}

// ---- calibrated arrays and masks ----------------------------------------------------

TEST(CopyOnWrite, CalibratedSpectrum) {
    using A = darr_c1DArray;
    double const init[] = {1, 2, 3, 4};
    double const src[] = {8, 9};
    // The offset argument feeds the first calibration value; the target uses 0.
    auto spectrum = [](int n, double const* v, double offset) {
        return A(parr_c1DNumberArray(n, dtyp_cDataType(dtyp_float64), v), cal_c1DArrayCal(offset, 1, 0));
    };
    // The Set source was built with offset 1, and its two values land at indices 1 and 2. SetValue
    // takes a position, and 2.0 lands on element 2 of the target.
    std::vector<sWrite<A, Reals>> const cases = {
        {"Set (paste)", [&](A& a) { a.Set(spectrum(2, src, 1)); }, {1, 8, 9, 4}},
        {"SetValue at a position", [](A& a) { a.SetValue(pnum_cNumber(7.0), 2.0); }, {1, 2, 7, 4}},
        {"SetSelection", [&](A& a) { a.SetSelection(spectrum(2, src, 0), 2); }, {1, 2, 8, 9}},
        {"Read", [&](A& a) {
             bstr_cMemory_istream in(FileFormOf(spectrum(2, src, 0)));
             ASSERT_TRUE(a.Read(in));
         }, {8, 9}},
    };
    ExpectCopyOnWrite<A, Reals>([&] { return spectrum(4, init, 0); }, {1, 2, 3, 4}, cases,
                                [](A const& a) { return RealElements(a); });
}

TEST(CopyOnWrite, CalibratedImage) {
    using A = darr_c2DArray;
    double const init[] = {1, 2, 3, 4, 5, 6};  // 3 × 2
    double const src[] = {8};
    // x and y feed the first two calibration values; the target uses 0 and 0.
    auto image = [](int nx, int ny, double const* v, double x, double y) {
        return A(parr_c2DNumberArray(nx, ny, dtyp_cDataType(dtyp_float64), v), cal_c2DArrayCal(x, y, 1, 1, 0, 0));
    };
    // Set with an image built at (1, 1) lands on flat 1 + 1·3 = 4, and SetValue at (2.0, 0.0) hits
    // element 2.
    std::vector<sWrite<A, Reals>> const cases = {
        {"Set (paste)", [&](A& a) { a.Set(image(1, 1, src, 1, 1)); }, {1, 2, 3, 4, 8, 6}},
        {"SetValue at a position", [](A& a) { a.SetValue(pnum_cNumber(7.0), 2.0, 0.0); }, {1, 2, 7, 4, 5, 6}},
        {"SetSelection", [&](A& a) { a.SetSelection(image(1, 1, src, 0, 0), 0, 1); }, {1, 2, 3, 8, 5, 6}},
        {"Read", [&](A& a) {
             bstr_cMemory_istream in(FileFormOf(image(1, 1, src, 0, 0)));
             ASSERT_TRUE(a.Read(in));
         }, {8}},
    };
    ExpectCopyOnWrite<A, Reals>([&] { return image(3, 2, init, 0, 0); }, {1, 2, 3, 4, 5, 6}, cases,
                                [](A const& a) { return RealElements(a); });
}

TEST(CopyOnWrite, BooleanMasks1D) {
    using A = barr_c1DBoolArray;
    // The mask is built bit by bit from a default calibration.
    auto mask = [](Bools const& bits) {
        A m(static_cast<int>(bits.size()), type_cBoolean(false), cal_c1DArrayCal());
        for (int i = 0; i < static_cast<int>(bits.size()); ++i) m.SetValue(i, type_cBoolean(bits[i]));
        return m;
    };
    // The self-paste copies the window 0..2 (true, true) to index 2, making every element true.
    // CopyIn writes one false element from source index 0 to index 0.
    std::vector<sWrite<A, Bools>> const cases = {
        {"SetSelection", [&](A& a) { a.SetSelection(mask({false, true}), 1); }, {true, false, true, false}},
        {"SetSelection of itself", [](A& a) { a.SetSelection(a.Selection(0, 2), 2); }, {true, true, true, true}},
        {"SetValue", [](A& a) { a.SetValue(3, type_cBoolean(true)); }, {true, true, false, true}},
        {"assigned a value", [](A& a) { a = type_cBoolean(false); }, {false, false, false, false}},
        {"CopyIn", [&](A& a) { a.CopyIn(mask({false}), 1, 0, 0); }, {false, true, false, false}},
        {"MutableData", [](A& a) { a.MutableData()[2] = type_cBoolean(true); }, {true, true, true, false}},
        {"ReadBinary", [&](A& a) {
             bstr_cMemory_istream in(BinaryOf(mask({false, true, true})));
             ASSERT_TRUE(a.ReadBinary(in));
         }, {false, true, true}},
    };
    ExpectCopyOnWrite<A, Bools>([&] { return mask({true, true, false, false}); }, {true, true, false, false}, cases,
                                BoolElements<A>);
}

TEST(CopyOnWrite, BooleanMasks2D) {
    using A = barr_c2DBoolArray;
    auto mask = [](int nx, Bools const& bits) {
        // ny is bits.size() / nx, and k % nx with k / nx maps flat order to (x, y).
        int const ny = static_cast<int>(bits.size()) / nx;
        A m(nx, ny, type_cBoolean(false), cal_c2DArrayCal());
        for (int k = 0; k < nx * ny; ++k) m.SetValue(k % nx, k / nx, type_cBoolean(bits[k]));
        return m;
    };
    // CopyRect copies the 1 × 1 block at (0, 0), which holds true, to (2, 1), that is flat 2 + 1·3
    // = 5. ReadBinary replaces the size as well as the bits.
    std::vector<sWrite<A, Bools>> const cases = {
        {"SetSelection", [&](A& a) { a.SetSelection(mask(1, {true, true}), 2, 0); },
         {true, false, true, false, false, true}},
        {"SetSelection of full rows", [&](A& a) { a.SetSelection(mask(3, {true, true, true}), 0, 1); },
         {true, false, false, true, true, true}},
        {"SetValue", [](A& a) { a.SetValue(1, 1, type_cBoolean(true)); }, {true, false, false, false, true, false}},
        {"assigned a value", [](A& a) { a = type_cBoolean(true); }, {true, true, true, true, true, true}},
        {"CopyRect", [](A& a) { a.CopyRect(a, 0, 0, 1, 1, 2, 1); }, {true, false, false, false, false, true}},
        {"MutableData", [](A& a) { a.MutableData()[1] = type_cBoolean(true); }, {true, true, false, false, false, false}},
        {"ReadBinary", [&](A& a) {
             bstr_cMemory_istream in(BinaryOf(mask(1, {false, true})));
             ASSERT_TRUE(a.ReadBinary(in));
         }, {false, true}},
    };
    ExpectCopyOnWrite<A, Bools>([&] { return mask(3, {true, false, false, false, false, false}); },
                                {true, false, false, false, false, false}, cases, BoolElements<A>);
}
