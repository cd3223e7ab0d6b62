#include "DataStorage/geometry/pos2d.h"

#include "suite/constants.h"
#include "suite/exceptions.h"

namespace {

constexpr char const kSourceFile[] = "DataStorage/pos2d";
constexpr int kAssignFailureLine = 339;
constexpr int kSetPositionsFailureLine = 464;
constexpr int kTooManyPositionsLine = 452;
constexpr int kAttempts = 10;
constexpr char const kIncompatibleLimits[] = "Limits on center and point positions are incompatible.";
constexpr char const kTooManyPositions[] = "The position list holds fewer positions than the list whose positions it should take.";

// Clears a list's Listening flag for the lifetime of the guard and restores
// it afterwards, also when a receiver throws.
class cDeafGuard {
public:
    explicit cDeafGuard(bool& listening) noexcept : m_listening(listening), m_was(listening) { m_listening = false; }
    cDeafGuard(cDeafGuard const&) = delete;
    cDeafGuard& operator=(cDeafGuard const&) = delete;
    ~cDeafGuard() { m_listening = m_was; }

private:
    bool& m_listening;
    bool const m_was;
};

// The first member at exactly (x, y), or null.
pos_c2DPosition* FindAt(list_cPtrList<pos_c2DPosition>& list, pos_c2DPosition const& at) noexcept {
    for (pos_c2DPosition* p : list) {
        if (*p == at) return p;
    }
    return nullptr;
}

void MoveAll(list_cPtrList<pos_c2DPosition>& list, double dx, double dy) {
    for (pos_c2DPosition* p : list) p->Move(dx, dy);
}

}  // namespace

constinit tgio_cObjectType const pos_c2DPositionList::_ObjectType(obty_2DPosListString, obty_2DPosListType);

// ---- construction --------------------------------------------------------

pos_c2DPositionList::pos_c2DPositionList() { m_center.AddReceiver(*this, 0xFFFF); }

pos_c2DPositionList::pos_c2DPositionList(pos_c2DPositionList const& other)
    : list_cPtrList<pos_c2DPosition>(),
      tgio_cTaggedStreamObject(),
      mesg_cSender(),
      mesg_cReceiver(),
      m_center(other.m_center) {
    AppendCopiesOf(other);
    m_center.AddReceiver(*this, 0xFFFF);
}

pos_c2DPositionList::pos_c2DPositionList(pos_c2DPositionList const& other, eProposal)
    : list_cPtrList<pos_c2DPosition>(),
      tgio_cTaggedStreamObject(),
      mesg_cSender(),
      mesg_cReceiver(),
      m_center(other.m_center) {
    for (pos_c2DPosition const* p : other) list_cPtrList<pos_c2DPosition>::AddAtTail(new pos_c2DPosition(*p));
}

pos_c2DPositionList::~pos_c2DPositionList() {
    // Delete the members while the list is whole; their destructors send
    // nothing.
    DeleteAll();
}

void pos_c2DPositionList::AppendCopiesOf(pos_c2DPositionList const& other) {
    for (pos_c2DPosition const* p : other) Adopt(new pos_c2DPosition(*p), true);
}

void pos_c2DPositionList::Adopt(pos_c2DPosition* position, bool atTail) {
    if (!position) return;
    if (atTail) {
        list_cPtrList<pos_c2DPosition>::AddAtTail(position);
    } else {
        list_cPtrList<pos_c2DPosition>::AddAtHead(position);
    }
    position->AddReceiver(*this, 0xFFFF);
}

void pos_c2DPositionList::AddAtTail(pos_c2DPosition* position) {
    if (!position) return;
    Adopt(position, true);
    RecomputeCenter();
}

void pos_c2DPositionList::AddAtHead(pos_c2DPosition* position) {
    if (!position) return;
    Adopt(position, false);
    RecomputeCenter();
}

// ---- centre --------------------------------------------------------------

pos_c2DPosition pos_c2DPositionList::CenterPos() const {
    // The midpoint of the extreme coordinates (not the mean of the members).
    const_iterator it = begin();
    double left = it->X(), right = left, bottom = it->Y(), top = bottom;
    for (++it; it != end(); ++it) {
        double const x = it->X(), y = it->Y();
        if (x < left) left = x;
        if (x > right) right = x;
        if (y < bottom) bottom = y;
        if (y > top) top = y;
    }
    // Halved before adding, so that extremes near the largest double do
    // not overflow; the same as (a + b) / 2 otherwise.
    return pos_c2DPosition(left * 0.5 + right * 0.5, bottom * 0.5 + top * 0.5);
}

void pos_c2DPositionList::RecomputeCenter() {
    if (IsEmpty()) return;
    cDeafGuard const deaf(Listening);
    m_center = CenterPos();
}

// ---- reactions to the centre and the members -----------------------------

void pos_c2DPositionList::ReceiveMessage(unsigned long message, mesg_cSender& sender, mesg_sMessageData* data) {
    if (!Listening || !data) return;
    if (message != pos_2DPositionChanging && message != pos_2DPositionChanged) return;
    auto& change = static_cast<pos_s2DPositionChange&>(*data);
    bool const centre = &sender == static_cast<mesg_cSender*>(&m_center);
    double const dx = change.NewValue.X() - change.OldValue.X();
    double const dy = change.NewValue.Y() - change.OldValue.Y();

    if (message == pos_2DPositionChanging) {
        if (change.Modified) return;
        // The proposal: this list as it would be after the move. Its centre
        // shows where this list's centre will be.
        pos_sPosListChange record(*this, *this);
        pos_c2DPositionList& proposal = record.NewValue;
        if (centre) {
            MoveAll(proposal, dx, dy);
            proposal.m_center = change.NewValue;
        } else {
            if (pos_c2DPosition* member = FindAt(proposal, change.OldValue)) *member = change.NewValue;
            if (!proposal.IsEmpty()) proposal.m_center = proposal.CenterPos();
        }
        SendMessage(pos_2DPositionListChanging, &record);
        if (record.Modified) {
            // Refused: the position keeps its old value.
            change.NewValue = change.OldValue;
            change.Modified = true;
        }
        return;
    }

    // Changed: the position holds its new value. `before` shows the list
    // as it was before the change.
    pos_c2DPositionList before(*this, eProposal::Tag);
    cDeafGuard const deaf(Listening);
    if (centre) {
        MoveAll(*this, dx, dy);
        before.m_center = change.OldValue;
    } else {
        RecomputeCenter();
        if (pos_c2DPosition* member = FindAt(before, change.NewValue)) *member = change.OldValue;
    }
    pos_sPosListChange record(before, *this);
    SendMessage(pos_2DPositionListChanged, &record);
}

