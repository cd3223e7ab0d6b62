// Everything of this subsystem; included by DataStorage/DataStorage.h.
#pragma once
#include "DataStorage/series/DataSeries.h"
#include "DataStorage/series/ArraySeries.h"
