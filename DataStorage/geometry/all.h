// Everything of this subsystem; included by DataStorage/DataStorage.h.
#pragma once
#include "DataStorage/geometry/indexrange.h"
#include "DataStorage/geometry/position.h"
#include "DataStorage/geometry/range1d.h"
#include "DataStorage/geometry/range2d.h"
#include "DataStorage/geometry/pos2d.h"
#include "DataStorage/geometry/clip.h"