// ---- taking another list's positions ----------------------------------------

void pos_c2DPositionList::Take(pos_c2DPositionList const& other, bool replaceMembers, int failureLine) {
    pos_sPosListChange record(*this, other);
    pos_c2DPositionList& proposal = record.NewValue;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The centre goes first, so that centre limits have their say; the
        // proposal then follows the accepted centre.
        pos_c2DPosition const wanted(proposal.m_center);
        {
            cDeafGuard const deaf(Listening);
            m_center = wanted;
        }
        if (m_center != wanted) {
            MoveAll(proposal, m_center.X() - wanted.X(), m_center.Y() - wanted.Y());
            proposal.m_center = m_center;
        }
        SendMessage(pos_2DPositionListChanging, &record);
        // A refusal uses up the attempt; the flag stays for the next one.
        if (record.Modified) continue;

        cDeafGuard const deaf(Listening);
        if (replaceMembers) {
            DeleteAll();
            AppendCopiesOf(proposal);
        } else {
            // Receivers may have reshaped the proposal: walk no further than
            // the shorter of the two lists.
            iterator target = begin();
            for (const_iterator source = proposal.begin(); source != proposal.end() && target != end(); ++source, ++target) {
                **target = **source;
            }
        }
        SendMessage(pos_2DPositionListChanged, &record);
        return;
    }
    throw expt_cUserException(kSourceFile, failureLine, str_cString(kIncompatibleLimits));
}

void pos_c2DPositionList::SetPositions(pos_c2DPositionList const& other) {
    if (other.NumberPositions() > NumberPositions()) {
        throw expt_cUserException(kSourceFile, kTooManyPositionsLine, str_cString(kTooManyPositions));
    }
    Take(other, false, kSetPositionsFailureLine);
}

pos_c2DPositionList& pos_c2DPositionList::operator=(pos_c2DPositionList const& other) {
    if (this != &other) Take(other, true, kAssignFailureLine);
    return *this;
}

// ---- values --------------------------------------------------------------

pos_c2DPositionList pos_c2DPositionList::Conjugate() const {
    pos_c2DPositionList result;
    for (pos_c2DPosition const* p : *this) result.Adopt(new pos_c2DPosition(-p->X(), -p->Y()), true);
    result.RecomputeCenter();
    return result;
}

int pos_c2DPositionList::operator==(pos_c2DPositionList const& other) const noexcept {
    if (Count() != other.Count()) return 0;
    const_iterator b = other.begin();
    for (const_iterator a = begin(); a != end(); ++a, ++b) {
        if (**a != **b) return 0;
    }
    return 1;
}

// ---- binary stream form ----------------------------------------------------

tgio_cObjectType const& pos_c2DPositionList::ObjectType() const { return _ObjectType; }

type_cBoolean pos_c2DPositionList::Write(tgio_cBinary_ostream& os) const {
    for (pos_c2DPosition const* p : *this) {
        if (!os.Write(*p, MemberTag)) return false;
    }
    return true;
}

type_cBoolean pos_c2DPositionList::Read(tgio_cBinary_istream& is) {
    DeleteAll();
    bool ok = true;
    while (ok && is.NextItem()) {
        if (is.Tag() != MemberTag) {
            ok = is.SkipObject();
            continue;
        }
        auto* position = new pos_c2DPosition(0.0, 0.0);
        if (is.Read(*position)) {
            Adopt(position, true);
        } else {
            delete position;
            ok = false;
        }
    }
    // One centre for all members read, also those of a failed read.
    RecomputeCenter();
    return ok && is.Good();
}

// ---- change record ---------------------------------------------------------

pos_sPosListChange::pos_sPosListChange(pos_c2DPositionList const& oldValue, pos_c2DPositionList const& newValue)
    : OldValue(oldValue, pos_c2DPositionList::eProposal::Tag), NewValue(newValue, pos_c2DPositionList::eProposal::Tag) {}

pos_sPosListChange::pos_sPosListChange(pos_sPosListChange const& other)
    : mesg_sMessageData(other),
      OldValue(other.OldValue, pos_c2DPositionList::eProposal::Tag),
      NewValue(other.NewValue, pos_c2DPositionList::eProposal::Tag),
      Modified(other.Modified) {}

pos_sPosListChange& pos_sPosListChange::operator=(pos_sPosListChange const& other) {
    if (this != &other) {
        OldValue = other.OldValue;
        NewValue = other.NewValue;
        Modified = other.Modified;
    }
    return *this;
}

pos_sPosListChange::~pos_sPosListChange() = default;

// The class's constants, defined here as well: the DLL then exports them, as
// programs on Windows reach a static member of an exported class through
// the import table. (Elsewhere these definitions change nothing.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated"
constexpr unsigned short pos_c2DPositionList::MemberTag;
#pragma GCC diagnostic pop
