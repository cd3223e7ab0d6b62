/*
 * Checks pos_c2DPositionList, which holds positions added by pointer and keeps a Center position
 * at the middle of its members' bounding box. The list listens to its members and to its centre:
 * moving a member moves the centre, and moving the centre shifts every member by the same offset.
 * List receivers get each change as a changing message holding the old and new lists, can refuse
 * it by setting Modified, and then get a changed message. Recorder logs position messages as "P"
 * and list messages as "L" through Describe. The last tests cover the binary stream form.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "DataStorage/DataStorage.h"
#include "support/streams.h"

namespace {

std::string Text(pos_c2DPosition const& p) {
    std::ostringstream s;
    s << '(' << p.X() << ',' << p.Y() << ')';
    return s.str();
}

// Members, then the centre: "(0,0)(4,0) c(2,0)".
std::string Text(pos_c2DPositionList const& list) {
    std::string s;
    for (pos_c2DPosition const* p : list) s += Text(*p);
    return s + " c" + Text(list.Center());
}

// Messages other than position and list changes are shown by their id alone.
std::string Describe(unsigned long id, mesg_sMessageData const* data) {
    if (id == pos_2DPositionChanging || id == pos_2DPositionChanged) {
        auto const& c = *static_cast<pos_s2DPositionChange const*>(data);
        return std::string("P ") + (id == pos_2DPositionChanging ? "ing " : "ed ") + Text(c.OldValue) + ">" + Text(c.NewValue);
    }
    if (id == pos_2DPositionListChanging || id == pos_2DPositionListChanged) {
        auto const& c = *static_cast<pos_sPosListChange const*>(data);
        return std::string("L ") + (id == pos_2DPositionListChanging ? "ing " : "ed ") + Text(c.OldValue) + " > " + Text(c.NewValue);
    }
    return "message " + std::to_string(id);
}

// Logs what it receives, then runs an optional hook (a limit or a veto).
class Recorder : public mesg_cReceiver {
public:
    using Hook = std::function<void(unsigned long, mesg_cSender&, mesg_sMessageData*)>;
    void Listen(mesg_cSender& sender) { sender.AddReceiver(*this, 0xFFFF); }
    std::vector<std::string> log;
    Hook hook;

protected:
    void ReceiveMessage(unsigned long id, mesg_cSender& sender, mesg_sMessageData* data) override {
        // The entry is logged before the hook runs, so a rewritten or vetoed proposal shows as it
        // arrived.
        log.push_back(Describe(id, data));
        if (hook) hook(id, sender, data);
    }
};

// Refuses every proposal of the lists it listens to.
Recorder::Hook Veto() {
    return [](unsigned long id, mesg_cSender&, mesg_sMessageData* data) {
        // On a list proposal, setting Modified counts as a refusal, and the list does not take the
        // change.
        if (id == pos_2DPositionListChanging) static_cast<pos_sPosListChange*>(data)->Modified = true;
    };
}

pos_c2DPositionList Make(std::vector<std::pair<double, double>> const& points) {
    pos_c2DPositionList list;
    // Each point becomes a new position added at the tail, in order.
    for (auto const& [x, y] : points) list.AddAtTail(new pos_c2DPosition(x, y));
    return list;
}

pos_c2DPosition& Member(pos_c2DPositionList& list, int i) {
    // Walks i steps from begin without a bound, so i must be below the member count.
    auto it = list.begin();
    while (i-- > 0) ++it;
    return **it;
}

// The list of the worked examples: centre (2, 1.5).
pos_c2DPositionList Triangle() { return Make({{0, 0}, {4, 0}, {1, 3}}); }

}  // namespace

TEST(PositionList, CentreIsTheMiddleOfTheBoundingBox) {
    pos_c2DPositionList list;
    // An empty list's centre is (0,0).
    EXPECT_EQ(Text(list.Center()), "(0,0)");
    Recorder centre;
    centre.Listen(list.Center());

    list.AddAtTail(new pos_c2DPosition(0, 0));
    list.AddAtTail(new pos_c2DPosition(4, 0));
    list.AddAtTail(new pos_c2DPosition(1, 3));
    EXPECT_EQ(Text(list), "(0,0)(4,0)(1,3) c(2,1.5)");  // not the mean (5/3, 1)
    EXPECT_EQ(list.NumberPositions(), 3);
    // The first add leaves the centre at (0, 0): no message.
    EXPECT_EQ(centre.log, (std::vector<std::string>{"P ing (0,0)>(2,0)", "P ed (0,0)>(2,0)", "P ing (2,0)>(2,1.5)",
                                                    "P ed (2,0)>(2,1.5)"}));

    // The box spans x from -4 to 4 and y from 0 to 3, so the centre is (0,1.5).
    list.AddAtHead(new pos_c2DPosition(-4, 1));
    EXPECT_EQ(Text(list), "(-4,1)(0,0)(4,0)(1,3) c(0,1.5)");
    // A null pointer is not added: the count stays 4.
    list.AddAtTail(nullptr);
    EXPECT_EQ(list.NumberPositions(), 4);

    pos_c2DPositionList const huge = Make({{-1.7e308, 1.7e308}, {1.7e308, 1.7e308}});
    EXPECT_EQ(Text(huge.Center()), "(0,1.7e+308)");  // no overflow of the extremes' sum
}

TEST(PositionList, CopyOwnsItsMembersAndListensToThem) {
    pos_c2DPositionList list = Triangle();
    Recorder outside;
    outside.Listen(list);
    // The copy holds new member objects and gets none of the list's receivers. Moving a copy
    // member updates only the copy's centre and sends the list's receivers nothing.
    pos_c2DPositionList copy(list);
    EXPECT_EQ(Text(copy), Text(list));
    EXPECT_NE(&Member(copy, 0), &Member(list, 0));
    EXPECT_EQ(copy.NumReceivers(), 0);

    Member(copy, 1).SetPosition(6, 0);
    EXPECT_EQ(Text(copy), "(0,0)(6,0)(1,3) c(3,1.5)");
    EXPECT_EQ(Text(list), "(0,0)(4,0)(1,3) c(2,1.5)");
    EXPECT_TRUE(outside.log.empty());
}

TEST(PositionList, DraggedCentreMovesEveryMember) {
    pos_c2DPositionList list = Triangle();
    Recorder r;
    r.Listen(list);
    r.Listen(Member(list, 0));

    // Moving the centre from (2,1.5) to (3,2.5) is an offset of (1,1), applied to each member. The
    // list's changing comes first, then member 0's own pair, then the list's changed.
    list.Center().SetPosition(3, 2.5);
    EXPECT_EQ(Text(list), "(1,1)(5,1)(2,4) c(3,2.5)");
    EXPECT_EQ(r.log, (std::vector<std::string>{
                         "L ing (0,0)(4,0)(1,3) c(2,1.5) > (1,1)(5,1)(2,4) c(3,2.5)",
                         "P ing (0,0)>(1,1)",
                         "P ed (0,0)>(1,1)",
                         "L ed (0,0)(4,0)(1,3) c(2,1.5) > (1,1)(5,1)(2,4) c(3,2.5)",
                     }));

    // A member limit holds its member back; the others still follow.
    r.hook = [](unsigned long id, mesg_cSender&, mesg_sMessageData* data) {
        if (id != pos_2DPositionChanging) return;
        auto& c = *static_cast<pos_s2DPositionChange*>(data);
        c.NewValue.SetPosition(c.OldValue.X(), c.OldValue.Y());
        c.Modified = true;
    };
    // The hook acts on member 0 only, which it listens to, and sends it back to (1,1) while the
    // other two members move by (1,0). The centre keeps the dragged (4,2.5), although the box of
    // the members is centred at (3.5,2.5).
    list.Center().Move(1, 0);
    EXPECT_EQ(Text(list), "(1,1)(6,1)(3,4) c(4,2.5)");
}

TEST(PositionList, RefusedCentreStaysWithTheMembers) {
    pos_c2DPositionList list = Triangle();
    Recorder r;
    r.Listen(list);
    r.hook = Veto();
    // Refused, the centre snaps back to (2,1.5). Only one changing and one changed go out, and the
    // changed message has equal old and new lists.
    list.Center().SetPosition(3, 2.5);
    EXPECT_EQ(Text(list), "(0,0)(4,0)(1,3) c(2,1.5)");
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[1], "L ed (0,0)(4,0)(1,3) c(2,1.5) > (0,0)(4,0)(1,3) c(2,1.5)");
}

TEST(PositionList, DraggedMemberMovesTheCentre) {
    pos_c2DPositionList list = Triangle();
    Recorder r;
    r.Listen(list);
    r.Listen(list.Center());

    // Member 1 at (6,0) widens the box to x from 0 to 6, so the centre moves to (3,1.5). The
    // centre's own pair falls between the list's changing and changed.
    Member(list, 1).SetPosition(6, 0);
    EXPECT_EQ(Text(list), "(0,0)(6,0)(1,3) c(3,1.5)");
    EXPECT_EQ(r.log, (std::vector<std::string>{
                         "L ing (0,0)(4,0)(1,3) c(2,1.5) > (0,0)(6,0)(1,3) c(3,1.5)",
                         "P ing (2,1.5)>(3,1.5)",
                         "P ed (2,1.5)>(3,1.5)",
                         "L ed (0,0)(4,0)(1,3) c(2,1.5) > (0,0)(6,0)(1,3) c(3,1.5)",
                     }));
}

TEST(PositionList, RefusedMemberMoveKeepsTheMember) {
    pos_c2DPositionList list = Triangle();
    Recorder r;
    r.Listen(list);
    r.hook = Veto();
    Member(list, 1).SetPosition(6, 0);
    EXPECT_EQ(Text(list), "(0,0)(4,0)(1,3) c(2,1.5)");
    // Changed goes out all the same, with equal old and new members.
    EXPECT_EQ(r.log, (std::vector<std::string>{
                         "L ing (0,0)(4,0)(1,3) c(2,1.5) > (0,0)(6,0)(1,3) c(3,1.5)",
                         "L ed (0,0)(4,0)(1,3) c(2,1.5) > (0,0)(4,0)(1,3) c(2,1.5)",
                     }));
}

TEST(PositionList, MovesOfTwinMembersShowAsMovesOfTheFirst) {
    pos_c2DPositionList list = Make({{1, 1}, {1, 1}, {3, 3}});
    Recorder r;
    r.Listen(list);
    // Member 1 was moved, yet the proposal shows (0,0) first and (1,1) second. With equal members,
    // the move is matched to the first one.
    Member(list, 1).SetPosition(0, 0);
    EXPECT_EQ(Text(list), "(1,1)(0,0)(3,3) c(1.5,1.5)");
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[0], "L ing (1,1)(1,1)(3,3) c(2,2) > (0,0)(1,1)(3,3) c(1.5,1.5)");
}

// The list is told of a position it does not hold. It still sends a changing and changed pair and
// stays empty, with its centre at (0,0).
TEST(PositionList, EmptyListToldOfAForeignPositionStaysSound) {
    pos_c2DPositionList list;
    pos_c2DPosition foreign(1, 1);
    foreign.AddReceiver(list, 0xFFFF);
    Recorder r;
    r.Listen(list);
    foreign.SetPosition(2, 2);
    EXPECT_EQ(Text(list), " c(0,0)");
    EXPECT_EQ(r.log.size(), 2u);
}

TEST(PositionList, ProposalsDoNotReactToChangesMadeToThem) {
    // A receiver that reshapes the proposal changes neither the proposal's
    // centre nor the list: a list receiver can only accept or refuse.
    pos_c2DPositionList list = Triangle();
    Recorder r;
    r.Listen(list);
    r.hook = [](unsigned long id, mesg_cSender&, mesg_sMessageData* data) {
        if (id != pos_2DPositionListChanging) return;
        auto& proposal = static_cast<pos_sPosListChange*>(data)->NewValue;
        // Moving the proposal's centre does not shift the proposal's members, so member 1 stays at
        // (5,1).
        Member(proposal, 0).SetPosition(-10, -10);
        proposal.Center().SetPosition(50, 50);
        EXPECT_EQ(Text(Member(proposal, 1)), "(5,1)");
    };
    list.Center().SetPosition(3, 2.5);
    EXPECT_EQ(Text(list), "(1,1)(5,1)(2,4) c(3,2.5)");
}

TEST(PositionList, ConjugateAndEquality) {
    pos_c2DPositionList const list = Make({{1, 2}, {-3, 4}});
    // Conjugate negates both coordinates of each member, so (1,2),(-3,4) become (-1,-2),(3,-4)
    // with centre (1,-3).
    pos_c2DPositionList conj = list.Conjugate();
    EXPECT_EQ(Text(conj), "(-1,-2)(3,-4) c(1,-3)");
    Member(conj, 0).SetPosition(-1, -8);  // the conjugate listens to its members
    EXPECT_EQ(Text(conj.Center()), "(1,-6)");

    EXPECT_TRUE(Make({{1, 2}, {3, 4}}) == Make({{1, 2}, {3, 4}}));
    // Equality depends on member order and on member count.
    EXPECT_TRUE(Make({{1, 2}, {3, 4}}) != Make({{3, 4}, {1, 2}}));
    EXPECT_TRUE(Make({{1, 2}}) != Make({{1, 2}, {1, 2}}));
    pos_c2DPositionList moved = Make({{1, 2}, {3, 4}});
    {
        // Same points, another centre: still equal.
        Recorder limit;
        limit.Listen(moved.Center());
        limit.hook = [](unsigned long id, mesg_cSender&, mesg_sMessageData* data) {
            if (id != pos_2DPositionChanging) return;
            auto& c = *static_cast<pos_s2DPositionChange*>(data);
            c.NewValue.SetPosition(0, 0);
            c.Modified = true;
        };
        moved.AddAtTail(new pos_c2DPosition(5, 5));
    }
    EXPECT_EQ(Text(moved.Center()), "(0,0)");
    EXPECT_TRUE(moved == Make({{1, 2}, {3, 4}, {5, 5}}));
    // Two empty lists compare equal.
    EXPECT_EQ(pos_c2DPositionList() == pos_c2DPositionList(), 1);
}

TEST(PositionList, SetPositionsKeepsTheMemberObjects) {
    pos_c2DPositionList list = Triangle();
    pos_c2DPosition* const first = &Member(list, 0);
    Recorder r;
    r.Listen(list);
    r.Listen(*first);

    // SetPositions copies the values into the existing member objects in order. The first member
    // keeps its address and sends its own pair.
    list.SetPositions(Make({{10, 10}, {12, 10}, {10, 14}}));
    EXPECT_EQ(Text(list), "(10,10)(12,10)(10,14) c(11,12)");
    EXPECT_EQ(&Member(list, 0), first);
    EXPECT_EQ(r.log, (std::vector<std::string>{
                         "L ing (0,0)(4,0)(1,3) c(2,1.5) > (10,10)(12,10)(10,14) c(11,12)",
                         "P ing (0,0)>(10,10)",
                         "P ed (0,0)>(10,10)",
                         "L ed (0,0)(4,0)(1,3) c(2,1.5) > (10,10)(12,10)(10,14) c(11,12)",
                     }));

    // A shorter list sets the first members; the others keep their values,
    // and the centre is the other list's.
    list.SetPositions(Make({{0, 0}}));
    // Only member 0 changed value. The centre takes the other list's (0,0) rather than the middle
    // of the box.
    EXPECT_EQ(Text(list), "(0,0)(12,10)(10,14) c(0,0)");
    // The members are still listened to.
    Member(list, 2).SetPosition(10, 20);
    // Member 2 at (10,20) gives a box of x from 0 to 12 and y from 0 to 20, so the centre is
    // (6,10).
    EXPECT_EQ(Text(list.Center()), "(6,10)");
}

TEST(PositionList, SetPositionsFromALongerListIsRefused) {
    pos_c2DPositionList list = Make({{0, 0}, {4, 0}});
    Recorder r;
    r.Listen(list);
    r.Listen(list.Center());
    try {
        // A source with more members than the list throws expt_cUserException before any message,
        // leaving the members and centre unchanged.
        list.SetPositions(Triangle());
        FAIL() << "no exception";
    } catch (expt_cUserException const& e) {
        EXPECT_STREQ(e.File(), "DataStorage/pos2d");
    }
    EXPECT_EQ(Text(list), "(0,0)(4,0) c(2,0)");
    EXPECT_TRUE(r.log.empty());
}

TEST(PositionList, AssignmentReplacesTheMembers) {
    pos_c2DPositionList list = Make({{0, 0}});
    Recorder r;
    r.Listen(list);
    pos_c2DPositionList const other = Triangle();

    // Assignment replaces the members with copies of the other list's. One list changing and
    // changed pair goes out, and no member messages.
    list = other;
    EXPECT_EQ(Text(list), "(0,0)(4,0)(1,3) c(2,1.5)");
    EXPECT_NE(&Member(list, 0), &Member(const_cast<pos_c2DPositionList&>(other), 0));
    EXPECT_EQ(r.log, (std::vector<std::string>{
                         "L ing (0,0) c(0,0) > (0,0)(4,0)(1,3) c(2,1.5)",
                         "L ed (0,0) c(0,0) > (0,0)(4,0)(1,3) c(2,1.5)",
                     }));
    // The new members are listened to.
    Member(list, 2).SetPosition(1, 5);
    // Member 2 moved to (1,5) gives a box of y from 0 to 5, so the centre is (2,2.5).
    EXPECT_EQ(Text(list.Center()), "(2,2.5)");

    r.log.clear();
    pos_c2DPositionList& same = list;
    // Self-assignment through a reference sends nothing.
    list = same;
    EXPECT_TRUE(r.log.empty());
    // Assigning an empty list leaves no members.
    list = pos_c2DPositionList();
    EXPECT_EQ(list.NumberPositions(), 0);
}

TEST(PositionList, CentreLimitShiftsTheProposalOnce) {
    // Centre X is held at most 1. The first proposal is refused once (the
    // receiver clears its refusal on the second attempt): the proposal must
    // still be shifted only once.
    pos_c2DPositionList list = Make({{0, 0}, {2, 0}});
    Recorder limit;
    limit.Listen(list.Center());
    limit.hook = [](unsigned long id, mesg_cSender&, mesg_sMessageData* data) {
        if (id != pos_2DPositionChanging) return;
        auto& c = *static_cast<pos_s2DPositionChange*>(data);
        if (c.NewValue.X() > 1) {
            c.NewValue.SetPosition(1, c.NewValue.Y());
            c.Modified = true;
        }
    };
    Recorder r;
    r.Listen(list);
    int attempts = 0;
    r.hook = [&](unsigned long id, mesg_cSender&, mesg_sMessageData* data) {
        // Modified is true only on the first attempt, so the first proposal is refused and the
        // second is accepted.
        if (id == pos_2DPositionListChanging) static_cast<pos_sPosListChange*>(data)->Modified = ++attempts == 1;
    };

    list.SetPositions(Make({{4, 0}, {6, 2}}));  // centre (5, 1), held at (1, 1)
    EXPECT_EQ(attempts, 2);
    // The centre limit holds X at 1, so the proposal (4,0),(6,2) with centre (5,1) is shifted by
    // (-4,0) to (0,0),(2,2). A second shift would have given (-4,0),(-2,2).
    EXPECT_EQ(Text(list), "(0,0)(2,2) c(1,1)");
    // The second changing message already carries the shifted proposal.
    EXPECT_EQ(r.log[1], "L ing (0,0)(2,0) c(1,0) > (0,0)(2,2) c(1,1)");
}

TEST(PositionList, TenRefusalsThrow) {
    struct Case {
        char const* name;
        std::function<void(pos_c2DPositionList&, pos_c2DPositionList const&)> change;
        // The source line the exception should name, one for SetPositions and one for assignment.
        int line;
    };
    Case const cases[] = {
        {"SetPositions", [](pos_c2DPositionList& l, pos_c2DPositionList const& o) { l.SetPositions(o); }, 464},
        {"assignment", [](pos_c2DPositionList& l, pos_c2DPositionList const& o) { l = o; }, 339},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        pos_c2DPositionList list = Triangle();
        pos_c2DPosition* const first = &Member(list, 0);
        Recorder r;
        r.Listen(list);
        r.hook = Veto();
        try {
            c.change(list, Make({{10, 10}, {12, 10}, {10, 14}}));
            FAIL() << "no exception";
        } catch (expt_cUserException const& e) {
            EXPECT_STREQ(e.File(), "DataStorage/pos2d");
            EXPECT_EQ(e.Line(), c.line);
            EXPECT_EQ(e.Message(), str_cString("Limits on center and point positions are incompatible."));
        }
        // A receiver that refuses every time gets ten changing messages and no changed. The change
        // then throws, with a message about incompatible limits.
        EXPECT_EQ(r.log.size(), 10u);
        // The members stay; the centre keeps the last attempt's value.
        EXPECT_EQ(Text(list), "(0,0)(4,0)(1,3) c(11,12)");
        EXPECT_EQ(&Member(list, 0), first);
    }
}

// ---- binary stream form ------------------------------------------------------

namespace {

using testkit::FromBinary;
using testkit::ToBinary;

// A hand-made list object: nested objects and numbers under chosen tags.
struct ListItems : tgio_cTaggedStreamObject {
    // Under the list's object type, each item is written with its chosen tag, as a nested object
    // or, when object is null, as the number 1.5. The first failed write stops the whole write.
    struct Item {
        unsigned short tag;
        tgio_cTaggedStreamObject const* object;  // or, when null, a double
    };
    std::vector<Item> items;
    tgio_cObjectType const& ObjectType() const override { return pos_c2DPositionList::_ObjectType; }
    type_cBoolean Write(tgio_cBinary_ostream& os) const override {
        for (Item const& i : items) {
            if (!(i.object ? os.Write(*i.object, i.tag) : os.Write(1.5, i.tag))) return false;
        }
        return true;
    }
};

}  // namespace

TEST(PositionListStream, RoundTripReplacesTheMembers) {
    pos_c2DPositionList const list = Make({{1, 2}, {-3, 4.25}, {0.1, 1e-300}});
    pos_c2DPositionList back = Make({{9, 9}, {8, 8}, {7, 7}, {6, 6}});
    Recorder r;
    r.Listen(back);
    // Reading replaces the four members with the three read and sends no list message.
    ASSERT_TRUE(FromBinary(ToBinary(list), back));
    EXPECT_TRUE(back == list);
    EXPECT_EQ(Text(back.Center()), Text(list.Center()));
    EXPECT_TRUE(r.log.empty());  // no list message while reading
    Member(back, 0).SetPosition(1, 10);  // the members read are listened to
    // The members read are listened to: member 0 at (1,10) gives a box of x from -3 to 1 and y
    // from 1e-300 to 10, so the centre is (-1,5).
    EXPECT_EQ(Text(back.Center()), "(-1,5)");
}

TEST(PositionListStream, EmptyListWritesNothing) {
    pos_c2DPositionList const empty;
    bstr_cMemory_ostream bytes;
    tgio_cBinary_ostream os(bytes);
    ASSERT_TRUE(os.Write(empty));
    ListItems bare;  // the same type, no atoms
    // An empty list writes only its object type with no atoms, which gives the same bytes as a
    // ListItems with no items.
    EXPECT_EQ(bytes.Bytes(), ToBinary(bare));

    pos_c2DPositionList back = Make({{3, 3}, {5, 7}});  // centre (4, 5)
    // Reading no atoms removes the members but leaves the centre at its old (4,5).
    ASSERT_TRUE(FromBinary(bytes.Bytes(), back));
    EXPECT_EQ(back.NumberPositions(), 0);
    EXPECT_EQ(Text(back.Center()), "(4,5)");
}

TEST(PositionListStream, OtherAtomsAreSkipped) {
    pos_c2DPosition const a(1, 1), b(3, 5);
    ListItems items;
    // Only objects under tag 0x100 become members. The number under tag 7 and the position under
    // tag 8 are skipped, so the members are a and b.
    items.items = {{0x100, &a}, {7, nullptr}, {8, &b}, {0x100, &b}};
    pos_c2DPositionList back;
    ASSERT_TRUE(FromBinary(ToBinary(items), back));
    EXPECT_EQ(Text(back), "(1,1)(3,5) c(2,3)");
}

TEST(PositionListStream, FailedReadKeepsTheMembersReadSoFar) {
    pos_c2DPosition const a(1, 1), b(3, 5);
    pos_c1DPosition const wrong(2);
    ListItems items;
    items.items = {{0x100, &a}, {0x100, &b}, {0x100, &wrong}, {0x100, &a}};
    pos_c2DPositionList back = Make({{9, 9}});
    // A 1D position under the member tag fails the read after a and b have replaced the old
    // member. The trailing a is never read.
    EXPECT_FALSE(FromBinary(ToBinary(items), back));
    EXPECT_EQ(Text(back), "(1,1)(3,5) c(2,3)");

    // A number under the member tag.
    items.items = {{0x100, &b}, {0x100, nullptr}};
    EXPECT_FALSE(FromBinary(ToBinary(items), back));
    // The second read also drops the earlier members and keeps only b before the number fails it.
    EXPECT_EQ(Text(back), "(3,5) c(3,5)");
    // (Every cut-off stream fails: tests/streams/truncation_test.cpp.)
}
