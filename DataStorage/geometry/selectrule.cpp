// The selection rules: which cells of an array axis a physical range picks.
// Cell i of an axis runs from Position(i) to Position(i + 1).
#include <cstdint>

#include "DataStorage/calibration/arraycal.h"
#include "DataStorage/geometry/indexrange.h"
#include "DataStorage/geometry/range1d.h"
#include "DataStorage/geometry/range2d.h"

namespace {

// One axis in progress. The ends are held in 64 bits so that stepping past
// a saturated index cannot overflow; they are clamped to the int range when
// stored.
struct sAxisSelection {
    std::int64_t start;
    std::int64_t end;
};

// Position of a (possibly out-of-int-range) index, as cal_cArrayCal::Position
// computes it.
double PositionOf(cal_cArrayCal const& cal, std::int64_t i) {
    return static_cast<double>(i - cal.CalIndex()) * cal.Delta() + cal.Offset();
}

int Clamp(std::int64_t i) {
    return cal_cArrayCal::Saturate(static_cast<double>(i));
}

// Steps 1 and 2: every cell from the one holding `from` to the last one
// whose left edge lies at least one millionth of a step below `to`; at least
// one cell.
sAxisSelection Initial(cal_cArrayCal const& cal, double from, double to) {
    double const eps = 2 * cal_cArrayCal::RoundFactor * cal.Delta();
    sAxisSelection s{cal.Index(from), static_cast<std::int64_t>(cal.Index(to - eps)) + 1};
    if (s.end == s.start) s.end = s.start + 1;
    return s;
}

// The rule's trimming of each end by at most one cell. The result may hold
// no cell, or be inverted.
void Trim(sAxisSelection& s, cal_cArrayCal const& cal, double from, double to, rnge_eIndexSelect rule) {
    if (rule == rnge_Touching) return;
    double const eps = 2 * cal_cArrayCal::RoundFactor * cal.Delta();
    // Inside and PositionInside compare cell edges, every other rule the
    // cell centres (half a step in, less a millionth so a centre exactly on
    // an end is left out).
    double const margin = (rule == rnge_Inside || rule == rnge_PositionInside) ? eps : (cal.Delta() - eps) / 2;
    if (PositionOf(cal, s.start) + margin < from) ++s.start;
    if (rule == rnge_PositionInside) return;
    if (PositionOf(cal, s.end) - margin > to) --s.end;
}

}  // namespace

rnge_c1DIndexRange::rnge_c1DIndexRange(rnge_c1DRange const& range, cal_c1DArrayCal const& cal, rnge_eIndexSelect rule) {
    cal_cArrayCal const axis(cal.OffsetX(), cal.DeltaX(), cal.CalIndexX());
    sAxisSelection s = Initial(axis, range.StartX(), range.EndX());
    Trim(s, axis, range.StartX(), range.EndX(), rule);
    m_start = Clamp(s.start);
    m_end = Clamp(s.end);
}

rnge_c2DIndexRange::rnge_c2DIndexRange(rnge_c2DRange const& range, cal_c2DArrayCal const& cal, rnge_eIndexSelect rule) {
    cal_cArrayCal const axisX(cal.OffsetX(), cal.DeltaX(), cal.CalIndexX());
    cal_cArrayCal const axisY(cal.OffsetY(), cal.DeltaY(), cal.CalIndexY());
    // The bounding box of a rotated range.
    double const left = range.Left();
    double const right = range.Right();
    double const bottom = range.Bottom();
    double const top = range.Top();
    sAxisSelection x = Initial(axisX, left, right);
    sAxisSelection y = Initial(axisY, bottom, top);
    Trim(x, axisX, left, right, rule);
    Trim(y, axisY, bottom, top, rule);
    m_startX = Clamp(x.start);
    m_endX = Clamp(x.end);
    m_startY = Clamp(y.start);
    m_endY = Clamp(y.end);
}
