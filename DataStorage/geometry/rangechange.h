// What positions and the 1D and 2D ranges share in their change protocol:
// the test that a set changes nothing, the tolerance of containment and
// equality, the comparison that decides whether a limit moved the centre,
// and the flag that marks the range's own writes to its centre.
#pragma once

#include <cmath>

#include "DataStorage/calibration/arraycal.h"

namespace geom_detail {

// A coordinate that a set leaves as it is: equal and of the same sign, so
// that -0.0 replaces +0.0 (in a copy, a read or a set) as any other new
// value does. A NaN is never unchanged, as NaN != NaN.
inline bool Unchanged(double value, double current) {
    return value == current && std::signbit(value) == std::signbit(current);
}

// One billionth of a size: the tolerance of containment and equality. Taken
// from the magnitude, so that a range whose ends are reversed still equals
// itself.
inline double Tolerance(double size) { return std::fabs(size) * cal_cArrayCal::RoundFactor * 0.001; }

// Exact equality in which a NaN equals a NaN: a centre that could not hold a
// number (an infinite or NaN range) must not count as moved by a limit, or
// re-centring the proposal would never end.
inline bool SameValue(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Sets a flag for the lifetime of the guard, also when an exception passes.
class cFlagGuard {
public:
    explicit cFlagGuard(bool& flag) : m_flag(flag) { m_flag = true; }
    ~cFlagGuard() { m_flag = false; }
    cFlagGuard(cFlagGuard const&) = delete;
    cFlagGuard& operator=(cFlagGuard const&) = delete;

private:
    bool& m_flag;
};

}  // namespace geom_detail
