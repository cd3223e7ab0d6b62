// An ordered, observable list of owned 2D positions with a centre at the
// centre of their bounding box.
#pragma once

#include "DataStorage/geometry/position.h"
#include "suite/export.h"
#include "suite/messages.h"
#include "suite/ptrlist.h"
#include "suite/tagged.h"
#include "suite/types.h"

struct pos_sPosListChange;

// A list of 2D positions that behaves as one observable object. It owns its
// members and listens to them: moving a member moves the centre to the new
// bounding-box centre, and moving the centre moves every member rigidly.
// Receivers of the list get pos_2DPositionListChanging with the proposed
// list (and may refuse it by setting Modified) and pos_2DPositionListChanged
// once the change is made.
class DS_API pos_c2DPositionList : public list_cPtrList<pos_c2DPosition>,
                                   public tgio_cTaggedStreamObject,
                                   public mesg_cSender,
                                   public mesg_cReceiver {
public:
    // The nested-object tag of a member in the binary stream form; fixed by
    // this library.
    static constexpr unsigned short MemberTag = 0x100;

    pos_c2DPositionList();
    // Copies the members and the centre; the copy listens to its own members
    // and centre, but gets none of the other's receivers. Sends nothing.
    pos_c2DPositionList(pos_c2DPositionList const& other);
    // Takes other's members (replacing the member objects) through the
    // change protocol; throws expt_cUserException when centre limits and
    // list receivers do not agree within ten attempts.
    pos_c2DPositionList& operator=(pos_c2DPositionList const& other);
    ~pos_c2DPositionList() override;

    // Take ownership of `position` (a null pointer is ignored), listen to it
    // and move the centre to the new bounding-box centre.
    void AddAtTail(pos_c2DPosition* position);
    void AddAtHead(pos_c2DPosition* position);

    int NumberPositions() const noexcept { return Count(); }

    // Moving the centre moves the whole list.
    pos_c2DPosition& Center() noexcept { return m_center; }
    pos_c2DPosition const& Center() const noexcept { return m_center; }

    // Gives the members of this list, in order, the values of other's
    // members, keeping the member objects (and their receivers). Throws
    // expt_cUserException, before anything changes, when other has more
    // members than this list, and when centre limits and list receivers do
    // not agree within ten attempts.
    void SetPositions(pos_c2DPositionList const& other);

    // A new list of the members mirrored through the origin, (x, y) -> (-x, -y).
    pos_c2DPositionList Conjugate() const;

    // Same number of members, pairwise exactly equal in order; the centres
    // are not compared.
    int operator==(pos_c2DPositionList const& other) const noexcept;
    int operator!=(pos_c2DPositionList const& other) const noexcept { return !(*this == other); }

    static tgio_cObjectType const _ObjectType;

protected:
    void ReceiveMessage(unsigned long message, mesg_cSender& sender, mesg_sMessageData* data) override;

    tgio_cObjectType const& ObjectType() const override;
    // Members are written in order as nested positions under MemberTag. A
    // read replaces the members; on failure the members read so far stay.
    type_cBoolean Read(tgio_cBinary_istream& is) override;
    type_cBoolean Write(tgio_cBinary_ostream& os) const override;
    using tgio_cTaggedStreamObject::Read;
    using tgio_cTaggedStreamObject::Write;

private:
    friend struct pos_sPosListChange;

    // A copy for a change record: the same members and centre, but
    // registered on none of them, so that the list can reshape it without
    // it reacting.
    enum class eProposal { Tag };
    pos_c2DPositionList(pos_c2DPositionList const& other, eProposal);

    // The centre of the members' bounding box; the list must not be empty.
    pos_c2DPosition CenterPos() const;
    // Assigns CenterPos() to the centre without reacting to it.
    void RecomputeCenter();
    void Adopt(pos_c2DPosition* position, bool atTail);
    void AppendCopiesOf(pos_c2DPositionList const& other);
    // The common procedure of SetPositions and assignment.
    void Take(pos_c2DPositionList const& other, bool replaceMembers, int failureLine);

    bool Listening = true;
    pos_c2DPosition m_center;
};

// The change record of position lists: full copies of the list before and
// after the change. Receivers of pos_2DPositionListChanging may set Modified
// to refuse the change.
struct DS_API pos_sPosListChange : public mesg_sMessageData {
    pos_sPosListChange(pos_sPosListChange const& other);
    pos_sPosListChange& operator=(pos_sPosListChange const& other);
    ~pos_sPosListChange() override;

    pos_c2DPositionList OldValue;
    pos_c2DPositionList NewValue;
    bool Modified = false;

private:
    friend class pos_c2DPositionList;
    pos_sPosListChange(pos_c2DPositionList const& oldValue, pos_c2DPositionList const& newValue);
};
