// Everything of this subsystem; included by DataStorage/DataStorage.h.
#pragma once
#include "DataStorage/series/tags.h"
#include "DataStorage/series/dimensions.h"
#include "DataStorage/series/seriesbase.h"
#include "DataStorage/series/fileseries.h"
#include "DataStorage/series/arrayseries.h"
