// The array series are class templates defined in ArraySeries.h.
#include "DataStorage/series/ArraySeries.h"
