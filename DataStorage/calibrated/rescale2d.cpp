#include "DataStorage/calibrated/rescale2d.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "suite/exceptions.h"

#include "DataStorage/arrays/array.h"
#include "DataStorage/geometry/indexrange.h"
#include "DataStorage/geometry/range2d.h"
#include "DataStorage/numeric/datatype.h"

namespace {

bool SameDirection(double delta, double old) {
    return std::isfinite(delta) && ((delta > 0.0 && old > 0.0) || (delta < 0.0 && old < 0.0));
}

// The source index of every new index along one axis: entry i is the
// truncated running sum of i steps of the ratio f, never beyond the last of
// `count` source elements.
std::vector<int> IndexTable(int n, double f, int count) {
    std::vector<int> table(static_cast<std::size_t>(n));
    double s = 0.0;
    for (int i = 0; i < n; ++i) {
        int const k = static_cast<int>(s);
        table[static_cast<std::size_t>(i)] = k < count ? k : count - 1;
        s += f;
    }
    return table;
}

// Fills the nx × ny result row by row from the source rows and columns the
// tables name. A result row whose source row equals the previous one is a
// copy of the previous result row, and where the X table is the identity a
// row is copied whole.
template <class T>
void PickRows(T const* src, int srcNumX, T* dst, std::vector<int> const& xs, std::vector<int> const& ys) {
    std::size_t const nx = xs.size();
    bool identity = nx <= static_cast<std::size_t>(srcNumX);
    for (std::size_t i = 0; identity && i < nx; ++i) identity = xs[i] == static_cast<int>(i);

    T const* previousSource = nullptr;
    T* previous = nullptr;
    for (int y : ys) {
        T const* row = src + static_cast<std::size_t>(y) * static_cast<std::size_t>(srcNumX);
        if (row == previousSource) {
            std::memcpy(dst, previous, nx * sizeof(T));
        } else if (identity) {
            std::memcpy(dst, row, nx * sizeof(T));
        } else {
            for (std::size_t i = 0; i < nx; ++i) dst[i] = row[xs[i]];
        }
        previousSource = row;
        previous = dst;
        dst += nx;
    }
}

}  // namespace

darr_c2DArray resc_Rescale(darr_c2DArray const& a, double deltaX, double deltaY) {
    double const oldX = a.DeltaX();
    double const oldY = a.DeltaY();
    if (oldX == deltaX && oldY == deltaY) return a;

    double const p0x = a.Cal().PositionX(0);
    double const p0y = a.Cal().PositionY(0);
    cal_c2DArrayCal cal(p0x, p0y, deltaX, deltaY, 0, 0);
    if (std::isfinite(deltaX) && deltaX != 0.0) {
        int const k = cal.IndexX(a.OffsetX());
        cal.SetOffsetX(p0x + k * deltaX);
        cal.SetCalIndexX(k);
    }
    if (std::isfinite(deltaY) && deltaY != 0.0) {
        int const k = cal.IndexY(a.OffsetY());
        cal.SetOffsetY(p0y + k * deltaY);
        cal.SetCalIndexY(k);
    }

    int const countX = a.NumIndicesX();
    int const countY = a.NumIndicesY();
    double const fx = deltaX / oldX;
    double const fy = deltaY / oldY;
    int nx = 0;
    int ny = 0;
    if (countX > 0 && countY > 0 && SameDirection(deltaX, oldX) && SameDirection(deltaY, oldY)) {
        double const limit = static_cast<double>(std::numeric_limits<int>::max());
        if (countX / fx >= limit || countY / fy >= limit) arr_SizeError();
        rnge_c2DIndexRange const cells(a.Range(), cal, rnge_Touching);
        nx = std::max(0, cells.NumIndicesX());
        ny = std::max(0, cells.NumIndicesY());
        if (nx == 0 || ny == 0) nx = ny = 0;
        if (static_cast<std::int64_t>(nx) * ny > std::numeric_limits<int>::max()) arr_SizeError();
    }

    return dtyp_Dispatch(
        a.DataType(),
        [&](auto tag) {
            using T = typename decltype(tag)::type;
            // Every element is written below.
            arr_c2DNumberArray<T> picked(nx, ny, arr_NoInit);
            if (nx > 0) {
                PickRows(static_cast<T const*>(a.Data()), countX, picked.MutableData(), IndexTable(nx, fx, countX),
                         IndexTable(ny, fy, countY));
            }
            return darr_c2DArray(picked, cal);
        },
        []() -> darr_c2DArray { throw expt_cProgramException("DataStorage/rescl2", 84); });
}
