// Half-open index intervals (1D) and rectangles (2D) that select windows of
// arrays.
#pragma once

#include "suite/export.h"
#include "suite/types.h"

class rnge_c1DRange;
class rnge_c2DRange;
class cal_c1DArrayCal;
class cal_c2DArrayCal;

// How a physical range selects array cells.
enum rnge_eIndexSelect {
    rnge_Inside = 0,          // cells wholly inside the range
    rnge_Touching = 1,        // every cell the range reaches into
    rnge_CenterInside = 2,    // cells whose centre lies inside (any other value acts as this)
    rnge_PositionInside = 3,  // cells whose left edge lies inside
};

class DS_API rnge_c1DIndexRange {
public:
    // start = the smaller, end = the larger of a and b.
    constexpr rnge_c1DIndexRange(int a = 0, int b = 0) noexcept : m_start(a < b ? a : b), m_end(a < b ? b : a) {}
    // The cells that `rule` selects from a physical range through a
    // calibration; stored as computed, so end may lie before start.
    rnge_c1DIndexRange(rnge_c1DRange const& range, cal_c1DArrayCal const& cal, rnge_eIndexSelect rule);

    constexpr int StartIndexX() const noexcept { return m_start; }
    constexpr int EndIndexX() const noexcept { return m_end; }
    constexpr int NumIndicesX() const noexcept { return m_end - m_start; }
    constexpr type_cBoolean Contains(int i) const noexcept { return m_start <= i && i < m_end; }
    // True only for rnge_c1DIndexRange::Null itself, never for an equal value.
    bool IsNull() const noexcept { return this == &Null; }
    constexpr rnge_c1DIndexRange Shift(int n) const noexcept { return rnge_c1DIndexRange(m_start + n, m_end + n); }

    constexpr int operator==(rnge_c1DIndexRange const& o) const noexcept { return m_start == o.m_start && m_end == o.m_end; }
    constexpr int operator!=(rnge_c1DIndexRange const& o) const noexcept { return !(*this == o); }

    // Passed to a selection, stands for the whole array.
    static rnge_c1DIndexRange const Null;

private:
    int m_start;
    int m_end;
};

class DS_API rnge_c2DIndexRange {
public:
    constexpr rnge_c2DIndexRange(int x1 = 0, int y1 = 0, int x2 = 0, int y2 = 0) noexcept
        : m_startX(x1 < x2 ? x1 : x2), m_startY(y1 < y2 ? y1 : y2), m_endX(x1 < x2 ? x2 : x1), m_endY(y1 < y2 ? y2 : y1) {}
    // The selection rule per axis on the range's bounding box; stored as
    // computed.
    rnge_c2DIndexRange(rnge_c2DRange const& range, cal_c2DArrayCal const& cal, rnge_eIndexSelect rule);

    constexpr int StartIndexX() const noexcept { return m_startX; }
    constexpr int StartIndexY() const noexcept { return m_startY; }
    constexpr int EndIndexX() const noexcept { return m_endX; }
    constexpr int EndIndexY() const noexcept { return m_endY; }
    constexpr int NumIndicesX() const noexcept { return m_endX - m_startX; }
    constexpr int NumIndicesY() const noexcept { return m_endY - m_startY; }
    constexpr type_cBoolean Contains(int i, int j) const noexcept {
        return m_startX <= i && i < m_endX && m_startY <= j && j < m_endY;
    }
    constexpr rnge_c1DIndexRange IndexRangeX() const noexcept { return rnge_c1DIndexRange(m_startX, m_endX); }
    constexpr rnge_c1DIndexRange IndexRangeY() const noexcept { return rnge_c1DIndexRange(m_startY, m_endY); }
    constexpr rnge_c2DIndexRange Shift(int dx, int dy) const noexcept {
        return rnge_c2DIndexRange(m_startX + dx, m_startY + dy, m_endX + dx, m_endY + dy);
    }
    bool IsNull() const noexcept { return this == &Null; }

    constexpr int operator==(rnge_c2DIndexRange const& o) const noexcept {
        return m_startX == o.m_startX && m_startY == o.m_startY && m_endX == o.m_endX && m_endY == o.m_endY;
    }
    constexpr int operator!=(rnge_c2DIndexRange const& o) const noexcept { return !(*this == o); }

    static rnge_c2DIndexRange const Null;

private:
    int m_startX;
    int m_startY;
    int m_endX;
    int m_endY;
};
