/*
 * Tests the tagged object streams in binary and in ASCII form. Sample carries one atom of each
 * kind, including a nested tagged object Inner and a raw stream object Blob, and can surround them
 * with unknown atoms. The helpers write an object to bytes or text and parse it back, and the
 * BothForms fixture runs each parameterised test once per form. Further tests pin down the exact
 * binary framing and ASCII text. They require that truncated, corrupted, mistyped, deeply nested
 * or hugely sized input gives false without overreading, and that a failed or throwing read leaves
 * the stream in step or marked bad.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"
#include "support/streams.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Returns the raw bit pattern, so comparisons distinguish 0.0 from -0.0 and can compare NaNs,
// which == never does.
std::uint64_t Bits(double d) {
    std::uint64_t b = 0;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

// Builds a double from a bit pattern, for denormals and NaN payloads that literals cannot give.
double FromBits(std::uint64_t b) {
    double d = 0;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// A stream object: a run of bytes, written as a count and the bytes.
struct Blob : tgio_cStreamObject {
    std::vector<unsigned char> data;
    static tgio_cObjectType const& Type() {
        static constexpr tgio_cObjectType type("Blob", 0x7101);
        return type;
    }
    // Reads a 32-bit count and then that many bytes, replacing data only once every byte has
    // arrived, so a failed read leaves the old contents.
    type_cBoolean ReadBinary(bstr_cBinary_istream& is) override {
        std::uint32_t n = 0;
        if (!is.ReadValue(n).Good()) return false;
        // When the stream knows how many bytes it has left (a non-negative Remaining), a count
        // above that fails before allocating; a negative Remaining skips this check.
        if (is.Remaining() >= 0 && n > is.Remaining()) return false;
        std::vector<unsigned char> v(n);
        if (!is.Read(v.data(), n).Good()) return false;
        data = std::move(v);
        return true;
    }
    type_cBoolean WriteBinary(bstr_cBinary_ostream& os) const override {
        // The count is written as 32 bits, matching ReadBinary and the 4 in BinaryBytes.
        os.WriteValue(static_cast<std::uint32_t>(data.size())).Write(data.data(), data.size());
        return os.Good();
    }
    type_cBoolean ReadASCII(std::istream& is) override {
        std::size_t n = 0;
        // Caps the count at 1 << 20 (1048576) before reading, and rejects any byte value above
        // 255.
        if (!(is >> n) || n > 1 << 20) return false;
        std::vector<unsigned char> v;
        for (std::size_t i = 0; i < n; ++i) {
            unsigned int b = 0;
            if (!(is >> b) || b > 255) return false;
            v.push_back(static_cast<unsigned char>(b));
        }
        data = std::move(v);
        return true;
    }
    type_cBoolean WriteASCII(std::ostream& os) const override {
        os << data.size();
        for (unsigned char b : data) os << ' ' << static_cast<unsigned int>(b);
        return bool(os);
    }
    // Must equal what WriteBinary emits: 4 count bytes plus the data, e.g. 10 for six bytes.
    std::uint64_t BinaryBytes() const override { return 4 + data.size(); }
    tgio_cObjectType const& StreamObjectType() const override { return Type(); }
};

struct Inner : tgio_cTaggedStreamObject {
    int n = 0;
    str_cString text;
    tgio_cObjectType const& ObjectType() const override {
        static constexpr tgio_cObjectType type("Inner", 0x7102);
        return type;
    }
    // Unknown tags return false.
    type_cBoolean ReadAtom(tgio_cBinary_istream& is) override {
        if (is.Tag() == 1) return is.Read(n);
        if (is.Tag() == 2) return is.Read(text);
        return false;
    }
    type_cBoolean ReadAtom(tgio_cASCII_istream& is) override {
        if (is.Name() == "n") return is.Read(n);
        if (is.Name() == "text") return is.Read(text);
        return false;
    }
    type_cBoolean Write(tgio_cBinary_ostream& os) const override { return os.Write(n, 1) && os.Write(text, 2); }
    type_cBoolean Write(tgio_cASCII_ostream& os) const override { return os.Write(n, "n") && os.Write(text, "text"); }
};

// Every atom kind once; `extra` writes unknown atoms of every kind around
// the known ones (a later version of the class, say).
struct Sample : tgio_cTaggedStreamObject {
    int i = 0;
    double d = 0;
    unsigned char u = 0;
    str_cString s;
    Inner inner;
    Blob blob;
    // When set, Write adds the unknown atoms; readers ignore this flag.
    bool extra = false;

    static tgio_cObjectType const& Type() {
        static constexpr tgio_cObjectType type("Sample", 0x7103);
        return type;
    }
    tgio_cObjectType const& ObjectType() const override { return Type(); }

    // Tags 1 to 6 map one-to-one to the fields; any other tag returns false.
    type_cBoolean ReadAtom(tgio_cBinary_istream& is) override {
        switch (is.Tag()) {
            case 1: return is.Read(i);
            case 2: return is.Read(d);
            case 3: return is.Read(u);
            case 4: return is.Read(s);
            case 5: return is.Read(inner);
            case 6: return is.Read(blob);
            default: return false;
        }
    }
    type_cBoolean ReadAtom(tgio_cASCII_istream& is) override {
        str_cString const& n = is.Name();
        if (n == "i") return is.Read(i);
        if (n == "d") return is.Read(d);
        if (n == "u") return is.Read(u);
        if (n == "s") return is.Read(s);
        if (n == "inner") return is.Read(inner);
        if (n == "blob") return is.Read(blob);
        return false;
    }
    // With extra set, unknown atoms tagged 100 to 105 are written both before and between the
    // known ones. They include a whole object and a stream object whose contents hold bracket,
    // quote and zero bytes, so the reader has to skip them by their framing.
    type_cBoolean Write(tgio_cBinary_ostream& os) const override {
        Inner other;
        other.n = -5;
        other.text = "} { ] [ \" \\";
        Blob junk;
        junk.data = {']', '[', '"', 0};
        bool ok = true;
        if (extra) ok = os.Write(3.5, 100) && os.Write(7, 101) && os.Write(str_cString("x}y"), 102);
        ok = ok && os.Write(i, 1) && os.Write(d, 2) && os.Write(u, 3) && os.Write(s, 4);
        if (extra) ok = ok && os.Write(other, 103) && os.Write(junk, 104) && os.Write(static_cast<unsigned char>(9), 105);
        return ok && os.Write(inner, 5) && os.Write(blob, 6);
    }
    type_cBoolean Write(tgio_cASCII_ostream& os) const override {
        Inner other;
        other.n = -5;
        other.text = "} { ] [ \" \\";
        Blob junk;
        junk.data = {1, 2};
        bool ok = true;
        // The third argument true puts the atom on the current line, as TaggedASCII.TextIsReadable
        // shows, so skipping is tested on atoms not separated by line breaks.
        if (extra) ok = os.Write(3.5, "x1") && os.Write(7, "x2", true) && os.Write("x}y", "x3");
        ok = ok && os.Write(i, "i") && os.Write(d, "d") && os.Write(u, "u") && os.Write(s, "s");
        if (extra) ok = ok && os.Write(other, "x4") && os.Write(junk, "x5") && os.Write(static_cast<unsigned char>(9), "x6");
        return ok && os.Write(inner, "inner") && os.Write(blob, "blob");
    }
};

// A record with Sample's type but atoms of other kinds under Sample's tags
// and names.
struct WrongKinds : tgio_cTaggedStreamObject {
    // Selects which single mistyped atom Write emits.
    int which = 0;
    // Reports Sample's type, so a Sample reader accepts the record and meets the mistyped atom.
    tgio_cObjectType const& ObjectType() const override { return Sample::Type(); }
    type_cBoolean Write(tgio_cBinary_ostream& os) const override {
        Inner in;
        switch (which) {
            case 0: return os.Write(str_cString("1"), 1);  // i as a string
            case 1: return os.Write(1.5, 1);               // i as a double
            case 2: return os.Write(7, 4);                 // s as an int
            case 3: return os.Write(in, 6);                // blob as an object
            default: return os.Write(3, 5);                // inner as an int
        }
    }
    type_cBoolean Write(tgio_cASCII_ostream& os) const override {
        Inner in;
        switch (which) {
            case 0: return os.Write("1", "i");
            case 1: return os.Write(1.5, "i");
            case 2: return os.Write(7, "s");
            case 3: return os.Write(in, "blob");
            default: return os.Write(3, "inner");
        }
    }
};

Sample MakeSample() {
    Sample x;
    x.i = -123456789;
    x.d = 0.1;
    // 200 is above 127, exercising the unsigned range of the uchar atom.
    x.u = 200;
    // Quotes, backslash, control bytes, braces, brackets and bytes at and above 0x7f, all of which
    // must round-trip in both forms.
    x.s = str_cString("q\"b\\s\nn\r\t{}[]\x01\x7f\xc3\xa9\xff end");
    x.inner.n = 42;
    x.inner.text = "inner \"text\"";
    x.blob.data = {0, 1, 2, 255, ']', '['};
    return x;
}

// Compares d by bits, so NaN and -0.0 are checked exactly.
void ExpectSame(Sample const& a, Sample const& b) {
    EXPECT_EQ(a.i, b.i);
    EXPECT_EQ(Bits(a.d), Bits(b.d));
    EXPECT_EQ(a.u, b.u);
    EXPECT_EQ(a.s, b.s);
    EXPECT_EQ(a.inner.n, b.inner.n);
    EXPECT_EQ(a.inner.text, b.inner.text);
    EXPECT_EQ(a.blob.data, b.blob.data);
}

// A failing write is reported as a test failure, and the bytes written so far are still returned.
Bytes ToBinary(tgio_cTaggedStreamObject const& object) {
    bstr_cMemory_ostream out;
    tgio_cBinary_ostream os(out);
    EXPECT_TRUE(os.Write(object));
    return out.Bytes();
}

std::string ToASCII(tgio_cTaggedStreamObject const& object) {
    std::ostringstream out;
    tgio_cASCII_ostream os(out);
    EXPECT_TRUE(os.Write(object));
    return out.str();
}

// Returns the result of Read directly, so callers can expect false.
bool FromBinary(Bytes const& bytes, tgio_cTaggedStreamObject& object) {
    bstr_cMemory_istream in(bytes);
    tgio_cBinary_istream is(in);
    return is.Read(object);
}

bool FromASCII(std::string const& text, tgio_cTaggedStreamObject& object) {
    std::istringstream in(text);
    tgio_cASCII_istream is(in);
    return is.Read(object);
}

// Runs a test body for both forms.
enum class Form { Binary, ASCII };
class BothForms : public ::testing::TestWithParam<Form> {
protected:
    // Writes and parses in the form under test and returns whether the parse succeeded.
    bool RoundTrip(tgio_cTaggedStreamObject const& from, tgio_cTaggedStreamObject& to) {
        if (GetParam() == Form::Binary) return FromBinary(ToBinary(from), to);
        return FromASCII(ToASCII(from), to);
    }
};

TEST_P(BothForms, EveryAtomKindRoundTrips) {
    Sample const a = MakeSample();
    Sample b;
    ASSERT_TRUE(RoundTrip(a, b));
    ExpectSame(a, b);
}

TEST_P(BothForms, DoublesRoundTripBitExact) {
    double const values[] = {0.0,
                             -0.0,
                             0.1,
                             -1.0 / 3.0,
                             1e308,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(),
                             std::numeric_limits<double>::denorm_min(),
                             -std::numeric_limits<double>::denorm_min(),
                             FromBits(0x000FFFFFFFFFFFFFu),  // largest denormal
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::quiet_NaN(),
                             FromBits(0x7FF0000000000001u),  // signalling NaN with payload
                             FromBits(0xFFF80000DEADBEEFu),  // negative NaN with payload
                             9007199254740993.0,
                             123456789.0};
    for (double v : values) {
        Sample a = MakeSample();
        a.d = v;
        Sample b;
        ASSERT_TRUE(RoundTrip(a, b)) << v;
        EXPECT_EQ(Bits(a.d), Bits(b.d)) << std::hex << Bits(v);
    }
}

TEST_P(BothForms, IntsUcharsAndStringsAtTheirLimits) {
    int const ints[] = {0, 1, -1, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    unsigned char const uchars[] = {0, 1, 127, 128, 255};
    std::string const strings[] = {"", " ", "\"", "\\", "\\\"", "\n\r\t", std::string("\0\0x", 3), "{", "}", "[]",
                                   "object a 1 {", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\x80\xfe\xff\x1b\x7f"};
    for (std::size_t k = 0; k < 5; ++k) {
        for (std::string const& text : strings) {
            Sample a = MakeSample();
            a.i = ints[k];
            a.u = uchars[k];
            a.s = str_cString(text);
            Sample b;
            ASSERT_TRUE(RoundTrip(a, b));
            ExpectSame(a, b);
        }
    }
}

// b starts filled, so success requires the empty blob and default Inner to overwrite its values.
TEST_P(BothForms, EmptyStreamObjectAndEmptyObject) {
    Sample a = MakeSample();
    a.blob.data.clear();
    a.inner = Inner();
    Sample b = MakeSample();
    ASSERT_TRUE(RoundTrip(a, b));
    ExpectSame(a, b);
}

TEST_P(BothForms, UnknownAtomsObjectsAndArraysAreSkipped) {
    Sample a = MakeSample();
    a.extra = true;
    Sample b;
    ASSERT_TRUE(RoundTrip(a, b));
    ExpectSame(a, b);
}

// Reading a Sample record into an Inner fails and leaves other.n at its default; reading an Inner
// record into a Sample fails too.
TEST_P(BothForms, AnotherTypeRecordGivesFalse) {
    Sample a = MakeSample();
    Inner other;
    EXPECT_FALSE(RoundTrip(a, other));
    EXPECT_EQ(other.n, 0);
    Sample b;
    EXPECT_FALSE(RoundTrip(other, b));
}

TEST_P(BothForms, ClaimedItemOfAnotherKindGivesFalse) {
    // Each of the five WrongKinds records puts one atom of the wrong kind under a known tag or
    // name.
    for (int which = 0; which < 5; ++which) {
        WrongKinds w;
        w.which = which;
        Sample b;
        if (GetParam() == Form::Binary) {
            EXPECT_FALSE(FromBinary(ToBinary(w), b)) << which;
        } else {
            EXPECT_FALSE(FromASCII(ToASCII(w), b)) << which;
        }
    }
}

// The name generator gives the two instances the readable suffixes Binary and ASCII.
INSTANTIATE_TEST_SUITE_P(Tagged, BothForms, ::testing::Values(Form::Binary, Form::ASCII),
                         [](auto const& p) { return p.param == Form::Binary ? "Binary" : "ASCII"; });

TEST(TaggedBinary, FramingIsByteExact) {
    struct Tiny : tgio_cTaggedStreamObject {
        tgio_cObjectType const& ObjectType() const override {
            static constexpr tgio_cObjectType type("T", 0x0102);
            return type;
        }
        type_cBoolean Write(tgio_cBinary_ostream& os) const override {
            return os.Write(0x01020304, 0x0A0B) && os.Write(static_cast<unsigned char>(7), 2);
        }
    };
    // The top-level length 24 is 2 + 2 + 1 for type number, name length and name, plus 7 + 4 for
    // the int item and 7 + 1 for the uchar item; every number is little-endian.
    Bytes const expected = {
        0, 0, 5, 24, 0, 0, 0,          // top-level header: tag 0, object, length 24
        0x02, 0x01, 1, 0, 'T',         // type number, name length, name
        0x0B, 0x0A, 1, 4, 0, 0, 0,     // int item: tag, kind, length 4
        4, 3, 2, 1,                    // the int, little-endian
        2, 0, 3, 1, 0, 0, 0, 7};       // uchar item
    EXPECT_EQ(ToBinary(Tiny()), expected);
}

TEST(TaggedASCII, TextIsReadable) {
    struct Tiny : tgio_cTaggedStreamObject {
        tgio_cObjectType const& ObjectType() const override {
            static constexpr tgio_cObjectType type("T", 258);
            return type;
        }
        type_cBoolean Write(tgio_cASCII_ostream& os) const override {
            return os.Write(-3, "a") && os.Write(0.5, "b", true) && os.Write("x\"y", "c d");
        }
    };
    // The type number is written in decimal, a name with a space is quoted, and the atom written
    // with true shares the previous line.
    EXPECT_EQ(ToASCII(Tiny()), "object T 258 {\n  a int -3 b double 0.5\n  \"c d\" string \"x\\\"y\"\n}\n");
}

TEST(TaggedBinary, StreamStaysInStepAfterAMismatchedObject) {
    bstr_cMemory_ostream out;
    tgio_cBinary_ostream os(out);
    Sample a = MakeSample();
    Inner in;
    in.n = 9;
    ASSERT_TRUE(os.Write(a) && os.Write(in));
    bstr_cMemory_istream src(out.Bytes());
    tgio_cBinary_istream is(src);
    Inner wrong;
    // The failed read still consumes the whole Sample record, so the next read starts at the
    // Inner.
    EXPECT_FALSE(is.Read(wrong));
    Inner right;
    EXPECT_TRUE(is.Read(right));
    EXPECT_EQ(right.n, 9);
}

TEST(TaggedASCII, StreamStaysInStepAfterAMismatchedObject) {
    Sample a = MakeSample();
    a.extra = true;
    Inner in;
    in.n = 9;
    std::istringstream src(ToASCII(a) + ToASCII(in));
    tgio_cASCII_istream is(src);
    Inner wrong;
    // Likewise in text, where the mismatched record also contains unknown atoms that must be
    // passed over.
    EXPECT_FALSE(is.Read(wrong));
    Inner right;
    EXPECT_TRUE(is.Read(right));
    EXPECT_EQ(right.n, 9);
}

// Every strict prefix of a valid stream is damaged and reads false.
TEST(TaggedBinary, EveryTruncationGivesFalse) {
    Sample a = MakeSample();
    a.extra = true;
    Bytes const full = ToBinary(a);
    // Every prefix length from 0 up to one byte short of the full stream.
    for (std::size_t n = 0; n < full.size(); ++n) {
        Sample b;
        EXPECT_FALSE(FromBinary(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)), b)) << n;
    }
}

TEST(TaggedASCII, EveryTruncationGivesFalse) {
    Sample a = MakeSample();
    a.extra = true;
    std::string const full = ToASCII(a);
    for (std::size_t n = 0; n + 1 < full.size(); ++n) {  // the last byte is the final newline
        Sample b;
        EXPECT_FALSE(FromASCII(full.substr(0, n), b)) << n;
    }
}

// The offsets of the length fields of the item headers in a binary tagged
// stream that a reader of Sample parses, found by walking the framing
// independently of the reader: header = tag (2), kind (1), length (4); an
// object's payload is its type number (2), name length (2), name, then its
// items. The items inside an unknown object (tag 103) are skipped unread
// with it, so only that object's own length counts.
void LengthFields(Bytes const& b, std::size_t begin, std::size_t end, std::vector<std::size_t>& out) {
    std::size_t pos = begin;
    // Each pass reads one 7-byte header, records where its length field sits and jumps by that
    // length, so every offset found comes from the framing alone.
    while (pos + 7 <= end) {
        std::uint32_t const length = b[pos + 3] | b[pos + 4] << 8 | b[pos + 5] << 16 | std::uint32_t(b[pos + 6]) << 24;
        out.push_back(pos + 3);
        std::size_t const payload = pos + 7;
        unsigned const tag = b[pos] | b[pos + 1] << 8;
        // Kind 5 is an object, walked into after its type number, name length and name; every
        // other kind, stream objects included, is stepped over whole.
        if (b[pos + 2] == 5 && tag != 103) {
            std::size_t const nameLength = b[payload + 2] | b[payload + 3] << 8;
            LengthFields(b, payload + 4 + nameLength, payload + length, out);
        }
        pos = payload + length;
    }
    ASSERT_EQ(pos, end) << "the walk lost the framing";
}

// Single-byte corruptions anywhere: whatever the result, no crash and no
// overread (the sanitizers watch); a damaged length never succeeds.
TEST(TaggedBinary, SingleByteCorruptionsAreSafe) {
    Sample a = MakeSample();
    a.extra = true;
    Bytes const full = ToBinary(a);
    std::vector<std::size_t> lengths;
    LengthFields(full, 0, full.size(), lengths);
    ASSERT_GE(lengths.size(), 10u);  // the object, its atoms, the inner object's atoms
    // Marks all four bytes of every length field.
    std::vector<bool> isLength(full.size(), false);
    for (std::size_t at : lengths)
        for (std::size_t k = at; k < at + 4; ++k) isLength[k] = true;
    for (std::size_t k = 0; k < full.size(); ++k) {
        // Flips the lowest bit, the highest bit and all bits of the byte.
        for (unsigned char flip : {0x01, 0x80, 0xFF}) {
            Bytes bad = full;
            bad[k] ^= flip;
            Sample b;
            bool const read = FromBinary(bad, b);
            // Only damaged lengths have a required outcome; other flips may still read
            // successfully, for instance when they only change a value byte.
            if (isLength[k]) {
                EXPECT_FALSE(read) << "length byte " << k << " ^ " << int(flip);
            }
        }
    }
}

TEST(TaggedASCII, SingleByteCorruptionsAreSafe) {
    Sample a = MakeSample();
    a.extra = true;
    std::string const full = ToASCII(a);
    for (std::size_t k = 0; k < full.size(); ++k) {
        // Replaces each position with each structural character, a letter and a NUL; only a crash
        // or an overread would fail this test.
        for (char c : {'{', '}', '[', ']', '"', '\\', ' ', 'x', '\0'}) {
            std::string bad = full;
            bad[k] = c;
            Sample b;
            (void)FromASCII(bad, b);
        }
    }
}

TEST(TaggedASCII, GarbageAndDeepNestingGiveFalse) {
    // 28931 and 28929 are the type numbers of Sample (0x7103) and Blob (0x7101) in decimal. The
    // cases cover truncated headers, an oversized type number, a misspelt keyword, and a missing
    // or malformed int. They also cover an int or uchar out of range, junk after a double, an
    // unterminated string, an unknown escape, an unknown kind, and Blob contents that are short or
    // unclosed.
    std::string const cases[] = {"", "object", "object Sample", "object Sample 28931", "object Sample 28931 {",
                                 "object Sample 99999999999 { }", "objects Sample 28931 { }",
                                 "object Sample 28931 { i int }", "object Sample 28931 { i int 12x }",
                                 "object Sample 28931 { i int 99999999999 }", "object Sample 28931 { u uchar 256 }",
                                 "object Sample 28931 { d double 1e999x }", "object Sample 28931 { s string \"abc }",
                                 "object Sample 28931 { s string \"\\q\" }", "object Sample 28931 { z weird 1 }",
                                 "object Sample 28931 { blob array Blob 28929 [ 3 1 2 ] }",
                                 "object Sample 28931 { blob array Blob 28929 [ 1 2 }"};
    for (std::string const& text : cases) {
        Sample b;
        EXPECT_FALSE(FromASCII(text, b)) << text;
    }
    // An unknown item nested far deeper than any stack could follow.
    std::string deep = "object Sample 28931 { ";
    // The text ends inside 100000 unclosed unknown objects, so the read fails.
    for (int k = 0; k < 100000; ++k) deep += "x object X 1 { ";
    Sample b;
    EXPECT_FALSE(FromASCII(deep, b));
    // Closing all of them and adding the i atom makes the same depth readable, and the read must
    // get through it to take i = 5.
    for (int k = 0; k < 100000; ++k) deep += "} ";
    deep += "i int 5 }";
    EXPECT_TRUE(FromASCII(deep, b));
    EXPECT_EQ(b.i, 5);
}

// A stream that does not know its length (but can seek): a huge declared
// string must fail on the missing bytes, not allocate what the length claims.
struct UnsizedStream : testkit::UnsizedStream {
    explicit UnsizedStream(Bytes bytes) : testkit::UnsizedStream(std::move(bytes), true) {}
};

TEST(TaggedBinary, HugeDeclaredLengthsFailWithoutHugeAllocations) {
    // A top-level object of 4 GB - 1 holding a string item of 4 GB - 20.
    Bytes bytes = {0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x71, 6, 0, 'S', 'a', 'm', 'p', 'l', 'e',
                   4, 0, 4, 0xEB, 0xFF, 0xFF, 0xFF, 'a', 'b'};
    {
        UnsizedStream in(bytes);
        tgio_cBinary_istream is(in);
        Sample b;
        EXPECT_FALSE(is.Read(b));
        // The failure also leaves the stream not good.
        EXPECT_FALSE(is.Good());
    }
    Sample b;
    EXPECT_FALSE(FromBinary(bytes, b));  // a sized stream rejects the frame at once
}

TEST(TaggedBinary, StreamObjectCannotReadPastItsAtom) {
    // A blob atom whose own count claims more bytes than the atom holds,
    // followed by a valid int atom: the blob read must fail, not swallow it.
    bstr_cMemory_ostream out;
    // Top-level header: tag 0, kind 5, length 40. The 40 is 2 + 2 + 6 for Sample's type number,
    // name length and name, plus 7 + 12 for the blob item and 7 + 4 for the int item.
    out.WriteValue<std::uint16_t>(0).WriteValue<std::uint8_t>(5).WriteValue<std::uint32_t>(40);
    out.WriteValue<std::uint16_t>(0x7103).WriteValue<std::uint16_t>(6).Write("Sample", 6);
    // Blob item under tag 6 with kind 6 and length 12, which is 2 + 2 + 4 for its type number,
    // name length and name, plus the 4-byte count.
    out.WriteValue<std::uint16_t>(6).WriteValue<std::uint8_t>(6).WriteValue<std::uint32_t>(12);
    out.WriteValue<std::uint16_t>(0x7101).WriteValue<std::uint16_t>(4).Write("Blob", 4);
    out.WriteValue<std::uint32_t>(0);  // (count patched below)
    out.WriteValue<std::uint16_t>(1).WriteValue<std::uint8_t>(1).WriteValue<std::uint32_t>(4).WriteValue<std::int32_t>(77);
    Bytes bytes = out.Bytes();
    Sample b;
    ASSERT_TRUE(FromBinary(bytes, b));  // count 0 is fine
    EXPECT_EQ(b.i, 77);
    // Offset 32 is the low byte of the blob's count. It follows 7 + 2 + 2 + 6 bytes for the
    // top-level header and Sample's type and name, then 7 + 2 + 2 + 4 for the blob header and its
    // type and name.
    bytes[32] = 8;  // the blob claims 8 bytes; its atom has none
    Sample c;
    EXPECT_FALSE(FromBinary(bytes, c));
}

}  // namespace

namespace {

// A reader that throws, as a read buffer does on a second data atom.
struct Thrower : Sample {
    // Throws on reaching the s atom, partway through the record, after the earlier atoms have been
    // read.
    type_cBoolean ReadAtom(tgio_cBinary_istream& is) override {
        if (is.Tag() == 4) throw expt_cProgramException("test", 1);
        return Sample::ReadAtom(is);
    }
    type_cBoolean ReadAtom(tgio_cASCII_istream& is) override {
        if (is.Name() == "s") throw expt_cProgramException("test", 2);
        return Sample::ReadAtom(is);
    }
};

TEST(Tagged, ExceptionFromAReaderLeavesTheStreamDamagedNotConfused) {
    Sample const a = MakeSample();
    bstr_cMemory_ostream out;
    tgio_cBinary_ostream bos(out);
    // Two records, so the test can tell whether a later read would resume at the second.
    ASSERT_TRUE(bos.Write(a) && bos.Write(a));
    bstr_cMemory_istream bin(out.Bytes());
    tgio_cBinary_istream bis(bin);
    Thrower t;
    EXPECT_THROW(bis.Read(t), expt_cProgramException);
    // After the exception the stream is not good, and the next Read fails instead of parsing the
    // second record.
    EXPECT_FALSE(bis.Good());
    Sample b;
    EXPECT_FALSE(bis.Read(b));

    std::istringstream text(ToASCII(a) + ToASCII(a));
    tgio_cASCII_istream ais(text);
    // The ASCII stream must behave the same way.
    EXPECT_THROW(ais.Read(t), expt_cProgramException);
    EXPECT_FALSE(ais.Good());
    EXPECT_FALSE(ais.Read(b));
}

}  // namespace
