// Rectangles in physical 2D coordinates, possibly rotated, with a coupled
// centre position.
#pragma once

#include "DataStorage/calibration/arraycal.h"
#include "DataStorage/geometry/indexrange.h"
#include "DataStorage/geometry/position.h"
#include "DataStorage/geometry/range1d.h"
#include "suite/export.h"
#include "suite/messages.h"
#include "suite/tagged.h"
#include "suite/types.h"

struct rnge_s2DRangeChange;

// A rectangle given by its centre, its widths along its own X and Y sides,
// and an angle in radians that turns it counter-clockwise (from +X towards
// +Y) about its centre. X grows to the right, Y upwards.
//
// Changes follow the protocol of rnge_c1DRange (centre first, then
// rnge_2DRangeChanging with up to ten attempts, then rnge_2DRangeChanged);
// after ten refusals SetRange throws expt_cUserException "2D range limit
// incompatible with center limit.". An angle counts as zero when its
// magnitude is below the smallest normal double; intersection and union are
// defined for unrotated rectangles only and give a copy of Null otherwise.
class DS_API rnge_c2DRange : public tgio_cTaggedStreamObject, public mesg_cSender, public mesg_cReceiver {
public:
    // Two opposite corners of an unrotated rectangle.
    rnge_c2DRange(double x1 = 0.0, double y1 = 0.0, double x2 = 0.0, double y2 = 0.0);
    // Centre, widths and angle, stored as given (a negative width stays).
    rnge_c2DRange(double centerX, double centerY, double widthX, double widthY, double angle);
    // From the positions of the index range's corners; widths not made
    // positive.
    rnge_c2DRange(rnge_c2DIndexRange const& indices, cal_c2DArrayCal const& cal);
    rnge_c2DRange(rnge_c2DRange const& o);
    rnge_c2DRange& operator=(rnge_c2DRange const& o);
    ~rnge_c2DRange() override;

    double CenterX() const noexcept { return m_centerX; }
    double CenterY() const noexcept { return m_centerY; }
    double SizeX() const noexcept { return m_widthX; }
    double SizeY() const noexcept { return m_widthY; }
    double Angle() const noexcept { return m_angle; }
    pos_c2DPosition& Center() noexcept { return m_center; }
    pos_c2DPosition const& Center() const noexcept { return m_center; }

    // The bounding box and the corners that give its sides. The expressions
    // are exact for angles from 0 to pi/2 and are evaluated as they stand
    // for other angles.
    double Top() const noexcept;
    double Bottom() const noexcept;
    double Left() const noexcept;
    double Right() const noexcept;
    double TopX() const noexcept;
    double BottomX() const noexcept;
    double LeftY() const noexcept;
    double RightY() const noexcept;
    double StartX() const noexcept { return Left(); }
    double EndX() const noexcept { return Right(); }
    double StartY() const noexcept { return Bottom(); }
    double EndY() const noexcept { return Top(); }
    rnge_c1DRange RangeX() const { return rnge_c1DRange(Left(), Right()); }
    rnge_c1DRange RangeY() const { return rnge_c1DRange(Bottom(), Top()); }
    double OffsetX(rnge_c2DRange const& r) const noexcept { return Left() - r.Left(); }
    double OffsetY(rnge_c2DRange const& r) const noexcept { return Bottom() - r.Bottom(); }

    virtual void SetRange(double centerX, double centerY, double widthX, double widthY, double angle);
    // Two opposite corners; the angle becomes 0.
    void SetRange(double x1, double y1, double x2, double y2);
    void SetSize(double widthX, double widthY);
    void SetCenter(double x, double y);
    void SetAngle(double angle);
    void Move(double dx, double dy);

    // Unrotated: within one billionth of each width; rotated: exact.
    type_cBoolean Contains(double x, double y) const noexcept;
    type_cBoolean Contains(pos_c2DPosition const& p) const noexcept { return Contains(p.X(), p.Y()); }
    // All four corners of r.
    type_cBoolean Contains(rnge_c2DRange const& r) const noexcept;
    // Both unrotated and overlapping (touching counts).
    type_cBoolean Intersects(rnge_c2DRange const& r) const noexcept;

    int operator==(rnge_c2DRange const& r) const noexcept;
    int operator!=(rnge_c2DRange const& r) const noexcept { return !(*this == r); }
    rnge_c2DRange operator&(rnge_c2DRange const& r) const;

    // Whether the angle counts as zero.
    bool IsUnrotated() const noexcept;
    // True only for rnge_c2DRange::Null itself.
    type_cBoolean IsNull() const noexcept { return this == &Null; }

    static rnge_c2DRange const Null;
    static tgio_cObjectType const _ObjectType;

    struct DS_API sRangeData : public tgio_cTaggedStreamObject {
        double Xcenter = 0.0;
        double Ycenter = 0.0;
        double Xwidth = 0.0;
        double Ywidth = 0.0;
        double Angle = 0.0;
        type_cBoolean ReadAtom(tgio_cBinary_istream& is) override;
        type_cBoolean ReadAtom(tgio_cASCII_istream& is) override;
    };

protected:
    tgio_cObjectType const& ObjectType() const override;
    type_cBoolean Read(tgio_cASCII_istream& is) override;
    type_cBoolean Read(tgio_cBinary_istream& is) override;
    type_cBoolean Write(tgio_cASCII_ostream& os) const override;
    type_cBoolean Write(tgio_cBinary_ostream& os) const override;
    void ReceiveMessage(unsigned long message, mesg_cSender& sender, mesg_sMessageData* data) override;

private:
    struct sMarker {};
    constexpr rnge_c2DRange(sMarker) noexcept
        : m_centerX(0.0), m_centerY(0.0), m_widthX(0.0), m_widthY(0.0), m_angle(0.0), m_center(0.0, 0.0),
          m_settingCenter(false) {}

    template <class IStream>
    type_cBoolean ReadItems(IStream& is);
    template <class OStream>
    type_cBoolean WriteItems(OStream& os) const;

    double m_centerX;
    double m_centerY;
    double m_widthX;
    double m_widthY;
    double m_angle;
    pos_c2DPosition m_center;
    bool m_settingCenter;
};

// The smallest unrotated rectangle holding both; a copy of Null when a range
// involved is rotated.
DS_API rnge_c2DRange operator|(rnge_c2DRange const& a, rnge_c2DRange const& b);
DS_API rnge_c2DRange operator|(rnge_c2DRange const& r, pos_c2DPosition const& p);
DS_API rnge_c2DRange operator|(pos_c2DPosition const& p, rnge_c2DRange const& r);

struct DS_API rnge_s2DRangeChange : public pos_sChange<rnge_c2DRange> {
private:
    friend class rnge_c2DRange;
    rnge_s2DRangeChange(rnge_c2DRange const& oldValue, rnge_c2DRange const& newValue)
        : pos_sChange(oldValue, newValue) {}
    ~rnge_s2DRangeChange() override;
};
