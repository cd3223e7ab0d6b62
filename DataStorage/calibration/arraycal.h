// Array calibrations: linear maps between the integer indices of an array
// axis and physical positions.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "suite/export.h"
#include "suite/tagged.h"
#include "suite/types.h"

// One axis: the position of index i is (i - calibration index) * delta +
// offset. Delta may be negative; nothing is checked.
class DS_API cal_cArrayCal {
public:
    constexpr cal_cArrayCal(double offset = 0.0, double delta = 1.0, int calIndex = 0) noexcept
        : m_offset(offset), m_delta(delta), m_calIndex(calIndex) {}

    // The library-wide relative tolerance: one millionth of a step (or of a
    // size, where a size is the scale).
    static constexpr double RoundFactor = 1e-6;

    constexpr double Offset() const noexcept { return m_offset; }
    constexpr double Delta() const noexcept { return m_delta; }
    constexpr int CalIndex() const noexcept { return m_calIndex; }
    constexpr void SetOffset(double offset) noexcept { m_offset = offset; }
    constexpr void SetDelta(double delta) noexcept { m_delta = delta; }
    constexpr void SetCalIndex(int calIndex) noexcept { m_calIndex = calIndex; }

    // The physical position of index i. The index difference is taken
    // exactly (it cannot wrap around), then scaled by delta and offset added.
    constexpr double Position(int i) const noexcept {
        return static_cast<double>(static_cast<std::int64_t>(i) - m_calIndex) * m_delta + m_offset;
    }
    // The physical length of n index steps.
    constexpr double Distance(int n) const noexcept { return n * m_delta; }

    // The index of the element that holds position x: element i owns the
    // positions from Position(i) - RoundFactor * delta (inclusive) to the
    // same point of element i + 1 (exclusive), so a position a hair below an
    // element's exact position still selects that element.
    // Outside the calibration's working range the result is defined as
    // follows: an index beyond the 32-bit range saturates to INT_MIN or
    // INT_MAX (so does a zero delta: positions above offset give INT_MAX,
    // positions below give INT_MIN); a position that maps to no number (a
    // zero delta at exactly the offset, or a NaN anywhere) gives the
    // calibration index.
    int Index(double x) const noexcept {
        double const t0 = m_offset - RoundFactor * m_delta;
        double const steps = std::floor((x - t0) / m_delta);
        if (std::isnan(steps)) return m_calIndex;
        return Saturate(steps + m_calIndex);
    }

    // How many index steps cover the physical width w: the quotient w / delta
    // truncated toward zero, plus one when it has a fractional part (the
    // ceiling for positive widths; -1.5 steps give 0). A result beyond the
    // 32-bit range saturates; a quotient that is no number (zero width with
    // a zero delta, or a NaN) gives 0.
    int NumIndices(double w) const noexcept {
        double const q = w / m_delta;
        if (std::isnan(q)) return 0;
        double n = std::trunc(q);
        if (std::floor(q) < q) n += 1.0;
        return Saturate(n);
    }

    // Exact comparison of the three fields.
    constexpr int operator==(cal_cArrayCal const& o) const noexcept {
        return m_offset == o.m_offset && m_delta == o.m_delta && m_calIndex == o.m_calIndex;
    }
    constexpr int operator!=(cal_cArrayCal const& o) const noexcept { return !(*this == o); }

    // A whole number (or an infinity) held in a double, clamped to the int
    // range; NaN gives 0.
    static constexpr int Saturate(double whole) noexcept {
        if (whole != whole) return 0;
        if (whole >= 2147483647.0) return std::numeric_limits<int>::max();
        if (whole <= -2147483648.0) return std::numeric_limits<int>::min();
        return static_cast<int>(whole);
    }

private:
    double m_offset;
    double m_delta;
    int m_calIndex;
};

// The calibration of a 1D array: one axis, called X; a tagged stream object.
class DS_API cal_c1DArrayCal : public tgio_cTaggedStreamObject {
public:
    constexpr cal_c1DArrayCal(double offset = 0.0, double delta = 1.0, int calIndex = 0) noexcept
        : m_x(offset, delta, calIndex) {}
    constexpr cal_c1DArrayCal(cal_c1DArrayCal const& o) noexcept : tgio_cTaggedStreamObject(o), m_x(o.m_x) {}
    constexpr cal_c1DArrayCal& operator=(cal_c1DArrayCal const& o) noexcept {
        m_x = o.m_x;
        return *this;
    }

    constexpr double OffsetX() const noexcept { return m_x.Offset(); }
    constexpr double DeltaX() const noexcept { return m_x.Delta(); }
    constexpr int CalIndexX() const noexcept { return m_x.CalIndex(); }
    constexpr void SetOffsetX(double offset) noexcept { m_x.SetOffset(offset); }
    constexpr void SetDeltaX(double delta) noexcept { m_x.SetDelta(delta); }
    constexpr void SetCalIndexX(int calIndex) noexcept { m_x.SetCalIndex(calIndex); }
    constexpr double PositionX(int i) const noexcept { return m_x.Position(i); }
    constexpr double DistanceX(int n) const noexcept { return m_x.Distance(n); }
    int IndexX(double x) const noexcept { return m_x.Index(x); }
    int NumIndicesX(double w) const noexcept { return m_x.NumIndices(w); }

