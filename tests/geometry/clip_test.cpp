/*
 * Checks rnge_ClipLine, which trims a segment's two ends to a 2D range and reports whether the
 * segment meets it. Each table row gives the ends, the expected answer and the ends expected
 * afterwards, compared as "(x,y)" text from Text. For an unrotated range the ends are moved onto
 * the border. For a rotated range the cases expect only a containment answer, with the ends left
 * alone. ClipRecorder listens to the ends and shows that each move goes out as a changing message
 * and then a changed message, and that a limit acting on changing can hold an end somewhere else.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"

namespace {

// Prints with the stream's default precision, so the expected strings such as "(10,8)" must match
// that printing exactly.
std::string Text(pos_c2DPosition const& p) {
    std::ostringstream s;
    s << '(' << p.X() << ',' << p.Y() << ')';
    return s.str();
}

// Logs the position messages it gets; an optional hook may act as a limit.
class ClipRecorder : public mesg_cReceiver {
public:
    std::vector<std::string> log;
    std::function<void(unsigned long, mesg_sMessageData*)> hook;

protected:
    // The cast assumes every message carries a 2D position change, and any id other than changing
    // is logged as "ed".
    void ReceiveMessage(unsigned long id, mesg_cSender&, mesg_sMessageData* data) override {
        auto const& c = *static_cast<pos_s2DPositionChange const*>(data);
        log.push_back(std::string(id == pos_2DPositionChanging ? "ing " : "ed ") + Text(c.OldValue) + ">" + Text(c.NewValue));
        if (hook) hook(id, data);
    }
};

// One table row: a label, the segment's ends, whether it should meet the range, and the text each
// end should have after the call.
struct ClipCase {
    char const* what;
    double x1, y1, x2, y2;
    bool meets;
    char const* p1;  // after the call
    char const* p2;
};

}  // namespace

TEST(ClipLine, SegmentsAgainstAnUnrotatedRange) {
    rnge_c2DRange const range(0, 0, 10, 10);
    // In "rising, one end inside", the line from (2,4) to (12,9) has slope 0.5, so it reaches x =
    // 10 at y = 8: (12,9) becomes (10,8) and (2,4) stays. A false answer leaves both ends as
    // given, even when the segment's bounding box overlaps the range.
    ClipCase const cases[] = {
        {"inside", 2, 2, 8, 5, true, "(2,2)", "(8,5)"},
        {"horizontal", -5, 5, 15, 5, true, "(0,5)", "(10,5)"},
        {"horizontal backwards", 15, 5, -5, 5, true, "(10,5)", "(0,5)"},
        {"horizontal, one end inside", 5, 5, 15, 5, true, "(5,5)", "(10,5)"},
        {"vertical", 5, -5, 5, 20, true, "(5,0)", "(5,10)"},
        {"vertical downwards", 5, 20, 5, -5, true, "(5,10)", "(5,0)"},
        {"rising diagonal", -5, -5, 15, 15, true, "(0,0)", "(10,10)"},
        {"rising diagonal backwards", 15, 15, -5, -5, true, "(10,10)", "(0,0)"},
        {"falling diagonal", -5, 15, 15, -5, true, "(0,10)", "(10,0)"},
        {"falling diagonal backwards", 15, -5, -5, 15, true, "(10,0)", "(0,10)"},
        {"rising, one end inside", 2, 4, 12, 9, true, "(2,4)", "(10,8)"},
        {"through the left and top sides", -2, 4, 6, 12, true, "(0,6)", "(4,10)"},
        {"box meets the range, the line passes the corner by", -5, 8, 3, 16, false, "(-5,8)", "(3,16)"},
        {"far away", 20, 20, 30, 30, false, "(20,20)", "(30,30)"},
    };
    for (ClipCase const& c : cases) {
        SCOPED_TRACE(c.what);
        pos_c2DPosition p1(c.x1, c.y1), p2(c.x2, c.y2);
        EXPECT_EQ(bool(rnge_ClipLine(range, p1, p2)), c.meets);
        EXPECT_EQ(Text(p1), c.p1);
        EXPECT_EQ(Text(p2), c.p2);
    }
}

TEST(ClipLine, RotatedRangeOnlyTestsContainment) {
    // The fifth constructor argument makes this the rotated case. Here true comes only when both
    // ends are inside, and neither end is ever moved, even for a segment that crosses the range.
    rnge_c2DRange const range(5, 5, 10, 10, 0.3);
    ClipCase const cases[] = {
        {"box inside", 4, 4, 6, 7, true, "(4,4)", "(6,7)"},
        {"crossing", -5, 5, 15, 5, false, "(-5,5)", "(15,5)"},
        {"one end outside", 5, 5, 5, 20, false, "(5,5)", "(5,20)"},
    };
    for (ClipCase const& c : cases) {
        SCOPED_TRACE(c.what);
        pos_c2DPosition p1(c.x1, c.y1), p2(c.x2, c.y2);
        EXPECT_EQ(bool(rnge_ClipLine(range, p1, p2)), c.meets);
        EXPECT_EQ(Text(p1), c.p1);
        EXPECT_EQ(Text(p2), c.p2);
    }
}

// Each end that moves sends its own changing and changed pair with the old and new value, the
// first end before the second.
TEST(ClipLine, EndsMoveThroughTheirReceivers) {
    rnge_c2DRange const range(0, 0, 10, 10);
    pos_c2DPosition p1(-5, 5), p2(15, 5);
    ClipRecorder r;
    p1.AddReceiver(r, 0xFFFF);
    p2.AddReceiver(r, 0xFFFF);
    ASSERT_TRUE(rnge_ClipLine(range, p1, p2));
    EXPECT_EQ(r.log, (std::vector<std::string>{"ing (-5,5)>(0,5)", "ed (-5,5)>(0,5)", "ing (15,5)>(10,5)",
                                               "ed (15,5)>(10,5)"}));

    // Inside already: nothing is sent.
    r.log.clear();
    // Both ends now lie on the border, so nothing moves and no message goes out, yet the answer is
    // still true.
    ASSERT_TRUE(rnge_ClipLine(range, p1, p2));
    EXPECT_TRUE(r.log.empty());

    // A limit may hold an end off the computed point; the answer stays true.
    pos_c2DPosition q1(5, -5), q2(5, 20);
    ClipRecorder limit;
    // On changing, the hook replaces the proposed Y with 1 and sets Modified, so q1 takes (5,1)
    // instead of the computed (5,0). q2 has no limit and reaches (5,10).
    limit.hook = [](unsigned long id, mesg_sMessageData* data) {
        if (id != pos_2DPositionChanging) return;
        auto& c = *static_cast<pos_s2DPositionChange*>(data);
        c.NewValue.SetPosition(c.NewValue.X(), 1);
        c.Modified = true;
    };
    q1.AddReceiver(limit, 0xFFFF);
    EXPECT_TRUE(rnge_ClipLine(range, q1, q2));
    EXPECT_EQ(Text(q1), "(5,1)");
    EXPECT_EQ(Text(q2), "(5,10)");
}
