// Series held in memory: the ring of tags, resizing, the search by tag and
// the ready array series over it.
#include "DataStorage/DataStorage.h"
#include "support/streams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Fixes the module name to "DataStorage/DataSeries", so each call states only the expected message
// and the line number the error reports.
template <class F>
void ExpectUserError(F&& f, std::string const& message, int line) {
    testkit::ExpectUserError(f, message, line, "DataStorage/DataSeries");
}

// The bookkeeping alone, with its slot formula in view.
struct cRing : dtsr_cMemorySeriesBase {
    using dtsr_cMemorySeriesBase::AbsIndex;
    using dtsr_cMemorySeriesBase::dtsr_cMemorySeriesBase;

    // Reads the tags by logical index, oldest first, so the vector shows the order a reader sees
    // and not the order of the slots.
    std::vector<long> Times() const {
        std::vector<long> times;
        for (int i = 0; i < NextWriteIndex(); ++i) {
            dtsr_cDataTag tag(0);
            GetTag(i, tag);
            times.push_back(tag.Time());
        }
        return times;
    }
    // Each time becomes the newest tag in turn; once the ring is full, each store drops the
    // oldest.
    void Store(std::vector<long> const& times) {
        for (long t : times) SetNewestTag(dtsr_cDataTag(t));
    }
};

// The elements are strings; the series is the ready memory array series.
using cStringSeries = dtsr_cArrayMemorySeries<std::string>;

// A single axis of `size` elements, so the series' Size() equals `size`.
dtsr_cDimensionArray OneAxis(int size) {
    dtsr_cDimensionArray dims(1);
    dims.Dimension(0) = dtsr_cDimension(size);
    return dims;
}

}  // namespace

TEST(MemorySeries, RingKeepsTheNewest) {
    cRing ring(3);
    ring.Store({1, 2, 3, 4, 5});
    EXPECT_EQ(ring.NextWriteIndex(), 3);
    EXPECT_EQ(ring.Times(), (std::vector<long>{3, 4, 5}));
    // Times 1 to 5 go to slots 0, 1, 2, 0, 1, so the oldest kept tag (3) sits in slot 2 and the
    // newest (5) in slot 1.
    EXPECT_EQ(ring.AbsIndex(0), 2);
    EXPECT_EQ(ring.AbsIndex(2), 1);
    EXPECT_EQ(ring.TagTypeID(), obty_DataTagType);
}

TEST(MemorySeries, SetSizeKeepsTheNewestInOrder) {
    struct Case {
        int size;
        std::vector<long> kept;
        std::vector<long> afterOneMore;
    };
    // Shrinking to 2 keeps only 4 and 5. Growing to 5 keeps all three and leaves room, so 6 drops
    // nothing. Size 0 holds nothing, and a store into it throws.
    Case const cases[] = {
        {2, {4, 5}, {5, 6}},
        {5, {3, 4, 5}, {3, 4, 5, 6}},
        {3, {3, 4, 5}, {4, 5, 6}},
        {0, {}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.size);
        cRing ring(3);
        ring.Store({1, 2, 3, 4, 5});
        ring.SetSize(c.size);
        EXPECT_EQ(ring.Size(), c.size);
        EXPECT_EQ(ring.Times(), c.kept);
        // After a resize the kept tags read back from slots 0 upward. Size 3 is left out because
        // the ring may keep its rotated slots.
        for (int i = 0; i < ring.NextWriteIndex() && c.size != 3; ++i) EXPECT_EQ(ring.AbsIndex(i), i);
        if (c.size == 0) {
            EXPECT_THROW(ring.SetNewestTag(dtsr_cDataTag(6)), arr_cSizeError);
        } else {
            ring.Store({6});
            EXPECT_EQ(ring.Times(), c.afterOneMore);
        }
    }
    cRing ring(3);
    // A negative size is an index error, both in SetSize and in the constructor.
    EXPECT_THROW(ring.SetSize(-1), arr_cIndexError);
    EXPECT_THROW(cRing(-1), arr_cIndexError);
}

