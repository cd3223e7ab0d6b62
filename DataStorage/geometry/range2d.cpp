/*
 * Keeps a possibly rotated rectangle (centre, two widths, angle) in step with an owned 2D centre
 * position, following the same refuse-and-retry change protocol as the 1D range. SetRange assigns
 * the proposed centre under m_settingCenter, asks its receivers with rnge_2DRangeChanging and
 * stores all five values only when nobody refuses, up to kAttempts times. ReceiveMessage turns an
 * outside move of the centre into a shifted proposal and later follows the shift that was stored.
 * The geometry methods derive the bounding box and corners from centre, widths and angle, with a
 * shortcut when IsUnrotated; intersection, union and Intersects work only on unrotated rectangles.
 * Streams carry the five values as atoms, and a read rectangle is applied through SetRange.
 */
#include "DataStorage/geometry/range2d.h"

#include <algorithm>
#include <cmath>
#include <limits>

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

// Order of the atoms matches the field arrays in ReadAtom and ReadItems and the values in
// WriteItems: centre X, centre Y, width X, width Y, angle.
constexpr sAtom kAtoms[] = {{rnge_XcenterTag, rnge_XcenterString},
                            {rnge_YcenterTag, rnge_YcenterString},
                            {rnge_XwidthTag, rnge_XwidthString},
                            {rnge_YwidthTag, rnge_YwidthString},
                            {rnge_AngleTag, rnge_AngleString}};
constexpr int kAttempts = 10;
// Absolute difference in radians used only by operator== for the angles.
constexpr double kAngleTolerance = 1e-6;

}  // namespace

constinit rnge_c2DRange const rnge_c2DRange::Null(sMarker{});
constinit tgio_cObjectType const rnge_c2DRange::_ObjectType(obty_2DRangeString, obty_2DRangeType);

rnge_s2DRangeChange::~rnge_s2DRangeChange() = default;

// ---- construction ---------------------------------------------------------------

rnge_c2DRange::rnge_c2DRange(double x1, double y1, double x2, double y2)
    : rnge_c2DRange((x1 + x2) / 2, (y1 + y2) / 2, std::fabs(x2 - x1), std::fabs(y2 - y1), 0.0) {}

// Every other constructor delegates here or sets the same fields; the centre position is
// registered so the rectangle hears outside moves of it.
rnge_c2DRange::rnge_c2DRange(double centerX, double centerY, double widthX, double widthY, double angle)
    : m_centerX(centerX),
      m_centerY(centerY),
      m_widthX(widthX),
      m_widthY(widthY),
      m_angle(angle),
      m_center(centerX, centerY),
      m_settingCenter(false) {
    m_center.AddReceiver(*this, 0xFFFF);
}

// Widths are signed differences of calibrated positions, so a decreasing calibration or index
// order gives negative widths.
rnge_c2DRange::rnge_c2DRange(rnge_c2DIndexRange const& indices, cal_c2DArrayCal const& cal)
    : m_centerX((cal.PositionX(indices.StartIndexX()) + cal.PositionX(indices.EndIndexX())) / 2),
      m_centerY((cal.PositionY(indices.StartIndexY()) + cal.PositionY(indices.EndIndexY())) / 2),
      m_widthX(cal.PositionX(indices.EndIndexX()) - cal.PositionX(indices.StartIndexX())),
      m_widthY(cal.PositionY(indices.EndIndexY()) - cal.PositionY(indices.StartIndexY())),
      m_angle(0.0),
      m_center(m_centerX, m_centerY),
      m_settingCenter(false) {
    m_center.AddReceiver(*this, 0xFFFF);
}

// The centre is rebuilt from o's coordinates, so none of o's receivers are carried over.
rnge_c2DRange::rnge_c2DRange(rnge_c2DRange const& o)
    : tgio_cTaggedStreamObject(o),
      mesg_cSender(),
      mesg_cReceiver(),
      m_centerX(o.m_centerX),
      m_centerY(o.m_centerY),
      m_widthX(o.m_widthX),
      m_widthY(o.m_widthY),
      m_angle(o.m_angle),
      m_center(o.m_center.X(), o.m_center.Y()),
      m_settingCenter(false) {
    m_center.AddReceiver(*this, 0xFFFF);
}

rnge_c2DRange& rnge_c2DRange::operator=(rnge_c2DRange const& o) {
    // Through SetRange, so this rectangle's receivers are told and may refuse; self-assignment is
    // skipped.
    if (this != &o) SetRange(o.m_centerX, o.m_centerY, o.m_widthX, o.m_widthY, o.m_angle);
    return *this;
}

