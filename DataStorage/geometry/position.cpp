/*
 * Implements the one- and two-axis positions. Every setter runs the change protocol: it builds a
 * record holding the old value and the proposal, sends it as Changing, stores whatever the record
 * allows, then sends the same record as Changed. Assignment, Move and stream reads all go through
 * the setters, so receivers hear every change and may limit it. A read first collects coordinates
 * into a local sPositionData, and a write puts each coordinate as one tagged atom. Distance and
 * angle helpers close the file.
 */
#include "DataStorage/geometry/position.h"

#include <cmath>
#include <limits>

#include "DataStorage/calibration/atoms.h"
#include "DataStorage/geometry/rangechange.h"
#include "suite/constants.h"

using geom_detail::eClaim;
using geom_detail::sAtom;
using geom_detail::Unchanged;

namespace {

// Each atom list must keep the same order as the fields arrays built below, because Claim pairs
// them by position: index 0 is X and index 1 is Y.
constexpr sAtom kX{pos_X_Tag, pos_X_String};
constexpr sAtom kY{pos_Y_Tag, pos_Y_String};
constexpr sAtom kAtoms1D[] = {kX};
constexpr sAtom kAtoms2D[] = {kX, kY};

}  // namespace

pos_s1DPositionChange::~pos_s1DPositionChange() = default;
pos_s2DPositionChange::~pos_s2DPositionChange() = default;

// ---- pos_c1DPosition ---------------------------------------------------------

constinit pos_c1DPosition const pos_c1DPosition::Null;
constinit tgio_cObjectType const pos_c1DPosition::_ObjectType(obty_1DPositionString, obty_1DPositionType);

pos_c1DPosition::~pos_c1DPosition() = default;

pos_c1DPosition& pos_c1DPosition::operator=(pos_c1DPosition const& o) {
    if (this != &o) SetX(o.m_x);
    return *this;
}

void pos_c1DPosition::SetX(double x) {
    if (Unchanged(x, m_x)) return;
    // The record copies *this, so OldValue keeps the value from before the change but gets none of
    // this position's receivers.
    pos_s1DPositionChange record(*this, pos_c1DPosition(x));
    SendMessage(pos_1DPositionChanging, &record);
    // When a receiver sets Modified, its NewValue wins. Changed is sent even if that value equals
    // the old one.
    m_x = record.Modified ? record.NewValue.m_x : x;
    SendMessage(pos_1DPositionChanged, &record);
}

tgio_cObjectType const& pos_c1DPosition::ObjectType() const { return _ObjectType; }

// Any Claim outcome other than Read, including a matched atom that fails to read, makes this
// false.
type_cBoolean pos_c1DPosition::sPositionData::ReadAtom(tgio_cBinary_istream& is) {
    double* const fields[] = {&X};
    return geom_detail::Claim(is, kAtoms1D, fields) == eClaim::Read;
}

type_cBoolean pos_c1DPosition::sPositionData::ReadAtom(tgio_cASCII_istream& is) {
    double* const fields[] = {&X};
    return geom_detail::Claim(is, kAtoms1D, fields) == eClaim::Read;
}

template <class IStream>
type_cBoolean pos_c1DPosition::ReadItems(IStream& is) {
    sPositionData data;
    double* const fields[] = {&data.X};
    // Values collect in a local buffer, so a failed read returns before SetX. The position is then
    // unchanged and no message is sent.
    if (!geom_detail::ReadItems(is, [&] { return geom_detail::Claim(is, kAtoms1D, fields); })) return false;
    SetX(data.X);
    return true;
}

type_cBoolean pos_c1DPosition::Read(tgio_cASCII_istream& is) { return ReadItems(is); }
type_cBoolean pos_c1DPosition::Read(tgio_cBinary_istream& is) { return ReadItems(is); }

type_cBoolean pos_c1DPosition::Write(tgio_cASCII_ostream& os) const { return geom_detail::Put(os, m_x, kX); }
type_cBoolean pos_c1DPosition::Write(tgio_cBinary_ostream& os) const { return geom_detail::Put(os, m_x, kX); }

