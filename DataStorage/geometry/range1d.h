// Closed intervals of physical positions with a coupled centre position.
#pragma once

#include "DataStorage/calibration/arraycal.h"
#include "DataStorage/geometry/indexrange.h"
#include "DataStorage/geometry/position.h"
#include "suite/export.h"
#include "suite/messages.h"
#include "suite/tagged.h"
#include "suite/types.h"

struct rnge_s1DRangeChange;

// The interval [start, end] on one axis. Every constructor except the one
// from an index range puts the smaller value first.
//
// The range owns its centre and listens to it. SetRange first assigns the
// proposed centre (so a limit on the centre may move it, and the proposal is
// re-centred on what the centre accepted), then asks the range's own
// receivers with rnge_1DRangeChanging; a receiver that sets Modified refuses
// and the range tries again, up to ten times, before it throws
// expt_cUserException "1D range limit incompatible with center limit.". An
// accepted proposal is stored and announced with rnge_1DRangeChanged. A
// centre moved from outside shifts the whole range by the accepted shift.
class DS_API rnge_c1DRange : public tgio_cTaggedStreamObject, public mesg_cSender, public mesg_cReceiver {
public:
    rnge_c1DRange(double a = 0.0, double b = 0.0);
    // From PositionX(start index) to PositionX(end index), not reordered: a
    // negative delta gives start > end.
    rnge_c1DRange(rnge_c1DIndexRange const& indices, cal_c1DArrayCal const& cal);
    // Copies the values; the copy has receivers of its own only.
    rnge_c1DRange(rnge_c1DRange const& o);
    // SetRange(o.StartX(), o.EndX()), so the target's limits apply.
    rnge_c1DRange& operator=(rnge_c1DRange const& o);
    ~rnge_c1DRange() override;

    double StartX() const noexcept { return m_start; }
    double EndX() const noexcept { return m_end; }
    double CenterX() const noexcept { return m_center.X(); }
    double SizeX() const noexcept { return m_end - m_start; }
    // The owned centre: outside code may move it or listen to it.
    pos_c1DPosition& Center() noexcept { return m_center; }
    pos_c1DPosition const& Center() const noexcept { return m_center; }
    // start - r.start.
    double OffsetX(rnge_c1DRange const& r) const noexcept { return m_start - r.m_start; }

    virtual void SetRange(double a, double b);
    // Keeps the size.
    void SetCenter(double c);
    // Keeps the centre.
    void SetSizeX(double w);

    // Within one billionth of the size.
    type_cBoolean Contains(double x) const noexcept;
    type_cBoolean Contains(pos_c1DPosition const& p) const noexcept { return Contains(p.X()); }
    type_cBoolean Contains(rnge_c1DRange const& r) const noexcept { return Contains(r.m_start) && Contains(r.m_end); }
    type_cBoolean Intersects(rnge_c1DRange const& r) const noexcept {
        return r.Contains(*this) || Contains(r.m_start) || Contains(r.m_end);
    }

    // Both ends within one billionth of this range's size.
    int operator==(rnge_c1DRange const& r) const noexcept;
    int operator!=(rnge_c1DRange const& r) const noexcept { return !(*this == r); }
    // The intersection; (0, 0) when the two do not meet.
    rnge_c1DRange operator&(rnge_c1DRange const& r) const;

    // True only for rnge_c1DRange::Null itself.
    type_cBoolean IsNull() const noexcept { return this == &Null; }

    static rnge_c1DRange const Null;
    static tgio_cObjectType const _ObjectType;

    // The values met while a range is read from a stream.
    struct DS_API sRangeData : public tgio_cTaggedStreamObject {
        double Xmin = 0.0;
        double Xmax = 0.0;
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
    // The marker object: nothing can move a constant range's centre, so it
    // needs no registration and is built at compile time.
    struct sMarker {};
    constexpr rnge_c1DRange(sMarker, double start, double end) noexcept
        : m_start(start), m_end(end), m_center((start + end) / 2.0), m_settingCenter(false) {}

    template <class IStream>
    type_cBoolean ReadItems(IStream& is);

    double m_start;
    double m_end;
    pos_c1DPosition m_center;
    bool m_settingCenter;  // set while the range itself assigns its centre
};

// The smallest range holding both.
DS_API rnge_c1DRange operator|(rnge_c1DRange const& a, rnge_c1DRange const& b);
DS_API rnge_c1DRange operator|(rnge_c1DRange const& r, pos_c1DPosition const& p);
DS_API rnge_c1DRange operator|(pos_c1DPosition const& p, rnge_c1DRange const& r);

// The change record of a 1D range (see pos_s1DPositionChange). NewValue owns
// a centre of its own, so receivers may reshape it freely.
struct DS_API rnge_s1DRangeChange : public pos_sChange<rnge_c1DRange> {
private:
    friend class rnge_c1DRange;
    rnge_s1DRangeChange(rnge_c1DRange const& oldValue, rnge_c1DRange const& newValue)
        : pos_sChange(oldValue, newValue) {}
    ~rnge_s1DRangeChange() override;
};
