// Every streamable class against cut-off streams: each strict prefix of a
// valid stream (binary through a sized and an unsized stream, and ASCII up to
// the closing brace) must read false and leave the target as it was.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "DataStorage/DataStorage.h"
#include "support/streams.h"

namespace {

using Bytes = std::vector<unsigned char>;

// For each class: Full() is the object written, Before() a different object
// that is the read target. Each call makes a new object, so a target never
// shares storage with what it is compared with.
template <class T>
struct Sample;

// Full and Before differ in every field, so their streams differ and a target that was changed by
// a failed read can be told from one left alone.
template <>
struct Sample<cal_c1DArrayCal> {
    static cal_c1DArrayCal Full() { return cal_c1DArrayCal(1.5, 2.5, 3); }
    static cal_c1DArrayCal Before() { return cal_c1DArrayCal(9, 9, 9); }
};
template <>
struct Sample<cal_c2DArrayCal> {
    static cal_c2DArrayCal Full() { return cal_c2DArrayCal(1, 2, 3, 4, 5, 6); }
    static cal_c2DArrayCal Before() { return cal_c2DArrayCal(9, 9, 9, 9, 9, 9); }
};
template <>
struct Sample<pos_c1DPosition> {
    static pos_c1DPosition Full() { return pos_c1DPosition(1.5); }
    static pos_c1DPosition Before() { return pos_c1DPosition(9); }
};
template <>
struct Sample<pos_c2DPosition> {
    static pos_c2DPosition Full() { return pos_c2DPosition(1.5, 2.5); }
    static pos_c2DPosition Before() { return pos_c2DPosition(9, 9); }
};
// Before holds one member and Full two, so a read that keeps some members shows up as a different
// list even when its first member matches.
template <>
struct Sample<pos_c2DPositionList> {
    static pos_c2DPositionList Full() {
        pos_c2DPositionList list;
        list.AddAtTail(new pos_c2DPosition(1, 2));
        list.AddAtTail(new pos_c2DPosition(3, 4));
        return list;
    }
    static pos_c2DPositionList Before() {
        pos_c2DPositionList list;
        list.AddAtTail(new pos_c2DPosition(9, 9));
        return list;
    }
};
template <>
struct Sample<rnge_c1DRange> {
    static rnge_c1DRange Full() { return rnge_c1DRange(1.5, 4.25); }
    static rnge_c1DRange Before() { return rnge_c1DRange(-9, 9); }
};
template <>
struct Sample<rnge_c2DRange> {
    static rnge_c2DRange Full() { return rnge_c2DRange(1.0, 2.0, 3.0, 4.0, 0.5); }
    static rnge_c2DRange Before() { return rnge_c2DRange(-9.0, -9.0, 9.0, 9.0); }
};
// Full and Before differ in element type, count and values, so a read cut inside the data that
// left a mix of old and new would not serialize as Before.
template <>
struct Sample<parr_c1DNumberArray> {
    static parr_c1DNumberArray Full() {
        short const v[] = {1, -2, 300};
        return parr_c1DNumberArray(3, dtyp_cDataType(dtyp_sbin16), v);
    }
    static parr_c1DNumberArray Before() {
        double const v[] = {9};
        return parr_c1DNumberArray(1, dtyp_cDataType(dtyp_float64), v);
    }
};
template <>
struct Sample<parr_c2DNumberArray> {
    static parr_c2DNumberArray Full() {
        float const v[] = {1, 2.5f, -3, 4};
        return parr_c2DNumberArray(2, 2, dtyp_cDataType(dtyp_float32), v);
    }
    static parr_c2DNumberArray Before() {
        unsigned char const v[] = {9};
        return parr_c2DNumberArray(1, 1, dtyp_cDataType(dtyp_ubin8), v);
    }
};
// Both samples reuse the number-array samples and add calibrations that differ, so a cut in either
// the array part or the calibration part is caught.
template <>
struct Sample<darr_c1DArray> {
    static darr_c1DArray Full() { return darr_c1DArray(Sample<parr_c1DNumberArray>::Full(), cal_c1DArrayCal(4, 5, 6)); }
    static darr_c1DArray Before() { return darr_c1DArray(Sample<parr_c1DNumberArray>::Before(), cal_c1DArrayCal(-1, 1, 0)); }
};
template <>
struct Sample<darr_c2DArray> {
    static darr_c2DArray Full() {
        return darr_c2DArray(Sample<parr_c2DNumberArray>::Full(), cal_c2DArrayCal(1, 2, 0.5, 0.25, 1, 0));
    }
    static darr_c2DArray Before() {
        return darr_c2DArray(Sample<parr_c2DNumberArray>::Before(), cal_c2DArrayCal(7, 7, 1, 1, 0, 0));
    }
};

// A position list keeps the members it read before a failure: its target is
// not unchanged, only the read is false.
template <class T>
constexpr bool kKeepsPartialRead = std::is_same_v<T, pos_c2DPositionList>;

// Empty fixtures: typed tests need a class template to attach to.
template <class T>
class Truncation : public ::testing::Test {};
template <class T>
class TextTruncation : public ::testing::Test {};

using Streamable = ::testing::Types<cal_c1DArrayCal, cal_c2DArrayCal, pos_c1DPosition, pos_c2DPosition,
                                    pos_c2DPositionList, rnge_c1DRange, rnge_c2DRange, parr_c1DNumberArray,
                                    parr_c2DNumberArray, darr_c1DArray, darr_c2DArray>;
// The same but the position list, which travels in the binary form only.
using StreamableAsText = ::testing::Types<cal_c1DArrayCal, cal_c2DArrayCal, pos_c1DPosition, pos_c2DPosition,
                                          rnge_c1DRange, rnge_c2DRange, parr_c1DNumberArray, parr_c2DNumberArray,
                                          darr_c1DArray, darr_c2DArray>;
// Each typed test below runs once per type in the list, with TypeParam bound to it.
TYPED_TEST_SUITE(Truncation, Streamable);
TYPED_TEST_SUITE(TextTruncation, StreamableAsText);

}  // namespace

