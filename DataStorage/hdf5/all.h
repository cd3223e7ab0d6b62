// Everything of this subsystem; included by DataStorage/DataStorage.h in a
// build with HDF5.
#pragma once
#include "DataStorage/hdf5/hdf5series.h"