TEST(MemorySeries, EmptyAndReset) {
    cStringSeries series(OneAxis(3));
    // Before the first append there is no tag class: no match, no sample tag and TagTypeID 0.
    EXPECT_EQ(series.DataIndex(dtsr_cDataTag(1), false), -1);
    EXPECT_FALSE(series.bHasData(0));
    EXPECT_FALSE(series.bHasData(-1));
    EXPECT_EQ(series.pSampleTag(), nullptr);
    EXPECT_EQ(series.TagTypeID(), 0u);

    for (long t = 1; t <= 3; ++t) series.Append(std::string(1, 'e').append(std::to_string(t)), dtsr_cDataTag(t));
    EXPECT_TRUE(series.bHasData(2));
    EXPECT_FALSE(series.bHasData(-1));
    // The reset empties the series but keeps the class of the first tag.
    series.ResetWriteIndex();
    EXPECT_EQ(series.NextWriteIndex(), 0);
    EXPECT_EQ(series.TagTypeID(), obty_DataTagType);  // the tag class stays
    // The sample tag is a new object owned by the caller, hence the unique_ptr.
    std::unique_ptr<dtsr_cDataTag> sample(series.pSampleTag());
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(sample->Time(), 1);
    series.Append("new", dtsr_cDataTag(9));
    EXPECT_EQ(series.Data(0), "new");
    series.GetTag(0, *sample);
    EXPECT_EQ(sample->Time(), 9);
}

TEST(MemorySeries, SearchByTag) {
    cStringSeries series(OneAxis(4));
    series.Append("a", dtsr_c2DPosition(1, 1, 10));
    series.Append("b", dtsr_c2DPosition(2, 2, 20));
    series.Append("c", dtsr_c2DPosition(2, 2, 30));
    series.Append("d", dtsr_c2DPosition(2, 2, 20));
    // With true, the time must match as well; of the two (2, 2, 20) tags the older one, index 1,
    // is returned.
    EXPECT_EQ(series.DataIndex(dtsr_c2DPosition(2, 2, 20), true), 1);  // the oldest match
    EXPECT_EQ(series.DataIndex(dtsr_c2DPosition(2, 2, 30), true), 2);
    // With false, the time is ignored, so any (2, 2) position matches and the oldest, index 1,
    // wins.
    EXPECT_EQ(series.DataIndex(dtsr_c2DPosition(2, 2, 99), false), 1);
    EXPECT_EQ(series.DataIndex(dtsr_c2DPosition(2, 2, 99), true), -1);
    EXPECT_EQ(series.DataIndex(dtsr_c2DPosition(3, 2, 20), false), -1);
    EXPECT_EQ(series.DataIndex(dtsr_cDataTag(20), false), -1);  // another class matches nothing

    std::string found;
    EXPECT_TRUE(series.GetData(dtsr_c2DPosition(2, 2, 30), found));
    EXPECT_EQ(found, "c");
    // A failed search leaves the output as it was.
    EXPECT_FALSE(series.GetData(dtsr_c2DPosition(9, 9, 30), found));
    EXPECT_EQ(found, "c");

    cStringSeries times(OneAxis(2));
    times.Append("x", dtsr_cDataTag(5));
    times.Append("y", dtsr_cDataTag(6));
    // A time tag has nothing but its time, so with the time ignored index 0 matches.
    EXPECT_EQ(times.DataIndex(dtsr_cDataTag(6), false), 0);  // every time tag matches
    EXPECT_EQ(times.DataIndex(dtsr_cDataTag(6), true), 1);
}

TEST(MemorySeries, WrongIndexOrTagClassChangesNothing) {
    cStringSeries series(OneAxis(2));
    dtsr_cDataTag time(0);
    // A bad index throws arr_cIndexError, whether the series is empty or the index is past the
    // newest or negative.
    EXPECT_THROW(series.GetTag(0, time), arr_cIndexError);
    series.Append("a", dtsr_cDataTag(5));
    EXPECT_THROW(series.GetTag(1, time), arr_cIndexError);
    EXPECT_THROW(series.GetTag(-1, time), arr_cIndexError);
    EXPECT_THROW(series.Data(1), arr_cIndexError);

    dtsr_c2DPosition place(1, 2, 3);
    // A tag of another class is a user error; neither the passed tag nor the series changes.
    ExpectUserError([&] { series.GetTag(0, place); }, "Invalid TagTypeID.", 470);
    EXPECT_EQ(place.Time(), 3);
    ExpectUserError([&] { series.Append("b", place); }, "Invalid TagTypeID.", 470);
    EXPECT_EQ(series.NextWriteIndex(), 1);
    EXPECT_EQ(series.TagTypeID(), obty_DataTagType);

    cStringSeries none(OneAxis(0));
    // A series of size 0 refuses every append with a size error.
    EXPECT_THROW(none.Append("a", time), arr_cSizeError);
    EXPECT_EQ(none.NextWriteIndex(), 0);
}

