/*
 * Keeps a closed interval on one axis in step with an owned centre position, and lets the range's
 * listeners refuse or reshape each change. SetRange builds a change record, assigns the proposed
 * centre under m_settingCenter, then sends rnge_1DRangeChanging and stores the values only if
 * nobody refused; otherwise it retries. ReceiveMessage takes the other direction: a centre moved
 * from outside is turned into a shifted range proposal, and once the centre has stored its value
 * the range follows by the same shift. Reading and writing go through the Xmin/Xmax atoms, and a
 * read range is applied through SetRange, so limits and notifications apply there too.
 */
#include "DataStorage/geometry/range1d.h"

#include <algorithm>
#include <cmath>

#include "DataStorage/calibration/atoms.h"
#include "DataStorage/geometry/rangechange.h"
#include "suite/constants.h"
#include "suite/exceptions.h"

using geom_detail::cFlagGuard;
using geom_detail::eClaim;
using geom_detail::SameValue;
using geom_detail::Unchanged;
using geom_detail::sAtom;
using geom_detail::Tolerance;

namespace {

// Tag/string pairs in the same order as the field pointers in ReadAtom and ReadItems and the
// values in Write: the first atom is the start, the second the end.
constexpr sAtom kAtoms[] = {{rnge_XminTag, rnge_XminString}, {rnge_XmaxTag, rnge_XmaxString}};
// Number of proposals SetRange makes before it gives up and throws.
constexpr int kAttempts = 10;

}  // namespace

constinit rnge_c1DRange const rnge_c1DRange::Null(sMarker{}, 0.0, 0.0);
constinit tgio_cObjectType const rnge_c1DRange::_ObjectType(obty_1DRangeString, obty_1DRangeType);

rnge_s1DRangeChange::~rnge_s1DRangeChange() = default;

// The bounds are swapped only when they are out of order; a NaN bound
// compares with nothing and keeps its place, so a range read back from its
// own written form is the range that was written.
rnge_c1DRange::rnge_c1DRange(double a, double b)
    : m_start(b < a ? b : a), m_end(b < a ? a : b), m_center((a + b) / 2.0), m_settingCenter(false) {
    // The range listens to its own centre so that an outside move of the centre shifts the whole
    // range (see ReceiveMessage).
    m_center.AddReceiver(*this, 0xFFFF);
}

rnge_c1DRange::rnge_c1DRange(rnge_c1DIndexRange const& indices, cal_c1DArrayCal const& cal)
    : m_start(cal.PositionX(indices.StartIndexX())),
      m_end(cal.PositionX(indices.EndIndexX())),
      m_center((m_start + m_end) / 2.0),
      m_settingCenter(false) {
    // The values come straight from the calibration and are not reordered, unlike the (a, b)
    // constructor.
    m_center.AddReceiver(*this, 0xFFFF);
}

// The centre is rebuilt from o's X, so receivers registered on o or its centre are not carried
// over; only this range listens to the new centre.
rnge_c1DRange::rnge_c1DRange(rnge_c1DRange const& o)
    : tgio_cTaggedStreamObject(o),
      mesg_cSender(),
      mesg_cReceiver(),
      m_start(o.m_start),
      m_end(o.m_end),
      m_center(o.m_center.X()),
      m_settingCenter(false) {
    m_center.AddReceiver(*this, 0xFFFF);
}

rnge_c1DRange& rnge_c1DRange::operator=(rnge_c1DRange const& o) {
    // Goes through SetRange, so this range's receivers are told and may refuse; self-assignment is
    // skipped.
    if (this != &o) SetRange(o.m_start, o.m_end);
    return *this;
}

rnge_c1DRange::~rnge_c1DRange() = default;

void rnge_c1DRange::SetRange(double a, double b) {
    // No record and no messages when both ends are unchanged.
    if (Unchanged(a, m_start) && Unchanged(b, m_end)) return;
    // Building the proposal through the (a, b) constructor puts the ends in order: SetRange(6, 2)
    // proposes [2, 6] with centre 4.
    rnge_s1DRangeChange record(*this, rnge_c1DRange(a, b));
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        pos_c1DPosition const proposed(record.NewValue.CenterX());
        {
            // While the flag is set, ReceiveMessage ignores the centre's own messages, so this
            // assignment does not shift the range a second time.
            cFlagGuard const setting(m_settingCenter);
            m_center = proposed;
        }
        // The centre's own limits may have stored a different X; the proposal is then re-centred
        // on what the centre actually holds before the range receivers see it.
        if (!SameValue(m_center.X(), proposed.X())) record.NewValue.SetCenter(m_center.X());
        SendMessage(rnge_1DRangeChanging, &record);
        // A refusal consumes one attempt; the next pass uses whatever shape the refusing receiver
        // left in NewValue.
        if (record.Modified) continue;  // refused: try again with the record as it stands
        m_start = record.NewValue.m_start;
        m_end = record.NewValue.m_end;
        SendMessage(rnge_1DRangeChanged, &record);
        return;
    }
    throw expt_cUserException("DataStorage/range1d", 274, "1D range limit incompatible with center limit.");
}

// Example: [2, 6] has w = 4; SetCenter(10) calls SetRange(8, 12).
void rnge_c1DRange::SetCenter(double c) {
    double const w = m_end - m_start;
    SetRange(c - w / 2, c - w / 2 + w);
}

void rnge_c1DRange::SetSizeX(double w) {
    // Uses the stored centre, so SetSizeX(2) on [2, 6] (centre 4) gives [3, 5].
    double const c = m_center.X();
    SetRange(c - w / 2, c - w / 2 + w);
}

