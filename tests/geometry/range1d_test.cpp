/*
 * Exercises the one-dimensional range: construction from bounds or from an index range with a
 * calibration, the centre position each range owns and stays coupled to, and the Changing/Changed
 * protocol through which receivers act as limits. A testkit Recorder listens to the range, its
 * centre or both, logging each message as text before its optional hook may rewrite the proposal,
 * so every expected log lists proposals in the order receivers saw them. Later tests cover
 * tolerant containment and equality, set operations, and stream round trips in binary and ASCII
 * form.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "DataStorage/DataStorage.h"
#include "geometry/testkit.h"

using testkit::eForm;
using testkit::Recorder;
using Log = std::vector<std::string>;

namespace {

// Compares exactly, with the centre taken as the mean of the two bounds, so callers pass the
// bounds in the order the range stores them: (5, 2) is checked as 2, 5.
void ExpectRange(rnge_c1DRange const& r, double start, double end) {
    EXPECT_EQ(r.StartX(), start);
    EXPECT_EQ(r.EndX(), end);
    EXPECT_EQ(r.CenterX(), (start + end) / 2);
}

// A receiver of the range's Changing message that plays a limit.
void OnRangeChanging(Recorder& r, std::function<void(rnge_s1DRangeChange&)> f) {
    // Replaces any earlier hook; only Changing messages reach f, while Changed messages are still
    // logged by the Recorder itself.
    r.hook = [f](unsigned long id, mesg_cSender&, mesg_sMessageData* data) {
        if (id == rnge_1DRangeChanging) f(*static_cast<rnge_s1DRangeChange*>(data));
    };
}

}  // namespace

TEST(Range1D, Construction) {
    // Plain bounds are put in order, so (5, 2) becomes 2..5.
    ExpectRange(rnge_c1DRange(5, 2), 2, 5);
    // From an index range: not reordered, so a negative delta gives start > end.
    rnge_c1DRange const down(rnge_c1DIndexRange(2, 5), cal_c1DArrayCal(0.0, -1.0, 0));
    // With offset 0 and step -1, index 2 maps to -2 and index 5 to -5, and the centre is their
    // mean, -3.5.
    EXPECT_EQ(down.StartX(), -2.0);
    EXPECT_EQ(down.EndX(), -5.0);
    EXPECT_EQ(down.CenterX(), -3.5);
    // A copy compares equal even when start lies above end.
    EXPECT_TRUE(down == rnge_c1DRange(down));
    // Index i maps to 10 + (i - 4) * 0.5, so indices 0 and 4 give 8 and 10.
    ExpectRange(rnge_c1DRange(rnge_c1DIndexRange(0, 4), cal_c1DArrayCal(10, 0.5, 4)), 8, 10);

    // A NaN bound keeps its place (it compares with nothing), so reading a
    // range back from its written form gives the same range, not a swapped one.
    for (auto const& [a, b] : {std::pair{std::nan(""), 0.0}, std::pair{0.0, std::nan("")}}) {
        rnge_c1DRange const r(a, b);
        EXPECT_EQ(std::isnan(r.StartX()), std::isnan(a));
        EXPECT_EQ(std::isnan(r.EndX()), std::isnan(b));
    }

    EXPECT_TRUE(rnge_c1DRange::Null.IsNull());
    // A default-constructed range is not the Null object, whatever its values.
    EXPECT_FALSE(rnge_c1DRange().IsNull());
    EXPECT_EQ(rnge_c1DRange::Null.CenterX(), 0.0);
}

TEST(Range1D, CopiesOwnACoupledCentreAndNoReceivers) {
    rnge_c1DRange original(2, 6);
    Recorder r;
    r.Listen(original);
    // The copy gets a centre of its own, coupled only to the copy, and takes none of the
    // original's receivers.
    rnge_c1DRange copy(original);
    EXPECT_EQ(copy.NumReceivers(), 0);
    // Moving the copy's centre to 10 keeps its width of 4, giving 8..12, while the original and
    // its receiver are untouched.
    copy.Center().SetX(10);
    ExpectRange(copy, 8, 12);
    ExpectRange(original, 2, 6);
    EXPECT_TRUE(r.log.empty());

    // Assignment runs the original's change protocol; r listens only to the range, so no centre
    // messages appear in its log.
    original = copy;
    ExpectRange(original, 8, 12);
    EXPECT_EQ(r.log, (Log{"R1 ing (2,6)>(8,12)", "R1 ed (2,6)>(8,12)"}));
    // Assigning a range to itself changes nothing, so no further message is sent.
    original = original;
    EXPECT_EQ(r.log.size(), 2u);
}

TEST(Range1D, ASignedZeroIsANewValueForBothRangeKinds) {
    rnge_c1DRange one(0.0, 1.0);
    // -0.0 equals 0.0 under ==, yet the new sign must be stored, so the no-change shortcut has to
    // tell the two zeros apart.
    one = rnge_c1DRange(-0.0, 1.0);
    EXPECT_TRUE(std::signbit(one.StartX()));
    rnge_c2DRange two(1, 1, 2, 2, 0.0);
    two = rnge_c2DRange(1, 1, 2, 2, -0.0);
    EXPECT_TRUE(std::signbit(two.Angle()));
}

TEST(Range1D, SetRangeMovesTheCentreFirstAndTheRangeIgnoresIt) {
    rnge_c1DRange range(2, 6);
    Recorder r;
    r.Listen(range.Center());
    r.Listen(range);
    // The centre moves from 4 to 5 before the range messages go out; the range ignores its own
    // centre's messages meanwhile, otherwise it would shift itself a second time.
    range.SetRange(0, 10);
    EXPECT_EQ(r.log, (Log{"P1 ing 4>5", "P1 ed 4>5", "R1 ing (2,6)>(0,10)", "R1 ed (2,6)>(0,10)"}));
    ExpectRange(range, 0, 10);

    r.log.clear();
    // Repeating the current bounds sends nothing.
    range.SetRange(0, 10);
    EXPECT_TRUE(r.log.empty());
    // Unordered arguments differ from the fields: the protocol runs, the
    // centre stays.
    range.SetRange(10, 0);
    // Once ordered, (10, 0) is the same range, so the centre stays at 5 and sends nothing.
    EXPECT_EQ(r.log, (Log{"R1 ing (0,10)>(0,10)", "R1 ed (0,10)>(0,10)"}));

    r.log.clear();
    // SetCenter(1) goes through the centre, which shifts the width-10 range to -4..6; SetSizeX(2)
    // then keeps centre 1 and gives 0..2 with no centre messages.
    range.SetCenter(1);
    range.SetSizeX(2);
    EXPECT_EQ(r.log, (Log{"P1 ing 5>1", "P1 ed 5>1", "R1 ing (0,10)>(-4,6)", "R1 ed (0,10)>(-4,6)",
                          "R1 ing (-4,6)>(0,2)", "R1 ed (-4,6)>(0,2)"}));
    ExpectRange(range, 0, 2);
}

TEST(Range1D, ALimitThatAltersTheProposalAndThenAcceptsIt) {
    rnge_c1DRange range(2, 6);
    Recorder limit;  // at most 4 wide
    limit.Listen(range.Center());
    limit.Listen(range);
    OnRangeChanging(limit, [](rnge_s1DRangeChange& c) {
        // For the proposal (0, 10) the width 10 exceeds 4, so it is cut to 4 about its centre 5,
        // giving 3..7; the altered proposal is sent again and accepted unchanged.
        c.Modified = c.NewValue.SizeX() > 4;
        if (c.Modified) c.NewValue.SetSizeX(4);
    });
    range.SetRange(0, 10);
    // The log shows each proposal as it reached the limit.
    EXPECT_EQ(limit.log, (Log{"P1 ing 4>5", "P1 ed 4>5", "R1 ing (2,6)>(0,10)", "R1 ing (2,6)>(3,7)",
                              "R1 ed (2,6)>(3,7)"}));
    ExpectRange(range, 3, 7);
}

TEST(Range1D, ALimitThatRefusesMakesSetRangeThrowAfterTenAttempts) {
    rnge_c1DRange range(2, 6);
    Recorder limit;
    limit.Listen(range);
    int attempts = 0;
    // The hook always marks the proposal modified, so no proposal is ever accepted.
    OnRangeChanging(limit, [&](rnge_s1DRangeChange& c) {
        ++attempts;
        c.NewValue.SetCenter(c.NewValue.CenterX() + 1);
        c.Modified = true;
    });
    try {
        range.SetRange(0, 10);
        FAIL() << "no exception";
    } catch (expt_cUserException const& e) {
        EXPECT_STREQ(e.File(), "DataStorage/range1d");
        EXPECT_EQ(e.Line(), 274);
        EXPECT_EQ(e.Message(), "1D range limit incompatible with center limit.");
    }
    EXPECT_EQ(attempts, 10);
    EXPECT_EQ(range.StartX(), 2.0);
    EXPECT_EQ(range.EndX(), 6.0);
    // The centre keeps the value of the last attempt (each attempt moved the
    // proposal on by 1).
    EXPECT_EQ(range.CenterX(), 14.0);

    // Everything is still connected: a limit that gives way lets it through,
    // and the centre still drives the range.
    limit.hook = nullptr;
    // With the hook cleared, the same call succeeds.
    range.SetRange(0, 10);
    ExpectRange(range, 0, 10);
    range.Center().SetX(6);
    // Centre 6 with width 10 gives 1..11.
    ExpectRange(range, 1, 11);
}

TEST(Range1D, ACentreLimitReCentresTheProposal) {
    rnge_c1DRange range(0, 2);
    Recorder clamp;  // the centre stays at or below 4
    clamp.Listen(range.Center());
    clamp.hook = [](unsigned long id, mesg_cSender&, mesg_sMessageData* data) {
        if (id != pos_1DPositionChanging) return;
        auto* c = static_cast<pos_s1DPositionChange*>(data);
        // SetRange(6, 10) proposes centre 8; the clamp returns 4, and the range is re-centred
        // there with width 4, giving 2..6.
        if (c->NewValue.X() > 4) {
            c->NewValue.SetX(4);
            c->Modified = true;
        }
    };
    Recorder r;
    r.Listen(range);
    range.SetRange(6, 10);
    ExpectRange(range, 2, 6);
    EXPECT_EQ(clamp.log, (Log{"P1 ing 1>8", "P1 ed 1>4"}));
    // The range's receivers see only the proposal that the re-centred centre allowed.
    EXPECT_EQ(r.log, (Log{"R1 ing (0,2)>(2,6)", "R1 ed (0,2)>(2,6)"}));
}

TEST(Range1D, ACentreDraggedFromOutsideShiftsTheRange) {
    rnge_c1DRange range(2, 6);
    Recorder r;
    r.Listen(range.Center());
    r.Listen(range);
    // The centre moves to 7 and the width of 4 is kept, giving 5..9.
    range.Center().SetX(7);
    ExpectRange(range, 5, 9);
    // The range hears its centre first and speaks before the later receivers.
    EXPECT_EQ(r.log, (Log{"R1 ing (2,6)>(5,9)", "P1 ing 4>7", "R1 ed (2,6)>(5,9)", "P1 ed 4>7"}));
}

TEST(Range1D, ARangeLimitHoldsBackADraggedCentre) {
    rnge_c1DRange range(2, 6);
    Recorder limit;  // the end stays at or below 8
    limit.Listen(range);
    OnRangeChanging(limit, [](rnge_s1DRangeChange& c) {
        // The drag to 10 proposes (8, 12); the limit replaces it with (4, 8), and the centre is
        // set back to that range's midpoint, 6.
        if (c.NewValue.EndX() > 8) {
            c.NewValue.SetRange(4, 8);
            c.Modified = true;
        }
    });
    range.Center().SetX(10);
    ExpectRange(range, 4, 8);
    EXPECT_EQ(range.Center().X(), 6.0);
    EXPECT_EQ(limit.log, (Log{"R1 ing (2,6)>(8,12)", "R1 ed (2,6)>(4,8)"}));
}

TEST(Range1D, AThrowingReceiverLeavesTheRangeAndItsLinksIntact) {
    rnge_c1DRange range(2, 6);
    Recorder thrower;
    thrower.Listen(range);
    thrower.hook = [](unsigned long id, mesg_cSender&, mesg_sMessageData*) {
        if (id == rnge_1DRangeChanging) throw std::runtime_error("no");
    };
    // The range's Changing message throws after the centre has already taken the proposal's
    // midpoint, 15, while the bounds keep 2..6.
    EXPECT_THROW(range.SetRange(10, 20), std::runtime_error);
    EXPECT_EQ(range.StartX(), 2.0);
    EXPECT_EQ(range.EndX(), 6.0);
    EXPECT_EQ(range.CenterX(), 15.0);  // the centre had been assigned already
    // A drag of the centre reaches the same thrower through the range and throws again.
    EXPECT_THROW(range.Center().SetX(0), std::runtime_error);
    EXPECT_EQ(range.StartX(), 2.0);

    thrower.hook = nullptr;
    range.Center().SetX(0);  // the range is listening again (not left "setting")
    // The range still follows its centre: moving it from 15 to 0 shifts both bounds by -15.
    EXPECT_EQ(range.StartX(), 2.0 - 15.0);
    // Each side still has one receiver, so the throw removed no link.
    EXPECT_EQ(range.NumReceivers(), 1);
    EXPECT_EQ(range.Center().NumReceivers(), 1);
}

TEST(Range1D, NonFiniteValuesDoNotLoop) {
    rnge_c1DRange range(2, 6);
    // A NaN bound or an infinite width must not keep the protocol retrying; the centre of
    // -inf..inf is NaN.
    range.SetRange(std::nan(""), 1);
    EXPECT_TRUE(std::isnan(range.CenterX()));
    range.SetRange(-INFINITY, INFINITY);
    EXPECT_TRUE(std::isnan(range.CenterX()));
    // Finite bounds set afterwards work normally.
    range.SetRange(2, 6);
    ExpectRange(range, 2, 6);

    rnge_c2DRange plane;
    plane.SetCenter(std::nan(""), 0);
    plane.SetRange(-INFINITY, 0, INFINITY, 1);
    plane.SetCenter(1, 2);
    EXPECT_EQ(plane.Center().X(), 1.0);
}

TEST(Range1D, IgnoresForeignMessagesFromItsCentre) {
    rnge_c1DRange range(2, 6);
    // A centre message without change data, and position messages from any other sender, leave the
    // range as it is.
    range.Center().SendMessage(pos_1DPositionChanged, nullptr);
    pos_c1DPosition other(1);
    other.AddReceiver(range, 0xFFFF);  // not its centre
    other.SetX(5);
    ExpectRange(range, 2, 6);
}

TEST(Range1D, ContainmentEqualityAndSetOperations) {
    rnge_c1DRange const r(0, 10);
    // Containment allows about 1e-9 beyond each bound but rejects 1e-7 and 0.1.
    EXPECT_TRUE(r.Contains(10.000000001));
    EXPECT_TRUE(r.Contains(-0.000000001));
    EXPECT_FALSE(r.Contains(10.1));
    EXPECT_FALSE(r.Contains(-1e-7));
    EXPECT_TRUE(r.Contains(pos_c1DPosition(5)));
    EXPECT_TRUE(r.Contains(rnge_c1DRange(0, 10)));
    EXPECT_FALSE(r.Contains(rnge_c1DRange(5, 11)));
    EXPECT_TRUE(r.Intersects(rnge_c1DRange(5, 11)));
    EXPECT_TRUE(rnge_c1DRange(4, 5).Intersects(r));
    EXPECT_FALSE(r.Intersects(rnge_c1DRange(11, 12)));

    // Bounds within 5e-9 compare equal, 2e-8 does not; a zero-width range still differs from one
    // of width 1e-300.
    EXPECT_TRUE(r == rnge_c1DRange(0.000000005, 10));
    EXPECT_TRUE(r != rnge_c1DRange(0.00000002, 10));
    EXPECT_FALSE(rnge_c1DRange(0, 0) == rnge_c1DRange(0, 1e-300));
    EXPECT_TRUE(rnge_c1DRange(0, 0) == rnge_c1DRange(0, 0));

    ExpectRange(rnge_c1DRange(0, 5) & rnge_c1DRange(3, 8), 3, 5);
    rnge_c1DRange const empty = rnge_c1DRange(0, 2) & rnge_c1DRange(3, 8);
    // Disjoint ranges intersect to a range equal to Null that is not the Null object itself.
    EXPECT_TRUE(empty == rnge_c1DRange::Null);
    EXPECT_FALSE(empty.IsNull());
    // Ranges sharing only the point 2 intersect in the zero-width range 2..2.
    ExpectRange(rnge_c1DRange(0, 2) & rnge_c1DRange(2, 8), 2, 2);
    ExpectRange(rnge_c1DRange(0, 5) | rnge_c1DRange(3, 8), 0, 8);
    // A union with a position stretches the range to reach it, from either side of the operator.
    ExpectRange(rnge_c1DRange(0, 5) | pos_c1DPosition(7), 0, 7);
    ExpectRange(pos_c1DPosition(-1) | rnge_c1DRange(0, 5), -1, 5);
    // OffsetX is the difference of the start values, 3 - 1 = 2.
    EXPECT_EQ(rnge_c1DRange(3, 8).OffsetX(rnge_c1DRange(1, 4)), 2.0);
    EXPECT_EQ(rnge_c1DRange(3, 8).SizeX(), 5.0);
}

// Each stream test runs once in binary and once in ASCII form.
class Range1DStream : public ::testing::TestWithParam<eForm> {};
INSTANTIATE_TEST_SUITE_P(Forms, Range1DStream, ::testing::Values(eForm::Binary, eForm::Ascii));

TEST_P(Range1DStream, RoundTripsThroughTheLimits) {
    rnge_c1DRange back(1, 2);
    Recorder r;
    r.Listen(back);
    ASSERT_TRUE(testkit::RoundTrip(GetParam(), rnge_c1DRange(-0.1, 1e10), back));
    EXPECT_EQ(back.StartX(), -0.1);
    EXPECT_EQ(back.EndX(), 1e10);
    // Reading replaces the range through SetRange, so its receiver logs one Changing and one
    // Changed message.
    EXPECT_EQ(r.log.size(), 2u);
}

TEST_P(Range1DStream, MissingUnknownAndBadAtoms) {
    rnge_c1DRange range(1, 2);
    // The unknown atom is skipped and the missing minimum defaults to 0, giving 0..7.
    testkit::Items const onlyMax(rnge_c1DRange::_ObjectType,
                                 {{0x0999, "Colour", std::string("red")}, {rnge_XmaxTag, rnge_XmaxString, 7.0}});
    ASSERT_TRUE(testkit::RoundTrip(GetParam(), onlyMax, range));
    ExpectRange(range, 0, 7);

    testkit::Items const bad(rnge_c1DRange::_ObjectType,
                             {{rnge_XminTag, rnge_XminString, 3.0}, {rnge_XmaxTag, rnge_XmaxString, std::string("far")}});
    // A maximum of the wrong type makes the read fail, and the range keeps 0..7; so does an object
    // of another type.
    EXPECT_FALSE(testkit::RoundTrip(GetParam(), bad, range));
    ExpectRange(range, 0, 7);
    EXPECT_FALSE(testkit::RoundTrip(GetParam(), pos_c1DPosition(3), range));
    ExpectRange(range, 0, 7);
}
