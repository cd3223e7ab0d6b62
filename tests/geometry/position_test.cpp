/*
 * Checks the change protocol of 1D and 2D positions through testkit's Recorder, which logs each
 * message as text and can run a hook. A set first sends a changing message. A receiver may rewrite
 * that proposal, marking it Modified; the position then applies the resulting value and sends
 * changed. An equal value sends nothing. Copies start with no receivers, assignment goes through
 * the same protocol, and a receiver that throws on changing leaves the value as it was. The stream
 * tests run each round trip in both binary and ASCII form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "DataStorage/DataStorage.h"
#include "geometry/testkit.h"

using testkit::eForm;
using testkit::Recorder;
using Log = std::vector<std::string>;

TEST(Position1D, SetXSendsChangingThenChangedOnlyForANewValue) {
    pos_c1DPosition p(2.0);
    Recorder r;
    r.Listen(p);
    p.SetX(2.0);
    EXPECT_TRUE(r.log.empty());
    p.SetX(3.0);
    EXPECT_EQ(r.log, (Log{"P1 ing 2>3", "P1 ed 2>3"}));
    EXPECT_EQ(p.X(), 3.0);
}

TEST(Position1D, ALimitRewritesTheProposal) {
    pos_c1DPosition p(1.0);
    Recorder limit;
    limit.Listen(p);
    // This receiver rewrites any proposal to 5. The receiver named after is added later and
    // already logs 1>5 in the changing message.
    limit.hook = [](unsigned long id, mesg_cSender&, mesg_sMessageData* data) {
        if (id != pos_1DPositionChanging) return;
        auto* c = static_cast<pos_s1DPositionChange*>(data);
        c->NewValue.SetX(5.0);
        c->Modified = true;
    };
    Recorder after;
    after.Listen(p);
    p.SetX(7.0);
    EXPECT_EQ(p.X(), 5.0);
    EXPECT_EQ(after.log, (Log{"P1 ing 1>5", "P1 ed 1>5"}));
}

TEST(Position1D, AnAlterationWithoutModifiedIsIgnored) {
    pos_c1DPosition p(1.0);
    Recorder r;
    r.Listen(p);
    // NewValue is altered without setting Modified, so the position takes the original proposal 7.
    r.hook = [](unsigned long id, mesg_cSender&, mesg_sMessageData* data) {
        if (id == pos_1DPositionChanging) static_cast<pos_s1DPositionChange*>(data)->NewValue.SetX(5.0);
    };
    p.SetX(7.0);
    EXPECT_EQ(p.X(), 7.0);
}

TEST(Position1D, AssignmentAndCopyKeepReceiversApart) {
    pos_c1DPosition target(1.0);
    Recorder r;
    r.Listen(target);
    // Self-assignment and assigning an equal value send nothing; only a new value sends the
    // changing and changed pair.
    target = target;
    target = pos_c1DPosition(1.0);
    EXPECT_TRUE(r.log.empty());
    target = pos_c1DPosition(4.0);
    EXPECT_EQ(r.log, (Log{"P1 ing 1>4", "P1 ed 1>4"}));
    EXPECT_EQ(target.NumReceivers(), 1);

    // Copy construction takes the value but none of the receivers.
    pos_c1DPosition const copy(target);
    EXPECT_EQ(copy.X(), 4.0);
    EXPECT_EQ(copy.NumReceivers(), 0);

    EXPECT_EQ((pos_c1DPosition(5) - pos_c1DPosition(2)).X(), 3.0);
    EXPECT_EQ((pos_c1DPosition(5) + pos_c1DPosition(2)).X(), 7.0);
    EXPECT_TRUE(pos_c1DPosition::Null.IsNull());
    EXPECT_FALSE(pos_c1DPosition(0.0).IsNull());
}

TEST(Position1D, AThrowingReceiverLeavesValueAndLinksIntact) {
    pos_c1DPosition p(1.0);
    Recorder thrower;
    thrower.Listen(p);
    thrower.hook = [](unsigned long id, mesg_cSender&, mesg_sMessageData*) {
        if (id == pos_1DPositionChanging) throw std::runtime_error("no");
    };
    EXPECT_THROW(p.SetX(2.0), std::runtime_error);
    EXPECT_EQ(p.X(), 1.0);
    thrower.hook = nullptr;
    p.SetX(2.0);
    EXPECT_EQ(p.X(), 2.0);
    // Three entries: the changing message that threw, then the changing and changed of the second
    // attempt. The receiver also stays linked after throwing.
    EXPECT_EQ(thrower.log.size(), 3u);
    EXPECT_EQ(p.NumReceivers(), 1);
}

TEST(Position2D, ProtocolMoveAndAssignment) {
    pos_c2DPosition p(3.0, 4.0);
    Recorder r;
    r.Listen(p);
    p.SetPosition(3.0, 4.0);
    EXPECT_TRUE(r.log.empty());
    p.SetPosition(3.0, 5.0);
    // Move adds an offset, so (3,5) becomes (4,3). The following assignment of (4,3) is then equal
    // and sends nothing.
    p.Move(1.0, -2.0);
    p = pos_c2DPosition(4.0, 3.0);
    p = pos_c2DPosition(0.0, 0.0);
    EXPECT_EQ(r.log, (Log{"P2 ing (3,4)>(3,5)", "P2 ed (3,4)>(3,5)", "P2 ing (3,5)>(4,3)", "P2 ed (3,5)>(4,3)",
                          "P2 ing (4,3)>(0,0)", "P2 ed (4,3)>(0,0)"}));
    EXPECT_EQ(pos_c2DPosition(p).NumReceivers(), 0);
    EXPECT_TRUE(pos_c2DPosition::Null.IsNull());
    EXPECT_FALSE(pos_c2DPosition(0, 0).IsNull());
    EXPECT_TRUE(pos_c2DPosition(1, 2) + pos_c2DPosition(3, 4) == pos_c2DPosition(4, 6));
    EXPECT_TRUE(pos_c2DPosition(1, 2) - pos_c2DPosition(3, 4) == pos_c2DPosition(-2, -2));
    EXPECT_TRUE(pos_c2DPosition(1, 2) != pos_c2DPosition(1, 3));
}

TEST(Position2D, ASignedZeroIsANewValue) {
    // -0.0 == +0.0, yet a copy or a set that kept +0.0 would lose the sign.
    pos_c2DPosition p;
    Recorder r;
    r.Listen(p);
    // Only Y differs from the default, and only by sign, yet the assignment sends the pair and
    // keeps the sign.
    p = pos_c2DPosition(0.0, -0.0);
    EXPECT_FALSE(std::signbit(p.X()));
    EXPECT_TRUE(std::signbit(p.Y()));
    EXPECT_EQ(r.log.size(), 2u);
    p.SetPosition(0.0, -0.0);  // the same bits: nothing happens
    EXPECT_EQ(r.log.size(), 2u);
    pos_c1DPosition q(0.0);
    q.SetX(-0.0);
    EXPECT_TRUE(std::signbit(q.X()));
}

TEST(Position2D, ALimitClampsBothCoordinates) {
    pos_c2DPosition p;
    Recorder limit;
    limit.Listen(p);
    limit.hook = [](unsigned long id, mesg_cSender&, mesg_sMessageData* data) {
        if (id != pos_2DPositionChanging) return;
        auto* c = static_cast<pos_s2DPositionChange*>(data);
        c->NewValue.SetPosition(std::min(c->NewValue.X(), 1.0), std::min(c->NewValue.Y(), 1.0));
        c->Modified = true;
    };
    // Only X is above 1, so (5,0.5) is clamped to (1,0.5), and the changed message carries the
    // clamped value.
    p.SetPosition(5.0, 0.5);
    EXPECT_EQ(p.X(), 1.0);
    EXPECT_EQ(p.Y(), 0.5);
    EXPECT_EQ(limit.log.back(), "P2 ed (0,0)>(1,0.5)");
}

TEST(Position2D, DistanceAndAngle) {
    pos_c2DPosition const o;
    EXPECT_EQ(pos_Distance(o, pos_c2DPosition(3, 4)), 5.0);
    // The angle runs from the first point to the second in radians; from (1,1) to (0,0) it is
    // -3pi/4. Equal points give 0, and so does the subnormal offset of 1e-310.
    EXPECT_DOUBLE_EQ(pos_Angle(o, pos_c2DPosition(0, 1)), std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(pos_Angle(o, pos_c2DPosition(-1, 0)), std::numbers::pi);
    EXPECT_DOUBLE_EQ(pos_Angle(o, pos_c2DPosition(1, 0)), 0.0);
    EXPECT_DOUBLE_EQ(pos_Angle(pos_c2DPosition(1, 1), pos_c2DPosition(0, 0)), -3 * std::numbers::pi / 4);
    EXPECT_EQ(pos_Angle(pos_c2DPosition(2, 3), pos_c2DPosition(2, 3)), 0.0);
    EXPECT_EQ(pos_Angle(o, pos_c2DPosition(1e-310, -1e-310)), 0.0);
}

class PositionStream : public ::testing::TestWithParam<eForm> {};
// Runs each stream test once in binary form and once in ASCII form.
INSTANTIATE_TEST_SUITE_P(Forms, PositionStream, ::testing::Values(eForm::Binary, eForm::Ascii));

TEST_P(PositionStream, RoundTripsThroughTheProtocol) {
    pos_c1DPosition const one(-0.1);
    pos_c1DPosition oneBack(3.0);
    Recorder r;
    r.Listen(oneBack);
    // Reading into a listened-to position goes through the protocol: one changing and changed pair
    // from the old value 3.
    ASSERT_TRUE(testkit::RoundTrip(GetParam(), one, oneBack));
    EXPECT_EQ(oneBack.X(), -0.1);
    EXPECT_EQ(r.log, (Log{"P1 ing 3>-0.1", "P1 ed 3>-0.1"}));

    pos_c2DPosition const two(1e-300, 2.5);
    pos_c2DPosition twoBack;
    ASSERT_TRUE(testkit::RoundTrip(GetParam(), two, twoBack));
    EXPECT_TRUE(twoBack == two);

    pos_c2DPosition const zero(0.0, -0.0);
    pos_c2DPosition zeroBack;  // (+0, +0): the read must still give -0
    ASSERT_TRUE(testkit::RoundTrip(GetParam(), zero, zeroBack));
    EXPECT_FALSE(std::signbit(zeroBack.X()));
    EXPECT_TRUE(std::signbit(zeroBack.Y()));
}

TEST_P(PositionStream, MissingUnknownAndBadAtoms) {
    pos_c2DPosition p(7.0, 8.0);
    // Items builds a stream object of the position's type from tag, name and value atoms. Tag
    // 0x0999 "Z" is unknown and skipped, and the absent X is read as 0 rather than kept at 7.
    testkit::Items const onlyY(pos_c2DPosition::_ObjectType,
                               {{0x0999, "Z", 5.0}, {pos_Y_Tag, pos_Y_String, 3.0}});
    Recorder r;
    r.Listen(p);
    ASSERT_TRUE(testkit::RoundTrip(GetParam(), onlyY, p));
    EXPECT_EQ(p.X(), 0.0);
    EXPECT_EQ(p.Y(), 3.0);
    EXPECT_EQ(r.log, (Log{"P2 ing (7,8)>(0,3)", "P2 ed (7,8)>(0,3)"}));

    // An atom of ours that holds no number fails the read; nothing is sent.
    testkit::Items const bad(pos_c2DPosition::_ObjectType,
                             {{pos_X_Tag, pos_X_String, 1.0}, {pos_Y_Tag, pos_Y_String, std::string("up")}});
    EXPECT_FALSE(testkit::RoundTrip(GetParam(), bad, p));
    EXPECT_EQ(p.X(), 0.0);
    EXPECT_EQ(p.Y(), 3.0);
    EXPECT_EQ(r.log.size(), 2u);

    // An integer atom is a number too.
    pos_c1DPosition q;
    ASSERT_TRUE(testkit::RoundTrip(GetParam(), testkit::Items(pos_c1DPosition::_ObjectType, {{pos_X_Tag, pos_X_String, 4}}), q));
    EXPECT_EQ(q.X(), 4.0);
}
