/*
 * Exercises the run-time typed one-dimensional number array: construction and queries,
 * copy-on-write sharing, type widening on writes, windowed selections padded with a fill value,
 * pasting, type conversion, and the plain binary and tagged ASCII and binary stream forms. Small
 * helpers build an array from a std::vector, copy its elements back out after checking the element
 * type, and push an object through a memory or string stream. With those, each test can compare
 * values or raw bytes. Every failing-read test also checks that the target array keeps its old
 * type and elements. For binary input it further checks whether the stream is left good.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <sstream>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

using Bytes = std::vector<unsigned char>;

template <class T>
parr_c1DNumberArray Make(std::vector<T> const& v) {
    // The element type comes from dtyp_TypeOf<T>, so Make<short> yields an sbin16 array and
    // Make<double> a float64 one; the count is narrowed to the int the constructor takes.
    return parr_c1DNumberArray(static_cast<int>(v.size()), dtyp_TypeOf<T>(), v.data());
}

template <class T>
std::vector<T> Elements(parr_c1DNumberArray const& a) {
    // Checking the type first gives the static_cast below its meaning: a test asking for
    // Elements<double> fails loudly if the array kept a narrower type instead of being widened.
    EXPECT_EQ(a.DataType(), dtyp_cDataType(dtyp_TypeOf<T>()));
    // Data() throws arr_cIndexError on an empty array, as DefaultsAndQueries shows, so an empty
    // array must return before Data() is reached.
    if (a.NumIndices() == 0) return {};
    auto const* p = static_cast<T const*>(a.Data());
    return std::vector<T>(p, p + a.NumIndices());
}

Bytes BinaryForm(parr_c1DNumberArray const& a) {
    bstr_cMemory_ostream os;
    // Write produces the array's file form, not the tagged form; tests compare it byte by byte or
    // feed it back through Read.
    EXPECT_TRUE(a.Write(os));
    return os.Bytes();
}

std::string AsciiTagged(tgio_cTaggedStreamObject const& o) {
    std::ostringstream text;
    tgio_cASCII_ostream os(text);
    EXPECT_TRUE(os.Write(o));
    return text.str();
}

Bytes BinaryTagged(tgio_cTaggedStreamObject const& o) {
    bstr_cMemory_ostream bytes;
    tgio_cBinary_ostream os(bytes);
    EXPECT_TRUE(os.Write(o));
    return bytes.Bytes();
}

// Returns the reader's verdict instead of asserting, so tests can expect failure as well as
// success.
bool ReadAsciiTagged(std::string const& text, tgio_cTaggedStreamObject& o) {
    std::istringstream in(text);
    tgio_cASCII_istream is(in);
    return is.Read(o);
}

bool ReadBinaryTagged(Bytes const& bytes, tgio_cTaggedStreamObject& o) {
    bstr_cMemory_istream in(bytes);
    tgio_cBinary_istream is(in);
    return is.Read(o);
}

// Same type, count and element bits.
void ExpectSame(parr_c1DNumberArray const& a, parr_c1DNumberArray const& b) {
    ASSERT_EQ(a.DataType(), b.DataType());
    ASSERT_EQ(a.NumIndices(), b.NumIndices());
    // The same guard as in Elements keeps Data() away from empty arrays; SizeOf is the byte count,
    // for example 12 for three float32 elements.
    if (a.NumIndices() > 0) {
        EXPECT_EQ(std::memcmp(a.Data(), b.Data(), static_cast<std::size_t>(a.SizeOf())), 0);
    }
}

// An array of each of the ten types holding 1, -2, 3.5 as far as the type
// allows.
parr_c1DNumberArray Sample(dtyp_eDataType code) {
    double const values[] = {1, -2, 3.5};
    // Constructing from a number of the wanted code fixes the array's type, and each SetValue then
    // writes a number of that same code, so nothing is widened.
    parr_c1DNumberArray a(3, pnum_cNumber(0.0, code));
    for (int i = 0; i < 3; ++i) a.SetValue(pnum_cNumber(values[i], code), i);
    return a;
}

}  // namespace

TEST(Parray1D, DefaultsAndQueries) {
    parr_c1DNumberArray const a;
    EXPECT_EQ(a.DataType(), dtyp_cDataType(dtyp_ubin8));
    EXPECT_EQ(a.NumIndices(), 0);
    EXPECT_EQ(a.SizeOf(), 0);
    EXPECT_EQ(a.Dimension(), 1);
    // On the empty default array, Data() throws instead of returning a pointer.
    EXPECT_THROW(a.Data(), arr_cIndexError);
    // Converting an empty array leaves its type alone: the float64 request is not applied when
    // there are no elements.
    EXPECT_EQ(conv_Convert(a, dtyp_float64, conv_Real).DataType(), dtyp_cDataType(dtyp_ubin8));
    EXPECT_THROW(parr_c1DNumberArray(2, dtyp_cDataType(dtyp_NoType), nullptr), expt_cProgramException);
    try {
        // The loops below use codes 1 to 10 as the element types, so 11 lies outside them; the
        // exception reports where in the library it was raised.
        parr_c1DNumberArray(2, dtyp_cDataType(static_cast<dtyp_eDataType>(11)), nullptr);
        FAIL();
    } catch (expt_cProgramException const& e) {
        EXPECT_STREQ(e.File(), "DataStorage/parray1d");
        EXPECT_EQ(e.Line(), 768);
    }

    // A null data pointer gives zero-filled elements; three float32 elements take 3 × 4 = 12
    // bytes.
    parr_c1DNumberArray const zeros(3, dtyp_float32, nullptr);
    EXPECT_EQ(Elements<float>(zeros), (std::vector<float>{0, 0, 0}));
    EXPECT_EQ(zeros.SizeOf(), 12);
    EXPECT_EQ(zeros.IndexRange(), rnge_c1DIndexRange(0, 3));
    // Built from an int number, the array takes that number's type, sbin32, and holds it twice.
    parr_c1DNumberArray const sevens(2, pnum_cNumber(7));
    EXPECT_EQ(Elements<int>(sevens), (std::vector<int>{7, 7}));
    EXPECT_EQ(parr_c1DNumberArray::t1DValueArray, dtyp_cDataType(dtyp_float64));
    EXPECT_EQ(parr_c1DNumberArray::t1DCountArray, dtyp_cDataType(dtyp_sbin32));
    EXPECT_EQ(parr_c1DNumberArray::t1DComplexArray, dtyp_cDataType(dtyp_complex128));
}

TEST(Parray1D, CopiesShareUntilWritten) {
    parr_c1DNumberArray a = Make<short>({1, 2, 3});
    parr_c1DNumberArray b = a;
    // Equal data pointers show that the copy shares storage, so the write to b below must detach b
    // before it changes element 0.
    EXPECT_EQ(a.Data(), b.Data());
    b.SetValue(pnum_cNumber(short(9)), 0);
    EXPECT_EQ(Elements<short>(a), (std::vector<short>{1, 2, 3}));
    EXPECT_EQ(Elements<short>(b), (std::vector<short>{9, 2, 3}));

    arr_c1DNumberArray<double> typed(2, nullptr, 0.0);
    // Wrapping a typed array shares its storage as well, and the write through c must leave the
    // typed array's second element at 0.
    parr_c1DNumberArray c(typed);
    EXPECT_EQ(c.Data(), typed.Data());
    c.SetValue(pnum_cNumber(1.0), 1);
    EXPECT_EQ(typed[1], 0.0);
}

TEST(Parray1D, SetValueWidens) {
    parr_c1DNumberArray a = Make<short>({1, 2});
    // A double written into a short array widens the whole array to float64, and the untouched
    // element is carried over as 2.0.
    a.SetValue(pnum_cNumber(2.5), 0);
    EXPECT_EQ(Elements<double>(a), (std::vector<double>{2.5, 2}));

    parr_c1DNumberArray z(2, dtyp_complex128, nullptr);
    // A real written into a complex array leaves the type complex128 and lands as 2.5 + 0i.
    z.SetValue(pnum_cNumber(2.5), 0);
    EXPECT_EQ(z.DataType(), dtyp_cDataType(dtyp_complex128));
    EXPECT_EQ(Elements<comp_cComplex<double>>(z)[0], comp_cComplex<double>(2.5, 0));

    // Unsigned meets signed: the signed type of the wider width.
    parr_c1DNumberArray u = Make<unsigned char>({200, 1});
    u.SetValue(pnum_cNumber(short(-1)), 1);
    EXPECT_EQ(Elements<short>(u), (std::vector<short>{200, -1}));

    // Narrower values are converted to the array's type.
    parr_c1DNumberArray d = Make<double>({0, 0});
    d.SetValue(pnum_cNumber(3), 1);
    EXPECT_EQ(Elements<double>(d), (std::vector<double>{0, 3}));

    // Outside the array: ignored, nothing widened.
    parr_c1DNumberArray s = Make<short>({1});
    // Index 1 is one past the end of this one-element array and -1 lies before it. Both writes are
    // dropped, so the array stays short although 2.5 would otherwise widen it.
    s.SetValue(pnum_cNumber(2.5), 1);
    s.SetValue(pnum_cNumber(2.5), -1);
    EXPECT_EQ(Elements<short>(s), (std::vector<short>{1}));
}

TEST(Parray1D, ValueAndAssignmentOfNumbers) {
    parr_c1DNumberArray z = Make<comp_cComplex<double>>({{2, 0}, {2, 1}});
    // Value narrows a complex element with a zero imaginary part to a float64 number, while 2 + 1i
    // stays complex128.
    EXPECT_EQ(z.Value(0).DataType(), dtyp_cDataType(dtyp_float64));
    EXPECT_EQ(z.Value(0).Value(), 2.0);
    EXPECT_EQ(z.Value(1).DataType(), dtyp_cDataType(dtyp_complex128));
    // Unlike SetValue, Value throws for any index outside 0..NumIndices()-1.
    EXPECT_THROW(z.Value(2), arr_cIndexError);
    EXPECT_THROW(z.Value(-1), arr_cIndexError);

    parr_c1DNumberArray f(4, dtyp_float32, nullptr);
    // Assigning a number replaces both the elements and the type: the float32 array becomes an
    // sbin32 array of 5s, which Elements<int> confirms.
    f = pnum_cNumber(5);
    EXPECT_EQ(Elements<int>(f), (std::vector<int>{5, 5, 5, 5}));
    // After this second assignment, Selection(3, 5) covers element 3 and position 4 past the end,
    // and both read 6.
    f = pnum_cNumber(6);
    EXPECT_EQ(Elements<int>(f), (std::vector<int>{6, 6, 6, 6}));
    // SetAll made 6 the fill value of the windows.
    EXPECT_EQ(Elements<int>(f.Selection(3, 5)), (std::vector<int>{6, 6}));
}

TEST(Parray1D, SelectionsAndWindows) {
    parr_c1DNumberArray const a = Make<int>({10, 20});
    // Positions outside 0..1 are padded with the fill value 0, so the window -1..2 gives fill, 10,
    // 20.
    EXPECT_EQ(Elements<int>(a.Selection(-1, 2)), (std::vector<int>{0, 10, 20}));
    // Reversed ends are put in order first, so (2, -1) selects the same window.
    EXPECT_EQ(Elements<int>(a.Selection(2, -1)), (std::vector<int>{0, 10, 20}));
    EXPECT_EQ(Elements<int>(a.Selection(1, 4)), (std::vector<int>{20, 0, 0}));
    // The Null range stands for the whole array.
    EXPECT_EQ(Elements<int>(a.GetData(rnge_c1DIndexRange::Null)), (std::vector<int>{10, 20}));
    // Selecting the whole array returns a handle on the same storage rather than a copy.
    EXPECT_EQ(a.Selection(rnge_c1DIndexRange::Null).Data(), a.Data());
    // A window with equal ends is empty, and it throws instead of returning an empty array.
    EXPECT_THROW(a.Selection(1, 1), arr_cIndexError);
    parr_c1DNumberArray const empty(0, dtyp_float32, nullptr);
    // An empty array's whole-array selection stays empty and keeps float32.
    EXPECT_EQ(empty.Selection(rnge_c1DIndexRange::Null).NumIndices(), 0);
    EXPECT_EQ(empty.Selection(rnge_c1DIndexRange::Null).DataType(), dtyp_cDataType(dtyp_float32));
}

TEST(Parray1D, SetDataAndSetSelection) {
    parr_c1DNumberArray const src = Make<int>({1, 2, 3, 4});
    parr_c1DNumberArray a(6, dtyp_sbin32, nullptr);
    // A Null source range offers the whole source, but the target range 2..5 has only three
    // places. So 1, 2 and 3 arrive at positions 2 to 4, and the source's 4 is not written.
    a.SetData(src, rnge_c1DIndexRange::Null, rnge_c1DIndexRange(2, 5));
    EXPECT_EQ(Elements<int>(a), (std::vector<int>{0, 0, 1, 2, 3, 0}));
    // The source start 2 and the two target places take src[2] and src[3], that is 3 and 4, into
    // positions 0 and 1.
    a.SetData(src, rnge_c1DIndexRange(2, 3), rnge_c1DIndexRange(0, 2));  // only from.start counts
    EXPECT_EQ(Elements<int>(a), (std::vector<int>{3, 4, 1, 2, 3, 0}));
    a.SetData(src, rnge_c1DIndexRange::Null, rnge_c1DIndexRange::Null);  // nothing
    EXPECT_EQ(Elements<int>(a), (std::vector<int>{3, 4, 1, 2, 3, 0}));

    // Widening: a float source turns the int array into a float array.
    a.SetSelection(Make<float>({0.5f}), 5);
    // The float source widened the sbin32 array to float32 before 0.5 was placed at index 5, and
    // the earlier ints became floats.
    EXPECT_EQ(Elements<float>(a), (std::vector<float>{3, 4, 1, 2, 3, 0.5f}));

    // An int source is converted to the array's wider type.
    a.SetSelection(src, 0);
    // SetSelection pastes the whole source from the given index, here four elements from 0.
    EXPECT_EQ(Elements<float>(a), (std::vector<float>{1, 2, 3, 4, 3, 0.5f}));

    // Failures change nothing, not even the type.
    parr_c1DNumberArray b = Make<short>({1, 2, 3});
    parr_c1DNumberArray const wide = Make<double>({7, 8});
    EXPECT_THROW(b.SetSelection(wide, 2), arr_cIndexError);                                       // past the end
    EXPECT_THROW(b.SetSelection(wide, -1), arr_cIndexError);                                      // before the start
    EXPECT_THROW(b.SetData(wide, rnge_c1DIndexRange(1, 2), rnge_c1DIndexRange(0, 2)), arr_cIndexError);  // source short
    EXPECT_THROW(b.SetData(wide, rnge_c1DIndexRange(2, 3), rnge_c1DIndexRange(0, 1)), arr_cIndexError);  // source start
    // After four refused pastes of a float64 source, b is still short, so bounds are checked
    // before any widening.
    EXPECT_EQ(Elements<short>(b), (std::vector<short>{1, 2, 3}));

    // Pasting an array into itself, overlapping.
    parr_c1DNumberArray c = Make<int>({1, 2, 3, 4});
    // The source 0..3 and the target 1..4 overlap. The result 1, 1, 2, 3 shows the source is read
    // as it stood before the paste, not the cascading 1, 1, 1, 1.
    c.SetData(c, rnge_c1DIndexRange(0, 3), rnge_c1DIndexRange(1, 4));
    EXPECT_EQ(Elements<int>(c), (std::vector<int>{1, 1, 2, 3}));
}

TEST(Parray1D, Conversion) {
    parr_c1DNumberArray const z = Make<comp_cComplex<double>>({{3, 4}, {-1, 0}});
    // conv_Convert returns a new float64 array built from the chosen part; magnitude gives |3 +
    // 4i| = 5 and |-1| = 1.
    EXPECT_EQ(Elements<double>(conv_Convert(z, dtyp_float64, conv_Real)), (std::vector<double>{3, -1}));
    EXPECT_EQ(Elements<double>(conv_Convert(z, dtyp_float64, conv_Imaginary)), (std::vector<double>{4, 0}));
    EXPECT_EQ(Elements<double>(conv_Convert(z, dtyp_float64, conv_Magnitude)), (std::vector<double>{5, 1}));
    EXPECT_EQ(Elements<comp_cComplex<double>>(z).size(), 2u);  // the source is unchanged

    parr_c1DNumberArray a = Make<double>({300.7, -1.9});
    // Convert changes the array in place.
    a.Convert(dtyp_ubin8);
    // The expectation matches truncation toward zero followed by wrapping modulo 256: 300.7 gives
    // 300 and then 44, and -1.9 gives -1 and then 255.
    EXPECT_EQ(Elements<unsigned char>(a), (std::vector<unsigned char>{44, 255}));
    // An unknown target code throws, and the array keeps ubin8.
    EXPECT_THROW(a.Convert(dtyp_cDataType(static_cast<dtyp_eDataType>(12))), expt_cProgramException);
    EXPECT_EQ(a.DataType(), dtyp_cDataType(dtyp_ubin8));
}

TEST(Parray1D, BinaryFileForm) {
    parr_c1DNumberArray const a = Make<float>({1.0f, 2.0f, -0.5f});
    Bytes const bytes = BinaryForm(a);
    // The file form is pinned to a fixed byte sequence, so any change to its layout or byte order
    // breaks this test.
    Bytes const expected = {7, 0, 3, 0, 0, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0x40, 0, 0, 0, 0xBF};
    EXPECT_EQ(bytes, expected);

    // Codes 1 through 10 cover each of the ten element types, and every sample must come back from
    // Write and Read with identical bits.
    for (int code = 1; code <= 10; ++code) {
        parr_c1DNumberArray const s = Sample(static_cast<dtyp_eDataType>(code));
        // back starts as an empty ubin8 array, so Read must take both the type and the count from
        // the stream.
        parr_c1DNumberArray back;
        bstr_cMemory_istream in(BinaryForm(s));
        ASSERT_TRUE(back.Read(in)) << code;
        ExpectSame(s, back);
    }
}

TEST(Parray1D, BadBinaryInputLeavesTheArrayUnchanged) {
    // good is a valid record; dropping its last byte builds the truncated case.
    Bytes const good = BinaryForm(Make<float>({1.0f, 2.0f, -0.5f}));
    // A record that ends early, or claims more bytes than the stream holds or
    // a count that cannot be, fails the stream (so nothing reads on from its
    // middle); an unknown type code is refused with the stream still good.
    struct Case {
        Bytes bytes;
        bool streamFails;
    };
    std::vector<Case> const bad = {
        {{}, true},                                    // nothing
        {{7}, true},                                   // half a type
        {{0, 0, 0, 0, 0, 0}, false},                   // type 0
        {{11, 0, 0, 0, 0, 0}, false},                  // type 11
        {{0xFF, 0xFF, 0, 0, 0, 0}, false},             // no type
        {{7, 0, 0xFF, 0xFF, 0xFF, 0xFF}, true},        // count -1
        {{7, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0}, true},  // a huge count, few bytes
        {{7, 0, 3, 0}, true},                          // half a count
        {Bytes(good.begin(), good.end() - 1), true},   // one byte short
    };
    // Each case reads into a fresh short array, so the unchanged check can compare against 4, 5.
    for (Case const& c : bad) {
        parr_c1DNumberArray a = Make<short>({4, 5});
        bstr_cMemory_istream in(c.bytes);
        EXPECT_FALSE(a.Read(in)) << c.bytes.size();
        // streamFails decides whether the reader must have marked the stream bad; an unknown type
        // code is refused while the stream stays usable.
        EXPECT_EQ(in.Good(), !c.streamFails) << c.bytes.size();
        EXPECT_EQ(Elements<short>(a), (std::vector<short>{4, 5}));
    }
}

TEST(Parray1D, ALyingCountStopsTheRecordsThatFollow) {
    // A count of 1000 floats with 4 bytes behind it, then a good record: the
    // caller reading on must not take the good record's bytes as elements,
    // nor read it as if nothing had happened.
    Bytes bytes = {7, 0, 0xE8, 0x03, 0, 0, 0, 0, 0x80, 0x3F};
    Bytes const next = BinaryForm(Make<short>({1, 2}));
    bytes.insert(bytes.end(), next.begin(), next.end());
    bstr_cMemory_istream in(bytes);
    parr_c1DNumberArray a = Make<short>({4, 5});
    // The lying count fails both the read and the stream, so the second Read fails at once instead
    // of taking the following short record.
    EXPECT_FALSE(a.Read(in));
    EXPECT_FALSE(in.Good());
    EXPECT_FALSE(a.Read(in));
    EXPECT_EQ(Elements<short>(a), (std::vector<short>{4, 5}));
}

TEST(Parray1D, TaggedFormsRoundTrip) {
    for (int code = 1; code <= 10; ++code) {
        parr_c1DNumberArray const s = Sample(static_cast<dtyp_eDataType>(code));
        parr_c1DNumberArray a;
        ASSERT_TRUE(ReadBinaryTagged(BinaryTagged(s), a)) << code;
        ExpectSame(s, a);
        std::string const text = AsciiTagged(s);
        // The ASCII form must spell out the element type's short name.
        EXPECT_NE(text.find(dtyp_cDataType(static_cast<dtyp_eDataType>(code)).ShortName()), std::string::npos);
        parr_c1DNumberArray b;
        ASSERT_TRUE(ReadAsciiTagged(text, b)) << text;
        ExpectSame(s, b);
    }
    parr_c1DNumberArray const empty(0, dtyp_sbin16, nullptr);
    // e starts as a one-element int array, so reading the empty sbin16 record must replace both
    // the count and the type.
    parr_c1DNumberArray e = Make<int>({1});
    ASSERT_TRUE(ReadAsciiTagged(AsciiTagged(empty), e));
    ExpectSame(empty, e);
}

TEST(Parray1D, TaggedReadingEdgeCases) {
    // A data atom without a type atom reads an 8-byte float array.
    std::string const noType = "object 1DParray 259 {\n  Data array 1DArray.float64 1160 [ 2 1.5 -2 ]\n}\n";
    parr_c1DNumberArray a;
    ASSERT_TRUE(ReadAsciiTagged(noType, a));
    EXPECT_EQ(Elements<double>(a), (std::vector<double>{1.5, -2}));

    // No data atom, or a damaged one: false, unchanged.
    parr_c1DNumberArray b = Make<int>({1});
    // A record with a type atom but no data atom is refused.
    EXPECT_FALSE(ReadAsciiTagged("object 1DParray 259 {\n  DataType string \"sbin16\"\n}\n", b));
    // The count 3 is followed by only two values, so the data atom is short.
    EXPECT_FALSE(ReadAsciiTagged("object 1DParray 259 {\n  Data array 1DArray.float64 1160 [ 3 1.5 -2 ]\n}\n", b));
    // A type atom naming sbin16 beside float64 data is refused as well.
    EXPECT_FALSE(ReadAsciiTagged(
        "object 1DParray 259 {\n  DataType string \"sbin16\"\n  Data array 1DArray.float64 1160 [ 1 1.5 ]\n}\n", b));
    Bytes bytes = BinaryTagged(Make<double>({1, 2}));
    // Dropping the last byte of a valid binary tagged record makes the read fail, and b must still
    // hold its single 1.
    bytes.pop_back();
    EXPECT_FALSE(ReadBinaryTagged(bytes, b));
    EXPECT_EQ(Elements<int>(b), (std::vector<int>{1}));

    // A second data atom is an internal error.
    std::string const twice =
        "object 1DParray 259 {\n  Data array 1DArray.float64 1160 [ 1 1 ]\n"
        "  Data array 1DArray.float64 1160 [ 1 2 ]\n}\n";
    // A repeated data atom throws a program exception instead of returning false, so the catch
    // pins where in the library it was raised.
    try {
        ReadAsciiTagged(twice, b);
        FAIL();
    } catch (expt_cProgramException const& e) {
        EXPECT_STREQ(e.File(), "DataStorage/parray1d");
        EXPECT_EQ(e.Line(), 383);
    }
}

namespace {

// Writes the atoms of a number array twice over.
class TwoDataAtoms : public tgio_cTaggedStreamObject {
public:
    // Claiming the number array's object type makes the reader accept this object as a 1DParray
    // record.
    tgio_cObjectType const& ObjectType() const override { return parr_c1DNumberArray::_ObjectType; }
    type_cBoolean Write(tgio_cBinary_ostream& os) const override {
        // The array's own atoms already include one data atom, and writing the letter's data again
        // under parr_DataTag adds the second one.
        return m_array.Write(os) && m_array.Letter().WriteData(os, parr_DataTag);
    }

private:
    parr_c1DNumberArray m_array = Make<double>({1});
};

// An owner reading a number array through the read atom.
class Owner : public tgio_cTaggedStreamObject {
public:
    // sParrayData is what the read atom fills: the letter and the element type, for an owner to
    // adopt later.
    parr_c1DNumberArray::sParrayData data;
    tgio_cObjectType const& ObjectType() const override { return parr_c1DNumberArray::_ObjectType; }
    // Forwarding each atom lets an object that is not a parr_c1DNumberArray read an array record.
    type_cBoolean ReadAtom(tgio_cBinary_istream& is) override { return data.ReadAtom(is); }
};

}  // namespace

TEST(Parray1D, ReadAtomForOwners) {
    parr_c1DNumberArray b;
    try {
        // Reading the doubled record throws, and only the reported location is checked.
        ReadBinaryTagged(BinaryTagged(TwoDataAtoms()), b);
        FAIL();
    } catch (expt_cProgramException const& e) {
        EXPECT_EQ(e.Line(), 311);
    }

    Owner owner;
    ASSERT_TRUE(ReadBinaryTagged(BinaryTagged(Make<short>({3, 4})), owner));
    ASSERT_NE(owner.data.letter, nullptr);
    EXPECT_EQ(owner.data.dataType, dtyp_sbin16);
    // Copying sParrayData clones the letter, so copy and owner.data each hold a different letter,
    // which the differing pointers prove.
    parr_c1DNumberArray::sParrayData const copy = owner.data;  // a clone, not a second owner
    EXPECT_NE(copy.letter, owner.data.letter);
    // The array adopts the pointer it is given, so it receives a clone and owner.data keeps its
    // own letter.
    parr_c1DNumberArray const adopted(owner.data.letter->Clone());
    EXPECT_EQ(Elements<short>(adopted), (std::vector<short>{3, 4}));
}

TEST(Parray1D, ExtremeIndicesAreErrorsNotOverflows) {
    int const lo = std::numeric_limits<int>::min();
    int const hi = std::numeric_limits<int>::max();
    parr_c1DNumberArray a = Make<int>({1, 2});
    // lo..lo is empty and counts as an index error, while lo..hi spans more elements than an int
    // can count and is reported as a size error rather than wrapping.
    EXPECT_THROW(a.Selection(lo, lo), arr_cIndexError);
    EXPECT_THROW(a.Selection(lo, hi), arr_cSizeError);
    // hi - 1..hi lies far past the end and yields one fill element, with no overflow.
    EXPECT_EQ(Elements<int>(a.Selection(hi - 1, hi)), (std::vector<int>{0}));  // far beyond the end: fill
    // The huge target range and a paste starting at hi are both refused as index errors, and the
    // final check confirms that neither touched the array.
    EXPECT_THROW(a.SetData(a, rnge_c1DIndexRange::Null, rnge_c1DIndexRange(lo, hi)), arr_cIndexError);
    EXPECT_THROW(a.SetSelection(a, hi), arr_cIndexError);
    EXPECT_EQ(Elements<int>(a), (std::vector<int>{1, 2}));
}