// ---- pos_c2DPosition ---------------------------------------------------------

constinit pos_c2DPosition const pos_c2DPosition::Null;
constinit tgio_cObjectType const pos_c2DPosition::_ObjectType(obty_2DPositionString, obty_2DPositionType);

pos_c2DPosition::~pos_c2DPosition() = default;

pos_c2DPosition& pos_c2DPosition::operator=(pos_c2DPosition const& o) {
    // Both coordinates go out in one record, so receivers see a single change rather than two.
    if (this != &o) SetPosition(o.m_x, o.m_y);
    return *this;
}

void pos_c2DPosition::SetPosition(double x, double y) {
    // The check is skipped only when both coordinates are unchanged. If just one differs, the
    // record still carries both.
    if (Unchanged(x, m_x) && Unchanged(y, m_y)) return;
    pos_s2DPositionChange record(*this, pos_c2DPosition(x, y));
    SendMessage(pos_2DPositionChanging, &record);
    if (record.Modified) {
        m_x = record.NewValue.m_x;
        m_y = record.NewValue.m_y;
    } else {
        m_x = x;
        m_y = y;
    }
    SendMessage(pos_2DPositionChanged, &record);
}

// Moving (1, 2) by (3, -1) proposes (4, 1), which a Changing receiver may still alter.
void pos_c2DPosition::Move(double dx, double dy) { SetPosition(m_x + dx, m_y + dy); }

tgio_cObjectType const& pos_c2DPosition::ObjectType() const { return _ObjectType; }

type_cBoolean pos_c2DPosition::sPositionData::ReadAtom(tgio_cBinary_istream& is) {
    double* const fields[] = {&X, &Y};
    return geom_detail::Claim(is, kAtoms2D, fields) == eClaim::Read;
}

type_cBoolean pos_c2DPosition::sPositionData::ReadAtom(tgio_cASCII_istream& is) {
    double* const fields[] = {&X, &Y};
    return geom_detail::Claim(is, kAtoms2D, fields) == eClaim::Read;
}

template <class IStream>
type_cBoolean pos_c2DPosition::ReadItems(IStream& is) {
    sPositionData data;
    double* const fields[] = {&data.X, &data.Y};
    if (!geom_detail::ReadItems(is, [&] { return geom_detail::Claim(is, kAtoms2D, fields); })) return false;
    SetPosition(data.X, data.Y);
    return true;
}

type_cBoolean pos_c2DPosition::Read(tgio_cASCII_istream& is) { return ReadItems(is); }
type_cBoolean pos_c2DPosition::Read(tgio_cBinary_istream& is) { return ReadItems(is); }

// && stops at the first failed Put, so Y is not written when writing X fails.
type_cBoolean pos_c2DPosition::Write(tgio_cASCII_ostream& os) const {
    return geom_detail::Put(os, m_x, kX) && geom_detail::Put(os, m_y, kY);
}
type_cBoolean pos_c2DPosition::Write(tgio_cBinary_ostream& os) const {
    return geom_detail::Put(os, m_x, kX) && geom_detail::Put(os, m_y, kY);
}

// ---- free functions ------------------------------------------------------------

double pos_Distance(pos_c2DPosition const& a, pos_c2DPosition const& b) {
    double const dx = b.X() - a.X();
    double const dy = b.Y() - a.Y();
    // For example, from (0, 0) to (3, 4): sqrt(9 + 16) = 5.
    return std::sqrt(dx * dx + dy * dy);
}

double pos_Angle(pos_c2DPosition const& a, pos_c2DPosition const& b) {
    double const dx = b.X() - a.X();
    double const dy = b.Y() - a.Y();
    // This is the smallest positive normal double. For example, a = (1, 1) and b = (1, 2) give dx
    // = 0 and dy = 1, which is not tiny, so the result is atan2(1, 0) = pi/2.
    constexpr double tiny = std::numeric_limits<double>::min();
    if (std::fabs(dx) < tiny && std::fabs(dy) < tiny) return 0.0;
    return std::atan2(dy, dx);
}
