// Clipping a straight segment to a 2D range.
#pragma once

#include "suite/export.h"
#include "suite/types.h"

class rnge_c2DRange;
class pos_c2DPosition;

// Cuts the segment p1-p2 down to its part inside `range`, moving p1 and p2
// (p1 first) through their SetPosition, so that their receivers see the
// change and may limit it; the clipped p1 is the end nearer to the old p1.
// False, with nothing moved, when the segment misses the range. A rotated
// range only answers whether it contains the segment's bounding box: true
// with nothing moved, or false.
DS_API type_cBoolean rnge_ClipLine(rnge_c2DRange const& range, pos_c2DPosition& p1, pos_c2DPosition& p2);