rnge_c2DRange::~rnge_c2DRange() = default;

// ---- geometry -------------------------------------------------------------------

bool rnge_c2DRange::IsUnrotated() const noexcept { return std::fabs(m_angle) < std::numeric_limits<double>::min(); }

double rnge_c2DRange::Top() const noexcept {
    if (IsUnrotated()) return m_centerY + m_widthY / 2;
    // Example: angle pi/2 with widths 4 and 6 gives a top at centreY + 2, as sin = 1 and cos = 0.
    return m_centerY + (std::sin(m_angle) * m_widthX + std::cos(m_angle) * m_widthY) / 2;
}

double rnge_c2DRange::Bottom() const noexcept {
    if (IsUnrotated()) return m_centerY - m_widthY / 2;
    return m_centerY - (std::sin(m_angle) * m_widthX + std::cos(m_angle) * m_widthY) / 2;
}

double rnge_c2DRange::Left() const noexcept {
    if (IsUnrotated()) return m_centerX - m_widthX / 2;
    return m_centerX - (std::cos(m_angle) * m_widthX + std::sin(m_angle) * m_widthY) / 2;
}

double rnge_c2DRange::Right() const noexcept {
    if (IsUnrotated()) return m_centerX + m_widthX / 2;
    return m_centerX + (std::cos(m_angle) * m_widthX + std::sin(m_angle) * m_widthY) / 2;
}

// The corner giving each side: rotated, the rectangle's own (+,+) corner is
// the top one, (-,+) the left, (-,-) the bottom and (+,-) the right one.
// Unrotated: top-left, bottom-left, bottom-right and top-right.
double rnge_c2DRange::TopX() const noexcept {
    // Rotated, the top corner lies cos(angle)·widthX to the right of the left edge; unrotated it
    // is the left edge itself.
    return IsUnrotated() ? Left() : Left() + std::cos(m_angle) * m_widthX;
}

double rnge_c2DRange::LeftY() const noexcept {
    return IsUnrotated() ? Bottom() : Bottom() + std::cos(m_angle) * m_widthY;
}

double rnge_c2DRange::BottomX() const noexcept {
    return IsUnrotated() ? Right() : Right() - std::cos(m_angle) * m_widthX;
}

double rnge_c2DRange::RightY() const noexcept {
    return IsUnrotated() ? Top() : Top() - std::cos(m_angle) * m_widthY;
}

type_cBoolean rnge_c2DRange::Contains(double x, double y) const noexcept {
    if (IsUnrotated()) {
        double const tx = Tolerance(m_widthX);
        double const ty = Tolerance(m_widthY);
        return Left() <= x + tx && Right() >= x - tx && Bottom() <= y + ty && Top() >= y - ty;
    }
    // The point in the rectangle's own axes.
    double const c = std::cos(m_angle);
    double const s = std::sin(m_angle);
    double const u = (x - m_centerX) * c + (y - m_centerY) * s;
    double const v = (m_centerX - x) * s + (y - m_centerY) * c;
    // The rotated test has no tolerance, so a point on the edge may fall out through rounding of
    // sin and cos.
    return -m_widthX / 2 <= u && u <= m_widthX / 2 && -m_widthY / 2 <= v && v <= m_widthY / 2;
}

// Tests the four corners that give r's bounding-box sides against this rectangle.
type_cBoolean rnge_c2DRange::Contains(rnge_c2DRange const& r) const noexcept {
    return Contains(r.Left(), r.LeftY()) && Contains(r.TopX(), r.Top()) && Contains(r.Right(), r.RightY()) &&
           Contains(r.BottomX(), r.Bottom());
}

type_cBoolean rnge_c2DRange::Intersects(rnge_c2DRange const& r) const noexcept {
    // Any rotated rectangle gives false here, even one that overlaps.
    if (!IsUnrotated() || !r.IsUnrotated()) return false;
    return std::max(Left(), r.Left()) <= std::min(Right(), r.Right()) &&
           std::max(Bottom(), r.Bottom()) <= std::min(Top(), r.Top());
}

int rnge_c2DRange::operator==(rnge_c2DRange const& r) const noexcept {
    // Tolerances come from this rectangle's widths, so a == b may differ from b == a when the
    // widths differ.
    double const tx = Tolerance(m_widthX);
    double const ty = Tolerance(m_widthY);
    return std::fabs(m_centerX - r.m_centerX) <= tx && std::fabs(m_widthX - r.m_widthX) <= tx &&
           std::fabs(m_centerY - r.m_centerY) <= ty && std::fabs(m_widthY - r.m_widthY) <= ty &&
           std::fabs(m_angle - r.m_angle) < kAngleTolerance;
}

