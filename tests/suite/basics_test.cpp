/*
 * Checks the library's basic pieces one at a time: integer and double formatting of strings, small
 * value types, compile-time constant families, exception classes, memory helpers, little-endian
 * memory byte streams and a limited view over them, and a binary file stream with separate read
 * and write sides. The FileStream fixture gives each test a fresh temporary directory and removes
 * it afterwards, first restoring write permission on the read-only file one test creates.
 * AsOrdinaryUser runs a check in a child process that has given up superuser rights, reporting
 * failures as text, so read-only behaviour is tested even when the suite runs as root.
 */
#include <gtest/gtest.h>
#if !defined(_WIN32)
#  include <pwd.h>
#  include <sys/wait.h>
#  include <unistd.h>
#endif

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

// ---- strings --------------------------------------------------------------

TEST(Strings, IntegerFormatting) {
    // A positive width pads on the left, a negative one on the right; precision is a minimum digit
    // count filled with zeros. For -42, width 7, precision 4: digits 0042, sign gives -0042,
    // padding gives "  -0042".
    struct Case {
        int value, width, precision;
        char const* text;
    };
    // Width 2 and precision 1 on 123 show that neither ever cuts digits; the int minimum checks
    // the sign of a value whose magnitude does not fit in int.
    Case const cases[] = {
        {5, 0, 0, "5"},          {-5, 4, 0, "  -5"},        {5, -3, 0, "5  "},
        {42, 0, 5, "00042"},     {-42, 7, 4, "  -0042"},    {123, 2, 1, "123"},
        {0, 0, 0, "0"},          {0, 0, 3, "000"},          {std::numeric_limits<int>::min(), 0, 0, "-2147483648"},
        {std::numeric_limits<int>::max(), -12, 0, "2147483647  "},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(str_cString(c.value, c.width, c.precision), c.text) << c.value << ' ' << c.width << ' ' << c.precision;
    }
    // The unsigned overload prints a value above the int maximum without wrapping to a negative
    // number.
    EXPECT_EQ(str_cString(4000000000u), "4000000000");
}

