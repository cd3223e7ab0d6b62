// Everything of this subsystem; included by DataStorage/DataStorage.h.
#pragma once
#include "DataStorage/calibration/arraycal.h"