rnge_c2DRange rnge_c2DRange::operator&(rnge_c2DRange const& r) const {
    if (IsUnrotated() && r.IsUnrotated()) {
        double const left = std::max(Left(), r.Left());
        double const bottom = std::max(Bottom(), r.Bottom());
        double const right = std::min(Right(), r.Right());
        double const top = std::min(Top(), r.Top());
        // Touching rectangles give a zero width along that axis; the corner constructor makes the
        // angle 0.
        if (left <= right && bottom <= top) return rnge_c2DRange(left, bottom, right, top);
    }
    // Reached when either is rotated or they do not overlap; the copy is a separate object, so
    // IsNull on it is false.
    return rnge_c2DRange(Null);
}

rnge_c2DRange operator|(rnge_c2DRange const& a, rnge_c2DRange const& b) {
    if (!a.IsUnrotated() || !b.IsUnrotated()) return rnge_c2DRange(rnge_c2DRange::Null);
    // The result spans both bounding boxes, including any gap between them.
    return rnge_c2DRange(std::min(a.Left(), b.Left()), std::min(a.Bottom(), b.Bottom()), std::max(a.Right(), b.Right()),
                         std::max(a.Top(), b.Top()));
}

rnge_c2DRange operator|(rnge_c2DRange const& r, pos_c2DPosition const& p) {
    if (!r.IsUnrotated()) return rnge_c2DRange(rnge_c2DRange::Null);
    // A point outside the rectangle stretches the nearest sides to reach it.
    return rnge_c2DRange(std::min(r.Left(), p.X()), std::min(r.Bottom(), p.Y()), std::max(r.Right(), p.X()),
                         std::max(r.Top(), p.Y()));
}

rnge_c2DRange operator|(pos_c2DPosition const& p, rnge_c2DRange const& r) { return r | p; }

// ---- changes --------------------------------------------------------------------

void rnge_c2DRange::SetRange(double centerX, double centerY, double widthX, double widthY, double angle) {
    // No record and no messages when all five values are unchanged.
    if (Unchanged(centerX, m_centerX) && Unchanged(centerY, m_centerY) && Unchanged(widthX, m_widthX) &&
        Unchanged(widthY, m_widthY) && Unchanged(angle, m_angle)) {
        return;
    }
    rnge_s2DRangeChange record(*this, rnge_c2DRange(centerX, centerY, widthX, widthY, angle));
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        pos_c2DPosition const proposed(record.NewValue.CenterX(), record.NewValue.CenterY());
        {
            // While the flag is set, ReceiveMessage ignores the centre's messages, so this
            // assignment does not also shift the rectangle.
            cFlagGuard const setting(m_settingCenter);
            m_center = proposed;
        }
        // A limit on the centre may store other coordinates; the proposal is then re-centred on
        // what the centre holds before the rectangle's receivers see it.
        if (!SameValue(m_center.X(), proposed.X()) || !SameValue(m_center.Y(), proposed.Y())) {
            record.NewValue.SetCenter(m_center.X(), m_center.Y());
        }
        SendMessage(rnge_2DRangeChanging, &record);
        // Each refusal consumes one attempt; the next pass proposes the shape the refusing
        // receiver left in NewValue.
        if (record.Modified) continue;  // refused: try again with the record as it stands
        rnge_c2DRange const& accepted = record.NewValue;
        m_centerX = accepted.m_centerX;
        m_centerY = accepted.m_centerY;
        m_widthX = accepted.m_widthX;
        m_widthY = accepted.m_widthY;
        m_angle = accepted.m_angle;
        SendMessage(rnge_2DRangeChanged, &record);
        return;
    }
    // Reached only after kAttempts refusals.
    throw expt_cUserException("DataStorage/range2d", 391, "2D range limit incompatible with center limit.");
}

void rnge_c2DRange::SetRange(double x1, double y1, double x2, double y2) {
    // Example: corners (1, 2) and (5, 8) give centre (3, 5) and widths 4 and 6 whichever corner
    // comes first.
    SetRange((x1 + x2) / 2, (y1 + y2) / 2, std::fabs(x2 - x1), std::fabs(y2 - y1), 0.0);
}

void rnge_c2DRange::SetSize(double widthX, double widthY) {
    SetRange(m_centerX, m_centerY, widthX, widthY, m_angle);
}

void rnge_c2DRange::SetCenter(double x, double y) { SetRange(x, y, m_widthX, m_widthY, m_angle); }