TEST(Strings, DoubleFormatting) {
    struct Case {
        double value;
        int width, precision;
        char const* text;
    };
    // Precision counts significant digits as %g does: 3.14159 with 3 gives 3.14, and 1234567 with
    // 3 gives 1.23e+06. Precision 0 takes the default form; -0.0 keeps its sign, and infinity and
    // NaN print in lower case.
    Case const cases[] = {
        {0.1, 0, 0, "0.1"},         {2.5, 6, 0, "   2.5"},        {2.5, -6, 0, "2.5   "},
        {3.14159, 0, 3, "3.14"},    {1234567.0, 0, 3, "1.23e+06"}, {-0.0, 0, 0, "-0"},
        {1e21, 0, 0, "1e+21"},      {100.0, 0, 0, "100"},         {std::numeric_limits<double>::infinity(), 0, 0, "inf"},
        {std::nan(""), 0, 0, "nan"}, {0.5, 0, 1, "0.5"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(str_cString(c.value, c.width, c.precision), c.text) << c.value;
    }
}

// The default text of a double must read back to the same double and have no digits to spare: one
// significant digit fewer must give another double.
TEST(Strings, DoubleDefaultIsShortestRoundTrip) {
    double const values[] = {1.0 / 3.0, 0.1 + 0.2, 1e-310, std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(), -123.456e-200, 9007199254740993.0};
    for (double v : values) {
        str_cString const s(v);
        EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
        // Its significant digits: the mantissa without sign, point, leading
        // or trailing zeros.
        std::string const text = s.c_str();
        std::string digits;
        // Only the mantissa, before any exponent, counts; sign and point are dropped because they
        // are not digits.
        for (char c : text.substr(0, text.find_first_of("eE"))) {
            if (c >= '0' && c <= '9') digits += c;
        }
        // For 0.30000000000000004 the digits become 30000000000000004 (17); for 1e-310 only 1
        // remains, so the shorter-form check below is skipped.
        digits.erase(0, digits.find_first_not_of('0'));
        digits.erase(digits.find_last_not_of('0') + 1);
        ASSERT_FALSE(digits.empty()) << s;
        // One digit fewer no longer reads back: the nearest decimal of that
        // length (the best candidate there is) gives another double.
        if (digits.size() > 1) {
            char shorter[400];
            // %g with one digit fewer rounds to the nearest such decimal; if even that reads back
            // as v, the default text was not the shortest. For 0.1 + 0.2, 16 digits give 0.3,
            // which is another double.
            std::snprintf(shorter, sizeof shorter, "%.*g", static_cast<int>(digits.size()) - 1, v);
            EXPECT_NE(std::strtod(shorter, nullptr), v) << s << " could be " << shorter;
        }
    }
    // The digits counted above, on literal cases.
    EXPECT_EQ(str_cString(5e-324), "5e-324");
    EXPECT_EQ(str_cString(1e-310), "1e-310");
    EXPECT_EQ(str_cString(0.1 + 0.2), "0.30000000000000004");
}

TEST(Strings, BasicsAndNull) {
    // The shared Null string is empty, a null char pointer builds an empty string, and a non-empty
    // string never equals nullptr.
    EXPECT_TRUE(str_cString::Null.IsEmpty());
    EXPECT_EQ(str_cString(static_cast<char const*>(nullptr)), "");
    str_cString a("ab");
    EXPECT_EQ(a + "c", "abc");
    EXPECT_EQ("x" + a, "xab");
    EXPECT_EQ(a + str_cString("d"), "abd");
    EXPECT_TRUE(a == "ab");
    EXPECT_FALSE(a == nullptr);
    EXPECT_LT(str_cString("a"), str_cString("b"));
    std::ostringstream os;
    os << a;
    EXPECT_EQ(os.str(), "ab");
}

// ---- small types ----------------------------------------------------------

TEST(Types, BooleanAndComplex) {
    // The boolean type takes one byte, as a bool stored in files or arrays would.
    static_assert(sizeof(type_cBoolean) == 1);
    type_cBoolean t = true;
    EXPECT_TRUE(t);
    EXPECT_FALSE(!t);
    EXPECT_EQ(type_cBoolean(false), type_cBoolean());
    comp_cComplex<double> c(1.5, -2);
    double raw[2];
    // The complex value is laid out as two doubles, real first then imaginary, so raw bytes can be
    // read as a double pair.
    std::memcpy(raw, &c, sizeof raw);
    EXPECT_EQ(raw[0], 1.5);
    EXPECT_EQ(raw[1], -2.0);
    std::ostringstream os;
    // Streamed as (real,imaginary); a float complex built from one value has imaginary part 0.
    os << c << comp_cComplex<float>(3);
    EXPECT_EQ(os.str(), "(1.5,-2)(3,0)");
}

// ---- constants ------------------------------------------------------------

template <class T, std::size_t N>
constexpr bool AllDistinct(std::array<T, N> const& v) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (v[i] == v[j]) return false;
    return true;
}