void rnge_c1DRange::ReceiveMessage(unsigned long message, mesg_cSender& sender, mesg_sMessageData* data) {
    // Only messages from this range's own centre count, and none while SetRange is assigning it.
    if (m_settingCenter || &sender != static_cast<mesg_cSender*>(&m_center)) return;
    bool const changing = message == pos_1DPositionChanging;
    if (!changing && message != pos_1DPositionChanged) return;
    auto* const change = dynamic_cast<pos_s1DPositionChange*>(data);
    if (!change) return;
    if (changing) {
        // If a centre limit has already reshaped the proposal, the range adds no check of its own.
        if (change->Modified) return;  // a centre limit has spoken already
        double const d = change->NewValue.X() - change->OldValue.X();
        // A centre moving from 4 to 7 gives d = 3 and proposes [2, 6] shifted to [5, 9].
        rnge_s1DRangeChange record(*this, rnge_c1DRange(m_start + d, m_end + d));
        SendMessage(rnge_1DRangeChanging, &record);
        if (record.Modified) {
            // The range receivers' reshaped range is fed back as the centre's new X, so centre and
            // range stay consistent.
            change->NewValue.SetX(record.NewValue.CenterX());
            change->Modified = true;
        }
        return;
    }
    // The centre has stored its new value: follow it by the shift it took.
    // (Its X, rather than the record's proposal, is what was stored even when
    // a receiver altered the proposal without marking it.)
    double const d = m_center.X() - change->OldValue.X();
    // Example: centre stored 7 from an old 4 gives d = 3, so [2, 6] becomes [5, 9] and
    // rnge_1DRangeChanged is sent without a Changing round.
    rnge_s1DRangeChange record(*this, rnge_c1DRange(m_start + d, m_end + d));
    m_start += d;
    m_end += d;
    SendMessage(rnge_1DRangeChanged, &record);
}

type_cBoolean rnge_c1DRange::Contains(double x) const noexcept {
    // The tolerance scales with the size: for [2, 6] a point at 6.000000001 still counts as
    // inside.
    double const t = Tolerance(m_end - m_start);
    return x + t >= m_start && x - t <= m_end;
}

int rnge_c1DRange::operator==(rnge_c1DRange const& r) const noexcept {
    // Both ends are compared against this range's tolerance, so the result may differ with the
    // order of the operands.
    double const t = Tolerance(m_end - m_start);
    return std::fabs(m_start - r.m_start) <= t && std::fabs(m_end - r.m_end) <= t;
}

rnge_c1DRange rnge_c1DRange::operator&(rnge_c1DRange const& r) const {
    double const s = std::max(m_start, r.m_start);
    double const e = std::min(m_end, r.m_end);
    // Ranges that merely touch give a zero-size result: [1, 3] & [3, 5] is [3, 3].
    if (s <= e) return rnge_c1DRange(s, e);
    // A separate copy of Null spanning (0, 0), so IsNull on it is false.
    return rnge_c1DRange(Null);
}

rnge_c1DRange operator|(rnge_c1DRange const& a, rnge_c1DRange const& b) {
    // The result's ends are the outer ends of both: [1, 3] | [5, 6] is [1, 6], gap included.
    return rnge_c1DRange(std::min(a.StartX(), b.StartX()), std::max(a.EndX(), b.EndX()));
}

rnge_c1DRange operator|(rnge_c1DRange const& r, pos_c1DPosition const& p) {
    return rnge_c1DRange(std::min(r.StartX(), p.X()), std::max(r.EndX(), p.X()));
}

rnge_c1DRange operator|(pos_c1DPosition const& p, rnge_c1DRange const& r) { return r | p; }

// ---- tagged stream form --------------------------------------------------------

tgio_cObjectType const& rnge_c1DRange::ObjectType() const { return _ObjectType; }

// Claim stores the atom's value into the matching field; the result is true only when an atom was
// actually read.
type_cBoolean rnge_c1DRange::sRangeData::ReadAtom(tgio_cBinary_istream& is) {
    double* const fields[] = {&Xmin, &Xmax};
    return geom_detail::Claim(is, kAtoms, fields) == eClaim::Read;
}

type_cBoolean rnge_c1DRange::sRangeData::ReadAtom(tgio_cASCII_istream& is) {
    double* const fields[] = {&Xmin, &Xmax};
    return geom_detail::Claim(is, kAtoms, fields) == eClaim::Read;
}

template <class IStream>
type_cBoolean rnge_c1DRange::ReadItems(IStream& is) {
    sRangeData data;
    double* const fields[] = {&data.Xmin, &data.Xmax};
    // On a failed read SetRange is never called and the range keeps its old values.
    if (!geom_detail::ReadItems(is, [&] { return geom_detail::Claim(is, kAtoms, fields); })) return false;
    // Applying through SetRange reorders swapped values, informs receivers and may throw if they
    // keep refusing.
    SetRange(data.Xmin, data.Xmax);
    return true;
}

type_cBoolean rnge_c1DRange::Read(tgio_cASCII_istream& is) { return ReadItems(is); }
type_cBoolean rnge_c1DRange::Read(tgio_cBinary_istream& is) { return ReadItems(is); }

type_cBoolean rnge_c1DRange::Write(tgio_cASCII_ostream& os) const {
    // Written in atom order, start then end, matching what ReadItems expects.
    double const values[] = {m_start, m_end};
    return geom_detail::PutAll(os, kAtoms, values);
}

type_cBoolean rnge_c1DRange::Write(tgio_cBinary_ostream& os) const {
    double const values[] = {m_start, m_end};
    return geom_detail::PutAll(os, kAtoms, values);
}
