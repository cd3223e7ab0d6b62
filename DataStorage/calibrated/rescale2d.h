// Resampling of a calibrated image to other physical steps by element
// picking along each axis.
#pragma once

#include "suite/export.h"

#include "DataStorage/calibrated/darray2d.h"

// The image resampled to the steps `deltaX` and `deltaY` (the new steps
// themselves, not ratios); the rule of the 1D rescale per axis. An empty
// image, or a step of zero or of the other sign on either axis, gives an
// empty image with the new calibration.
DS_API darr_c2DArray resc_Rescale(darr_c2DArray const& a, double deltaX, double deltaY);
