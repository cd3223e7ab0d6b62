// Carries a position marked on a calibrated array over to the same relative
// place in that array under another calibration.
#pragma once

#include "suite/export.h"

#include "DataStorage/calibration/arraycal.h"
#include "DataStorage/calibrated/darray1d.h"
#include "DataStorage/calibrated/darray2d.h"
#include "DataStorage/geometry/position.h"

// The position at the same fraction of the array's extent under `cal` (for
// the same element count) as `position` lies in the array's own range. The
// fraction is not limited: a position outside the range maps outside in the
// same proportion. Along an axis of zero width (an empty array) there is no
// fraction, and the result is the target calibration's Position(0).
DS_API pos_c1DPosition darr_Transform(pos_c1DPosition const& position, darr_c1DArray const& array,
                                      cal_c1DArrayCal const& cal);
// The same per axis, each with its own width and element count.
DS_API pos_c2DPosition darr_Transform(pos_c2DPosition const& position, darr_c2DArray const& array,
                                      cal_c2DArrayCal const& cal);