// For a sized and an unsized stream, every prefix of Full's binary form, from empty up to one byte
// short, must read false; a 20-byte stream gives 20 cut cases per mode.
TYPED_TEST(Truncation, EveryCutOffBinaryStreamFailsAndChangesNothing) {
    using T = TypeParam;
    Bytes const full = testkit::ToBinary(Sample<T>::Full());
    Bytes const before = testkit::ToBinary(Sample<T>::Before());
    // If both samples serialized alike, the unchanged-target check below would prove nothing.
    ASSERT_NE(full, before);
    for (bool unsized : {false, true}) {
        SCOPED_TRACE(unsized ? "unsized stream" : "sized stream");
        T whole = Sample<T>::Before();
        // The whole stream must first read into a Before target and serialize back unchanged, so a
        // failure below comes from the cut and not from the reader or the target.
        ASSERT_TRUE(testkit::FromBinary(full, whole, unsized));
        EXPECT_EQ(testkit::ToBinary(whole), full);
        // n never reaches full.size(): the whole stream is the success case checked above, and n =
        // 0 tests an empty stream.
        for (std::size_t n = 0; n < full.size(); ++n) {
            T target = Sample<T>::Before();
            EXPECT_FALSE(testkit::FromBinary(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n)), target,
                                             unsized))
                << n << " of " << full.size() << " bytes";
            // Skipped for the position list, whose target keeps the members read before the
            // failure.
            if (!kKeepsPartialRead<T>) {
                EXPECT_EQ(testkit::ToBinary(target), before) << n << " of " << full.size() << " bytes";
            }
        }
    }
}

// The ASCII form is cut at each length from empty up to just before the last closing brace; each
// cut must read false and leave the target's text as Before's.
TYPED_TEST(TextTruncation, EveryCutOffTextFailsAndChangesNothing) {
    using T = TypeParam;
    std::string const full = testkit::ToAscii(Sample<T>::Full());
    std::string const before = testkit::ToAscii(Sample<T>::Before());
    ASSERT_NE(full, before);
    T whole = Sample<T>::Before();
    ASSERT_TRUE(testkit::FromAscii(full, whole));
    EXPECT_EQ(testkit::ToAscii(whole), full);
    // Text after the last brace is not needed to read the object, so a prefix that still holds the
    // brace may read successfully; those prefixes are not tested.
    std::size_t const end = full.rfind('}');
    ASSERT_NE(end, std::string::npos);
    for (std::size_t n = 0; n < end; ++n) {
        T target = Sample<T>::Before();
        EXPECT_FALSE(testkit::FromAscii(full.substr(0, n), target)) << '"' << full.substr(0, n) << '"';
        EXPECT_EQ(testkit::ToAscii(target), before) << '"' << full.substr(0, n) << '"';
    }
}
