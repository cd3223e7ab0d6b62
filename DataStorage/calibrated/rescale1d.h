// Resampling of a calibrated spectrum to another physical step by element
// picking: every new element is a copy of one old element, so the element
// type and the values stay exactly as they were.
#pragma once

#include "suite/export.h"

#include "DataStorage/calibrated/darray1d.h"

// The spectrum resampled to the step `delta` (the new step itself, not a
// ratio). The first element keeps its physical position and the result
// covers the old extent; new element i is old element trunc(i × delta / old
// delta). An empty spectrum, or a step of zero or of the other sign than the
// spectrum's own, gives an empty spectrum with the new calibration.
DS_API darr_c1DArray resc_Rescale(darr_c1DArray const& a, double delta);
