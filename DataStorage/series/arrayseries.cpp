// The array series are class templates defined in arrayseries.h.
#include "DataStorage/series/arrayseries.h"