TEST(Constants, FamiliesAreDistinct) {
    using sv = std::string_view;
    // Each family (object type codes, their names, field tags and names, change notifications,
    // file format ids) must have no duplicate within itself; families are not compared with each
    // other.
    static_assert(AllDistinct(std::array{obty_1DCalType, obty_2DCalType, obty_1DParrayType, obty_2DParrayType,
                                         obty_1DDataArrayType, obty_2DDataArrayType, obty_1DPositionType,
                                         obty_2DPositionType, obty_2DPosListType, obty_1DRangeType, obty_2DRangeType,
                                         obty_DataTagType}));
    // The names are wrapped in string_view so they are compared by content, not by pointer.
    static_assert(AllDistinct(std::array{sv(obty_1DCalString), sv(obty_2DCalString), sv(obty_1DParrayString),
                                         sv(obty_2DParrayString), sv(obty_1DDataArrayString),
                                         sv(obty_2DDataArrayString), sv(obty_1DPositionString),
                                         sv(obty_2DPositionString), sv(obty_2DPosListString), sv(obty_1DRangeString),
                                         sv(obty_2DRangeString)}));
    static_assert(AllDistinct(std::array{pos_X_Tag, pos_Y_Tag, rnge_XminTag, rnge_XmaxTag, rnge_XcenterTag,
                                         rnge_YcenterTag, rnge_XwidthTag, rnge_YwidthTag, rnge_AngleTag, parr_DataTag,
                                         parr_DataTypeTag, darr_CalibrationTag}));
    static_assert(AllDistinct(std::array{sv(pos_X_String), sv(pos_Y_String), sv(rnge_XminString),
                                         sv(rnge_XmaxString), sv(rnge_XcenterString), sv(rnge_YcenterString),
                                         sv(rnge_XwidthString), sv(rnge_YwidthString), sv(rnge_AngleString),
                                         sv(parr_DataString), sv(parr_DataTypeString), sv(darr_CalibrationString)}));
    static_assert(AllDistinct(std::array{pos_1DPositionChanging, pos_1DPositionChanged, pos_2DPositionChanging,
                                         pos_2DPositionChanged, pos_2DPositionListChanging,
                                         pos_2DPositionListChanged, rnge_1DRangeChanging, rnge_1DRangeChanged,
                                         rnge_2DRangeChanging, rnge_2DRangeChanged}));
    static_assert(AllDistinct(std::array{flfm_DataSeriesID, flfm_LittleEndian, flfm_BinaryImageID}));
    static_assert(flfm_LittleEndian > 10 && flfm_BinaryImageID > 10);
    static_assert(type_MinValue > 0 && type_MinValue < 1e-6);
    // All checks above run at compile time; SUCCEED records the test as having run.
    SUCCEED();
}

// ---- exceptions -----------------------------------------------------------

