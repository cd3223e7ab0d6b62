// DataStorage: typed numbers and arrays, calibrations, calibrated data,
// observable geometry, data series and import/export for scientific data.
// Including this header declares everything the library offers.
#pragma once

#include "suite/suite.h"

#include "DataStorage/numeric/all.h"
#include "DataStorage/calibration/all.h"
#include "DataStorage/geometry/all.h"
#include "DataStorage/arrays/all.h"
#include "DataStorage/calibrated/all.h"
#include "DataStorage/series/all.h"
#include "DataStorage/dataset/all.h"
#include "DataStorage/io/all.h"
// The HDF5/NeXus road, in a build with HDF5.
#if defined(DATASTORAGE_HDF5)
#include "DataStorage/hdf5/all.h"
#endif