void rnge_c2DRange::SetAngle(double angle) { SetRange(m_centerX, m_centerY, m_widthX, m_widthY, angle); }

// Example: centre (3, 5) moved by (1, -2) proposes centre (4, 3) with the same widths and angle.
void rnge_c2DRange::Move(double dx, double dy) { SetCenter(m_centerX + dx, m_centerY + dy); }

void rnge_c2DRange::ReceiveMessage(unsigned long message, mesg_cSender& sender, mesg_sMessageData* data) {
    // Only messages from this rectangle's own centre count, and none while SetRange is assigning
    // it.
    if (m_settingCenter || &sender != static_cast<mesg_cSender*>(&m_center)) return;
    bool const changing = message == pos_2DPositionChanging;
    if (!changing && message != pos_2DPositionChanged) return;
    auto* const change = dynamic_cast<pos_s2DPositionChange*>(data);
    if (!change) return;
    if (changing) {
        // If a centre limit has already reshaped the proposal, the rectangle adds no check of its
        // own.
        if (change->Modified) return;  // a centre limit has spoken already
        double const dx = change->NewValue.X() - change->OldValue.X();
        double const dy = change->NewValue.Y() - change->OldValue.Y();
        rnge_s2DRangeChange record(
            *this, rnge_c2DRange(m_centerX + dx, m_centerY + dy, m_widthX, m_widthY, m_angle));
        SendMessage(rnge_2DRangeChanging, &record);
        if (record.Modified) {
            // The receivers' reshaped rectangle is handed back as the centre's new position and
            // marked modified.
            change->NewValue.SetPosition(record.NewValue.CenterX(), record.NewValue.CenterY());
            change->Modified = true;
        }
        return;
    }
    // Follow the centre by the shift it took (its stored value).
    double const dx = m_center.X() - change->OldValue.X();
    double const dy = m_center.Y() - change->OldValue.Y();
    // Widths and angle are kept; only the centre moves, and rnge_2DRangeChanged is sent without a
    // Changing round.
    rnge_s2DRangeChange record(*this, rnge_c2DRange(m_centerX + dx, m_centerY + dy, m_widthX, m_widthY, m_angle));
    m_centerX += dx;
    m_centerY += dy;
    SendMessage(rnge_2DRangeChanged, &record);
}

// ---- tagged stream form ------------------------------------------------------------

tgio_cObjectType const& rnge_c2DRange::ObjectType() const { return _ObjectType; }

// Claim stores the atom into the matching field; true only when an atom was read.
type_cBoolean rnge_c2DRange::sRangeData::ReadAtom(tgio_cBinary_istream& is) {
    double* const fields[] = {&Xcenter, &Ycenter, &Xwidth, &Ywidth, &Angle};
    return geom_detail::Claim(is, kAtoms, fields) == eClaim::Read;
}

type_cBoolean rnge_c2DRange::sRangeData::ReadAtom(tgio_cASCII_istream& is) {
    double* const fields[] = {&Xcenter, &Ycenter, &Xwidth, &Ywidth, &Angle};
    return geom_detail::Claim(is, kAtoms, fields) == eClaim::Read;
}

template <class IStream>
type_cBoolean rnge_c2DRange::ReadItems(IStream& is) {
    sRangeData d;
    double* const fields[] = {&d.Xcenter, &d.Ycenter, &d.Xwidth, &d.Ywidth, &d.Angle};
    // On a failed read SetRange is not called and the rectangle keeps its old values.
    if (!geom_detail::ReadItems(is, [&] { return geom_detail::Claim(is, kAtoms, fields); })) return false;
    // Applied through SetRange, so receivers are told, a negative width stays as read, and
    // repeated refusal throws.
    SetRange(d.Xcenter, d.Ycenter, d.Xwidth, d.Ywidth, d.Angle);
    return true;
}

template <class OStream>
type_cBoolean rnge_c2DRange::WriteItems(OStream& os) const {
    // Values are written in atom order, which is the order ReadItems fills them.
    double const values[] = {m_centerX, m_centerY, m_widthX, m_widthY, m_angle};
    return geom_detail::PutAll(os, kAtoms, values);
}

type_cBoolean rnge_c2DRange::Read(tgio_cASCII_istream& is) { return ReadItems(is); }
type_cBoolean rnge_c2DRange::Read(tgio_cBinary_istream& is) { return ReadItems(is); }
type_cBoolean rnge_c2DRange::Write(tgio_cASCII_ostream& os) const { return WriteItems(os); }
type_cBoolean rnge_c2DRange::Write(tgio_cBinary_ostream& os) const { return WriteItems(os); }