    constexpr int operator==(cal_c1DArrayCal const& o) const noexcept { return m_x == o.m_x; }
    constexpr int operator!=(cal_c1DArrayCal const& o) const noexcept { return m_x != o.m_x; }

    // True only for cal_c1DArrayCal::Null itself, never for an equal value.
    type_cBoolean IsNull() const noexcept { return this == &Null; }

    static cal_c1DArrayCal const Default;  // what calibrated objects take when given none
    static cal_c1DArrayCal const Null;     // an identity marker
    static tgio_cObjectType const _ObjectType;

protected:
    tgio_cObjectType const& ObjectType() const override;
    type_cBoolean Read(tgio_cASCII_istream& is) override;
    type_cBoolean Read(tgio_cBinary_istream& is) override;
    type_cBoolean Write(tgio_cASCII_ostream& os) const override;
    type_cBoolean Write(tgio_cBinary_ostream& os) const override;

private:
    template <class IStream>
    type_cBoolean ReadItems(IStream& is);
    template <class OStream>
    type_cBoolean WriteItems(OStream& os) const;

    cal_cArrayCal m_x;
};

// The calibration of a 2D array: an X and a Y axis; a tagged stream object.
class DS_API cal_c2DArrayCal : public tgio_cTaggedStreamObject {
public:
    // Both offsets, then both deltas, then both calibration indices.
    constexpr cal_c2DArrayCal(double offsetX = 0.0, double offsetY = 0.0, double deltaX = 1.0, double deltaY = 1.0,
                              int calIndexX = 0, int calIndexY = 0) noexcept
        : m_x(offsetX, deltaX, calIndexX), m_y(offsetY, deltaY, calIndexY) {}
    constexpr cal_c2DArrayCal(cal_c2DArrayCal const& o) noexcept
        : tgio_cTaggedStreamObject(o), m_x(o.m_x), m_y(o.m_y) {}
    constexpr cal_c2DArrayCal& operator=(cal_c2DArrayCal const& o) noexcept {
        m_x = o.m_x;
        m_y = o.m_y;
        return *this;
    }

    constexpr double OffsetX() const noexcept { return m_x.Offset(); }
    constexpr double DeltaX() const noexcept { return m_x.Delta(); }
    constexpr int CalIndexX() const noexcept { return m_x.CalIndex(); }
    constexpr void SetOffsetX(double offset) noexcept { m_x.SetOffset(offset); }
    constexpr void SetDeltaX(double delta) noexcept { m_x.SetDelta(delta); }
    constexpr void SetCalIndexX(int calIndex) noexcept { m_x.SetCalIndex(calIndex); }
    constexpr double PositionX(int i) const noexcept { return m_x.Position(i); }
    constexpr double DistanceX(int n) const noexcept { return m_x.Distance(n); }
    int IndexX(double x) const noexcept { return m_x.Index(x); }
    int NumIndicesX(double w) const noexcept { return m_x.NumIndices(w); }

    constexpr double OffsetY() const noexcept { return m_y.Offset(); }
    constexpr double DeltaY() const noexcept { return m_y.Delta(); }
    constexpr int CalIndexY() const noexcept { return m_y.CalIndex(); }
    constexpr void SetOffsetY(double offset) noexcept { m_y.SetOffset(offset); }
    constexpr void SetDeltaY(double delta) noexcept { m_y.SetDelta(delta); }
    constexpr void SetCalIndexY(int calIndex) noexcept { m_y.SetCalIndex(calIndex); }
    constexpr double PositionY(int i) const noexcept { return m_y.Position(i); }
    constexpr double DistanceY(int n) const noexcept { return m_y.Distance(n); }
    int IndexY(double y) const noexcept { return m_y.Index(y); }
    int NumIndicesY(double w) const noexcept { return m_y.NumIndices(w); }

    // Each axis as a 1D calibration of its own.
    cal_c1DArrayCal CalX() const noexcept { return cal_c1DArrayCal(m_x.Offset(), m_x.Delta(), m_x.CalIndex()); }
    cal_c1DArrayCal CalY() const noexcept { return cal_c1DArrayCal(m_y.Offset(), m_y.Delta(), m_y.CalIndex()); }

    constexpr int operator==(cal_c2DArrayCal const& o) const noexcept { return m_x == o.m_x && m_y == o.m_y; }
    constexpr int operator!=(cal_c2DArrayCal const& o) const noexcept { return !(*this == o); }

    // True only for cal_c2DArrayCal::Null itself.
    type_cBoolean IsNull() const noexcept { return this == &Null; }

    static cal_c2DArrayCal const Default;
    static cal_c2DArrayCal const Null;
    static tgio_cObjectType const _ObjectType;

protected:
    tgio_cObjectType const& ObjectType() const override;
    type_cBoolean Read(tgio_cASCII_istream& is) override;
    type_cBoolean Read(tgio_cBinary_istream& is) override;
    type_cBoolean Write(tgio_cASCII_ostream& os) const override;
    type_cBoolean Write(tgio_cBinary_ostream& os) const override;

private:
    template <class IStream>
    type_cBoolean ReadItems(IStream& is);
    template <class OStream>
    type_cBoolean WriteItems(OStream& os) const;

    cal_cArrayCal m_x;
    cal_cArrayCal m_y;
};
