#include "DataStorage/calibrated/rescale1d.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "suite/exceptions.h"

#include "DataStorage/arrays/array.h"
#include "DataStorage/geometry/indexrange.h"
#include "DataStorage/geometry/range1d.h"
#include "DataStorage/numeric/datatype.h"

namespace {

// True when `delta` is a usable new step for data of step `old`: finite,
// non-zero and of the same sign.
bool SameDirection(double delta, double old) {
    return std::isfinite(delta) && ((delta > 0.0 && old > 0.0) || (delta < 0.0 && old < 0.0));
}

}  // namespace

darr_c1DArray resc_Rescale(darr_c1DArray const& a, double delta) {
    double const old = a.DeltaX();
    if (old == delta) return a;

    // The new grid starts where the old one does; its calibration index is
    // moved next to the old one.
    double const p0 = a.Cal().PositionX(0);
    cal_c1DArrayCal cal(p0, delta, 0);
    if (std::isfinite(delta) && delta != 0.0) {
        int const k = cal.IndexX(a.OffsetX());
        cal = cal_c1DArrayCal(p0 + k * delta, delta, k);
    }

    int const count = a.NumIndices();
    double const f = delta / old;  // the step ratio
    int n = 0;
    if (count > 0 && SameDirection(delta, old)) {
        // A result this long would not fit the 32-bit element count.
        if (count / f >= static_cast<double>(std::numeric_limits<int>::max())) arr_SizeError();
        // The new cells that the old extent reaches into, from new index 0 on.
        n = std::max(0, rnge_c1DIndexRange(a.Range(), cal, rnge_Touching).NumIndicesX());
        // Never pick beyond the last old element, whatever the rounding.
        while (n > 0 && static_cast<double>(n - 1) * f >= count) --n;
    }

    return dtyp_Dispatch(
        a.DataType(),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            // Every element is written below.
            arr_c1DNumberArray<T> picked(n, arr_NoInit);
            if (n > 0) {
                T const* src = static_cast<T const*>(a.Data());
                T* dst = picked.MutableData();
                for (int i = 0; i < n; ++i) dst[i] = src[static_cast<int>(i * f)];
            }
            return darr_c1DArray(picked, cal);
        },
        []() -> darr_c1DArray { throw expt_cProgramException("DataStorage/rescl1", 64); });
}
