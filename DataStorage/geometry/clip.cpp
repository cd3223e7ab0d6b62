#include "DataStorage/geometry/clip.h"

#include <cmath>

#include "DataStorage/geometry/position.h"
#include "DataStorage/geometry/range2d.h"
#include "suite/constants.h"

type_cBoolean rnge_ClipLine(rnge_c2DRange const& range, pos_c2DPosition& p1, pos_c2DPosition& p2) {
    double const x1 = p1.X(), y1 = p1.Y();
    double const x2 = p2.X(), y2 = p2.Y();

    rnge_c2DRange const box(x1, y1, x2, y2);  // the segment's bounding box
    if (range.Contains(box)) return true;
    if (!range.Intersects(box)) return false;  // always so for a rotated range

    double const dx = x2 - x1;
    double const dy = y2 - y1;
    rnge_c2DRange const inner = box & range;
    bool const forward = x1 < x2;

    // The new ends, worked out before either position is told, so that a
    // receiver of p1 cannot change what p2 gets.
    double n1x, n1y, n2x, n2y;
    if (std::fabs(dy) < type_MinValue) {  // horizontal
        n1x = forward ? inner.Left() : inner.Right();
        n2x = forward ? inner.Right() : inner.Left();
        n1y = y1;
        n2y = y2;
    } else if (std::fabs(dx) < type_MinValue) {  // vertical
        bool const upwards = y1 < y2;
        n1x = x1;
        n2x = x2;
        n1y = upwards ? inner.Bottom() : inner.Top();
        n2y = upwards ? inner.Top() : inner.Bottom();
    } else {
        // y = m x + b, and the box spanned by its crossings with the four
        // sides of the inner box.
        double const m = dy / dx;
        double const b = y1 - m * x1;
        double const xTop = (inner.Top() - b) / m;
        double const xBottom = (inner.Bottom() - b) / m;
        double const yLeft = inner.Left() * m + b;
        double const yRight = inner.Right() * m + b;
        rnge_c2DRange const crossings(xTop, yLeft, xBottom, yRight);
        if (!crossings.Intersects(inner)) return false;  // the line passes the box by
        rnge_c2DRange const part = crossings & inner;
        // A rising line runs from the bottom left to the top right of the
        // clipped part, a falling one from the top left to the bottom right.
        double const leftY = m > 0 ? part.Bottom() : part.Top();
        double const rightY = m > 0 ? part.Top() : part.Bottom();
        n1x = forward ? part.Left() : part.Right();
        n2x = forward ? part.Right() : part.Left();
        n1y = forward ? leftY : rightY;
        n2y = forward ? rightY : leftY;
    }
    p1.SetPosition(n1x, n1y);
    p2.SetPosition(n2x, n2y);
    return true;
}
