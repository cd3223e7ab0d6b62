/*
 * Exercises the two-dimensional range: a rectangle given by centre, size and angle, or by two
 * corners, with a coupled centre position whose coordinates ExpectRange checks against the range's
 * own. The tests cover the extreme points of rotated rectangles, containment with and without
 * tolerance, equality tolerances, set operations that give Null when an operand is rotated, and
 * the same Changing/Changed protocol and limits as the one-dimensional range. Stream tests use
 * testkit Items to write partial or mistyped objects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "DataStorage/DataStorage.h"
#include "geometry/testkit.h"

using testkit::eForm;
using testkit::Recorder;
using Log = std::vector<std::string>;
using std::numbers::pi;

namespace {

// Compares exactly, in the order centre X, centre Y, width X, width Y, angle, and checks that
// Center() holds the same point as the range.
void ExpectRange(rnge_c2DRange const& r, double cx, double cy, double wx, double wy, double angle) {
    EXPECT_EQ(r.CenterX(), cx);
    EXPECT_EQ(r.CenterY(), cy);
    EXPECT_EQ(r.SizeX(), wx);
    EXPECT_EQ(r.SizeY(), wy);
    EXPECT_EQ(r.Angle(), angle);
    EXPECT_EQ(r.Center().X(), cx);
    EXPECT_EQ(r.Center().Y(), cy);
}

}  // namespace

TEST(Range2D, ConstructionAndUnrotatedExtremes) {
    // Four values are two corners in any order: (4, 6) and (0, 2) give centre (2, 4), size 4 by 4,
    // angle 0.
    rnge_c2DRange const r(4, 6, 0, 2);
    ExpectRange(r, 2, 4, 4, 4, 0);
    EXPECT_EQ(r.Left(), 0.0);
    EXPECT_EQ(r.Right(), 4.0);
    EXPECT_EQ(r.Bottom(), 2.0);
    EXPECT_EQ(r.Top(), 6.0);
    // At angle 0 the points are taken as TopX on the left edge, RightY at the top, LeftY at the
    // bottom and BottomX on the right.
    EXPECT_EQ(r.TopX(), 0.0);
    EXPECT_EQ(r.RightY(), 6.0);
    EXPECT_EQ(r.LeftY(), 2.0);
    EXPECT_EQ(r.BottomX(), 4.0);
    EXPECT_EQ(r.StartX(), 0.0);
    EXPECT_EQ(r.EndY(), 6.0);
    EXPECT_TRUE(r.RangeX() == rnge_c1DRange(0, 4));
    EXPECT_TRUE(r.RangeY() == rnge_c1DRange(2, 6));
    // Offsets are differences of the lower edges: 0 - (-1) = 1 in X and 2 - (-1) = 3 in Y.
    EXPECT_EQ(r.OffsetX(rnge_c2DRange(-1, -1, 1, 1)), 1.0);
    EXPECT_EQ(r.OffsetY(rnge_c2DRange(-1, -1, 1, 1)), 3.0);

    // Five values are centre, size and angle, and a negative width is kept.
    ExpectRange(rnge_c2DRange(1, 2, -3, 4, 0.5), 1, 2, -3, 4, 0.5);
    // From an index range: widths are not made positive.
    ExpectRange(rnge_c2DRange(rnge_c2DIndexRange(1, 2, 3, 6), cal_c2DArrayCal(0, 10, 1, -1, 0, 0)), 2, 6, 2, -4, 0);

    EXPECT_TRUE(rnge_c2DRange::Null.IsNull());
    // A copy of Null has Null's values but is not the Null object.
    EXPECT_FALSE(rnge_c2DRange(rnge_c2DRange::Null).IsNull());
    ExpectRange(rnge_c2DRange::Null, 0, 0, 0, 0, 0);
}

TEST(Range2D, RotatedExtremes) {
    rnge_c2DRange const quarter(0, 0, 4, 2, pi / 2);
    // A quarter turn puts the half-width 2 along Y and the half-height 1 along -X.
    EXPECT_NEAR(quarter.Top(), 2.0, 1e-15);
    EXPECT_NEAR(quarter.Left(), -1.0, 1e-15);
    rnge_c2DRange const sixth(0, 0, 4, 2, pi / 6);
    // With a turn of pi/6, Right is 2cos(pi/6) + sin(pi/6) and Top is 2sin(pi/6) + cos(pi/6).
    EXPECT_NEAR(sixth.Right(), 2.2320508075688772, 1e-15);
    EXPECT_NEAR(sixth.Top(), 1.8660254037844386, 1e-15);

    // Between 0 and pi/2 the extremes are the rectangle's true corners.
    for (double a : {0.1, pi / 6, pi / 4, 1.3, pi / 2}) {
        rnge_c2DRange const r(1, -2, 4, 2, a);
        // Maps local half-extents (u, v) to world coordinates by rotating about the centre (1,
        // -2); for angles in (0, pi/2] the local corner (2, 1) is the top, (-2, 1) the left, and
        // so on.
        auto corner = [&](double u, double v) {
            return pos_c2DPosition(1 + u * std::cos(a) - v * std::sin(a), -2 + u * std::sin(a) + v * std::cos(a));
        };
        pos_c2DPosition const top = corner(2, 1), left = corner(-2, 1), bottom = corner(-2, -1), right = corner(2, -1);
        EXPECT_NEAR(r.TopX(), top.X(), 1e-12) << a;
        EXPECT_NEAR(r.Top(), top.Y(), 1e-12) << a;
        EXPECT_NEAR(r.Left(), left.X(), 1e-12) << a;
        EXPECT_NEAR(r.LeftY(), left.Y(), 1e-12) << a;
        EXPECT_NEAR(r.BottomX(), bottom.X(), 1e-12) << a;
        EXPECT_NEAR(r.Bottom(), bottom.Y(), 1e-12) << a;
        EXPECT_NEAR(r.Right(), right.X(), 1e-12) << a;
        EXPECT_NEAR(r.RightY(), right.Y(), 1e-12) << a;
        // Rotated containment has no tolerance: test a hair inside the corners.
        EXPECT_TRUE(r.Contains(rnge_c2DRange(1, -2, 4 - 1e-9, 2 - 1e-9, a))) << a;
        EXPECT_FALSE(r.Contains(rnge_c2DRange(1, -2, 4 + 1e-9, 2, a))) << a;
    }
}

TEST(Range2D, Containment) {
    // Unrotated, the point lies inside the half-width of 2; after a quarter turn the half-extent
    // along X is only 1.
    EXPECT_TRUE(rnge_c2DRange(0, 0, 4, 2, 0.0).Contains(1.9, 0));
    EXPECT_FALSE(rnge_c2DRange(0, 0, 4, 2, pi / 2).Contains(1.9, 0));
    EXPECT_TRUE(rnge_c2DRange(0, 0, 4, 2, pi / 2).Contains(pos_c2DPosition(0, 1.9)));
    rnge_c2DRange const box(0, 0, 10, 10);
    // Unrotated containment tolerates 5e-9 outside each edge but not 1e-4.
    EXPECT_TRUE(box.Contains(10.000000005, -0.000000005));
    EXPECT_FALSE(box.Contains(10.0001, 5));
    // A rotated inner range must fit entirely, so the one 10 long fails.
    EXPECT_TRUE(box.Contains(rnge_c2DRange(5, 5, 2, 2, 0.3)));
    EXPECT_FALSE(box.Contains(rnge_c2DRange(5, 5, 10, 2, 0.3)));
}

TEST(Range2D, EqualityAndSetOperations) {
    rnge_c2DRange const a(0, 0, 4, 2, 0.0);
    // The angle tolerance lies between 5e-7 and 1e-6.
    EXPECT_TRUE(a == rnge_c2DRange(0, 0, 4, 2, 5e-7));
    EXPECT_TRUE(a != rnge_c2DRange(0, 0, 4, 2, 1e-6));
    EXPECT_TRUE(a == rnge_c2DRange(0.000000003, 0, 4, 2, 0.0));
    EXPECT_TRUE(a != rnge_c2DRange(0, 0.000000003, 4, 2, 0.0));  // Y tolerance is 2e-9
    rnge_c2DRange const negative(0, 0, -4, 2, 0.0);
    EXPECT_TRUE(negative == rnge_c2DRange(negative));

    // Axis-aligned corner ranges intersect in their overlap, (2, 2) to (4, 4).
    rnge_c2DRange const both = rnge_c2DRange(0, 0, 4, 4) & rnge_c2DRange(2, 2, 6, 6);
    EXPECT_TRUE(both == rnge_c2DRange(2, 2, 4, 4));
    EXPECT_TRUE(rnge_c2DRange(0, 0, 4, 4).Intersects(rnge_c2DRange(2, 2, 6, 6)));
    // Sharing only a corner counts as intersecting, while a gap of 1 does not.
    EXPECT_TRUE(rnge_c2DRange(0, 0, 4, 4).Intersects(rnge_c2DRange(4, 4, 6, 6)));  // touching
    EXPECT_FALSE(rnge_c2DRange(0, 0, 4, 4).Intersects(rnge_c2DRange(5, 0, 6, 6)));
    // Touching at the origin is touching too, although the meeting point
    // has the values of Null.
    EXPECT_TRUE(rnge_c2DRange(-1, -1, 0, 0).Intersects(rnge_c2DRange(0, 0, 1, 1)));
    rnge_c2DRange const turned(4, 4, 4, 4, 0.1);
    // With a rotated operand the intersection is Null and Intersects reports false, whatever the
    // overlap.
    EXPECT_TRUE((rnge_c2DRange(0, 0, 4, 4) & turned) == rnge_c2DRange::Null);
    EXPECT_FALSE(rnge_c2DRange(0, 0, 4, 4).Intersects(turned));
    EXPECT_TRUE((rnge_c2DRange(0, 0, 1, 1) & rnge_c2DRange(2, 2, 3, 3)) == rnge_c2DRange::Null);

    // Unions of axis-aligned ranges and positions are bounding boxes; with a rotated range they
    // are Null.
    EXPECT_TRUE((rnge_c2DRange(0, 0, 2, 2) | rnge_c2DRange(3, 3, 4, 4)) == rnge_c2DRange(0, 0, 4, 4));
    EXPECT_TRUE((rnge_c2DRange(0, 0, 2, 2) | pos_c2DPosition(5, -1)) == rnge_c2DRange(0, -1, 5, 2));
    EXPECT_TRUE((pos_c2DPosition(5, -1) | rnge_c2DRange(0, 0, 2, 2)) == rnge_c2DRange(0, -1, 5, 2));
    EXPECT_TRUE((turned | rnge_c2DRange(0, 0, 2, 2)) == rnge_c2DRange::Null);
    EXPECT_TRUE((turned | pos_c2DPosition(9, 9)) == rnge_c2DRange::Null);
}

TEST(Range2D, ChangeProtocol) {
    rnge_c2DRange range(0, 0, 4, 2, 0.5);
    Recorder r;
    r.Listen(range.Center());
    r.Listen(range);
    // Setting the current angle sends nothing.
    range.SetAngle(0.5);
    EXPECT_TRUE(r.log.empty());
    range.SetAngle(0.25);  // the centre does not move: no centre messages
    EXPECT_EQ(r.log, (Log{"R2 ing (0,0,4,2,0.5)>(0,0,4,2,0.25)", "R2 ed (0,0,4,2,0.5)>(0,0,4,2,0.25)"}));

    r.log.clear();
    // Move shifts the centre first, so its messages come before the range's.
    range.Move(1, 2);
    EXPECT_EQ(r.log, (Log{"P2 ing (0,0)>(1,2)", "P2 ed (0,0)>(1,2)", "R2 ing (0,0,4,2,0.25)>(1,2,4,2,0.25)",
                          "R2 ed (0,0,4,2,0.25)>(1,2,4,2,0.25)"}));
    range.SetSize(6, 8);
    ExpectRange(range, 1, 2, 6, 8, 0.25);
    // Corners give centre (2, 1) and size 4 by 2.
    range.SetRange(0, 0, 4, 2);  // corners: the angle returns to 0
    ExpectRange(range, 2, 1, 4, 2, 0);

    r.log.clear();
    // The range is its centre's first receiver, so its own Changing and Changed messages each come
    // before the Recorder hears the centre.
    range.Center().SetPosition(5, 5);  // dragged from outside
    ExpectRange(range, 5, 5, 4, 2, 0);
    EXPECT_EQ(r.log, (Log{"R2 ing (2,1,4,2,0)>(5,5,4,2,0)", "P2 ing (2,1)>(5,5)", "R2 ed (2,1,4,2,0)>(5,5,4,2,0)",
                          "P2 ed (2,1)>(5,5)"}));

    rnge_c2DRange target;
    // Assignment into a default range carries the centre along.
    target = range;
    ExpectRange(target, 5, 5, 4, 2, 0);
}

TEST(Range2D, LimitsOnTheRangeAndOnTheCentre) {
    rnge_c2DRange range(0, 0, 2, 2, 0.0);
    Recorder clamp;  // the centre's X stays at or below 3
    clamp.Listen(range.Center());
    clamp.hook = [](unsigned long id, mesg_cSender&, mesg_sMessageData* data) {
        if (id != pos_2DPositionChanging) return;
        auto* c = static_cast<pos_s2DPositionChange*>(data);
        if (c->NewValue.X() > 3) {
            c->NewValue.SetPosition(3, c->NewValue.Y());
            c->Modified = true;
        }
    };
    // The clamp holds centre X at 3, and the range follows the clamped centre.
    range.SetCenter(10, 1);
    ExpectRange(range, 3, 1, 2, 2, 0);

    Recorder limit;  // the range's Y centre stays at or below 2
    limit.Listen(range);
    limit.hook = [](unsigned long id, mesg_cSender&, mesg_sMessageData* data) {
        if (id != rnge_2DRangeChanging) return;
        auto* c = static_cast<rnge_s2DRangeChange*>(data);
        c->Modified = c->NewValue.CenterY() > 2;
        if (c->Modified) c->NewValue.SetCenter(c->NewValue.CenterX(), 2);
    };
    // Dragging the centre to (0, 7) proposes a range centred at Y 7, which the limit holds at 2,
    // and the centre follows the range.
    range.Center().SetPosition(0, 7);
    ExpectRange(range, 0, 2, 2, 2, 0);
    // X 1 passes the centre clamp and Y 9 is held at 2.
    range.SetCenter(1, 9);
    ExpectRange(range, 1, 2, 2, 2, 0);
}

TEST(Range2D, ALimitThatRefusesMakesSetRangeThrow) {
    rnge_c2DRange range(0, 0, 2, 2);
    Recorder limit;
    limit.Listen(range);
    limit.hook = [](unsigned long id, mesg_cSender&, mesg_sMessageData* data) {
        // The hook marks every proposal modified without changing it, so none is accepted.
        if (id == rnge_2DRangeChanging) static_cast<rnge_s2DRangeChange*>(data)->Modified = true;
    };
    try {
        range.SetAngle(1.0);
        FAIL() << "no exception";
    } catch (expt_cUserException const& e) {
        EXPECT_STREQ(e.File(), "DataStorage/range2d");
        EXPECT_EQ(e.Line(), 391);
        EXPECT_EQ(e.Message(), "2D range limit incompatible with center limit.");
    }
    // Ten Changing messages are logged before the throw.
    EXPECT_EQ(limit.log.size(), 10u);
    // The angle stays 0 and the centre stays (1, 1).
    ExpectRange(range, 1, 1, 2, 2, 0);
    limit.hook = nullptr;
    // Receivers and centre are still linked, so a later change goes through.
    range.Move(1, 0);
    ExpectRange(range, 2, 1, 2, 2, 0);
}

class Range2DStream : public ::testing::TestWithParam<eForm> {};
INSTANTIATE_TEST_SUITE_P(Forms, Range2DStream, ::testing::Values(eForm::Binary, eForm::Ascii));

TEST_P(Range2DStream, RoundTripsAndMissingAtoms) {
    rnge_c2DRange back;
    ASSERT_TRUE(testkit::RoundTrip(GetParam(), rnge_c2DRange(0.1, -2, 3e-5, -4, pi / 3), back));
    ExpectRange(back, 0.1, -2, 3e-5, -4, pi / 3);

    testkit::Items const some(rnge_c2DRange::_ObjectType, {{rnge_AngleTag, rnge_AngleString, 1.5},
                                                           {0x0999, "Label", std::string("roi")},
                                                           {rnge_YwidthTag, rnge_YwidthString, 3}});
    // The integer width 3 is read as a width, the unknown atom is skipped, and missing atoms are
    // 0.
    ASSERT_TRUE(testkit::RoundTrip(GetParam(), some, back));
    ExpectRange(back, 0, 0, 0, 3, 1.5);

    testkit::Items const bad(rnge_c2DRange::_ObjectType, {{rnge_XcenterTag, rnge_XcenterString, std::string("mid")}});
    // A mistyped atom makes the read fail and leaves the range as it was.
    EXPECT_FALSE(testkit::RoundTrip(GetParam(), bad, back));
    ExpectRange(back, 0, 0, 0, 3, 1.5);
}
