// Everything of this subsystem; included by DataStorage/DataStorage.h.
#pragma once
#include "DataStorage/calibrated/darray1d.h"
#include "DataStorage/calibrated/darray2d.h"
#include "DataStorage/calibrated/rescale1d.h"
#include "DataStorage/calibrated/rescale2d.h"
#include "DataStorage/calibrated/transform.h"
#include "DataStorage/calibrated/boolarray.h"
