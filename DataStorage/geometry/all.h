// Everything of this subsystem; included by DataStorage/DataStorage.h.
#pragma once
#include "DataStorage/geometry/indexrange.h"