TEST(Exceptions, CarryFileLineAndMessage) {
    try {
        // A program exception carries the file and line given, and its what() text contains both.
        throw expt_cProgramException("DataStorage/pnumber", 123);
    } catch (expt_cProgramException const& e) {
        EXPECT_STREQ(e.File(), "DataStorage/pnumber");
        EXPECT_EQ(e.Line(), 123);
        EXPECT_NE(std::string(e.what()).find("DataStorage/pnumber"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("123"), std::string::npos);
    }
    try {
        throw expt_cUserException("DataStorage/range1d", 77, "1D range limit incompatible with center limit.");
    } catch (expt_cProgramException const& e) {  // a user exception is a program exception
        auto const* user = dynamic_cast<expt_cUserException const*>(&e);
        ASSERT_NE(user, nullptr);
        EXPECT_EQ(user->Message(), "1D range limit incompatible with center limit.");
        // For a user exception what() is the message alone, while File and Line still hold the
        // values passed.
        EXPECT_STREQ(e.what(), "1D range limit incompatible with center limit.");
        EXPECT_STREQ(e.File(), "DataStorage/range1d");
        EXPECT_EQ(e.Line(), 77);
    }
    expt_cUserException const original("f", 1, "m");
    // A copy must keep its message, since exceptions thrown by value may be copied.
    expt_cUserException const copy = original;  // thrown by value: copies are whole
    EXPECT_STREQ(copy.what(), "m");
}

TEST(Exceptions, ArrayErrorsThrowTheirClasses) {
    // arr_IndexError and arr_SizeError throw their own classes, which can be caught as a program
    // exception or as std::exception.
    EXPECT_THROW(arr_IndexError(), arr_cIndexError);
    EXPECT_THROW(arr_SizeError(), arr_cSizeError);
    EXPECT_THROW(arr_IndexError(), expt_cProgramException);
    EXPECT_THROW(arr_SizeError(), std::exception);
}

// ---- memory ---------------------------------------------------------------

TEST(Memory, MemsetRepeatsTheElementExactly) {
    // Element sizes from 1 to 24 against counts from 0 to 1000, with a pattern of distinct bytes
    // (so a shifted or reordered copy shows) and one of equal bytes.
    for (std::ptrdiff_t size : {1, 2, 3, 8, 16, 24}) {
        std::vector<unsigned char> pattern(static_cast<std::size_t>(size));
        for (std::ptrdiff_t k = 0; k < size; ++k) pattern[static_cast<std::size_t>(k)] = static_cast<unsigned char>(0x11 * (k + 1));
        std::vector<unsigned char> same(static_cast<std::size_t>(size), 0x5A);
        for (auto const* value : {&pattern, &same}) {
            for (std::ptrdiff_t count : {0, 1, 2, 3, 7, 1000}) {
                // One guard byte of 0xEE on each side of the run catches writes before or past it.
                std::vector<unsigned char> buf(static_cast<std::size_t>(count * size + 2), 0xEE);
                lgar_memset(buf.data() + 1, value->data(), count, size);
                EXPECT_EQ(buf.front(), 0xEE);
                EXPECT_EQ(buf.back(), 0xEE);  // nothing written past the run
                for (std::ptrdiff_t i = 0; i < count * size; ++i) {
                    // Byte i of the run must be byte i % size of the element; size 3, count 2
                    // gives 11 22 33 11 22 33.
                    ASSERT_EQ(buf[static_cast<std::size_t>(1 + i)], (*value)[static_cast<std::size_t>(i % size)])
                        << size << ' ' << count << ' ' << i;
                }
            }
        }
    }
    int untouched = 7;
    // A negative count writes nothing, even with source and destination the same.
    lgar_memset(&untouched, &untouched, -1, 4);
    EXPECT_EQ(untouched, 7);
}

TEST(Memory, MemcpyHandlesOverlap) {
    std::array<std::int16_t, 6> v{1, 2, 3, 4, 5, 6};
    // An overlapping copy towards higher addresses behaves like memmove: 1 2 3 4 moved up one
    // gives 1 1 2 3 4 6, and the second copy moves 2 3 4 6 down to give 2 3 4 6 4 6.
    lgar_memcpy(v.data() + 1, v.data(), 4, sizeof(std::int16_t));
    EXPECT_EQ(v, (std::array<std::int16_t, 6>{1, 1, 2, 3, 4, 6}));
    lgar_memcpy(v.data(), v.data() + 2, 4, sizeof(std::int16_t));
    EXPECT_EQ(v, (std::array<std::int16_t, 6>{2, 3, 4, 6, 4, 6}));
    // A default handle is null; assigned a raw pointer, it dereferences to the pointed value.
    hndl_cHandle<int> h;
    EXPECT_TRUE(h.IsNull());
    int x = 3;
    h = &x;
    EXPECT_EQ(*h, 3);
}

// ---- byte streams ---------------------------------------------------------

TEST(ByteStreams, ValuesAreLittleEndian) {
    bstr_cMemory_ostream out;
    out.WriteValue<std::uint32_t>(0x01020304u).WriteValue<std::int16_t>(-2).WriteValue(1.0).WriteValue(2.0f);
    std::uint16_t const run[] = {0x0102, 0x0304};
    out.WriteElements(run, 2, 2);
    // 0x01020304 is 04 03 02 01, -2 as int16 is FE FF, 1.0 is six zeros then F0 3F, 2.0f is 00 00
    // 00 40, and each uint16 element is low byte first: 4+2+8+4+4 = 22 bytes.
    Bytes const expected = {4, 3, 2, 1, 0xFE, 0xFF, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0x40, 2, 1, 4, 3};
    ASSERT_EQ(out.Bytes(), expected);
    EXPECT_EQ(out.Position(), 22);
    EXPECT_EQ(out.Length(), 22);

    bstr_cMemory_istream in(out.Bytes());
    std::uint32_t a = 0;
    std::int16_t b = 0;
    double c = 0;
    float d = 0;
    std::uint16_t e[2] = {};
    // ReadElements takes the same count and element size as WriteElements, so the run reads back
    // in order.
    in.ReadValue(a).ReadValue(b).ReadValue(c).ReadValue(d).ReadElements(e, 2, 2);
    ASSERT_TRUE(in.Good());
    EXPECT_EQ(a, 0x01020304u);
    EXPECT_EQ(b, -2);
    EXPECT_EQ(c, 1.0);
    EXPECT_EQ(d, 2.0f);
    EXPECT_EQ(e[1], 0x0304);
    EXPECT_EQ(in.Remaining(), 0);
}

TEST(ByteStreams, MemoryInputFailsAndStaysFailed) {
    bstr_cMemory_istream in(Bytes{1, 2, 3, 4, 5});
    unsigned char buf[8] = {};
    EXPECT_TRUE(in.Skip(1).Read(buf, 2).Good());
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(in.Remaining(), 2);
    // Three bytes are asked for with only two left, so the read fails and State becomes 0.
    EXPECT_FALSE(in.Read(buf, 3).Good());  // short read
    EXPECT_EQ(in.State(), 0);
    // Failure sticks: seek and read do nothing until Clear.
    EXPECT_FALSE(in.Seek(0).Read(buf, 1).Good());  // nothing happens until Clear
    in.Clear();
    EXPECT_TRUE(in.Seek(4).Read(buf, 1).Good());
    EXPECT_EQ(buf[0], 5);
    // Seeking to 6 in a 5-byte stream fails, as does skipping 6 from the start.
    EXPECT_FALSE(in.Seek(6).Good());
    in.Clear();
    EXPECT_FALSE(in.Seek(0).Skip(6).Good());
    in.Clear();
    // count times size overflows size_t; the read must fail instead of wrapping to a small length.
    EXPECT_FALSE(in.ReadElements(buf, std::numeric_limits<std::size_t>::max() / 2, 4).Good());  // size overflow
}

TEST(ByteStreams, MemoryOutputSeekAndSetLength) {
    bstr_cMemory_ostream out;
    // Seeking back and writing overwrites in place and leaves the position just past the written
    // byte.
    out.Write("abcdef", 6).Seek(2).Write("X", 1);
    EXPECT_EQ(out.Position(), 3);
    out.SetLength(4);
    EXPECT_EQ(out.Bytes(), (Bytes{'a', 'b', 'X', 'd'}));
    // Growing the length fills with zeros; a write past the end also zero-fills the gap, so bytes
    // 6 and 7 are 0 and Z lands at 8.
    out.SetLength(6).Seek(8).Write("Z", 1);
    EXPECT_EQ(out.Bytes(), (Bytes{'a', 'b', 'X', 'd', 0, 0, 0, 0, 'Z'}));
}

TEST(ByteStreams, LimitedViewNeverPassesItsLimit) {
    bstr_cMemory_istream inner(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    inner.Skip(1);
    // Inner was skipped by one, so the view covers inner bytes 2 to 5.
    bstr_cLimited_istream view(inner, 4);
    EXPECT_EQ(view.Remaining(), 4);
    unsigned char buf[8] = {};
    EXPECT_TRUE(view.Read(buf, 3).Good());
    EXPECT_EQ(buf[0], 2);
    EXPECT_EQ(view.Remaining(), 1);
    // One byte is left and two are asked for: the read is refused as a whole, and inner stays at 4
    // (1 skipped plus 3 read).
    EXPECT_FALSE(view.Read(buf, 2).Good());  // past the limit: refused, inner untouched
    EXPECT_TRUE(inner.Good());
    EXPECT_EQ(inner.Position(), 4);
    view.Clear();
    EXPECT_FALSE(view.Skip(2).Good());
    view.Clear();
    // After Clear a skip that fits the one remaining byte succeeds and moves inner to 5.
    EXPECT_TRUE(view.Skip(1).Good());
    EXPECT_EQ(inner.Position(), 5);

    // A limit beyond the inner stream: the view reports what is really there.
    bstr_cMemory_istream shortInner(Bytes{1, 2});
    // Remaining is the smaller of the limit and what inner still holds: 2 here.
    bstr_cLimited_istream wide(shortInner, 100);
    EXPECT_EQ(wide.Remaining(), 2);
}

// Runs f (which returns a list of failures, empty when all is well) in this
// process, or, for a superuser, in a child process that first gives up its
// privileges to the unprivileged account, and returns f's result. (On
// Windows a read-only file stays read-only for administrators too.)
template <class F>
std::string AsOrdinaryUser(F&& f) {
#if defined(_WIN32)
    return f();
#else
    // Without superuser rights f runs directly, in this process.
    if (::geteuid() != 0) return f();
    // Without a nobody account, the ids 65534 are used.
    struct passwd const* nobody = ::getpwnam("nobody");
    uid_t const uid = nobody ? nobody->pw_uid : 65534;
    gid_t const gid = nobody ? nobody->pw_gid : 65534;
    int fds[2];
    if (::pipe(fds) != 0) return "no pipe";
    pid_t const child = ::fork();
    if (child < 0) return "no child process";
    if (child == 0) {
        ::close(fds[0]);
        // The group is given up before the user, since once the effective user is no longer root,
        // setegid would be refused.
        std::string result = ::setegid(gid) == 0 && ::seteuid(uid) == 0 ? f() : std::string("cannot give up privileges");
        // An empty result is sent as "ok", so a child that wrote nothing (for instance, died
        // before writing) is not taken for success.
        if (result.empty()) result = "ok";
        (void)!::write(fds[1], result.data(), result.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string result;
    char buf[256];
    // Reads until end of file, which comes once the child exits, since the parent has closed its
    // own write end.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) result.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that crashed or exited nonzero is a failure, whatever it wrote.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child process failed";
    return result == "ok" ? std::string() : result;
#endif
}

class FileStream : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name plus a random number keeps concurrent runs from sharing a directory.
        dir = fs::temp_directory_path() /
              ("ds_suite_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
               std::to_string(std::random_device()()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        // Write permission is restored on the read-only file before removal; the error_code
        // overloads keep teardown from throwing when the file does not exist.
        fs::permissions(dir / "ro", fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    static std::string Content(fs::path const& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    fs::path dir;
};

TEST_F(FileStream, CreatesKeepsPathAndNeverTruncates) {
    str_cString const path((dir / "f.bin").string());
    {
        // The default mode creates a missing file and opens an existing one without truncating it.
        bstr_cBinary_fstream f(path);
        ASSERT_TRUE(f.Good());
        EXPECT_TRUE(f.IsOpen());
        EXPECT_EQ(f.Path(), path);
        EXPECT_EQ(f.Length(), 0);
        f.Out().Write("hello", 5);
    }
    EXPECT_EQ(Content(path.StdString()), "hello");
    {
        bstr_cBinary_fstream f(path);  // reopening keeps the content
        ASSERT_TRUE(f.Good());
        EXPECT_EQ(f.Length(), 5);
        // The write side starts at offset 0, so the J overwrites the first byte of hello.
        f.Out().Write("J", 1);
    }
    EXPECT_EQ(Content(path.StdString()), "Jello");
}

TEST_F(FileStream, ReadOnlyAndCreateNewModes) {
    str_cString const path((dir / "m.bin").string());
    // Reading only: a missing file stays missing, an existing one is read
    // and never written, whatever its permissions.
    {
        // ReadOnly never creates a file: a missing one is not opened and OpenError is nonzero.
        bstr_cBinary_fstream f(path, bstr_eFileMode::ReadOnly);
        EXPECT_FALSE(f.IsOpen());
        EXPECT_NE(f.OpenError(), 0);
    }
    EXPECT_FALSE(fs::exists(path.StdString()));
    {
        bstr_cBinary_fstream f(path, bstr_eFileMode::CreateNew);
        ASSERT_TRUE(f.Good());
        f.Out().Write("abc", 3);
    }
    {
        // CreateNew refuses an existing file and reports EEXIST.
        bstr_cBinary_fstream again(path, bstr_eFileMode::CreateNew);  // exists already
        EXPECT_FALSE(again.IsOpen());
        EXPECT_EQ(again.OpenError(), EEXIST);
    }
    bstr_cBinary_fstream f(path, bstr_eFileMode::ReadOnly);
    ASSERT_TRUE(f.IsOpen());
    EXPECT_TRUE(f.IsReadOnly());
    EXPECT_TRUE(f.In().Good());
    // The input side is good, but the whole stream is not, because its output side cannot write.
    EXPECT_FALSE(f.Good());
    char buf[3] = {};
    EXPECT_TRUE(f.In().Read(buf, 3).Good());
    EXPECT_EQ(std::string(buf, 3), "abc");
    // Clear between the failing write and the failing SetLength so that each is tested on its own;
    // the file keeps abc.
    f.Clear();
    EXPECT_FALSE(f.Out().Write("X", 1).Good());
    f.Clear();
    EXPECT_FALSE(f.Out().SetLength(0).Good());
    EXPECT_EQ(Content(path.StdString()), "abc");
}

TEST_F(FileStream, SeparateReadAndWritePositions) {
    bstr_cBinary_fstream f(str_cString((dir / "g.bin").string()));
    ASSERT_TRUE(f.Good());
    f.Out().Write("abcdef", 6);
    EXPECT_EQ(f.WritePosition(), 6);
    EXPECT_EQ(f.ReadPosition(), 0);
    char buf[8] = {};
    f.In().Read(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // The write side moves to 1 without moving the read side, which stays at 3 and reads def.
    f.Out().Seek(1).Write("X", 1);
    f.In().Read(buf, 3);  // reads go on where they were
    EXPECT_EQ(std::string(buf, 3), "def");
    EXPECT_EQ(f.In().Remaining(), 0);
    EXPECT_FALSE(f.In().Read(buf, 1).Good());
    f.In().Clear();
    f.In().Seek(0).Read(buf, 2);
    // Rereading from 0 shows the X written through the output side.
    EXPECT_EQ(std::string(buf, 2), "aX");
    // Skipping to exactly the end succeeds; one byte further fails.
    EXPECT_TRUE(f.In().Seek(0).Skip(6).Good());
    EXPECT_FALSE(f.In().Skip(1).Good());
    f.Clear();

    f.Out().SetLength(3);
    EXPECT_EQ(f.Length(), 3);
    // Shrinking to 3 then growing to 5 zero-fills the new bytes: aXc then two zeros.
    f.Out().SetLength(5);
    f.In().Seek(0).Read(buf, 5);
    EXPECT_EQ(std::string(buf, 5), std::string("aXc\0\0", 5));
    EXPECT_TRUE(f.Good());
    // A good file stream reports State 1.
    EXPECT_EQ(f.State(), 1);
}

TEST_F(FileStream, UnopenableAndReadOnlyFiles) {
    // A path inside missing directories is not opened, and Clear does not make an unopened stream
    // good.
    bstr_cBinary_fstream missing(str_cString((dir / "no" / "such" / "dir" / "f").string()));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_FALSE(missing.Good());
    char c = 0;
    EXPECT_FALSE(missing.In().Read(&c, 1).Good());
    missing.Clear();
    EXPECT_FALSE(missing.Good());

    fs::path const ro = dir / "ro";
    {
        std::ofstream(ro) << "data";
    }
    // Read permission only, for owner, group and others.
    fs::permissions(ro, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#if defined(_WIN32)
    // Wine keeps the read-only attribute in the POSIX mode bits, which do not
    // stop a Wine run by the superuser; there is no lesser account to switch to.
    if (std::fstream(ro, std::ios::in | std::ios::out | std::ios::binary).is_open()) {
        GTEST_SKIP() << "this Windows (Wine run by the superuser) lets a read-only file be opened for writing";
    }
#endif
    // A superuser may write anyway: then the file is opened by a child
    // process that gave up its privileges.
    std::string const failures = AsOrdinaryUser([&] {
        // Each failed check appends its text; an empty string means all passed.
        std::string out;
        auto check = [&](bool ok, char const* what) {
            if (!ok) out += std::string(what) + "; ";
        };
        bstr_cBinary_fstream f(str_cString(ro.string()));
        check(f.IsOpen(), "not opened");
        // The checks below need an open file, so they stop here.
        if (!f.IsOpen()) return out;
        check(f.IsReadOnly(), "not read-only");
        check(!f.Good(), "the whole stream is good");
        check(f.In().Good(), "the input side is not good");
        check(!f.Out().Good(), "the output side is good");
        char buf[4] = {};
        check(f.In().Read(buf, 4).Good(), "reading failed");
        check(std::string(buf, 4) == "data", "read other bytes");
        f.Clear();
        check(!f.Out().Write("x", 1).Good(), "writing succeeded");
        return out;
    });
    // An empty text means every check in the child or in this process passed; the file must still
    // hold data.
    EXPECT_EQ(failures, "");
    EXPECT_EQ(Content(ro), "data");
}

}  // namespace