TEST(MemorySeries, CopiesOwnTheirTags) {
    cStringSeries series(OneAxis(2));
    series.Append("a", dtsr_c2DPosition(1, 1, 1));
    series.Append("b", dtsr_c2DPosition(2, 2, 2));
    // The copy keeps its own tags and data: the later append and reset on the source leave it with
    // two elements.
    cStringSeries copy(series);
    series.Append("c", dtsr_c2DPosition(3, 3, 3));
    series.ResetWriteIndex();
    ASSERT_EQ(copy.NextWriteIndex(), 2);
    dtsr_c2DPosition tag;
    copy.GetTag(1, tag);
    EXPECT_EQ(tag.X(), 2.0);
    EXPECT_EQ(copy.Data(0), "a");

    cStringSeries other(OneAxis(5));
    // Assignment takes the source's size (2 over 5), and the copy's later SetSize(1) leaves
    // `other` at 2. Self-assignment keeps the contents.
    other = copy;
    copy.SetSize(1);
    EXPECT_EQ(other.Size(), 2);
    other.GetTag(0, tag);
    EXPECT_EQ(tag.X(), 1.0);
    other = other;
    EXPECT_EQ(other.NextWriteIndex(), 2);
}

TEST(MemorySeries, ArraySeriesResizesItsDataWithItsTags) {
    cStringSeries series(OneAxis(3));
    for (long t = 1; t <= 5; ++t) series.Append(std::string(1, 'e').append(std::to_string(t)), dtsr_cDataTag(t));
    // Shrinking keeps the newest data with its tags (e4, e5), and the next append drops e4.
    series.SetSize(2);
    EXPECT_EQ(series.Data(0), "e4");
    EXPECT_EQ(series.Data(1), "e5");
    series.Append("e6", dtsr_cDataTag(6));
    EXPECT_EQ(series.Data(0), "e5");
    EXPECT_EQ(series.Data(1), "e6");
    // Growing to 4 keeps e5 and e6 and adds room, so e7 lands at index 2 and nothing is dropped.
    series.SetSize(4);
    series.Append("e7", dtsr_cDataTag(7));
    EXPECT_EQ(series.NextWriteIndex(), 3);
    EXPECT_EQ(series.Data(2), "e7");
    dtsr_cDataTag tag(0);
    series.GetTag(2, tag);
    EXPECT_EQ(tag.Time(), 7);
}

// 2 × 3 = 6 elements. Axis 0 varies fastest, so indices 0 to 3 sit at {0,2}, {1,2}, {0,1} and
// {1,1}.
TEST(MemorySeries, GridCoordinates) {
    dtsr_cDimensionArray dims(2);
    dims.Dimension(0) = dtsr_cDimension(2, cal_c1DArrayCal(100.0, 10.0, 0));
    dims.Dimension(1) = dtsr_cDimension(3, cal_c1DArrayCal(0.0, 1.0, 0), "", "", true);
    cStringSeries series(dims);
    EXPECT_EQ(series.Size(), 6);
    series.Append("a", dtsr_cDataTag(1));
    series.Append("b", dtsr_cDataTag(2));
    series.Append("c", dtsr_cDataTag(3));
    arr_cC_Array<int> const next = series.NextWriteIndexPosition();
    EXPECT_EQ(next.Data()[0], 1);
    EXPECT_EQ(next.Data()[1], 1);  // the reversed axis counts down: 2, 1, 0
    // Index {1,1} calibrates to 100 + 10·1 = 110 on axis 0 and 0 + 1·1 = 1.0 on axis 1.
    arr_cC_Array<double> const at = series.NextWritePosition();
    EXPECT_EQ(at.Data()[0], 110.0);
    EXPECT_EQ(at.Data()[1], 1.0);

    int const first[] = {0, 2};
    EXPECT_TRUE(series.bHasData(arr_cC_Array<int>(2, first)));
    int const later[] = {0, 0};
    // {0,0} is element 4, not yet written.
    EXPECT_FALSE(series.bHasData(arr_cC_Array<int>(2, later)));
    dtsr_cDataTag tag(0);
    int const second[] = {1, 2};
    series.GetTag(arr_cC_Array<int>(2, second), tag);
    EXPECT_EQ(tag.Time(), 2);
    double const place[] = {110.0, 2.0};
    // The calibrated place (110, 2.0) maps back to index {1,2}, the second element, time 2.
    series.GetTag(arr_cC_Array<double>(2, place), tag);
    EXPECT_EQ(tag.Time(), 2);
}
