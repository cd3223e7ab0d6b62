// Points in physical coordinates that announce every change to their
// receivers, which may alter the change before it is stored.
#pragma once

#include "suite/export.h"
#include "suite/messages.h"
#include "suite/tagged.h"
#include "suite/types.h"

class rnge_c1DRange;
class rnge_c2DRange;
struct pos_s1DPositionChange;
struct pos_s2DPositionChange;

// A point on one axis.
//
// Change protocol of SetX(x): nothing happens when x equals X exactly.
// Otherwise a pos_s1DPositionChange record (OldValue = this position,
// NewValue = the proposal, Modified = false) goes out with
// pos_1DPositionChanging; a receiver may rewrite NewValue and set Modified.
// X then becomes NewValue's X if Modified is set, else x, and the same record
// goes out with pos_1DPositionChanged. An exception thrown by a receiver
// passes through; when it comes from the Changing message X is unchanged.
//
// Receivers are not part of the value: a copy has none, and assignment keeps
// the target's receivers (and tells them through SetX).
class DS_API pos_c1DPosition : public tgio_cTaggedStreamObject, public mesg_cSender {
public:
    constexpr pos_c1DPosition(double x = 0.0) noexcept : m_x(x) {}
    pos_c1DPosition(pos_c1DPosition const& o) noexcept : tgio_cTaggedStreamObject(o), mesg_cSender(), m_x(o.m_x) {}
    pos_c1DPosition& operator=(pos_c1DPosition const& o);
    ~pos_c1DPosition() override;

    double X() const noexcept { return m_x; }
    // True only for pos_c1DPosition::Null itself, never for an equal value.
    type_cBoolean IsNull() const noexcept { return this == &Null; }

    pos_c1DPosition operator+(pos_c1DPosition const& o) const noexcept { return pos_c1DPosition(m_x + o.m_x); }
    pos_c1DPosition operator-(pos_c1DPosition const& o) const noexcept { return pos_c1DPosition(m_x - o.m_x); }
    int operator==(pos_c1DPosition const& o) const noexcept { return m_x == o.m_x; }
    int operator!=(pos_c1DPosition const& o) const noexcept { return !(m_x == o.m_x); }

    virtual void SetX(double x);

    static pos_c1DPosition const Null;
    static tgio_cObjectType const _ObjectType;

    // The values met while a position is read from a stream.
    struct DS_API sPositionData : public tgio_cTaggedStreamObject {
        double X = 0.0;
        type_cBoolean ReadAtom(tgio_cBinary_istream& is) override;
        type_cBoolean ReadAtom(tgio_cASCII_istream& is) override;
    };

protected:
    tgio_cObjectType const& ObjectType() const override;
    type_cBoolean Read(tgio_cASCII_istream& is) override;
    type_cBoolean Read(tgio_cBinary_istream& is) override;
    type_cBoolean Write(tgio_cASCII_ostream& os) const override;
    type_cBoolean Write(tgio_cBinary_ostream& os) const override;

private:
    template <class IStream>
    type_cBoolean ReadItems(IStream& is);

    double m_x;
};

// A point in the plane; the same protocol as pos_c1DPosition, for both
// coordinates together (pos_2DPositionChanging / pos_2DPositionChanged with a
// pos_s2DPositionChange).
class DS_API pos_c2DPosition : public tgio_cTaggedStreamObject, public mesg_cSender {
public:
    constexpr pos_c2DPosition(double x = 0.0, double y = 0.0) noexcept : m_x(x), m_y(y) {}
    pos_c2DPosition(pos_c2DPosition const& o) noexcept
        : tgio_cTaggedStreamObject(o), mesg_cSender(), m_x(o.m_x), m_y(o.m_y) {}
    pos_c2DPosition& operator=(pos_c2DPosition const& o);
    ~pos_c2DPosition() override;

    double X() const noexcept { return m_x; }
    double Y() const noexcept { return m_y; }
    // True only for pos_c2DPosition::Null itself.
    type_cBoolean IsNull() const noexcept { return this == &Null; }

    pos_c2DPosition operator+(pos_c2DPosition const& o) const noexcept {
        return pos_c2DPosition(m_x + o.m_x, m_y + o.m_y);
    }
    pos_c2DPosition operator-(pos_c2DPosition const& o) const noexcept {
        return pos_c2DPosition(m_x - o.m_x, m_y - o.m_y);
    }
    int operator==(pos_c2DPosition const& o) const noexcept { return m_x == o.m_x && m_y == o.m_y; }
    int operator!=(pos_c2DPosition const& o) const noexcept { return !(*this == o); }

    virtual void SetPosition(double x, double y);
    // SetPosition(X + dx, Y + dy).
    virtual void Move(double dx, double dy);

    static pos_c2DPosition const Null;
    static tgio_cObjectType const _ObjectType;

    struct DS_API sPositionData : public tgio_cTaggedStreamObject {
        double X = 0.0;
        double Y = 0.0;
        type_cBoolean ReadAtom(tgio_cBinary_istream& is) override;
        type_cBoolean ReadAtom(tgio_cASCII_istream& is) override;
    };

protected:
    tgio_cObjectType const& ObjectType() const override;
    type_cBoolean Read(tgio_cASCII_istream& is) override;
    type_cBoolean Read(tgio_cBinary_istream& is) override;
    type_cBoolean Write(tgio_cASCII_ostream& os) const override;
    type_cBoolean Write(tgio_cBinary_ostream& os) const override;

private:
    template <class IStream>
    type_cBoolean ReadItems(IStream& is);

    double m_x;
    double m_y;
};

// The change records: the value before, the proposal a Changing receiver may
// rewrite, and whether it did. Only the geometric classes make them (each
// record names the classes that may).
template <class V>
struct pos_sChange : public mesg_sMessageData {
    V OldValue;
    V NewValue;
    bool Modified;

protected:
    pos_sChange(V const& oldValue, V const& newValue) : OldValue(oldValue), NewValue(newValue), Modified(false) {}
    ~pos_sChange() override = default;
};

struct DS_API pos_s1DPositionChange : public pos_sChange<pos_c1DPosition> {
private:
    friend class pos_c1DPosition;
    friend class rnge_c1DRange;
    pos_s1DPositionChange(pos_c1DPosition const& oldValue, pos_c1DPosition const& newValue)
        : pos_sChange(oldValue, newValue) {}
    ~pos_s1DPositionChange() override;
};

struct DS_API pos_s2DPositionChange : public pos_sChange<pos_c2DPosition> {
private:
    friend class pos_c2DPosition;
    friend class rnge_c2DRange;
    friend class pos_c2DPositionList;
    pos_s2DPositionChange(pos_c2DPosition const& oldValue, pos_c2DPosition const& newValue)
        : pos_sChange(oldValue, newValue) {}
    ~pos_s2DPositionChange() override;
};

// The distance from a to b.
DS_API double pos_Distance(pos_c2DPosition const& a, pos_c2DPosition const& b);
// The direction from a to b in radians: 0 along +X, pi/2 along +Y; 0.0 when
// the two points coincide (both differences below the smallest normal
// double).
DS_API double pos_Angle(pos_c2DPosition const& a, pos_c2DPosition const& b);
